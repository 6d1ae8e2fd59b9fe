// The one way the mail dialogs that remember their geometry are made: events
// of their controls stay in the dialog, the window is created under the
// remembered geometry, the controls are built, the dialog fits and centres,
// and the remembered position and size are applied last.
#pragma once

#include "app/base/PersistentDialog.h"

#include <wx/sizer.h>

template <class Dialog>
bool CreateRememberingDialog(Dialog* dialog, wxWindow* parent, wxWindowID id, const wxString& caption,
                             const wxPoint& pos, const wxSize& size, long style) {
  dialog->SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  if (!dialog->CPersistentDialog::Create(parent, id, caption, pos, size, style)) return false;
  dialog->CreateControls();
  if (dialog->GetSizer()) dialog->GetSizer()->SetSizeHints(dialog);
  dialog->Centre(wxBOTH);
  dialog->CPersistentDialog::SetSize();
  return true;
}

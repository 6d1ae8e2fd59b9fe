// What the program's dialogs share: their creation step and the standard OK
// and Cancel row at their foot.
#pragma once

#include "app/base/PersistentDialog.h"

#include <wx/dialog.h>
#include <wx/sizer.h>

#include <type_traits>

// Creates `dialog`'s window (command events of its controls stay in it), has
// it make its controls, fits it to its sizer and centres it. A dialog that
// remembers its geometry (a CPersistentDialog) is created under the remembered
// geometry, which is applied again once it has fitted.
template <class Dialog>
bool CreateDialogWindow(Dialog* dialog, wxWindow* parent, wxWindowID id, const wxString& caption,
                        const wxPoint& pos, const wxSize& size, long style) {
  constexpr bool remembers = std::is_base_of<CPersistentDialog, Dialog>::value;
  dialog->SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  bool created;
  if constexpr (remembers)
    created = dialog->CPersistentDialog::Create(parent, id, caption, pos, size, style);
  else
    created = dialog->wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
  if (!created) return false;
  dialog->CreateControls();
  if (dialog->GetSizer()) dialog->GetSizer()->SetSizeHints(dialog);
  dialog->Centre(wxBOTH);
  if constexpr (remembers) dialog->CPersistentDialog::SetSize();
  return true;
}

// Makes the "&OK" and "&Cancel" buttons of `parent` in the platform's order.
wxStdDialogButtonSizer* OkCancelButtons(wxWindow* parent);
// Makes them and adds the row to `sizer` with a border of 5, centred across
// the sizer's direction (`align`).
wxStdDialogButtonSizer* AddOkCancelRow(wxWindow* parent, wxSizer* sizer, int align = wxALIGN_CENTER_HORIZONTAL);

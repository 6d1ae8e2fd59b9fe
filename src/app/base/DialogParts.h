// What the program's plain modal dialogs share: their creation step and the
// standard OK and Cancel row at their foot.
#pragma once

#include <wx/dialog.h>
#include <wx/sizer.h>

// Creates `dialog`'s window (command events of its controls stay in it), has
// it make its controls, fits it to its sizer and centres it.
template <class Dialog>
bool CreateDialogWindow(Dialog* dialog, wxWindow* parent, wxWindowID id, const wxString& caption,
                        const wxPoint& pos, const wxSize& size, long style) {
  dialog->SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  if (!dialog->wxDialog::Create(parent, id, caption, pos, size, style, "dialog")) return false;
  dialog->CreateControls();
  if (dialog->GetSizer()) dialog->GetSizer()->SetSizeHints(dialog);
  dialog->Centre(wxBOTH);
  return true;
}

// Makes the "&OK" and "&Cancel" buttons of `parent` in the platform's order and
// adds the row to `sizer` with a border of 5, centred across the sizer's
// direction (`align`).
wxStdDialogButtonSizer* AddOkCancelRow(wxWindow* parent, wxSizer* sizer, int align = wxALIGN_CENTER_HORIZONTAL);

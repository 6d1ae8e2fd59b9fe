/*
 * Builds the dialogs' OK and Cancel row; AddOkCancelRow makes it through OkCancelButtons and adds
 * it to the caller's sizer.
 */
#include "app/base/DialogParts.h"

#include <wx/button.h>

wxStdDialogButtonSizer* OkCancelButtons(wxWindow* parent) {
  wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
  buttons->AddButton(new wxButton(parent, wxID_OK, _("&OK")));
  buttons->AddButton(new wxButton(parent, wxID_CANCEL, _("&Cancel")));
  // Must follow both AddButton calls: it places the buttons in the platform's order.
  buttons->Realize();
  return buttons;
}

wxStdDialogButtonSizer* AddOkCancelRow(wxWindow* parent, wxSizer* sizer, int align) {
  wxStdDialogButtonSizer* buttons = OkCancelButtons(parent);
  sizer->Add(buttons, 0, align | wxALL, 5);
  return buttons;
}

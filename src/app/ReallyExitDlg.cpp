/*
 * Builds the exit question: a bold prompt, a check box, and OK and Cancel in a standard button
 * sizer, with spacers between them. The check box is bound to m_bSilent by a generic validator.
 * OnInitDialog resets the value to false and shows it; OnOkClick copies the box back before the
 * base handler ends the dialog. Both handlers call Skip, so the base dialog still does its own
 * init and OK handling. A cancelled dialog therefore leaves m_bSilent false.
 */
#include "app/ReallyExitDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CReallyExitDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CReallyExitDlg, wxDialog)
  EVT_INIT_DIALOG(CReallyExitDlg::OnInitDialog)
  EVT_BUTTON(wxID_OK, CReallyExitDlg::OnOkClick)
wxEND_EVENT_TABLE()

CReallyExitDlg::CReallyExitDlg() { Init(); }

CReallyExitDlg::CReallyExitDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                               const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CReallyExitDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                            const wxPoint& pos, const wxSize& size, long style) {
  // Set before creation; it stops the controls' command events from reaching the parent.
  SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
  CreateControls();
  if (GetSizer()) GetSizer()->SetSizeHints(this);
  Centre(wxBOTH);
  return true;
}

void CReallyExitDlg::Init() { m_bSilent = false; }

void CReallyExitDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  // A 5-by-5 spacer. The matching spacers below keep the question, box and buttons apart.
  top->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  wxStaticText* question = new wxStaticText(this, wxID_STATIC, _("Do you really want to exit?"),
                                            wxDefaultPosition, wxDefaultSize, 0, "staticText");
  question->SetFont(wxFont(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                           "Lucida Grande"));
  top->Add(question, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  top->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  wxCheckBox* silent = new wxCheckBox(this, ID_CHECKBOX_SILENT, _("Remember response and don't ask again."),
                                      wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
  // Starts unticked. OnInitDialog sets it again through the validator each time the dialog opens.
  silent->SetValue(false);
  top->Add(silent, 0, wxALIGN_LEFT | wxALL, 5);
  top->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
  wxButton* ok = new wxButton(this, wxID_OK, _("&OK"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "button");
  // Enter answers the question with OK.
  ok->SetDefault();
  buttons->AddButton(ok);
  buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button"));
  // Required once the buttons are added. It places OK and Cancel in the platform's usual order,
  // which may differ from the order they were added in.
  buttons->Realize();
  top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  top->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  silent->SetValidator(wxGenericValidator(&m_bSilent));
}

void CReallyExitDlg::OnInitDialog(wxInitDialogEvent& event) {
  // Reset on every opening, so a reused dialog object carries no earlier tick.
  m_bSilent = false;
  TransferDataToWindow();
  // The first focus is on OK, so a space or Enter never ticks the box by chance.
  if (wxWindow* ok = FindWindow(wxID_OK)) ok->SetFocus();
  event.Skip();
}

void CReallyExitDlg::OnOkClick(wxCommandEvent& event) {
  // Copies the box into m_bSilent, so the value is ready by the time ShowModal returns with OK.
  TransferDataFromWindow();
  event.Skip();
}

// No resources are used. Both getters always return null objects.
wxBitmap CReallyExitDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }
wxIcon CReallyExitDlg::GetIconResource(const wxString&) { return wxNullIcon; }

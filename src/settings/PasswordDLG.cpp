/*
 * Prompts for the settings password and refuses OK until the typed text equals the expected one.
 * CreateControls lays out an intro, a red warning, a code line that SetCode fills, and a masked
 * field whose validator copies into m_Password. OnInitDialog hides the warning. OnOkClick compares
 * the field with m_Expected and either shows the warning and keeps the dialog open or lets the
 * default OK handling close it. RecoveryCode turns a stored value into the hex text for the code
 * line.
 */
#include "settings/PasswordDLG.h"
#include "app/base/DialogParts.h"
#include "core/Bytes.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CPasswordDLG, wxDialog);

wxBEGIN_EVENT_TABLE(CPasswordDLG, wxDialog)
  EVT_INIT_DIALOG(CPasswordDLG::OnInitDialog)
  EVT_BUTTON(wxID_OK, CPasswordDLG::OnOkClick)
wxEND_EVENT_TABLE()

CPasswordDLG::CPasswordDLG() { Init(); }

CPasswordDLG::CPasswordDLG(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CPasswordDLG::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                          const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CPasswordDLG::Init() {
  m_pWarning = nullptr;
  m_pCode = nullptr;
}

void CPasswordDLG::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxStaticText* intro = new wxStaticText(
      this, wxID_STATIC,
      _("Please enter a password to modify the program settings. \nContact your provider with the given code if "
        "you have forgotton your password.\n"));
  intro->Wrap(250);
  top->Add(intro, 0, wxGROW | wxALL, 5);
  m_pWarning = new wxStaticText(this, wxID_STATIC, _("Invalid password enterned"));
  m_pWarning->SetForegroundColour(wxColour(255, 0, 0));
  top->Add(m_pWarning, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  wxFlexGridSizer* grid = new wxFlexGridSizer(2, 2, 0, 0);
  top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Code: ")), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_pCode = new wxStaticText(this, ID_STATIC_CODE, _("Code"));
  grid->Add(m_pCode, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Password:")), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL,
            5);
  wxTextCtrl* field = new wxTextCtrl(this, ID_TEXTCTRL_PASSWORD, wxEmptyString, wxDefaultPosition, wxSize(250, -1),
                                     wxTE_PASSWORD);
  grid->Add(field, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  AddOkCancelRow(this, top);

  field->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Password));
}

void CPasswordDLG::SetCode(const wxString& code) {
  // Before CreateControls the label does not exist, so a code set earlier is dropped.
  if (m_pCode) m_pCode->SetLabel(code);
}

wxString CPasswordDLG::RecoveryCode(const wxString& stored) {
  wxString code;
  // Each byte gives two lower-case hex digits, so bytes 0x0A 0xFF give "0aff" and an empty value
  // gives an empty code.
  for (unsigned char c : WxToBytes(stored)) code += wxString::Format("%02x", (unsigned)c);
  return code;
}

void CPasswordDLG::OnInitDialog(wxInitDialogEvent& event) {
  event.Skip();  // the validators fill the field
  // The warning stays hidden until OnOkClick finds a wrong password.
  if (m_pWarning) m_pWarning->Hide();
}

void CPasswordDLG::OnOkClick(wxCommandEvent& event) {
  m_Password = static_cast<wxTextCtrl*>(FindWindow(ID_TEXTCTRL_PASSWORD))->GetValue();
  if (m_Password != m_Expected) {
    m_pWarning->Show();
    // Layout makes room for the warning that was hidden; returning without Skip keeps the dialog
    // open.
    Layout();
    return;
  }
  // Skip lets the dialog's default OK handling validate, transfer the data and close.
  event.Skip();
}

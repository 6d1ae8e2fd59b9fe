/*
 * Collects a local user's name and password in a dialog with two modes, chosen at init from
 * m_CurrentPassword. Empty means a new user, and the old-password field is disabled; otherwise it
 * is an edit, and the name field is disabled. Four text fields are bound by validators to the
 * string members. OnOKClick pulls them in, runs the checks in turn, lower-cases the name, and lets
 * the dialog close only when every check passes.
 */
#include "settings/UserInfo.h"
#include "app/base/DialogParts.h"
#include "app/base/SettingsPage.h"
#include "settings/AccountNames.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CUserInfo, wxDialog);

wxBEGIN_EVENT_TABLE(CUserInfo, wxDialog)
  EVT_INIT_DIALOG(CUserInfo::OnInitDialog)
  EVT_BUTTON(wxID_OK, CUserInfo::OnOKClick)
wxEND_EVENT_TABLE()

CUserInfo::CUserInfo() { Init(); }

CUserInfo::CUserInfo(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                     const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CUserInfo::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                       const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style) && InitControls();
}

void CUserInfo::Init() {
  m_ConfirmPassword.clear();
  m_OldPassword.clear();
  m_Password.clear();
  m_Username.clear();
}

void CUserInfo::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxFlexGridSizer* grid = new wxFlexGridSizer(4, 2, 0, 0);
  top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  struct Row {
    const char* label;
    int id;
    wxString* value;
    long style;
  } rows[] = {
      {"User Name:", ID_TEXTCTRL_USERNAME, &m_Username, 0},
      {"Old Password:", ID_TEXTCTRL_OLDPASSWORD, &m_OldPassword, wxTE_PASSWORD},
      {"Password:", ID_TEXTCTRL_PASSWORD, &m_Password, wxTE_PASSWORD},
      {"Confirm Password:", ID_TEXTCTRL_CONFIRM, &m_ConfirmPassword, wxTE_PASSWORD},
  };
  // Each row binds a field to its member through a validator, so label, id and member stay
  // together.
  for (const Row& r : rows) {
    grid->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(r.label)), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxTextCtrl* field = new wxTextCtrl(this, r.id, wxEmptyString, wxDefaultPosition, wxDefaultSize, r.style);
    field->SetValidator(wxTextValidator(wxFILTER_NONE, r.value));
    grid->Add(field, 0, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  }
  AddOkCancelRow(this, top);
}

void CUserInfo::OnInitDialog(wxInitDialogEvent&) {
  // The mode is decided at init, so the caller may set m_CurrentPassword any time before the
  // dialog is shown.
  m_bEditMode = !m_CurrentPassword.empty();
  FindWindow(m_bEditMode ? ID_TEXTCTRL_USERNAME : ID_TEXTCTRL_OLDPASSWORD)->Enable(false);
  // The event is not skipped, so the data is moved into the fields here.
  TransferDataToWindow();
}

void CUserInfo::OnOKClick(wxCommandEvent& event) {
  TransferDataFromWindow();
  // Each failed check returns without Skip, which keeps the dialog open with what was typed.
  if (!CheckNewAccountLengths(m_Username, m_Password)) return;
  if (m_bEditMode && m_OldPassword != m_CurrentPassword) {
    CSettingsPage::ShowMessage("Invalid password entered");
    return;
  }
  if (m_Password != m_ConfirmPassword) {
    CSettingsPage::ShowMessage("Passwords do not match");
    return;
  }
  if (!CheckPasswordOnOneLine(m_Password)) return;
  m_Username.MakeLower();
  // The name becomes a spool folder and a key of the password and users files.
  if (!m_bEditMode && !CheckLocalUserName(m_Username)) return;
  // The default OK handling reads the fields again after Skip; writing the lower-cased name back
  // first keeps that read from restoring the typed spelling.
  TransferDataToWindow();
  event.Skip();
}

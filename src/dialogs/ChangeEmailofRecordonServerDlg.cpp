/*
 * Collects an account, its current password and a new address of record. OnOkClick checks them in
 * a fixed order: account, then password, then address. Only when all three pass does it skip the
 * event, which lets the default OK handling close the dialog. Any failure shows a message and
 * keeps the dialog open with what was entered. Afterwards the caller reads m_Account and the
 * getters. OnInitDialog refills the choice with m_Account preselected and puts the kept texts back
 * into the fields.
 */
#include "dialogs/ChangeEmailofRecordonServerDlg.h"
#include "app/base/DialogParts.h"
#include "dialogs/AccountChoice.h"
#include "app/base/SettingsPage.h"
#include "transfer/MailBot.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CChangeEmailofRecordonServerDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CChangeEmailofRecordonServerDlg, wxDialog)
  EVT_INIT_DIALOG(CChangeEmailofRecordonServerDlg::OnInitDialog)
  EVT_BUTTON(wxID_OK, CChangeEmailofRecordonServerDlg::OnOkClick)
wxEND_EVENT_TABLE()

CChangeEmailofRecordonServerDlg::CChangeEmailofRecordonServerDlg() { Init(); }

CChangeEmailofRecordonServerDlg::CChangeEmailofRecordonServerDlg(wxWindow* parent, wxWindowID id,
                                                                 const wxString& caption, const wxPoint& pos,
                                                                 const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CChangeEmailofRecordonServerDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                                             const wxPoint& pos, const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CChangeEmailofRecordonServerDlg::Init() {
  // The choice exists only after CreateControls, so it stays null until then.
  m_pAccount = nullptr;
  m_CurPw.clear();
  m_NewEmail.clear();
  m_Account.clear();
}

void CChangeEmailofRecordonServerDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxStaticText* intro = new wxStaticText(
      this, wxID_STATIC,
      _("On selecting OK a message to change the email address of record will be generated and queued up for "
        "delivery to the server on the next connection.  \n\nNotifications such as account expiration notices and "
        "lost password requests are sent to the email address of record. Therefore, you should use an external "
        "email address (i.e. not this one) for your email address of record if you have one."));
  intro->Wrap(300);
  top->Add(intro, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  // Three label-and-field rows. Column 1 grows, so the fields widen with the dialog.
  wxFlexGridSizer* grid = new wxFlexGridSizer(3, 2, 0, 0);
  grid->AddGrowableCol(1);
  top->Add(grid, 0, wxGROW | wxALL, 5);
  const int label = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Account: ")), 0, label, 5);
  m_pAccount = new wxChoice(this, ID_CHOICE_ACCOUNT);
  grid->Add(m_pAccount, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Current Password: ")), 0, label, 5);
  wxTextCtrl* password = new wxTextCtrl(this, ID_TEXTCTRL_CURPW, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                        wxTE_PASSWORD);
  grid->Add(password, 0, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("New EMail Address: ")), 0, label, 5);
  wxTextCtrl* address = new wxTextCtrl(this, ID_TEXTCTRL_NEWEMAIL);
  grid->Add(address, 0, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  AddOkCancelRow(this, top);
  top->Add(5, 5, 0, wxALL, 0);

  // The validators are attached after the controls exist. wxFILTER_NONE accepts any text, so all
  // checking happens in OnOkClick.
  password->SetValidator(wxTextValidator(wxFILTER_NONE, &m_CurPw));
  address->SetValidator(wxTextValidator(wxFILTER_NONE, &m_NewEmail));
}

void CChangeEmailofRecordonServerDlg::OnInitDialog(wxInitDialogEvent&) {
  // Shown again after a request that could not be queued: what was typed and
  // chosen is still there.
  FillAccountChoice(m_pAccount, m_Account);
  // Copies m_CurPw and m_NewEmail back into their fields through the validators, which is how a
  // reopened dialog keeps its entries.
  TransferDataToWindow();
}

// Looks only at the first "@": it must exist and must be neither the first nor the last character.
// For example, "a@b" passes, while "@b", "a@" and "a b@c" fail. Every character is then rejected
// if it is at most a blank (codes 0 to 32) or is DEL (0x7F).
bool CChangeEmailofRecordonServerDlg::IsUsableAddress(const wxString& address) {
  int at = address.Find('@');
  if (at == wxNOT_FOUND || at == 0 || at + 1 == (int)address.length()) return false;
  for (wxUniChar c : address)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

void CChangeEmailofRecordonServerDlg::OnOkClick(wxCommandEvent& event) {
  // Pulls the field texts into m_CurPw and m_NewEmail before they are checked.
  TransferDataFromWindow();
  // The request is a command mail the provider acts on: one that cannot
  // succeed is refused here rather than sent.
  m_Account = ChosenAccount(m_pAccount);
  // No account chosen: the handler returns without closing, and no message is shown here.
  if (m_Account.empty()) return;
  if (m_CurPw.empty()) {
    CSettingsPage::ShowMessage("Please enter the current password of the account.");
    return;
  }
  // The current password must also pass the mail robot's own check, and the robot's refusal text
  // is shown when it does not.
  if (!CMailBot::ChemPasswordFits(m_CurPw)) {
    CSettingsPage::ShowMessage(CMailBot::kChemPasswordRefused);
    return;
  }
  if (!IsUsableAddress(m_NewEmail)) {
    CSettingsPage::ShowMessage("Please enter the new e-mail address in the form name@domain.");
    return;
  }
  // Reached only when every check has passed. Skipping hands the click on to the default OK
  // handling, which closes the dialog.
  event.Skip();
}

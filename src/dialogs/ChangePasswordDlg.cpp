/*
 * Collects an account, its current password and a new password typed twice, then checks them in
 * OnOkClick before letting the dialog close. The new-password checks run first, then the account
 * is taken from the choice. Each failed check shows a message, or returns silently when no account
 * is chosen, and the dialog stays open. On success the event is skipped so the default OK handling
 * closes the dialog, and the caller reads m_Account and the three passwords through the getters.
 */
#include "dialogs/ChangePasswordDlg.h"
#include "app/base/DialogParts.h"
#include "dialogs/AccountChoice.h"
#include "app/base/SettingsPage.h"
#include "settings/AccountNames.h"
#include "core/IniBase.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CChangePasswordDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CChangePasswordDlg, wxDialog)
  EVT_INIT_DIALOG(CChangePasswordDlg::OnInitDialog)
  EVT_BUTTON(wxID_OK, CChangePasswordDlg::OnOkClick)
wxEND_EVENT_TABLE()

CChangePasswordDlg::CChangePasswordDlg() { Init(); }

CChangePasswordDlg::CChangePasswordDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                       const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CChangePasswordDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CChangePasswordDlg::Init() {
  m_pAccount = nullptr;
  m_Curpw.clear();
  m_Newpw.clear();
  m_Newnewpw.clear();
  m_Account.clear();
}

void CChangePasswordDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxStaticText* intro = new wxStaticText(
      this, wxID_STATIC,
      _("On selecting OK a connection is established to the mail server and an attempt is made to change your "
        "password in real time.  Your password will only be changed once a connection is established to the server "
        "without error."));
  intro->Wrap(300);
  top->Add(intro, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  // Four label-and-field rows in two columns. Column 1 grows with the dialog.
  wxFlexGridSizer* grid = new wxFlexGridSizer(4, 2, 0, 0);
  grid->AddGrowableCol(1);
  top->Add(grid, 0, wxGROW | wxALL, 5);
  const int label = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
  const int field = wxGROW | wxALIGN_CENTER_VERTICAL | wxALL;
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Account: ")), 0, label, 5);
  m_pAccount = new wxChoice(this, ID_CHOICE_ACCOUNT);
  grid->Add(m_pAccount, 0, field, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Current Password: ")), 0, label, 5);
  wxTextCtrl* cur = new wxTextCtrl(this, ID_TEXTCTRL_CURPW, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_PASSWORD);
  grid->Add(cur, 0, field, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("New Password: ")), 0, label, 5);
  wxTextCtrl* fresh = new wxTextCtrl(this, ID_TEXTCTRL_NEWPW, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxTE_PASSWORD);
  grid->Add(fresh, 0, field, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Retype New Password: ")), 0, label, 5);
  wxTextCtrl* again = new wxTextCtrl(this, ID_TEXTCTRL_NEWNEWPW, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxTE_PASSWORD);
  grid->Add(again, 0, field, 5);

  AddOkCancelRow(this, top);
  top->Add(5, 5, 0, wxALL, 0);

  // wxFILTER_NONE accepts any text, so the validators only move values; the rules are applied in
  // OnOkClick.
  cur->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Curpw));
  fresh->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Newpw));
  again->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Newnewpw));
}

// Only fills the account choice; the password fields start empty.
void CChangePasswordDlg::OnInitDialog(wxInitDialogEvent&) { FillAccountChoice(m_pAccount); }

void CChangePasswordDlg::OnOkClick(wxCommandEvent& event) {
  // Pulls the three password fields into their members before any comparison.
  TransferDataFromWindow();
  // Fails when the two typings differ, for example "secret1" against "secret2", or when the new
  // password is shorter than kMinPasswordLength.
  if (m_Newpw != m_Newnewpw || m_Newpw.length() < (size_t)kMinPasswordLength) {
    CSettingsPage::ShowMessage("New must match and have more than 6 characters.");
    return;
  }
  // The new password goes into the password file once the server took it:
  // refused here, before the call, as the file would refuse it after.
  if (HoldsControlCharacter(m_Newpw)) {
    // Tested before the account is looked at, so a rejected password never depends on which
    // account was chosen.
    CSettingsPage::ShowMessage("The New Password must not contain line breaks or other control characters.");
    return;
  }
  // A leading or trailing blank, as in " secret12", is refused as well.
  if (BeginsOrEndsWithBlank(m_Newpw)) {
    CSettingsPage::ShowMessage("The New Password must not begin or end with a blank.");
    return;
  }
  // Every attempt is a paid call: one without an account can only fail.
  m_Account = ChosenAccount(m_pAccount);
  // No account chosen: the handler returns without closing the dialog.
  if (m_Account.empty()) return;
  // All checks passed; skipping lets the default OK handling close the dialog with wxID_OK.
  event.Skip();
}

/*
 * Shows an explanatory text and a choice of account, and accepts OK only once an account is
 * chosen. CreateControls lays out the text, the one-row account grid and the OK/Cancel row. At
 * dialog init the choice is filled with the accounts. OK then copies the chosen account into the
 * public m_Account for the caller to read.
 */
#include "dialogs/RecoverLostPasswordDlg.h"
#include "app/base/DialogParts.h"
#include "dialogs/AccountChoice.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CRecoverLostPasswordDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CRecoverLostPasswordDlg, wxDialog)
  EVT_INIT_DIALOG(CRecoverLostPasswordDlg::OnInitDialog)
  EVT_BUTTON(wxID_OK, CRecoverLostPasswordDlg::OnOkClick)
wxEND_EVENT_TABLE()

CRecoverLostPasswordDlg::CRecoverLostPasswordDlg() { Init(); }

CRecoverLostPasswordDlg::CRecoverLostPasswordDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                                 const wxPoint& pos, const wxSize& size, long style) {
  // Init runs before Create, so the members have defined values before any window or control
  // exists.
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CRecoverLostPasswordDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CRecoverLostPasswordDlg::Init() {
  m_pAccount = nullptr;
  m_Account.clear();
}

void CRecoverLostPasswordDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxStaticText* intro = new wxStaticText(
      this, wxID_STATIC,
      _("On selecting OK a connection is established to the mail server which is then instructed to send your "
        "account information to the external email address specified during registration.  \n\nPlease check the "
        "external email server for your account password."));
  // Wrapping at 300 pixels keeps the long text from stretching the dialog into one very wide line.
  intro->Wrap(300);
  top->Add(intro, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  // One row of three columns: a spacer, the label and the choice. Only column 2 grows, so any
  // extra width goes to the choice.
  wxFlexGridSizer* grid = new wxFlexGridSizer(1, 3, 0, 0);
  grid->AddGrowableCol(2);
  top->Add(grid, 0, wxGROW | wxALL, 5);
  grid->Add(5, 5, 0, wxALL, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Account: ")), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL,
            5);
  m_pAccount = new wxChoice(this, ID_CHOICE_ACCOUNT);
  grid->Add(m_pAccount, 0, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  AddOkCancelRow(this, top);
  top->Add(5, 5, 0, wxALL, 0);
}

void CRecoverLostPasswordDlg::OnInitDialog(wxInitDialogEvent&) { FillAccountChoice(m_pAccount); }

void CRecoverLostPasswordDlg::OnOkClick(wxCommandEvent& event) {
  // Every attempt is a paid call: one without an account can only fail.
  m_Account = ChosenAccount(m_pAccount);
  // With no account chosen the event is not skipped, so the default OK handling does not run and
  // the dialog stays open; m_Account is left empty.
  if (m_Account.empty()) return;
  // Skipping lets the default OK handling end the dialog with wxID_OK.
  event.Skip();
}

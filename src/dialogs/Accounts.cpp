/*
 * A dialog that lists the local users other than the main identity and adds, re-passwords or
 * deletes them. m_pInit reads and writes the password entries. m_Names holds every user name, the
 * main identity included, and is handed whole to a fresh CInit's UpdateUsers after each add or
 * delete. The list box shows the same names without the main identity. A deletion also drops the
 * sub-accounts whose main user is gone.
 */
#include "dialogs/Accounts.h"
#include "app/base/DialogParts.h"
#include "app/base/SettingsPage.h"
#include "settings/UserInfo.h"
#include "transfer/SubAccounts.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CAccounts, wxDialog);

wxBEGIN_EVENT_TABLE(CAccounts, wxDialog)
  EVT_BUTTON(ID_BUTTON_ADDUSER, CAccounts::OnAddUser)
  EVT_BUTTON(ID_BUTTON_EDITUSER, CAccounts::OnEditUser)
  EVT_BUTTON(ID_BUTTON_DELUSER, CAccounts::OnDelUser)
wxEND_EVENT_TABLE()

CAccounts::CAccounts() { Init(); }

CAccounts::CAccounts(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                     const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CAccounts::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                       const wxSize& size, long style) {
  // InitControls reads names and passwords through m_pInit, so it is made before the window;
  // InitControls runs only when the window was created.
  m_pInit.reset(new CInit);
  return CreateDialogWindow(this, parent, id, caption, pos, size, style) && InitControls();
}

void CAccounts::Init() {
  m_User.clear();
  m_MainIdentity.clear();
  m_pList = nullptr;
}

void CAccounts::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxBoxSizer* identity = new wxBoxSizer(wxHORIZONTAL);
  top->Add(identity, 0, wxGROW | wxALL, 5);
  identity->Add(new wxStaticText(this, wxID_STATIC, _("Main Identity: ")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxStaticText* main = new wxStaticText(this, ID_STATIC_MAINIDENTITY, _("User1"));
  identity->Add(main, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  top->Add(new wxStaticText(this, wxID_STATIC, _("Active Primary Accounts:")), 0, wxALIGN_LEFT | wxALL, 5);
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  top->Add(row, 1, wxGROW | wxALL, 5);
  m_pList = new wxListBox(this, ID_LISTBOX_USERS, wxDefaultPosition, wxSize(125, -1), 0, nullptr,
                          wxLB_SINGLE | wxLB_SORT);
  row->Add(m_pList, 0, wxGROW | wxALL, 5);
  wxBoxSizer* buttons = new wxBoxSizer(wxVERTICAL);
  row->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxButton* add = new wxButton(this, ID_BUTTON_ADDUSER, _("Add"));
  add->SetDefault();
  buttons->Add(add, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  buttons->Add(new wxButton(this, ID_BUTTON_EDITUSER, _("Edit")), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  buttons->Add(new wxButton(this, ID_BUTTON_DELUSER, _("Delete")), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  buttons->Add(new wxButton(this, wxID_OK, _("&OK")), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  // Binds the label to m_MainIdentity, which InitControls sets and then shows through
  // TransferDataToWindow.
  main->SetValidator(wxGenericValidator(&m_MainIdentity));
}

bool CAccounts::InitControls() {
  m_Names = m_pInit->GetUserNames();
  m_MainIdentity = GetAppContext().GetTheRegistry()->GetCopy().m_Gateway.username;
  // The main identity is left out of the list in any letter case but stays in m_Names.
  for (const wxString& name : m_Names)
    if (name.CmpNoCase(m_MainIdentity) != 0) m_pList->Append(name);
  TransferDataToWindow();
  return true;
}

wxString CAccounts::GetPassword(const wxString& user) {
  // A user the password file does not list has no password, whatever the INI
  // layer answers for a missing key.
  bool listed = false;
  // The names are read afresh on each call and matched exactly, letter case included.
  for (const wxString& name : m_pInit->GetUserNames())
    if (name == user) listed = true;
  wxString password = listed ? m_pInit->GetPassword(user) : wxString();
  if (password.empty()) CSettingsPage::ShowMessage("User does not exist.");
  return password;
}

void CAccounts::UpdateUserFile() {
  CInit init;
  init.UpdateUsers(m_Names);
}

void CAccounts::OnAddUser(wxCommandEvent&) {
  CUserInfo dialog(this, CUserInfo::ID_CUSERINFO, _("User Information"), wxDefaultPosition, wxSize(400, 300),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  if (dialog.ShowModal() == wxID_CANCEL) return;
  const wxString user = dialog.GetUsername();
  const wxString main = GetAppContext().GetTheRegistry()->GetCopy().m_Gateway.username;
  // The main identity is refused in any letter case; FindString with false below also ignores
  // case, so "Bob" is refused while "bob" is listed.
  if (user.CmpNoCase(main) == 0) {
    CSettingsPage::ShowMessage(
        "The main identity user already exists. Use the options->settings menu to change its properties.");
    return;
  }
  if (m_pList->FindString(user, false) != wxNOT_FOUND) {
    CSettingsPage::ShowMessage("Username must be unique.");
    return;
  }
  // The password entry is written first, then the list row, m_Names and the users file.
  m_pInit->UpdatePasswordEnt(user, dialog.GetPassword());
  m_User = user;
  m_pList->Append(user);
  m_Names.Add(user);
  UpdateUserFile();
  TransferDataToWindow();
}

void CAccounts::OnEditUser(wxCommandEvent&) {
  m_User = m_pList->GetStringSelection();
  CUserInfo dialog(this, CUserInfo::ID_CUSERINFO, _("User Information"), wxDefaultPosition, wxSize(400, 300),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  dialog.SetUsername(m_User);
  dialog.m_CurrentPassword = GetPassword(m_User);
  // With no row selected m_User is empty, and unless the password file lists an empty name the
  // dialog never opens; an unlisted or passwordless user is turned away the same way before
  // anything is shown.
  if (dialog.m_CurrentPassword.empty()) return;
  if (dialog.ShowModal() == wxID_CANCEL) return;
  // The name field is locked in a change of password: the entry keeps its name.
  m_pInit->UpdatePasswordEnt(m_User, dialog.GetPassword());
}

void CAccounts::OnDelUser(wxCommandEvent&) {
  m_User = m_pList->GetStringSelection();
  // An empty selection returns without a message, unlike OnEditUser; GetPassword then turns away
  // users without an entry.
  if (m_User.empty()) return;
  if (GetPassword(m_User).empty()) return;
  m_pInit->DelPasswordEnt(m_User);
  int row = m_pList->FindString(m_User, false);
  if (row != wxNOT_FOUND) m_pList->Delete((unsigned)row);
  // Exact-case lookup, matching the name as the list shows it.
  int index = m_Names.Index(m_User, true);
  if (index != wxNOT_FOUND) m_Names.RemoveAt((size_t)index);
  UpdateUserFile();
  // Sub-accounts of a main user that is gone go too; a store that cannot be
  // read is left alone rather than replaced by an empty one.
  CSubAccounts store;
  if (!store.Read()) return;
  store.ZapInvalidIdents();
  store.Write();
}

/*
 * Builds and runs the settings page for the main account identity, the gateway host and port, the
 * network time-outs and the settings password. CreateControls lays out the widgets and binds each
 * input to a member through a validator. InitControls then fills the members from a registry copy
 * and pushes them to the window. The two time-outs travel as text and are converted in the
 * TransferData overrides. CheckInput reads the window back, validates it and builds a
 * t_GatewayInfo in m_Checked, which StoreInput later writes and applies to the main identity, so
 * StoreInput relies on a successful CheckInput before it.
 */
#include "settings/GatewayPage.h"
#include "settings/AccountNames.h"
#include "settings/PasswordDLG.h"
#include "core/Bytes.h"
#include "core/Init.h"
#include "core/Scrambler.h"

#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

// Registers the page with the wxWidgets run-time type system as a CSettingsPage, so it can be
// created by class name through the default constructor.
wxIMPLEMENT_DYNAMIC_CLASS(CGatewayPage, CSettingsPage);

// Only the two checkboxes have handlers: each reads the window back and then enables or disables
// the rows it governs.
wxBEGIN_EVENT_TABLE(CGatewayPage, CSettingsPage)
  EVT_CHECKBOX(ID_CHECKBOX_OVERRIDE_DEF_TIMEOUTS, CGatewayPage::OnCheckboxOverrideDefTimeoutsClick)
  EVT_CHECKBOX(ID_CHECKBOX_ENABLESETTINPASSWORD, CGatewayPage::OnCheckboxEnablesettinpasswordClick)
wxEND_EVENT_TABLE()

namespace {
// The settings password is kept scrambled, byte by byte: a character that is
// not one byte could not come back and would lock the user out.
bool FitsBytes(const wxString& s) {
  // Checks each code point, e.g. 'é' (0xE9) passes while '€' (0x20AC) makes the check fail.
  for (wxUniChar c : s)
    if (c.GetValue() > 0xFF) return false;
  return true;
}
}  // namespace

// Two-step construction: only the member defaults are set here, and Create must still be called to
// build the window.
CGatewayPage::CGatewayPage() { Init(); }

CGatewayPage::CGatewayPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  // Init runs first so the members hold defaults when Create builds the controls and binds the
  // validators.
  Init();
  Create(parent, id, pos, size, style);
}

bool CGatewayPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  // InitControls uses the control pointers that CreateControls sets, so the page must be created
  // before it is initialised.
  return CreateSettingsPage(this, parent, id, pos, size, style);
}

void CGatewayPage::Init() {
  // These defaults hold until InitControls loads the registry; port "23" matches the entry
  // preselected in the port combo box.
  m_Gateway = tallora_defaults::kDefaultMailHost;
  m_Portnumber = "23";
  m_ConnectTimeout = 30;
  m_SendTimeout = 60;
  m_Username.clear();
  m_Userpasswd.clear();
  m_Realname.clear();
  m_Oldusername.clear();
  m_SettingPw1.clear();
  m_SettingPw2.clear();
  // Setup mode is off by default; SetBSetupMode has to be called before InitControls for the
  // lock-down there to apply.
  m_bSetupMode = false;
}

// Stacks four boxed groups (account, gateway, time-outs, access) in a vertical sizer. It keeps
// pointers to the controls whose enabled state changes later and binds each input to a member at
// the end.
void CGatewayPage::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  wxStaticBoxSizer* account = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Account Information")), wxVERTICAL);
  top->Add(account, 0, wxGROW | wxALL, 5);
  // Three rows of label and field pairs; the arguments are rows, columns, vertical gap and
  // horizontal gap.
  wxFlexGridSizer* accountGrid = new wxFlexGridSizer(3, 2, 0, 0);
  account->Add(accountGrid, 0, wxGROW | wxALL, 5);
  const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
  accountGrid->Add(new wxStaticText(this, wxID_STATIC, _("Real Full Name:")), 0, labelFlags, 5);
  wxTextCtrl* realname = new wxTextCtrl(this, ID_TEXTCTRL_REALNAME, wxEmptyString, wxDefaultPosition, wxSize(200, -1));
  accountGrid->Add(realname, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  accountGrid->Add(new wxStaticText(this, wxID_STATIC, _("Assigned User Name:")), 0, labelFlags, 5);
  wxTextCtrl* username = new wxTextCtrl(this, ID_TEXTCTRL_USERNAME, wxEmptyString, wxDefaultPosition, wxSize(150, -1));
  accountGrid->Add(username, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  accountGrid->Add(new wxStaticText(this, wxID_STATIC, _("Password:")), 0, labelFlags, 5);
  wxTextCtrl* password = new wxTextCtrl(this, ID_TEXTCTRL_USERPASSWD, wxEmptyString, wxDefaultPosition,
                                        wxSize(150, -1), wxTE_PASSWORD);
  accountGrid->Add(password, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxStaticBoxSizer* gateway =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Gateway Parameters - Do not modify")), wxVERTICAL);
  top->Add(gateway, 0, wxGROW | wxALL, 5);
  wxGridBagSizer* bag = new wxGridBagSizer(0, 0);
  gateway->Add(bag, 0, wxGROW | wxALL, 5);
  // A 5x5 spacer in column 0 indents each gateway row.
  bag->Add(5, 5, wxGBPosition(0, 0), wxDefaultSpan, wxALL, 5);
  bag->Add(new wxStaticText(this, wxID_STATIC, _("Gateway:")), wxGBPosition(0, 1), wxDefaultSpan, labelFlags, 5);
  m_pGateway = new wxComboBox(this, ID_COMBOBOX_GATEWAY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                              wxCB_DROPDOWN);
  bag->Add(m_pGateway, wxGBPosition(0, 2), wxDefaultSpan, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  bag->Add(5, 5, wxGBPosition(1, 0), wxDefaultSpan, wxALL, 5);
  bag->Add(new wxStaticText(this, wxID_STATIC, _("TCP/IP Port #:")), wxGBPosition(1, 1), wxDefaultSpan, labelFlags, 5);
  // This is only the starting list: InitControls replaces it when CInit supplies ports of its own.
  const wxString ports[] = {_("23"), _("80"), _("443"), _("3333")};
  // The combo box is read-only, so the user can only pick a listed port; that is why InitControls
  // appends the stored port when it is not in the list.
  m_pPort = new wxComboBox(this, ID_COMBOBOX_PORT, _("23"), wxDefaultPosition, wxDefaultSize, 4, ports, wxCB_READONLY);
  m_pPort->SetStringSelection(_("23"));
  bag->Add(m_pPort, wxGBPosition(1, 2), wxDefaultSpan, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxStaticBoxSizer* timeouts = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Network Timeouts")), wxVERTICAL);
  top->Add(timeouts, 0, wxGROW | wxALL, 5);
  m_pOverride = new wxCheckBox(this, ID_CHECKBOX_OVERRIDE_DEF_TIMEOUTS, _("Override default network timeouts"));
  m_pOverride->SetValue(false);
  timeouts->Add(m_pOverride, 0, wxALIGN_LEFT | wxALL, 5);
  wxFlexGridSizer* timeoutGrid = new wxFlexGridSizer(2, 2, 0, 0);
  timeouts->Add(timeoutGrid, 0, wxGROW | wxALL, 5);
  m_pConnectLabel = new wxStaticText(this, wxID_STATIC, _("Seconds before connection timeout:"));
  timeoutGrid->Add(m_pConnectLabel, 0, labelFlags, 5);
  m_pConnectTimeout = new wxTextCtrl(this, ID_TEXTCTRL_CONNECT_TIMEOUT);
  timeoutGrid->Add(m_pConnectTimeout, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_pSendLabel = new wxStaticText(this, wxID_STATIC, _("Seconds before send/receive timeout:"));
  timeoutGrid->Add(m_pSendLabel, 0, labelFlags, 5);
  m_pSendTimeout = new wxTextCtrl(this, ID_TEXTCTRL_SEND_TIMEOUT);
  timeoutGrid->Add(m_pSendTimeout, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxStaticBoxSizer* access = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Access Restrictions")), wxVERTICAL);
  top->Add(access, 0, wxGROW | wxALL, 5);
  m_pProtect = new wxCheckBox(this, ID_CHECKBOX_ENABLESETTINPASSWORD, _("Protect settings"));
  m_pProtect->SetValue(false);
  access->Add(m_pProtect, 0, wxALIGN_LEFT | wxALL, 5);
  // Three columns per row: a spacer, the label and the field.
  wxFlexGridSizer* pwGrid = new wxFlexGridSizer(2, 3, 0, 0);
  access->Add(pwGrid, 0, wxGROW | wxALL, 5);
  pwGrid->Add(5, 5, 0, wxALL, 5);
  m_pPw1Label = new wxStaticText(this, wxID_STATIC, _("Enter Password:"));
  pwGrid->Add(m_pPw1Label, 0, labelFlags, 5);
  m_pPw1 = new wxTextCtrl(this, ID_TEXTCTRL_SETTINGPW1, wxEmptyString, wxDefaultPosition, wxSize(150, -1),
                          wxTE_PASSWORD);
  pwGrid->Add(m_pPw1, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  pwGrid->Add(5, 5, 0, wxALL, 5);
  m_pPw2Label = new wxStaticText(this, wxID_STATIC, _("Verify Password:"));
  pwGrid->Add(m_pPw2Label, 0, labelFlags, 5);
  m_pPw2 = new wxTextCtrl(this, ID_TEXTCTRL_SETTINGPW2, wxEmptyString, wxDefaultPosition, wxSize(150, -1),
                          wxTE_PASSWORD);
  pwGrid->Add(m_pPw2, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  // From here on, every TransferData call copies between these controls and the members. The
  // time-out fields bind to text copies rather than the int members, so text that is not a number
  // still goes to and from the window.
  realname->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Realname));
  username->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Username));
  password->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Userpasswd));
  m_pGateway->SetValidator(wxGenericValidator(&m_Gateway));
  m_pPort->SetValidator(wxGenericValidator(&m_Portnumber));
  m_pConnectTimeout->SetValidator(wxTextValidator(wxFILTER_NONE, &m_ConnectTimeoutText));
  m_pSendTimeout->SetValidator(wxTextValidator(wxFILTER_NONE, &m_SendTimeoutText));
  m_pOverride->SetValidator(wxGenericValidator(&m_bSettingsDefTimeouts));
  m_pProtect->SetValidator(wxGenericValidator(&m_bSettingPw));
  m_pPw1->SetValidator(wxTextValidator(wxFILTER_NONE, &m_SettingPw1));
  m_pPw2->SetValidator(wxTextValidator(wxFILTER_NONE, &m_SettingPw2));
}

bool CGatewayPage::TransferDataToWindow() {
  // The int members become text before the base class fills the fields, e.g. 30 becomes "30".
  m_ConnectTimeoutText = wxString::Format("%d", m_ConnectTimeout);
  m_SendTimeoutText = wxString::Format("%d", m_SendTimeout);
  return CSettingsPage::TransferDataToWindow();
}

bool CGatewayPage::TransferDataFromWindow() {
  // When the base transfer fails, the time-out members keep their previous values.
  if (!CSettingsPage::TransferDataFromWindow()) return false;
  long v;
  // The rule a mailed snapshot's time-outs pass too.
  const CValueRule& timeout = value_rules::NetworkTimeout();
  // Text the rule rejects becomes 0, e.g. "abc" gives 0. CheckInput treats 0 as invalid when the
  // override is on.
  m_ConnectTimeout = timeout.Parse(m_ConnectTimeoutText, v) ? (int)v : 0;
  m_SendTimeout = timeout.Parse(m_SendTimeoutText, v) ? (int)v : 0;
  // Returns true even when a time-out did not parse; CheckInput reports that case instead.
  return true;
}

// Loads the members from a registry copy, fills the host and port lists, sets which controls are
// enabled, and finally pushes the members to the window.
bool CGatewayPage::InitControls() {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  // A copy is taken, so edits on this page do not touch the registry until StoreInput writes them.
  const t_GatewayInfo g = reg->GetCopy().m_Gateway;
  m_Realname = g.realname;
  m_ConnectTimeout = (int)g.connection_timeout;
  m_Gateway = g.gateway;
  m_Portnumber = wxString::Format("%d", (int)g.xport);
  m_SendTimeout = (int)g.xfer_timeout;
  m_Username = g.username;
  // The name as loaded is kept so that the identity change can be applied from the old name to the
  // new one.
  m_Oldusername = g.username;
  m_Userpasswd = g.password;

  CInit init;
  // Hosts are appended to whatever the combo box already holds; CreateControls leaves it empty.
  for (const wxString& host : init.GetHosts()) m_pGateway->Append(host);
  wxArrayString ports = init.GetPorts();
  // When CInit returns no ports, the built-in list from CreateControls stays.
  if (!ports.empty()) {
    m_pPort->Clear();
    for (const wxString& port : ports) m_pPort->Append(port);
  }
  // The stored port stays a choice, so OK never changes it behind the user's back.
  if (m_pPort->FindString(m_Portnumber) == wxNOT_FOUND) m_pPort->Append(m_Portnumber);

  // Both password fields start with the stored password, so an untouched form passes the match
  // check in CheckInput.
  m_SettingPw2 = CPasswordScrambler::UnProcess(g.set_password);
  m_SettingPw1 = m_SettingPw2;
  m_bSpoolPw = g.is_password_spool;
  m_bAccountPw = g.is_password_accounts;
  m_bSettingPw = g.is_password;
  // Enabled states first follow the stored flags, and setup mode below may then override them.
  DoSetPwUI(m_bSettingPw);
  m_bSettingsDefTimeouts = g.bTimeOutOverride;
  DoSetTimeoutUI(m_bSettingsDefTimeouts);
  // In setup mode the server fields, the time-outs and the lock checkbox are disabled whatever the
  // stored flags say; the host and port checks in CheckInput skip those disabled controls.
  if (m_bSetupMode) {
    for (wxWindow* w : {(wxWindow*)m_pGateway, (wxWindow*)m_pPort, (wxWindow*)m_pConnectTimeout,
                        (wxWindow*)m_pSendTimeout, (wxWindow*)m_pProtect})
      w->Enable(false);
    DoSetPwUI(false);
    DoSetTimeoutUI(false);
  }
  // Runs last, so every member set above reaches its control.
  TransferDataToWindow();
  return true;
}

// Enables or disables both password labels and both fields together.
void CGatewayPage::DoSetPwUI(bool enable) {
  for (wxWindow* w : {(wxWindow*)m_pPw1Label, (wxWindow*)m_pPw1, (wxWindow*)m_pPw2Label, (wxWindow*)m_pPw2})
    w->Enable(enable);
}

// Same pattern for the two time-out labels and fields.
void CGatewayPage::DoSetTimeoutUI(bool enable) {
  for (wxWindow* w : {(wxWindow*)m_pConnectLabel, (wxWindow*)m_pConnectTimeout, (wxWindow*)m_pSendLabel,
                      (wxWindow*)m_pSendTimeout})
    w->Enable(enable);
}

void CGatewayPage::OnCheckboxOverrideDefTimeoutsClick(wxCommandEvent&) {
  // Reading the whole window updates m_bSettingsDefTimeouts from the checkbox. The other members
  // are refreshed as well, without any validation.
  TransferDataFromWindow();
  DoSetTimeoutUI(m_bSettingsDefTimeouts);
}

void CGatewayPage::OnCheckboxEnablesettinpasswordClick(wxCommandEvent&) {
  // Reads m_bSettingPw back from the lock checkbox, then switches the password rows to match it.
  TransferDataFromWindow();
  DoSetPwUI(m_bSettingPw);
}

// Validates the whole page and stops at the first failure with one message, leaving m_Checked as
// it was. Only when every check passes does it store the accepted values in m_Checked for
// StoreInput.
bool CGatewayPage::CheckInput() {
  TransferDataFromWindow();
  // MainUserName derives the stored form of the typed name; that form is what gets validated and
  // saved.
  wxString user = MainUserName(m_Username);
  // The identity goes into the password and users files: the rules that a
  // mailed snapshot passes too.
  wxString fault = MainIdentityFault(user, m_Userpasswd, m_Realname, m_Oldusername);
  if (!fault.empty()) {
    ShowMessage(fault);
    return false;
  }
  // The password match and non-blank rules apply only when the lock is ticked.
  if (m_bSettingPw) {
    if (m_SettingPw1 != m_SettingPw2) {
      ShowMessage("Access restriction passwords do not match");
      return false;
    }
    if (m_SettingPw1.empty()) {
      ShowMessage("Access restriction passwords must not be blank");
      return false;
    }
  }
  // A value the user cannot change where it stands (the server fields locked
  // in set-up mode, the time-outs while the override is off) is not checked:
  // it keeps its stored value rather than keep the sheet from closing.
  CRegistry* reg = GetAppContext().GetTheRegistry();
  // Starting from the stored section keeps the fields this page does not set, and gives the
  // fallback for values that are skipped below.
  t_GatewayInfo g = reg->GetCopy().m_Gateway;
  wxString host = m_Gateway;
  // Trims both ends, so "  host " is stored as "host" and an entry of only spaces counts as empty.
  host.Trim(true).Trim(false);
  if (host.empty() && m_pGateway->IsEnabled()) {
    ShowMessage("Please enter a value for Gateway.");
    return false;
  }
  long port = 0;
  // The port must be a whole number in 1..65535, as the message states; e.g. "443" passes, while
  // "0" or "70000" fail.
  bool portOk = ParseWholeNumber(m_Portnumber, 1, 65535, port);
  if (!portOk && m_pPort->IsEnabled()) {
    ShowMessage("The TCP/IP port must be a number from 1 to 65535.");
    return false;
  }
  // A 0 left by a failed parse in TransferDataFromWindow counts as not OK here.
  bool timeoutsOk = m_ConnectTimeout > 0 && m_SendTimeout > 0;
  if (!timeoutsOk && m_bSettingsDefTimeouts) {
    ShowMessage("The network timeouts must be whole numbers of seconds greater than 0.");
    return false;
  }
  // This check runs even when the lock is off, because set_password below is written either way.
  if (!FitsBytes(m_SettingPw1)) {
    ShowMessage("The settings password may only contain Latin-1 characters.");
    return false;
  }

  // A value that failed its check while its control was locked is not written, so the stored value
  // from the copy stays.
  g.realname = m_Realname;
  if (!host.empty()) g.gateway = host;
  if (portOk) g.xport = (unsigned)port;
  if (timeoutsOk) {
    g.connection_timeout = (unsigned)m_ConnectTimeout;
    g.xfer_timeout = (unsigned)m_SendTimeout;
  }
  g.username = user;
  g.password = m_Userpasswd;
  // The spool and accounts flags have no controls on this page; they pass through as InitControls
  // loaded them.
  g.is_password = m_bSettingPw;
  g.is_password_spool = m_bSpoolPw;
  g.is_password_accounts = m_bAccountPw;
  g.set_password = CPasswordScrambler::UnProcess(m_SettingPw1);
  g.bTimeOutOverride = m_bSettingsDefTimeouts;
  // The result is kept only here; any earlier return leaves the previous m_Checked.
  m_Checked = g;
  return true;
}

// Writes m_Checked, so it depends on a successful CheckInput first.
void CGatewayPage::StoreInput() {
  // Writes the [Gateway] section from m_Checked through the registry writer.
  StoreSettingsSection(&t_Settings::m_Gateway, m_Checked, &CRegistry::WriteGatewayInfo);
  UpdateMainIdentity(m_Oldusername, m_Checked.username, m_Checked.password, m_Checked.realname);
  // The new name becomes the old one, so storing again does not rename a second time.
  m_Username = m_Checked.username;
  m_Oldusername = m_Checked.username;
  // Shows the members again, e.g. a typed name replaced by its stored form.
  TransferDataToWindow();
}

void CGatewayPage::UpdateMainIdentity(const wxString& oldUser, const wxString& newUser, const wxString& password,
                                      const wxString& realName) {
  // Only forwards to the app context, which is why it can be static.
  GetAppContext().UpdateMainIdentity(oldUser, newUser, password, realName);
}

// Shows the password dialog only when the stored lock flag is set, and returns true at once
// otherwise.
bool CGatewayPage::DoPassword() {
  CPasswordDLG dialog(this, CPasswordDLG::ID_CPASSWORDDLG, _("Enter Password"), wxDefaultPosition, wxSize(400, 300),
                      wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
  const t_GatewayInfo g = GetAppContext().GetTheRegistry()->GetCopy().m_Gateway;
  dialog.SetCode(CPasswordDLG::RecoveryCode(g.set_password));
  if (!g.is_password) return true;
  // Compares against m_SettingPw1, the password InitControls loaded or the user typed since, so
  // InitControls needs to have run first.
  dialog.SetExpected(m_SettingPw1);
  // Cancelling the dialog or entering a different password gives false.
  return dialog.ShowModal() == wxID_OK && dialog.GetPassword() == m_SettingPw1;
}

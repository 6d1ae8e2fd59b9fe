/*
 * A settings-sheet page for the Wi-Fi router's reconnect mode, idle time, firewall mode and login
 * demand. Each control is bound by a validator to a member. InitControls loads those members from
 * the registry's m_ZentWifi and pushes them to the controls. CheckInput pulls them back, checks
 * the idle text and leaves the accepted record in m_Checked. StoreInput writes only that record,
 * so it depends on a CheckInput that returned true before it. The Manage button opens the router's
 * address, as found by RouterAddress, in the browser.
 */
#include "connection/ui/ZentWifiPage.h"

#include "core/Init.h"
#include "core/Platform.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include <climits>

wxIMPLEMENT_DYNAMIC_CLASS(CZentWifiPage, CSettingsPage);

wxBEGIN_EVENT_TABLE(CZentWifiPage, CSettingsPage)
  EVT_BUTTON(ID_BUTTON_ZENTWIFI_MANAGE, CZentWifiPage::OnButtonZentwifiManageClick)
wxEND_EVENT_TABLE()

namespace {
// The mode counts must match the label arrays in CreateControls. The defaults are indexes into
// them, so kDefaultReconnect 2 is the third label, "Manual".
const int kReconnectModes = 3, kFirewallModes = 3;
const int kDefaultReconnect = 2, kDefaultFirewall = 0;
}  // namespace

CZentWifiPage::CZentWifiPage() { Init(); }

CZentWifiPage::CZentWifiPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, pos, size, style);
}

bool CZentWifiPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  return CreateSettingsPage(this, parent, id, pos, size, style);
}

void CZentWifiPage::Init() {
  m_ReconnectMode = kDefaultReconnect;
  m_IdleText.clear();
  m_FirewallMode = kDefaultFirewall;
  m_bRequireLogin = false;
}

void CZentWifiPage::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  wxStaticBoxSizer* connection =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Connection Settings")), wxVERTICAL);
  top->Add(connection, 0, wxGROW | wxALL, 5);
  const wxString reconnect[] = {_("&Always On"), _("&On demand"), _("&Manual")};
  // A majorDim of 1 with wxRA_SPECIFY_ROWS puts the three reconnect buttons in one row. The
  // firewall box uses 1 with wxRA_SPECIFY_COLS, which stacks its buttons in one column.
  wxRadioBox* reconnectBox = new wxRadioBox(this, ID_RADIOBOX_ZENTWIFI_RECONNECT, _("Reconnect Mode"),
                                            wxDefaultPosition, wxDefaultSize, kReconnectModes, reconnect, 1,
                                            wxRA_SPECIFY_ROWS);
  // This selection only holds until the first TransferDataToWindow, after which the validator
  // shows m_ReconnectMode.
  reconnectBox->SetSelection(kDefaultReconnect);
  connection->Add(reconnectBox, 0, wxGROW | wxALL, 5);
  wxBoxSizer* idleRow = new wxBoxSizer(wxHORIZONTAL);
  connection->Add(idleRow, 0, wxGROW | wxALL, 5);
  idleRow->Add(new wxStaticText(this, wxID_STATIC, _("Maximum Idle Time:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxTextCtrl* idle = new wxTextCtrl(this, ID_TEXTCTRL_ZENTWIFI_IDLE, wxEmptyString);
  idleRow->Add(idle, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  idleRow->Add(new wxStaticText(this, wxID_STATIC, _("(minutes, 0=infinite)")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
               5);

  wxStaticBoxSizer* filtering =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Internet Filtering")), wxHORIZONTAL);
  top->Add(filtering, 0, wxGROW | wxALL, 5);
  const wxString firewall[] = {_("&Block all access except for email and web"), _("&Use router default filters"),
                               _("&Don't modify filters")};
  wxRadioBox* firewallBox = new wxRadioBox(this, ID_RADIOBOX_ZENTWIFI_FIREWALL, _("Firewall Options"),
                                           wxDefaultPosition, wxDefaultSize, kFirewallModes, firewall, 1,
                                           wxRA_SPECIFY_COLS);
  firewallBox->SetSelection(kDefaultFirewall);
  filtering->Add(firewallBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxStaticBoxSizer* access =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Access Restrictions")), wxHORIZONTAL);
  top->Add(access, 0, wxGROW | wxALL, 5);
  wxCheckBox* login =
      new wxCheckBox(this, ID_CHECKBOX_ZENTWIFI_LOGIN, _("Require web login before allowing Internet access"));
  login->SetValue(false);
  access->Add(login, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxBoxSizer* manage = new wxBoxSizer(wxVERTICAL);
  top->Add(manage, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  manage->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  manage->Add(new wxButton(this, ID_BUTTON_ZENTWIFI_MANAGE, _("Manage Device")), 0,
              wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  reconnectBox->SetValidator(wxGenericValidator(&m_ReconnectMode));
  // wxFILTER_NONE lets any text in, because the whole-number check is done in CheckInput, where a
  // refusal can be reported.
  idle->SetValidator(wxTextValidator(wxFILTER_NONE, &m_IdleText));
  firewallBox->SetValidator(wxGenericValidator(&m_FirewallMode));
  login->SetValidator(wxGenericValidator(&m_bRequireLogin));
}

int CZentWifiPage::GetIdleTime() const {
  long v = 0;
  // Any text that ParseWholeNumber refuses reads as 0. For example, "abc" gives 0, the same as an
  // entry of 0 for infinite.
  return ParseWholeNumber(m_IdleText, INT_MIN, INT_MAX, v) ? (int)v : 0;
}

bool CZentWifiPage::InitControls() {
  // The record is read into a local value, and the members are filled from it below.
  const t_ZentWifiInfo z = GetAppContext().GetTheRegistry()->GetCopy().m_ZentWifi;
  // A stored mode that no button stands for shows (and then stores) the default.
  m_ReconnectMode = z.reconnect >= 0 && z.reconnect < kReconnectModes ? z.reconnect : kDefaultReconnect;
  // The stored number is turned into text, so a stored 15 shows as "15".
  SetIdleTime(z.idle);
  m_FirewallMode = z.firewall >= 0 && z.firewall < kFirewallModes ? z.firewall : kDefaultFirewall;
  m_bRequireLogin = z.login;
  // This pushes the members into the controls through their validators. Without it the page would
  // show the defaults set in CreateControls.
  TransferDataToWindow();
  return true;
}

bool CZentWifiPage::CheckInput() {
  // The controls are read into the members first, so the checks below see what is on screen.
  TransferDataFromWindow();
  long idle = 0;
  // Unlike GetIdleTime, the range here starts at 0. An entry of "-5" is refused with the message,
  // while "30" is accepted.
  if (!ParseWholeNumber(m_IdleText, 0, INT_MAX, idle)) {
    ShowMessage("Maximum Idle Time: enter a whole number of minutes, 0 or more (0 = infinite).");
    return false;
  }
  // The record is built from the stored section, so any field of t_ZentWifiInfo the page does not
  // show keeps its stored value.
  t_ZentWifiInfo z = GetAppContext().GetTheRegistry()->GetCopy().m_ZentWifi;
  z.reconnect = m_ReconnectMode;
  z.idle = (int)idle;
  z.firewall = m_FirewallMode;
  z.login = m_bRequireLogin;
  // Nothing is written here. StoreInput writes this record later, and a refused check leaves the
  // earlier m_Checked unchanged.
  m_Checked = z;
  return true;
}

void CZentWifiPage::StoreInput() {
  // The page's record is handed to StoreSettingsSection along with the section member of
  // t_Settings and the registry's writer for that section.
  StoreSettingsSection(&t_Settings::m_ZentWifi, m_Checked, &CRegistry::WriteZentWifi);
}

wxString CZentWifiPage::RouterAddress() {
  const t_DUNInfo dun = GetAppContext().GetTheRegistry()->GetCopy().m_DUN;
  // When the override is on, its address is returned as stored, even if empty. The handler then
  // reports the device as unknown.
  if (dun.ipdialoverride) return dun.ipdialaddr;
  // Only the router's own type: a name missing from "Net.Ini" is no type at all.
  CInit init;
  CMapStringToInt byName;
  CMapIntToString byNumber;
  // Each failed lookup below returns an empty string, and the button handler treats that as an
  // unknown device.
  if (!init.GetISPS(byName, byNumber)) return wxEmptyString;
  CMapStringToInt::iterator it = byName.find(tallora_defaults::kDefaultConnection);
  if (it == byName.end()) return wxEmptyString;
  wxString chat, dischat, address;
  int port = 0;
  // The chat scripts and port are output arguments the call requires. Only the address is used.
  if (!init.GetISPIPDialVals(it->second, chat, dischat, address, port)) return wxEmptyString;
  return address;
}

void CZentWifiPage::OnButtonZentwifiManageClick(wxCommandEvent&) {
  wxString address = RouterAddress();
  if (address.empty()) {
    ShowMessage("Zenthar Wifi is an unknow device type");
    return;
  }
  wxViewHTMLFile(wxString::Format("http://%s", address));
}

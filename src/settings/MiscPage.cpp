/*
 * Implements the Miscellaneous settings page. InitControls copies the registry's settings into
 * members, validators move them to and from the controls, and DoUI enables each field only while
 * its check box or radio button makes it reachable. The two pause numbers travel as text and come
 * back as whole numbers, with 0 meaning the text was refused. CheckInput must run before
 * StoreInput: it validates the page and fills m_Checked, from which StoreInput writes only this
 * page's keys, passes the relay settings to CInit and relaunches the automatic update thread.
 * Events for the controls shared with the tracking page may arrive marked by the sheet with a
 * non-zero extra long.
 */
#include "settings/MiscPage.h"

#include "core/Init.h"

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include <climits>
#include <cstdlib>

wxIMPLEMENT_DYNAMIC_CLASS(CMiscPage, CSettingsPage);

wxBEGIN_EVENT_TABLE(CMiscPage, CSettingsPage)
  EVT_CHECKBOX(ID_CHECKBOX_AUTOMATIC, CMiscPage::OnAutomaticReporting)
  EVT_TEXT(ID_COMBOBOX_INTERVAL, CMiscPage::OnEditchangeTrackingInterval)
  EVT_CHECKBOX(ID_CHECKBOX_PAUSE_KEEPALIVE, CMiscPage::OnCheckboxPauseSendKeepaliveClick)
  EVT_CHECKBOX(ID_CHECKBOX_PAUSE_TERMINATE, CMiscPage::OnCheckboxPauseTerminateClick)
  EVT_RADIOBUTTON(ID_RADIOBUTTON_BY_ADDRESS, CMiscPage::OnRelayUI)
  EVT_RADIOBUTTON(ID_RADIOBUTTON_BY_DOMAIN, CMiscPage::OnRelayUI)
wxEND_EVENT_TABLE()

namespace {
// The pause's end is stored in seconds, typed in minutes.
const long kMaxTerminateMinutes = INT_MAX / 60;
}  // namespace

CMiscPage::CMiscPage() { Init(); }

CMiscPage::CMiscPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  // Init runs before Create so the members hold defaults before CreateControls binds validators to
  // them.
  Init();
  Create(parent, id, pos, size, style);
}

bool CMiscPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  return CreateSettingsPage(this, parent, id, pos, size, style);
}

void CMiscPage::Init() {
  m_pInterval = nullptr;
  m_bRelayByDomain = false;
  m_Domain.clear();
  m_bAutoRestartBlockXfer = m_bAutomaticReporting = false;
  m_TrackingInterval.clear();
  m_Ipaddr = "0.0.0.0";
  m_bRelayByNetworkAddress = true;
  m_bPauseSendKeepAlive = false;
  m_PauseSendKeepAliveInterval = 15;
  m_bPauseTerminate = false;
  m_PauseTerminateInterval = 900;
}

void CMiscPage::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  const int rowFlags = wxALIGN_CENTER_VERTICAL | wxALL;

  wxStaticBoxSizer* options = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Options")), wxVERTICAL);
  top->Add(options, 0, wxGROW | wxALL, 5);
  wxCheckBox* restart =
      new wxCheckBox(this, ID_CHECKBOX_AUTORESTART, _("Automatically restart downloads on reconnect"));
  options->Add(restart, 0, wxALIGN_LEFT | wxALL, 5);
  wxCheckBox* automatic = new wxCheckBox(this, ID_CHECKBOX_AUTOMATIC, _("Enable automatic transfers"));
  options->Add(automatic, 0, wxALIGN_LEFT | wxALL, 5);
  wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
  options->Add(column, 0, wxALIGN_LEFT | wxALL, 0);
  // Adds one row to the inner column: a 5x5 spacer for the indent, then one or two controls.
  auto indented = [&](wxWindow* a, wxWindow* b) {
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    column->Add(row, 0, wxALIGN_LEFT | wxALL, 0);
    row->Add(5, 5, 0, wxALL, 5);
    row->Add(a, 0, rowFlags, 5);
    if (b) row->Add(b, 0, rowFlags, 5);
  };
  const wxString intervals[] = {_("5"),   _("10"),  _("15"),  _("20"),  _("30"),  _("60"),
                                _("90"),  _("120"), _("180"), _("360"), _("720"), _("1440")};
  // The 12 is the number of entries in intervals. The box is a drop-down, so the user can also
  // type a value that is not in the list.
  m_pInterval = new wxComboBox(this, ID_COMBOBOX_INTERVAL, wxEmptyString, wxDefaultPosition, wxDefaultSize, 12,
                               intervals, wxCB_DROPDOWN);
  indented(new wxStaticText(this, ID_STATIC_INTERVAL, _("Update interval(min):")), m_pInterval);
  wxCheckBox* keepAlive =
      new wxCheckBox(this, ID_CHECKBOX_PAUSE_KEEPALIVE, _("While paused send net keep alive ping every(sec)"));
  indented(keepAlive, nullptr);
  wxTextCtrl* keepAliveSecs = new wxTextCtrl(this, ID_TEXTCTRL_KEEPALIVE_INTERVAL);
  indented(keepAliveSecs, nullptr);
  wxCheckBox* terminate = new wxCheckBox(this, ID_CHECKBOX_PAUSE_TERMINATE, _("Pause should auto-terminate after(min)"));
  indented(terminate, nullptr);
  wxTextCtrl* terminateMins = new wxTextCtrl(this, ID_TEXTCTRL_TERMINATE_INTERVAL);
  indented(terminateMins, nullptr);

  wxStaticBoxSizer* relay =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Mail Relay Control")), wxVERTICAL);
  top->Add(relay, 0, wxGROW | wxALL, 5);
  // Adds a row to the relay box. The indent spacer is optional, so the domain label sits flush
  // left.
  auto row = [&](bool indent, wxWindow* a, wxWindow* b) {
    wxBoxSizer* r = new wxBoxSizer(wxHORIZONTAL);
    relay->Add(r, 0, wxALIGN_LEFT | wxALL, 0);
    if (indent) r->Add(5, 5, 0, wxALL, 5);
    r->Add(a, 0, rowFlags, 5);
    if (b) r->Add(b, 0, rowFlags, 5);
  };
  wxRadioButton* byAddress = new wxRadioButton(this, ID_RADIOBUTTON_BY_ADDRESS, _("Relay by network address"),
                                               wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  relay->Add(byAddress, 0, wxALIGN_LEFT | wxALL, 5);
  wxStaticText* addressHelp = new wxStaticText(
      this, wxID_STATIC,
      _("Enter the network address for computers allowed to relay mail via this server. Enter 0.0.0.0 to disable "
        "mail relay and allow mail to be sourced from the local computer only."));
  addressHelp->Wrap(300);
  row(true, addressHelp, nullptr);
  wxTextCtrl* address = new wxTextCtrl(this, ID_TEXTCTRL_NETWORK_ADDRESS, _("0.0.0.0"));
  row(true, new wxStaticText(this, wxID_STATIC, _("Network Address:")), address);
  wxRadioButton* byDomain = new wxRadioButton(this, ID_RADIOBUTTON_BY_DOMAIN, _("Relay by domain"));
  relay->Add(byDomain, 0, wxALIGN_LEFT | wxALL, 5);
  wxStaticText* domainHelp = new wxStaticText(
      this, wxID_STATIC,
      _("Enter the name of the domain allowed to relay through this server. Relay users must have mail accounts or "
        "an alias to a valid account on this server."));
  domainHelp->Wrap(300);
  row(true, domainHelp, nullptr);
  wxTextCtrl* domain = new wxTextCtrl(this, ID_TEXTCTRL_DOMAIN);
  row(false, new wxStaticText(this, wxID_STATIC, _("Domain:")), domain);

  restart->SetValidator(wxGenericValidator(&m_bAutoRestartBlockXfer));
  automatic->SetValidator(wxGenericValidator(&m_bAutomaticReporting));
  m_pInterval->SetValidator(wxGenericValidator(&m_TrackingInterval));
  keepAlive->SetValidator(wxGenericValidator(&m_bPauseSendKeepAlive));
  // The pause intervals bind to text members, not to the ints. TransferDataToWindow and
  // TransferDataFromWindow convert between the two.
  keepAliveSecs->SetValidator(wxTextValidator(wxFILTER_NONE, &m_KeepAliveText));
  terminate->SetValidator(wxGenericValidator(&m_bPauseTerminate));
  terminateMins->SetValidator(wxTextValidator(wxFILTER_NONE, &m_TerminateText));
  byAddress->SetValidator(wxGenericValidator(&m_bRelayByNetworkAddress));
  address->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Ipaddr));
  byDomain->SetValidator(wxGenericValidator(&m_bRelayByDomain));
  domain->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Domain));
}

bool CMiscPage::TransferDataToWindow() {
  // Formats the ints before the base transfer, so the validators show the current numbers.
  m_KeepAliveText = wxString::Format("%d", m_PauseSendKeepAliveInterval);
  m_TerminateText = wxString::Format("%d", m_PauseTerminateInterval);
  // Setting the interval box's text sends a text event: it must not read the
  // controls back while they are being filled.
  m_bFilling = true;
  bool ok = CSettingsPage::TransferDataToWindow();
  m_bFilling = false;
  return ok;
}

bool CMiscPage::TransferDataFromWindow() {
  if (!CSettingsPage::TransferDataFromWindow()) return false;
  long v;
  // A text that ParseWholeNumber refuses becomes 0, which CheckInput reads as "no valid number".
  // For example, an empty keep-alive field gives 0.
  m_PauseSendKeepAliveInterval = ParseWholeNumber(m_KeepAliveText, 1, INT_MAX, v) ? (int)v : 0;
  // The upper bound keeps terminate * 60 in CheckInput from overflowing.
  m_PauseTerminateInterval = ParseWholeNumber(m_TerminateText, 1, kMaxTerminateMinutes, v) ? (int)v : 0;
  return true;
}

bool CMiscPage::InitControls() {
  const t_Settings s = GetAppContext().GetTheRegistry()->GetCopy();
  m_Ipaddr = s.m_Sat.MailRelayAddr;
  m_bRelayByDomain = s.m_Sat.relayflag;
  m_Domain = s.m_Sat.domain;
  m_bAutoRestartBlockXfer = s.m_Mail.autorestart;
  m_TrackingInterval = wxString::Format("%d", (int)s.m_Tracking.UpdateInterval);
  m_bAutomaticReporting = s.m_Tracking.AutomaticUpdates;
  m_bPauseSendKeepAlive = s.m_Tracking.PauseKeepAlive;
  m_PauseSendKeepAliveInterval = s.m_Tracking.PauseKeepAliaveInterval;
  m_bPauseTerminate = s.m_Tracking.PauseTerminate;
  // The registry holds the pause end in seconds, but the page shows minutes. For example, 5400 is
  // shown as 90.
  m_PauseTerminateInterval = s.m_Tracking.PauseTerminateInterval / 60;
  TransferDataToWindow();
  // DoUI reads the controls back, so the members are re-parsed from the text just shown.
  DoUI();
  return true;
}

void CMiscPage::DoUI() {
  // Reads the controls first, so the flags below match the current check box and radio states and
  // not the last stored ones.
  TransferDataFromWindow();
  FindWindow(ID_TEXTCTRL_NETWORK_ADDRESS)->Enable(!m_bRelayByDomain);
  FindWindow(ID_TEXTCTRL_DOMAIN)->Enable(m_bRelayByDomain);
  for (int id : {ID_STATIC_INTERVAL, ID_COMBOBOX_INTERVAL, ID_CHECKBOX_PAUSE_KEEPALIVE, ID_CHECKBOX_PAUSE_TERMINATE})
    FindWindow(id)->Enable(m_bAutomaticReporting);
  // A pause field can be edited only when automatic transfers and its own check box are both on.
  FindWindow(ID_TEXTCTRL_KEEPALIVE_INTERVAL)->Enable(m_bAutomaticReporting && m_bPauseSendKeepAlive);
  FindWindow(ID_TEXTCTRL_TERMINATE_INTERVAL)->Enable(m_bAutomaticReporting && m_bPauseTerminate);
}

void CMiscPage::OnCheckboxClicked(bool& flag, wxCommandEvent& event) {
  // Brings the members up to date from the controls before deciding where the event goes.
  DoUI();
  // An unmarked event (extra long 0) is this page's own click. A marked one comes from the sheet
  // and carries the shared box's state in its int, which is copied into the flag and shown.
  if (event.GetExtraLong() == 0) {
    event.Skip();  // on to the sheet
    return;
  }
  flag = event.GetInt() != 0;
  TransferDataToWindow();
  DoUI();
}

void CMiscPage::OnAutomaticReporting(wxCommandEvent& event) { OnCheckboxClicked(m_bAutomaticReporting, event); }

void CMiscPage::OnCheckboxPauseSendKeepaliveClick(wxCommandEvent& event) {
  OnCheckboxClicked(m_bPauseSendKeepAlive, event);
}

void CMiscPage::OnCheckboxPauseTerminateClick(wxCommandEvent& event) { OnCheckboxClicked(m_bPauseTerminate, event); }

void CMiscPage::OnEditchangeTrackingInterval(wxCommandEvent& event) {
  if (m_bFilling) {
    event.Skip();
    return;
  }
  if (event.GetExtraLong() == 0) {
    event.Skip();
  } else {
    // A marked event carries the interval typed on the other page. Showing it sets m_bFilling, so
    // the text event this raises returns at the check above instead of recursing.
    m_TrackingInterval = event.GetString();
    TransferDataToWindow();
  }
  DoUI();
}

void CMiscPage::OnRelayUI(wxCommandEvent&) { DoUI(); }

bool CMiscPage::IsNetworkAddress(const wxString& text) {
  wxStringTokenizer pieces(text, ".");
  int count = 0;
  while (pieces.HasMoreTokens()) {
    if (!pieces.GetNextToken().IsNumber()) return false;
    ++count;
  }
  return count == 4;
}

bool CMiscPage::CheckInput() {
  TransferDataFromWindow();
  // Starts from the stored settings, so keys that this page does not edit keep their values in
  // m_Checked.
  t_Settings c = GetAppContext().GetTheRegistry()->GetCopy();
  // Both go into "Tallora.Ini", where a line break would start keys and
  // sections of its own.
  if (HoldsControlCharacter(m_Domain)) {
    ShowMessage("The Domain must not contain line breaks or other control characters.");
    return false;
  }
  if (HoldsControlCharacter(m_Ipaddr)) {
    ShowMessage("The Network Address must not contain line breaks or other control characters.");
    return false;
  }
  // The address is checked only when relaying by address. When relaying by domain, any address
  // without control characters is kept.
  if (!m_bRelayByDomain && !IsNetworkAddress(m_Ipaddr)) {
    ShowMessage("Invalid IP address");
    return false;
  }
  long interval = 0;
  if (m_bAutomaticReporting) {
    // A timer needs a positive period: "0", "00" and "-5" are no interval.
    if (!ParseWholeNumber(m_TrackingInterval, 1, kMaxIntervalMinutes, interval)) {
      ShowMessage("Invalid update interval");
      return false;
    }
  } else {
    // With automatic transfers off, the interval is not validated but is still stored. atoi turns
    // "abc" into 0, and "-5" is reset to 0 by the range check.
    interval = atoi(m_TrackingInterval.mb_str());
    if (interval < 0 || interval > kMaxIntervalMinutes) interval = 0;  // kept off, never a wrapped value
  }
  // A field the user cannot reach (its check box is off) keeps its stored value.
  int keepAlive = m_PauseSendKeepAliveInterval, terminate = m_PauseTerminateInterval;
  if (keepAlive == 0) {
    if (m_bAutomaticReporting && m_bPauseSendKeepAlive) {
      ShowMessage("The keep alive interval must be a whole number of seconds greater than 0.");
      return false;
    }
    // 0 here means the field held no valid number. When the field cannot be reached, the stored
    // value is kept rather than the error being raised.
    keepAlive = c.m_Tracking.PauseKeepAliaveInterval;
  }
  if (terminate == 0) {
    if (m_bAutomaticReporting && m_bPauseTerminate) {
      ShowMessage("The pause must end after a whole number of minutes greater than 0.");
      return false;
    }
    // The stored seconds are turned into minutes so they can be multiplied back below. For
    // example, 5400 gives 90, which gives 5400 again.
    terminate = c.m_Tracking.PauseTerminateInterval / 60;
  }

  c.m_Sat.MailRelayAddr = m_Ipaddr;
  c.m_Sat.relayflag = m_bRelayByDomain;
  c.m_Sat.domain = m_Domain;
  c.m_Mail.autorestart = m_bAutoRestartBlockXfer;
  t_TrackingInfo& t = c.m_Tracking;
  t.AutomaticUpdates = m_bAutomaticReporting;
  t.UpdateInterval = (unsigned)interval;
  t.PauseKeepAlive = m_bPauseSendKeepAlive;
  t.PauseKeepAliaveInterval = keepAlive;
  t.PauseTerminate = m_bPauseTerminate;
  t.PauseTerminateInterval = terminate * 60;
  // StoreInput writes from this copy, so it depends on a CheckInput call that succeeded.
  m_Checked = c;
  return true;
}

void CMiscPage::StoreInput() {
  const t_Settings& c = m_Checked;
  // Only the page's keys: [Sat], [Mail] (written with [Sat]) and [Tracking]
  // also hold other pages' and the engine's.
  ChangeSettings(
      [&](t_Settings& s) {
        s.m_Sat.MailRelayAddr = c.m_Sat.MailRelayAddr;
        s.m_Sat.relayflag = c.m_Sat.relayflag;
        s.m_Sat.domain = c.m_Sat.domain;
        s.m_Mail.autorestart = c.m_Mail.autorestart;
      },
      {&CRegistry::WriteSatInfo});
  using T = t_TrackingInfo;
  // Lists, as member pointers, exactly the [Tracking] fields that this page owns.
  StoreSettingsKeys(&t_Settings::m_Tracking, c.m_Tracking, &CRegistry::WriteTrackingInfo, &T::AutomaticUpdates,
                    &T::UpdateInterval, &T::PauseKeepAlive, &T::PauseKeepAliaveInterval, &T::PauseTerminate,
                    &T::PauseTerminateInterval);
  {
    CInit init;
    init.RelayNetAddr(c.m_Sat.MailRelayAddr);
    init.SetDomain(c.m_Sat.domain);
    // SetRelay gets the inverse of relayflag, so it is true when relaying by network address.
    init.SetRelay(!c.m_Sat.relayflag);
  }
  // Relaunched so the thread picks up the new interval and pause settings.
  GetAppContext().ReLaunchAutomaticUpdateThread();
}

/*
 * Builds the Tracking settings page: a mail-stamp option, the tracking switch with fleet name and
 * password, and automatic reporting with its interval in minutes. InitControls fills the fields
 * from the registry's tracking settings and pushes them to the controls. The event handlers pull
 * the controls back through DoUI to decide which controls are enabled. CheckInput validates the
 * interval and builds the section to store in m_Checked. StoreInput writes only the page's keys
 * from m_Checked and relaunches the automatic update thread, so CheckInput must succeed before
 * StoreInput runs.
 */
#include "position/ui/TrackingPage.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CTrackingPage, CSettingsPage);

wxBEGIN_EVENT_TABLE(CTrackingPage, CSettingsPage)
  EVT_CHECKBOX(ID_CHECKBOX_ENABLE_TRACKING, CTrackingPage::OnEnableTracking)
  EVT_CHECKBOX(ID_CHECKBOX_AUTOMATIC_REPORTING, CTrackingPage::OnAutomaticReporting)
  EVT_TEXT(ID_COMBOBOX_TRACKING_INTERVAL, CTrackingPage::OnEditchangeTrackingInterval)
wxEND_EVENT_TABLE()

namespace {
// Minutes between automatic reports: a whole number the timer can count, an
// optional "+" in front.
bool ParseInterval(const wxString& text, long& minutes) {
  // For example, " +30 " becomes "30" and is accepted. Only one "+" is removed, so "++30" reaches
  // ParseWholeNumber as "+30". Zero and anything above kMaxIntervalMinutes fall outside the bounds
  // passed.
  wxString t = text;
  t.Trim(true).Trim(false);
  if (t.StartsWith("+")) t.Remove(0, 1);
  return ParseWholeNumber(t, 1, CTrackingPage::kMaxIntervalMinutes, minutes);
}
}  // namespace

CTrackingPage::CTrackingPage() { Init(); }

CTrackingPage::CTrackingPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, pos, size, style);
}

bool CTrackingPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  return CreateSettingsPage(this, parent, id, pos, size, style);
}

void CTrackingPage::Init() {
  m_bMailStamp = false;
  m_bEnableTracking = false;
  m_bEnableAutomaticTracking = false;
  m_FleetName.clear();
  m_FleetPassword.clear();
  m_TrackingInterval.clear();
}

// The interval box is an editable drop-down: the listed values are only suggestions, and any typed
// text reaches m_TrackingInterval, which CheckInput validates.
void CTrackingPage::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
  const int fieldFlags = wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL;

  wxStaticBoxSizer* stamps = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Mail Stamps")), wxVERTICAL);
  top->Add(stamps, 0, wxGROW | wxALL, 5);
  wxCheckBox* stamp = new wxCheckBox(this, ID_CHECKBOX_MAIL_STAMP, _("Include GPS position in outgoing mail headers"));
  stamp->SetValue(false);
  stamps->Add(stamp, 0, wxALIGN_LEFT | wxALL, 5);

  wxStaticBoxSizer* tracking = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Tracking")), wxVERTICAL);
  top->Add(tracking, 0, wxGROW | wxALL, 5);
  wxCheckBox* enable = new wxCheckBox(this, ID_CHECKBOX_ENABLE_TRACKING, _("Enable tracking"));
  enable->SetValue(false);
  tracking->Add(enable, 0, wxALIGN_LEFT | wxALL, 5);
  wxFlexGridSizer* fleet = new wxFlexGridSizer(2, 2, 0, 0);
  tracking->Add(fleet, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  fleet->Add(new wxStaticText(this, ID_STATIC_FLEET_NAME, _("Fleet Name:")), 0, labelFlags, 5);
  wxTextCtrl* name = new wxTextCtrl(this, ID_TEXTCTRL_FLEET_NAME, wxEmptyString, wxDefaultPosition, wxSize(125, -1));
  fleet->Add(name, 0, fieldFlags, 5);
  fleet->Add(new wxStaticText(this, ID_STATIC_FLEET_PASSWORD, _("Fleet Password:")), 0, labelFlags, 5);
  wxTextCtrl* password = new wxTextCtrl(this, ID_TEXTCTRL_FLEET_PASSWORD, wxEmptyString, wxDefaultPosition,
                                        wxSize(125, -1), wxTE_PASSWORD);
  fleet->Add(password, 0, fieldFlags, 5);

  wxStaticBoxSizer* automatic =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Automatic Position Reporting")), wxVERTICAL);
  tracking->Add(automatic, 0, wxGROW | wxALL, 5);
  wxCheckBox* autoBox = new wxCheckBox(this, ID_CHECKBOX_AUTOMATIC_REPORTING, _("Enable automatic position reporting"));
  autoBox->SetValue(false);
  automatic->Add(autoBox, 0, wxALIGN_LEFT | wxALL, 5);
  wxBoxSizer* intervalRow = new wxBoxSizer(wxHORIZONTAL);
  automatic->Add(intervalRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  intervalRow->Add(new wxStaticText(this, ID_STATIC_INTERVAL, _("Reporting Interval(min):")), 0,
                   wxALIGN_CENTER_VERTICAL | wxALL, 5);
  const wxString intervals[] = {_("10"),  _("15"),  _("20"),  _("30"),  _("60"),  _("90"),
                                _("120"), _("180"), _("360"), _("720"), _("1440")};
  wxComboBox* interval = new wxComboBox(this, ID_COMBOBOX_TRACKING_INTERVAL, wxEmptyString, wxDefaultPosition,
                                        wxSize(75, -1), WXSIZEOF(intervals), intervals, wxCB_DROPDOWN);
  intervalRow->Add(interval, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  stamp->SetValidator(wxGenericValidator(&m_bMailStamp));
  enable->SetValidator(wxGenericValidator(&m_bEnableTracking));
  name->SetValidator(wxTextValidator(wxFILTER_NONE, &m_FleetName));
  password->SetValidator(wxTextValidator(wxFILTER_NONE, &m_FleetPassword));
  autoBox->SetValidator(wxGenericValidator(&m_bEnableAutomaticTracking));
  interval->SetValidator(wxGenericValidator(&m_TrackingInterval));
}

bool CTrackingPage::InitControls() {
  const t_Settings s = GetAppContext().GetTheRegistry()->GetCopy();
  m_bEnableTracking = s.m_Tracking.EnableTracking;
  m_FleetName = s.m_Tracking.FleetName;
  // An empty fleet name falls back to the gateway user name, which is then what CheckInput stores.
  if (m_FleetName.empty()) m_FleetName = s.m_Gateway.username;
  m_FleetPassword = s.m_Tracking.FleetPassword;
  // The stored interval is unsigned, hence %u; 30 gives "30".
  m_TrackingInterval = wxString::Format("%u", s.m_Tracking.UpdateInterval);
  m_bEnableAutomaticTracking = s.m_Tracking.AutomaticUpdates;
  m_bMailStamp = s.m_Tracking.StampOutGoingMail;
  TransferDataToWindow();
  DoUI();
  return true;
}

bool CTrackingPage::TransferDataToWindow() {
  // Setting the combo box text raises EVT_TEXT. m_bFilling makes OnEditchangeTrackingInterval
  // ignore those events, instead of pulling half-filled controls back into the fields.
  m_bFilling = true;
  bool ok = CSettingsPage::TransferDataToWindow();
  m_bFilling = false;
  return ok;
}

void CTrackingPage::DoUI() {
  // DoUI reads the controls first, so the enables follow what is on screen rather than the fields.
  TransferDataFromWindow();
  for (int id : {ID_STATIC_FLEET_NAME, ID_TEXTCTRL_FLEET_NAME, ID_STATIC_FLEET_PASSWORD, ID_TEXTCTRL_FLEET_PASSWORD,
                 ID_CHECKBOX_AUTOMATIC_REPORTING})
    FindWindow(id)->Enable(m_bEnableTracking);
  for (int id : {ID_STATIC_INTERVAL, ID_COMBOBOX_TRACKING_INTERVAL})
    FindWindow(id)->Enable(m_bEnableTracking && m_bEnableAutomaticTracking);
}

void CTrackingPage::OnEnableTracking(wxCommandEvent&) { DoUI(); }

void CTrackingPage::OnAutomaticReporting(wxCommandEvent& event) {
  DoUI();
  // When the event's extra long is zero, the event is passed on after the enables are set.
  // Otherwise its int decides the automatic-reporting field, which is pushed to the controls
  // before the enables are set again.
  if (event.GetExtraLong() == 0) {
    event.Skip();
    return;
  }
  m_bEnableAutomaticTracking = event.GetInt() != 0;
  TransferDataToWindow();
  DoUI();
}

void CTrackingPage::OnEditchangeTrackingInterval(wxCommandEvent& event) {
  if (m_bFilling) return;
  DoUI();
  // Same pattern as OnAutomaticReporting, with the event's string taken as the new interval text.
  if (event.GetExtraLong() == 0) {
    event.Skip();
    return;
  }
  m_TrackingInterval = event.GetString();
  TransferDataToWindow();
  DoUI();
}

bool CTrackingPage::CheckInput() {
  TransferDataFromWindow();
  // Starts from the stored section, so fields this page does not edit carry their current values
  // into m_Checked.
  t_TrackingInfo tracking = GetAppContext().GetTheRegistry()->GetCopy().m_Tracking;
  long minutes = 0;
  bool intervalOk = ParseInterval(m_TrackingInterval, minutes);
  // The timer must never run with no interval: with automatic reporting on the
  // interval is required; with it off an unusable one keeps the stored value.
  if (m_bEnableAutomaticTracking && !intervalOk) {
    ShowMessage("Invalid update interval");
    return false;
  }
  tracking.EnableTracking = m_bEnableTracking;
  tracking.StampOutGoingMail = m_bMailStamp;
  tracking.AutomaticUpdates = m_bEnableAutomaticTracking;
  // For example, with automatic reporting off and "abc" typed, CheckInput succeeds and
  // UpdateInterval keeps the stored value. With reporting on, "0" or "abc" shows the message and
  // m_Checked is left untouched.
  if (intervalOk) tracking.UpdateInterval = (unsigned)minutes;
  tracking.FleetName = m_FleetName;
  tracking.FleetPassword = m_FleetPassword;
  // m_Checked is what StoreInput writes, and it is set only after every check has passed.
  m_Checked = tracking;
  return true;
}

void CTrackingPage::StoreInput() {
  // Only the page's keys: the section also holds the Miscellaneous page's
  // pause and the track program's keys.
  using T = t_TrackingInfo;
  // Each listed member names one key to write from m_Checked; keys that are not listed keep what
  // is already stored.
  StoreSettingsKeys(&t_Settings::m_Tracking, m_Checked, &CRegistry::WriteTrackingInfo, &T::EnableTracking,
                    &T::StampOutGoingMail, &T::AutomaticUpdates, &T::UpdateInterval, &T::FleetName,
                    &T::FleetPassword);
  // The update thread is relaunched only after the keys are written.
  GetAppContext().ReLaunchAutomaticUpdateThread();
}

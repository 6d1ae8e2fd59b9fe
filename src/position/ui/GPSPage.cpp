/*
 * Builds the GPS settings page and keeps its controls in step with the page's fields through
 * validators. InitControls copies the registry's GPS settings into the fields, pushes them to the
 * controls, rebuilds the port lists and sets which controls are enabled. CreateControls must have
 * run first, since these steps reach the controls by pointer and by ID. Each checkbox or radio
 * click pulls the controls back into the fields and reruns DoUI, and a change of any port choice
 * clears repeater ports that repeat another port. Nothing here writes the settings back.
 */
#include "position/ui/GPSPage.h"
#include "core/Platform.h"

#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CGPSPage, CSettingsPage);

wxBEGIN_EVENT_TABLE(CGPSPage, CSettingsPage)
  EVT_CHECKBOX(ID_CHECKBOX_ENABLE_GPS, CGPSPage::OnCheck)
  EVT_CHECKBOX(ID_CHECKBOX_REPEAT_A, CGPSPage::OnCheck)
  EVT_CHECKBOX(ID_CHECKBOX_REPEAT_B, CGPSPage::OnCheck)
  EVT_CHECKBOX(ID_CHECKBOX_REPEAT_NET, CGPSPage::OnCheck)
  EVT_CHECKBOX(ID_CHECKBOX_LOGGING, CGPSPage::OnCheck)
  EVT_RADIOBUTTON(ID_RADIOBUTTON_PHYS_PORT, CGPSPage::OnCheck)
  EVT_RADIOBUTTON(ID_RADIOBUTTON_TCP_PORT, CGPSPage::OnCheck)
  EVT_CHOICE(ID_CHOICE_GPS_IN, CGPSPage::OnEditchangeGpsOut)
  EVT_CHOICE(ID_CHOICE_GPS_OUT_A, CGPSPage::OnEditchangeGpsOut)
  EVT_CHOICE(ID_CHOICE_GPS_OUT_B, CGPSPage::OnEditchangeGpsOut)
wxEND_EVENT_TABLE()

CGPSPage::CGPSPage() { Init(); }

CGPSPage::CGPSPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, pos, size, style);
}

bool CGPSPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  return CreateSettingsPage(this, parent, id, pos, size, style);
}

// These are the defaults until InitControls reads the registry: input on a physical port at 4800
// baud, TCP host "localhost", and every option off. The control pointers start null, so the null
// check in TransferDataToWindow skips port choices that are not built yet.
void CGPSPage::Init() {
  m_GPSBaud = "4800";
  m_GPSOutPortB.clear();
  m_GPSOutPortA.clear();
  m_GPSInPort.clear();
  m_bGPS = false;
  m_bRepeatComA = false;
  m_bRepeatComB = false;
  m_bRepeatNet = false;
  m_bNMEADump = false;
  m_NMEATcpPort = 0;
  m_bVspLog = false;
  m_bGPSOnTCPPort = false;
  m_GPSTCPHost = "localhost";
  m_bGPSOnPhysPort = true;
  m_pEnableGPS = nullptr;
  m_pInPort = nullptr;
  m_pRepeatA = nullptr;
  m_pOutPortA = nullptr;
  m_pRepeatB = nullptr;
  m_pOutPortB = nullptr;
  m_pRepeatNet = nullptr;
  m_pNetPortLabel = nullptr;
  m_pNetPort = nullptr;
  m_pLogging = nullptr;
  m_pNMEADump = nullptr;
}

// Lays out the controls and binds each one to its field by a validator. DoUI looks the controls up
// by the IDs given here and uses FindWindow's result without a check, so each of those IDs must be
// created.
void CGPSPage::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxStaticBoxSizer* group = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("GPS Options")), wxVERTICAL);
  top->Add(group, 1, wxGROW | wxALL, 5);
  const int rowFlags = wxALIGN_LEFT | wxALL;
  const int itemFlags = wxALIGN_CENTER_VERTICAL | wxALL;

  m_pEnableGPS = new wxCheckBox(this, ID_CHECKBOX_ENABLE_GPS, _("Enable GPS input"));
  m_pEnableGPS->SetValue(false);
  group->Add(m_pEnableGPS, 0, rowFlags, 5);

  wxBoxSizer* physRow = new wxBoxSizer(wxHORIZONTAL);
  group->Add(physRow, 0, rowFlags, 0);
  physRow->Add(5, 5, 0, itemFlags, 5);
  wxRadioButton* phys = new wxRadioButton(this, ID_RADIOBUTTON_PHYS_PORT, _("GPS on physical port"), wxDefaultPosition,
                                          wxDefaultSize, wxRB_GROUP);
  phys->SetValue(false);
  physRow->Add(phys, 0, itemFlags, 5);

  wxBoxSizer* portRow = new wxBoxSizer(wxHORIZONTAL);
  group->Add(portRow, 0, rowFlags, 0);
  portRow->Add(new wxStaticText(this, ID_STATIC_PORT, _("Port:")), 0, itemFlags, 5);
  m_pInPort = new wxChoice(this, ID_CHOICE_GPS_IN, wxDefaultPosition, wxSize(200, -1));
  portRow->Add(m_pInPort, 0, itemFlags, 5);
  portRow->Add(new wxStaticText(this, ID_STATIC_BAUD, _("Baud:")), 0, itemFlags, 5);
  // The speeds that a mailed snapshot's value must name too.
  const std::vector<wxString>& bauds = value_rules::GPSBaud().Entries();
  wxChoice* baud =
      new wxChoice(this, ID_CHOICE_BAUD, wxDefaultPosition, wxSize(75, -1), (int)bauds.size(), bauds.data());
  portRow->Add(baud, 0, itemFlags, 5);

  wxBoxSizer* tcpRow = new wxBoxSizer(wxHORIZONTAL);
  group->Add(tcpRow, 0, rowFlags, 0);
  tcpRow->Add(5, 5, 0, itemFlags, 5);
  wxRadioButton* tcp = new wxRadioButton(this, ID_RADIOBUTTON_TCP_PORT, _("GPS on TCP port"));
  tcp->SetValue(false);
  tcpRow->Add(tcp, 0, itemFlags, 5);

  wxBoxSizer* hostRow = new wxBoxSizer(wxHORIZONTAL);
  group->Add(hostRow, 0, rowFlags, 0);
  hostRow->Add(new wxStaticText(this, ID_STATIC_HOSTPORT, _("Host:Port:")), 0, itemFlags, 5);
  wxTextCtrl* host = new wxTextCtrl(this, ID_TEXTCTRL_TCP_HOST, wxEmptyString, wxDefaultPosition, wxSize(150, -1));
  hostRow->Add(host, 0, itemFlags, 5);

  m_pRepeatA = new wxCheckBox(this, ID_CHECKBOX_REPEAT_A, _("Repeat GPS to alternate COM port"));
  m_pRepeatA->SetValue(false);
  group->Add(m_pRepeatA, 0, rowFlags, 5);
  wxBoxSizer* rowA = new wxBoxSizer(wxHORIZONTAL);
  group->Add(rowA, 0, rowFlags, 0);
  rowA->Add(new wxStaticText(this, ID_STATIC_REPEATER_A, _("Repeater GPS port:")), 0, itemFlags, 5);
  m_pOutPortA = new wxChoice(this, ID_CHOICE_GPS_OUT_A, wxDefaultPosition, wxSize(125, -1));
  rowA->Add(m_pOutPortA, 0, itemFlags, 5);

  m_pRepeatB = new wxCheckBox(this, ID_CHECKBOX_REPEAT_B, _("Repeat GPS to 2nd alternate COM port"));
  m_pRepeatB->SetValue(false);
  group->Add(m_pRepeatB, 0, rowFlags, 5);
  wxBoxSizer* rowB = new wxBoxSizer(wxHORIZONTAL);
  group->Add(rowB, 0, rowFlags, 0);
  rowB->Add(new wxStaticText(this, ID_STATIC_REPEATER_B, _("Repeater GPS port:")), 0, itemFlags, 5);
  m_pOutPortB = new wxChoice(this, ID_CHOICE_GPS_OUT_B, wxDefaultPosition, wxSize(125, -1));
  rowB->Add(m_pOutPortB, 0, itemFlags, 5);

  m_pRepeatNet = new wxCheckBox(this, ID_CHECKBOX_REPEAT_NET, _("Repeat GPS to network port"));
  m_pRepeatNet->SetValue(false);
  group->Add(m_pRepeatNet, 0, rowFlags, 5);
  wxBoxSizer* rowNet = new wxBoxSizer(wxHORIZONTAL);
  group->Add(rowNet, 0, rowFlags, 0);
  m_pNetPortLabel = new wxStaticText(this, ID_STATIC_REPEATER_NET, _("Repeater GPS port:"));
  rowNet->Add(m_pNetPortLabel, 0, itemFlags, 5);
  m_pNetPort = new wxTextCtrl(this, ID_TEXTCTRL_NET_PORT, wxEmptyString, wxDefaultPosition, wxSize(75, -1));
  rowNet->Add(m_pNetPort, 0, itemFlags, 5);

  m_pLogging = new wxCheckBox(this, ID_CHECKBOX_LOGGING, _("Enable Logging"));
  m_pLogging->SetValue(false);
  group->Add(m_pLogging, 0, rowFlags, 5);
  m_pNMEADump = new wxCheckBox(this, ID_CHECKBOX_NMEA_DUMP, _("Dump NMEA data to log file for debugging"));
  m_pNMEADump->SetValue(false);
  group->Add(m_pNMEADump, 0, rowFlags, 5);

  // Validators carry values both ways: TransferDataToWindow copies the fields into the controls
  // and TransferDataFromWindow copies them back. The wxChoice fields hold the selected string, the
  // network port text is read as an int, and the host field keeps the "host:port" text as typed.
  m_pEnableGPS->SetValidator(wxGenericValidator(&m_bGPS));
  phys->SetValidator(wxGenericValidator(&m_bGPSOnPhysPort));
  m_pInPort->SetValidator(wxGenericValidator(&m_GPSInPort));
  baud->SetValidator(wxGenericValidator(&m_GPSBaud));
  tcp->SetValidator(wxGenericValidator(&m_bGPSOnTCPPort));
  host->SetValidator(wxTextValidator(wxFILTER_NONE, &m_GPSTCPHost));
  m_pRepeatA->SetValidator(wxGenericValidator(&m_bRepeatComA));
  m_pOutPortA->SetValidator(wxGenericValidator(&m_GPSOutPortA));
  m_pRepeatB->SetValidator(wxGenericValidator(&m_bRepeatComB));
  m_pOutPortB->SetValidator(wxGenericValidator(&m_GPSOutPortB));
  m_pRepeatNet->SetValidator(wxGenericValidator(&m_bRepeatNet));
  m_pNetPort->SetValidator(wxGenericValidator(&m_NMEATcpPort));
  m_pLogging->SetValidator(wxGenericValidator(&m_bVspLog));
  m_pNMEADump->SetValidator(wxGenericValidator(&m_bNMEADump));
}

bool CGPSPage::TransferDataToWindow() {
  bool ok = CSettingsPage::TransferDataToWindow();
  const std::pair<wxChoice*, const wxString*> ports[] = {
      {m_pInPort, &m_GPSInPort}, {m_pOutPortA, &m_GPSOutPortA}, {m_pOutPortB, &m_GPSOutPortB}};
  // FindString is case-sensitive here. For example, a field of "com3" against a list holding
  // "COM3" clears the selection, which is why PopulateComPortLists writes the list's own spelling
  // back into the field.
  for (const auto& p : ports)
    if (p.first && p.first->FindString(*p.second, true) == wxNOT_FOUND) p.first->SetSelection(wxNOT_FOUND);
  return ok;
}

// The order matters. The fields are filled first, then the port lists are rebuilt from the system
// and matched against the fields, and DoUI finally sets the enables and pushes the fields again,
// now that the lists hold entries.
bool CGPSPage::InitControls() {
  const t_GPSInfo gps = GetAppContext().GetTheRegistry()->GetCopy().m_GPS;
  m_GPSBaud = gps.GSPBaud;
  m_GPSOutPortB = gps.GPSComBOut;
  m_GPSOutPortA = gps.GPSComAOut;
  m_GPSInPort = gps.GPSComIn;
  m_bGPS = gps.EnableGPS;
  m_bRepeatComA = gps.EnableGPSRepeaterComA;
  m_bRepeatComB = gps.EnableGPSRepeaterComB;
  m_bRepeatNet = gps.EnableNetRepeater;
  m_bNMEADump = gps.NMEADebug;
  m_NMEATcpPort = (int)gps.NetPort;
  m_bVspLog = gps.LogVsp;
  m_bGPSOnTCPPort = gps.GPSOnTCPPort;
  // Host and port are joined into one text, so "localhost" and 2947 give "localhost:2947". The
  // physical-port radio takes the opposite of the TCP flag, so exactly one of the two is set.
  m_GPSTCPHost = wxString::Format("%s:%d", gps.GPSTCPHost, (int)gps.GPSTCPPort);
  m_bGPSOnPhysPort = !gps.GPSOnTCPPort;
  // The port lists may still be empty at this point; PopulateComPortLists sets their selections
  // afterwards.
  TransferDataToWindow();
  PopulateComPortLists();
  DoUI();
  return true;
}

// Rebuilds all three lists on every call: the input list from the serial ports, and the two
// repeater lists from the free virtual ports.
void CGPSPage::PopulateComPortLists() {
  m_pInPort->Clear();
  m_pOutPortA->Clear();
  m_pOutPortB->Clear();
  wxArrayString serial;
  EnumerateSerialPorts(serial);
  for (const wxString& port : serial) m_pInPort->Append(port);
  wxArrayString free;
  EnumerateFreeVirtualSerialPorts(free);
  // Free virtual ports alternate between the two repeater lists: V1, V2, V3 give A: V1, V3 and B:
  // V2. The two lists share no entry unless a name repeats.
  for (size_t i = 0; i < free.size(); ++i) (i % 2 == 0 ? m_pOutPortA : m_pOutPortB)->Append(free[i]);

  // The stored port when it is still there (any letter case), else the first.
  const std::pair<wxChoice*, wxString*> ports[] = {
      {m_pInPort, &m_GPSInPort}, {m_pOutPortA, &m_GPSOutPortA}, {m_pOutPortB, &m_GPSOutPortB}};
  for (const auto& p : ports) {
    // An empty list keeps its field unchanged; TransferDataToWindow then finds no match and shows
    // no selection.
    if (p.first->IsEmpty()) continue;
    int at = p.first->FindString(*p.second, false);
    // Writing the selection back gives the field the list's exact spelling, so the case-sensitive
    // check in TransferDataToWindow keeps this selection. A stored port that is no longer present
    // is replaced by the first entry.
    p.first->SetSelection(at == wxNOT_FOUND ? 0 : at);
    *p.second = p.first->GetStringSelection();
  }
}

// Reads the fields, not the controls, so callers must transfer from the window first, as OnCheck
// does. With GPS off, everything except the enable box is disabled. With GPS on, either the serial
// row or the host row is enabled, following the TCP flag, and each repeater's port follows its own
// box.
void CGPSPage::DoUI() {
  const bool on = m_bGPS;
  for (int id : {ID_RADIOBUTTON_PHYS_PORT, ID_RADIOBUTTON_TCP_PORT, ID_CHECKBOX_REPEAT_A, ID_CHECKBOX_REPEAT_B,
                 ID_CHECKBOX_REPEAT_NET, ID_CHECKBOX_LOGGING})
    FindWindow(id)->Enable(on);
  for (int id : {ID_STATIC_PORT, ID_CHOICE_GPS_IN, ID_STATIC_BAUD, ID_CHOICE_BAUD})
    FindWindow(id)->Enable(on && !m_bGPSOnTCPPort);
  for (int id : {ID_STATIC_HOSTPORT, ID_TEXTCTRL_TCP_HOST}) FindWindow(id)->Enable(on && m_bGPSOnTCPPort);
  for (int id : {ID_STATIC_REPEATER_A, ID_CHOICE_GPS_OUT_A}) FindWindow(id)->Enable(on && m_bRepeatComA);
  for (int id : {ID_STATIC_REPEATER_B, ID_CHOICE_GPS_OUT_B}) FindWindow(id)->Enable(on && m_bRepeatComB);
  for (int id : {ID_STATIC_REPEATER_NET, ID_TEXTCTRL_NET_PORT}) FindWindow(id)->Enable(on && m_bRepeatNet);
  // The NMEA dump box needs logging to be on as well as GPS.
  m_pNMEADump->Enable(on && m_bVspLog);
  m_pEnableGPS->Enable(true);
  // Pushes the fields back, so a choice whose field names no entry shows no selection.
  TransferDataToWindow();
}

// Any checkbox or radio click pulls every control into the fields first, because DoUI decides from
// the fields.
void CGPSPage::OnCheck(wxCommandEvent&) {
  TransferDataFromWindow();
  DoUI();
}

void CGPSPage::OnEditchangeGpsOut(wxCommandEvent&) {
  // One port serves one purpose.
  TransferDataFromWindow();
  // The checks run in this order: repeater A against the input, B against the input, then B
  // against A. For example, input COM1, A COM1 and B V2 clears only A. The comparisons are
  // case-sensitive, and a cleared field leaves its choice with no selection after the transfer
  // below.
  if (m_GPSOutPortA == m_GPSInPort) m_GPSOutPortA.clear();
  if (m_GPSOutPortB == m_GPSInPort) m_GPSOutPortB.clear();
  if (m_GPSOutPortA == m_GPSOutPortB) m_GPSOutPortB.clear();
  TransferDataToWindow();
}

/*
 * Shows and edits the connection block of the settings record, and keeps named copies of it as
 * profiles. Each control is bound by a validator to one member, so handlers pull the controls into
 * members, change the members, then push them back. InitControls shows a copy of the stored block
 * through TransferDUNInfoToWindow, which also fills the type and location choices, and then lists
 * the profiles. ConnectionUI enables controls from the chosen location and type and records
 * whether host:port must be valid. TransferDUNInfoFromWindow checks into a copy; CheckInput keeps
 * the accepted block for StoreInput, which also writes the profile file.
 */
#include "connection/ui/ConnectionPage.h"

#include "connection/PPPService.h"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include <algorithm>
#include <climits>
#include <vector>

wxIMPLEMENT_DYNAMIC_CLASS(CConnectionPage, CSettingsPage);

// The location and type choices share one handler, so changing either one recomputes which
// controls can be edited.
wxBEGIN_EVENT_TABLE(CConnectionPage, CSettingsPage)
  EVT_CHOICE(ID_CHOICE_PROFILE, CConnectionPage::OnChoiceProfileSelected)
  EVT_BUTTON(ID_BUTTON_DELPROFILE, CConnectionPage::OnButtonDelprofileClick)
  EVT_UPDATE_UI(ID_BUTTON_DELPROFILE, CConnectionPage::OnButtonDelprofileUpdate)
  EVT_BUTTON(ID_BUTTON_SAVEPROFILE, CConnectionPage::OnButtonSaveprofileClick)
  EVT_CHECKBOX(ID_CHECKBOX_DIALOVERRIDE, CConnectionPage::DialUI)
  EVT_BUTTON(ID_BUTTON_DIALOVERRIDE_DEFAULT, CConnectionPage::OnButtonDialoverrideDefautltClick)
  EVT_CHECKBOX(ID_CHECKBOX_IPDIALOVERRIDE, CConnectionPage::OnCheckboxIpdialoverrideClick)
  EVT_BUTTON(ID_BUTTON_IPDIALOVERRIDE_DEFAULT, CConnectionPage::OnButtonIpdialoverrideDefaultClick)
  EVT_CHOICE(ID_CHOICE_DUN, CConnectionPage::OnSelchangeDun)
  EVT_CHOICE(ID_CHOICE_TYPE, CConnectionPage::OnSelchangeDun)
  EVT_CHECKBOX(ID_CHECKBOX_PERSIST, CConnectionPage::OnCheckboxPersistClick)
wxEND_EVENT_TABLE()

namespace {
// The name the settings record's block carries. TransferDUNInfoToWindow shows it as an empty
// profile name, and the save handler refuses it as a profile name.
const char kDefaultProfile[] = "Default";

// The connection types offered when "Net.Ini" has no type table; the position
// is the type number.
const char* const kBuiltInTypes[] = {
    "Network Connection", "Globalstar", "Zenthar", "INMARSAT", "Other Satellite", "HF Pactor", "ISDN", "Dialup",
    "Cell Phone Dialup", "HF Pactor Jebpfh", "StratosNet (Inmarsat, Zenthar, MSAT)",
    "Verizon Packet Network (cell phone)", "Async Globalstar #1", "Async Globalstar #2", "Async Zenthar #1",
    "Async Zenthar #2", "Async MSAT USA #1", "Async MSAT USA #2", "Async Inmarsat #1", "Async Inmarsat #2",
    "Async Generic #1 (USA)", "Async Generic #2 (USA)", "Async MSAT CAN #1", "Async MSAT CAN #2"};

// The profile choice's first entry, which names no stored profile.
wxString DefaultEntry() { return wxGetTranslation(kDefaultProfile); }

// Takes its argument by value, so the caller's string keeps its trailing whitespace; only the
// right end is trimmed.
wxString TrimmedRight(wxString s) { return s.Trim(true); }
}  // namespace

CConnectionPage::CConnectionPage() { Init(); }

CConnectionPage::CConnectionPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                 long style) {
  Init();
  Create(parent, id, pos, size, style);
}

bool CConnectionPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  return CreateSettingsPage(this, parent, id, pos, size, style);
}

// The two number fields are set through their setters, so they hold the text "1" and "30" rather
// than numbers.
void CConnectionPage::Init() {
  SetConnectionAttempts(1);
  m_ConnectionType = 0;
  m_UseNetworkIfOpen = false;
  m_Username.clear();
  m_Userpassword.clear();
  SetWaitBetweenConnections(30);
  m_Dun = 0;
  m_LeaveOpen = false;
  m_bDial = false;
  m_PhoneNum.clear();
  m_bPersist = false;
  m_HostPort.clear();
  m_IPDialOverride = false;
  m_DevPassword.clear();
  m_Profile = 0;
  m_ProfileName.clear();
}

void CConnectionPage::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
  const int fieldFlags = wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL;

  // Profiles.
  wxStaticBoxSizer* profile = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Profile")), wxVERTICAL);
  top->Add(profile, 0, wxGROW | wxALL, 5);
  wxFlexGridSizer* profileGrid = new wxFlexGridSizer(2, 3, 0, 0);
  profileGrid->AddGrowableCol(1);
  profile->Add(profileGrid, 0, wxGROW | wxALL, 5);
  profileGrid->Add(new wxStaticText(this, wxID_STATIC, _("Active Profile:")), 0, labelFlags, 5);
  // Until InitControls fills it, the profile choice holds only the default entry, at position 0.
  const wxString defaultEntry[] = {DefaultEntry()};
  m_pProfile = new wxChoice(this, ID_CHOICE_PROFILE, wxDefaultPosition, wxDefaultSize, 1, defaultEntry);
  m_pProfile->SetSelection(0);
  profileGrid->Add(m_pProfile, 1, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  profileGrid->Add(new wxButton(this, ID_BUTTON_DELPROFILE, _("Delete")), 0, fieldFlags, 5);
  profileGrid->Add(new wxStaticText(this, wxID_STATIC, _("Save Profile To:")), 0, labelFlags, 5);
  wxTextCtrl* profileName = new wxTextCtrl(this, ID_TEXTCTRL_PROFILENAME, wxEmptyString, wxDefaultPosition,
                                           wxSize(250, -1));
  profileGrid->Add(profileName, 0, fieldFlags, 5);
  profileGrid->Add(new wxButton(this, ID_BUTTON_SAVEPROFILE, _("Save")), 0, fieldFlags, 5);

  // The account group is never shown; its values still travel through its controls.
  wxStaticBoxSizer* account =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("ISP Account Information")), wxVERTICAL);
  top->Add(account, 0, wxGROW | wxALL, 5);
  wxFlexGridSizer* accountGrid = new wxFlexGridSizer(0, 3, 0, 0);
  account->Add(accountGrid, 0, wxGROW | wxALL, 5);
  m_pUsernameLabel = new wxStaticText(this, wxID_STATIC, _("User Name:"));
  accountGrid->Add(m_pUsernameLabel, 0, labelFlags, 5);
  m_pUsername = new wxTextCtrl(this, ID_TEXTCTRL_USERNAME, wxEmptyString, wxDefaultPosition, wxSize(200, -1));
  accountGrid->Add(m_pUsername, 0, fieldFlags, 5);
  accountGrid->AddSpacer(5);
  m_pPasswordLabel = new wxStaticText(this, wxID_STATIC, _("Password:"));
  accountGrid->Add(m_pPasswordLabel, 0, labelFlags, 5);
  m_pPassword = new wxTextCtrl(this, ID_TEXTCTRL_USERPASSWORD, wxEmptyString, wxDefaultPosition, wxSize(200, -1),
                               wxTE_PASSWORD);
  accountGrid->Add(m_pPassword, 0, fieldFlags, 5);
  accountGrid->AddSpacer(5);
  m_pDialOverride = new wxCheckBox(this, ID_CHECKBOX_DIALOVERRIDE, _(" Dial Override:"));
  accountGrid->Add(m_pDialOverride, 0, labelFlags, 5);
  m_pPhoneNum = new wxTextCtrl(this, ID_TEXTCTRL_PHONENUM, wxEmptyString, wxDefaultPosition, wxSize(200, -1));
  accountGrid->Add(m_pPhoneNum, 0, fieldFlags, 5);
  m_pDialDefault = new wxButton(this, ID_BUTTON_DIALOVERRIDE_DEFAULT, _("Default"), wxDefaultPosition,
                                wxDefaultSize, wxBU_EXACTFIT);
  accountGrid->Add(m_pDialDefault, 0, fieldFlags, 5);
  // These start disabled. ConnectionUI later enables some of them, but the whole group stays
  // hidden.
  for (wxWindow* w : {(wxWindow*)m_pUsernameLabel, (wxWindow*)m_pPasswordLabel, (wxWindow*)m_pPassword,
                      (wxWindow*)m_pDialOverride, (wxWindow*)m_pPhoneNum, (wxWindow*)m_pDialDefault})
    w->Enable(false);
  // The third argument makes Show recursive, so the box and every control inside it are hidden
  // together.
  top->Show(account, false, true);

  // The IP dialler.
  wxStaticBoxSizer* ipDial =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("IP Dialer Connection Parameters")), wxVERTICAL);
  top->Add(ipDial, 0, wxGROW | wxALL, 5);
  wxFlexGridSizer* ipGrid = new wxFlexGridSizer(2, 3, 0, 0);
  ipDial->Add(ipGrid, 0, wxGROW | wxALL, 5);
  m_pDevPasswordLabel = new wxStaticText(this, wxID_STATIC, _("Device Password:"));
  ipGrid->Add(m_pDevPasswordLabel, 0, labelFlags, 5);
  m_pDevPassword = new wxTextCtrl(this, ID_TEXTCTRL_DEVPASSWORD, wxEmptyString, wxDefaultPosition, wxSize(200, -1),
                                  wxTE_PASSWORD);
  ipGrid->Add(m_pDevPassword, 0, fieldFlags, 5);
  ipGrid->Add(5, 5, 0, wxALL, 5);
  m_pIPDialOverride = new wxCheckBox(this, ID_CHECKBOX_IPDIALOVERRIDE, _("IP Host:Port Override:"));
  ipGrid->Add(m_pIPDialOverride, 0, labelFlags, 5);
  m_pHostPort = new wxTextCtrl(this, ID_TEXTCTRL_HOSTPORT, wxEmptyString, wxDefaultPosition, wxSize(200, -1));
  ipGrid->Add(m_pHostPort, 0, fieldFlags, 5);
  m_pHostPortDefault = new wxButton(this, ID_BUTTON_IPDIALOVERRIDE_DEFAULT, _("Default"));
  ipGrid->Add(m_pHostPortDefault, 0, fieldFlags, 5);

  // Location and type.
  wxStaticBoxSizer* connection =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Connection Information")), wxVERTICAL);
  top->Add(connection, 0, wxGROW | wxALL, 5);
  wxFlexGridSizer* connectionGrid = new wxFlexGridSizer(2, 2, 0, 0);
  connection->Add(connectionGrid, 0, wxGROW | wxALL, 5);
  connectionGrid->Add(new wxStaticText(this, wxID_STATIC, _("Default Connection:")), 0, labelFlags, 5);
  m_pDun = new wxChoice(this, ID_CHOICE_DUN);
  connectionGrid->Add(m_pDun, 0, fieldFlags, 5);
  connectionGrid->Add(new wxStaticText(this, wxID_STATIC, _("Type:")), 0, labelFlags, 5);
  m_pType = new wxChoice(this, ID_CHOICE_TYPE);
  // Gives the type choice entries before any type table is read. In this list an entry's position
  // is its type number.
  FillBuiltInTypes();
  connectionGrid->Add(m_pType, 0, fieldFlags, 5);

  // Retry policy.
  wxStaticBoxSizer* params =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Connection Parameters")), wxVERTICAL);
  top->Add(params, 0, wxGROW | wxALL, 5);
  m_pLeaveOpen = new wxCheckBox(this, ID_CHECKBOX_LEAVEOPEN, _("Leave network connection active when done"));
  params->Add(m_pLeaveOpen, 0, wxALIGN_LEFT | wxALL, 5);
  m_pUseIfOpen = new wxCheckBox(this, ID_CHECKBOX_USEIFOPEN, _("Use another connection if already open"));
  m_pUseIfOpen->SetValue(false);
  // Starts unchecked and disabled. ConnectionUI may enable it, but InitControls hides it.
  m_pUseIfOpen->Enable(false);
  params->Add(m_pUseIfOpen, 0, wxALIGN_LEFT | wxALL, 5);
  wxCheckBox* persist = new wxCheckBox(this, ID_CHECKBOX_PERSIST,
                                       _("Persist with connections until transfer completes or num times"));
  params->Add(persist, 0, wxALIGN_LEFT | wxALL, 5);
  wxFlexGridSizer* paramsGrid = new wxFlexGridSizer(2, 3, 0, 0);
  params->Add(paramsGrid, 0, wxGROW | wxALL, 5);
  paramsGrid->Add(5, 5, 0, wxALL, 5);
  m_pAttemptsLabel = new wxStaticText(this, wxID_STATIC, _("Number of times to attempt connection:"));
  paramsGrid->Add(m_pAttemptsLabel, 0, labelFlags, 5);
  m_pAttempts = new wxTextCtrl(this, ID_TEXTCTRL_ATTEMPTS);
  paramsGrid->Add(m_pAttempts, 0, fieldFlags, 5);
  paramsGrid->Add(5, 5, 0, wxALL, 5);
  m_pSecsLabel = new wxStaticText(this, wxID_STATIC, _("Seconds to wait between connections:"));
  paramsGrid->Add(m_pSecsLabel, 0, labelFlags, 5);
  m_pSecs = new wxTextCtrl(this, ID_TEXTCTRL_SECS);
  paramsGrid->Add(m_pSecs, 0, fieldFlags, 5);

  // From here on, TransferDataToWindow and TransferDataFromWindow copy every bound control to or
  // from its member. A choice's validator stores the selected position as an int, and a checkbox's
  // validator stores a bool.
  m_pProfile->SetValidator(wxGenericValidator(&m_Profile));
  profileName->SetValidator(wxTextValidator(wxFILTER_NONE, &m_ProfileName));
  m_pUsername->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Username));
  m_pPassword->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Userpassword));
  m_pDialOverride->SetValidator(wxGenericValidator(&m_bDial));
  m_pPhoneNum->SetValidator(wxTextValidator(wxFILTER_NONE, &m_PhoneNum));
  m_pDevPassword->SetValidator(wxTextValidator(wxFILTER_NONE, &m_DevPassword));
  m_pIPDialOverride->SetValidator(wxGenericValidator(&m_IPDialOverride));
  m_pHostPort->SetValidator(wxTextValidator(wxFILTER_NONE, &m_HostPort));
  m_pDun->SetValidator(wxGenericValidator(&m_Dun));
  m_pType->SetValidator(wxGenericValidator(&m_ConnectionType));
  m_pLeaveOpen->SetValidator(wxGenericValidator(&m_LeaveOpen));
  m_pUseIfOpen->SetValidator(wxGenericValidator(&m_UseNetworkIfOpen));
  persist->SetValidator(wxGenericValidator(&m_bPersist));
  // The retry fields are bound as text. They are parsed only in TransferDUNInfoFromWindow and
  // NumberOf.
  m_pAttempts->SetValidator(wxTextValidator(wxFILTER_NONE, &m_AttemptsText));
  m_pSecs->SetValidator(wxTextValidator(wxFILTER_NONE, &m_SecsText));
}

void CConnectionPage::FillBuiltInTypes() {
  m_pType->Clear();
  // Each name is translated at the time it is added. No table is involved, so position N in the
  // choice means type N.
  for (const char* name : kBuiltInTypes) m_pType->Append(wxGetTranslation(name));
}

int CConnectionPage::NumberOf(const wxString& text) {
  long v = 0;
  // Any text that ParseWholeNumber rejects yields 0; for example "abc" gives 0 and "12" gives 12.
  return ParseWholeNumber(text, INT_MIN, INT_MAX, v) ? (int)v : 0;
}

bool CConnectionPage::InitControls() {
  m_pUseIfOpen->Hide();
  // The page shows a copy: what it loads never changes the settings record.
  t_DUNInfo block = GetAppContext().GetTheRegistry()->GetCopy().m_DUN;
  // Marking the copy as the default profile makes TransferDUNInfoToWindow clear the profile-name
  // field. The lookup below therefore finds nothing, and entry 0 is selected.
  block.profile = kDefaultProfile;
  TransferDUNInfoToWindow(block);
  // A read problem has already been reported. The list is built from whatever m_Profiles holds
  // after the read.
  ReadProfiles();
  m_pProfile->Clear();
  m_pProfile->Append(DefaultEntry());
  // Profiles follow the default entry in list order, so choice entry i+1 is m_Profiles[i]. The
  // save handler keeps this pairing when it appends.
  for (size_t i = 0; i < m_Profiles.GetCount(); ++i) m_pProfile->Append(m_Profiles[i].profile);
  int found = m_ProfileName.empty() ? -1 : FindProfileIndex(m_ProfileName);
  // Entry 0 is the default entry, so a found index is shifted by one and "not found" (-1) becomes
  // 0.
  m_Profile = found + 1;
  TransferDataToWindow();
  // Run last, so the enabling rules see the block and type list that were just loaded.
  ConnectionUI();
  return true;
}

// ------------------------------------------------------------ type lookups

int CConnectionPage::SelectedTypeNumber(bool* chosen) {
  int sel = m_pType->GetSelection();
  if (chosen) *chosen = sel != wxNOT_FOUND;
  // Without a type table the position is the number. When nothing is selected, the last stored
  // m_ConnectionType is returned instead.
  if (m_NameToNumber.empty()) return sel == wxNOT_FOUND ? m_ConnectionType : sel;
  // With a table, the shown name is looked up. For a table {3:"ISDN", 7:"Dialup"} with "Dialup"
  // selected, the result is 7; a name missing from the map gives 0.
  CMapStringToInt::iterator it = m_NameToNumber.find(m_pType->GetStringSelection());
  return it == m_NameToNumber.end() ? 0 : it->second;
}

int CConnectionPage::GetISPVals(wxString& user, wxString& password, wxString& dialno, bool& override) {
  // Without a table the outputs are left untouched and only the type is returned.
  if (m_NameToNumber.empty()) return m_ConnectionType;
  int number = SelectedTypeNumber();
  // The return value of the lookup is not checked, so the number is returned even when the table
  // has no values for it.
  m_Init.GetISPVals(number, user, password, dialno, override);
  return number;
}

int CConnectionPage::GetISPType() {
  wxString user, password, dialno;
  bool override = false;
  // Only the type number is wanted; the account values are thrown away.
  return GetISPVals(user, password, dialno, override);
}

bool CConnectionPage::GetISPOverride(bool fallback) {
  if (m_NameToNumber.empty()) return fallback;
  wxString user, password, dialno;
  // The override starts out as the fallback, and a failed lookup also returns the fallback.
  bool override = fallback;
  if (!m_Init.GetISPVals(SelectedTypeNumber(), user, password, dialno, override)) return fallback;
  return override;
}

int CConnectionPage::BuildTypeList(int type) {
  m_pType->Clear();
  std::vector<int> numbers;
  for (const auto& kv : m_NumberToName) numbers.push_back(kv.first);
  // Sorted so the choice lists types in ascending number, whatever order the map gives.
  std::sort(numbers.begin(), numbers.end());
  for (int n : numbers) m_pType->Append(m_NumberToName[n]);
  CMapIntToString::iterator it = m_NumberToName.find(type);
  if (it == m_NumberToName.end()) return -1;
  // Returns a position, not a number. For numbers {7, 3, 12} and type 12, the entries run 3, 7, 12
  // and the result is 2. Names are compared without regard to case.
  for (unsigned i = 0; i < m_pType->GetCount(); ++i)
    if (m_pType->GetString(i).CmpNoCase(it->second) == 0) return (int)i;
  return -1;
}

bool CConnectionPage::BuildDUNList(wxString& name) {
  m_pDun->Clear();
  // Entry 0 is always the plain network, so m_Dun 0 means that no location is chosen.
  m_pDun->Append(CNetLocation::kPlainNetwork);
  wxArrayString locations = CNetLocation::List();
  if (locations.empty()) {
    // No list to judge the stored location by: keep it rather than lose it.
    m_Dun = 0;
    // The unmatched stored name becomes entry 1 and is selected. An empty name or the plain
    // network stays on entry 0.
    if (!name.empty() && name != CNetLocation::kPlainNetwork) m_Dun = m_pDun->Append(name);
    TransferDataToWindow();
    return false;
  }
  int match = -1;
  for (const wxString& location : locations) {
    int at = m_pDun->Append(location);
    // Checking match < 0 keeps the first entry when a location name appears twice.
    if (match < 0 && location == name) match = at;
  }
  if (match >= 0) {
    m_Dun = match;
  } else {
    m_Dun = 0;
    // The caller's name is rewritten. For a list {"A", "B"}, the name "B" selects entry 2, while
    // "C" selects entry 0 and becomes the plain network's text.
    name = m_pDun->GetString(0);
  }
  TransferDataToWindow();
  return true;
}

// ------------------------------------------------------------ blocks

bool CConnectionPage::TransferDUNInfoToWindow(t_DUNInfo& info) {
  m_ProfileName = info.profile == kDefaultProfile ? wxString() : info.profile;
  m_Username = info.username;
  m_Userpassword = info.password;
  m_bPersist = info.persist;
  m_SecsText = wxString::Format("%u", info.secs);
  m_AttemptsText = wxString::Format("%u", info.attempts);
  m_UseNetworkIfOpen = info.useifopen;
  m_LeaveOpen = info.leaveopen;
  m_bDial = info.dialoveride;
  // Without the override the field is left empty, so SetDefaultDialNo can later fill in the
  // default number.
  m_PhoneNum = m_bDial ? info.phonenum : wxString();
  m_IPDialOverride = info.ipdialoverride;
  m_DevPassword = info.ipdevpassword;
  // The host:port text is shown only when the override is on and an address is stored; a host
  // "host" with port 2000 shows as "host:2000".
  m_HostPort = !info.ipdialaddr.empty() && m_IPDialOverride
                   ? wxString::Format("%s:%u", info.ipdialaddr, info.ipdialport)
                   : wxString();
  // Once the maps are filled, the type table path is used everywhere that checks m_NameToNumber.
  // In that case m_ConnectionType holds a choice position, not a type number.
  if (m_Init.GetISPS(m_NameToNumber, m_NumberToName)) {
    m_ConnectionType = BuildTypeList(info.type);
  } else {
    FillBuiltInTypes();
    // Without a table, a type outside the built-in list gives -1, so no type is selected.
    m_ConnectionType = info.type >= 0 && info.type < (int)m_pType->GetCount() ? info.type : -1;
  }
  // May rewrite info.connection, as BuildDUNList does, so the caller's block can change.
  BuildDUNList(info.connection);
  // Pushes every member to its control, including m_ConnectionType and m_Dun as the selections of
  // the type and location choices.
  TransferDataToWindow();
  ConnectionUI();
  return true;
}

bool CConnectionPage::TransferDUNInfoFromWindow(t_DUNInfo& info) {
  // The controls are pulled first, so the members below reflect what the user typed.
  TransferDataFromWindow();
  // Everything is checked into a copy; the block changes only when all is well.
  t_DUNInfo out = info;
  out.profile = m_ProfileName;
  // With no location selected, the stored connection name is kept.
  if (m_pDun->GetSelection() != wxNOT_FOUND) out.connection = m_pDun->GetStringSelection();
  // Only the account name and password are trimmed. The phone number, device password and
  // host:port are taken as typed.
  out.username = TrimmedRight(m_Username);
  out.password = TrimmedRight(m_Userpassword);
  out.persist = m_bPersist;

  // The retry numbers count only with "Persist": otherwise a text that is no
  // number keeps the block's value.
  long attempts = 0, secs = 0;
  // Both numbers are parsed even without Persist. With Persist off, attempts "x" leaves
  // out.attempts unchanged; with Persist on, the same text stops the transfer here and info stays
  // untouched.
  bool attemptsOk = ParseWholeNumber(m_AttemptsText, 1, INT_MAX, attempts);
  bool secsOk = ParseWholeNumber(m_SecsText, 0, INT_MAX, secs);
  if (m_bPersist && !attemptsOk) {
    ShowMessage("Number of times to attempt connection: enter a whole number of 1 or more.");
    return false;
  }
  if (m_bPersist && !secsOk) {
    ShowMessage("Seconds to wait between connections: enter a whole number of 0 or more.");
    return false;
  }
  if (attemptsOk) out.attempts = (unsigned)attempts;
  if (secsOk) out.secs = (unsigned)secs;

  bool typeChosen = false;
  int type = SelectedTypeNumber(&typeChosen);
  if (typeChosen) out.type = type;  // a type no longer offered stays as stored
  out.useifopen = m_UseNetworkIfOpen;
  out.leaveopen = m_LeaveOpen;
  out.dialoveride = m_bDial;
  // With the override off the phone number is not cleared; the block keeps its previous number.
  if (m_bDial) out.phonenum = m_PhoneNum;
  out.ipdialoverride = m_IPDialOverride;
  out.ipdevpassword = m_DevPassword;

  if (m_IPDialOverride) {
    // For example "host:2000" gives host "host" and port 2000. "host" has no colon and gives an
    // empty host. ":2000" also has an empty host, and a port outside 1..65535 is invalid.
    int colon = m_HostPort.Find(':');
    wxString host = colon == wxNOT_FOUND ? wxString() : m_HostPort.Left(colon);
    host.Trim(true).Trim(false);
    long port = 0;
    // The port is parsed only when the host is not empty, so the case with no colon never reaches
    // Mid.
    bool valid = !host.empty() && ParseWholeNumber(m_HostPort.Mid(colon + 1), 1, 65535, port);
    if (valid) {
      out.ipdialaddr = host;
      out.ipdialport = (unsigned)port;
    } else if (m_bHostPortEditable) {
      ShowMessage(wxString::Format("Invalid Host[:Port] (%s) specified in ip dial override", m_HostPort));
      return false;
    }
    // Not editable for this location and type: the stored address stays.
  }
  // The whole block is copied back only after every check has passed.
  info = out;
  return true;
}

// ------------------------------------------------------------ enabling rules

void CConnectionPage::ConnectionUI() {
  // The controls are pulled first, so m_Dun, m_bDial and m_IPDialOverride reflect the click that
  // led here.
  TransferDataFromWindow();
  int type = GetISPType();
  bool permitted = GetISPOverride(m_ConnectionType <= 8);
  bool ipDial = m_Init.IsIPDial(type);
  bool location = m_Dun > 0;
  // Editing needs permission and either a real location (not entry 0) or an IP-dial type. Example:
  // entry 0 with a type that is not IP dial disables the account, dial and IP controls.
  bool editable = (location || ipDial) && permitted;

  for (wxWindow* w : {(wxWindow*)m_pUsernameLabel, (wxWindow*)m_pUsername, (wxWindow*)m_pPasswordLabel,
                      (wxWindow*)m_pPassword, (wxWindow*)m_pDialOverride, (wxWindow*)m_pLeaveOpen,
                      (wxWindow*)m_pUseIfOpen})
    w->Enable(editable);
  m_pDialDefault->Enable(editable && m_bDial);
  m_pPhoneNum->Enable(editable && m_bDial);
  for (wxWindow* w : {(wxWindow*)m_pDevPasswordLabel, (wxWindow*)m_pDevPassword, (wxWindow*)m_pIPDialOverride})
    w->Enable(editable && ipDial);
  // TransferDUNInfoFromWindow reads this flag to decide whether a bad host:port must be refused.
  m_bHostPortEditable = editable && ipDial;
  m_pHostPort->Enable(m_bHostPortEditable && m_IPDialOverride);
  m_pHostPortDefault->Enable(m_bHostPortEditable && m_IPDialOverride);
  // Default values are filled in only while the fields can be edited.
  if (editable) SetDefaultDialNo(ipDial);
  PersistUI();
}

void CConnectionPage::SetDefaultDialNo(bool ipDial) {
  int type = GetISPType();
  // Only empty fields are filled, so anything the user typed survives. Host:port comes from the
  // type's IP-dial values.
  if (ipDial && m_HostPort.empty()) {
    wxString chat, dischat, address;
    int port = 0;
    if (m_Init.GetISPIPDialVals(type, chat, dischat, address, port))
      m_HostPort = wxString::Format("%s:%d", address, port);
  }
  // The default phone number exists only with a type table, and an empty number from the table is
  // ignored.
  if (m_PhoneNum.empty() && !m_NameToNumber.empty()) {
    wxString user, password, dialno;
    bool override = false;
    if (m_Init.GetISPVals(type, user, password, dialno, override) && !dialno.empty()) m_PhoneNum = dialno;
  }
  // This overwrites every control from its member, so callers must pull the controls first, as
  // ConnectionUI does.
  TransferDataToWindow();
}

// Reads the m_bPersist member, not the checkbox, so the caller must pull the controls first.
void CConnectionPage::PersistUI() {
  for (wxWindow* w : {(wxWindow*)m_pAttemptsLabel, (wxWindow*)m_pAttempts, (wxWindow*)m_pSecsLabel,
                      (wxWindow*)m_pSecs})
    w->Enable(m_bPersist);
}

void CConnectionPage::DialUI(wxCommandEvent&) { ConnectionUI(); }
void CConnectionPage::OnCheckboxIpdialoverrideClick(wxCommandEvent&) { ConnectionUI(); }
void CConnectionPage::OnSelchangeDun(wxCommandEvent&) { ConnectionUI(); }

void CConnectionPage::OnCheckboxPersistClick(wxCommandEvent&) {
  TransferDataFromWindow();
  PersistUI();
}

void CConnectionPage::OnButtonDialoverrideDefautltClick(wxCommandEvent&) {
  TransferDataFromWindow();
  m_PhoneNum.clear();
  TransferDataToWindow();
  // After the field is cleared, SetDefaultDialNo puts back the type's default number if there is
  // one; otherwise the field stays empty.
  SetDefaultDialNo(m_Init.IsIPDial(GetISPType()));
}

void CConnectionPage::OnButtonIpdialoverrideDefaultClick(wxCommandEvent&) {
  TransferDataFromWindow();
  m_HostPort.clear();
  TransferDataToWindow();
  // After the field is cleared, SetDefaultDialNo refills host:port only when the type has IP-dial
  // values.
  SetDefaultDialNo(m_Init.IsIPDial(GetISPType()));
}

// ------------------------------------------------------------ profiles

bool CConnectionPage::ReadProfiles() {
  wxString problem;
  // A problem is reported even when the read returns true, and the caller always goes on with
  // m_Profiles.
  bool whole = CConnectionProfiles::Read(m_Profiles, problem);
  if (!problem.empty()) ReportProfileProblem(problem);
  return whole;
}

bool CConnectionPage::WriteProfiles() {
  wxString problem;
  if (CConnectionProfiles::Write(m_Profiles, problem)) return true;
  ReportProfileProblem(problem);
  return false;
}

void CConnectionPage::ReportProfileProblem(const wxString& problem) { ShowMessage(problem); }

void CConnectionPage::OnChoiceProfileSelected(wxCommandEvent&) {
  TransferDataFromWindow();
  int index = FindProfileIndex(m_pProfile->GetStringSelection());
  if (index < 0) return;  // "Default" is no stored profile: the page keeps what it shows
  // A copy is shown, so BuildDUNList rewriting the connection name never changes the stored
  // profile. Showing it also puts the profile's name into the save field.
  CConnectionProfileObj shown = m_Profiles[index];
  TransferDUNInfoToWindow(shown);
  // The choice position is the list index plus one, since entry 0 is the default entry.
  m_Profile = index + 1;
  m_pProfile->SetSelection(m_Profile);
}

void CConnectionPage::OnButtonSaveprofileClick(wxCommandEvent&) {
  TransferDataFromWindow();
  wxString name = m_ProfileName;
  // Only a trimmed copy is checked for emptiness; m_ProfileName itself is stored untrimmed. The
  // comparison with the default name uses the untranslated text.
  if (name.Trim(true).Trim(false).empty() || m_ProfileName == kDefaultProfile) {
    ShowMessage("Enter a valid profile name");
    return;
  }
  CConnectionProfileObj profile;
  // The block starts from a fresh profile object, so only what the page holds goes into it. When
  // the check fails, nothing is added.
  if (!TransferDUNInfoFromWindow(profile)) return;
  int index = FindProfileIndex(m_ProfileName);
  // An existing name is replaced in place. A new name is added to both the list and the choice,
  // which keeps entry i+1 paired with m_Profiles[i].
  if (index >= 0) {
    m_Profiles[index] = profile;
  } else {
    m_Profiles.Add(profile);
    m_pProfile->Append(m_ProfileName);
    index = (int)m_Profiles.GetCount() - 1;
  }
  m_Profile = index + 1;
  m_pProfile->SetSelection(m_Profile);
  // The file is written at once. If the write fails, the failure is reported and the profile stays
  // in the in-memory list.
  WriteProfiles();
}

void CConnectionPage::OnButtonDelprofileClick(wxCommandEvent&) {
  TransferDataFromWindow();
  int entry = m_pProfile->GetSelection();
  // The default entry and an empty selection cannot be deleted.
  if (entry == wxNOT_FOUND || m_pProfile->GetString(entry) == DefaultEntry()) return;
  int index = FindProfileIndex(m_pProfile->GetString(entry));
  if (index < 0) return;
  // Only the list changes: the file is rewritten by the next save or by OK.
  m_Profiles.RemoveAt(index);
  m_pProfile->Delete(entry);
  // The page falls back to the default entry with an empty save name, and the fields keep what
  // they showed.
  m_Profile = 0;
  m_ProfileName.clear();
  TransferDataToWindow();
}

void CConnectionPage::OnButtonDelprofileUpdate(wxUpdateUIEvent& event) {
  // Delete is offered only while a stored profile is selected.
  event.Enable(m_pProfile->GetStringSelection() != DefaultEntry());
}

// ------------------------------------------------------------ OK

bool CConnectionPage::CheckInput() {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  // Starts from the stored block, so a field the page leaves alone, such as a type no longer
  // offered, keeps its stored value.
  t_DUNInfo block = reg->GetCopy().m_DUN;
  if (!TransferDUNInfoFromWindow(block)) return false;
  // The settings record always carries the default profile name, whatever the save field shows.
  block.profile = kDefaultProfile;
  m_Checked = block;
  return true;
}

void CConnectionPage::StoreInput() {
  // Uses only the block CheckInput accepted, so CheckInput must have succeeded first.
  StoreSettingsSection(&t_Settings::m_DUN, m_Checked, &CRegistry::WriteDUNInfo);
  WriteProfiles();  // a failure has been reported; the connection settings stand
}

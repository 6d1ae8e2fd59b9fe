/*
 * Edits the mail part of the settings. InitControls loads the stored [Mail] values into members,
 * and validators move them to and from the controls; the two ports pass through text members that
 * are parsed on the way back. Event handlers read the controls and then enable or disable
 * dependent ones: the send-only and silent switches follow transparent mode, and the path field
 * follows the "Selected mail application" choice. CheckInput refuses a bad port and otherwise
 * builds m_Checked from the stored section. StoreInput writes only this page's keys, passes the
 * ports on, and restarts the local servers when a port or log switch changed.
 */
#include "settings/EmailPage.h"

#include "clients/MailClientInit.h"
#include "core/Init.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CEmailPage, CSettingsPage);

wxBEGIN_EVENT_TABLE(CEmailPage, CSettingsPage)
  EVT_CHECKBOX(ID_CHECKBOX_CONCURRENT, CEmailPage::OnCSyncSendRecClick)
  EVT_CHECKBOX(ID_CHECKBOX_TRANSPARENT, CEmailPage::OnTransparentRead)
  EVT_RADIOBOX(ID_RADIOBOX_AFTER_DOWNLOAD, CEmailPage::OnRunApplicationType)
  EVT_RADIOBOX(ID_RADIOBOX_PREFERRED_CLIENT, CEmailPage::OnRunApplicationType)
  EVT_BUTTON(ID_BUTTON_APPLICATION, CEmailPage::OnSelectApplication)
wxEND_EVENT_TABLE()

CEmailPage::CEmailPage() { Init(); }

CEmailPage::CEmailPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, pos, size, style);
}

bool CEmailPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  return CreateSettingsPage(this, parent, id, pos, size, style);
}

void CEmailPage::Init() {
  m_RunApplicationType = 0;
  m_Application.clear();
  m_bPopLog = m_bSMTPLog = m_bConcurrentSendReceive = m_bHideApp = false;
  m_SmtpPort = 25;
  m_Pop3Port = 110;
  m_bNotTransparentWrite = m_bTransparentRead = m_bTransparentSilent = false;
}

// Example: stored 2 gives index 0 ("System default mail application") and index 0 gives back 2;
// stored 0 gives index 2.
int CEmailPage::PreferredClientCode(int value) {
  static const int map[] = {2, 3, 0, 1};
  return value >= 0 && value <= 3 ? map[value] : -1;
}

void CEmailPage::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  wxStaticBoxSizer* options = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Mail Options")), wxVERTICAL);
  top->Add(options, 0, wxGROW | wxALL, 5);
  wxCheckBox* concurrent =
      new wxCheckBox(this, ID_CHECKBOX_CONCURRENT, _("Send and Receive mail concurrently"));
  options->Add(concurrent, 0, wxALIGN_LEFT | wxALL, 5);
  wxCheckBox* hide =
      new wxCheckBox(this, ID_CHECKBOX_HIDE, _("Hide application to system tray when done transfering mail"));
  options->Add(hide, 0, wxALIGN_LEFT | wxALL, 5);
  wxCheckBox* transparent = new wxCheckBox(this, ID_CHECKBOX_TRANSPARENT, _("Transparent mode"));
  options->Add(transparent, 0, wxALIGN_LEFT | wxALL, 5);
  wxCheckBox* sendOnly = new wxCheckBox(this, ID_CHECKBOX_SEND_ONLY_WHEN_CHECKING, _("Send only when checking mail"));
  wxCheckBox* silent = new wxCheckBox(this, ID_CHECKBOX_SILENT, _("Do work silently"));
  // Both switches sit in rows indented by two spacers, so they appear under "Transparent mode",
  // which enables them.
  for (wxCheckBox* box : {sendOnly, silent}) {
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    options->Add(row, 0, wxALIGN_LEFT | wxALL, 0);
    row->Add(5, 5, 0, wxALL, 5);
    row->Add(5, 5, 0, wxALL, 5);
    row->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  }

  wxStaticBoxSizer* launch =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Mail Launch Options")), wxVERTICAL);
  top->Add(launch, 0, wxGROW | wxALL, 5);
  const wxString afterChoices[] = {_("&Don't Run Application"), _("&Run Application")};
  wxRadioBox* after = new wxRadioBox(this, ID_RADIOBOX_AFTER_DOWNLOAD, _("After Download Launch Options"),
                                     wxDefaultPosition, wxDefaultSize, 2, afterChoices, 1, wxRA_SPECIFY_ROWS);
  // These default selections are replaced by the stored values when InitControls calls
  // TransferDataToWindow.
  after->SetSelection(0);
  launch->Add(after, 0, wxGROW | wxALL, 5);
  const wxString clientChoices[] = {_("System default mail application"), _("Selected mail application"),
                                    _("iScribe"), _("Thunderbird")};
  wxRadioBox* client = new wxRadioBox(this, ID_RADIOBOX_PREFERRED_CLIENT, _("Preferred Mail Client"),
                                      wxDefaultPosition, wxDefaultSize, 4, clientChoices, 2, wxRA_SPECIFY_ROWS);
  client->SetSelection(2);
  launch->Add(client, 0, wxGROW | wxALL, 5);
  wxBoxSizer* pathRow = new wxBoxSizer(wxHORIZONTAL);
  launch->Add(pathRow, 0, wxGROW | wxALL, 0);
  pathRow->Add(new wxStaticText(this, wxID_STATIC, _("App Path:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxTextCtrl* path = new wxTextCtrl(this, ID_TEXTCTRL_APPLICATION);
  // Enabled again by OnRunApplicationTypeUI only when "Selected mail application" (index 1) is
  // chosen.
  path->Enable(false);
  pathRow->Add(path, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxButton* browse = new wxButton(this, ID_BUTTON_APPLICATION, _("..."), wxDefaultPosition, wxDefaultSize,
                                  wxBU_EXACTFIT);
  pathRow->Add(browse, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxStaticBoxSizer* servers =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Mail Server Options")), wxVERTICAL);
  top->Add(servers, 0, wxGROW | wxALL, 5);
  // Two rows of three cells each: label, port field and log switch.
  wxFlexGridSizer* grid = new wxFlexGridSizer(2, 3, 0, 0);
  servers->Add(grid, 0, wxGROW | wxALL, 5);
  const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
  grid->Add(new wxStaticText(this, wxID_STATIC, _("POP3 Port #:")), 0, labelFlags, 5);
  wxTextCtrl* pop3Port = new wxTextCtrl(this, ID_TEXTCTRL_POP3_PORT);
  grid->Add(pop3Port, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxCheckBox* popLog = new wxCheckBox(this, ID_CHECKBOX_POP_LOG, _("Enable POP Log"));
  grid->Add(popLog, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("SMTP Port #:")), 0, labelFlags, 5);
  wxTextCtrl* smtpPort = new wxTextCtrl(this, ID_TEXTCTRL_SMTP_PORT);
  grid->Add(smtpPort, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxCheckBox* smtpLog = new wxCheckBox(this, ID_CHECKBOX_SMTP_LOG, _("Enable SMTP Log"));
  grid->Add(smtpLog, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  concurrent->SetValidator(wxGenericValidator(&m_bConcurrentSendReceive));
  hide->SetValidator(wxGenericValidator(&m_bHideApp));
  transparent->SetValidator(wxGenericValidator(&m_bTransparentRead));
  sendOnly->SetValidator(wxGenericValidator(&m_bNotTransparentWrite));
  silent->SetValidator(wxGenericValidator(&m_bTransparentSilent));
  after->SetValidator(wxGenericValidator(&m_bRunAfterDownload));
  client->SetValidator(wxGenericValidator(&m_RunApplicationType));
  // wxFILTER_NONE lets any text through; the port texts are checked when TransferDataFromWindow
  // parses them.
  path->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Application));
  pop3Port->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Pop3PortText));
  popLog->SetValidator(wxGenericValidator(&m_bPopLog));
  smtpPort->SetValidator(wxTextValidator(wxFILTER_NONE, &m_SmtpPortText));
  smtpLog->SetValidator(wxGenericValidator(&m_bSMTPLog));
}

bool CEmailPage::TransferDataToWindow() {
  // The port fields are bound to the text members, so the numbers must be formatted before the
  // base transfer shows them.
  m_Pop3PortText = wxString::Format("%d", m_Pop3Port);
  m_SmtpPortText = wxString::Format("%d", m_SmtpPort);
  return CSettingsPage::TransferDataToWindow();
}

bool CEmailPage::TransferDataFromWindow() {
  if (!CSettingsPage::TransferDataFromWindow()) return false;
  long v;
  // A text that ParseWholeNumber refuses for the range 1 to 65535 becomes 0. No real port is 0, so
  // CheckInput uses 0 as its refusal test.
  m_Pop3Port = ParseWholeNumber(m_Pop3PortText, 1, 65535, v) ? (int)v : 0;
  m_SmtpPort = ParseWholeNumber(m_SmtpPortText, 1, 65535, v) ? (int)v : 0;
  return true;
}

bool CEmailPage::InitControls() {
  const t_MailInfo m = GetAppContext().GetTheRegistry()->GetCopy().m_Mail;
  m_Application = m.mailapp;
  m_bPopLog = m.poplog;
  m_bSMTPLog = m.smtplog;
  // Any nonzero runapptype shows "Run Application"; the client choice comes from toolbarmailapp
  // instead.
  m_bRunAfterDownload = m.runapptype != 0 ? 1 : 0;
  int preferred = PreferredClientCode((int)m.toolbarmailapp);
  // An out-of-range toolbarmailapp leaves the member at its current value, which is 0 after Init.
  if (preferred >= 0) m_RunApplicationType = preferred;
  m_bConcurrentSendReceive = m.concurrency;
  m_bHideApp = m.hidewhendone;
  m_Pop3Port = (int)m.pop3port;
  m_SmtpPort = (int)m.smtpport;
  m_bTransparentRead = m.transread;
  // Stored inverted: a checked "Send only when checking mail" means transwrite is false.
  m_bNotTransparentWrite = !m.transwrite;
  m_bTransparentSilent = m.transsilent;
  // The controls must show the loaded values first, because OnTransparentRead reads them back
  // before it sets the enables. The handler ignores its event, so an empty one is passed.
  TransferDataToWindow();
  wxCommandEvent none;
  OnTransparentRead(none);
  OnRunApplicationTypeUI();
  return true;
}

void CEmailPage::OnRunApplicationTypeUI() {
  bool selected = m_RunApplicationType == 1;
  FindWindow(ID_TEXTCTRL_APPLICATION)->Enable(selected);
  FindWindow(ID_BUTTON_APPLICATION)->Enable(selected);
}

// Passing true enables the after-download radio box and passing false disables it.
void CEmailPage::DisableMailLaunch(bool enable) { FindWindow(ID_RADIOBOX_AFTER_DOWNLOAD)->Enable(enable); }

void CEmailPage::OnCSyncSendRecClick(wxCommandEvent& event) {
  // Only warns; the box stays checked.
  if (event.IsChecked())
    ShowMessage("Please confirm that your device supports duplex operation before enabling this feature.\r\n\r\n"
                "Pactor/Vorrel users should not enable this feature. Pactor is a SIMPLEX only protocol.");
}

void CEmailPage::OnTransparentRead(wxCommandEvent&) {
  // Transparent read enables the send-only and silent switches and disables the after-download
  // launch choice.
  TransferDataFromWindow();
  FindWindow(ID_CHECKBOX_SEND_ONLY_WHEN_CHECKING)->Enable(m_bTransparentRead);
  FindWindow(ID_CHECKBOX_SILENT)->Enable(m_bTransparentRead);
  DisableMailLaunch(!m_bTransparentRead);
}

void CEmailPage::OnRunApplicationType(wxCommandEvent&) {
  TransferDataFromWindow();
  OnRunApplicationTypeUI();
}

void CEmailPage::OnSelectApplication(wxCommandEvent&) {
  // Pulls the other pending edits into the members first, because TransferDataToWindow below
  // rewrites every control from the members. Cancelling the dialog changes nothing.
  TransferDataFromWindow();
  wxFileDialog dialog(this, _("Browse for Application"), wxEmptyString, wxEmptyString,
                      _("EXE Files (*.exe)|*.exe|ALL Files (*.*)|*.*"), wxFD_OPEN | wxFD_FILE_MUST_EXIST,
                      wxDefaultPosition, wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  m_Application = dialog.GetPath();
  TransferDataToWindow();
}

bool CEmailPage::CheckInput() {
  // A port that failed parsing is 0 here, so each check below catches text that is empty, not a
  // number or out of range.
  TransferDataFromWindow();
  // The local servers can only listen on a real port.
  if (m_Pop3Port == 0) {
    ShowMessage("The POP3 port must be a number from 1 to 65535.");
    return false;
  }
  if (m_SmtpPort == 0) {
    ShowMessage("The SMTP port must be a number from 1 to 65535.");
    return false;
  }
  t_MailInfo m = GetAppContext().GetTheRegistry()->GetCopy().m_Mail;
  m.mailapp = m_Application;
  m.poplog = m_bPopLog;
  m.smtplog = m_bSMTPLog;
  // Example: "Run Application" with Thunderbird (index 3) stores 4; "Don't Run Application" stores
  // 0 whatever client is chosen.
  m.runapptype = m_bRunAfterDownload == 0 ? 0 : (unsigned)m_RunApplicationType + 1;
  m.concurrency = m_bConcurrentSendReceive;
  m.hidewhendone = m_bHideApp;
  m.pop3port = (unsigned)m_Pop3Port;
  m.smtpport = (unsigned)m_SmtpPort;
  m.transread = m_bTransparentRead;
  m.transwrite = !m_bNotTransparentWrite;
  m.transsilent = m_bTransparentSilent;
  // The radio box index is 0 to 3, so the stored toolbar code follows the choice; the guard keeps
  // the stored value for anything else.
  int toolbar = PreferredClientCode(m_RunApplicationType);
  if (toolbar >= 0) m.toolbarmailapp = (unsigned)toolbar;
  m_Checked = m;
  return true;
}

void CEmailPage::StoreInput() {
  const t_MailInfo& c = m_Checked;
  // Read before the write below, since afterwards the stored copy would equal m_Checked and no
  // change could be seen.
  const t_MailInfo before = GetAppContext().GetTheRegistry()->GetCopy().m_Mail;
  bool restart = before.pop3port != c.pop3port || before.smtpport != c.smtpport || before.poplog != c.poplog ||
                 before.smtplog != c.smtplog;
  // Only the page's keys: the section also holds the engine's and the
  // Miscellaneous page's.
  using M = t_MailInfo;
  StoreSettingsKeys(&t_Settings::m_Mail, c, &CRegistry::WriteMailInfo, &M::mailapp, &M::poplog, &M::smtplog,
                    &M::runapptype, &M::concurrency, &M::hidewhendone, &M::pop3port, &M::smtpport, &M::transread,
                    &M::transwrite, &M::transsilent, &M::toolbarmailapp);

  // Hands the new ports to CInit and to the mail client's setup object; the client object is
  // scoped, so it is destroyed before any restart.
  CInit init;
  init.pop3port(c.pop3port);
  init.smtpport(c.smtpport);
  {
    CMailClientInit client;
    client.SetPorts(c.pop3port, c.smtpport);
  }
  // Only a change of port or log switch restarts the local servers; other keys take effect without
  // a restart.
  if (restart) GetAppContext().RestartPOPnSMTP();
}

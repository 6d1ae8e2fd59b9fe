#include "app/TalloraFrame.h"
#include "app/base/MessageBox.h"
#include "app/About.h"
#include "app/base/AppResources.h"
#include "settings/MailFilterDlg.h"
#include "settings/ServerSettingsSheet.h"
#include "dialogs/BigMailDlg.h"
#include "dialogs/ChangeEmailofRecordonServerDlg.h"
#include "dialogs/ChangePasswordDlg.h"
#include "dialogs/RecoverLostPasswordDlg.h"
#include "dialogs/RemoteMailAccess.h"

#include <wx/bookctrl.h>
#include "app/ShellContext.h"
#include "app/ShellLinks.h"
#include "app/TaskBarIcon.h"
#include "app/TransferEngine.h"
#include "clients/Process.h"
#include "core/AppLog.h"
#include "core/Init.h"
#include "core/LogMon.h"
#include "core/Registry.h"
#include "dialogs/ViewMailDlg.h"
#include "transfer/MailBot.h"

#include <wx/app.h>
#include <wx/file.h>
#include <wx/iconbndl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <algorithm>
#include <functional>

wxMutex g_mtx_CTalloraFrame_mtxTalloraInProg;

wxIMPLEMENT_CLASS(CTalloraFrame, wxFrame);

wxBEGIN_EVENT_TABLE(CTalloraFrame, wxFrame)
  EVT_CLOSE(CTalloraFrame::OnCloseWindow)
  EVT_MENU(ID_MENUITEM_FILE_HIDE, CTalloraFrame::OnMenuitemFileHideClick)
  EVT_MENU(ID_MENUITEM_FILE_RESTORE, CTalloraFrame::OnMenuitemFileRestoreClick)
  EVT_MENU(ID_MENUITEM_TRANSFER_START, CTalloraFrame::OnMenuitemTransferStartClick)
  EVT_MENU(ID_MENUITEM_TRANSFER_STOP, CTalloraFrame::OnMenuitemTransferStopClick)
  EVT_MENU(ID_MENUITEM_TRANSFER_DISCONNECT, CTalloraFrame::OnMenuitemTransferDisconnectClick)
  EVT_MENU(ID_MENUITEM_PASSWORD_CHANGE, CTalloraFrame::OnMenuitemPasswordChangeClick)
  EVT_MENU(ID_MENUITEM_PASSWORD_RECOVER, CTalloraFrame::OnMenuitemPasswordRecoverClick)
  EVT_MENU(ID_MENUITEM_PASSWORD_CHANGE_EMAIL, CTalloraFrame::OnMenuitemPasswordChangeEmailClick)
  EVT_MENU(ID_MENUITEM_RESET_FACTORY_DEFAULTS, CTalloraFrame::OnMenuitemResetFactoryDefaultsClick)
  EVT_MENU(wxID_EXIT, CTalloraFrame::OnEXITClick)
  EVT_MENU(wxID_PREFERENCES, CTalloraFrame::OnPREFERENCESClick)
  EVT_MENU(ID_MENUITEM_OPTIONS_FETCHMAIL, CTalloraFrame::OnMenuitemOptionsFetchmailClick)
  EVT_MENU(ID_MENUITEM_TOOLS_EXPLOREMAIL, CTalloraFrame::OnMenuitemToolsExploremailClick)
  EVT_MENU(ID_MENUITEM_TOOLS_BRISKOLAUNCH, CTalloraFrame::OnMenuitemToolsBriskolaunchClick)
  EVT_MENU(ID_MENUITEM_TOOLS_LAUNCH_MAILCLIENT, CTalloraFrame::OnMenuitemToolsLaunchMailclientClick)
  EVT_MENU(ID_MENUITEM_TOOLS_PURGE, CTalloraFrame::OnMenuitemToolsPurgeClick)
  EVT_MENU(ID_MENUITEM_BONJOUR, CTalloraFrame::OnMenuitemBonjourClick)
  EVT_MENU(ID_MENUITEM_FILTERS_CONFIGURE, CTalloraFrame::OnMenuitemFiltersConfigureClick)
  EVT_MENU(ID_MENUITEM_FILTERS_MANAGEBIGMAIL, CTalloraFrame::OnMenuitemFiltersManagebigmailClick)
  EVT_MENU(ID_MENUITEM_VIEW_CLEAR, CTalloraFrame::OnMenuitemViewClearClick)
  EVT_MENU(ID_MENUITEM_VIEW_TRANSACTIONS, CTalloraFrame::OnMenuitemViewTransactionsClick)
  EVT_MENU(wxID_HELP, CTalloraFrame::OnHELPClick)
  EVT_MENU(wxID_ABOUT, CTalloraFrame::OnABOUTClick)
  EVT_MENU(ID_TOOL_START, CTalloraFrame::OnToolStartClick)
  EVT_MENU(ID_TOOL_STOP, CTalloraFrame::OnToolStopClick)
  EVT_MENU(ID_TOOL_DISCONNECT, CTalloraFrame::OnToolDisconnectClick)
  EVT_MENU(ID_TOOL_LAUNCHEMAILCLIENT, CTalloraFrame::OnToolLaunchemailclientClick)
  EVT_MENU(ID_TOOL_LAUNCHBRISKO, CTalloraFrame::OnToolLaunchbriskoClick)
  EVT_UPDATE_UI(ID_TOOL_LAUNCHBRISKO, CTalloraFrame::OnToolLaunchbriskoUpdate)
  EVT_MENU(ID_TOOL_EXPLOREMAIL, CTalloraFrame::OnToolExploremailClick)
  EVT_MENU(ID_TOOL_BIGMAIL, CTalloraFrame::OnToolBigmailClick)
  EVT_MENU(ID_TOOL_GPS_GREY, CTalloraFrame::OnToolGpsGreyClick)
  EVT_MENU(ID_TOOL_GPS_GREEN, CTalloraFrame::OnToolGpsGreyClick)
  EVT_MENU(ID_TOOL_GPS_YELLOW, CTalloraFrame::OnToolGpsGreyClick)
  EVT_MENU(ID_TOOL_GPS_RED, CTalloraFrame::OnToolGpsGreyClick)
  EVT_MENU(ID_LOGMON_THREAD_MSG, CTalloraFrame::OnLogMonThreadMsg)
  EVT_THREAD(ID_LOGMON_THREAD_MSG, CTalloraFrame::OnLogMonThreadEvent)
  EVT_MENU(ID_SEND_PROGRESS, CTalloraFrame::UpdateSendProgress)
  EVT_MENU(ID_RECEIVE_PROGRESS, CTalloraFrame::UpdateReceiveProgress)
  EVT_MENU(ID_MAIL_THREAD_MSG, CTalloraFrame::OnMailThreadMsg)
  EVT_MENU(ID_GPS_THREAD_MSG, CTalloraFrame::OnGPSThreadMsg)
  EVT_MENU(ID_BRISKO_THREAD_MSG, CTalloraFrame::OnBriskoThreadMsg)
  EVT_MENU(ID_DIAL_DIALUP, CTalloraFrame::OnDialDialup)
  EVT_MENU(ID_DIAL_HANGUP, CTalloraFrame::OnDialHangup)
  EVT_MENU(ID_DIAL_QUERY, CTalloraFrame::OnDialQuery)
  EVT_SOCKET(ID_DIALUP_SERVER, CTalloraFrame::OnDialupServerEvent)
  EVT_SOCKET(ID_DIALUP_SERVER_SOCKET, CTalloraFrame::OnDialupServerSocketEvent)
  EVT_TIMER(ID_PAUSE_TIMER, CTalloraFrame::OnPauseTimer)
wxEND_EVENT_TABLE()

namespace {
const long kLogPaneCut = 102400;
const char* const kBusy = kTransferBusyNotice;

CRegistry* Reg() { return GetAppContext().GetTheRegistry(); }

// The window's notices are the program's own (the shell's): a later start's
// word is taken while one is open, and every way to end the program closes it.
void Notice(const wxString& text) {
  if (CShellContext* shell = CShellContext::Get())
    shell->ShowNoticeNow(text, "Message");
  else
    ShowMessageBox(text, "Message", wxOK | wxCENTRE);
}

// The program's end has begun.
bool Ending() {
  CShellContext* shell = CShellContext::Get();
  return shell && shell->IsClosing();
}

// The program's own messages ("Error: ..." and the like) go where the log
// pane's other lines come from, the application log, so the file holds
// them too; the log monitor then shows them in the pane. While no monitor
// runs, or when the log cannot be written, the pane shows them directly.
class CAppLogTarget : public wxLogTextCtrl {
 public:
  explicit CAppLogTarget(wxTextCtrl* pane) : wxLogTextCtrl(pane) {}

 protected:
  void DoLogText(const wxString& text) override {
    if (AppLogLine("Tallora", 0, text) && CLogMon::m_bIsRunning) return;
    wxLogTextCtrl::DoLogText(text);
  }
};

// Starts a worker for a request; under the shell, which tags the worker's
// final report with that request.
wxThread* StartRequestWorker(long request, const std::function<wxThread*()>& start) {
  if (CShellContext* shell = CShellContext::Get()) return shell->StartWorker(start, request);
  return start();
}

// Runs f unless the request's worker has already reported its end (without
// the shell nothing is tracked, so f always runs).
void RunWhileRequestPending(long request, const std::function<void()>& f) {
  if (CShellContext* shell = CShellContext::Get())
    shell->RunIfPending(request, f);
  else
    f();
}
}  // namespace

CTalloraFrame::CTalloraFrame() { Init(); }

CTalloraFrame::CTalloraFrame(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style) {
  Init();
  const t_FrameInfo& stored = Reg()->m_Frame;
  wxSize useSize = (stored.width == 0 || stored.height == 0) ? size : wxSize(stored.width, stored.height);
  wxPoint usePos = (stored.x == 0 || stored.y == 0) ? pos : wxPoint(stored.x, stored.y);
  Create(parent, id, caption, usePos, useSize, style);
}

void CTalloraFrame::Init() {
  m_pToolBar = nullptr;
  m_pStatusBar = nullptr;
  m_pSendGauge = nullptr;
  m_pReceiveGauge = nullptr;
  m_pLogText = nullptr;
  m_pAuxThread = nullptr;
  m_pOldLogTarget = nullptr;
  m_pLogTarget = nullptr;
  m_bTransferInProgress = false;
  m_pMailThread = nullptr;
  m_pPasswdThread = nullptr;
  m_pDialupServer = nullptr;
  m_PauseTimer.SetOwner(this, ID_PAUSE_TIMER);
}

bool CTalloraFrame::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style) {
  // Without a tray the window list is the only way back to the window.
  if (!TrayAvailable()) style &= ~wxFRAME_NO_TASKBAR;
  if (!wxFrame::Create(parent, id, caption, pos, size, style, "frame")) return false;
  CreateControls();
  if (pos == wxDefaultPosition) Centre(wxBOTH);
  wxIconBundle icons;
  icons.AddIcon(GetIconResource("Icons/crv32x32.xpm"));
  icons.AddIcon(GetIconResource("Icons/crv16x16.xpm"));
  SetIcons(icons);

  m_pLogTarget = new CAppLogTarget(m_pLogText);
  m_pOldLogTarget = wxLog::SetActiveTarget(m_pLogTarget);
  wxLog::DisableTimestamp();

  OnDialupServerStart();
  OnUDPStatusServerStart();
  StartDialWorker();

  int widths[2] = {-2, -1};
  m_pStatusBar->SetFieldsCount(2, widths);
  m_pStatusBar->SetStatusText(_("powered by Tallora"), 1);
  return true;
}

void CTalloraFrame::CreateControls() {
  wxMenuBar* menuBar = new wxMenuBar;
  wxMenu* program = new wxMenu;
  program->Append(ID_MENUITEM_FILE_HIDE, _("&Hide"));
  program->Append(ID_MENUITEM_FILE_RESTORE, _("&Show"));
  program->AppendSeparator();
  program->Append(ID_MENUITEM_TRANSFER_START, _("&Start"));
  program->Append(ID_MENUITEM_TRANSFER_STOP, _("S&top"));
  program->Append(ID_MENUITEM_TRANSFER_DISCONNECT, _("&Force Disconnect"));
  program->AppendSeparator();
  wxMenu* password = new wxMenu;
  password->Append(ID_MENUITEM_PASSWORD_CHANGE, _("Change Password"));
  password->Append(ID_MENUITEM_PASSWORD_RECOVER, _("Recover Lost Password"));
  password->Append(ID_MENUITEM_PASSWORD_CHANGE_EMAIL, _("Change Email of Record"));
  program->Append(ID_MENUITEM_PASSWORD, _("Password Management"), password);
  program->AppendSeparator();
  program->Append(ID_MENUITEM_RESET_FACTORY_DEFAULTS, _("Reset Factory Defaults"));
  program->AppendSeparator();
  program->Append(wxID_EXIT, _("&Exit"));
  menuBar->Append(program, _("&Program"));

  wxMenu* options = new wxMenu;
  options->Append(wxID_PREFERENCES, _("&Settings..."));
  options->Append(ID_MENUITEM_OPTIONS_FETCHMAIL, _("Fetch &Remote Mail Control..."));
  menuBar->Append(options, _("&Options"));

  wxMenu* tools = new wxMenu;
  tools->Append(ID_MENUITEM_TOOLS_EXPLOREMAIL, _("&Explore Mail..."));
  tools->AppendSeparator();
  tools->Append(ID_MENUITEM_TOOLS_BRISKOLAUNCH, _("Launch Web"));
  tools->AppendSeparator();
  tools->Append(ID_MENUITEM_TOOLS_LAUNCH_MAILCLIENT, _("Launch Email Client"));
  tools->AppendSeparator();
  tools->Append(ID_MENUITEM_TOOLS_PURGE, _("&Purge Restart Files..."));
  tools->AppendSeparator();
  tools->Append(ID_MENUITEM_BONJOUR, _("Restart &Bonjour"));
  menuBar->Append(tools, _("Too&ls"));

  wxMenu* filters = new wxMenu;
  filters->Append(ID_MENUITEM_FILTERS_CONFIGURE, _("&Configure..."));
  filters->Append(ID_MENUITEM_FILTERS_MANAGEBIGMAIL, _("&Manage Big Mail..."));
  menuBar->Append(filters, _("F&ilters"));

  wxMenu* view = new wxMenu;
  view->Append(ID_MENUITEM_VIEW_CLEAR, _("&Clear Log"));
  view->AppendSeparator();
  view->Append(ID_MENUITEM_VIEW_TRANSACTIONS, _("View &Transaction Log..."));
  menuBar->Append(view, _("&View"));

  wxMenu* help = new wxMenu;
  help->Append(wxID_HELP, _("&Help..."));
  help->Append(wxID_ABOUT, _("&About..."));
  menuBar->Append(help, _("&Help"));
  SetMenuBar(menuBar);

  m_pToolBar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TEXT, ID_TOOLBAR);
  m_pToolBar->SetToolBitmapSize(wxSize(32, 32));
  struct ToolDef {
    int id;
    const char* label;
    const char* image;
    const char* tip;
  };
  const ToolDef defs[] = {
      {ID_TOOL_START, "Start", "start32x32", "Start mail transfer"},
      {ID_TOOL_STOP, "Stop", "stop32x32", "Stop transfer and hangup"},
      {ID_TOOL_DISCONNECT, "Break", "break32x32", "Force dialup disconnect and hangup"},
      {0, nullptr, nullptr, nullptr},
      {ID_TOOL_LAUNCHEMAILCLIENT, "Email", "mail32x32", "Launch email client"},
      {ID_TOOL_LAUNCHBRISKO, "Web", "brisko32x32", "Launch turbo charged Brisko browsing"},
      {0, nullptr, nullptr, nullptr},
      {ID_TOOL_EXPLOREMAIL, "Spool", "spool32x32", "Explore Mailboxes"},
      {ID_TOOL_BIGMAIL, "BigMail", "bigmail32x32", "Download or delete selected BigMail on the server"},
      {0, nullptr, nullptr, nullptr},
      {ID_TOOL_GPS_GREY, "GPS", "gpsgrey32x32", "GPS Status and Settings"},
      {ID_TOOL_GPS_GREEN, "GPS", "gpsgreen32x32", "GPS Status and Settings"},
      {ID_TOOL_GPS_YELLOW, "GPS", "gpsyellow32x32", "GPS Status and Settings"},
      {ID_TOOL_GPS_RED, "GPS", "gpsred32x32", "GPS Status and Settings"},
  };
  for (const ToolDef& d : defs) {
    if (!d.label) {
      m_pToolBar->AddSeparator();
      continue;
    }
    wxString tip = wxGetTranslation(d.tip);
    m_pToolBar->AddTool(d.id, wxGetTranslation(d.label),
                        GetBitmapResource(wxString::Format("Icons/Icon32x32/%s.xpm", d.image)), wxNullBitmap,
                        wxITEM_NORMAL, tip, tip);
  }
  m_pToolBar->Realize();
  SetToolBar(m_pToolBar);

  m_pStatusBar = new wxStatusBar(this, ID_STATUSBAR, wxST_SIZEGRIP | wxNO_BORDER);
  m_pStatusBar->SetFieldsCount(1);
  SetStatusBar(m_pStatusBar);

  wxPanel* panel = new wxPanel(this, ID_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
  panel->SetSizer(column);
  column->Add(new wxStaticLine(panel, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
              wxEXPAND, 0);
  column->Add(new wxStaticText(panel, wxID_STATIC, _("Mail Transfer Status:")), 0, wxALL, 2);
  wxFlexGridSizer* grid = new wxFlexGridSizer(2, 3, 0, 0);
  grid->AddGrowableCol(2);
  column->Add(grid, 0, wxEXPAND, 0);
  grid->Add(3, 3, 0, wxALL, 2);
  grid->Add(new wxStaticText(panel, wxID_STATIC, _("Send:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
  m_pSendGauge = new wxGauge(panel, ID_GAUGE_SEND, 100, wxDefaultPosition, wxSize(-1, 13),
                             wxGA_HORIZONTAL | wxGA_SMOOTH);
  m_pSendGauge->SetValue(0);
  grid->Add(m_pSendGauge, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 2);
  grid->Add(3, 3, 0, wxALL, 2);
  grid->Add(new wxStaticText(panel, wxID_STATIC, _("Receive:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
  m_pReceiveGauge = new wxGauge(panel, ID_GAUGE_RECEIVE, 100, wxDefaultPosition, wxSize(-1, 13),
                                wxGA_HORIZONTAL | wxGA_SMOOTH);
  m_pReceiveGauge->SetValue(0);
  grid->Add(m_pReceiveGauge, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 2);
  column->Add(new wxStaticText(panel, wxID_STATIC, _("Log:")), 0, wxALL, 5);
  m_pLogText = new wxTextCtrl(panel, ID_TEXTCTRL_LOG, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxTE_WORDWRAP);
  column->Add(m_pLogText, 1, wxEXPAND, 0);

  // The GPS tools have no part in this build: they go again at once.
  for (int id : {ID_TOOL_GPS_GREY, ID_TOOL_GPS_GREEN, ID_TOOL_GPS_YELLOW, ID_TOOL_GPS_RED})
    m_pToolBar->DeleteTool(id);
  m_pToolBar->Realize();
  PauseButtonHook();
}

CTalloraFrame::~CTalloraFrame() {
  m_bDestroying = true;
  if (CShellContext* shell = CShellContext::Get()) {
    if (shell->GetFrame() == this) shell->DetachFrame();
  }
  // Geometry of the window as the user left it.
  {
    CRegistry* reg = Reg();
    wxPoint p = GetPosition();
    wxSize s = GetSize();
    {
      wxCriticalSectionLocker lock(g_CRegistry_CS);
      reg->m_Frame.x = p.x;
      reg->m_Frame.y = p.y;
      reg->m_Frame.width = s.x;
      reg->m_Frame.height = s.y;
    }
    reg->WriteFrame();
  }
  EndWorkersAndLinks();
  m_pDialClients.reset();
  for (auto& c : m_clients) c.second.socket->Destroy();
  m_clients.clear();
  if (m_pDialupServer) {
    m_pDialupServer->Destroy();
    m_pDialupServer = nullptr;
  }
  if (m_pLogTarget) {
    if (wxLog::GetActiveTarget() == m_pLogTarget) {
      wxLog::SetActiveTarget(m_pOldLogTarget);
      delete m_pLogTarget;
    }
    m_pLogTarget = nullptr;
  }
  m_PauseTimer.Stop();
}

wxBitmap CTalloraFrame::GetBitmapResource(const wxString& name) { return TalloraBitmap(name); }

wxIcon CTalloraFrame::GetIconResource(const wxString& name) {
  if (name == "Icons/crv32x32.xpm" || name == "Icons/crv16x16.xpm") return TalloraIcon(name);
  return wxNullIcon;
}

// --- state queries ---------------------------------------------------------

bool CTalloraFrame::isTransferActive() {
  wxMutexLocker lock(g_mtx_CTalloraFrame_mtxTalloraInProg);
  return m_bTransferInProgress;
}

bool CTalloraFrame::isExternalDialerRunning() {
  wxMutexLocker lock(m_auxMutex);
  return m_pAuxThread != nullptr || m_pDialer != nullptr || m_bWebStarting || m_bDialerStarting;
}

void CTalloraFrame::BroadcastUDPStatus(int status) { GetAppContext().BroadcastUDPStatus(status); }

void CTalloraFrame::BroadcastUDPStatus(int status, const wxString& host, int port) {
  if (CShellContext* shell = CShellContext::Get()) shell->SendUDPStatus(status, host, port);
}

void CTalloraFrame::BroadcastUDPStatusToTalloraServer(int status) {
  CInit init;
  // Where the server is, network settings that could not be read do not
  // tell: nothing goes to a default in its place (the next tick tries again).
  if (init.NetIniUnread()) return;
  BroadcastUDPStatus(status, init.GetHost(Reg()->m_Gateway.gateway), 3021);
}

// --- simple commands -------------------------------------------------------

void CTalloraFrame::OnCloseWindow(wxCloseEvent& event) {
  // Closing only puts the window away; the program goes on.
  if (event.CanVeto()) {
    event.Veto();
    HideWindow();
  } else {
    Destroy();
  }
}

void CTalloraFrame::HideWindow() {
  if (TrayAvailable()) {
    Show(false);
  } else {
    Iconize(true);
    Show(true);
  }
}

void CTalloraFrame::RevealWindow() {
  Show(true);
  Iconize(false);
  Raise();
}

void CTalloraFrame::OnDestroy(wxWindowDestroyEvent& event) { event.Skip(); }

void CTalloraFrame::OnMenuitemFileHideClick(wxCommandEvent&) { HideWindow(); }

void CTalloraFrame::OnMenuitemFileRestoreClick(wxCommandEvent&) { RevealWindow(); }

void CTalloraFrame::OnMenuitemTransferStartClick(wxCommandEvent& event) { OnToolStartClick(event); }
void CTalloraFrame::OnMenuitemTransferStopClick(wxCommandEvent& event) { OnToolStopClick(event); }
void CTalloraFrame::OnMenuitemTransferDisconnectClick(wxCommandEvent& event) { OnToolDisconnectClick(event); }
void CTalloraFrame::OnMenuitemToolsExploremailClick(wxCommandEvent& event) { OnToolExploremailClick(event); }
void CTalloraFrame::OnMenuitemToolsBriskolaunchClick(wxCommandEvent& event) { OnToolLaunchbriskoClick(event); }
void CTalloraFrame::OnMenuitemFiltersManagebigmailClick(wxCommandEvent& event) { OnToolBigmailClick(event); }

void CTalloraFrame::OnMenuitemToolsLaunchMailclientClick(wxCommandEvent& event) {
  OnToolLaunchemailclientClick(event);
}

void CTalloraFrame::OnToolLaunchemailclientClick(wxCommandEvent&) {
  CRegistry* reg = Reg();
  LaunchMailProgram((int)reg->m_Mail.toolbarmailapp, reg->m_Mail.mailapp);
}

void CTalloraFrame::OnToolExploremailClick(wxCommandEvent&) {
  CServerSettingsSheet sheet(this, CServerSettingsSheet::ID_SETTINGS_SHEET, _("Settings"));
  const t_GatewayInfo& gateway = Reg()->m_Gateway;
  if (gateway.is_password && gateway.is_password_spool && !sheet.DoPassword()) return;
  CViewMailDlg viewer(this, CViewMailDlg::ID_VIEWMAILDLG, _("View Mail Box"), wxDefaultPosition, wxSize(400, 300),
                      CViewMailDlg::kStyle);
  viewer.ShowModal();
}

void CTalloraFrame::OnPREFERENCESClick(wxCommandEvent&) {
  CServerSettingsSheet sheet(this, CServerSettingsSheet::ID_SETTINGS_SHEET, _("Settings"));
  if (sheet.DoPassword()) sheet.ShowModal();
}

// The GPS tools ask for the GPS page, which the sheet keeps out of its book;
// the sheet then opens on its first page.
void CTalloraFrame::OnToolGpsGreyClick(wxCommandEvent&) {
  CServerSettingsSheet sheet(this, CServerSettingsSheet::ID_SETTINGS_SHEET, _("Settings"));
  wxBookCtrlBase* book = sheet.GetBookCtrl();
  if (book->GetPageCount() > 4) book->SetSelection(4);
  if (sheet.DoPassword()) sheet.ShowModal();
}

// The dialogs of the mail, account and filter windows are connected where
// those windows are built.
void CTalloraFrame::OnMenuitemOptionsFetchmailClick(wxCommandEvent&) {
  CRemoteMailAccess dialog(this, CRemoteMailAccess::ID_CREMOTEMAILACCESS, _("Remote Mail Access"), wxDefaultPosition,
                           wxSize(400, 300), CRemoteMailAccess::kStyle);
  dialog.ShowModal();
}

void CTalloraFrame::OnMenuitemFiltersConfigureClick(wxCommandEvent&) { CMailFilterDlg::ShowBehindSettingsLock(this); }

void CTalloraFrame::OnToolBigmailClick(wxCommandEvent&) {
  CBigMailDlg dialog(this, CBigMailDlg::ID_CBIGMAILDLG,
                     _("BigMail - All requests will be processed after the next email session"), wxDefaultPosition,
                     wxSize(400, 300), CBigMailDlg::kStyle);
  dialog.ShowModal();
}

void CTalloraFrame::OnMenuitemPasswordChangeClick(wxCommandEvent&) {
  CChangePasswordDlg dialog(this, CChangePasswordDlg::ID_CCHANGEPASSWORDDLG, _("Change Password"), wxDefaultPosition,
                            wxSize(400, 300), CChangePasswordDlg::kStyle);
  if (dialog.ShowModal() == wxID_CANCEL) return;
  PasswordRequest(0, dialog.m_Account, dialog.GetCurpw(), dialog.GetNewpw());
}

void CTalloraFrame::OnMenuitemPasswordRecoverClick(wxCommandEvent&) {
  CRecoverLostPasswordDlg dialog(this, CRecoverLostPasswordDlg::ID_CRECOVERLOSTPASSWORDDLG, _("Recover Lost Password"),
                                 wxDefaultPosition, wxSize(400, 300), CRecoverLostPasswordDlg::kStyle);
  if (dialog.ShowModal() == wxID_CANCEL) return;
  PasswordRequest(1, dialog.m_Account, wxEmptyString, wxEmptyString);
}

void CTalloraFrame::OnMenuitemPasswordChangeEmailClick(wxCommandEvent&) {
  CChangeEmailofRecordonServerDlg dialog(this, CChangeEmailofRecordonServerDlg::ID_CCHANGEEMAILOFRECORDONSERVERDLG,
                                         _("Change Email of Record on Server"), wxDefaultPosition, wxSize(400, 300),
                                         CChangeEmailofRecordonServerDlg::kStyle);
  // A request that could not be queued (the outbox writer said why) opens
  // the dialog again with what was typed, until it is queued or cancelled.
  while (dialog.ShowModal() != wxID_CANCEL) {
    CMailBot robot;
    if (robot.ChageEmailOfRecord(dialog.m_Account, dialog.GetCurPw(), dialog.GetNewEmail())) return;
  }
}

void CTalloraFrame::PasswordRequest(int type, const wxString& account, const wxString& oldPassword,
                                    const wxString& newPassword) {
  if (!OnToolStartClickPremble()) {
    Notice(kBusy);
    return;
  }
  long request = ++m_nRequestSeq;
  m_nCurrentRequest = request;
  wxThread* thread = StartRequestWorker(
      request, [&]() { return StartPasswordRequest(type, account, oldPassword, newPassword); });
  if (!thread) {
    wxLogMessage("The password request could not be started.");
    TransferDoneCleanUp();
    return;
  }
  m_pPasswdThread = thread;
}

bool CTalloraFrame::RefuseWhileTransfer() {
  if (!isTransferActive()) return false;
  Notice(kBusy);
  return true;
}

void CTalloraFrame::OnMenuitemResetFactoryDefaultsClick(wxCommandEvent&) {
  // Deleting settings and restart state under a running transfer would
  // change what it sends and where it resumes: refused.
  if (RefuseWhileTransfer()) return;
  int answer = ShowMessageBox("Are you certain you want to reset factory defaults an loose all your settings?",
                            "Set Factory Defaults", wxYES_NO | wxCANCEL | wxCENTRE);
  if (answer != wxYES) return;
  if (RefuseWhileTransfer()) return;
  Reg()->FactoryDefaults();
  FactoryDefaultClients();
  PurgeRestartFiles();
}

void CTalloraFrame::OnMenuitemToolsPurgeClick(wxCommandEvent&) { PurgeRestartFiles(); }

void CTalloraFrame::PurgeRestartFiles() {
  if (RefuseWhileTransfer()) return;
  int answer = ShowMessageBox(
      "You are about to remove the restart files and all pending mail in the Outbox.\r\n"
      "Purging these files should fix any problems caused by mistakenly trying to send/receive huge files.\r\n"
      "You might also try purging files on the server using the Filters->Configure menu should you continue "
      "to have problems.\r\n\r\nContinue purging the restart files?",
      "Confirm", wxYES_NO | wxCENTRE);
  // A transfer that a timer or a link word started while the question was
  // open keeps its files: the purge itself refuses while one runs.
  if (answer == wxYES && !RefuseWhileTransfer()) {
    CInit().PurgeOutBoxAndRestartFiles();
    // The purge ends with the session object's end (a hang-up unless the link
    // stays open); "No" changes nothing, the link included.
    LinkRelease();
  }
}

void CTalloraFrame::OnMenuitemBonjourClick(wxCommandEvent&) { RestartBonjour(); }

wxString CTalloraFrame::StartHint() const {
  if (Reg()->m_Brisko.briskoonly)
    return "\nPress the Brisko icon on the tool bar or double click the Brisko icon on your Desktop to browse "
           "the Internet.\n\n";
  return "\nPress \"Start\" to start transfer\n\n";
}

void CTalloraFrame::OnMenuitemViewClearClick(wxCommandEvent&) {
  m_pLogText->Clear();
  m_pLogText->AppendText(StartHint());
}

void CTalloraFrame::OnMenuitemViewTransactionsClick(wxCommandEvent&) {
  AppendLogText(CLogMon::ViewXferLog());
}

void CTalloraFrame::OnHELPClick(wxCommandEvent&) {
  wxCommandEvent help(wxEVT_COMMAND_MENU_SELECTED, wxID_HELP);
  if (wxTheApp) wxTheApp->ProcessEvent(help);
}

void CTalloraFrame::OnABOUTClick(wxCommandEvent&) {
  CAbout about(this, wxID_ABOUT, _("About Tallora"), wxDefaultPosition, wxSize(400, 300),
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);
  about.ShowModal();
}

void CTalloraFrame::OnEXITClick(wxCommandEvent&) {
  wxCommandEvent exitEvent(wxEVT_COMMAND_MENU_SELECTED, ID_TASKBAR_MENU_EXIT);
  exitEvent.SetString("Program, Exit was chosen in its window");
  if (wxTheApp) wxTheApp->AddPendingEvent(exitEvent);
}

// --- transfer control ------------------------------------------------------

bool CTalloraFrame::OnToolStartClickPremble() {
  if (g_mtx_CTalloraFrame_mtxTalloraInProg.TryLock() != wxMUTEX_NO_ERROR) return false;
  if (m_bTransferInProgress) {
    g_mtx_CTalloraFrame_mtxTalloraInProg.Unlock();
    return false;
  }
  m_bTransferInProgress = true;
  g_mtx_CTalloraFrame_mtxTalloraInProg.Unlock();
  m_pToolBar->EnableTool(ID_TOOL_START, false);
  return true;
}

void CTalloraFrame::OnToolStartClick(wxCommandEvent&) {
  if (!OnToolStartClickPremble()) return;
  {
    CMailBot bot;
    bot.CrewAcct();
  }
  ITransferEngine* engine = GetTransferEngine();
  CRegistry* reg = Reg();
  if (reg->m_Tracking.PauseAutomaticUpdates) {
    m_PauseTimer.Stop();
    {
      wxCriticalSectionLocker lock(g_CRegistry_CS);
      reg->m_Tracking.PauseAutomaticUpdates = false;
    }
    reg->WriteTrackingInfo();
  }
  if (!engine) {
    wxLogMessage("No transfer engine is linked into this program: nothing was sent or received.");
    TransferDoneCleanUp();
    return;
  }
  long request = ++m_nRequestSeq;
  m_nCurrentRequest = request;
  wxThread* thread = StartRequestWorker(request, [engine]() { return engine->StartTransfer(); });
  if (!thread) {
    wxLogMessage("The transfer could not be started.");
    TransferDoneCleanUp();
    return;
  }
  m_pMailThread = thread;
}

void CTalloraFrame::ShutDownMailThread(t_CancelReason why) {
  if (m_pPasswdThread) {
    // The request object deletes itself once it has reported: only a request
    // that has not reported yet is still there to be told.
    wxThread* request = m_pPasswdThread;
    RunWhileRequestPending(m_nCurrentRequest, [request, why]() { ShutdownPasswordRequest(request, why); });
  }
  if (m_pMailThread) {
    // A thread that has reported its end is gone or going: it is not told.
    if (ITransferEngine* engine = GetTransferEngine())
      RunWhileRequestPending(m_nCurrentRequest, [engine, why]() { engine->ShutdownTransfer(why); });
    // Its session lets go of the link as it ends: the link's owner hangs
    // up unless another holder or [Connection] leaveopen keeps it.
    m_pMailThread = nullptr;
  }
}

void CTalloraFrame::ShutDownWorkers() {
  // Only the program's end stops every worker: a session a Stop let go, which
  // may still be delivering, too.
  ShutDownMailThread(CANCEL_PROGRAM_END);
  if (ITransferEngine* engine = GetTransferEngine()) engine->EndAllTransfers();
  wxThread* web;
  long request;
  {
    wxMutexLocker lock(m_auxMutex);
    web = m_bWebStopAsked ? nullptr : m_pAuxThread;
    request = m_nWebRequest;
    if (web) m_bWebStopAsked = true;
  }
  // The session deletes itself after its last report: only one that has not
  // reported yet is still there to be asked to stop. It ends its browser,
  // says goodbye to the server and lets go of the link on its way out.
  if (web) RunWhileRequestPending(request, [web]() { web->Delete(); });
}

void CTalloraFrame::EndWorkersAndLinks() {
  ShutDownWorkers();
  StopDialWorker();
  {
    wxMutexLocker lock(m_auxMutex);
    m_pAuxThread = nullptr;
  }
  if (m_pDialer) {
    IExternalDialer* dialer = m_pDialer;
    m_pDialer = nullptr;
    dialer->Release();
  }
}

void CTalloraFrame::TransferDoneCleanUp() {
  m_pPasswdThread = nullptr;
  m_pMailThread = nullptr;
  m_nCurrentRequest = 0;
  wxMutexLocker lock(g_mtx_CTalloraFrame_mtxTalloraInProg);
  m_bTransferInProgress = false;
  if (m_pToolBar) m_pToolBar->EnableTool(ID_TOOL_START, true);
  if (m_pReceiveGauge) m_pReceiveGauge->SetValue(0);
  if (m_pSendGauge) m_pSendGauge->SetValue(0);
}

void CTalloraFrame::OnToolStopClick(wxCommandEvent&) {
  ShutDownMailThread(CANCEL_BY_USER);
  TransferDoneCleanUp();
}

void CTalloraFrame::OnToolDisconnectClick(wxCommandEvent&) {
  // The hang-up runs on the link's own thread: the window never waits for
  // a device that does not answer.
  LinkHangUp();
}

void CTalloraFrame::OnMailThreadMsg(wxCommandEvent& event) {
  long request = event.GetInt();
  // A report tagged with a request other than the running one comes from a
  // transfer or password request that was stopped: it ends nothing.
  if (request != 0 && request != m_nCurrentRequest) return;
  if (m_nCurrentRequest == 0 && !m_bTransferInProgress) return;
  switch (event.GetExtraLong()) {
    case ID_MAIL_THREAD_DONE: {
      LaunchMailProgram(-1, wxEmptyString);
      if (Reg()->m_Mail.hidewhendone) HideWindow();
      TransferDoneCleanUp();
      break;
    }
    case ID_MAIL_THREAD_FAILED:
      TransferDoneCleanUp();
      break;
    case 70103:
      m_pReceiveGauge->SetValue((int)(wxIntPtr)event.GetClientData());
      break;
    case 70104:
      m_pSendGauge->SetValue((int)(wxIntPtr)event.GetClientData());
      break;
    case 70105: {
      wxCommandEvent start(wxEVT_COMMAND_MENU_SELECTED, ID_TOOL_START);
      OnToolStartClick(start);
      break;
    }
    default:
      break;
  }
}

static int Percent(long value) { return value < 0 ? 0 : value > 100 ? 100 : (int)value; }

void CTalloraFrame::UpdateSendProgress(wxCommandEvent& event) { m_pSendGauge->SetValue(Percent(event.GetExtraLong())); }

void CTalloraFrame::UpdateReceiveProgress(wxCommandEvent& event) {
  m_pReceiveGauge->SetValue(Percent(event.GetExtraLong()));
}

void CTalloraFrame::AppendLogText(const wxString& text) {
  if (!IsShown()) return;
  // The pane never holds more than its limit: a longer text shows its end, and
  // room is made at the front, at least a cut's worth at a time.
  const wxString shown = text.length() > (size_t)kLogPaneChars ? text.Right(kLogPaneChars) : text;
  const long have = m_pLogText->GetLastPosition();
  const long over = have + (long)shown.length() - kLogPaneChars;
  if (over > 0) m_pLogText->Remove(0, std::min(have, std::max(over, kLogPaneCut)));
  m_pLogText->AppendText(shown);
  m_pLogText->ShowPosition(m_pLogText->GetLastPosition());
}

void CTalloraFrame::OnLogMonThreadMsg(wxCommandEvent& event) {
  wxString* heap = static_cast<wxString*>(event.GetClientData());
  if (heap) {
    AppendLogText(*heap);
    delete heap;
  } else {
    AppendLogText(event.GetString());
  }
}

void CTalloraFrame::OnLogMonThreadEvent(wxThreadEvent& event) { AppendLogText(event.GetString()); }

void CTalloraFrame::OnGPSThreadMsg(wxCommandEvent&) {
  // The GPS tools are removed when the tool bar is built; nothing to show.
}

void CTalloraFrame::OnBriskoThreadMsg(wxCommandEvent& event) {
  if (event.GetInt() != 0 && event.GetInt() != m_nWebRequest) return;
  switch (event.GetExtraLong()) {
    case ID_BRISKO_THREAD_LAUNCH: {
      wxThread* session;
      {
        wxMutexLocker lock(m_auxMutex);
        // A session asked to stop waits for no answer and may already be
        // gone: a browser started now would outlive it.
        if (m_bWebStopAsked) break;
        session = m_pAuxThread;
      }
      // The command is the start script's path: started as one argument (with
      // the session's own arguments after it), never split or quoted,
      // whatever the path holds. It browses through the paid link: like
      // pppd it never outlives the program, whatever ends the program, also
      // once it has started itself again; what else it starts (a program it
      // opens for the user, a browser on another profile) is the user's.
      wxString why;
      CSpawnOptions browser = CSpawnOptions::UsersProgram();
      browser.endWithThisProcess = true;
      browser.onProfile = WebSessionBrowser(session);
      int pid = tlproc::SpawnDetached(WebSessionCommand(session, event.GetString()), &why, browser);
      if (pid <= 0) wxLogMessage("The browser could not be started: %s", why);
      // 0 tells the session that the start failed.
      if (session) ResumeWebSession(session, pid > 0 ? pid : 0);
      break;
    }
    case ID_BRISKO_THREAD_ERROR:
      // The session wrote it to the log; once the end has begun, nothing more.
      if (!Ending()) Notice(event.GetString());
      {
        wxMutexLocker lock(m_auxMutex);
        m_pAuxThread = nullptr;
      }
      break;
    case ID_BRISKO_THREAD_ENDED: {
      wxMutexLocker lock(m_auxMutex);
      m_pAuxThread = nullptr;
      break;
    }
    default:
      break;
  }
}

void CTalloraFrame::OnToolLaunchbriskoClick(wxCommandEvent&) {
  if (isExternalDialerRunning()) return;
  int answer = ShowMessageBox(
      "Click YES to browse online with compression. Otherwise click NO to browse offline.\n\nNote: In the next "
      "screen you will need to enter the username and password that was assigned to you when you initially "
      "registered Brisko.  Make sure you check \"Use Password Manager to remember this password\" to prevent "
      "repeated prompts for this information. Checking this setting will also make it simpler to enter your "
      "username and password next time you run Brisko.",
      "Confirm Browse Online", wxYES_NO | wxCANCEL | wxCENTRE);
  if (answer == wxCANCEL) return;
  const int mode = answer == wxYES ? 2 : 8;
  long request;
  {
    // The slot is taken here, the worker started below without this lock:
    // the shell's lock always comes before the frame's, never after it.
    wxMutexLocker lock(m_auxMutex);
    if (m_pAuxThread || m_pDialer || m_bWebStarting || m_bDialerStarting) return;
    m_bWebStarting = true;
    m_bWebStopAsked = false;
    request = m_nWebRequest = ++m_nRequestSeq;
  }
  wxThread* web = StartRequestWorker(request, [mode]() { return StartWebSession(mode); });
  {
    wxMutexLocker lock(m_auxMutex);
    m_pAuxThread = web;
    m_bWebStarting = false;
  }
  // No lock is held while a window is shown.
  if (!web)
    // The browser is Debian's package (looked for on PATH), not a download.
    Notice("Firefox is not installed.  Please install the program and try again. On Debian it is the package "
           "firefox-esr: sudo apt install firefox-esr");
}

void CTalloraFrame::OnToolLaunchbriskoUpdate(wxUpdateUIEvent& event) {
  event.Enable(!isExternalDialerRunning());
  PauseButtonHook();
}

void CTalloraFrame::PauseButtonHook() {
  static wxToolBarToolBase* ptptr = nullptr;
  if (!m_pToolBar) return;
  CRegistry* reg = Reg();
  if (reg->m_Tracking.AutomaticUpdates) {
    if (ptptr && !m_pToolBar->FindById(ID_TOOL_PAUSE)) {
      m_pToolBar->InsertTool(2, ptptr);
      ptptr = nullptr;
      m_pToolBar->Realize();
    }
    if (m_pToolBar->FindById(ID_TOOL_PAUSE))
      m_pToolBar->EnableTool(ID_TOOL_PAUSE, !reg->m_Tracking.PauseAutomaticUpdates);
  } else if (m_pToolBar->FindById(ID_TOOL_PAUSE)) {
    ptptr = m_pToolBar->RemoveTool(ID_TOOL_PAUSE);
    m_pToolBar->Realize();
  }
}

void CTalloraFrame::OnPauseTimer(wxTimerEvent&) {
  static int s_pauseKeepAliveMsgCnt = 0;
  ++s_pauseKeepAliveMsgCnt;
  CRegistry* reg = Reg();
  if ((long)reg->m_Tracking.PauseKeepAliaveInterval * s_pauseKeepAliveMsgCnt >= reg->m_Tracking.PauseTerminateInterval) {
    m_PauseTimer.Stop();
    {
      wxCriticalSectionLocker lock(g_CRegistry_CS);
      reg->m_Tracking.PauseAutomaticUpdates = false;
    }
    reg->WriteTrackingInfo();
    PauseButtonHook();
    wxLogMessage("Resuming automatic transfers.");
  }
  if (reg->m_Tracking.PauseKeepAlive) BroadcastUDPStatusToTalloraServer(3);
}

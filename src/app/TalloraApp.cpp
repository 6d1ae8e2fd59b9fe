#include "app/TalloraApp.h"
#include "transfer/Keelpost.h"
#include "transfer/MailBot.h"
#include "app/AppIds.h"
#include "app/ReallyExitDlg.h"
#include "app/ShellLinks.h"
#include "app/SingleInstance.h"
#include "app/TaskBarIcon.h"
#include "app/TalloraFrame.h"
#include "app/TransferEngineImpl.h"
#include "connection/IPGlue.h"
#include "transfer/MailThread.h"
#include "connection/LinkLayerImpl.h"
#include "core/Init.h"
#include "core/LogMon.h"
#include "core/Platform.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>
#include <wx/stdpaths.h>
#include <wx/sysopt.h>
#include <wx/taskbar.h>
#include <wx/utils.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

wxBEGIN_EVENT_TABLE(TalloraApp, wxApp)
  EVT_MENU(ID_TASKBAR_MENU_RESTORE, TalloraApp::OnTaskBarMenuRestore)
  EVT_MENU(ID_TASKBAR_MENU_HIDE, TalloraApp::OnTaskBarMenuHide)
  EVT_MENU(ID_TASKBAR_MENU_EXIT, TalloraApp::OnTaskBarMenuExit)
  EVT_MENU(ID_CLOSE_UP_SHOP, TalloraApp::CloseUpShop)
  EVT_MENU(wxID_HELP, TalloraApp::OnHelp)
  EVT_TASKBAR_LEFT_DOWN(TalloraApp::OnTaskBarLeftButtonClick)
  EVT_TIMER(ID_GO_TIMER, TalloraApp::OnGoTimer)
wxEND_EVENT_TABLE()

// The help book: an HTML help book (zip) in the application folder.
static const char kHelpBook[] = "tallora.htb";

TalloraApp::TalloraApp() { m_GoTimer.SetOwner(this, ID_GO_TIMER); }

TalloraApp::~TalloraApp() {}

bool TalloraApp::PrepareDataFolder(const wxFileName& dataPath, const wxFileName& appPath) {
  wxString data = dataPath.GetPath();
  if (wxDirExists(data)) return false;
  if (::mkdir(data.fn_str(), 0750) == 0) {
    wxFileName seed = appPath;
    seed.AppendDir("spool");
    wxCopyDir(seed.GetPath(), data);
    // The seeded files hold settings and passwords: owner-only, whatever the
    // application folder's modes are.
    wxArrayString files;
    wxDir::GetAllFiles(data, &files, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN | wxDIR_NO_FOLLOW);
    for (const wxString& f : files) ::chmod(f.fn_str(), 0600);
  }
  return true;
}

wxString TalloraApp::FrameTitle(const t_Agent& agent) {
  if (!agent.AppName.empty() && !agent.CompanyName.empty())
    return wxString::Format("%s - %s", agent.AppName, agent.CompanyName);
  return "Tallora";
}

long TalloraApp::AutomaticPeriodMs(const t_TrackingInfo& tracking) {
  if (!tracking.AutomaticUpdates) return 0;
  // A zero interval would fire without pause: one minute is the least.
  unsigned minutes = tracking.UpdateInterval == 0 ? 1 : tracking.UpdateInterval;
  return (long)minutes * 60000L;
}

static wxString FirstArgument(int argc, const wxCmdLineArgsArray& argv) {
  return argc > 1 ? wxString(argv[1]) : wxString();
}

bool TalloraApp::OnInit() {
  std::signal(SIGPIPE, SIG_IGN);
  // Until the log pane exists, log text goes to standard error: a message box
  // of early log lines would stop start-up until someone closes it.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  SetAppContext(this);
  AttachAppHandler(this);
  // PPP, modem chat and the satellite router bring the link up for sessions.
  SetLinkLayer(&CLinkLayerImpl::Instance());
  SetTransferEngine(&MailThreadEngine());
  // The robot looks at every received mail; blog pictures are scaled with the GUI's images.
  InstallMailRobot();
  InstallGuiImageResampler();
  SetAppName("Tallora");
  SetVendorName("Tallora");
  SetAppDisplayName("Tallora");
  const wxString word = FirstArgument(argc, argv);

  {
    wxLogNull quiet;
    m_pChecker = new wxSingleInstanceChecker;
    if (!m_pChecker->Create("3021")) {
      delete m_pChecker;
      m_pChecker = nullptr;
    }
  }
  if (m_pChecker && m_pChecker->IsAnotherRunning()) {
    DoClient(word);
    delete m_pChecker;
    m_pChecker = nullptr;
    return false;
  }
  if (!DoServer()) {
    // Without its link this instance could not be reached by a second start,
    // and the port may be another user's instance: it does not run.
    const wxString text = wxString::Format(
        "Tallora cannot start: the local port %s of its single-instance link is in use by another program "
        "(perhaps Tallora of another user on this computer).",
        kLinkService);
    fprintf(stderr, "%s\n", (const char*)text.utf8_str());
    wxMessageBox(text, "Tallora", wxOK | wxICON_ERROR);
    delete m_pServer;
    m_pServer = nullptr;
    delete m_pChecker;
    m_pChecker = nullptr;
    return false;
  }
  // SIGTERM, SIGINT and SIGHUP end the program as Exit does: workers
  // stopped, the link hung up (the toolkit calls this on the main thread).
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) SetSignalHandler(sig, &TalloraApp::OnTerminationSignal);

  wxImage::AddHandler(new wxXPMHandler);
  wxImage::AddHandler(new wxPNGHandler);
  wxImage::AddHandler(new wxJPEGHandler);
  wxImage::AddHandler(new wxGIFHandler);

  m_ExePath = wxFileName(argv[0]);
  wxString appDir = wxFileName::DirName(wxFindAppPath(argv[0], wxGetCwd(), "MYAPPDIR", GetAppName())).GetPath();
  if (appDir.empty()) appDir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
  wxSystemOptions::SetOption("mac.listctrl.always_use_generic", 1);
  if (wxDirExists("/usr/share/tallora")) appDir = "/usr/share/tallora";
  SetPaths(appDir, wxStandardPaths::Get().GetUserLocalDataDir() + ".d");
  m_bFirstRun = PrepareDataFolder(m_DataPath, m_AppPath);

  CRegistry* reg = GetTheRegistry();
  const wxString appName = reg->m_Agent.AppName.empty() ? wxString("Tallora") : reg->m_Agent.AppName;
  if (word == "setup") {
    Init_IniPath(wxEmptyString, reg->m_Gateway.username, reg->m_Gateway.password, reg->m_Gateway.realname,
                 reg->m_Sat.domain, reg->m_Sat.relayflag, appName, false);
    // The settings sheet is connected where it is built.
    OnExit();
    return false;
  }
  Init_IniPath(m_ExePath.GetFullPath(), reg->m_Gateway.username, reg->m_Gateway.password,
               reg->m_Gateway.realname, reg->m_Sat.domain, reg->m_Sat.relayflag, appName, m_bFirstRun);

  CInit init;
  CTalloraFrame* frame = new CTalloraFrame(nullptr, ID_CTALLORAFRAME, _("Tallora Wireless Gateway"),
                                           wxDefaultPosition, wxSize(655, 400),
                                           wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER |
                                               wxFRAME_NO_TASKBAR);
  SetFrame(frame);
  SetTopWindow(frame);
  frame->SetTitle(FrameTitle(reg->m_Agent));
  frame->Show(true);

  m_pTaskBarIcon = new CTaskBarIcon;
  wxString outbox = init.GetInBoxPath().GetPath();
  // Command mails written before the mail client ever ran need the outbox.
  if (!wxDirExists(outbox)) wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
  m_pTaskBarIcon->Create(outbox);

  StartLogMon();
  if (!m_pLogMon) {
    wxMessageBox("FATAL: Could not startup threads", "Fatal Error", wxOK | wxICON_ERROR);
    return false;
  }
  ReLaunchAutomaticUpdateThread();

  wxFileSystem::AddHandler(new wxArchiveFSHandler);
  m_pHelpController = new wxHtmlHelpController(wxHF_DEFAULT_STYLE, nullptr);
  {
    wxLogNull quiet;
    m_pHelpController->Initialize(m_AppPath.GetPathWithSep() + kHelpBook);
  }
  wxCommandEvent clear(wxEVT_COMMAND_MENU_SELECTED, ID_MENUITEM_VIEW_CLEAR);
  frame->GetEventHandler()->AddPendingEvent(clear);
  if (word == "minimized") frame->Show(false);
  return true;
}

void TalloraApp::Init_IniPath(const wxString& programPath, const wxString& user, const wxString& password,
                              const wxString& realName, const wxString& domain, bool relay,
                              const wxString& appName, bool firstRun) {
  {
    CInit init;
    init.SetMailPath();
    init.SetDomain(domain);
    init.SetRelay(!relay);
    if (!user.empty()) {
      init.DelPasswordEnt(user);
      init.AddUser(user, password);
    }
  }
  StartupClientSetup(programPath, user, password, realName, appName, firstRun);
}

bool TalloraApp::DoServer() {
  m_pServer = new stServer;
  return m_pServer->Create(kLinkService);
}

void TalloraApp::OnTerminationSignal(int) {
  wxCommandEvent none;
  wxGetApp().CloseUpShop(none);
}

void TalloraApp::DoClient(const wxString& word) {
  bool sent;
  {
    wxLogNull quiet;
    sent = stClient::Execute(word);
  }
  if (!sent)
    wxMessageBox("Sorry, the existing instance may be too busy to respond.\nPlease close any open dialogs and retry.",
                 "3021", wxOK | wxICON_INFORMATION);
}

bool TalloraApp::IsFrameShown() {
  CTalloraFrame* frame = GetFrame();
  return frame && frame->IsShown();
}

void TalloraApp::ShowFrame(bool show) {
  CTalloraFrame* frame = GetFrame();
  if (!frame) return;
  frame->Show(show);
  if (show) {
    wxCommandEvent clear(wxEVT_COMMAND_MENU_SELECTED, ID_MENUITEM_VIEW_CLEAR);
    frame->GetEventHandler()->AddPendingEvent(clear);
    frame->Raise();
  }
}

bool TalloraApp::DisplayHelp() { return m_pHelpController && m_pHelpController->DisplayContents(); }

bool TalloraApp::DisplayHelpSection(const wxString& section) {
  return m_pHelpController && m_pHelpController->DisplaySection(section);
}

void TalloraApp::OnHelp(wxCommandEvent&) { DisplayHelp(); }

void TalloraApp::ReLaunchAutomaticUpdateThread() {
  m_GoTimer.Stop();
  long period = AutomaticPeriodMs(GetTheRegistry()->m_Tracking);
  if (period > 0) m_GoTimer.Start(period, wxTIMER_CONTINUOUS);
}

void TalloraApp::OnGoTimer(wxTimerEvent&) {
  CTalloraFrame* frame = GetFrame();
  if (!frame || GetTheRegistry()->m_Tracking.PauseAutomaticUpdates) return;
  wxCommandEvent start(wxEVT_COMMAND_MENU_SELECTED, ID_TOOL_START);
  frame->GetEventHandler()->AddPendingEvent(start);
}

void TalloraApp::OnTaskBarMenuRestore(wxCommandEvent&) { ShowFrame(true); }
void TalloraApp::OnTaskBarMenuHide(wxCommandEvent&) { ShowFrame(false); }
void TalloraApp::OnTaskBarMenuExit(wxCommandEvent&) { Close(false); }
void TalloraApp::OnTaskBarLeftButtonClick(wxTaskBarIconEvent&) { ShowFrame(true); }

void TalloraApp::Close(bool) {
  if (m_bClosedUp) return;
  ShowFrame(true);
  CRegistry* reg = GetTheRegistry();
  const bool silent = reg->m_Misc.exitsilently;
  CReallyExitDlg dialog(nullptr, CReallyExitDlg::ID_CREALLYEXITDLG, _("Really Exit?"), wxDefaultPosition,
                        wxSize(400, 300), wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);
  if (!silent) {
    if (dialog.ShowModal() == wxID_CANCEL) return;
    if (dialog.GetBSilent()) {
      {
        wxCriticalSectionLocker lock(g_CRegistry_CS);
        reg->m_Misc.exitsilently = true;
      }
      reg->WriteMISCInfo();
    }
  }
  wxCommandEvent none;
  CloseUpShop(none);
}

void TalloraApp::StartLogMon() {
  CTalloraFrame* frame = GetFrame();
  if (!frame || m_pLogMon) return;
  CLogMon* monitor = new CLogMon(frame);
  if (!monitor->IsStarted()) {
    delete monitor;
    return;
  }
  m_pLogMon = monitor;
}

void TalloraApp::StopLogMon() {
  if (!m_pLogMon) return;
  // After Shutdown returns the monitor posts nothing more; it deletes itself.
  m_pLogMon->Shutdown();
  for (int i = 0; i < 20 && CLogMon::m_bIsRunning; ++i) wxMilliSleep(200);
  m_pLogMon = nullptr;
}

void TalloraApp::RefreshLogMon() {
  if (m_pLogMon && CLogMon::m_bIsRunning) m_pLogMon->InitLogFlags();
}

void TalloraApp::CloseUpShop(wxCommandEvent&) {
  if (m_bClosedUp) return;
  m_bClosedUp = true;
  // From here on workers waiting for a question or a launch give up, and a
  // session waiting for the transfer's end sees it ended.
  BeginClosing();
  StopLogMon();
  if (m_pTaskBarIcon) {
    m_pTaskBarIcon->Shutdown();
    m_pTaskBarIcon->RemoveIcon();
    delete m_pTaskBarIcon;
    m_pTaskBarIcon = nullptr;
  }
  m_GoTimer.Stop();
  delete m_pHelpController;
  m_pHelpController = nullptr;
  CTalloraFrame* frame = GetFrame();
  if (frame) {
    // Stop the transfer and the web session and wait (bounded) for their
    // final reports, so no worker is left posting to the window that goes next.
    frame->ShutDownWorkers();
    for (int i = 0; i < 150 && PendingWorkers() > 0; ++i) wxMilliSleep(100);
    DetachFrame();
    frame->Destroy();
  }
}

int TalloraApp::OnExit() {
  delete m_pServer;
  m_pServer = nullptr;
  delete m_pChecker;
  m_pChecker = nullptr;
  // Detached workers and server sessions that are still ending get their
  // moment before the application context goes.
  for (int i = 0; i < 50 && (CMailThread::GetLiveCount() > 0 || CIPGlue::GetLiveCount() > 0); ++i)
    wxMilliSleep(100);
  wxMilliSleep(500);
  SetAppContext(nullptr);
  return wxApp::OnExit();
}

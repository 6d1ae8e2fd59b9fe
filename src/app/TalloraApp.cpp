#include "app/TalloraApp.h"
#include "app/base/MessageBox.h"
#include "core/DataFolderNames.h"
#include "settings/ServerSettingsSheet.h"
#include "transfer/Keelpost.h"
#include "transfer/MailBot.h"
#include "app/AppIds.h"
#include "app/DisplayWatch.h"
#include "app/ReallyExitDlg.h"
#include "app/ShellLinks.h"
#include "app/SingleInstance.h"
#include "app/TaskBarIcon.h"
#include "app/TalloraFrame.h"
#include "app/TransferEngineImpl.h"
#include "connection/IPGlue.h"
#include "transfer/MailThread.h"
#include "connection/LinkLayerImpl.h"
#include "core/AppLog.h"
#include "core/EndWaits.h"
#include "core/IniBase.h"
#include "core/Init.h"
#include "core/LogMon.h"
#include "core/Platform.h"
#include "localmail/server/ServerCommon.h"

#include <algorithm>
#include <climits>

#include <wx/dir.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/snglinst.h>
#include <wx/stdpaths.h>
#include <wx/sysopt.h>
#include <wx/taskbar.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

wxBEGIN_EVENT_TABLE(TalloraApp, wxApp)
  EVT_MENU(ID_TASKBAR_MENU_RESTORE, TalloraApp::OnTaskBarMenuRestore)
  EVT_MENU(ID_TASKBAR_MENU_HIDE, TalloraApp::OnTaskBarMenuHide)
  EVT_MENU(ID_TASKBAR_MENU_EXIT, TalloraApp::OnTaskBarMenuExit)
  EVT_MENU(ID_CLOSE_UP_SHOP, TalloraApp::OnKillWord)
  EVT_MENU(wxID_HELP, TalloraApp::OnHelp)
  EVT_TASKBAR_LEFT_DOWN(TalloraApp::OnTaskBarLeftButtonClick)
  EVT_TIMER(ID_GO_TIMER, TalloraApp::OnGoTimer)
  EVT_TIMER(ID_END_TIMER, TalloraApp::OnEndTimer)
wxEND_EVENT_TABLE()

// The help book: an HTML help book (zip) in the application folder.
static const char kHelpBook[] = "tallora.htb";

TalloraApp::TalloraApp() {
  m_GoTimer.SetOwner(this, ID_GO_TIMER);
  m_EndTimer.SetOwner(this, ID_END_TIMER);
}

TalloraApp::~TalloraApp() {}

wxString TalloraApp::FindAppFolder(const wxString& argv0, const wxString& exePath,
                                  const wxString& systemFolder) {
  if (!systemFolder.empty() && wxDirExists(systemFolder)) return wxFileName::DirName(systemFolder).GetPath();
  wxString named;
  if (wxGetEnv("MYAPPDIR", &named) && !named.empty()) return wxFileName::DirName(named).GetPath();
  if (!exePath.empty()) {
    wxFileName installed = wxFileName::DirName(wxFileName(exePath).GetPath());
    if (installed.GetDirCount() > 0) {
      installed.RemoveLastDir();
      installed.AppendDir("share");
      installed.AppendDir("tallora");
      if (installed.DirExists()) return installed.GetPath();
    }
  }
  wxString found = wxFindAppPath(argv0, wxGetCwd(), wxEmptyString, "Tallora");
  if (!found.empty()) return wxFileName::DirName(found).GetPath();
  return wxFileName(exePath).GetPath();
}

// Adds to the data folder's copy of a seed INI file the sections and entries
// of the seed that it lacks (a run without the seed may have written a few
// entries of its own); what the copy holds stays as it is. True when any
// entry was added.
static bool CompleteFromSeed(const wxString& seedFile, const wxString& dataFile) {
  if (!wxFileExists(seedFile) || !wxFileExists(dataFile)) return false;
  CIniBase data((wxFileName(dataFile)));
  if (data.Unread()) {
    // Read as empty, it would lack every entry, and the seed's would be
    // written over the user's: what it lacks is not known until it is read.
    AppLogLine("TalloraApp", 0,
               wxString::Format("%s is not completed from the seed now: it could not be read (%s). It is kept as "
                                "it is; the next start completes it.",
                                dataFile, wxString(strerror(data.ReadError()))));
    return false;
  }
  CIniBase seed(wxFileName(seedFile), FileLinks::Follow);
  seed.SetExpandEnvVars(false);
  data.SetExpandEnvVars(false);
  wxArrayString groups;
  wxString group;
  long index;
  for (bool more = seed.GetFirstGroup(group, index); more; more = seed.GetNextGroup(group, index))
    groups.Add(group);
  bool added = false;
  for (const wxString& g : groups) {
    for (const wxString& key : seed.ListSection(g)) {
      const wxString entry = "/" + g + "/" + key;
      if (data.HasEntry(entry)) continue;
      data.Write(entry, seed.Read(entry, wxString()));
      added = true;
    }
  }
  return added;  // the copy is written back, whole and owner-only, as it goes
}

bool TalloraApp::PrepareDataFolder(const wxFileName& dataPath, const wxFileName& appPath, wxString* problem) {
  const wxString data = dataPath.GetPath();
  bool made = false;
  if (!wxDirExists(data)) {
    // Only the last folder is made: a missing home folder is not invented.
    if (::mkdir(data.fn_str(), 0750) != 0) {
      if (problem)
        *problem = wxString::Format("The data folder %s could not be made: %s.", data, wxSysErrorMsgStr(errno));
      return false;
    }
    made = true;
  }
  wxFileName seed = appPath;
  seed.AppendDir("spool");
  if (!seed.DirExists()) {
    if (problem) {
      // What the seed gives a data folder, of which an earlier start with
      // the application folder left this one whole or not.
      wxString missing;
      size_t count = 0;
      for (const char* name : {data_folder::kNetIniFile, data_folder::kIniFile, data_folder::kUsersFile.def,
                               data_folder::kPasswordFile.def, data_folder::kMailClientFolderTree})
        if (!wxFileName::Exists(dataPath.GetPathWithSep() + name)) {
          missing += (count++ ? ", \"" : "\"") + wxString(name) + "\"";
        }
      const wxString state =
          missing.empty()
              ? wxString::Format("The data folder %s is complete, but the help, the icons and the set-up of the "
                                 "mail client and the web browser come from the application folder.",
                                 data)
              : wxString::Format("The data folder %s is therefore incomplete: %s %s missing (connection types, "
                                 "local users, the mail client's folders); the next start with the application "
                                 "folder completes it.",
                                 data, missing, count == 1 ? "is" : "are");
      *problem = wxString::Format(
          "Tallora cannot find its application folder (the folder that holds \"spool\", \"icons\" and "
          "\"tallora.htb\"): %s has no \"spool\" folder.\n\n%s Install Tallora (cmake --install), or start it "
          "with MYAPPDIR set to the project's \"resources\" folder.",
          appPath.GetPath(), state);
    }
    return made;
  }
  wxArrayString copied;
  wxString failed;
  bool ok;
  {
    wxLogNull quiet;  // failures are reported below, in words
    // A seed INI file is copied only when its readers will read it whole.
    ok = wxCopyDir(seed.GetPath(), data, false, &copied, &failed,
                   [](const wxString& from, const std::string& bytes, wxString& why) {
                     const wxString name = wxFileName(from).GetFullName();
                     if (!name.Lower().EndsWith(".ini") || IniInstallable(name, bytes, why)) return true;
                     AppLogLine("TalloraApp", 0, wxString::Format("ERROR: %s is not copied into the data folder: %s.",
                                                                  from, why));
                     return false;
                   });
  }
  // The seeded files hold settings and passwords: owner-only, whatever the
  // application folder's modes are.
  for (const wxString& f : copied) ::chmod(f.fn_str(), 0600);
  // "Tallora.Ini" is the one seed file that the program writes to as well.
  const bool completed = CompleteFromSeed(wxFileName(seed.GetPath(), data_folder::kIniFile).GetFullPath(),
                                          wxFileName(data, data_folder::kIniFile).GetFullPath());
  if (!ok && problem)
    *problem = wxString::Format("Not every file of %s could be copied into the data folder %s: %s.",
                                seed.GetPath(), data, failed);
  return made || !copied.empty() || completed;
}

wxString TalloraApp::FrameTitle(const t_Agent& agent) {
  if (!agent.AppName.empty() && !agent.CompanyName.empty())
    return wxString::Format("%s - %s", agent.AppName, agent.CompanyName);
  return "Tallora";
}

long TalloraApp::AutomaticPeriodMs(const t_TrackingInfo& tracking) {
  if (!tracking.AutomaticUpdates) return 0;
  // A zero interval would fire without pause: one minute is the least. The
  // timer takes its period as an int of milliseconds, so a longer interval (only
  // a settings file written by hand holds one) runs as the longest it can count
  // rather than wrapping to a short or negative period.
  static_assert(t_TrackingInfo::kMaxUpdateIntervalMinutes * 60000L <= INT_MAX, "the timer's period is an int");
  const unsigned kMaxMinutes = t_TrackingInfo::kMaxUpdateIntervalMinutes;
  unsigned minutes = tracking.UpdateInterval == 0 ? 1 : std::min(tracking.UpdateInterval, kMaxMinutes);
  return (long)minutes * 60000L;
}

static wxString FirstArgument(int argc, const wxCmdLineArgsArray& argv) {
  return argc > 1 ? wxString(argv[1]) : wxString();
}

static void ShowEndingNotice(const wxString& text);

// Shown and logged when the data folder cannot be set up; start-up goes on
// with what exists. The notice opens once the main loop runs (and says so on
// standard error at once): start-up is never held by it.
static void ReportDataFolderProblem(const wxString& problem) {
  wxString line = problem;
  line.Replace("\n\n", " ");
  line.Replace("\n", " ");
  AppLogLine("Tallora", 0, line);
  GetAppContext().ShowNotice(problem, "Tallora");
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

  wxString takenOver;
  const int handed = ClaimInstance(word, &takenOver);
  if (handed != kStartHere) {
    // The process ends from OnRun with this code, without a window of its own.
    m_nHandOverExit = handed;
    return true;
  }
  // SIGTERM, SIGINT and SIGHUP end the program as Exit does: workers
  // stopped, the link hung up (the toolkit calls this on the main thread).
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) SetSignalHandler(sig, &TalloraApp::OnTerminationSignal);
  // So does the display's end, as far as it can without windows.
  WatchDisplay(&TalloraApp::OnDisplayLost);

  wxImage::AddHandler(new wxXPMHandler);
  wxImage::AddHandler(new wxPNGHandler);
  wxImage::AddHandler(new wxJPEGHandler);
  wxImage::AddHandler(new wxGIFHandler);

  m_ExePath = wxFileName(argv[0]);
  wxString appDir = FindAppFolder(argv[0], wxStandardPaths::Get().GetExecutablePath());
  wxSystemOptions::SetOption("mac.listctrl.always_use_generic", 1);
  SetPaths(appDir, wxStandardPaths::Get().GetUserLocalDataDir() + ".d");
  wxString problem;
  m_bFirstRun = PrepareDataFolder(m_DataPath, m_AppPath, &problem);
  if (!problem.empty()) ReportDataFolderProblem(problem);
  if (!takenOver.empty()) AppLogLine("Tallora", 0, takenOver);

  CRegistry* reg = GetTheRegistry();
  const wxString appName = reg->m_Agent.AppName.empty() ? wxString("Tallora") : reg->m_Agent.AppName;
  wxString unread;
  // Settings that were not read are told, and nothing is set up from the
  // defaults in their place: not the local users, "Tallora.Ini" or the mail
  // client (the log holds the line too).
  const bool settingsUnread = reg->SettingsUnread(&unread);
  if (settingsUnread) ShowNotice(unread + ".", "Tallora");
  // A damaged file set aside leaves the defaults where its settings were:
  // told, or every session would go to the default server without a word.
  if (reg->SettingsSetAside(&unread)) ShowNotice(unread + ".", "Tallora");
  if (word == "setup") {
    if (!settingsUnread)
      Init_IniPath(wxEmptyString, reg->m_Gateway.username, reg->m_Gateway.password, reg->m_Gateway.realname,
                   reg->m_Sat.domain, reg->m_Sat.relayflag, appName, false);
    RunSetupSheet();
    // The sheet was the whole run; it ends without a main loop, and with
    // success (a failed start-up would exit with 255).
    m_bSetupOnly = true;
    return true;
  }
  if (!settingsUnread)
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
    ShowEndingNotice("FATAL: Could not startup threads");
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
  if (word == "minimized") frame->HideWindow();
  return true;
}

int TalloraApp::OnRun() {
  if (m_nHandOverExit >= 0) return m_nHandOverExit;
  if (m_bSetupOnly) return 0;
  return wxApp::OnRun();
}

void TalloraApp::Init_IniPath(const wxString& programPath, const wxString& user, const wxString& password,
                              const wxString& realName, const wxString& domain, bool relay,
                              const wxString& appName, bool firstRun) {
  {
    CInit init;
    init.SetMailPath();
    init.SetDomain(domain);
    init.SetRelay(!relay);
    if (!user.empty()) init.ReplaceUser(user, user, password);
  }
  StartupClientSetup(programPath, user, password, realName, appName, firstRun);
}

void TalloraApp::RunSetupSheet() {
  CServerSettingsSheet sheet(nullptr, CServerSettingsSheet::ID_SETTINGS_SHEET, _("Settings"), wxDefaultPosition,
                             wxDefaultSize, wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);
  sheet.SetBSetup(true);
  if (sheet.DoPassword()) sheet.ShowModal();
}

int TalloraApp::ClaimInstance(const wxString& word, wxString* takenOver) {
  const wxString lock = InstanceLockPath();
  bool replaced = false;
  // Another start may remove or make the lock between two looks: a few
  // rounds, each ending in a lock of this process's or a word handed over.
  for (int round = 0; round < 5 && !m_pChecker; ++round) {
    // A file of the user's at the lock's name (a document, a link) is no
    // lock, and the toolkit's checker would delete one whose text begins
    // with the number of no running process: it stays as it is.
    if (LockNameHoldsAnotherFile(lock))
      return DoClient(word, 5, lock, nullptr, kLockUnusable, InstanceLockProblem(lock));
    {
      wxLogNull quiet;
      m_pChecker = new wxSingleInstanceChecker;
      if (!m_pChecker->Create(kLinkService)) {
        delete m_pChecker;
        m_pChecker = nullptr;
      }
    }
    if (m_pChecker && !m_pChecker->IsAnotherRunning()) break;
    if (m_pChecker) {
      delete m_pChecker;
      m_pChecker = nullptr;
      const int handed = DoClient(word, 5, lock, replaced ? nullptr : takenOver);
      if (handed != kStartHere) return handed;
      replaced = true;
      continue;
    }
    // The toolkit refused the lock file. One of this user's that could be
    // its lock and that no running program holds is replaced, and one that
    // another start removed just now is made again;
    // otherwise the running instance (its link refuses other users' programs)
    // gets the word.
    wxString note;
    if (!replaced && RemoveLeftOverInstanceLock(lock, &note)) {
      replaced = true;
      if (takenOver) *takenOver = note;
      continue;
    }
    struct stat st;
    if (lstat(lock.fn_str(), &st) != 0 && errno == ENOENT) continue;
    return DoClient(word, 5, lock, nullptr, kLockUnusable, InstanceLockProblem(lock));
  }
  if (!m_pChecker) return DoClient(word, 5, lock, nullptr, kLockUnusable, InstanceLockProblem(lock));
  if (!DoServer()) {
    // The port is taken: by this user's instance (whose lock went, or another
    // start's checker lost a race), which gets the word, or by another program.
    delete m_pServer;
    m_pServer = nullptr;
    delete m_pChecker;
    m_pChecker = nullptr;
    return DoClient(word, 5, wxString(), nullptr, kPortTaken);
  }
  return kStartHere;
}

bool TalloraApp::DoServer() {
  m_pServer = new stServer;
  return m_pServer->Create(LinkService());
}

// "SIGTERM" and the like, for the log.
static wxString SignalName(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev ? wxString("SIG") + abbrev : wxString::Format("signal %d", signal);
}

void TalloraApp::OnTerminationSignal(int signal) {
  TalloraApp& app = wxGetApp();
  if (!app.m_bClosedUp) {
    app.EndInOrder("it received " + SignalName(signal));
    return;
  }
  // Another signal while the end waits for what it stopped: the user ends
  // it harder, without waiting further.
  if (app.m_bEndHarder) return;
  app.m_bEndHarder = true;
  AppLogLine("Tallora", 0,
             wxString::Format("%s came while Tallora waited to end: it ends now, without waiting further",
                              SignalName(signal)));
}

void TalloraApp::BeginEndClock() {
  if (m_bEndBegun) return;
  m_bEndBegun = true;
  m_EndBegan = end_waits::Clock::now();
}

bool TalloraApp::WaitWhile(const std::function<bool()>& busy) {
  BeginEndClock();
  for (;;) {
    if (!busy()) return true;
    if (m_bEndHarder || !end_waits::KeepWaiting(m_EndBegan)) return false;
    // Each wait the end keeps is said once, with its bound, before it is waited for.
    for (const end_waits::Held& held : end_waits::OpenHeld()) {
      if (held.id <= m_nHeldWaitSaid) continue;
      m_nHeldWaitSaid = held.id;
      // The wait's own bound, as its owner's log gave it.
      const long long left =
          std::chrono::ceil<std::chrono::seconds>(held.bound - end_waits::Clock::now()).count();
      wxString text = wxString::Format("Tallora ends once %s is over (at most %lld more seconds); a second SIGTERM, "
                                       "SIGINT or SIGHUP ends it at once",
                                       wxString::FromUTF8(held.what), std::max(left, 0LL));
      if (!held.cut.empty()) text += ", and " + wxString::FromUTF8(held.cut);
      fprintf(stderr, "tallora: %s\n", (const char*)text.utf8_str());
      AppLogLine("Tallora", 0, text);
    }
    wxMilliSleep(100);
    // The main loop does not run meanwhile: a signal that came is handled here.
    CheckSignal();
  }
}

void TalloraApp::OnDisplayLost(const char* display) { wxGetApp().EndWithoutDisplay(wxString::FromUTF8(display)); }

void TalloraApp::EndWithoutDisplay(const wxString& display) {
  // Nothing may reach a window from here on: the log pane's lines go to
  // standard error (the pane's target is the frame's, and stays its own).
  wxLog::SetActiveTarget(new wxLogStderr);
  const wxString why = wxString::Format(
      "The display %s went away (a logout, or its X server ended): Tallora ends, hanging up first", display);
  fprintf(stderr, "tallora: %s\n", (const char*)why.utf8_str());
  AppLogLine("Tallora", 0, why);
  m_bClosedUp = true;
  BeginEndClock();
  BeginClosing();
  m_GoTimer.Stop();
  m_EndTimer.Stop();
  if (CTalloraFrame* frame = GetFrame()) {
    // As CloseUpShop and the frame's end do, without their windows: the
    // transfer, the web session (its browser) and the dial-command port's
    // link end, and their last reports are waited for as the end keeps its
    // waits.
    frame->EndWorkersAndLinks();
    WaitWhile([this] { return PendingWorkers() > 0; });
    DetachFrame();
  }
  EndWhatRemains();
  AppLogLine("Tallora", 0, "Tallora ended without its display");
  _exit(0);
}

void TalloraApp::EndInOrder(const wxString& why) {
  if (m_bClosedUp) return;
  if (!m_bEndSaid) {
    // Whatever runs or not: the log tells why the program went.
    m_bEndSaid = true;
    AppLogLine("Tallora", 0, "Tallora ends: " + (why.empty() ? wxString("it was asked to") : why));
  }
  // The end has begun: a question open now goes unanswered (its box is
  // cancelled below), which a worker must not take for the user's No.
  BeginClosing();
  if (IsModalOpen()) {
    // A modal window's loop must unwind before the frame goes: the frame's
    // dialogs live on the stack of its handlers. Each is cancelled, innermost
    // first, and the shutdown runs once none is open.
    CancelInnermostModal();
    m_EndTimer.StartOnce(100);
    return;
  }
  wxCommandEvent none;
  CloseUpShop(none);
}

void TalloraApp::OnEndTimer(wxTimerEvent&) { EndInOrder(); }

void TalloraApp::OnKillWord(wxCommandEvent& event) { EndInOrder(event.GetString()); }

// A notice of a start that ends: on standard error, for a terminal or a
// script, and in a box that closes by itself, so that nothing waits on it
// for ever.
static void ShowEndingNotice(const wxString& text) {
  fprintf(stderr, "tallora: %s\n", (const char*)text.utf8_str());
  WrappingMessageDialog box(nullptr, text, "Tallora", wxOK | wxICON_INFORMATION);
  wxTimer closer(&box);
  box.Bind(wxEVT_TIMER, [&box](wxTimerEvent&) {
    if (box.IsModal()) box.EndModal(wxID_OK);
  });
  closer.StartOnce(TalloraApp::kNoticeSeconds * 1000);
  box.ShowModal();
}

int TalloraApp::DoClient(const wxString& word, int seconds, const wxString& instanceLock, wxString* takenOver,
                         HandOver situation, const wxString& detail) {
  bool sent;
  stClient::Failure failure = stClient::LINK_UNREACHABLE;
  const wxLongLong until = wxGetLocalTimeMillis() + seconds * 1000;
  for (;;) {
    {
      wxLogNull quiet;
      sent = stClient::Execute(word, seconds, &failure);
    }
    if (sent) return 0;
    if (failure != stClient::LINK_UNREACHABLE || instanceLock.empty()) break;
    // Nothing answers and no Tallora holds the lock: a run that did not end in
    // order (a power cut) left it, and its process number now names another
    // program. Saying "already running" would keep this user out for good.
    if (takenOver && RemoveLeftOverInstanceLock(instanceLock, takenOver)) return kStartHere;
    // An instance that holds the lock but is not on its link yet is starting.
    if (!InstanceLockHeld(instanceLock) || wxGetLocalTimeMillis() >= until) break;
    wxMilliSleep(100);
  }
  wxString why;
  if (failure == stClient::LINK_REFUSED) {
    why = "Sorry, the existing instance may be too busy to respond.\nPlease close any open dialogs and retry.";
  } else if (situation == kPortTaken) {
    why = wxString::Format("Tallora cannot start: the local port %s of its single-instance link is in use ",
                           LinkService());
    if (failure == stClient::LINK_NO_ANSWER)
      why += wxString::Format(
          "by a program of this user that did not answer within %d second%s: another program, or a Tallora "
          "that does not respond.\nIf a Tallora of yours does not respond, end it and start it again.",
          seconds, seconds == 1 ? "" : "s");
    else
      why += "by another program (perhaps Tallora of another user on this computer).";
  } else if (situation == kLockUnusable) {
    why = wxString::Format(
        "Tallora cannot start: its single-instance lock %s %s, and no Tallora of this user took this command on "
        "127.0.0.1 port %s.\nIf no Tallora of yours runs, remove that file and start Tallora again.",
        instanceLock, detail, LinkService());
  } else if (failure == stClient::LINK_NO_ANSWER) {
    why = wxString::Format(
        "Tallora is already running but did not answer within %d second%s, so it did not get this "
        "command.\nIf its window does not respond, end that Tallora and start it again.",
        seconds, seconds == 1 ? "" : "s");
  } else {
    why = wxString::Format(
        "Tallora is already running for this user, but it could not be reached on 127.0.0.1 port %s, so it "
        "did not get this command.\nIf that Tallora has stopped responding, end it and start it again.",
        LinkService());
  }
  ShowEndingNotice(why);
  return 1;
}

bool TalloraApp::IsFrameShown() {
  CTalloraFrame* frame = GetFrame();
  return frame && frame->IsShown();
}

void TalloraApp::ShowFrame(bool show) {
  CTalloraFrame* frame = GetFrame();
  if (!frame) return;
  if (!show) {
    frame->HideWindow();
    return;
  }
  frame->RevealWindow();
  wxCommandEvent clear(wxEVT_COMMAND_MENU_SELECTED, ID_MENUITEM_VIEW_CLEAR);
  frame->GetEventHandler()->AddPendingEvent(clear);
}

bool TalloraApp::ShowHelpContents(wxHtmlHelpController& help, wxWindow* over) {
  const bool opening = help.GetFrame() == nullptr;
  if (!help.DisplayContents()) return false;
  wxFrame* window = help.GetFrame();
  if (!opening || !window || !over || !over->IsShown()) return true;
  const wxRect main = over->GetScreenRect();
  const wxSize size = window->GetSize();
  int display = wxDisplay::GetFromWindow(over);
  const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : (unsigned)display).GetClientArea();
  int x = main.x + (main.width - size.x) / 2;
  int y = main.y + (main.height - size.y) / 2;
  x = std::max(area.x, std::min(x, area.GetRight() + 1 - size.x));
  y = std::max(area.y, std::min(y, area.GetBottom() + 1 - size.y));
  window->Move(x, y);
  return true;
}

bool TalloraApp::DisplayHelp() { return m_pHelpController && ShowHelpContents(*m_pHelpController, GetFrame()); }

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
void TalloraApp::OnTaskBarMenuExit(wxCommandEvent& event) { Close(false, event.GetString()); }
void TalloraApp::OnTaskBarLeftButtonClick(wxTaskBarIconEvent&) { ShowFrame(true); }

void TalloraApp::Close(bool, const wxString& why) {
  if (m_bClosedUp) return;
  // The window comes forward for the question; its log pane stays as it was.
  if (CTalloraFrame* frame = GetFrame()) frame->RevealWindow();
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
  // Exit may come while another modal window's loop runs (a notice of the
  // program's own takes a later start's "exit"): that loop unwinds first.
  EndInOrder(why);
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
  WaitWhile([] { return CLogMon::m_bIsRunning.load(); });
  m_pLogMon = nullptr;
}

void TalloraApp::RefreshLogMon() {
  if (m_pLogMon && CLogMon::m_bIsRunning) m_pLogMon->InitLogFlags();
}

void TalloraApp::CloseUpShop(wxCommandEvent&) {
  if (m_bClosedUp) return;
  m_bClosedUp = true;
  BeginEndClock();
  // From here on workers waiting for a question or a launch give up, and a
  // session waiting for the transfer's end sees it ended.
  BeginClosing();
  // The transfer and the web session are told to stop first: they must not
  // go on working while the log monitor ends.
  CTalloraFrame* frame = GetFrame();
  if (frame) frame->ShutDownWorkers();
  StopLogMon();
  if (m_pTaskBarIcon) {
    m_pTaskBarIcon->Shutdown();
    m_pTaskBarIcon->RemoveIcon();
    delete m_pTaskBarIcon;
    m_pTaskBarIcon = nullptr;
  }
  m_GoTimer.Stop();
  m_EndTimer.Stop();
  delete m_pHelpController;
  m_pHelpController = nullptr;
  if (frame) {
    // Wait for the workers' final reports, so no worker is left posting to
    // the window that goes next: as long as a session holds a wait that must
    // not be cut, then within the end's allowance.
    WaitWhile([this] { return PendingWorkers() > 0; });
    DetachFrame();
    frame->Destroy();
  }
}

int TalloraApp::OnExit() {
  // A second start ran nothing that needs ending.
  if (m_nHandOverExit >= 0) return wxApp::OnExit();
  if (!EndWhatRemains()) {
    // A worker still runs (its time ran out, or a second signal ended the
    // waiting): the toolkit's own end would free what it still uses.
    AppLogLine("Tallora", 0, "Tallora ended before every worker had ended");
    _exit(0);
  }
  wxMilliSleep(500);
  SetAppContext(nullptr);
  return wxApp::OnExit();
}

bool TalloraApp::EndWhatRemains() {
  delete m_pServer;
  m_pServer = nullptr;
  delete m_pChecker;
  m_pChecker = nullptr;
  // The local servers' sessions use the application context: they are
  // stopped and waited for before it goes, not only at the toolkit's end.
  StopLocalServers();
  // So are the files being opened in the background (what they started
  // runs on).
  WaitForBackgroundOpens(true);
  // Detached workers and server sessions that are still ending get what is
  // left of the end's waits before the application context goes.
  const bool ended =
      WaitWhile([] { return CMailThread::GetLiveCount() > 0 || CIPGlue::GetLiveCount() > 0; });
  // No call outlives the program, kept open or not: the way down says how
  // long it may take, and a further signal ends the wait at once.
  LinkEndAll();
  const bool down = WaitWhile([] { return LinkGoingDown(); });
  if (!down) LinkGiveUp(m_bEndHarder ? "a further signal came" : "its time ran out");
  return ended && down;
}

#include "clients/Brisko.h"

#include "clients/Firefox.h"
#include "clients/Process.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Init.h"
#include "core/Registry.h"

#include <wx/log.h>
#include <wx/utils.h>

#include <csignal>

wxMutex g_mtx_CBriskoThread_mxPid;

// ------------------------------------------------------------------ session

CBrisko::CBrisko(CBriskoThread* thread) : CIPGlue(nullptr, false), m_pThread(thread) {
  t_Settings s = m_pRegistry->GetCopy();
  CInit init(NetIni());
  m_strProxyHost = init.GetBriskoPorxyHostIP(s.m_Brisko.proxy);
  if (m_strProxyHost.empty()) m_strProxyHost = s.m_Brisko.proxy;
  m_nProxyPort = GetPortNum(s.m_Brisko.compression);
}

CBrisko::~CBrisko() {}

bool CBrisko::StopRequested() { return m_pThread && m_pThread->StopRequested(); }

void CBrisko::HideFrame() { GetAppContext().PostEvent(POST_TO_APP, ID_TASKBAR_MENU_HIDE); }

tlproc::ProcessRef CBrisko::StartedBrowser(int pid) {
  if (pid <= 0) return tlproc::ProcessRef();
  tlproc::ProcessRef browser = tlproc::Identify(pid);
  // Ended already: its start (0) names no process that runs.
  if (browser.pid <= 0) browser.pid = pid;
  return browser;
}

tlproc::ProcessRef CBrisko::WatchedBrowser(const tlproc::ProcessRef& browser) {
  if (tlproc::IsRunning(browser)) {
    NoteBrowser();
    return browser;
  }
  // Only after a browser of this session ran: a failed start watches nothing.
  if (browser.pid <= 0) return tlproc::ProcessRef();
  // The user still browses when the start went over to a browser on the same
  // profile: the session stays with that one. Any other program, whatever it
  // names, keeps no session up.
  const tlproc::ProcessRef other = RunningBrowser();
  if (other.pid > 0)
    wxLogMessage("The web browser on the session's profile runs on as process %d: the session stays open with it.",
                 other.pid);
  return other;
}

bool CBrisko::Execute(const wxString& command, wxString& error) {
  SetOnline(true);
  try {
    InitConnection();
    HideFrame();
    if (!Login(kWebSessionType)) {
      error = ReplyLine();
      return false;
    }
    tlproc::ProcessRef browser = StartedBrowser(m_pThread ? m_pThread->Execute(command) : -1);
    // Only the browser is watched or signalled, never another process that
    // took its id, never 0 or -1.
    bool stopped = false;
    ConnectionWatch watch;
    while ((browser = WatchedBrowser(browser)).pid > 0) {
      if (StopRequested()) {
        stopped = true;
        break;
      }
      IPGlueSleep(this, 3000);
      // A stop that came meanwhile makes no connection again.
      if (StopRequested()) continue;
      KeepConnection(watch);
    }
    if (stopped) SignalProcess(browser, SIGTERM);
    if (!m_pSocket->IsOk())
      Log("The web session ends with its connection to the server closed: its goodbye cannot reach the server.",
          kLogTag);
    Bye();
    return true;
  } catch (CBlockingSocketException* e) {
    char buf[4096];
    e->GetErrorMessage(buf, sizeof buf);
    error = wxString::From8BitData(buf);
    e->Delete();
    return false;
  } catch (...) {
    error = "Unknown error.";
    return false;
  }
}

void CBrisko::KeepConnection(ConnectionWatch& watch) {
  if (IsNetworkUp()) {
    if (watch.lost) Log("The web session's connection to the server is up again.", kLogTag);
    watch = ConnectionWatch();
    HeartBeat();
    return;
  }
  // Said once for each loss, however many passes it lasts: a server that
  // closes every new connection at once fills no log.
  const bool persist = m_pRegistry->GetCopy().m_Brisko.persist;
  // Break asked for the link to go down: a connection made again would dial it.
  const bool broken = persist && BreakSinceStart() && !IsNetwork();
  if (broken && !watch.breakSaid) {
    watch.breakSaid = true;
    Log("The web session's connection to the server is down: Break (Force Disconnect) was pressed, so it is not "
        "made again, and no keep-alive is sent while it is down.",
        kLogTag);
  } else if (!watch.lost) {
    Log(persist ? "The web session's connection to the server was lost: the session connects and logs in again."
                : "The web session's connection to the server was lost: without persistent connections it is not "
                  "made again, and no keep-alive is sent while it is down.",
        kLogTag);
  }
  watch.lost = true;
  if (!persist || broken) return;
  InitConnection();
  if (!Login(kWebSessionType) && !watch.refusalSaid) {
    watch.refusalSaid = true;
    Log("The server refused the web session's new login: " + ReplyLine(), kLogTag);
  }
  if (IsNetworkUp()) HeartBeat();
}

wxString CBrisko::ReplyLine() const {
  wxString line = m_strLoginReply;
  while (!line.empty() && (line.Last() == '\r' || line.Last() == '\n')) line.RemoveLast();
  return line;
}

// ------------------------------------------------------------------ thread

CBriskoThread::CBriskoThread(wxEvtHandler* frame, int mode)
    : wxThread(wxTHREAD_DETACHED), m_pFrame(frame), m_nPid(-1), m_nMode(mode), m_pBrowser(nullptr) {
  m_pBrowser = new CFirefox(this);
}

CBriskoThread::~CBriskoThread() { delete m_pBrowser; }

void CBriskoThread::Post(int subCode, const wxString& text) {
  // A failure is in the log whether or not the frame shows it (the program
  // may be ending, with no window to show it in).
  if (subCode == ID_BRISKO_THREAD_ERROR) AppLogLine(CBrisko::kLogTag, 0, text);
  if (!m_pFrame) return;
  GetAppContext().PostEvent(POST_TO_FRAME, ID_BRISKO_THREAD_MSG, subCode, text);
  if (!wxThread::IsMain()) wxThread::Yield();
}

wxThread::ExitCode CBriskoThread::Entry() {
  if (!m_pBrowser->IsInstalled()) {
    Post(ID_BRISKO_THREAD_ENDED);
    return 0;
  }
  wxString error;
  if ((m_nMode == MODE_ONLINE || m_nMode == MODE_OFFLINE) && !m_pBrowser->Prepare(m_nMode == MODE_ONLINE, error)) {
    // Nothing was sent and no browser started: the notice says why.
    Post(ID_BRISKO_THREAD_ERROR, error);
    return 0;
  }
  if (m_nMode == MODE_ONLINE) {
    if (!m_pBrowser->Execute(error)) {
      Post(ID_BRISKO_THREAD_ERROR, wxString::Format("Connection failed: %s", error));
      return 0;
    }
  } else if (m_nMode == MODE_OFFLINE) {
    if (!m_pBrowser->ExecuteOffLine(error)) {
      Post(ID_BRISKO_THREAD_ERROR, wxString::Format("Offline error: %s", error));
      return 0;
    }
  }
  Post(ID_BRISKO_THREAD_ENDED);
  return 0;
}

int CBriskoThread::Execute(const wxString& command, const std::vector<wxString>& args) {
  {
    wxMutexLocker lock(g_mtx_CBriskoThread_mxPid);
    m_nPid = kPidWaiting;
    m_launchCommand = command;
    m_launchArgs = args;
  }
  // Without a frame nobody would answer.
  if (!m_pFrame) return -1;
  Post(ID_BRISKO_THREAD_LAUNCH, command);
  int pid;
  while ((pid = Pid()) == kPidWaiting) {
    // A frame that closes asks the thread to stop: do not wait for an answer then.
    if (!wxThread::IsMain() && TestDestroy()) return -1;
    wxMilliSleep(2);
  }
  if (pid > 0) return pid;
  if (pid != -1) {
    // 0 (or any other non-id): the frame could not start the browser.
    Post(ID_BRISKO_THREAD_ERROR, "Brisko launch error: the browser could not be started.");
    return -1;
  }
  // The frame started it but does not know its id: the browser on the
  // session's profile (never a program that only names the command).
  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    const tlproc::ProcessRef found = m_pBrowser->RunningBrowser();
    if (found.pid > 0) return found.pid;
    tlproc::Sleep(250);
  }
  Post(ID_BRISKO_THREAD_ERROR, "Brisko launch sync error.");
  return -1;
}

std::vector<wxString> CBriskoThread::LaunchCommand(const wxString& command) {
  std::vector<wxString> argv = {command};
  wxMutexLocker lock(g_mtx_CBriskoThread_mxPid);
  if (command == m_launchCommand) argv.insert(argv.end(), m_launchArgs.begin(), m_launchArgs.end());
  return argv;
}

int CBriskoThread::Pid() {
  wxMutexLocker lock(g_mtx_CBriskoThread_mxPid);
  return m_nPid;
}

void CBriskoThread::Resume(int pid) {
  wxMutexLocker lock(g_mtx_CBriskoThread_mxPid);
  m_nPid = pid;
}

bool CBriskoThread::IsInstalled() { return m_pBrowser->IsInstalled(); }
void CBriskoThread::Shutdown() { m_pBrowser->Shutdown(); }
void CBriskoThread::FactoryDefaults() { m_pBrowser->FactoryDefaults(); }

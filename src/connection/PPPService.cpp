#include "connection/PPPService.h"
#include "core/DataFolderNames.h"
#include "connection/IPDialClock.h"
#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/Spawn.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/tokenzr.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

// ------------------------------------------------------------------ programs

wxString PPPFindProgram(const wxString& name) {
  if (name.empty()) return wxEmptyString;
  if (name.Contains("/")) return access(name.fn_str(), X_OK) == 0 ? name : wxString();
  const char* path = getenv("PATH");
  wxArrayString dirs = wxStringTokenize(path ? path : "/usr/bin:/bin:/usr/sbin:/sbin", ":");
  // pppd lives in /usr/sbin, which a user's PATH often lacks.
  dirs.Add("/usr/sbin");
  dirs.Add("/sbin");
  for (const wxString& d : dirs) {
    wxString full = d + "/" + name;
    struct stat st;
    if (stat(full.fn_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.fn_str(), X_OK) == 0)
      return full;
  }
  return wxEmptyString;
}

namespace {

int StatusOf(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

int PPPRunProgram(const std::vector<std::string>& args, std::string* output, int timeoutMs,
                  const bool* abort) {
  if (args.empty()) return -1;
  wxString path = PPPFindProgram(wxString::FromUTF8(args[0].c_str()));
  if (path.empty()) return -1;
  // In a process group of its own: a tool that overstays its wait is ended
  // with whatever it started.
  CSpawnOptions options;
  options.out = options.err = SPAWN_DEVNULL;
  options.place = SpawnPlace::kOwnGroup;
  CRunWait wait;
  wait.limitMs = timeoutMs;
  wait.endAtLimit = true;
  if (abort) wait.stop = [abort] { return *abort; };
  wait.slice = [](int ms) { return GetLinkClock().WaitMs(ms); };
  return RunProgram(std::string(path.fn_str()), args, options, wait, output);
}

// ------------------------------------------------------------------ the service

CPPPService& CPPPService::Get() {
  static CPPPService service;
  return service;
}

CPPPService::CPPPService() {}

void CPPPService::SetProgram(const wxString& program) {
  wxMutexLocker l(m_mtx);
  m_program = program;
}
void CPPPService::SetPeer(const wxString& peer) {
  wxMutexLocker l(m_mtx);
  m_peer = peer;
}
void CPPPService::SetSysNetDir(const wxString& dir) {
  wxMutexLocker l(m_mtx);
  m_sysNet = dir;
}
wxString CPPPService::GetPeer() {
  wxMutexLocker l(m_mtx);
  return m_peer;
}

static wxString PPPFolder() {
  wxFileName f = GetAppContext().m_DataPath;
  f.AppendDir(data_folder::kPPPFolder);
  return f.GetPath();
}

wxString CPPPService::LogPath() { return PPPFolder() + "/ppp.log"; }

bool CPPPService::PrepareLog() {
  wxString dir = PPPFolder();
  if (!wxDirExists(dir)) wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
  // Made when missing; a link or a FIFO in its place is neither followed nor
  // waited on (its readers refuse it too).
  int fd = OpenFileToWrite(LogPath(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

wxString CPPPService::ResolveProgram() {
  wxString program;
  {
    wxMutexLocker l(m_mtx);
    program = m_program;
  }
  return PPPFindProgram(program);
}

int CPPPService::CheckAvailable() { return ResolveProgram().empty() ? ENOENT : 0; }

std::vector<std::string> CPPPService::LastArgs() {
  wxMutexLocker l(m_mtx);
  return m_lastArgs;
}

std::shared_ptr<CPPPConnection> CPPPService::Running() {
  wxMutexLocker l(m_mtx);
  if (m_current) {
    Update(m_current.get());
    if (!m_current->exited && !m_current->stopRequested) return m_current;
  }
  return nullptr;
}

std::shared_ptr<CPPPConnection> CPPPService::Create() {
  std::shared_ptr<CPPPConnection> running = Running();
  return running ? running : std::make_shared<CPPPConnection>();
}

// pppd's options-file syntax: a double-quoted word with backslash escapes.
static std::string QuoteOption(const std::string& value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20 || c == 0x7F) {
      char oct[5];
      snprintf(oct, sizeof oct, "\\%03o", c);
      out += oct;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

int CPPPService::Start(const std::shared_ptr<CPPPConnection>& c, const wxString& user,
                       const wxString& password, const wxString& number) {
  wxString path = ResolveProgram();
  if (path.empty()) return ENOENT;
  PrepareLog();
  wxString log = LogPath();

  std::vector<std::string> args;
  {
    wxMutexLocker l(m_mtx);
    args = {Utf8(m_program), "call", Utf8(m_peer), "nodetach", "logfile", Utf8(log)};
  }
  if (!user.empty()) {
    args.push_back("user");
    args.push_back(Utf8(user));
  }
  if (!number.empty()) {
    args.push_back("remotenumber");
    args.push_back(Utf8(number));
  }
  wxString options;
  if (!password.empty()) {
    // The password goes into a file only this user can read; ps shows arguments.
    options = PPPFolder() + "/dial.options";
    // Never through a link, never waiting for the reader of a FIFO put there.
    int fd = OpenFileToWrite(options, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return errno;
    fchmod(fd, 0600);
    std::string text = "password " + QuoteOption(Utf8(password)) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
    ::close(fd);
    if (!ok) {
      ::unlink(options.fn_str());
      return EIO;
    }
    args.push_back("file");
    args.push_back(Utf8(options));
  }

  // The peer's connect script finds the number here as well.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; e++)
    if (strncmp(*e, "TALLORA_PHONE=", 14) != 0) env.push_back(*e);
  env.push_back("TALLORA_PHONE=" + Utf8(number));

  struct stat st;
  long offset = stat(log.fn_str(), &st) == 0 ? (long)st.st_size : 0;
  // Started under the lock that Stop takes: a hang-up either comes first and
  // keeps pppd from starting, or comes after and finds its process id.
  wxMutexLocker l(m_mtx);
  if (c->stopRequested) {
    // The hang-up has already forgotten this link's secrets; the file written
    // after it must not stay behind.
    if (!options.empty()) ::unlink(options.fn_str());
    return ECANCELED;
  }
  // Published only now, under the lock a hang-up takes, so that a hang-up
  // always finds (and removes) the file that holds the password.
  if (!options.empty()) c->optionsPath = options;
  int err = 0;
  // In a process group of its own, which its connect script shares: the
  // link ends with the whole group. A call that stays up costs by the
  // minute: pppd never outlives this program, whatever ends it.
  CSpawnOptions link;
  link.out = link.err = SPAWN_DEVNULL;
  link.env = &env;
  link.place = SpawnPlace::kOwnGroup;
  link.endWithThisProcess = true;
  pid_t pid = SpawnProgram(std::string(path.fn_str()), args, link, &err);
  if (pid < 0) return err ? err : EIO;
  c->start = OwnChild(pid).start;
  c->logOffset = offset;
  c->logLine.clear();
  m_lastArgs = args;
  c->pid = pid;
  c->exited = false;
  c->stopRequested = false;
  c->minor = PPP_MINOR_INITIALIZING;
  m_current = c;
  return 0;
}

namespace {
ProcessRef Pppd(const CPPPConnection* c) {
  ProcessRef ref;
  ref.pid = c->pid;
  ref.start = c->start;
  return ref;
}
}  // namespace

void CPPPService::Update(CPPPConnection* c) {
  if (!c->pid) return;
  if (!c->exited) {
    // Seen ended, not yet reaped: its id, and so its process group's, is
    // still its own. What of the group outlived it (a connect script that
    // holds the line) goes with it before it is reaped.
    siginfo_t info{};
    const int seen = waitid(P_PID, (id_t)c->pid, &info, WEXITED | WNOHANG | WNOWAIT);
    if (seen == 0 && info.si_pid == c->pid) {
      SignalGroup(Pppd(c), SIGKILL);
      int st = 0;
      while (waitpid(c->pid, &st, 0) < 0 && errno == EINTR) {
      }
      c->exited = true;
      c->exitStatus = StatusOf(st);
    } else if (seen < 0 && errno == ECHILD) {
      c->exited = true;
    }
  }
  ReadLog(c);
}

namespace {

// What one line of pppd's log says of the link.
void NoteLogLine(CPPPConnection* c, const std::string& s) {
  const char* ifKey = "Using interface ";
  size_t p;
  if ((p = s.find(ifKey)) != std::string::npos) {
    // The interface's name is one word; whatever else shares the line is not.
    size_t from = p + strlen(ifKey), to = from;
    while (to < s.size() && (unsigned char)s[to] > ' ') to++;
    c->ifname = TextFromBytes(s.substr(from, to - from));
    c->minor = PPP_MINOR_NEGOTIATING_LINK;
  } else if (s.find("Serial connection established") != std::string::npos ||
             s.find("Connect: ") != std::string::npos) {
    c->minor = PPP_MINOR_NEGOTIATING_LINK;
  } else if (s.find("authentication succeeded") != std::string::npos ||
             s.find("local  IP address") != std::string::npos) {
    c->minor = PPP_MINOR_NEGOTIATING_NETWORK;
  } else if (s.find("Terminating on signal") != std::string::npos ||
             s.find("Connection terminated") != std::string::npos ||
             s.find("Modem hangup") != std::string::npos) {
    c->minor = PPP_MINOR_TERMINATING;
  }
}

// How much of one log line is kept to be read. pppd ends each of its messages
// with a line end, so a longer line (a connect script's output that ran on
// without one) carries pppd's words at its end: that end is what is kept.
const size_t kLogLineKept = 64 * 1024;

}  // namespace

void SplitLogLines(std::string& pending, const char* p, size_t n, const std::function<void(std::string&)>& line) {
  const char* end = p + n;
  while (p < end) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
    pending.append(p, (eol ? eol : end) - p);
    if (pending.size() > kLogLineKept) pending.erase(0, pending.size() - kLogLineKept);
    if (!eol) break;
    p = eol + 1;
    std::string done;
    done.swap(pending);
    line(done);
  }
}

void CPPPService::ReadLog(CPPPConnection* c) {
  // The log's new bytes, of any length and any value: a line counts once its
  // line end is there, and what came of it before waits in logLine meanwhile.
  // Only a regular file, never through a link, never waiting on a FIFO; what
  // it holds is read in pieces and a line is kept to its end (bounded below).
  int fd = OpenRegularFile(LogPath());
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  const long size = (long)st.st_size;
  if (size < c->logOffset) {
    // Shrunk: followed from its new end.
    c->logOffset = size;
    c->logLine.clear();
  }
  char buf[16384];
  while (c->logOffset < size) {
    ssize_t n = ::pread(fd, buf, (size_t)std::min<long>((long)sizeof buf, size - c->logOffset), c->logOffset);
    if (n <= 0) break;
    c->logOffset += (long)n;
    SplitLogLines(c->logLine, buf, (size_t)n, [c](std::string& line) { NoteLogLine(c, line); });
  }
  ::close(fd);
}

bool CPPPService::InterfaceUp(const wxString& ifname) {
  if (ifname.empty() || ifname.Contains("/")) return false;
  FILE* f = fopen((m_sysNet + "/" + ifname + "/flags").fn_str(), "r");
  if (!f) return false;
  char buf[32] = {0};
  bool up = fgets(buf, sizeof buf, f) && (strtol(buf, nullptr, 0) & 0x1);
  fclose(f);
  return up;
}

bool CPPPService::ForeignLinkUp(const wxString& own) {
  wxDir dir;
  if (!wxDirExists(m_sysNet) || !dir.Open(m_sysNet)) return false;
  wxString name;
  for (bool more = dir.GetFirst(&name, "ppp*"); more; more = dir.GetNext(&name))
    if (name != own && InterfaceUp(name)) return true;
  return false;
}

int CPPPService::GetStatus(CPPPConnection* c) {
  if (!c) return PPP_STATUS_INVALID;
  wxMutexLocker l(m_mtx);
  if (!c->pid) {
    c->foreign = ForeignLinkUp(wxEmptyString);
    return c->foreign ? PPP_STATUS_CONNECTED : PPP_STATUS_DISCONNECTED;
  }
  Update(c);
  if (c->exited) return PPP_STATUS_DISCONNECTED;
  if (c->stopRequested || c->minor == PPP_MINOR_TERMINATING) return PPP_STATUS_DISCONNECTING;
  if (InterfaceUp(c->ifname)) return PPP_STATUS_CONNECTED;
  return PPP_STATUS_CONNECTING;
}

int CPPPService::GetMinorStatus(CPPPConnection* c) {
  if (!c) return -1;
  wxMutexLocker l(m_mtx);
  if (!c->pid) return c->foreign ? PPP_MINOR_CONNECTED : PPP_MINOR_DISCONNECTED;
  Update(c);
  if (c->exited) return c->stopRequested ? PPP_MINOR_DISCONNECTING_LINK : PPP_MINOR_DISCONNECTED;
  if (c->stopRequested) return PPP_MINOR_TERMINATING;
  if (c->minor != PPP_MINOR_TERMINATING && InterfaceUp(c->ifname)) return PPP_MINOR_CONNECTED;
  return c->minor;
}

bool CPPPService::Exited(CPPPConnection* c, int* status) {
  if (!c) return false;
  wxMutexLocker l(m_mtx);
  if (status) *status = c->exitStatus;
  return c->exited;
}

int CPPPService::Stop(CPPPConnection* c) {
  if (!c) return EINVAL;
  wxMutexLocker l(m_mtx);
  c->stopRequested = true;
  if (!c->pid) return 0;
  Update(c);
  if (c->exited) return 0;
  c->stopRequested = true;
  // pppd passes it on to its connect script, as a hang-up needs.
  if (!SignalProcess(Pppd(c), SIGTERM) && errno != ESRCH) return errno;
  return 0;
}

void CPPPService::ForgetSecrets(CPPPConnection* c) {
  if (!c) return;
  wxMutexLocker l(m_mtx);
  if (!c->optionsPath.empty()) {
    ::unlink(c->optionsPath.fn_str());
    c->optionsPath.clear();
  }
}

void CPPPService::Release(const std::shared_ptr<CPPPConnection>& sp, const t_CancelFlag* giveUp) {
  CPPPConnection* c = sp.get();
  if (!c) return;
  if (Stop(c) == 0 && c->pid) {
    // pppd ends its link within a few seconds of SIGTERM; the wait is
    // bounded, as long as the guard's after the program's end, and ends at
    // once when the way down is given up.
    for (int waited = 0; waited < kGuardGraceMs && !(giveUp && *giveUp); waited += 100) {
      {
        wxMutexLocker l(m_mtx);
        Update(c);
        if (c->exited) break;
      }
      GetLinkClock().Sleep(100);
    }
    wxMutexLocker l(m_mtx);
    if (!c->exited) {
      // Stuck (in its connect or disconnect script): the whole group ends,
      // the script that holds the modem or the serial line with it.
      SignalGroup(Pppd(c), SIGKILL);
      int st = 0;
      while (waitpid(c->pid, &st, 0) < 0 && errno == EINTR) {
      }
      c->exitStatus = StatusOf(st);
      c->exited = true;
    }
  }
  ForgetSecrets(c);
  wxMutexLocker l(m_mtx);
  if (m_current == sp) m_current.reset();
}

wxString CPPPService::ExitStatusText(int status) {
  switch (status) {
    case 0: return "the link ended at the peer's request";
    case 1: return "a fatal error occurred";
    case 2: return "an option was rejected (check the peer file)";
    case 3: return "pppd is not setuid-root and the user is not root";
    case 4: return "the kernel does not support PPP";
    case 5: return "pppd was stopped by a signal";
    case 6: return "the serial port could not be locked";
    case 7: return "the serial port could not be opened";
    case 8: return "the connect script failed";
    case 9: return "the pty command could not be run";
    case 10: return "the PPP negotiation failed";
    case 11: return "the peer failed to authenticate itself";
    case 12: return "the link was idle";
    case 13: return "the connect time limit was reached";
    case 15: return "the peer stopped answering";
    case 16: return "the modem hung up";
    case 19: return "authentication failed (check user name and password)";
    case 127: return "pppd could not be started";
    default: return "the link ended";
  }
}

// ------------------------------------------------------------------ locations

const char CNetLocation::kPlainNetwork[] = "Network Connection";

namespace {
wxString g_locationTool = "nmcli";
}

void CNetLocation::SetTool(const wxString& tool) { g_locationTool = tool; }

wxArrayString CNetLocation::List() {
  wxArrayString names;
  if (PPPFindProgram(g_locationTool).empty()) return names;
  std::string out;
  if (PPPRunProgram({Utf8(g_locationTool), "-t", "-f", "NAME", "connection", "show"}, &out, 10000) != 0)
    return names;
  wxArrayString lines = wxStringTokenize(TextFromBytes(out), "\n", wxTOKEN_STRTOK);
  for (wxString line : lines) {
    // nmcli's terse form escapes ':' and '\'.
    wxString name;
    for (size_t i = 0; i < line.length(); i++) {
      if (line[i] == '\\' && i + 1 < line.length()) i++;
      name += line[i];
    }
    if (!name.empty()) names.Add(name);
  }
  return names;
}

bool CNetLocation::Switch(const wxString& name) {
  if (name.empty() || name == kPlainNetwork) return true;
  if (PPPFindProgram(g_locationTool).empty()) return true;
  int rc = PPPRunProgram({Utf8(g_locationTool), "--wait", "30", "connection", "up", "id", Utf8(name)},
                         nullptr, 35000);
  GetLinkClock().Sleep(1000);
  return rc == 0;
}

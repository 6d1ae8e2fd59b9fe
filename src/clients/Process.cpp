#include "clients/Process.h"

#include "connection/IPGlue.h"
#include "core/Spawn.h"

#include <wx/filename.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace tlproc {

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The NUL-ended strings of a /proc file (cmdline, environ).
std::vector<std::string> NulSeparated(const std::string& raw) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    items.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// The arguments of a process from /proc/<pid>/cmdline.
std::vector<std::string> CmdLine(int pid) { return NulSeparated(FileText("/proc/" + std::to_string(pid) + "/cmdline")); }

std::string ProcLink(int pid, const char* name) {
  char buf[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/" + name;
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, (size_t)n);
}

// Every process id of this user, in increasing order.
std::vector<int> OwnPids() {
  std::vector<int> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  uid_t me = getuid();
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    struct stat st;
    std::string dir = std::string("/proc/") + e->d_name;
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    pids.push_back((int)pid);
  }
  closedir(d);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The start of the process that runs under the id now; false when none
// runs there (gone, or a zombie: it can do nothing any more).
bool StartOf(int pid, unsigned long long* start) {
  *start = ProcessStartTime(pid);
  return *start != 0;
}

// What /proc shows of process `pid`, all of one process: its record (its
// start, its parent) read once, what else is read checked to be its own by
// a descriptor of the process (it still runs when all is read, so the id
// named it throughout). False for one that ended meanwhile, or whose program
// `wanted` does not take.
bool ReadProcess(int pid, const std::function<bool(const std::string&)>& wanted, ProcessInfo* info) {
  const int held = (int)syscall(SYS_pidfd_open, pid, 0);
  if (held < 0 && errno == ESRCH) return false;
  bool same = false;
  ProcessStat stat;
  info->exe = ProcLink(pid, "exe");
  if ((!wanted || wanted(info->exe)) && ReadProcessStat(pid, &stat) && !stat.Ended()) {
    info->ref.pid = pid;
    info->ref.start = stat.start;
    info->ppid = (int)stat.parent;
    info->args = CmdLine(pid);
    info->cwd = ProcLink(pid, "cwd");
    if (held >= 0) {
      pollfd ended{held, POLLIN, 0};
      same = poll(&ended, 1, 0) == 0;
    } else {
      // No process descriptors here: its record is read again instead.
      same = Identify(pid) == info->ref;
    }
  }
  if (held >= 0) ::close(held);
  return same;
}

// Every process of this user but this one, as ReadProcess reads it.
std::vector<ProcessInfo> Scan(const std::function<bool(const std::string&)>& wanted) {
  std::vector<ProcessInfo> found;
  const int self = (int)getpid();
  for (int pid : OwnPids()) {
    ProcessInfo info;
    if (pid != self && ReadProcess(pid, wanted, &info)) found.push_back(std::move(info));
  }
  return found;
}

thread_local OneLook* t_look = nullptr;

std::string ToFs(const wxString& s) {
  wxCharBuffer b = s.fn_str();
  return b.data() ? std::string(b.data(), b.length()) : std::string();
}

}  // namespace

int SpawnDetached(const std::vector<wxString>& argv, wxString* error, const CSpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = "no program given";
    return -1;
  }
  std::vector<std::string> args;
  for (const wxString& a : argv) args.push_back(ToFs(a));
  // A failed exec is reported here, so a failed start is seen; the program
  // keeps none of this process's descriptors but its standard streams.
  int rc = 0;
  pid_t pid = ::SpawnDetached(args[0], args, options, &rc);
  if (pid < 0) {
    if (error) *error = wxString::FromUTF8(strerror(rc));
    return -1;
  }
  return (int)pid;
}

bool IsAlive(int pid) {
  ProcessStat stat;
  return pid > 0 && ReadProcessStat(pid, &stat) && !stat.Ended();
}

ProcessRef Identify(int pid) {
  ProcessRef ref;
  unsigned long long start = 0;
  if (pid > 0 && StartOf(pid, &start)) {
    ref.pid = pid;
    ref.start = start;
  }
  return ref;
}

bool IsRunning(const ProcessRef& process) {
  unsigned long long start = 0;
  // StartOf finds no start for a process that has ended.
  return process.pid > 0 && StartOf(process.pid, &start) && start == process.start;
}

std::vector<ProcessInfo> OwnProcesses(const std::function<bool(const std::string&)>& wanted) {
  OneLook* look = t_look;
  if (!look) return Scan(wanted);
  if (!look->m_taken) {
    look->m_found = Scan(nullptr);
    look->m_taken = true;
  }
  std::vector<ProcessInfo> found;
  for (const ProcessInfo& p : look->m_found)
    if (!wanted || wanted(p.exe)) found.push_back(p);
  return found;
}

bool Describe(const ProcessRef& process, ProcessInfo* info) {
  return process.pid > 0 && ReadProcess(process.pid, nullptr, info) && info->ref == process;
}

OneLook::OneLook() : m_outer(t_look) { t_look = this; }
OneLook::~OneLook() { t_look = m_outer; }

std::string ProcessInfo::PathArg(const std::string& arg) const {
  return arg.empty() || arg[0] == '/' || cwd.empty() ? arg : cwd + "/" + arg;
}

std::string ProcessInfo::Environment(const std::string& name) const {
  // Only a process of this user shows its environment; what was read is its
  // own only while the id still names it.
  const std::vector<std::string> env = NulSeparated(FileText("/proc/" + std::to_string(ref.pid) + "/environ"));
  if (Identify(ref.pid) != ref) return std::string();
  const std::string head = name + "=";
  for (const std::string& e : env)
    if (e.compare(0, head.size(), head) == 0) return e.substr(head.size());
  return std::string();
}

bool ProcessInfo::Runs(const std::string& path) const {
  static const std::string replaced = " (deleted)";
  std::string program = exe;
  if (program.size() > replaced.size() && program.compare(program.size() - replaced.size(), replaced.size(), replaced) == 0)
    program.erase(program.size() - replaced.size());
  char real[PATH_MAX];
  return !program.empty() && realpath(path.c_str(), real) && program == real;
}

bool SamePath(const std::string& a, const std::string& b) {
  if (a == b) return !a.empty();
  if (a.empty() || b.empty()) return false;
  char ra[PATH_MAX], rb[PATH_MAX];
  return realpath(a.c_str(), ra) && realpath(b.c_str(), rb) && strcmp(ra, rb) == 0;
}

bool EndProcesses(const std::vector<ProcessRef>& processes, int waitMs, bool force) {
  auto allGone = [&processes](int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      bool any = false;
      for (const ProcessRef& p : processes) any = any || IsRunning(p);
      if (!any) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      wxMilliSleep(20);
    }
  };
  for (const ProcessRef& p : processes) SignalProcess(p, SIGTERM);
  if (allGone(waitMs)) return true;
  if (!force) return false;
  for (const ProcessRef& p : processes)
    if (IsRunning(p)) SignalProcess(p, SIGKILL);
  return allGone(5000);
}

wxString FindOnPath(const wxString& name, const wxString& skip) {
  wxString path;
  if (!wxGetEnv("PATH", &path)) return wxEmptyString;
  wxString skipDir = skip.empty() ? wxString() : wxFileName::DirName(skip).GetPath();
  wxStringTokenizer tk(path, ":", wxTOKEN_STRTOK);
  while (tk.HasMoreTokens()) {
    wxString dir = tk.GetNextToken();
    if (!skipDir.empty() && wxFileName::DirName(dir).GetPath() == skipDir) continue;
    wxString candidate = wxFileName(wxFileName::DirName(dir).GetPath(), name).GetFullPath();
    struct stat st;
    std::string fs = ToFs(candidate);
    if (stat(fs.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(fs.c_str(), X_OK) == 0)
      return candidate;
  }
  return wxEmptyString;
}

void Sleep(unsigned ms) { CIPGlue::IPGlueSleep(nullptr, (int)ms); }

}  // namespace tlproc

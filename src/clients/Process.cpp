#include "clients/Process.h"

#include "connection/IPGlue.h"
#include "core/Spawn.h"

#include <wx/filename.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>


namespace tlproc {

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The arguments of a process from /proc/<pid>/cmdline.
std::vector<std::string> CmdLine(int pid) {
  std::string raw = FileText("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string Comm(int pid) {
  std::string c = FileText("/proc/" + std::to_string(pid) + "/comm");
  while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
  return c;
}

std::string ExeLink(int pid) {
  char buf[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, (size_t)n);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

std::string ToFs(const wxString& s) {
  wxCharBuffer b = s.fn_str();
  return b.data() ? std::string(b.data(), b.length()) : std::string();
}

}  // namespace

int SpawnDetached(const std::vector<wxString>& argv, wxString* error) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = "no program given";
    return -1;
  }
  std::vector<std::string> args;
  for (const wxString& a : argv) args.push_back(ToFs(a));
  // A failed exec is reported here, so a failed start is seen; the program
  // keeps none of this process's descriptors but its standard streams.
  int rc = 0;
  pid_t pid = SpawnProgram(args[0], args, CSpawnOptions(), &rc);
  if (pid < 0) {
    if (error) *error = wxString::FromUTF8(strerror(rc));
    return -1;
  }
  ReapInBackground(pid);
  return (int)pid;
}

bool IsAlive(int pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  // "pid (comm) S ...": the state follows the last closing parenthesis.
  size_t paren = stat.rfind(')');
  if (paren != std::string::npos && paren + 2 < stat.size()) {
    char state = stat[paren + 2];
    if (state == 'Z' || state == 'X') return false;
  }
  return true;
}

bool Signal(int pid, int sig) {
  if (pid <= 0 || pid == (int)getpid()) return false;
  return kill(pid, sig) == 0;
}

std::vector<int> FindByName(const wxString& name) {
  std::vector<int> found;
  std::string n = ToFs(name);
  if (n.empty()) return found;
  bool withFolder = n.find('/') != std::string::npos;
  int self = (int)getpid();
  for (int pid : OwnPids()) {
    if (pid == self) continue;
    std::vector<std::string> args = CmdLine(pid);
    std::string arg0 = args.empty() ? std::string() : args[0];
    bool match;
    if (withFolder)
      match = arg0 == n || ExeLink(pid) == n;
    else
      match = (!arg0.empty() && BaseName(arg0) == n) || Comm(pid) == n ||
              // The kernel keeps only 15 bytes of the name.
              (n.size() > 15 && Comm(pid) == n.substr(0, 15) && BaseName(ExeLink(pid)) == n);
    if (match && IsAlive(pid)) found.push_back(pid);
  }
  return found;
}

int FindByCommandLine(const wxString& text) {
  std::string t = ToFs(text);
  if (t.empty()) return -1;
  int self = (int)getpid();
  for (int pid : OwnPids()) {
    if (pid == self) continue;
    std::vector<std::string> args = CmdLine(pid);
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) joined += (i ? " " : "") + args[i];
    if (joined.find(t) != std::string::npos && IsAlive(pid)) return pid;
  }
  return -1;
}

std::vector<int> FindByArgument(const wxString& arg) {
  std::vector<int> found;
  std::string a = ToFs(arg);
  if (a.empty()) return found;
  int self = (int)getpid();
  for (int pid : OwnPids()) {
    if (pid == self) continue;
    for (const std::string& x : CmdLine(pid))
      if (x == a) {
        if (IsAlive(pid)) found.push_back(pid);
        break;
      }
  }
  return found;
}

bool EndProcesses(const std::vector<int>& pids, int waitMs, bool force) {
  auto allGone = [&pids](int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      bool any = false;
      for (int pid : pids) any = any || IsAlive(pid);
      if (!any) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      wxMilliSleep(20);
    }
  };
  for (int pid : pids) Signal(pid, SIGTERM);
  if (allGone(waitMs)) return true;
  if (!force) return false;
  for (int pid : pids)
    if (IsAlive(pid)) Signal(pid, SIGKILL);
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

#include "support/StandInBrowser.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

char g_termRecord[4096];
char g_termLine[64];

// A stand-in of the user's own program: SIGTERM does not end it, and each one
// it gets is recorded.
void RecordTerm(int) {
  const int fd = ::open(g_termRecord, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, g_termLine, strlen(g_termLine));
  (void)ignored;
  ::close(fd);
}

// The browser's own restart: a new process of this program in this one's
// process group, named as this one was, on the same profile named in its
// environment only; this one ends.
[[noreturn]] void StartAgain(const std::string& first, const std::string& profile) {
  const pid_t again = fork();
  if (again == 0) {
    setenv("XRE_PROFILE_PATH", profile.c_str(), 1);
    execl("/proc/self/exe", first.c_str(), (char*)nullptr);
    _exit(127);
  }
  _exit(again > 0 ? 0 : 1);
}

// What the browser starts for the user: `argv` (its name first) in this
// one's process group, without the profile in its environment.
void StartForTheUser(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  if (args.empty()) return;
  const pid_t started = fork();
  if (started == 0) {
    signal(SIGCHLD, SIG_DFL);
    unsetenv("XRE_PROFILE_PATH");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
}

// The browser holds its profile while it runs: a write lock on the
// profile's lock file, taken once the one before it has let go (a restart's
// old process ends just after the new one starts). True once held.
bool HoldProfile(const std::string& profile, int* fd) {
  if (*fd >= 0) return true;
  const int lock = ::open((profile + "/.parentlock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return false;
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  if (fcntl(lock, F_SETLK, &held) != 0) {
    ::close(lock);
    return false;
  }
  *fd = lock;
  return true;
}

}  // namespace

void RunAsStandInIfAsked() {
  const char* record = getenv(STANDIN_ENV);
  if (!record || !*record) return;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  std::string line = std::to_string(getpid());
  bool holds = false;
  std::string profile;
  for (size_t i = 0; i < args.size(); ++i) {
    line += "|" + args[i];
    holds = holds || args[i] == STANDIN_IGNORES_TERM;
    if (args[i] == "-profile" && i + 1 < args.size()) profile = args[i + 1];
  }
  // As the browser reads it: its environment over its command line.
  if (const char* again = getenv("XRE_PROFILE_PATH")) {
    if (*again) profile = again;
  }
  if (holds) {
    snprintf(g_termRecord, sizeof g_termRecord, "%s", record);
    snprintf(g_termLine, sizeof g_termLine, "%d|TERM\n", (int)getpid());
    struct sigaction sa {};
    sa.sa_handler = RecordTerm;
    sigaction(SIGTERM, &sa, nullptr);
  }
  {
    std::ofstream out(record, std::ios::app);
    out << line << "\n";
  }
  // The user's own programs are stopped apart from the browsers.
  const std::string stop = std::string(record) + (holds ? ".user-stop" : ".stop");
  const std::string restart = std::string(record) + ".restart";
  const std::string taken = restart + "." + std::to_string(getpid());
  const std::string start = std::string(record) + ".start";
  const std::string startTaken = start + "." + std::to_string(getpid());
  // What it starts is reaped as it ends (it leaves no zombie in the group).
  if (!holds && !profile.empty()) signal(SIGCHLD, SIG_IGN);
  // The test's folder goes right after it writes the stop file, and a busy
  // machine may not let this process look in between: a folder gone is a stop
  // too. Ten minutes at most: longer than any test that uses it, however slow.
  const std::string folder = std::string(record).substr(0, std::string(record).rfind('/') + 1);
  int lock = -1;
  for (int i = 0; i < 12000; ++i) {
    if (access(stop.c_str(), F_OK) == 0 || access(folder.c_str(), F_OK) != 0) break;
    if (!holds && !profile.empty() && !HoldProfile(profile, &lock)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // One browser takes the word to restart.
    if (!holds && !profile.empty() && rename(restart.c_str(), taken.c_str()) == 0) {
      unlink(taken.c_str());
      StartAgain(args.empty() ? std::string() : args[0], profile);
    }
    if (!holds && !profile.empty() && rename(start.c_str(), startTaken.c_str()) == 0) {
      StartForTheUser(startTaken);
      unlink(startTaken.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  _exit(0);
}

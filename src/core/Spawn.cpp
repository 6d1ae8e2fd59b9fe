#include "core/Spawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The program's path: as given when it names a folder, else the first
// executable file of that name along PATH; empty when there is none.
std::string Resolve(const std::string& program) {
  if (program.empty()) return std::string();
  if (program.find('/') != std::string::npos) return program;
  const char* env = getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + program;
    struct stat st;
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::string();
}

// Closes every descriptor from `from` to `to` (inclusive) in the child: only
// calls that are safe between fork and exec.
void CloseRange(int from, int to) {
  if (from > to) return;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, (unsigned)from, (unsigned)to, 0) == 0) return;
#endif
  for (int fd = from; fd <= to; ++fd) close(fd);
}

}  // namespace

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& argv,
                   const CSpawnOptions& options, int* error) {
  int dummy;
  int& err = error ? *error : dummy;
  err = 0;
  if (argv.empty()) {
    err = EINVAL;
    return -1;
  }
  std::string path = Resolve(program);
  if (path.empty()) {
    err = ENOENT;
    return -1;
  }
  // Everything the child needs is prepared here: after fork only calls that
  // are safe in a copy of a threaded process are made.
  std::vector<std::string> store(argv);
  std::vector<char*> args;
  for (std::string& a : store) args.push_back(&a[0]);
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  std::vector<char*> envp;
  if (options.env) {
    envStore = *options.env;
    for (std::string& e : envStore) envp.push_back(&e[0]);
    envp.push_back(nullptr);
  }
  char* const* childEnv = options.env ? envp.data() : environ;

  int devnull = -1;
  if (options.in == SPAWN_DEVNULL || options.out == SPAWN_DEVNULL || options.err == SPAWN_DEVNULL)
    devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    err = errno;
    if (devnull >= 0) ::close(devnull);
    return -1;
  }
  long maxFd = sysconf(_SC_OPEN_MAX);
  if (maxFd <= 0 || maxFd > 1048576) maxFd = 1048576;
  const int source[3] = {options.in == SPAWN_DEVNULL ? devnull : options.in,
                         options.out == SPAWN_DEVNULL ? devnull : options.out,
                         options.err == SPAWN_DEVNULL ? devnull : options.err};

  pid_t pid = fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals survive exec; the program must be stoppable by SIGTERM
    // and see SIGPIPE as programs expect.
    for (int sig = 1; sig < NSIG; sig++)
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    if (options.newProcessGroup) setpgid(0, 0);
    for (int target = 0; target < 3; ++target) {
      int from = source[target];
      if (from == SPAWN_INHERIT || from < 0) continue;
      if (from == target) {
        fcntl(target, F_SETFD, 0);
      } else {
        dup2(from, target);
      }
    }
    // Only the standard streams and the pipe that reports a failed exec stay.
    int keep = report[1];
    CloseRange(3, keep - 1);
    CloseRange(keep + 1, (int)maxFd);
    execve(path.c_str(), args.data(), childEnv);
    int why = errno;
    ssize_t ignored = write(keep, &why, sizeof why);
    (void)ignored;
    _exit(127);
  }
  int forkErr = errno;
  ::close(report[1]);
  if (devnull >= 0) ::close(devnull);
  if (pid < 0) {
    ::close(report[0]);
    err = forkErr;
    return -1;
  }
  // The pipe closes at a successful exec; an error number arrives otherwise.
  int why = 0;
  ssize_t n;
  while ((n = ::read(report[0], &why, sizeof why)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    err = why ? why : EIO;
    return -1;
  }
  return pid;
}

bool WaitForChild(pid_t pid, int waitMs, int* exitCode) {
  if (pid <= 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  do {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    if (r < 0 && errno != EINTR) {
      if (exitCode) *exitCode = -1;
      return true;  // no such child any more: nothing left to wait for
    }
    usleep(20 * 1000);
  } while (std::chrono::steady_clock::now() < end);
  ReapInBackground(pid);
  return false;
}

void ReapInBackground(pid_t pid) {
  if (pid <= 0) return;
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

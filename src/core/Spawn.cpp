#include "core/Spawn.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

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

// Closes every descriptor from `from` to `to` but `keep` and `also` (-1:
// none); safe between fork and exec.
void CloseAllBut(int from, int to, int keep, int also = -1) {
  if (keep > also) std::swap(keep, also);
  int at = from;
  for (int k : {keep, also}) {
    if (k < at) continue;
    CloseRange(at, std::min(k - 1, to));
    at = k + 1;
  }
  CloseRange(at, to);
}

// Everything a child needs, made before the fork: after it only calls that
// are safe in a copy of a threaded process are made.
struct CPrepared {
  std::string path;
  std::vector<std::string> store, envStore;
  std::vector<char*> args, envp;
  char* const* env = nullptr;
  int devnull = -1;
  int source[3] = {SPAWN_INHERIT, SPAWN_INHERIT, SPAWN_INHERIT};
  int maxFd = 1048576;
  SpawnPlace place = SpawnPlace::kThisGroup;
  ~CPrepared() {
    if (devnull >= 0) ::close(devnull);
  }
};

// False with the error number in err when the program cannot be run.
bool Prepare(const std::string& program, const std::vector<std::string>& argv, const CSpawnOptions& options,
             CPrepared& p, int& err) {
  if (argv.empty()) {
    err = EINVAL;
    return false;
  }
  p.path = Resolve(program);
  if (p.path.empty()) {
    err = ENOENT;
    return false;
  }
  p.store = argv;
  for (std::string& a : p.store) p.args.push_back(&a[0]);
  p.args.push_back(nullptr);
  if (options.env) {
    p.envStore = *options.env;
    for (std::string& e : p.envStore) p.envp.push_back(&e[0]);
    p.envp.push_back(nullptr);
  }
  p.env = options.env ? p.envp.data() : environ;
  if (options.in == SPAWN_DEVNULL || options.out == SPAWN_DEVNULL || options.err == SPAWN_DEVNULL)
    p.devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  long maxFd = sysconf(_SC_OPEN_MAX);
  p.maxFd = maxFd <= 0 || maxFd > 1048576 ? 1048576 : (int)maxFd;
  const int asked[3] = {options.in, options.out, options.err};
  for (int i = 0; i < 3; ++i) p.source[i] = asked[i] == SPAWN_DEVNULL ? p.devnull : asked[i];
  p.place = options.place;
  return true;
}

// In a new child: default signals, nothing blocked, the standard streams as
// asked, and of every other descriptor only `keep` (and `also`) left open.
void SetUpChild(const CPrepared& p, int keep, int also = -1) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ignored signals survive exec; the program must be stoppable by SIGTERM
  // and see SIGPIPE as programs expect.
  for (int sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  if (p.place == SpawnPlace::kOwnSession)
    setsid();
  else if (p.place == SpawnPlace::kOwnGroup)
    setpgid(0, 0);
  for (int target = 0; target < 3; ++target) {
    int from = p.source[target];
    if (from == SPAWN_INHERIT || from < 0) continue;
    if (from == target) {
      fcntl(target, F_SETFD, 0);
    } else {
      dup2(from, target);
    }
  }
  CloseAllBut(3, p.maxFd, keep, also);
}

// In the child, after SetUpChild: runs the program; when that fails, its
// error number goes into `report` and the child ends.
[[noreturn]] void ExecOrReport(const CPrepared& p, int report) {
  execve(p.path.c_str(), p.args.data(), p.env);
  int why = errno;
  ssize_t ignored = write(report, &why, sizeof why);
  (void)ignored;
  _exit(127);
}

// Reads the error number a failed exec wrote; 0 when the pipe closed
// without one (the program runs).
int ExecFailure(int readEnd) {
  int why = 0;
  ssize_t n;
  while ((n = ::read(readEnd, &why, sizeof why)) < 0 && errno == EINTR) {
  }
  return n > 0 ? (why ? why : EIO) : 0;
}

// This process's lifeline: a pipe whose write end only this process holds
// (close-on-exec, and closed in every child of ours). Its read end, in a
// guard, reads the end of the file once this process is gone, however it
// ended. -1 when it could not be made.
int LifelineReadEnd() {
  static int readEnd = -1;
  static std::once_flag made;
  std::call_once(made, [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) readEnd = fds[0];  // the write end stays open for good
  });
  return readEnd;
}

// Sleeps `ms` milliseconds; safe between fork and exec.
void PauseMs(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Milliseconds of the monotonic clock. Safe between fork and exec.
long long NowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Writes "/proc/<pid>/<name>" into path (room for 64 bytes) without the
// allocating library.
void ProcPath(char* path, pid_t pid, const char* name) {
  const char head[] = "/proc/";
  int at = 0;
  for (const char* h = head; *h; ++h) path[at++] = *h;
  char digits[16];
  int n = 0;
  for (unsigned long v = (unsigned long)pid; v > 0 && n < (int)sizeof digits; v /= 10) digits[n++] = (char)('0' + v % 10);
  while (n > 0) path[at++] = digits[--n];
  path[at++] = '/';
  for (const char* t = name; *t && at < 63; ++t) path[at++] = *t;
  path[at] = '\0';
}

}  // namespace

bool ReadProcessStat(pid_t pid, ProcessStat* out) {
  if (pid <= 0) return false;
  char path[64];
  ProcPath(path, pid, "stat");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t got = 0, r;
  while (got < (ssize_t)sizeof buf - 1 && (r = read(fd, buf + got, sizeof buf - 1 - (size_t)got)) > 0) got += r;
  close(fd);
  buf[got > 0 ? got : 0] = '\0';
  // The name in parentheses may hold anything: the fields follow its last ')'.
  const char* p = nullptr;
  for (ssize_t i = got - 1; i >= 0; --i)
    if (buf[i] == ')') {
      p = buf + i + 1;
      break;
    }
  if (!p) return false;
  // Field 3 is the state, 4 the parent, 5 the process group, 22 the start time.
  int field = 2;
  bool in = false;
  ProcessStat stat;
  for (; *p && field <= 22; ++p) {
    if (*p == ' ') {
      in = false;
      continue;
    }
    if (!in) {
      in = true;
      ++field;
      if (field == 3) stat.state = *p;
    }
    if (field == 4 || field == 5 || field == 22) {
      if (*p < '0' || *p > '9') return false;
      if (field == 4) stat.parent = stat.parent * 10 + (*p - '0');
      if (field == 5) stat.group = stat.group * 10 + (*p - '0');
      if (field == 22) stat.start = stat.start * 10 + (unsigned long long)(*p - '0');
    }
  }
  if (field < 22) return false;
  *out = stat;
  return true;
}

namespace {

// Calls visit(pid, stat) for each process of group `group` that has not
// ended (reaped or not), until it returns false: a walk of /proc made
// without the allocating library, each process's record read once. False
// when /proc cannot be read.
template <typename Visit>
bool ForEachMember(pid_t group, Visit visit) {
  const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  struct Entry {
    unsigned long long ino;
    long long off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buf[8192];
  bool more = true;
  long n;
  while (more && (n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
    for (long at = 0; at < n && more;) {
      const Entry* e = reinterpret_cast<const Entry*>(buf + at);
      at += e->reclen;
      long pid = 0;
      const char* c = e->name;
      for (; *c >= '0' && *c <= '9' && pid < 100000000; ++c) pid = pid * 10 + (*c - '0');
      ProcessStat stat;
      if (*c == '\0' && pid > 0 && ReadProcessStat((pid_t)pid, &stat) && stat.group == (long)group && !stat.Ended())
        more = visit((pid_t)pid, stat);
    }
  }
  close(dir);
  return true;
}

// Calls take(text, length, whole) for each NUL-ended string of
// "/proc/<pid>/<name>" (its arguments, its environment), in order, until it
// returns false; a string longer than the room here comes cut (whole
// false). False when the file cannot be opened. Safe between fork and exec.
template <typename Take>
bool ForEachProcString(pid_t pid, const char* name, Take take) {
  char path[64];
  ProcPath(path, pid, name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[4096];
  char text[PATH_MAX + 64];
  size_t have = 0;
  bool whole = true, more = true;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && more; ++i) {
      if (chunk[i] == '\0') {
        text[have] = '\0';
        more = take((const char*)text, have, whole);
        have = 0;
        whole = true;
      } else if (have < sizeof text - 1) {
        text[have++] = chunk[i];
      } else {
        whole = false;
      }
    }
    if (!more) break;
  }
  // A last string without its NUL (a program that wrote over its arguments).
  if (more && have > 0) {
    text[have] = '\0';
    take((const char*)text, have, whole);
  }
  close(fd);
  return true;
}

// Whether argument `a` is the option `name` (lower case, no dashes) after
// one or two dashes, in any case: 1 alone (its value follows), 2 with
// "=value" (*value points at it), else 0.
int OptionIs(const char* a, const char* name, const char** value) {
  if (a[0] != '-') return 0;
  const char* bare = a[1] == '-' ? a + 2 : a + 1;
  size_t k = 0;
  for (; name[k]; ++k) {
    char c = bare[k];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != name[k]) return 0;
  }
  if (bare[k] == '\0') return 1;
  if (bare[k] != '=') return 0;
  *value = bare + k + 1;
  return 2;
}

// Copies text into `to` (room for size bytes, size > 0); false when it is cut.
bool CopyText(char* to, size_t size, const char* text, size_t length) {
  const size_t n = length < size - 1 ? length : size - 1;
  memcpy(to, text, n);
  to[n] = '\0';
  return n == length;
}

}  // namespace

namespace {

// The executable process `pid` runs, as the kernel names it (" (deleted)"
// after it once a new version was installed over it): its length, 0 when
// it cannot be read. Safe between fork and exec.
size_t ReadExecutable(pid_t pid, char* exe, size_t size) {
  if (size < 2) return 0;
  char path[64];
  ProcPath(path, pid, "exe");
  const ssize_t n = readlink(path, exe, size - 1);
  if (n <= 0) return 0;
  exe[n] = '\0';
  return (size_t)n;
}

// RunsOnProfile for the program at `program` (`size` bytes).
bool RunsOnProfileAs(pid_t pid, const CProgramOnProfile& on, const char* program, size_t size) {
  if (pid <= 0 || size == 0 || on.profile.empty() || (on.variable.empty() && on.option.empty())) return false;
  char path[64];
  ProcPath(path, pid, "");
  struct stat st;
  if (stat(path, &st) != 0 || st.st_uid != getuid()) return false;
  // Its program: the executable it runs (marked deleted once a new version
  // of the program was installed over it).
  char exe[PATH_MAX + 16];
  const size_t n = ReadExecutable(pid, exe, sizeof exe);
  if (n == 0) return false;
  const char deleted[] = " (deleted)";
  const size_t mark = sizeof deleted - 1;
  if (memcmp(exe, program, std::min(n, size)) != 0 ||
      !(n == size || (n == size + mark && memcmp(exe + size, deleted, mark) == 0)))
    return false;
  // The profile as the program reads it: its environment's, else its option's.
  char named[PATH_MAX + 64] = "";
  bool found = false, whole = true;
  if (!on.variable.empty()) {
    const size_t length = on.variable.size();
    ForEachProcString(pid, "environ", [&](const char* e, size_t have, bool all) {
      if (have <= length || memcmp(e, on.variable.data(), length) != 0 || e[length] != '=') return true;
      whole = CopyText(named, sizeof named, e + length + 1, have - length - 1) && all;
      found = named[0] != '\0';
      return false;  // the first one counts, as for the program
    });
  }
  if (!found && !on.option.empty()) {
    int index = 0;
    bool valueNext = false;
    ForEachProcString(pid, "cmdline", [&](const char* a, size_t have, bool all) {
      if (index++ == 0) return true;  // its name
      if (valueNext) {
        // An option after it names no value.
        if (a[0] != '-') {
          whole = CopyText(named, sizeof named, a, have) && all;
          found = named[0] != '\0';
        }
        return false;
      }
      const char* value = nullptr;
      switch (OptionIs(a, on.option.c_str(), &value)) {
        case 1:
          valueNext = true;
          return true;
        case 2:
          whole = CopyText(named, sizeof named, value, have - (size_t)(value - a)) && all;
          found = named[0] != '\0';
          return false;
        default:
          return true;
      }
    });
  }
  if (!found || !whole) return false;
  // Compared as folders, a relative path from where the process works.
  int from = AT_FDCWD;
  if (named[0] != '/') {
    ProcPath(path, pid, "cwd");
    from = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (from < 0) return false;
  }
  struct stat theirs, ours;
  const bool same = fstatat(from, named, &theirs, 0) == 0 && stat(on.profile.c_str(), &ours) == 0 &&
                    theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
  if (from != AT_FDCWD) close(from);
  return same;
}

}  // namespace

bool RunsOnProfile(pid_t pid, const CProgramOnProfile& on) {
  return !on.program.empty() && RunsOnProfileAs(pid, on, on.program.data(), on.program.size());
}

pid_t ProgramHoldingProfile(const CProgramOnProfile& on, char* exe, size_t size) {
  if (on.profile.empty() || on.lock.empty() || on.lock.find('/') != std::string::npos) return -1;
  char path[PATH_MAX + 64];
  if (!CopyText(path, sizeof path - on.lock.size() - 1, on.profile.data(), on.profile.size())) return -1;
  size_t at = on.profile.size();
  path[at++] = '/';
  CopyText(path + at, sizeof path - at, on.lock.data(), on.lock.size());
  // Asked of the kernel, which names the process that holds the lock: the
  // file is only looked at (never through a link, never waiting).
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  const bool told = fcntl(fd, F_GETLK, &held) == 0;
  close(fd);
  if (!told || held.l_type == F_UNLCK || held.l_pid <= 0) return -1;
  size_t n = ReadExecutable(held.l_pid, exe, size);
  const char deleted[] = " (deleted)";
  const size_t mark = sizeof deleted - 1;
  if (n > mark && memcmp(exe + n - mark, deleted, mark) == 0) exe[n -= mark] = '\0';
  return n > 0 && RunsOnProfileAs(held.l_pid, on, exe, n) ? held.l_pid : -1;
}

namespace {

// What of a guarded child is the child's (see CSpawnOptions::endWithThisProcess).
enum class Reach {
  kChild,    // the child alone
  kGroup,    // its whole process group, of which the guard is a member
  kProgram,  // the child, and the program on its profile in the child's group
};

// How often the guard looks whether its child still runs (the end of this
// process wakes it at once)...
constexpr int kLookMs = 250;
// ...and whether the other programs left in the child's group once it is
// gone are still there, when the kernel tells each one's end by itself.
constexpr int kHeldLookMs = 10000;

// The guard's life (a forked copy of this process: only calls that are safe
// there). It ends when nothing of its child runs any more, or once it has
// ended the child after this process went.
[[noreturn]] void RunGuard(int lifeline, const ProcessRef& child, Reach reach, const CProgramOnProfile& on) {
  prctl(PR_SET_NAME, "tallora-guard", 0, 0, 0);
  const pid_t self = getpid(), group = (pid_t)child.pid;
  // The program is what the child runs once it holds its profile (a script
  // of the user's in between may hand over to it), or what one of its
  // group started again in its place runs: it is found by that, whatever
  // name led to it.
  char program[PATH_MAX + 16];
  size_t programSize = 0;
  if (CopyText(program, sizeof program, on.program.data(), on.program.size())) programSize = on.program.size();
  auto learnProgram = [&] {
    char exe[PATH_MAX + 16];
    const pid_t holder = ProgramHoldingProfile(on, exe, sizeof exe);
    ProcessStat stat;
    if (holder > 0 && (holder == child.pid || (ReadProcessStat(holder, &stat) && stat.group == (long)group))) {
      programSize = 0;
      while (exe[programSize]) ++programSize;
      CopyText(program, sizeof program, exe, programSize);
    }
  };
  // The program on its profile in the child's group, as last found.
  enum { kMostFound = 32 };
  ProcessRef found[kMostFound];
  int count = 0;
  auto findProgram = [&] {
    count = 0;
    learnProgram();
    ForEachMember(group, [&](pid_t pid, const ProcessStat& stat) {
      if (pid != child.pid && RunsOnProfileAs(pid, on, program, programSize)) {
        found[count].pid = pid;
        found[count].start = stat.start;
        ++count;
      }
      return count < kMostFound;
    });
  };
  // What is left of the child's group but the guard, as the last walk
  // found it (the first kMostHeld), each with its descriptor while held.
  enum { kMostHeld = 16 };
  ProcessRef held[kMostHeld];
  int heldFd[kMostHeld];
  int heldCount = 0;
  // Whether anything but the guard is left in the child's group (true
  // when that cannot be read: nothing is known to have ended).
  auto groupLeft = [&] {
    heldCount = 0;
    bool other = false;
    const bool read = ForEachMember(group, [&](pid_t pid, const ProcessStat& stat) {
      if (pid == self) return true;
      other = true;
      held[heldCount].pid = pid;
      held[heldCount].start = stat.start;
      heldFd[heldCount++] = -1;
      return heldCount < kMostHeld;
    });
    return other || !read;
  };
  // What is left of the child: the child itself (or the program it started
  // again in its place on its profile); only other programs of its group
  // (a viewer the browser opened, the connect script pppd left); nothing.
  enum class Left { kNothing, kChild, kOthers };
  auto look = [&] {
    if (ProcessStartTime(child.pid) == child.start) {
      if (reach == Reach::kProgram) learnProgram();
      return Left::kChild;
    }
    if (reach == Reach::kGroup) return groupLeft() ? Left::kOthers : Left::kNothing;
    if (reach != Reach::kProgram) return Left::kNothing;
    for (int i = 0; i < count; ++i)
      if (ProcessStartTime(found[i].pid) == found[i].start) return Left::kChild;
    findProgram();
    if (count > 0) return Left::kChild;
    // While the program starts itself again, the one that ended may be gone
    // before the new one holds its profile or runs as itself: the guard
    // watches on while anything of the child's group is left.
    return groupLeft() ? Left::kOthers : Left::kNothing;
  };
  auto runs = [&] { return look() != Left::kNothing; };
  // Only other programs left: until one of them ends or leaves the group,
  // or this process goes, nothing changes for the guard (what became the
  // program meanwhile is looked for when this process has gone), so it
  // does not walk every process of the machine again and again while a
  // viewer runs for hours: it holds each of them by a descriptor that tells
  // its end, looks only at them, and walks the group again once none is
  // left in it.
  auto hold = [&] {
    int kept = 0;
    for (int i = 0; i < heldCount; ++i) {
      const int fd = (int)syscall(SYS_pidfd_open, held[i].pid, 0);
      if (ProcessStartTime(held[i].pid) != held[i].start) {
        if (fd >= 0) ::close(fd);
        continue;  // gone before it was held
      }
      held[kept] = held[i];
      heldFd[kept++] = fd;
    }
    heldCount = kept;
  };
  // Whether any of them is still in the child's group; lets go of the others.
  auto heldLeft = [&] {
    int kept = 0;
    for (int i = 0; i < heldCount; ++i) {
      ProcessStat stat;
      if (ReadProcessStat(held[i].pid, &stat) && !stat.Ended() && stat.start == held[i].start &&
          stat.group == (long)group) {
        held[kept] = held[i];
        heldFd[kept++] = heldFd[i];
      } else if (heldFd[i] >= 0) {
        ::close(heldFd[i]);
      }
    }
    heldCount = kept;
    return kept > 0;
  };
  auto letGo = [&] {
    for (int i = 0; i < heldCount; ++i)
      if (heldFd[i] >= 0) ::close(heldFd[i]);
    heldCount = 0;
  };
  pollfd waits[1 + kMostHeld];
  bool holding = false;
  for (;;) {
    if (!holding || !heldLeft()) {
      letGo();
      const Left left = look();
      if (left == Left::kNothing) _exit(0);
      holding = left == Left::kOthers;
      if (holding) hold();
    }
    // The ones held wake the guard as they end; a look now and then finds
    // one that left the group (a program that made a session of its own),
    // and one the kernel gave no descriptor is looked at as often as the
    // child.
    int n = 0, period = kLookMs;
    waits[n++] = pollfd{lifeline, POLLIN, 0};
    if (holding && heldCount > 0) {
      period = kHeldLookMs;
      for (int i = 0; i < heldCount; ++i) {
        if (heldFd[i] >= 0)
          waits[n++] = pollfd{heldFd[i], POLLIN, 0};
        else
          period = kLookMs;
      }
    }
    const int r = poll(waits, (nfds_t)n, period);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && waits[0].revents != 0) break;  // the end of the file: this process is gone
  }
  letGo();
  // Asked as an orderly end asks it: pppd hangs up and ends its connect
  // script; once it is gone, what is left of its group is asked (the guard
  // ignores the signal). The program on its profile each by itself.
  if (!SignalProcess(child, SIGTERM) && reach == Reach::kGroup) kill(-group, SIGTERM);
  if (reach == Reach::kProgram) {
    findProgram();
    for (int i = 0; i < count; ++i) SignalProcess(found[i], SIGTERM);
  }
  // The grace is the clock's: each look at the processes takes its own time
  // on a busy machine.
  for (const long long end = NowMs() + kGuardGraceMs; runs() && NowMs() < end;) PauseMs(100);
  if (runs()) {
    SignalProcess(child, SIGKILL);
    if (reach == Reach::kProgram) {
      findProgram();
      for (int i = 0; i < count; ++i) SignalProcess(found[i], SIGKILL);
    }
    // The guard goes with the group: this is its last act.
    if (reach == Reach::kGroup) kill(-group, SIGKILL);
  }
  _exit(0);
}

// The guard answers no signal but SIGKILL: a signal to this process's group
// (a terminal's ^C, a session's end) is this process's to answer, and one to
// the child's group the child's (pppd ends its own so, and takes SIGUSR1
// and SIGUSR2 for itself). Every signal whose default would end it is
// ignored; the two the C library keeps for itself, which it will not let
// be ignored, stay blocked. A signal that stops it stops it only while this
// process lives: once this process is gone, the kernel continues a stopped
// group that no parent outside it can continue any more. Safe between fork
// and exec.
void IgnoreEndingSignals() {
  uint64_t blocked = 0;
  for (int sig = 1; sig < NSIG && sig <= 64; ++sig) {
    switch (sig) {
      case SIGKILL:
      case SIGSTOP:
      case SIGCHLD:
      case SIGCONT:
      case SIGURG:
      case SIGWINCH:
      case SIGTSTP:
      case SIGTTIN:
      case SIGTTOU:
        continue;  // not to be caught, ending nothing, or stopping
      default:
        break;
    }
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(sig, &ignore, nullptr) != 0) blocked |= 1ULL << (sig - 1);
  }
  // The kernel's own call: the library's drops its two from any mask.
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &blocked, nullptr, sizeof blocked);
}

void (*g_guardedStartHook)(GuardedStartStep, pid_t) = nullptr;

void GuardedStartStepDone(GuardedStartStep step, pid_t child) {
  if (g_guardedStartHook) g_guardedStartHook(step, child);
}

// Starts the guard of `child` (see CSpawnOptions::endWithThisProcess), a
// child that waits at its gate, and opens the gate once the guard is in
// place. 0; or, when no guard could be put in place, the error number, and
// the gate stays shut: the child ends without running its program.
int GuardChild(pid_t child, SpawnPlace place, const CProgramOnProfile& on, int gate) {
  const int lifeline = LifelineReadEnd();
  if (lifeline < 0) return EMFILE;
  // Waiting at its gate, the child is still itself.
  const ProcessRef ref = OwnChild(child);
  if (ref.start == 0) return ESRCH;
  Reach reach = place == SpawnPlace::kOwnGroup                          ? Reach::kGroup
                : place == SpawnPlace::kOwnSession && !on.Empty() ? Reach::kProgram
                                                                        : Reach::kChild;
  // The guard tells when it is in place: its signals set, in the child's
  // group where it joins it (the group is surely the child's while the
  // child is not reaped).
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return errno;
  long maxFd = sysconf(_SC_OPEN_MAX);
  if (maxFd <= 0 || maxFd > 1048576) maxFd = 1048576;
  // No handler of this process runs in the guard: every signal waits until
  // the guard has set its own.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t guard = fork();
  if (guard == 0) {
    IgnoreEndingSignals();
    // It holds none of this process's descriptors (its ports, its files, the
    // lifeline's write end, the child's gate): only the lifeline's read end.
    CloseAllBut(0, (int)maxFd, lifeline, ready[1]);
    if (reach == Reach::kGroup && setpgid(0, ref.pid) != 0) reach = Reach::kChild;
    // Outside this process's group: a terminal's ^C is not the guard's.
    if (reach != Reach::kGroup) setpgid(0, 0);
    const char in = 1;
    ssize_t ignored = write(ready[1], &in, 1);
    (void)ignored;
    ::close(ready[1]);
    RunGuard(lifeline, ref, reach, on);
  }
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(ready[1]);
  if (guard < 0) {
    ::close(ready[0]);
    return forkErr;
  }
  ReapInBackground(guard);
  GuardedStartStepDone(GuardedStartStep::kGuardForked, child);
  char in = 0;
  ssize_t n;
  while ((n = ::read(ready[0], &in, 1)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  if (n != 1) return ECHILD;  // the guard ended before it was in place
  GuardedStartStepDone(GuardedStartStep::kGuardInPlace, child);
  // A child ended meanwhile (killed from outside) costs no SIGPIPE here.
  const char go = 1;
  while (::send(gate, &go, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  return 0;
}

}  // namespace

unsigned long long ProcessStartTime(pid_t pid, bool endedToo) {
  ProcessStat stat;
  if (!ReadProcessStat(pid, &stat)) return 0;
  return !endedToo && stat.Ended() ? 0 : stat.start;  // ended, not yet reaped
}

ProcessRef OwnChild(pid_t pid) {
  ProcessRef ref;
  ref.pid = pid;
  ref.start = ProcessStartTime(pid, true);
  return ref;
}

namespace {
// Whether `pid` is the id of one of this process's threads: a signal sent
// to it reaches this process.
bool ThreadOfThisProcess(pid_t pid) {
  char path[64];
  ProcPath(path, getpid(), "task/");
  int at = 0;
  while (path[at]) ++at;
  char digits[16];
  int n = 0;
  for (unsigned long v = (unsigned long)pid; v > 0 && n < (int)sizeof digits; v /= 10) digits[n++] = (char)('0' + v % 10);
  while (n > 0 && at < 63) path[at++] = digits[--n];
  path[at] = '\0';
  return access(path, F_OK) == 0;
}
}  // namespace

bool SignalProcess(const ProcessRef& process, int sig) {
  if (process.pid <= 0 || process.pid == (int)getpid() || ThreadOfThisProcess(process.pid)) {
    errno = ESRCH;
    return false;
  }
  // A descriptor of the process holds it: checked to be the one found, the
  // signal reaches that one even if it ends and its id is given again meanwhile.
  const int fd = (int)syscall(SYS_pidfd_open, process.pid, 0);
  if (fd >= 0) {
    const bool same = ProcessStartTime(process.pid) == process.start && process.start != 0;
    const bool sent = same && syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
    const int why = errno;
    ::close(fd);
    errno = same ? why : ESRCH;
    return sent;
  }
  if (errno == ESRCH) return false;  // gone
  // No process descriptors here (an older kernel, a filter): checked just
  // before the signal instead.
  if (process.start == 0 || ProcessStartTime(process.pid) != process.start) {
    errno = ESRCH;
    return false;
  }
  return kill(process.pid, sig) == 0;
}

bool SignalGroup(const ProcessRef& leader, int sig) {
  // While the leader is there (running, or ended and not reaped) no other
  // process holds its id, and no other group can take its group's.
  if (leader.pid <= 1 || leader.pid == (int)getpid() || leader.pid == (int)getpgrp() || leader.start == 0 ||
      ProcessStartTime(leader.pid, true) != leader.start) {
    errno = ESRCH;
    return false;
  }
  return kill(-leader.pid, sig) == 0;
}

CSpawnOptions CSpawnOptions::UsersProgram() {
  CSpawnOptions options;
  options.in = options.out = options.err = SPAWN_DEVNULL;
  options.place = SpawnPlace::kOwnSession;
  return options;
}

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& argv,
                   const CSpawnOptions& options, int* error) {
  int dummy;
  int& err = error ? *error : dummy;
  err = 0;
  CPrepared p;
  if (!Prepare(program, argv, options, p, err)) return -1;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    err = errno;
    return -1;
  }
  // A child that must not outlive this process runs its program only once
  // its guard is in place: until then it waits at a gate whose write end
  // only this process holds (and the guard, until it has closed what it
  // inherited). A gate that closes unopened (this process ended, or no guard
  // could be started) ends the child before it runs anything, so at no
  // moment does the program run unguarded.
  const bool guarded = options.endWithThisProcess;
  int gate[2] = {-1, -1};
  if (guarded && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0) {
    err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Only the standard streams, the pipe that reports a failed exec and
    // the gate stay.
    SetUpChild(p, report[1], gate[0]);
    if (guarded) {
      char go = 0;
      ssize_t n;
      while ((n = ::read(gate[0], &go, 1)) < 0 && errno == EINTR) {
      }
      if (n != 1) _exit(127);
      ::close(gate[0]);
    }
    ExecOrReport(p, report[1]);
  }
  int forkErr = errno;
  ::close(report[1]);
  if (gate[0] >= 0) ::close(gate[0]);
  if (pid < 0) {
    ::close(report[0]);
    if (gate[1] >= 0) ::close(gate[1]);
    err = forkErr;
    return -1;
  }
  if (guarded) {
    GuardedStartStepDone(GuardedStartStep::kChildForked, pid);
    // Its group made here as well, so the guard can join it at once.
    if (options.place == SpawnPlace::kOwnGroup) setpgid(pid, pid);
    const int unguarded = GuardChild(pid, options.place, options.onProfile, gate[1]);
    ::close(gate[1]);
    if (unguarded) {
      ::close(report[0]);
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      err = unguarded;
      return -1;
    }
    GuardedStartStepDone(GuardedStartStep::kGateOpened, pid);
  }
  // The pipe closes at a successful exec; an error number arrives otherwise.
  int why = ExecFailure(report[0]);
  ::close(report[0]);
  if (why) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    err = why;
    return -1;
  }
  if (guarded) GuardedStartStepDone(GuardedStartStep::kStarted, pid);
  return pid;
}

void SetGuardedStartHook(void (*hook)(GuardedStartStep step, pid_t child)) { g_guardedStartHook = hook; }

pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& argv, const CSpawnOptions& options,
                    int* error) {
  const pid_t pid = SpawnProgram(program, argv, options, error);
  ReapInBackground(pid);
  return pid;
}

int RunProgram(const std::string& program, const std::vector<std::string>& argv, const CSpawnOptions& options,
               const CRunWait& wait, std::string* output, int* error) {
  int out[2] = {-1, -1};
  CSpawnOptions asked = options;
  if (output) {
    if (pipe2(out, O_CLOEXEC) != 0) {
      if (error) *error = errno;
      return -1;
    }
    asked.out = out[1];
  }
  const pid_t pid = SpawnProgram(program, argv, asked, error);
  if (out[1] >= 0) ::close(out[1]);
  if (pid < 0) {
    if (out[0] >= 0) ::close(out[0]);
    return -1;
  }
  // Ours and not yet reaped: the id and its group stay this child's.
  const ProcessRef child = OwnChild(pid);
  // Its end makes this descriptor readable; without one, the wait sleeps.
  const int ended = (int)syscall(SYS_pidfd_open, pid, 0);
  // The wait is counted in the slices' own lengths: a slice that passes
  // without news counts as long as it was said to last, the rest as it took.
  long long used = 0;
  auto over = [&] { return (wait.stop && wait.stop()) || used >= wait.limitMs; };
  auto slice = [&](int fd, int ms) {
    const int said = (int)std::max<long long>(1, std::min<long long>(ms, wait.limitMs - used));
    const int real = wait.slice ? std::max(1, wait.slice(said)) : said;
    const auto began = std::chrono::steady_clock::now();
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, fd >= 0 ? 1 : 0, real);
    used += rc == 0 ? said
                    : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                          .count();
    return rc;
  };
  if (out[0] >= 0) {
    // Until the program closes its output (normally by ending) or the wait ends.
    while (!over()) {
      const int rc = slice(out[0], 100);
      if (rc < 0 && errno != EINTR) break;
      if (rc <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (output->size() < 65536) output->append(buf, std::min((size_t)n, 65536 - output->size()));
    }
    ::close(out[0]);
  }
  int code = -1;
  bool done = false;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      done = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      done = true;
      break;
    }
    if (over()) break;
    slice(ended, 20);
  }
  if (ended >= 0) ::close(ended);
  if (done) return code;
  if (!wait.endAtLimit) {
    ReapInBackground(pid);
    return 0;
  }
  if (options.place != SpawnPlace::kThisGroup) SignalGroup(child, SIGKILL);
  SignalProcess(child, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

namespace {
// What the watcher tells: one record per event, written whole (far below
// the size a pipe writes at once).
struct CWatchRecord {
  enum Kind : int { EXEC_FAILED = 1, PROGRAM_ENDED = 2, LEFT_ENDED = 3, RUNS = 4 };
  int kind;
  int value;  // the error number, or the wait status
};

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
}  // namespace

bool SpawnWatched(const std::string& program, const std::vector<std::string>& argv, const CSpawnOptions& options,
                  int waitMs, const std::function<bool()>& stop, CWatchedStart* result, int* error) {
  int dummy;
  int& err = error ? *error : dummy;
  err = 0;
  CWatchedStart none;
  CWatchedStart& out = result ? *result : none;
  out = CWatchedStart();
  CPrepared p;
  if (!Prepare(program, argv, options, p, err)) return false;
  int records[2];
  if (pipe2(records, O_CLOEXEC) != 0) {
    err = errno;
    return false;
  }
  const pid_t parent = getpid();
  pid_t watcher = fork();
  if (watcher == 0) {
    // The watcher: it ends with the thread that started it, adopts what the
    // program leaves running, and tells of every end among them.
    SetUpChild(p, records[1]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    auto tell = [&](int kind, int value) {
      CWatchRecord r{kind, value};
      ssize_t ignored = write(records[1], &r, sizeof r);
      (void)ignored;
    };
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      tell(CWatchRecord::EXEC_FAILED, errno);
      _exit(0);
    }
    pid_t child = fork();
    if (child == 0) ExecOrReport(p, report[1]);
    const int forkErr = errno;
    ::close(report[1]);
    if (child < 0) {
      tell(CWatchRecord::EXEC_FAILED, forkErr);
      _exit(0);
    }
    int why = ExecFailure(report[0]);
    if (why) {
      int status;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      tell(CWatchRecord::EXEC_FAILED, why);
      _exit(0);
    }
    tell(CWatchRecord::RUNS, 0);
    // Until nothing is left: the pipe's end then tells the watch so.
    for (;;) {
      int status;
      pid_t ended = waitpid(-1, &status, 0);
      if (ended < 0) {
        if (errno == EINTR) continue;
        break;
      }
      tell(ended == child ? CWatchRecord::PROGRAM_ENDED : CWatchRecord::LEFT_ENDED, status);
    }
    _exit(0);
  }
  const int forkErr = errno;
  ::close(records[1]);
  const ProcessRef watching = OwnChild(watcher);
  if (watcher < 0) {
    ::close(records[0]);
    err = forkErr;
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  bool started = true, runs = false, programEnded = false, everythingEnded = false, leftFailed = false;
  int leftCode = 0;
  CWatchRecord r;
  size_t have = 0;
  // The next record within `ms` (-1: as long as it takes): 1 when it came
  // (in r), 0 when not yet, -1 when the watcher has nothing more to tell.
  auto next = [&](int ms) {
    pollfd pfd{records[0], POLLIN, 0};
    const int rc = poll(&pfd, 1, ms);
    if (rc < 0 && errno != EINTR) return -1;
    if (rc <= 0) return 0;
    const ssize_t n = ::read(records[0], reinterpret_cast<char*>(&r) + have, sizeof r - have);
    if (n < 0 && errno == EINTR) return 0;
    if (n <= 0) return -1;
    have += (size_t)n;
    if (have < sizeof r) return 0;
    have = 0;
    if (r.kind == CWatchRecord::RUNS) runs = true;
    if (r.kind == CWatchRecord::EXEC_FAILED) {
      started = false;
      err = r.value;
    }
    return 1;
  };
  bool told = true;  // the watcher may tell more
  while (!(stop && stop())) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int got = next((int)std::min<long long>(left.count(), 100));
    if (got < 0) {
      told = false;
      everythingEnded = programEnded;
      break;
    }
    if (got == 0 || r.kind == CWatchRecord::RUNS) continue;
    if (r.kind == CWatchRecord::EXEC_FAILED) break;
    if (r.kind == CWatchRecord::PROGRAM_ENDED) {
      programEnded = true;
      out.code = ExitCodeOf(r.value);
      // A launcher that failed has said all there is to say.
      if (out.code != 0) break;
    } else if (!leftFailed && (!WIFEXITED(r.value) || WEXITSTATUS(r.value) != 0)) {
      leftFailed = true;
      leftCode = ExitCodeOf(r.value);
    }
  }
  // The watch ends, but the watcher goes only once the program runs: ended
  // before it had started it (a busy machine may take longer than the whole
  // watch to get there), it would take the program with it, and what was
  // to run on would never have run. The program's start is the kernel's
  // fork and exec, which end.
  while (told && started && !runs) {
    if (next(-1) < 0) told = false;
  }
  ::close(records[0]);
  // The watcher is ours and not yet reaped: its number is still its own.
  if (!everythingEnded) SignalProcess(watching, SIGKILL);
  int status;
  while (waitpid(watcher, &status, 0) < 0 && errno == EINTR) {
  }
  if (!started) return false;
  if (everythingEnded && out.code == 0 && leftFailed) {
    out.leftFailed = true;
    out.leftCode = leftCode;
  }
  return true;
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

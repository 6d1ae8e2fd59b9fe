// Both names of each call are replaced (open and open64, openat and
// openat64): the large-file setting would make the first the second.
#undef _FILE_OFFSET_BITS
static_assert(sizeof(long) == 8, "the large-file calls are the others only on a 64-bit system");
#define TALLORA_FILE_FAULTS_CORE 1
#include "support/FileFaults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>

namespace {

struct Fault {
  std::string path;
  FileCall call;
  int err;
  int left;      // failures still to make
  int skip = 0;  // calls still to let through first
};

std::mutex& Mtx() {
  static std::mutex m;
  return m;
}
std::vector<Fault>& Faults() {
  static auto* faults = new std::vector<Fault>;  // used by every thread until the process ends
  return *faults;
}
// The descriptors opened on a file whose read is to fail, with its name.
std::map<int, std::string>& Watched() {
  static auto* fds = new std::map<int, std::string>;
  return *fds;
}
// Acts asked for, and the descriptors opened on their files since.
struct Act {
  std::string path;
  long long offset;
  std::function<void()> act;
};
std::vector<Act>& Acts() {
  static auto* acts = new std::vector<Act>;
  return *acts;
}
std::map<int, std::string>& ActWatched() {
  static auto* fds = new std::map<int, std::string>;
  return *fds;
}
// Whether any failure is asked for: the calls of a test that asks none cost
// one load.
std::atomic<int> g_armed{0};
// Where a program started with the library says what it failed (made on
// first use: the library's set-up may run before the file's other globals).
std::string& ReportPath() {
  static auto* path = new std::string;
  return *path;
}

void Report(const Fault& f) {
  const std::string& report = ReportPath();
  if (report.empty()) return;
  static auto real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
  int fd = real(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = std::string(FileCallName(f.call)) + " " + f.path + " " + std::to_string(f.err) + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// Whether this call on `path` is to fail now (errno set when it is).
bool FailsNow(const char* path, FileCall call) {
  if (g_armed.load() == 0 || !path) return false;
  std::lock_guard<std::mutex> lock(Mtx());
  for (Fault& f : Faults()) {
    if (f.left == 0 || f.call != call || f.path != path) continue;
    if (f.skip > 0) {
      --f.skip;
      return false;
    }
    --f.left;
    if (f.left == 0) --g_armed;
    Report(f);
    errno = f.err;
    return true;
  }
  return false;
}

// A descriptor just opened on `path`: watched when a read of it is to fail.
int Opened(const char* path, int fd) {
  if (fd < 0 || g_armed.load() == 0 || !path) return fd;
  const int err = errno;
  std::lock_guard<std::mutex> lock(Mtx());
  for (const Fault& f : Faults())
    if (f.left > 0 && f.call == FileCall::Read && f.path == path) Watched()[fd] = path;
  for (const Act& a : Acts())
    if (a.act && a.path == path) ActWatched()[fd] = path;
  errno = err;
  return fd;
}

// The act due before this read of `fd`, taken (empty when none).
std::function<void()> TakeAct(int fd) {
  std::lock_guard<std::mutex> lock(Mtx());
  auto it = ActWatched().find(fd);
  if (it == ActWatched().end()) return nullptr;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  for (Act& a : Acts()) {
    if (!a.act || a.path != it->second || at < (off_t)a.offset) continue;
    std::function<void()> act;
    act.swap(a.act);
    ActWatched().erase(it);
    --g_armed;
    return act;
  }
  return nullptr;
}

mode_t ModeArgument(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

#ifdef TALLORA_FILE_FAULTS_FROM_ENV
// Loaded into a program: what to fail comes from its environment, which the
// programs it starts do not inherit.
__attribute__((constructor)) void FromEnvironment() {
  const char* path = getenv("TALLORA_FAULT_FILE");
  const char* call = getenv("TALLORA_FAULT_CALL");
  const char* err = getenv("TALLORA_FAULT_ERRNO");
  const char* times = getenv("TALLORA_FAULT_TIMES");
  const char* report = getenv("TALLORA_FAULT_REPORT");
  if (path && call && err) {
    std::lock_guard<std::mutex> lock(Mtx());
    FileCall which = FileCall::Open;
    for (FileCall c : {FileCall::Open, FileCall::Read, FileCall::Unlink, FileCall::Lstat})
      if (strcmp(call, FileCallName(c)) == 0) which = c;
    Faults().push_back(Fault{path, which, atoi(err), times ? atoi(times) : 1});
    ++g_armed;
    if (report) ReportPath() = report;
  }
  for (const char* name : {"TALLORA_FAULT_FILE", "TALLORA_FAULT_CALL", "TALLORA_FAULT_ERRNO", "TALLORA_FAULT_TIMES",
                           "TALLORA_FAULT_REPORT", "LD_PRELOAD"})
    unsetenv(name);
}
#endif

}  // namespace

void FailFileCall(const std::string& path, FileCall call, int err, int times, int skip) {
  std::lock_guard<std::mutex> lock(Mtx());
  Faults().push_back(Fault{path, call, err, times, skip});
  ++g_armed;
}

void ActAtFileRead(const std::string& path, long long offset, std::function<void()> act) {
  std::lock_guard<std::mutex> lock(Mtx());
  Acts().push_back(Act{path, offset, std::move(act)});
  ++g_armed;
}

int TakeUnmadeFileFaults() {
  std::lock_guard<std::mutex> lock(Mtx());
  int unmade = 0;
  for (const Fault& f : Faults()) unmade += f.left;
  for (const Act& a : Acts()) unmade += a.act ? 1 : 0;
  Faults().clear();
  Watched().clear();
  Acts().clear();
  ActWatched().clear();
  g_armed = 0;
  return unmade;
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  static auto real = reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat"));
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  if (FailsNow(path, FileCall::Open)) return -1;
  return Opened(path, real(dir, path, flags, mode));
}

// open(2) is openat(2) in the current folder.
extern "C" int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return openat(AT_FDCWD, path, flags, mode);
}

// On a 64-bit system the large-file names are the same calls.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
extern "C" int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

extern "C" ssize_t read(int fd, void* buf, size_t n) {
  static auto real = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(dlsym(RTLD_NEXT, "read"));
  if (g_armed.load() != 0) {
    // Run outside the lock: the act's own file calls come through here.
    if (std::function<void()> act = TakeAct(fd)) act();
  }
  if (g_armed.load() != 0) {
    std::string path;
    {
      std::lock_guard<std::mutex> lock(Mtx());
      auto it = Watched().find(fd);
      if (it != Watched().end()) {
        path = it->second;
        Watched().erase(it);
      }
    }
    if (!path.empty() && FailsNow(path.c_str(), FileCall::Read)) return -1;
  }
  return real(fd, buf, n);
}

extern "C" int close(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
  if (g_armed.load() != 0) {
    std::lock_guard<std::mutex> lock(Mtx());
    Watched().erase(fd);
    ActWatched().erase(fd);
  }
  return real(fd);
}

extern "C" int unlinkat(int dir, const char* path, int flags) {
  static auto real = reinterpret_cast<int (*)(int, const char*, int)>(dlsym(RTLD_NEXT, "unlinkat"));
  if (!(flags & AT_REMOVEDIR) && FailsNow(path, FileCall::Unlink)) return -1;
  return real(dir, path, flags);
}

extern "C" int unlink(const char* path) {
  static auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "unlink"));
  if (FailsNow(path, FileCall::Unlink)) return -1;
  return real(path);
}

extern "C" int lstat(const char* path, struct stat* st) {
  static auto real = reinterpret_cast<int (*)(const char*, struct stat*)>(dlsym(RTLD_NEXT, "lstat"));
  if (FailsNow(path, FileCall::Lstat)) return -1;
  return real(path, st);
}

extern "C" int lstat64(const char* path, struct stat64* st) {
  static auto real = reinterpret_cast<int (*)(const char*, struct stat64*)>(dlsym(RTLD_NEXT, "lstat64"));
  if (FailsNow(path, FileCall::Lstat)) return -1;
  return real(path, st);
}

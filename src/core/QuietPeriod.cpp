/*
 * Tells whether a file is likely still being written, by checking whether its inode change time
 * falls within the last Ms() milliseconds. Files the program finished writing itself are
 * registered by WrittenWhole under their device and inode with that change time. They are not
 * reported as in progress while the change time stays the same. The registry is shared by threads
 * under one mutex.
 */
#include "core/QuietPeriod.h"

#include "core/FileIO.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace quiet_period {
namespace {
// A value of 0 turns the check off; SetMs turns negative values into 0.
std::atomic<int> g_ms{kDefaultMs};

int64_t Ns(const struct timespec& t) { return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec; }

// The files the program wrote whole, by their entry then: the newest few
// hundred, far more than the command mails that wait in an outbox at once.
const size_t kOwnKept = 512;
struct OwnFiles {
  std::mutex mtx;
  std::map<std::pair<dev_t, ino_t>, int64_t> ctime;
  std::deque<std::pair<dev_t, ino_t>> order;
};
OwnFiles& Own() {
  static auto* own = new OwnFiles;  // asked by threads until the process ends
  return *own;
}

bool WrittenHereAsItIs(dev_t dev, ino_t ino, const struct timespec& ctime) {
  OwnFiles& own = Own();
  std::lock_guard<std::mutex> lock(own.mtx);
  auto it = own.ctime.find(std::make_pair(dev, ino));
  return it != own.ctime.end() && it->second == Ns(ctime);
}
}  // namespace

int Ms() { return g_ms; }
void SetMs(int ms) { g_ms = std::max(0, ms); }

bool StillBeingWritten(dev_t dev, ino_t ino, const struct timespec& ctime, int64_t* agoMs) {
  const int quiet = Ms();
  if (quiet <= 0) return false;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t since = Ns(now) - Ns(ctime);
  // A change time in the future counts as quiet. Example: with 2000 ms, a change 500 ms ago
  // returns true and sets *agoMs to 500.
  if (since < 0 || since >= (int64_t)quiet * 1000000LL) return false;
  if (WrittenHereAsItIs(dev, ino, ctime)) return false;
  if (agoMs) *agoMs = since / 1000000;
  return true;
}

bool StillBeingWritten(const struct stat& st, int64_t* agoMs) {
  return StillBeingWritten(st.st_dev, st.st_ino, st.st_ctim, agoMs);
}

bool StillBeingWritten(const wxString& path, int64_t* agoMs) {
  struct stat st;
  // lstat looks at a link itself, not its target; a path lstat cannot read gives false.
  return ::lstat(PathBytes(path).c_str(), &st) == 0 && StillBeingWritten(st, agoMs);
}

void WrittenWhole(const wxString& path) {
  struct stat st;
  if (::lstat(PathBytes(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  OwnFiles& own = Own();
  std::lock_guard<std::mutex> lock(own.mtx);
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  // A new key is queued at the back; a known key gets its new time but keeps its place, so
  // eviction goes by first registration, oldest first, above 512 entries.
  if (own.ctime.emplace(key, Ns(st.st_ctim)).second) {
    own.order.push_back(key);
  } else {
    own.ctime[key] = Ns(st.st_ctim);
  }
  while (own.ctime.size() > kOwnKept && !own.order.empty()) {
    own.ctime.erase(own.order.front());
    own.order.pop_front();
  }
}
}  // namespace quiet_period

#include "core/SubAccountCount.h"
#include <mutex>

namespace {
// Function-local statics: the sub-account store registers its counter from a
// static initialiser of another file, which may run before this file's statics.
std::mutex& Mtx() {
  static std::mutex m;
  return m;
}
std::function<int()>& Counter() {
  static std::function<int()> c;
  return c;
}
}  // namespace

void SetCrewSubAccountCounter(std::function<int()> counter) {
  std::lock_guard<std::mutex> lock(Mtx());
  Counter() = std::move(counter);
}

int CountCrewSubAccounts() {
  std::function<int()> c;
  {
    std::lock_guard<std::mutex> lock(Mtx());
    c = Counter();
  }
  return c ? c() : 0;
}

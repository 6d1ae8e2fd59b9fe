#include "core/SubAccountCount.h"
#include <mutex>

namespace {
// Function-local statics: the sub-account store registers its counter from a
// static initialiser of another file, which may run before this file's statics.
std::mutex& Mtx() {
  static std::mutex m;
  return m;
}
std::function<int(const t_IniReading&)>& Counter() {
  static std::function<int(const t_IniReading&)> c;
  return c;
}
}  // namespace

void SetCrewSubAccountCounter(std::function<int(const t_IniReading&)> counter) {
  std::lock_guard<std::mutex> lock(Mtx());
  Counter() = std::move(counter);
}

int CountCrewSubAccounts(const t_IniReading& ini) {
  std::function<int(const t_IniReading&)> c;
  {
    std::lock_guard<std::mutex> lock(Mtx());
    c = Counter();
  }
  return c ? c(ini) : 0;
}

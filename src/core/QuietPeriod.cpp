#include "core/QuietPeriod.h"

#include <algorithm>
#include <atomic>

namespace quiet_period {
namespace {
std::atomic<int> g_ms{kDefaultMs};
}
int Ms() { return g_ms; }
void SetMs(int ms) { g_ms = std::max(0, ms); }
}  // namespace quiet_period

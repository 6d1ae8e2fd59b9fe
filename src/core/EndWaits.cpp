#include "core/EndWaits.h"

#include <algorithm>
#include <mutex>

namespace end_waits {

namespace {
std::mutex g_mutex;
int g_open = 0;
Clock::time_point g_lastClosed;  // the epoch until a held wait has closed
}  // namespace

HeldWait::HeldWait() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_open;
}

HeldWait::~HeldWait() {
  std::lock_guard<std::mutex> lock(g_mutex);
  --g_open;
  g_lastClosed = Clock::now();
}

int OpenHeldWaits() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_open;
}

bool KeepWaiting(Clock::time_point began, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_open > 0) return true;
  return now < std::max(began, g_lastClosed) + std::chrono::seconds(kAllowanceSeconds);
}

}  // namespace end_waits

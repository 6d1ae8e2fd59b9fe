#include "core/EndWaits.h"

#include <algorithm>
#include <list>
#include <mutex>

namespace end_waits {

namespace {
std::mutex g_mutex;
// What each open held wait waits for, oldest first. Never freed: a detached
// thread may close its wait while the process ends.
std::list<const char*>& g_open = *new std::list<const char*>;
Clock::time_point g_lastClosed;  // the epoch until a held wait has closed
}  // namespace

HeldWait::HeldWait(const char* what) : m_what(what) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_open.push_back(m_what);
}

HeldWait::~HeldWait() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_open.erase(std::find(g_open.begin(), g_open.end(), m_what));
  g_lastClosed = Clock::now();
}

int OpenHeldWaits() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return (int)g_open.size();
}

std::string OldestHeldWait() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_open.empty() ? std::string() : std::string(g_open.front());
}

bool KeepWaiting(Clock::time_point began, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_open.empty()) return true;
  return now < std::max(began, g_lastClosed) + std::chrono::seconds(kAllowanceSeconds);
}

}  // namespace end_waits

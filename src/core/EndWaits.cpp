#include "core/EndWaits.h"

#include <algorithm>
#include <list>
#include <mutex>

namespace end_waits {

namespace {
std::mutex g_mutex;
// The open held waits, oldest first. Never freed: a detached thread may close
// its wait while the process ends.
std::list<Held>& g_open = *new std::list<Held>;
unsigned long g_lastId = 0;
Clock::time_point g_lastClosed;  // the epoch until a held wait has closed
}  // namespace

HeldWait::HeldWait(const std::string& what, int seconds, const std::string& cut) {
  std::lock_guard<std::mutex> lock(g_mutex);
  m_id = ++g_lastId;
  const Clock::time_point bound = Clock::now() + std::chrono::seconds(std::max(seconds, 0));
  g_open.push_back(Held{m_id, what, cut, bound, bound + std::chrono::seconds(kCloseSeconds)});
}

HeldWait::~HeldWait() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_open.remove_if([this](const Held& h) { return h.id == m_id; });
  g_lastClosed = Clock::now();
}

int OpenHeldWaits() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return (int)g_open.size();
}

std::vector<Held> OpenHeld() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::vector<Held>(g_open.begin(), g_open.end());
}

bool KeepWaiting(Clock::time_point began, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_open.empty()) {
    for (const Held& h : g_open)
      if (now >= h.until) return false;
    return true;
  }
  return now < std::max(began, g_lastClosed) + std::chrono::seconds(kAllowanceSeconds);
}

}  // namespace end_waits

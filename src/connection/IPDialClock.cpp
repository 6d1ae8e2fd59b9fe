/*
 * Serves the link layers one clock, the real one unless a test installs its own through an atomic
 * pointer.
 */
#include "connection/IPDialClock.h"

#include <wx/thread.h>
#include <wx/utils.h>

#include <atomic>

void CLinkClock::Sleep(int ms) {
  // A zero or negative pause returns at once, with no sleep call.
  if (ms <= 0) return;
  if (wxThread::IsMain())
    wxMilliSleep(ms);
  else
    wxThread::Sleep(ms);
}

namespace {
CLinkClock g_realClock;
// Read by every waiting thread.
std::atomic<CLinkClock*> g_clock{nullptr};
}  // namespace

CLinkClock& GetLinkClock() {
  CLinkClock* clock = g_clock;
  // A null pointer means the real clock, so SetLinkClock(nullptr) puts it back.
  return clock ? *clock : g_realClock;
}
void SetLinkClock(CLinkClock* clock) { g_clock = clock; }

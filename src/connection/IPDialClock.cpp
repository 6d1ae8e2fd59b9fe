#include "connection/IPDialClock.h"

#include <wx/thread.h>
#include <wx/utils.h>

void CLinkClock::Sleep(int ms) {
  if (ms <= 0) return;
  if (wxThread::IsMain())
    wxMilliSleep(ms);
  else
    wxThread::Sleep(ms);
}

namespace {
CLinkClock g_realClock;
CLinkClock* g_clock = nullptr;
}  // namespace

CLinkClock& GetLinkClock() { return g_clock ? *g_clock : g_realClock; }
void SetLinkClock(CLinkClock* clock) { g_clock = clock; }

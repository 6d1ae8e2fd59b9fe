// How long the program's end waits for what it stopped. A worker told to stop
// may still wait for a peer on purpose (the server's answer for files that
// went out whole, which abandoned would be sent again; a hang-up, which cut
// halfway would leave the call up): such a wait is held open here for as
// long as it lasts, bounded by its own time-out alone, and the end waits for
// it however long that is. Everything else the end waits for
// (the workers' last reports, the log monitor, threads that are ending) shares
// one allowance, counted from the end's start or from the close of the last
// held wait, whichever is later.
#pragma once

#include <chrono>
#include <string>

namespace end_waits {

using Clock = std::chrono::steady_clock;

// The seconds the end gives what it stopped, beyond the held waits.
constexpr int kAllowanceSeconds = 20;

// A wait the end keeps whole: open from construction to destruction. Its own
// bound is the waiting code's; nothing here cuts it. `what` names it for the
// log ("the hang-up of the call"); it must outlive the wait.
class HeldWait {
 public:
  explicit HeldWait(const char* what);
  ~HeldWait();
  HeldWait(const HeldWait&) = delete;
  HeldWait& operator=(const HeldWait&) = delete;

 private:
  const char* m_what;
};

// How many held waits are open now.
int OpenHeldWaits();
// What the oldest open held wait waits for; empty when none is open.
std::string OldestHeldWait();

// Whether an end that began at `began` keeps waiting at `now`: while a held
// wait is open, and until the allowance has passed since the later of
// `began` and the close of the last held wait.
bool KeepWaiting(Clock::time_point began, Clock::time_point now = Clock::now());

}  // namespace end_waits

// How long the program's end waits for what it stopped. A worker told to stop
// may still wait for a peer on purpose (the server's answer for files that
// went out whole, which abandoned would be sent again; a hang-up, which cut
// halfway would leave the call up): such a wait is held open here with its
// own bound, and the end waits for it as long as that bound says, never
// longer. Everything else the end waits for (the workers' last reports, the
// log monitor, threads that are ending) shares one allowance, counted from
// the end's start or from the close of the last held wait, whichever is later.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace end_waits {

using Clock = std::chrono::steady_clock;

// The seconds the end gives what it stopped, beyond the held waits.
constexpr int kAllowanceSeconds = 20;
// What a held wait is given beyond its own bound to close after it (its last
// wait slice, its clean-up). The end announces the wait's own bound, the one
// its owner's log gave: one bound, said the same wherever it is said.
constexpr int kCloseSeconds = 1;

// A wait the end keeps whole: open from construction to destruction, at most
// `seconds` (the waiting code's own bound; nothing here cuts it, but the end
// waits no longer than that and kCloseSeconds). `what` names it for the log
// ("the hang-up of the modem's call"), `cut` says what ending without it
// costs ("the call may then stay up"; may be empty).
class HeldWait {
 public:
  HeldWait(const std::string& what, int seconds, const std::string& cut = std::string());
  ~HeldWait();
  HeldWait(const HeldWait&) = delete;
  HeldWait& operator=(const HeldWait&) = delete;

 private:
  unsigned long m_id;
};

// One open held wait, as the end announces it.
struct Held {
  unsigned long id;      // grows with each held wait of the process
  std::string what, cut;
  Clock::time_point bound;  // its own bound, as announced
  Clock::time_point until;  // its bound and kCloseSeconds
};

// How many held waits are open now.
int OpenHeldWaits();
// The open held waits, oldest first.
std::vector<Held> OpenHeld();

// Whether an end that began at `began` keeps waiting at `now`: while a held
// wait is open and within its bound; until the allowance has passed since
// the later of `began` and the close of the last held wait; never once an
// open held wait has overrun its bound (the end announced no more).
bool KeepWaiting(Clock::time_point began, Clock::time_point now = Clock::now());

}  // namespace end_waits

// The clock of the link layers and the server sockets: every pause and every
// wait slice of the diallers and every wait slice of a server socket go
// through it, so tests can run a dial's minutes in milliseconds and count the
// waits.
#pragma once

#include <chrono>

class CLinkClock {
 public:
  virtual ~CLinkClock() {}
  // A pause of the given milliseconds (the toolkit thread's sleep off the main
  // thread, the plain one on it).
  virtual void Sleep(int ms);
  // How long one wait slice of the given length really waits (socket waits,
  // process waits). The real clock waits the full length.
  virtual int WaitMs(int ms) { return ms; }
  // The time the link's owner measures its bounds by.
  virtual std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }
};

// The installed clock; the real one unless a test installs its own.
CLinkClock& GetLinkClock();
void SetLinkClock(CLinkClock* clock);

// A session's cancel flag: set by other threads, polled by every wait of the
// session, and carrying why it was set, so that a wait it ends reports what
// ended it (the user's Stop, the program's end) and never a time-out.
#pragma once

#include <wx/string.h>

#include <atomic>

// Why a session was told to stop.
enum t_CancelReason {
  CANCEL_UNSAID = 0,                // set without a reason (the session's own stop, a local program's abort)
  CANCEL_BY_USER,                   // the window's Stop
  CANCEL_PROGRAM_END,               // Exit, "kill", "exit", SIGTERM: the program is ending
  CANCEL_OTHER_CONNECTION_FAILED,   // the session's sending connection failed; its receiving one ends too
};

// The words of the log for a session stopped for `why`.
wxString CancelText(t_CancelReason why);

// Reads and sets as the plain atomic flag it is; Cancel also records why.
class t_CancelFlag : public std::atomic<bool> {
 public:
  t_CancelFlag(bool set = false) : std::atomic<bool>(set) {}
  t_CancelFlag& operator=(bool set) {
    if (!set) m_reason = CANCEL_UNSAID;
    store(set);
    return *this;
  }
  // Sets the flag; the first reason given is the one kept.
  void Cancel(t_CancelReason why) {
    int unsaid = CANCEL_UNSAID;
    m_reason.compare_exchange_strong(unsaid, why);
    store(true);
  }
  t_CancelReason Reason() const { return (t_CancelReason)m_reason.load(); }
  // Set, with a reason the log gives (Text).
  bool Said() const { return load() && Reason() != CANCEL_UNSAID; }
  // CancelText of the reason.
  wxString Text() const { return CancelText(Reason()); }

 private:
  std::atomic<int> m_reason{CANCEL_UNSAID};
};

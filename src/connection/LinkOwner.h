// The one owner of the paid link in the process. It knows who holds the link
// (a session, the program that asked for it on the dial-command port;
// [Connection] leaveopen keeps a link that nobody holds any more) and the
// reading of "Net.Ini" and the connection type it was dialled on. Sessions
// dial it on their own threads as its holders and never hang it up: the
// owner takes it down once, on the last holder's word (or on Break, or as
// the program ends), on a thread of its own that the window never waits for.
// Each step of the way down has its bound, the whole has one bound that the
// log states before anything waits for it, and a second Break (or the end's
// second signal) gives it up at once, saying what may be left up.
#pragma once

#include "core/CancelFlag.h"

#include <wx/string.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

class CNetIni;

// Who holds the link.
enum t_LinkHolder {
  LINK_HOLDER_SESSION,    // a server session (a transfer, the web session, a password request)
  LINK_HOLDER_DIAL_PORT,  // the program that said "dialup" on the dial-command port
};

class CLinkOwner {
 public:
  static CLinkOwner& Get();

  // `holder` holds the link from now on, about to dial or use it as
  // connection type `type` on the reading `net`. A way down under way is
  // waited for first; `cancel` ends that wait: false then.
  bool Take(const void* holder, t_LinkHolder kind, std::shared_ptr<const CNetIni> net, int type,
            const t_CancelFlag& cancel);
  bool Holds(const void* holder);
  // `holder` lets go. On the last holder's word the link goes down, unless
  // the user's [Connection] leaveopen keeps it up (the log says so). A
  // caller off the window's thread waits for that way down, within its bound.
  void Release(const void* holder);
  // Break: the link goes down now, whoever holds it; nobody waits for it.
  // Pressed again while that runs, the way down is given up.
  void ForceDown();
  // The program ends: whatever is up goes down, kept open or not. Does not
  // wait (GoingDown tells when it is over).
  void BeginEnd();
  // A link that nobody holds and [Connection] leaveopen does not keep goes
  // down (nothing waits for it).
  void DropUnheld();
  // Whether a way down runs.
  bool GoingDown();
  // Waits (`ms` at most) until no way down runs; true when none does.
  bool WaitDown(int ms);
  // Gives a way down under way up at once (`why` for the log), saying what
  // may be left up; nothing when none runs.
  void GiveUp(const wxString& why);
  // Whether the link is up as far as its owner knows: what a dial brought
  // up is there and no way down runs.
  bool IsUp();
  // As Break, and waits for the way down: true when a link went down whole.
  bool HangUpNow();
  // How many times Break has taken the link down: a dial that spans one was
  // ended by it.
  unsigned long Breaks();

 private:
  CLinkOwner() {}
  // Starts the way down on its own thread (`why` for the log); false when
  // nothing is up, one runs already, or (`unheldOnly`) a holder holds the
  // link. `breaks`: Break's own.
  bool StartDown(const wxString& why, bool unheldOnly, bool breaks = false);
  // The way down itself, on its thread; then Finished.
  void RunDown(class ILinkLayer* layer, std::shared_ptr<class CLinkDown> down);
  void Finished();
  // Waits for the way down under way, within its bound.
  void WaitForDown(std::unique_lock<std::mutex>& lock);
  bool LinkUpLocked();

  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::map<const void*, t_LinkHolder> m_holders;
  std::shared_ptr<const CNetIni> m_net;  // the reading the link was dialled on
  int m_nType = -1;                      // the connection type it was dialled as
  bool m_bIPDial = false;
  int m_nProto = 0;                      // its dialler (CInit::PROTO_...)
  // The way down under way.
  bool m_bGoing = false;
  std::shared_ptr<t_CancelFlag> m_giveUp;
  std::chrono::steady_clock::time_point m_until;
  wxString m_goingName, m_goingAdvice;
  bool m_bLastDownWhole = false;
  unsigned long m_nBreaks = 0;
};

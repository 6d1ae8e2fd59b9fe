// The one owner of the paid link in the process. It knows who holds the link
// (a session, the program that asked for it on the dial-command port;
// [Connection] leaveopen keeps a link that nobody holds any more) and the
// call it brought up: the reading of "Net.Ini" and the connection type it was
// dialled on. A process has one paid link at a time: one taker dials it,
// others wait for that dial, and a taker whose settings name another type
// uses the link that is up while others hold it, else waits until it is
// down. Its record of the call is what the device last said of it: up,
// ended, or not known (a hang-up the device did not take, a question it did
// not answer); never what the program itself did last. A call whose end the
// device has not said stays the owner's: Break and the program's end try
// again to end it, "status" says it may be up, and the next session asks
// the device before it dials or uses it. Before a taker uses a link it did
// not dial, and when "status" is asked, the owner asks the device (the
// modem's line, the router's link state, pppd) whether the call is there; a
// call that went is said in the log, its holders hold it no longer, and it
// is dialled again. A call the device said had ended by itself is said so,
// never said to stay up or to be hung up. Break asks for the link to go
// down: a session that began before it dials nothing any more.
// Sessions dial it on their own threads as its holders and never hang it
// up: the owner takes it down once, on the last holder's word (or on Break,
// or as the program ends), on a thread of its own that the window never
// waits for. Break during a dial ends the dial first; the way down then has
// the device to itself. Each step of the way down has its bound, the whole
// has one bound that the log states before anything waits for it, and a
// second Break (or the end's second signal) gives it up at once, saying what
// may be left up.
#pragma once

#include "connection/CallAnswer.h"
#include "core/CancelFlag.h"

#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

class CNetIni;
class ILinkLayer;
class CLinkDown;

// Who holds the link.
enum t_LinkHolder {
  LINK_HOLDER_SESSION,    // a server session (a transfer, the web session, a password request)
  LINK_HOLDER_DIAL_PORT,  // the program that said "dialup" on the dial-command port
};

class CLinkOwner {
 public:
  static CLinkOwner& Get();

  // What Take gave its caller.
  struct t_Taken {
    bool taken = false;  // false: `cancel` ended a wait, or Break refused a dial; nothing is held
    bool dial = false;   // the taker dials the link (else it uses the one that is up)
    bool afterBreak = false;  // nothing taken: a dial was refused, as Break came since `breaks`
    // Nothing taken: a call may be up that the device did not say is (nor
    // took the hang-up of), and others hold it or it could not be ended;
    // `unknownWhy` says what the device did.
    bool unknown = false;
    wxString unknownWhy;
    // Set when Break or the program's end ends that dial.
    std::shared_ptr<const std::atomic<bool>> stop;
  };
  // `holder` holds the link from now on, about to dial it as connection type
  // `type` on the reading `net`, or to use the link that is up. Waits for a
  // way down under way and for another taker's dial or look at the device;
  // asks the device whether a call that is up is there; takes a link that
  // nobody holds down first when the settings name another type now. A
  // taker whose session began when Breaks() was `breaks` dials nothing once
  // Break was pressed since (it may use a link that is up).
  t_Taken Take(const void* holder, t_LinkHolder kind, std::shared_ptr<const CNetIni> net, int type,
               const t_CancelFlag& cancel, unsigned long breaks);
  // The dial Take gave `holder` is over: `up`, or failed. A dial that failed
  // holds nothing: what it left goes down. True when Break ended the dial.
  bool Dialled(const void* holder, bool up);
  bool Holds(const void* holder);
  // Whether the link `holder` holds is there, as its device says (asked now;
  // never on the window's thread): up; ended; or not known, the device not
  // saying. When `holder` holds it no longer, or it is going down, the
  // owner's record answers as MayBeUp does: not known while the device has
  // not said the call ended, else ended. A call that went is said and let go.
  t_CallAnswer LinkThere(const void* holder);
  // A call of this process may be up that the device has not said is up or
  // over (its hang-up failed, a question went unanswered). Asks no device.
  bool MayBeUp();
  // `holder` lets go. On the last holder's word the link goes down, unless
  // the user's [Connection] leaveopen keeps it up (the log says so, once the
  // device said its call is there; off the window's thread it is asked). A
  // caller off the window's thread waits for that way down, within its bound.
  void Release(const void* holder);
  // Break: the link goes down now, whoever holds it; nobody waits for it. A
  // dial under way ends first. Pressed again while that runs, the way down
  // is given up; pressed once while another way down runs, that one goes on.
  void ForceDown();
  // How many times Break was pressed (ForceDown) in this process: a session
  // notes it as it begins, and makes no further attempt once it changed.
  unsigned long Breaks();
  // The program ends: whatever is up goes down, kept open or not. Does not
  // wait (GoingDown tells when it is over).
  void BeginEnd();
  // A link that nobody holds and [Connection] leaveopen does not keep goes
  // down (nothing waits for it); `why` for the log.
  void DropUnheld(const wxString& why = "nothing holds it any more");
  // Whether a way down runs, or waits for a dial that Break or the end ended.
  bool GoingDown();
  // Waits (`ms` at most) until no way down runs; true when none does.
  bool WaitDown(int ms);
  // Gives a way down under way up at once (`why` for the log), saying what
  // may be left up; nothing when none runs.
  void GiveUp(const wxString& why);
  // Whether the link is up as far as its owner knows: the device said its
  // call is up and no way down runs. Asks no device.
  bool IsUp();
  // As Break, and waits for the way down: true when a link went down whole.
  bool HangUpNow();

 private:
  CLinkOwner() {}
  // A call this process brought up, as it was dialled.
  struct t_Call {
    std::shared_ptr<const CNetIni> net;
    int type = -1;
    bool ipDial = false;
    int proto = 0;
    bool made = false;  // its dial brought the call up (else it left what a failed dial left)
  };
  // Starts the way down on its own thread (`why` for the log); false when
  // nothing is up, one runs already, a taker dials or looks, or
  // (`unheldOnly`) a holder holds the link. `breaks`: Break's own.
  bool StartDown(const wxString& why, bool unheldOnly, bool breaks = false);
  // The way down itself, on its thread, of a call its dial `made` or not;
  // then Finished with whether the device said the call is over.
  bool RunDown(ILinkLayer* layer, std::shared_ptr<CLinkDown> down, bool made);
  void Finished(ILinkLayer* layer, bool ipDial, bool over);
  // Waits for the way down under way, within its bound.
  void WaitForDown(std::unique_lock<std::mutex>& lock);
  // Asks the device whether the call that is up is there, as the taker
  // `holder` (the lock is let go meanwhile), and notes what it said; a call
  // that went is said (`then` ends the line) and forgotten. Without `ask`,
  // only what the device said by itself already counts (never waits for
  // it). A way down asked for meanwhile starts once the device has
  // answered: CALL_ANSWER_ENDED then, nothing of the call being the taker's.
  // `why`: the device's words.
  t_CallAnswer AskLocked(std::unique_lock<std::mutex>& lock, const void* holder, const wxString& then,
                         bool ask = true, wxString* why = nullptr);
  // The way down asked for while a taker dialled or looked, once it is done.
  void DownAfterBusy(const t_Call& call);
  bool LinkUpLocked();
  // MayBeUp, the owner's lock held: the one record every step asks.
  bool MayBeUpLocked();

  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::map<const void*, t_LinkHolder> m_holders;
  bool m_bUp = false;     // m_call was brought up and its device has not said it is over
  bool m_bKnown = false;  // with m_bUp: the device said it is up (else it did not say)
  t_Call m_call;
  // The taker that dials (m_dialling) or asks the device whether the call is
  // there: one at a time. Break and the end set m_busyStop.
  const void* m_busyBy = nullptr;
  bool m_bBusyDials = false;
  t_Call m_dialling;
  std::shared_ptr<t_CancelFlag> m_busyStop;
  // A way down asked for while the taker was busy: it runs once the taker is
  // done, unless given up (a second Break, the end's further signal).
  bool m_bDownAfter = false, m_bDownAfterBreak = false, m_bDownAfterGivenUp = false;
  wxString m_downAfterWhy, m_downAfterGivenUpWhy;
  // The way down under way.
  bool m_bGoing = false;
  bool m_bGoingBreak = false;  // Break started it, or was pressed once while it ran
  std::shared_ptr<t_CancelFlag> m_giveUp;
  std::chrono::steady_clock::time_point m_until;
  wxString m_goingName, m_goingAdvice;
  bool m_bLastDownWhole = false;
  unsigned long m_nBreaks = 0;
};

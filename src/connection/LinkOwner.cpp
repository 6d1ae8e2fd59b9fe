#include "connection/LinkOwner.h"
#include "connection/IPDialClock.h"
#include "connection/LinkLayer.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/EndWaits.h"
#include "core/Init.h"
#include "core/Registry.h"

#include <wx/thread.h>

#include <thread>

namespace {

void Say(const wxString& text) { AppLogLine(CLinkDown::kLogTag, 0, text); }

wxString Capitalized(wxString text) {
  if (!text.empty()) text[0] = wxToupper(text[0]);
  return text;
}

// What the log calls the link of a dial over TCP (`ipDial`) by the dialler
// `proto`, and what the user can do when it may be left up.
wxString LinkName(bool ipDial, int proto) {
  if (!ipDial) return "the PPP link";
  if (proto == CInit::PROTO_AT) return "the modem's call";
  if (proto == CInit::PROTO_CCP) return "the router's satellite call";
  return "the device's link";
}

wxString LinkAdvice(bool ipDial, int proto) {
  if (!ipDial) return "to end it, switch the modem off";
  if (proto == CInit::PROTO_AT) return "to end it, hang up at the modem or switch it off";
  if (proto == CInit::PROTO_CCP) return "to end it, end the call on the router's own page or switch the router off";
  return "to end it, switch the device off";
}

// The line that says a call went by itself, with what its device said
// (`why`), then what follows from that.
wxString LostLine(bool ipDial, int proto, const wxString& why, const wxString& then) {
  return Capitalized(LinkName(ipDial, proto)) + " was lost (" + why + "): " + then + ".";
}

// What the device says of the call `look` names: asked now (`ask`), within
// its steps; else only whether it said by itself already that it ended,
// never waiting (CALL_ANSWER_UNKNOWN when it did not). A call that went is
// said when `then` is not empty (it ends the line), and what is left of it
// here (the device connection, pppd's record) goes. `why`: its words.
t_CallAnswer Look(ILinkLayer* layer, CLinkDown& look, bool ask, const wxString& then, wxString* why = nullptr) {
  t_CallAnswer answer = CALL_ANSWER_UNKNOWN;
  wxString words;
  try {
    if (ask)
      answer = layer->CallThere(look, words);
    else if (layer->CallEnded(look, words))
      answer = CALL_ANSWER_ENDED;
  } catch (CBlockingSocketException* e) {
    words = e->GetErrorMessage();
    e->Delete();
  } catch (...) {
  }
  if (why) *why = words;
  if (answer != CALL_ANSWER_ENDED) return answer;
  if (!then.empty()) Say(LostLine(look.IPDial(), look.Proto(), words, then));
  layer->ForgetCall(look);
  return CALL_ANSWER_ENDED;
}

bool LeaveOpen() { return GetAppContext().GetTheRegistry()->GetCopy().m_DUN.leaveopen; }

std::chrono::steady_clock::time_point Now() { return GetLinkClock().Now(); }

}  // namespace

CLinkOwner& CLinkOwner::Get() {
  // Never freed: a way down's thread may still end while the process ends.
  static CLinkOwner* owner = new CLinkOwner;
  return *owner;
}

bool CLinkOwner::LinkUpLocked() {
  ILinkLayer* layer = GetLinkLayer();
  return m_bUp && layer && layer->LinkUp(m_call.ipDial);
}

namespace {
// The line that refuses a taker a call that may be up, the device not
// saying whether it is.
wxString UnknownWhy(bool ipDial, int proto, const wxString& why) {
  return "ERROR: " + Capitalized(LinkName(ipDial, proto)) + " may still be up: the device did not say whether it is" +
         (why.empty() ? wxString() : " (" + why + ")") + "; this session dials nothing. " +
         Capitalized(LinkAdvice(ipDial, proto)) + ", or press Break to try again.";
}
}  // namespace

CLinkOwner::t_Taken CLinkOwner::Take(const void* holder, t_LinkHolder kind, std::shared_ptr<const CNetIni> net,
                                     int type, const t_CancelFlag& cancel, unsigned long breaks) {
  t_Taken taken;
  CInit init(net);
  const t_Call wanted{net, type, init.IsIPDial(type), init.GetISPProto(type)};
  std::unique_lock<std::mutex> lock(m_mtx);
  // Break asked for the link to go down after this taker's session began: a
  // dial of its own would undo that.
  auto refused = [&] {
    if (breaks == m_nBreaks) return false;
    taken.afterBreak = true;
    return true;
  };
  bool waitSaid = false, triedDown = false;
  for (;;) {
    // A dial now would take the device from under the hang-up under way, or
    // from another taker's dial or look at the call: those are waited for.
    while (m_bGoing || m_busyBy || m_bDownAfter) {
      if (cancel) return taken;
      // Nothing this taker may use is up once that way down is over:
      // nothing to wait for.
      if ((m_bGoing || m_bDownAfter) && refused()) return taken;
      if (m_bGoing && !waitSaid && !m_goingName.empty()) {
        waitSaid = true;
        const wxString name = m_goingName;
        lock.unlock();
        Say("A session waits until the hang-up of " + name + " is over before it takes the link.");
        lock.lock();
        continue;
      }
      m_cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (cancel) return taken;
    // Nothing of the call is left here (its device connection or pppd's
    // record went with a hang-up given up): nothing to ask.
    if (m_bUp && !LinkUpLocked()) {
      m_bUp = false;
      m_holders.clear();
    }
    if (m_bUp) {
      // A link this taker did not dial: the device says whether its call is
      // there before anything is sent over it.
      wxString why;
      const t_CallAnswer answer = AskLocked(lock, holder, "this session dials it again", true, &why);
      if (answer == CALL_ANSWER_ENDED) continue;
      // Nobody else holds it: a taker taking it again (its own earlier take
      // included) is its only holder.
      const bool heldByOthers = m_holders.size() > m_holders.count(holder);
      if (answer == CALL_ANSWER_UNKNOWN && !cancel) {
        // No answer is never "up": a call nobody else holds is ended first
        // (the hang-up asks the device again), then dialled afresh; one
        // that others hold, or that could not be ended, is not this taker's.
        if (!heldByOthers && !triedDown) {
          triedDown = true;
          m_holders.erase(holder);
          lock.unlock();
          StartDown("the device did not say whether it is up" + (why.empty() ? wxString() : " (" + why + ")") +
                        ", and nothing holds it",
                    true);
          lock.lock();
          continue;
        }
        taken.unknown = true;
        taken.unknownWhy = UnknownWhy(m_call.ipDial, m_call.proto, why);
        return taken;
      }
      if (cancel) {
        // Nothing taken: a link that nobody holds goes down unless kept.
        const bool unheld = m_holders.empty();
        lock.unlock();
        if (unheld) DropUnheld();
        return taken;
      }
      if (m_call.type != type) {
        // One paid link at a time: a link of another type that nobody else
        // holds goes down before the type the settings name now is dialled;
        // one that others hold is used as it is.
        const wxString typeName = init.GetISPType(type);
        if (!heldByOthers) {
          m_holders.erase(holder);
          lock.unlock();
          const bool started = StartDown(
              "the settings name another connection type now (" + typeName + "), and nothing holds it", true);
          lock.lock();
          if (started || !m_bUp) continue;
        }
        if (m_bGoing || m_busyBy || m_bDownAfter || !m_bUp) continue;
        Say("The settings name the connection type " + typeName + ", but " + LinkName(m_call.ipDial, m_call.proto) +
            " is up and held: this session uses it.");
      }
      m_holders[holder] = kind;
      taken.taken = true;
      return taken;
    }
    // Nothing is up: this taker dials, as its settings say.
    if (refused()) return taken;
    m_busyBy = holder;
    m_bBusyDials = true;
    m_dialling = wanted;
    m_busyStop = std::make_shared<t_CancelFlag>(false);
    m_holders[holder] = kind;
    taken.taken = taken.dial = true;
    taken.stop = m_busyStop;
    return taken;
  }
}

t_CallAnswer CLinkOwner::AskLocked(std::unique_lock<std::mutex>& lock, const void* holder, const wxString& then,
                                   bool ask, wxString* why) {
  ILinkLayer* layer = GetLinkLayer();
  if (!layer) return CALL_ANSWER_UP;
  const t_Call call = m_call;
  m_busyBy = holder;
  m_bBusyDials = false;
  m_busyStop = std::make_shared<t_CancelFlag>(false);
  std::shared_ptr<t_CancelFlag> stop = m_busyStop;
  lock.unlock();
  t_CallAnswer answer;
  {
    CLinkDown look(call.net, call.type, *stop);
    answer = Look(layer, look, ask, then, why);
  }
  lock.lock();
  m_busyBy = nullptr;
  m_busyStop.reset();
  if (answer == CALL_ANSWER_ENDED) {
    // Its holders hold a call that went no longer.
    m_bUp = false;
    m_holders.clear();
  } else if (ask) {
    m_bKnown = answer == CALL_ANSWER_UP;
  } else {
    // Nothing said by itself: what was known stays.
    answer = m_bKnown ? CALL_ANSWER_UP : CALL_ANSWER_UNKNOWN;
  }
  m_cv.notify_all();
  if (m_bDownAfter) {
    lock.unlock();
    DownAfterBusy(call);
    lock.lock();
    return MayBeUpLocked() ? CALL_ANSWER_UNKNOWN : CALL_ANSWER_ENDED;
  }
  return answer;
}

void CLinkOwner::DownAfterBusy(const t_Call& call) {
  wxString why, givenUpWhy;
  bool breaks, givenUp;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (!m_bDownAfter) return;
    why = m_downAfterWhy;
    breaks = m_bDownAfterBreak;
    givenUp = m_bDownAfterGivenUp;
    givenUpWhy = m_downAfterGivenUpWhy;
  }
  const wxString name = LinkName(call.ipDial, call.proto);
  ILinkLayer* layer = GetLinkLayer();
  if (givenUp) {
    if (layer && layer->LinkUp(call.ipDial))
      Say("The hang-up of " + name + " was given up before it began (" + givenUpWhy + "): " + name +
          " may still be up; " + LinkAdvice(call.ipDial, call.proto) + ".");
  } else if (!StartDown(why, false, breaks) && breaks) {
    Say("Break: nothing of " + name + " is left up.");
  }
  std::lock_guard<std::mutex> lock(m_mtx);
  m_bDownAfter = m_bDownAfterBreak = m_bDownAfterGivenUp = false;
  m_cv.notify_all();
}

bool CLinkOwner::Dialled(const void* holder, bool up) {
  ILinkLayer* layer = GetLinkLayer();
  t_Call call;
  bool pending, byBreak;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_busyBy != holder || !m_bBusyDials) return false;
    call = m_dialling;
    call.made = up;
    m_busyBy = nullptr;
    m_bBusyDials = false;
    m_busyStop.reset();
    // What this process brought up (a link another program made is used,
    // never ours to end), or what a failed dial left: taken down below,
    // once the device was asked.
    m_bUp = layer && layer->LinkUp(call.ipDial);
    m_bKnown = up;
    m_call = call;
    if (!up) m_holders.erase(holder);
    pending = m_bDownAfter;
    byBreak = pending && m_bDownAfterBreak;
    m_cv.notify_all();
  }
  const bool ending = GetAppContext().IsEnding();
  if (pending)
    DownAfterBusy(call);
  else if (!up)
    // A dial that failed holds nothing: what it left (a device connection
    // in the middle of its chat) goes down.
    StartDown(ending ? "the program is ending" : "its dial failed", false);
  else
    return false;
  // The dialling worker waits for the way down it handed the device to, so
  // that its log ends after it.
  if (!wxThread::IsMain() && !ending) {
    std::unique_lock<std::mutex> lock(m_mtx);
    WaitForDown(lock);
  }
  return byBreak && !up;
}

bool CLinkOwner::Holds(const void* holder) {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_holders.count(holder) != 0;
}

t_CallAnswer CLinkOwner::LinkThere(const void* holder) {
  std::unique_lock<std::mutex> lock(m_mtx);
  for (;;) {
    if (!m_holders.count(holder) || m_bGoing || m_bDownAfter || !m_bUp)
      return MayBeUpLocked() ? CALL_ANSWER_UNKNOWN : CALL_ANSWER_ENDED;
    // Another taker's look at the device is waited for (no dial runs while
    // a link is up).
    if (!m_busyBy) break;
    m_cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  const t_CallAnswer answer = AskLocked(lock, holder, "the link is down");
  if (answer == CALL_ANSWER_UP && !m_holders.count(holder)) return CALL_ANSWER_ENDED;
  return answer;
}

bool CLinkOwner::MayBeUp() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return MayBeUpLocked();
}

bool CLinkOwner::MayBeUpLocked() { return LinkUpLocked() && !m_bKnown; }

void CLinkOwner::Release(const void* holder) {
  t_LinkHolder kind;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    // A dial under way is over only once its taker says so (Dialled).
    if (holder == m_busyBy) return;
    auto it = m_holders.find(holder);
    if (it == m_holders.end()) return;
    kind = it->second;
    m_holders.erase(it);
    // Another holder keeps it; a taker that looks at the call meanwhile
    // holds it next, or finds it gone.
    if (!m_holders.empty() || m_busyBy) return;
  }
  // Kept up until Break, or until the program's end takes it down.
  const bool ending = GetAppContext().IsEnding();
  if (!ending && LeaveOpen()) {
    wxString name;
    {
      std::unique_lock<std::mutex> lock(m_mtx);
      if (m_bGoing || m_busyBy || !m_holders.empty() || !LinkUpLocked()) return;
      // Said to stay up only as its device says the call is there: asked
      // off the window's thread (which never waits for a device); there,
      // what it said by itself already counts.
      if (AskLocked(lock, holder, "[Connection] leaveopen has nothing to keep open", !wxThread::IsMain()) !=
          CALL_ANSWER_UP)
        return;
      // Taken meanwhile, or going: not ours to speak of.
      if (m_bGoing || m_busyBy || !m_holders.empty() || !m_bUp) return;
      name = LinkName(m_call.ipDial, m_call.proto);
    }
    Say(Capitalized(name) + " stays up: [Connection] leaveopen keeps it open until Break, or until Tallora ends.");
    return;
  }
  StartDown(ending                         ? "the program is ending"
            : kind == LINK_HOLDER_DIAL_PORT ? "the program that asked for it on the dial-command port is done with it"
                                            : "its session is over",
            true);
  // A worker waits for what it set going, so that its log ends after it; the
  // window's thread never waits, nor does anything once the program ends
  // (its end waits for the way down itself, and a further signal ends that).
  if (wxThread::IsMain() || ending) return;
  std::unique_lock<std::mutex> lock(m_mtx);
  WaitForDown(lock);
}

void CLinkOwner::WaitForDown(std::unique_lock<std::mutex>& lock) {
  while ((m_bGoing || m_bDownAfter) && Now() < m_until) m_cv.wait_for(lock, std::chrono::milliseconds(100));
}

bool CLinkOwner::StartDown(const wxString& why, bool unheldOnly, bool breaks) {
  auto giveUp = std::make_shared<t_CancelFlag>(false);
  t_Call call;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_bGoing || m_busyBy || !m_bUp || (unheldOnly && !m_holders.empty())) return false;
    m_bGoing = true;
    m_bGoingBreak = breaks;
    m_giveUp = giveUp;
    m_until = Now() + std::chrono::hours(1);
    m_goingName.clear();
    call = m_call;
  }
  // `gone`: nothing of the call is left to end.
  auto drop = [this](bool gone) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_bGoing = m_bGoingBreak = false;
    m_giveUp.reset();
    if (gone) {
      m_bUp = false;
      m_holders.clear();
    }
    m_cv.notify_all();
  };
  ILinkLayer* layer = GetLinkLayer();
  // A reading that was refused dialled nothing: a hang-up chosen by the
  // defaults in its place would reach what is not ours.
  if (!layer || call.net->Unread()) {
    drop(false);
    return false;
  }
  auto down = std::make_shared<CLinkDown>(call.net, call.type, *giveUp);
  if (down->Proto() == CInit::PROTO_NETWORK || !layer->LinkUp(down->IPDial())) {
    drop(true);
    return false;
  }
  // A call its device said had ended by itself is not hung up (nor said to
  // be): nothing is left of it to end. One a dial never made up was said
  // by that dial (the modem's final answer to it).
  if (Look(layer, *down, false, call.made ? "nothing is left to hang up" : "") == CALL_ANSWER_ENDED) {
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      m_bLastDownWhole = true;
    }
    drop(true);
    return false;
  }
  const int seconds = layer->HangUpSeconds(*down);
  const wxString name = LinkName(down->IPDial(), down->Proto()), advice = LinkAdvice(down->IPDial(), down->Proto());
  bool givenUp;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_until = Now() + std::chrono::seconds(seconds + end_waits::kCloseSeconds);
    m_goingName = name;
    m_goingAdvice = advice;
    givenUp = *giveUp;
    // Its holders hold it no longer: whatever dials next brings a link up
    // of its own.
    m_holders.clear();
  }
  if (givenUp) {
    Say("The hang-up of " + name + " was given up before it began: " + name + " may still be up; " + advice + ".");
    drop(false);
    return false;
  }
  // Said before anything waits for it: the program's end waits no longer.
  Say(wxString::Format("Hanging up %s: %s (at most %d seconds).", name, why, seconds));
  auto held = std::make_shared<end_waits::HeldWait>(std::string(("the hang-up of " + name).utf8_str()), seconds,
                                                    std::string((name + " may then stay up").utf8_str()));
  try {
    std::thread([this, layer, down, held, made = call.made]() mutable {
      const bool over = RunDown(layer, down, made);
      held.reset();
      Finished(layer, down->IPDial(), over);
    }).detach();
  } catch (...) {
    const bool over = RunDown(layer, down, call.made);
    held.reset();
    Finished(layer, down->IPDial(), over);
  }
  return true;
}

bool CLinkOwner::RunDown(ILinkLayer* layer, std::shared_ptr<CLinkDown> down, bool made) {
  bool whole = false;
  wxString failure;
  try {
    whole = layer->HangUp(*down);
  } catch (CBlockingSocketException* e) {
    failure = e->GetErrorMessage();
    e->Delete();
  } catch (...) {
    failure = "Unknown error.";
  }
  const wxString name = LinkName(down->IPDial(), down->Proto());
  // One given up has said so already, and says when it has stopped talking
  // to the device: after that word (GiveUp says it under the lock).
  if (down->Cancel()) {
    std::lock_guard<std::mutex> lock(m_mtx);
    Say("The hang-up of " + name + " has stopped.");
  } else if (whole && !down->Ended().empty()) {
    // A call that had ended by itself is said so: the hang-up found nothing
    // to end.
    Say(made ? LostLine(down->IPDial(), down->Proto(), down->Ended(), "nothing is left to hang up")
             : Capitalized(name) + " is not up (" + down->Ended() + "): nothing is left to hang up.");
  } else if (whole) {
    Say(Capitalized(name) + " is hung up.");
  } else {
    wxString line = "ERROR: The hang-up of " + name + " failed" + (failure.empty() ? wxString() : " (" + failure + ")") +
                    ": " + name + " may still be up; " + LinkAdvice(down->IPDial(), down->Proto()) + ".";
    // The device did not say the call is over: it stays the program's.
    if (layer->LinkUp(down->IPDial()) && !GetAppContext().IsEnding())
      line += " Break (Force Disconnect) tries again, and the next session asks the device first.";
    Say(line);
  }
  std::lock_guard<std::mutex> lock(m_mtx);
  m_bLastDownWhole = whole && !down->Cancel();
  return whole && !down->Cancel();
}

void CLinkOwner::Finished(ILinkLayer* layer, bool ipDial, bool over) {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_bGoing = m_bGoingBreak = false;
  m_giveUp.reset();
  // Down, as its device said; else what is left of it stays the owner's,
  // not known to be up (a device connection ended, a pppd stopped by force
  // leaves none).
  m_bUp = !over && layer->LinkUp(ipDial);
  m_bKnown = false;
  m_holders.clear();
  m_cv.notify_all();
}

void CLinkOwner::ForceDown() {
  wxString said;
  bool giveUp = false, start = false;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    ++m_nBreaks;
    if (m_bGoing) {
      if (m_bGoingBreak) {
        giveUp = true;
      } else if (!m_goingName.empty()) {
        // The user's first press: the way down under way (a session's end)
        // goes on, and the next press is the second.
        m_bGoingBreak = true;
        said = "Break (Force Disconnect) was pressed: " + m_goingName +
               " is being hung up already; Break pressed again gives that hang-up up.";
      }
    } else if (m_busyBy) {
      // The dial (or the look at the device) ends first; the way down then
      // has the device to itself.
      if (m_bDownAfter && m_bDownAfterBreak) {
        if (!m_bDownAfterGivenUp) {
          m_bDownAfterGivenUp = true;
          m_downAfterGivenUpWhy = "Break was pressed again";
        }
      } else if (!m_bDownAfter) {
        m_bDownAfter = m_bDownAfterBreak = true;
        m_bDownAfterGivenUp = false;
        m_downAfterWhy = "Break (Force Disconnect) was pressed";
        m_until = Now() + std::chrono::hours(1);
        said = m_bBusyDials ? "Break (Force Disconnect) was pressed during the dial: the dial ends first, then the "
                              "link goes down."
                            : "Break (Force Disconnect) was pressed while the device was asked whether its call is "
                              "up: the link goes down once it has answered.";
      }
      if (m_busyStop) *m_busyStop = true;
    } else {
      start = true;
    }
  }
  if (giveUp) {
    GiveUp("Break was pressed again");
    return;
  }
  if (!said.empty()) Say(said);
  if (start && !StartDown("Break (Force Disconnect) was pressed", false, true)) Say("Break: no link of Tallora's is up.");
}

unsigned long CLinkOwner::Breaks() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_nBreaks;
}

void CLinkOwner::BeginEnd() {
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_busyBy) {
      // The dial ends first (its session was told to stop already).
      if (!m_bDownAfter) {
        m_bDownAfter = true;
        m_bDownAfterBreak = m_bDownAfterGivenUp = false;
        m_downAfterWhy = "the program is ending";
        m_until = Now() + std::chrono::hours(1);
      }
      if (m_busyStop) *m_busyStop = true;
      return;
    }
  }
  StartDown("the program is ending", false);
}

void CLinkOwner::DropUnheld(const wxString& why) {
  if (LeaveOpen()) return;
  StartDown(why, true);
}

bool CLinkOwner::GoingDown() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_bGoing || m_bDownAfter;
}

bool CLinkOwner::WaitDown(int ms) {
  std::unique_lock<std::mutex> lock(m_mtx);
  return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_bGoing && !m_bDownAfter; });
}

void CLinkOwner::GiveUp(const wxString& why) {
  wxString name, advice;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (!m_bGoing && m_bDownAfter) {
      // Not begun yet (a dial still ends): it never begins, and says so then.
      if (!m_bDownAfterGivenUp) {
        m_bDownAfterGivenUp = true;
        m_downAfterGivenUpWhy = why;
      }
      return;
    }
    if (!m_bGoing || !m_giveUp || *m_giveUp) return;
    *m_giveUp = true;
    name = m_goingName;
    advice = m_goingAdvice;
    // One that was not under way yet never starts. Said before the way down,
    // which waits for this lock, can say it has stopped.
    if (!name.empty())
      Say("The hang-up of " + name + " was given up (" + why + "): " + name + " may still be up; " + advice + ".");
  }
}

bool CLinkOwner::IsUp() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return !m_bGoing && m_bKnown && LinkUpLocked();
}

bool CLinkOwner::HangUpNow() {
  {
    std::unique_lock<std::mutex> lock(m_mtx);
    WaitForDown(lock);
    m_bLastDownWhole = false;
  }
  ForceDown();
  std::unique_lock<std::mutex> lock(m_mtx);
  WaitForDown(lock);
  return !m_bGoing && !m_bDownAfter && m_bLastDownWhole;
}

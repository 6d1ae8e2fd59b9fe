#include "connection/LinkOwner.h"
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
wxString LinkName(const CLinkDown& down) { return LinkName(down.IPDial(), down.Proto()); }

wxString LinkAdvice(const CLinkDown& down) {
  if (!down.IPDial()) return "to end it, switch the modem off";
  if (down.Proto() == CInit::PROTO_AT) return "to end it, hang up at the modem or switch it off";
  if (down.Proto() == CInit::PROTO_CCP) return "to end it, end the call on the router's own page or switch the router off";
  return "to end it, switch the device off";
}

bool LeaveOpen() { return GetAppContext().GetTheRegistry()->GetCopy().m_DUN.leaveopen; }

}  // namespace

CLinkOwner& CLinkOwner::Get() {
  // Never freed: a way down's thread may still end while the process ends.
  static CLinkOwner* owner = new CLinkOwner;
  return *owner;
}

bool CLinkOwner::LinkUpLocked() {
  ILinkLayer* layer = GetLinkLayer();
  return m_net && layer && layer->LinkUp(m_bIPDial);
}

bool CLinkOwner::Take(const void* holder, t_LinkHolder kind, std::shared_ptr<const CNetIni> net, int type,
                      const t_CancelFlag& cancel) {
  CInit init(net);
  const bool ipDial = init.IsIPDial(type);
  const int proto = init.GetISPProto(type);
  std::unique_lock<std::mutex> lock(m_mtx);
  // A dial now would take the device from under the hang-up under way.
  while (m_bGoing) {
    if (cancel) return false;
    m_cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  // A link that is up (kept open, or held by others) stays the link it was
  // dialled as: its hang-up follows that dial's reading and type.
  if (m_holders.empty() && !LinkUpLocked()) {
    m_net = std::move(net);
    m_nType = type;
    m_bIPDial = ipDial;
    m_nProto = proto;
  }
  m_holders[holder] = kind;
  return true;
}

bool CLinkOwner::Holds(const void* holder) {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_holders.count(holder) != 0;
}

void CLinkOwner::Release(const void* holder) {
  t_LinkHolder kind;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_holders.find(holder);
    if (it == m_holders.end()) return;
    kind = it->second;
    m_holders.erase(it);
    if (!m_holders.empty()) return;
  }
  // Kept up until Break, or until the program's end takes it down.
  const bool ending = GetAppContext().IsEnding();
  if (!ending && LeaveOpen()) {
    wxString name;
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      if (m_bGoing || !m_holders.empty() || !LinkUpLocked()) return;
      name = LinkName(m_bIPDial, m_nProto);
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
  while (m_bGoing && std::chrono::steady_clock::now() < m_until) m_cv.wait_for(lock, std::chrono::milliseconds(100));
}

bool CLinkOwner::StartDown(const wxString& why, bool unheldOnly, bool breaks) {
  auto giveUp = std::make_shared<t_CancelFlag>(false);
  std::shared_ptr<const CNetIni> net;
  int type;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_bGoing || !m_net || (unheldOnly && !m_holders.empty())) return false;
    m_bGoing = true;
    m_giveUp = giveUp;
    m_until = std::chrono::steady_clock::now() + std::chrono::hours(1);
    m_goingName.clear();
    net = m_net;
    type = m_nType;
  }
  auto drop = [this] {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_bGoing = false;
    m_giveUp.reset();
    m_cv.notify_all();
  };
  ILinkLayer* layer = GetLinkLayer();
  // A reading that was refused dialled nothing: a hang-up chosen by the
  // defaults in its place would reach what is not ours.
  if (!layer || net->Unread()) {
    drop();
    return false;
  }
  auto down = std::make_shared<CLinkDown>(net, type, *giveUp);
  if (down->Proto() == CInit::PROTO_NETWORK || !layer->LinkUp(down->IPDial())) {
    drop();
    return false;
  }
  const int seconds = layer->HangUpSeconds(*down);
  const wxString name = LinkName(*down), advice = LinkAdvice(*down);
  bool givenUp;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + end_waits::kCloseSeconds);
    m_goingName = name;
    m_goingAdvice = advice;
    givenUp = *giveUp;
    if (breaks && !givenUp) ++m_nBreaks;
  }
  if (givenUp) {
    Say("The hang-up of " + name + " was given up before it began: " + name + " may still be up; " + advice + ".");
    drop();
    return false;
  }
  // Said before anything waits for it: the program's end waits no longer.
  Say(wxString::Format("Hanging up %s: %s (at most %d seconds).", name, why, seconds));
  auto held = std::make_shared<end_waits::HeldWait>(std::string(("the hang-up of " + name).utf8_str()), seconds,
                                                    std::string((name + " may then stay up").utf8_str()));
  try {
    std::thread([this, layer, down, held]() mutable {
      RunDown(layer, down);
      held.reset();
      Finished();
    }).detach();
  } catch (...) {
    RunDown(layer, down);
    held.reset();
    Finished();
  }
  return true;
}

void CLinkOwner::RunDown(ILinkLayer* layer, std::shared_ptr<CLinkDown> down) {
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
  // One given up has said so already.
  if (!down->Cancel()) {
    const wxString name = LinkName(*down);
    if (whole)
      Say(Capitalized(name) + " is hung up.");
    else
      Say("ERROR: The hang-up of " + name + " failed" + (failure.empty() ? wxString() : " (" + failure + ")") +
          ": " + name + " may still be up; " + LinkAdvice(*down) + ".");
  }
  std::lock_guard<std::mutex> lock(m_mtx);
  m_bLastDownWhole = whole && !down->Cancel();
}

void CLinkOwner::Finished() {
  std::lock_guard<std::mutex> lock(m_mtx);
  m_bGoing = false;
  m_giveUp.reset();
  m_cv.notify_all();
}

void CLinkOwner::ForceDown() {
  bool going;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    going = m_bGoing;
  }
  if (going) {
    GiveUp("Break was pressed again");
    return;
  }
  if (!StartDown("Break (Force Disconnect) was pressed", false, true)) Say("Break: no link of Tallora's is up.");
}

void CLinkOwner::BeginEnd() { StartDown("the program is ending", false); }

void CLinkOwner::DropUnheld() {
  if (LeaveOpen()) return;
  StartDown("nothing holds it any more", true);
}

bool CLinkOwner::GoingDown() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_bGoing;
}

bool CLinkOwner::WaitDown(int ms) {
  std::unique_lock<std::mutex> lock(m_mtx);
  return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_bGoing; });
}

void CLinkOwner::GiveUp(const wxString& why) {
  wxString name, advice;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (!m_bGoing || !m_giveUp || *m_giveUp) return;
    *m_giveUp = true;
    name = m_goingName;
    advice = m_goingAdvice;
  }
  // One that was not under way yet never starts.
  if (name.empty()) return;
  Say("The hang-up of " + name + " was given up (" + why + "): " + name + " may still be up; " + advice + ".");
}

bool CLinkOwner::IsUp() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return !m_bGoing && LinkUpLocked();
}

bool CLinkOwner::HangUpNow() {
  std::unique_lock<std::mutex> lock(m_mtx);
  WaitForDown(lock);
  lock.unlock();
  if (!StartDown("Break (Force Disconnect) was pressed", false, true)) return false;
  lock.lock();
  WaitForDown(lock);
  return !m_bGoing && m_bLastDownWhole;
}

unsigned long CLinkOwner::Breaks() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_nBreaks;
}

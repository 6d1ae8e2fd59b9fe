#include "connection/IPDialCCP.h"
#include "core/BriskoPort.h"
#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "core/XmlMarkup.h"

#include <sys/socket.h>
#include <chrono>
#include <cstring>
#include <vector>

int CIPDialCCP::s_routerRebootState = 0;

static wxString FromWire(const std::string& bytes) { return TextFromBytes(bytes); }

static std::string ToWire(const wxString& text) { return Utf8(text); }

namespace {
wxString RequestName(uint32_t msgClass, uint32_t command) {
  if (const char* name = CCPRequestName(msgClass, command)) return name;
  return wxString::Format("class %u, command %u", (unsigned)msgClass, (unsigned)command);
}

// The text of a reply message: its bytes up to the first NUL.
std::string MessageText(const std::string& body) { return body.substr(0, strnlen(body.data(), body.size())); }
}  // namespace

// What the connection holds unread belongs to one exchange while it runs
// (the device serves one user at a time), and goes back to the connection
// when it ends; so do the log's words on the messages it dropped.
struct CIPDialCCP::Exchange {
  Exchange(CIPDialCCP& d, uint32_t msgClass, uint32_t command)
      : dialler(d), askedClass(msgClass), askedCommand(command) {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    of = m_pIPDialSocket;
    if (of) dialler.m_unread.swap(of->unread);
  }
  ~Exchange() {
    if (strays == 1)
      dialler.Log("Dropped an answer of the router to a " + firstStray + " request that no request waits for");
    else if (strays > 1)
      dialler.Log(wxString::Format("Dropped %d answers of the router that no request waits for (the first to a %s "
                                   "request)",
                                   strays, firstStray));
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    // A connection closed meanwhile holds nothing; a new one starts afresh.
    if (of && m_pIPDialSocket == of) of->unread.swap(dialler.m_unread);
    dialler.m_unread.clear();
  }
  bool Asked(const ReqRespHeader& h) const { return h.msgClass == askedClass && h.command == askedCommand; }
  void Stray(const ReqRespHeader& h) {
    if (strays++ == 0) firstStray = RequestName(h.msgClass, h.command);
  }

  CIPDialCCP& dialler;
  const uint32_t askedClass, askedCommand;
  CIPDialSocket* of = nullptr;
  int strays = 0;
  wxString firstStray;
};

CIPDialCCP::t_Next CIPDialCCP::NextMessage(ReqRespHeader& h, std::string& body) {
  for (;;) {
    if (m_unread.size() >= CCP_HEADER_SIZE) {
      h = CCPHeaderFromBytes(reinterpret_cast<const unsigned char*>(m_unread.data()));
      // The announced length sizes what is kept: a broken or hostile peer
      // must not make it arbitrary.
      if (h.length > CCP_MAX_PAYLOAD) return NEXT_TOO_LONG;
      const size_t whole = CCP_HEADER_SIZE + h.length;
      if (m_unread.size() >= whole) {
        body.assign(m_unread, CCP_HEADER_SIZE, h.length);
        m_unread.erase(0, whole);
        return NEXT_MESSAGE;
      }
    }
    char buf[4096];
    int n = (int)sizeof buf;
    if (!IPSockReadWithAbort(buf, n)) return NEXT_NONE;
    m_unread.append(buf, (size_t)n);
  }
}

void CIPDialCCP::DropUnasked(Exchange& exchange) {
  {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    if (m_pIPDialSocket) {
      char buf[4096];
      ssize_t n;
      while (m_unread.size() <= CCP_HEADER_SIZE + CCP_MAX_PAYLOAD &&
             (n = ::recv(m_pIPDialSocket->fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        m_unread.append(buf, (size_t)n);
    }
  }
  size_t at = 0;
  while (m_unread.size() - at >= CCP_HEADER_SIZE) {
    const ReqRespHeader h = CCPHeaderFromBytes(reinterpret_cast<const unsigned char*>(m_unread.data() + at));
    if (h.length > m_unread.size() - at - CCP_HEADER_SIZE) break;
    exchange.Stray(h);
    at += CCP_HEADER_SIZE + h.length;
  }
  m_unread.clear();
}

bool CIPDialCCP::SendReqWithResponse(ReqRespHeader& header, wxString& payload) {
  const uint32_t askedClass = header.msgClass, askedCommand = header.command;
  std::string body = ToWire(payload);
  header.constant = 2;
  header.resultCode = 0;
  header.length = (uint32_t)body.size();
  std::string msg = CCPHeaderBytes(header) + body;
  Exchange exchange(*this, askedClass, askedCommand);
  DropUnasked(exchange);
  // The write ends the connection itself when the request left unanswered.
  if (!IPSockWriteWithAbort(msg.data(), (int)msg.size())) {
    header.msgClass = 0;
    return false;
  }
  // Until the whole answer came, a return leaves the request unanswered on
  // the connection, which ends with it.
  Unanswered pending(*this);
  // The whole reply within one step, however many messages carry it and
  // whatever other answers come before it.
  BeginAnswer();
  payload.clear();
  std::string collected;
  bool begun = false;  // a message of this request's answer came
  for (;;) {
    ReqRespHeader h;
    std::string part;
    const t_Next next = NextMessage(h, part);
    if (next == NEXT_TOO_LONG) {
      // Where its messages begin and end is lost: nothing that follows can
      // be matched to what it answers.
      m_unread.clear();
      pending.Answered();
      EndConnection(wxString::Format("Router reply too long (%lu bytes)", (unsigned long)h.length));
      header = h;
      payload = FromWire(collected);
      return false;
    }
    if (next == NEXT_NONE) {
      // No whole answer within the step (or a stop).
      if (!begun) header.msgClass = 0;
      payload = FromWire(collected);
      return false;
    }
    if (!exchange.Asked(h)) {
      exchange.Stray(h);
      continue;
    }
    begun = true;
    header = h;
    if (h.resultCode != 0) {
      pending.Answered();
      payload = FromWire(collected);
      return false;
    }
    if (h.length == 0) {
      pending.Answered();
      payload = FromWire(collected);
      return true;
    }
    // The messages of one reply add up: bounded as a whole.
    if (collected.size() + h.length > CCP_MAX_PAYLOAD) {
      pending.Answered();
      EndConnection(wxString::Format("Router reply too long (%lu bytes)", (unsigned long)(collected.size() + h.length)));
      payload = FromWire(collected);
      return false;
    }
    collected += MessageText(part);
    if (CCPReplyComplete(collected)) {
      pending.Answered();
      payload = FromWire(collected);
      // Checked as the readers read it: the reply's text in UTF-8, which is
      // not the bytes received where those are no UTF-8.
      if (!XmlNestingWithin(ToWire(payload), CCP_MAX_DEPTH)) {
        Log(wxString::Format("Router reply nested deeper than %d elements; ignored", (int)CCP_MAX_DEPTH));
        return false;
      }
      return !Stopped();
    }
    if (Stopped()) {
      payload = FromWire(collected);
      return false;
    }
  }
}

bool CIPDialCCP::Request(const t_CCPRequest& req, const wxString& payload, ReqRespHeader* reply,
                         wxString* text) {
  ReqRespHeader h;
  h.msgClass = req.msgClass;
  h.command = req.command;
  wxString p = payload;
  bool ok = SendReqWithResponse(h, p);
  if (reply) *reply = h;
  if (text) *text = p;
  return ok;
}

bool CIPDialCCP::Authenticate() {
  Log("Authenticating with device");
  wxString reply;
  if (!Request(ccp::kRouterInfo, ccp::kRouterInfoPayload, nullptr, &reply)) return false;
  t_CCPRouterInfo info = CCPParseRouterInfo(ToWire(reply));
  if (!info.ok) {
    Log("Failed to get router info");
    return false;
  }
  m_HWAddr = info.hwaddr;
  wxString password = GetAppContext().GetTheRegistry()->GetCopy().m_DUN.ipdevpassword;
  if (password.empty()) password = CCPDefaultPassword(m_HWAddr);
  int f1, f2, f3;
  CCPParseFirst(info.first, f1, f2, f3);
  if (f1 == 0 && f2 - f3 <= 899) {
    Log("Another device has control of the router");
    return false;
  }
  if (!Request(ccp::kLogin, CCPLoginPayload(info.salt, password))) {
    if (!Stopped()) Log("Invalid password. Enter device password in connection settings.");
    return false;
  }
  if (f1 != 0) return true;
  if (Request(ccp::kTakeControl, wxEmptyString)) return true;
  if (!Stopped()) Log("Failed to take control from another active connection");
  return false;
}

bool CIPDialCCP::DoChat(wxString, t_ipdial_chat_dir dir) {
  return dir == IPDIAL_CHAT_DIAL ? DoDial() : DoHangup();
}

int CIPDialCCP::HangUpSeconds(int step, int callSeconds) {
  // A connection opened again (the router's information, the log-in and the
  // take of control), a status request, the disconnect request, then status
  // requests half a second apart until the call is over: each request a
  // write and a reply (whose last wait may begin just before its step ends:
  // a second more).
  const int request = 2 * step + 1;
  return ReopenSeconds(3 * request) + request + request + callSeconds + request + 1;
}

namespace {
wxString StateText(int state) {
  wxString text = wxString::Format("the router reports its link state %d", state);
  if (state >= 0 && state <= 7) text += wxString::Format(" (%s)", gw_wan_state_t_strings[state]);
  return text;
}
}  // namespace

int CIPDialCCP::StateAsked(wxString& why) {
  for (int asked = 0; asked < 2; ++asked) {
    if (!Connection(why)) return -1;
    int reboot = 0, state = 0;
    if (GetConnectionStatus(reboot, state)) return state;
    if (Stopped()) {
      why = m_bAbort ? m_bAbort.Text() : wxString("the question was given up");
      return -1;
    }
    // An answer came that says nothing readable of the call.
    if (IsDeviceConnected()) {
      why = "the router's answer to the status request could not be read";
      return 8;
    }
    // None came: the connection ended with the question, which is asked
    // again on a new one.
  }
  why = "the router did not answer the status request";
  return -1;
}

namespace {
// What a link state the router reported says of its call: the one reading
// that the hang-up and "is the call up" both take. Connecting, ending the
// call or making it again, or an answer that said nothing readable (8): it
// may be up.
t_CallAnswer AnswerOfState(int state) {
  if (state == 2) return CALL_ANSWER_UP;
  if (state == 1 || state == 3 || state == 7 || state == 8) return CALL_ANSWER_UNKNOWN;
  return CALL_ANSWER_ENDED;
}
}  // namespace

t_CallAnswer CIPDialCCP::CallThere(wxString& why) {
  const int state = StateAsked(why);
  if (state < 0) return CallMayBeUp() ? CALL_ANSWER_UNKNOWN : CALL_ANSWER_ENDED;
  const t_CallAnswer answer = AnswerOfState(state);
  if (answer != CALL_ANSWER_UP && state != 8) why = StateText(state);
  return answer;
}

bool CIPDialCCP::DoDial() {
  int s = GetConnectionState();
  if (s == 2) {
    Log("Already connected. No need to redial.");
    return true;
  }
  // A request that Break or a stop cut short says nothing of the router.
  if (s == 8 || Stopped()) return false;
  int d = -1;
  if (s != 4) d = GetSignalStrength();
  if (Stopped()) return false;
  if (s == 4 || d == -1) {
    Log("ERROR: The satellite phone is unresponsive");
    Log("ERROR: Power cycle the phone and try again");
    Log("ERROR: If that fails then unplug/reattach the USB cable and try again");
    if (s_routerRebootState++ == 0) {
      Log("ERROR: Rebooting router to see if that fixes the issue. Wait 1 minute before trying again.");
      if (!Reboot()) Log("Reboot failed. Please reboot manually.");
    } else {
      Log("ERROR: If that fails then power cycle the router and try again");
    }
    return false;
  }
  s_routerRebootState = 0;
  if (d < 50) {
    Log(wxString::Format("Signal strength of %d%% is insufficient to sustain connection", d));
    return false;
  }
  if (!doDialScript()) {
    if (!Stopped()) Log("Unable to update dial parameters");
    return false;
  }
  if (!DoFilters()) {
    if (!Stopped()) Log("Unable to update filters");
    return false;
  }
  if (!CheckForReboot()) return false;
  Log(wxString::Format("Current signal strength is %d%%", d));
  Log("Dialing...");
  ReqRespHeader h;
  if (!Request(ccp::kConnect, ccp::kInterfacePayload, &h)) {
    LogResultCodeError(h);
    return false;
  }
  bool connecting = false;
  int idle = 0;
  // The router is given the dial time-out to make its call, and the log says so.
  const int callSeconds = StepLimit();
  Log(wxString::Format("Waiting for the router's satellite call (at most %d seconds)", callSeconds));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(callSeconds);
  for (;;) {
    s = GetConnectionState();
    if (s == 1) {
      connecting = true;
      idle = 0;
    } else if (s == 0) {
      idle++;
    } else if (s >= 3) {
      LogWanConState(s);
      return false;
    }
    if (connecting && s == 0 && idle > 10) {
      LogWanConState(0);
      return false;
    }
    Sleep(500);
    if (s == 2) {
      if (Stopped()) return false;
      Log("Connected");
      return true;
    }
    if (Stopped()) return false;
    // A router that never leaves Idle or Connecting must not hold the dial forever.
    if (std::chrono::steady_clock::now() >= until) {
      LogWanConState(s);
      Log(wxString::Format("The router did not make its call within %d seconds", callSeconds));
      return false;
    }
  }
}

bool CIPDialCCP::DoHangup() {
  Log("Disconnecting from device...");
  wxString why;
  const int first = StateAsked(why);
  // Idle (or its call attempt ended in an error): the router has no call to
  // end, and says so.
  if (first >= 0 && AnswerOfState(first) == CALL_ANSWER_ENDED) {
    m_endedBefore = StateText(first);
    return true;
  }
  if (first < 0) {
    if (!Stopped()) Log("The router did not say whether its call is up (" + why + ").");
    return false;
  }
  ReqRespHeader h;
  if (!Request(ccp::kDisconnect, ccp::kInterfacePayload, &h)) {
    LogResultCodeError(h);
    // One the router refused leaves its call up. One it did not answer may
    // have been taken: its state, asked on, says.
    if (h.msgClass != 0 || Stopped()) return false;
  }
  // A router that stays in its call (or in ending it) is asked no longer than this.
  const int callSeconds = m_nCallSeconds > 0 ? m_nCallSeconds : StepLimit();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(callSeconds);
  for (;;) {
    // No answer is no state, and a state that may be a call is no end: it is
    // asked again, within the bound. Over only as the router says so.
    int s = StateAsked(why);
    if (s >= 0 && AnswerOfState(s) == CALL_ANSWER_ENDED) {
      if (s != 0) LogWanConState(s);
      return true;
    }
    if (Stopped()) return false;
    Sleep(500);
    if (Stopped()) return false;
    if (std::chrono::steady_clock::now() >= until || SecondsLeft() <= 0) {
      if (s >= 0)
        LogWanConState(s);
      else
        Log("The router did not say whether its call is over (" + why + ").");
      Log(wxString::Format("The router did not end its call within %d seconds", callSeconds));
      return false;
    }
  }
}

bool CIPDialCCP::doDialScript() {
  t_ZentWifiInfo z = GetAppContext().GetTheRegistry()->GetCopy().m_ZentWifi;
  return Request(ccp::kConfig, CCPDialParams(z.reconnect, z.login));
}

bool CIPDialCCP::DoFilters() {
  const t_Settings s = GetAppContext().GetTheRegistry()->GetCopy();
  const t_Settings* reg = &s;
  switch (reg->m_ZentWifi.firewall) {
    case 1:
      Log("Setting default firewall rules");
      return SetDefaultFirewallRules();
    case 2:
      Log("Using unmodified device filtering rules");
      return true;
    case 0: {
      // Only a dial updates the filters: it reads the session's reading.
      if (!m_pInit) return false;
      CInit& init = *m_pInit;
      wxString host = init.GetHost(reg->m_Gateway.gateway);
      wxString proxy = init.GetBriskoPorxyHostIP(reg->m_Brisko.proxy);
      int port = (int)reg->m_Gateway.xport;
      if (reg->m_Brisko.compression == 3)
        Log(wxString::Format("Blocking all traffic except email(%s:%d) and web(%s:80,443)", host,
                             port, proxy));
      else
        Log(wxString::Format("Blocking all traffic except email(%s:%d) and web(%s:%d)", host, port,
                             proxy, BriskoPortNum(reg->m_Brisko.compression)));
      return SetBlockFirewallRules();
    }
    default:
      return false;
  }
}

wxString CIPDialCCP::SetDefaultFilterRule() { return CCPFilterDocument(CCPFilterTemplate()); }

bool CIPDialCCP::SetFirewallRules(bool block) {
  const t_Settings s = GetAppContext().GetTheRegistry()->GetCopy();
  t_CCPFilterTable t = CCPFirewallRules(block, (int)s.m_Gateway.xport, s.m_Brisko.compression);
  if (!Request(ccp::kConfig, CCPFilterDocument(t))) return false;
  return Request(ccp::kApplyFilters, wxEmptyString);
}

bool CIPDialCCP::CheckForReboot() {
  int reboot = 0, conn = 0;
  if (!GetConnectionStatus(reboot, conn)) {
    if (!Stopped()) Log("Failed to get connection status");
    return false;
  }
  if (reboot == 0) return true;
  Log("Rebooting device. Please try again in 1 minute.");
  Log("Note that connection to WiFi hotspot will be lost which may require you to manually "
      "reconnect before attempting to dial.");
  if (!Reboot()) Log("Reboot failed. Please reboot manually.");
  return false;
}

bool CIPDialCCP::Reboot() { return Request(ccp::kReboot, wxEmptyString); }

bool CIPDialCCP::GetDiags(int& signal, t_CarrierStatus& carrier) {
  wxString reply;
  if (!Request(ccp::kDiags, ccp::kDiagsPayload, nullptr, &reply)) return false;
  return CCPParseDiags(ToWire(reply), signal, carrier);
}

int CIPDialCCP::GetSignalStrength() {
  int signal = 0;
  t_CarrierStatus carrier;
  return GetDiags(signal, carrier) ? signal : -1;
}

bool CIPDialCCP::GetConnectionStatus(int& rebootNeeded, int& connState) {
  ReqRespHeader h;
  wxString reply;
  if (!Request(ccp::kStatus, ccp::kStatusPayload, &h, &reply)) {
    LogResultCodeError(h);
    return false;
  }
  t_CCPStatus st = CCPParseStatus(ToWire(reply));
  if (h.msgClass != 2 || !st.hasReboot) {
    Log("Unable to get connection status");
    return false;
  }
  if (!st.hasConnState) return false;
  rebootNeeded = st.rebootNeeded;
  connState = st.connState;
  return true;
}

int CIPDialCCP::GetConnectionState() {
  int reboot = 0, conn = 0;
  return GetConnectionStatus(reboot, conn) ? conn : 8;
}

void CIPDialCCP::LogResultCodeError(const ReqRespHeader& header) {
  if (header.msgClass != 0 && header.resultCode >= 1 && header.resultCode <= 9)
    Log(RESULTCODE_STRINGS[header.resultCode]);
}

void CIPDialCCP::LogWanConState(int state) {
  if (state >= 0 && state <= 7) Log(wxString::Format("WAN Status: %s", gw_wan_state_t_strings[state]));
}

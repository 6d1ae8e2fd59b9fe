#include "connection/IPDialBase.h"
#include "connection/IPDialClock.h"
#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/Init.h"
#include "core/Registry.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

wxMutex g_mtx_pIPDialSocketMutex;
wxMutex g_mtx_IPDialTimeoutMutex;

CIPDialSocket* CIPDialBase::m_pIPDialSocket = nullptr;
wxString CIPDialBase::s_deviceHost;
int CIPDialBase::s_devicePort = 0;
int CIPDialBase::m_IPDialTimeout = 90;
bool CIPDialBase::s_bInUse = false;

namespace {

// Whether a device connection is open: read without the device's lock.
std::atomic<bool> g_deviceOpen{false};
// Whether a call of the device may be up (CallMayBeUp): written under the
// device's lock, read without it.
std::atomic<bool> g_callMayBeUp{false};

// Waits one slice (a second at most) for the given poll events; the
// returned events, 0 on time-out.
short WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  int rc = ::poll(&p, 1, GetLinkClock().WaitMs(1000));
  if (rc <= 0) return 0;
  return p.revents;
}

void DestroySocket(CIPDialSocket*& s) {
  if (!s) return;
  if (s->fd >= 0) ::close(s->fd);
  delete s;
  s = nullptr;
  g_deviceOpen = false;
}

// Reads and drops whatever the device has sent so far.
void Discard(int fd) {
  char buf[512];
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

// A device connection that is still there: not closed or failed at the
// device's end (bytes it sent meanwhile do not count against it).
bool StillConnected(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) < 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return false;
  if (p.revents & POLLIN) {
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  return true;
}

bool ResolveIPv4(const wxString& host, int port, sockaddr_in& addr) {
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.utf8_str(), nullptr, &hints, &res) != 0 || !res) return false;
  addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

}  // namespace

int CIPDialBase::GetDialTimeout() {
  wxMutexLocker l(g_mtx_IPDialTimeoutMutex);
  return m_IPDialTimeout;
}

void CIPDialBase::SetDialTimeout(int waits) {
  wxMutexLocker l(g_mtx_IPDialTimeoutMutex);
  m_IPDialTimeout = waits;
}

bool CIPDialBase::IsDeviceConnected() { return g_deviceOpen; }

bool CIPDialBase::CallMayBeUp() { return g_callMayBeUp; }

void CIPDialBase::CloseDeviceConnection() {
  wxMutexLocker l(g_mtx_pIPDialSocketMutex);
  DestroySocket(m_pIPDialSocket);
  g_callMayBeUp = false;
}

void CIPDialBase::EndConnection(const wxString& why) {
  bool ended;
  {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    ended = m_pIPDialSocket != nullptr;
    DestroySocket(m_pIPDialSocket);
  }
  if (ended && !Stopped())
    Log((why.empty() ? wxString("The device did not answer within its step") : why) +
        ": its connection is closed, and the next question is asked on a new one.");
}

void CIPDialBase::CallOver() { CloseDeviceConnection(); }

int CIPDialBase::SecondsLeft() const {
  if (m_deadline == std::chrono::steady_clock::time_point::max()) return INT_MAX;
  const auto left = std::chrono::ceil<std::chrono::seconds>(m_deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? (int)std::min<long long>(left, INT_MAX) : 0;
}

void CIPDialBase::Sleep(int ms) { GetLinkClock().Sleep(ms); }

void CIPDialBase::Log(const wxString& text, const wxString& tag) {
  if (m_pOwner) m_pOwner->Log(text, tag);
}

void CIPDialBase::throwError(const char* message) {
  m_pOwner->throwError(message);
  abort();  // the owner's throwError never returns
}

void CIPDialBase::throwFailure(const char* message) {
  if (m_bAbort) throwError(WxToBytes(m_bAbort.Text()).c_str());
  throwError(message);
}

bool CIPDialBase::TakeDevice(int waits) {
  for (int waited = 0;; ++waited) {
    {
      wxMutexLocker l(g_mtx_pIPDialSocketMutex);
      if (!s_bInUse) {
        s_bInUse = m_bHoldsDevice = true;
        return true;
      }
    }
    if (Stopped() || waited >= waits) return false;
    Sleep(1000);
  }
}

void CIPDialBase::LetDeviceGo() {
  if (!m_bHoldsDevice) return;
  wxMutexLocker l(g_mtx_pIPDialSocketMutex);
  s_bInUse = m_bHoldsDevice = false;
}

namespace {
// The device taken for one dial, hang-up or look, and let go when it is over
// however it ends.
class DeviceUse {
 public:
  explicit DeviceUse(std::function<void()> letGo) : m_letGo(std::move(letGo)) {}
  ~DeviceUse() { m_letGo(); }

 private:
  std::function<void()> m_letGo;
};
}  // namespace

int CIPDialBase::OpenConnection(const wxString& host, int port, const sockaddr_in& addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  m_pIPDialSocket = new CIPDialSocket;
  m_pIPDialSocket->fd = fd;
  m_pIPDialSocket->host = host;
  m_pIPDialSocket->port = port;
  g_deviceOpen = true;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool connected = false;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = rc == 0 ? 0 : errno;
  if (rc == 0) {
    connected = true;
  } else if (err == EINPROGRESS) {
    err = ETIMEDOUT;
    for (int attempt = 1; attempt <= 3; attempt++) {
      short ev = WaitFor(fd, POLLOUT);
      if (ev) {
        socklen_t len = sizeof err;
        err = 0;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        connected = err == 0 && (ev & POLLOUT) && !(ev & (POLLERR | POLLHUP));
        break;
      }
      // Break or a stop ends the tries at once, and so does the deadline.
      if (Stopped() || SecondsLeft() <= 0) break;
      Log(wxString::Format("Attempting to connect to %s:%d try %d/%d", host, port, attempt, 3), wxEmptyString);
    }
  }
  if (!connected) {
    DestroySocket(m_pIPDialSocket);
    // The failure's own number, for the message that says it.
    errno = err;
  }
  return connected ? 1 : 0;
}

bool CIPDialBase::Connection(wxString& why) {
  wxString host;
  int port;
  {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    if (m_pIPDialSocket && StillConnected(m_pIPDialSocket->fd)) return true;
    // Closed at the device's end: its call is not said to be over by that.
    DestroySocket(m_pIPDialSocket);
    if (!g_callMayBeUp) {
      why = "no call of the device is up";
      return false;
    }
    host = s_deviceHost;
    port = s_devicePort;
  }
  if (Stopped() || SecondsLeft() <= 0) {
    why = "no connection to the device is open";
    return false;
  }
  Log(wxString::Format("Opening a new connection to the device at %s:%d", host, port));
  sockaddr_in addr;
  bool opened = false;
  if (ResolveIPv4(host, port, addr)) {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    opened = OpenConnection(host, port, addr) > 0;
  }
  if (!opened) {
    why = wxString::Format("the device at %s:%d could not be reached", host, port);
    return false;
  }
  Sleep(1000);
  // What the device says at once is its own word (a modem's "NO CARRIER");
  // the rest answers nothing asked on this connection.
  NoteCallEnd();
  {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    if (m_pIPDialSocket) Discard(m_pIPDialSocket->fd);
  }
  if (!Authenticate()) {
    EndConnection();
    why = "the device did not let the program log in again";
    return false;
  }
  wxMutexLocker l(g_mtx_pIPDialSocketMutex);
  if (!m_pIPDialSocket) {
    why = "the device closed its connection";
    return false;
  }
  return true;
}

t_CallAnswer CIPDialBase::CallThere(wxString& why) {
  NoteCallEnd();
  {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    if (m_pIPDialSocket && !m_pIPDialSocket->callEnded.empty()) {
      why = m_pIPDialSocket->callEnded;
      return CALL_ANSWER_ENDED;
    }
  }
  if (!Connection(why)) return CallMayBeUp() ? CALL_ANSWER_UNKNOWN : CALL_ANSWER_ENDED;
  wxMutexLocker l(g_mtx_pIPDialSocketMutex);
  if (!m_pIPDialSocket->callEnded.empty()) {
    why = m_pIPDialSocket->callEnded;
    return CALL_ANSWER_ENDED;
  }
  if (m_pIPDialSocket->ofTheCall) return CALL_ANSWER_UP;
  why = "the device says nothing of its call on a connection opened again";
  return CALL_ANSWER_UNKNOWN;
}

t_CallAnswer CIPDialBase::AskCall(wxString& why) {
  // The link's owner lets one user at a time at the device: one that has it
  // now is no user of the owner's, and is not waited for.
  if (!TakeDevice(0)) {
    why = "the device is busy with another dial or hang-up";
    return CALL_ANSWER_UNKNOWN;
  }
  DeviceUse use([this] { LetDeviceGo(); });
  return CallThere(why);
}

bool CIPDialBase::DialUp(CInit& init, int type) {
  // The caller's reading, for the dial's own look-ups: only while it runs.
  struct Lend {
    CInit*& slot;
    ~Lend() { slot = nullptr; }
  } lend{m_pInit = &init};
  // The settings as one copy: the settings page may change them meanwhile.
  t_Settings s = GetAppContext().GetTheRegistry()->GetCopy();
  if (type < 0) type = s.m_DUN.type;
  wxString chat, dischat, host;
  int port = 0;
  init.GetISPIPDialVals(type, chat, dischat, host, port);
  int connectTimeout = -1, xfer = -1;
  init.GetISPTimeOuts(type, connectTimeout, xfer);
  const int timeout = connectTimeout > 0 ? connectTimeout : (int)DEFAULT_DIAL_TIMEOUT;

  if (s.m_DUN.ipdialoverride) {
    host = s.m_DUN.ipdialaddr;
    port = (int)s.m_DUN.ipdialport;
  }
  port &= 0xFFFF;

  // A dial (or hang-up, or look) of another thread is under way: wait for it
  // (bounded), then use the link it brought up. Taking the device from under
  // it would drop it, and two chats on one connection read each other's
  // answers.
  if (!TakeDevice(3 * timeout)) {
    // Nothing of this session to clean up: the device belongs to that dial.
    m_pOwner->ThrowError(m_bAbort ? m_bAbort.Text() : wxString("ERROR: The device is busy with another dial."));
  }
  DeviceUse use([this] { LetDeviceGo(); });
  g_mtx_pIPDialSocketMutex.Lock();
  // A device link whose call is there (held for another program, or left
  // open) is the link: it is used as it is, never closed and dialled again.
  // One to another device is not this dial's to drop.
  if (m_pIPDialSocket && StillConnected(m_pIPDialSocket->fd) &&
      !(m_pIPDialSocket->host == host && m_pIPDialSocket->port == port)) {
    g_mtx_pIPDialSocketMutex.Unlock();
    m_pOwner->ThrowError("ERROR: Another device link is up; hang it up before dialling this one.");
  }
  if (m_pIPDialSocket) {
    // One the device closed is dialled anew, not asked on a new one first.
    const bool open = StillConnected(m_pIPDialSocket->fd);
    g_mtx_pIPDialSocketMutex.Unlock();
    wxString why = "the device closed its connection";
    if (open && CallThere(why) == CALL_ANSWER_UP) {
      Log("The device link is up already; it is used as it is.");
      return true;
    }
    Log("The device's call is gone (" + why + "): it is dialled again.");
    g_mtx_pIPDialSocketMutex.Lock();
  }
  // One whose call is gone is replaced, not leaked.
  DestroySocket(m_pIPDialSocket);
  SetDialTimeout(timeout);
  // A connection opened again later reaches this device.
  s_deviceHost = host;
  s_devicePort = port;

  g_mtx_pIPDialSocketMutex.Unlock();
  sockaddr_in addr;
  bool resolved = ResolveIPv4(host, port, addr);
  g_mtx_pIPDialSocketMutex.Lock();

  Log(wxString::Format("Dialing %s at %s:%d", init.GetISPType(type), host, port), wxEmptyString);
  const int opened = resolved ? OpenConnection(host, port, addr) : 0;
  if (opened < 0) {
    g_mtx_pIPDialSocketMutex.Unlock();
    throwError("ERROR: Failed to allocate IP Dial socket");
  }
  if (opened == 0) {
    wxString msg = wxString::Format("ERROR: Failed Connection to %s:%d", host, port);
    g_mtx_pIPDialSocketMutex.Unlock();
    throwFailure(msg.utf8_str());
  }
  // From here on the device may make a call: it is not forgotten until the
  // device says it is over.
  m_pIPDialSocket->ofTheCall = true;
  g_callMayBeUp = true;
  g_mtx_pIPDialSocketMutex.Unlock();

  Sleep(1000);
  {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    if (m_pIPDialSocket) Discard(m_pIPDialSocket->fd);
  }
  // What the device said or did not say is in the log: no call's error
  // number (a read that found nothing yet) is the cause.
  if (!Authenticate()) {
    errno = 0;
    throwFailure("ERROR: Device authentication failed");
  }
  if (!DoChat(chat, IPDIAL_CHAT_DIAL)) {
    errno = 0;
    throwFailure("ERROR: Dialup failed");
  }
  return true;
}

bool CIPDialBase::HangUp(CInit& init) { return HangUp(init, GetAppContext().GetTheRegistry()->GetCopy().m_DUN.type); }

bool CIPDialBase::HangUp(CInit& init, int type) {
  // The device to this hang-up alone: a dial that Break ended has let it go
  // (the link's owner starts the hang-up only then), so nothing is waited for.
  if (!TakeDevice(0)) {
    if (!Stopped()) Log("The device is still busy with another dial: the hang-up cannot be sent.");
    return false;
  }
  DeviceUse use([this] { LetDeviceGo(); });
  auto endedBefore = [this] {
    NoteCallEnd();
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    if (!m_pIPDialSocket || m_pIPDialSocket->callEnded.empty()) return false;
    m_endedBefore = m_pIPDialSocket->callEnded;
    return true;
  };
  // A call the device said had ended by itself is not hung up again: the
  // hang-up's words would find no call to end.
  if (!endedBefore()) {
    wxString why;
    if (!Connection(why)) {
      if (CallMayBeUp()) Log("The hang-up cannot be sent: " + why + ".");
      return false;
    }
  }
  if (!m_endedBefore.empty() || endedBefore()) {
    CallOver();
    return true;
  }
  wxString chat, dischat, host;
  int port = 0;
  init.GetISPIPDialVals(type, chat, dischat, host, port);
  if (!DoChat(dischat, IPDIAL_CHAT_HANGUP)) {
    // Not said to be over: the call stays this process's to end.
    EndConnection();
    return false;
  }
  CallOver();
  return true;
}

int CIPDialBase::StepLimit() const {
  return std::min(m_nStepSeconds > 0 ? m_nStepSeconds : GetDialTimeout(), SecondsLeft());
}

bool CIPDialBase::IPSockWriteWithAbort(const char* bytes, int len, int* sentOut) {
  int sent = 0;
  // A line sent whole or in part and not taken up within its step, or whose
  // answer a stop keeps the caller from reading, leaves what the device makes
  // of it unknown: the connection ends with it. One a stop kept from leaving
  // leaves the connection as it was.
  struct EndUnlessWhole {
    CIPDialBase& dialler;
    int& sent;
    int* out;
    bool whole = false;
    ~EndUnlessWhole() {
      if (out) *out = sent;
      if (!whole && (sent > 0 || !dialler.Stopped())) dialler.EndConnection();
    }
  } end{*this, sent, sentOut};
  if (SecondsLeft() <= 0) return false;
  // The waits of one write, however the device takes its bytes.
  int waits = StepLimit();
  bool writable = false;
  for (;;) {
    {
      wxMutexLocker l(g_mtx_pIPDialSocketMutex);
      if (!m_pIPDialSocket) return false;
      short ev = WaitFor(m_pIPDialSocket->fd, POLLOUT);
      if (ev & (POLLERR | POLLHUP | POLLNVAL)) return false;
      writable = (ev & POLLOUT) != 0;
    }
    if (writable || Stopped() || --waits <= 0) break;
  }
  if (!writable || Stopped()) return false;

  bool ok = true;
  {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    if (!m_pIPDialSocket) return false;
    int fd = m_pIPDialSocket->fd;
    while (sent < len) {
      ssize_t n = ::send(fd, bytes + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += (int)n;
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        ok = false;
        break;
      }
      // A device that stops reading in the middle of a write: bounded like every wait.
      if (Stopped() || waits-- <= 0) {
        ok = false;
        break;
      }
      WaitFor(fd, POLLOUT);
    }
  }
  if (!ok) return false;
  // The device's pause after a line; none for a dial or hang-up stopped
  // meanwhile, which will not read the line's answer.
  if (!Stopped()) Sleep(1000);
  end.whole = !Stopped();
  return end.whole;
}

bool CIPDialBase::IPSockWriteWithAbort(wxString line) {
  StripNewline(line);
  std::string bytes = MailBytes(line) + "\r\n";
  return IPSockWriteWithAbort(bytes.data(), (int)bytes.size());
}

void CIPDialBase::BeginAnswer() {
  m_answerUntil = std::min(std::chrono::steady_clock::now() + std::chrono::seconds(StepLimit()), m_deadline);
}

bool CIPDialBase::IPSockReadWithAbort(char* buffer, int& n) {
  int capacity = n;
  n = 0;
  // Nothing came within the answer's step (or a stop cut the wait short, or
  // the device closed the connection): the question is not answered, and the
  // connection ends with it.
  struct EndUnlessRead {
    CIPDialBase& dialler;
    int& n;
    ~EndUnlessRead() {
      if (n < 0) {
        n = 0;
        dialler.EndConnection("The device closed its connection");
      } else if (n == 0) {
        dialler.EndConnection();
      }
    }
  } end{*this, n};
  for (;;) {
    // The answer's step is over: however much of it came, nothing more is
    // waited for (a wait begun within the step ends at most a slice after
    // it). Nor once stopped.
    if (Stopped() || std::chrono::steady_clock::now() >= m_answerUntil) return false;
    {
      wxMutexLocker l(g_mtx_pIPDialSocketMutex);
      if (!m_pIPDialSocket) return false;
      int fd = m_pIPDialSocket->fd;
      short ev = WaitFor(fd, POLLIN);
      if (ev) {
        ssize_t r = ::recv(fd, buffer, capacity, MSG_DONTWAIT);
        if (r > 0) {
          n = (int)r;
        } else if (r == 0) {
          n = -1;  // the device closed the connection
          return false;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return false;
        }
      }
    }
    if (n > 0) return true;
    if (Stopped()) return false;
  }
}

bool CIPDialBase::IPSockReadWithAbort(wxString& reply) {
  char buf[4096];
  int n = 4095;
  if (!IPSockReadWithAbort(buf, n)) return false;
  buf[n] = 0;
  reply = TextFromBytes(std::string(buf, strlen(buf)));
  StripNewline(reply);
  return true;
}

void CIPDialBase::StripNewline(wxString& text) {
  text.Trim(true).Trim(false);
  text.Replace("\r\n", " ");
  text.Replace("\n", " ");
  text.Replace("\r", " ");
}

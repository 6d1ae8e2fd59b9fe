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
#include <cstdlib>
#include <cstring>
#include <functional>

wxMutex g_mtx_pIPDialSocketMutex;
wxMutex g_mtx_IPDialTimeoutMutex;

CIPDialSocket* CIPDialBase::m_pIPDialSocket = nullptr;
int CIPDialBase::m_IPDialTimeout = 90;
bool CIPDialBase::s_bInUse = false;

namespace {

// Whether a device connection is open: read without the device's lock.
std::atomic<bool> g_deviceOpen{false};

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

void CIPDialBase::CloseDeviceConnection() {
  wxMutexLocker l(g_mtx_pIPDialSocketMutex);
  DestroySocket(m_pIPDialSocket);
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

bool CIPDialBase::CallThere(wxString& why) {
  NoteCallEnd();
  wxMutexLocker l(g_mtx_pIPDialSocketMutex);
  if (!m_pIPDialSocket) {
    why = "no connection to the device is open";
    return false;
  }
  if (!m_pIPDialSocket->callEnded.empty()) {
    why = m_pIPDialSocket->callEnded;
    return false;
  }
  if (!StillConnected(m_pIPDialSocket->fd)) {
    why = "the device closed its connection";
    return false;
  }
  return true;
}

bool CIPDialBase::AskCall(wxString& why) {
  // The link's owner lets one user at a time at the device: one that has it
  // now is no user of the owner's, and is not waited for.
  if (!TakeDevice(0)) {
    // Nothing is known either way.
    Log("The device is busy: whether its call is up is not known; it is used as it is.");
    return true;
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
    g_mtx_pIPDialSocketMutex.Unlock();
    wxString why;
    if (CallThere(why)) {
      Log("The device link is up already; it is used as it is.");
      return true;
    }
    Log("The device's call is gone (" + why + "): it is dialled again.");
    g_mtx_pIPDialSocketMutex.Lock();
  }
  // One whose call is gone is replaced, not leaked.
  DestroySocket(m_pIPDialSocket);
  SetDialTimeout(timeout);

  g_mtx_pIPDialSocketMutex.Unlock();
  sockaddr_in addr;
  bool resolved = ResolveIPv4(host, port, addr);
  g_mtx_pIPDialSocketMutex.Lock();

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    g_mtx_pIPDialSocketMutex.Unlock();
    throwError("ERROR: Failed to allocate IP Dial socket");
  }
  m_pIPDialSocket = new CIPDialSocket;
  m_pIPDialSocket->fd = fd;
  m_pIPDialSocket->host = host;
  m_pIPDialSocket->port = port;
  g_deviceOpen = true;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  Log(wxString::Format("Dialing %s at %s:%d", init.GetISPType(type), host, port), wxEmptyString);

  bool connected = false;
  if (resolved) {
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      for (int attempt = 1; attempt <= 3; attempt++) {
        short ev = WaitFor(fd, POLLOUT);
        if (ev) {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          connected = err == 0 && (ev & POLLOUT) && !(ev & (POLLERR | POLLHUP));
          break;
        }
        // Break or a stop ends the tries at once.
        if (Stopped()) break;
        Log(wxString::Format("Attempting to connect to %s:%d try %d/%d", host, port, attempt, 3),
            wxEmptyString);
      }
    }
  }

  if (!connected) {
    wxString msg = wxString::Format("ERROR: Failed Connection to %s:%d", host, port);
    DestroySocket(m_pIPDialSocket);
    g_mtx_pIPDialSocketMutex.Unlock();
    throwFailure(msg.utf8_str());
  }
  g_mtx_pIPDialSocketMutex.Unlock();

  Sleep(1000);
  {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    if (m_pIPDialSocket) Discard(m_pIPDialSocket->fd);
  }
  if (!Authenticate()) throwFailure("ERROR: Device authentication failed");
  if (!DoChat(chat, IPDIAL_CHAT_DIAL)) throwFailure("ERROR: Dialup failed");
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
  NoteCallEnd();
  {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    if (!m_pIPDialSocket) return false;
    // A call the device said had ended by itself is not hung up again: the
    // hang-up's words would find no call to end.
    if (!m_pIPDialSocket->callEnded.empty()) {
      m_endedBefore = m_pIPDialSocket->callEnded;
      DestroySocket(m_pIPDialSocket);
      return true;
    }
  }
  wxString chat, dischat, host;
  int port = 0;
  init.GetISPIPDialVals(type, chat, dischat, host, port);
  bool ok = DoChat(dischat, IPDIAL_CHAT_HANGUP);
  wxMutexLocker l(g_mtx_pIPDialSocketMutex);
  if (!m_pIPDialSocket) return false;
  DestroySocket(m_pIPDialSocket);
  return ok;
}

int CIPDialBase::StepLimit() const { return m_nStepSeconds > 0 ? m_nStepSeconds : GetDialTimeout(); }

bool CIPDialBase::IPSockWriteWithAbort(const char* bytes, int len, int* sentOut) {
  if (sentOut) *sentOut = 0;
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
    int sent = 0;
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
    if (sentOut) *sentOut = sent;
  }
  if (!ok) return false;
  // The device's pause after a line; none for a dial or hang-up stopped meanwhile.
  if (!Stopped()) Sleep(1000);
  return !Stopped();
}

bool CIPDialBase::IPSockWriteWithAbort(wxString line) {
  StripNewline(line);
  std::string bytes = MailBytes(line) + "\r\n";
  return IPSockWriteWithAbort(bytes.data(), (int)bytes.size());
}

void CIPDialBase::BeginAnswer() {
  m_answerUntil = std::chrono::steady_clock::now() + std::chrono::seconds(StepLimit());
}

bool CIPDialBase::IPSockReadWithAbort(char* buffer, int& n) {
  int capacity = n;
  n = 0;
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
          return false;  // the device closed the connection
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

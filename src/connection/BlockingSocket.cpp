/*
 * Wraps IPv4 socket descriptors in blocking calls whose waits poll in short slices, so a shared
 * cancel flag can stop any wait between slices. Failures are thrown as heap-allocated
 * CBlockingSocketException objects, which take errno when they are built; that is why callers
 * clear errno before throwing when no call failed. CBlockingSocket does TCP connect with a
 * timeout, send and receive, listening and UDP datagrams. CHttpBlockingSocket adds a read-ahead
 * buffer: header lines are split off it, and its leftover bytes go first to the body reader.
 * CUDPStatusSocket sends a four-byte status to a port on loopback.
 */
#include "connection/BlockingSocket.h"
#include "connection/IPDialClock.h"
#include "core/AppContext.h"
#include "core/Bytes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

// The text for an errno value, used beside the number in connect messages.
wxString ErrnoText(int error) {
  char buf[256];
  // GNU strerror_r returns the text (maybe not in buf).
  const char* text = strerror_r(error, buf, sizeof buf);
  return wxString::FromUTF8(text);
}

// ---------------------------------------------------------------------------
// CBlockingSocketException

CBlockingSocketException::CBlockingSocketException(const char* message)
    : m_nError(errno), m_strMessage(BytesToWx(message ? message : "", message ? strlen(message) : 0)) {}

// errno is read here, at construction, so it must still hold the failing call's code when the
// exception is built.
CBlockingSocketException::CBlockingSocketException(const wxString& message)
    : m_nError(errno), m_strMessage(message) {}

// For example "Create" with errno 24 gives "Create error #24"; with errno 0 the message stands
// alone.
wxString CBlockingSocketException::GetErrorMessage() const {
  if (m_nError != 0) return m_strMessage + wxString::Format(" error #%d", m_nError);
  return m_strMessage;
}

// Copies at most size-2 bytes and then a NUL: size 10 and a 15-byte text give 8 bytes with
// buffer[8] = '\0'; size 1 gives only the NUL. Always returns true, and the third parameter is not
// used.
bool CBlockingSocketException::GetErrorMessage(char* buffer, unsigned size, unsigned*) {
  if (!buffer || size == 0) return true;
  std::string text = WxToBytes(GetErrorMessage());
  size_t n = size >= 2 ? std::min<size_t>(text.size(), size - 2) : 0;
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return true;
}

// ---------------------------------------------------------------------------
// CBlockingSocket

namespace {
// Ignores SIGPIPE for the whole process, so a write to a closed peer fails with EPIPE instead of
// ending the program.
void IgnoreSigPipe() { std::signal(SIGPIPE, SIG_IGN); }

// Leaves the descriptor as it is when its flags cannot be read.
void SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}
}  // namespace

// Keeps a pointer to the abort flag, so the flag must outlive the socket.
CBlockingSocket::CBlockingSocket(t_CancelFlag& abortFlag) : m_hSocket(-1), m_pbAbort(&abortFlag) {
  IgnoreSigPipe();
}

// The descriptor is closed only by Close or Cleanup, never here.
CBlockingSocket::~CBlockingSocket() {}

// TCP_NODELAY and SO_SNDBUF are set only for stream sockets given a nonzero sendBuffer; failures
// of those options are ignored. m_nHanded starts again at zero and counts the bytes Send hands to
// the kernel.
void CBlockingSocket::Create(int type, int sendBuffer) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) throw new CBlockingSocketException("Create");
  m_hSocket = fd;
  m_nHanded = 0;
  if (type == SOCK_STREAM) {
    int size = sendBuffer;
    if (size != 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
  }
}

// Takes the first IPv4 result; a null host or a failed lookup throws.
sockaddr_in CBlockingSocket::GetHostByName(const char* host, unsigned short port) {
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (!host || getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
    if (res) freeaddrinfo(res);
    throw new CBlockingSocketException("GetHostByName");
  }
  sa.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  return sa;
}

// errno is cleared before the throw, so the number shows only once, inside the text.
void CBlockingSocket::Connect(const sockaddr_in& addr, int seconds) {
  wxString error;
  if (!_connect(addr, seconds, error)) {
    std::string text = WxToBytes(error);
    // The text says the error's number already ("... - Error #111"): the
    // message says it once.
    errno = 0;
    throw new CBlockingSocketException(text.c_str());
  }
}

// Connects without blocking and polls for writability for up to `seconds`; SO_ERROR then tells
// whether the connect worked. errno is left as the error's code for the caller.
bool CBlockingSocket::_connect(const sockaddr_in& addr, int seconds, wxString& error) {
  SetBlocking(m_hSocket, false);
  if (::connect(m_hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    SetBlocking(m_hSocket, true);
    return true;
  }
  int err = errno;
  if (err != EINPROGRESS) {
    error = wxString::Format("Connect error %s - Error #%d", ErrnoText(err), err);
    errno = err;
    return false;
  }
  pollfd p = {m_hSocket, POLLOUT, 0};
  // Zero or less means a timeout, an abort or a poll error; the abort flag tells them apart.
  if (PollWithAbort(&p, 1, seconds * 1000) <= 0) {
    if (*m_pbAbort) {
      // Stopped, not timed out: no call failed, so no error number either.
      error = m_pbAbort->Text();
      errno = 0;
      return false;
    }
    err = errno;
    error = wxString::Format("Connect timeout %s - Error #%d", ErrnoText(err), err);
    errno = err;
    return false;
  }
  int soerr = 0;
  socklen_t len = sizeof soerr;
  // When SO_ERROR cannot be read, getsockopt's own error is reported instead.
  if (getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
  if (soerr != 0) {
    error = wxString::Format("Connect error %s - Error #%d", ErrnoText(soerr), soerr);
    errno = soerr;
    return false;
  }
  SetBlocking(m_hSocket, true);
  return true;
}

// 2500 ms gives 25 + 1 = 26 slices; zero or a negative value gives a single slice.
int CBlockingSocket::PollWithAbort(struct pollfd* fds, unsigned count, int milliseconds) {
  int slices = (milliseconds > 0 ? milliseconds / 100 : 0) + 1;
  return PollSliced(fds, count, slices);
}

// slices is passed by reference, so a caller that shares one budget across several calls sees what
// is left. The copy resets each entry before every poll. A failed allocation returns 0, which
// callers treat as a timeout.
int CBlockingSocket::PollSliced(struct pollfd* fds, unsigned count, int& slices) {
  std::vector<pollfd> copy;
  try {
    copy.assign(fds, fds + count);
  } catch (...) {
    return 0;
  }
  int r = 0;
  while (slices > 0) {
    --slices;
    for (unsigned k = 0; k < count; ++k) fds[k] = copy[k];
    r = ::poll(fds, count, GetLinkClock().WaitMs(100));
    // A signal is not an answer: keep waiting.
    if (r < 0 && errno == EINTR) r = 0;
    if (r != 0) break;
    if (*m_pbAbort) break;
    // The optional watch hook runs after each slice that brought nothing and was not aborted.
    if (m_waitWatch) m_waitWatch();
  }
  // An abort wins even over a poll that reported readiness.
  if (*m_pbAbort) return 0;
  return r;
}

void CBlockingSocket::ThrowWaitFailure(const char* timeout) {
  if (*m_pbAbort) {
    errno = 0;  // no call failed: no stale error number in the message
    throw new CBlockingSocketException(m_pbAbort->Text());
  }
  throw new CBlockingSocketException(timeout);
}

// A single send, which may take fewer bytes than count; Write loops over it.
int CBlockingSocket::Send(const char* data, int count, int seconds) {
  IgnoreSigPipe();
  pollfd p = {m_hSocket, POLLOUT, 0};
  if (PollWithAbort(&p, 1, seconds * 1000) <= 0) ThrowWaitFailure("Send timeout");
  ssize_t n = ::send(m_hSocket, data, count, MSG_NOSIGNAL);
  if (n < 0) throw new CBlockingSocketException("Send");
  m_nHanded += n;
  return (int)n;
}

// The bytes still waiting in the kernel's send queue; -1 when the socket is closed or the ioctl
// fails.
int CBlockingSocket::Unsent() const {
  const int fd = m_hSocket;
  int unsent = 0;
  if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent < 0) return -1;
  return unsent;
}

// Each Send gets the full `seconds` again, so the whole write can last longer than that. A failure
// throws, so a return always equals count.
int CBlockingSocket::Write(const char* data, int count, int seconds) {
  int done = 0;
  while (done < count) done += Send(data + done, count - done, seconds);
  return count;
}

// 3 seconds gives 31 slices of up to 100 ms each.
int CBlockingSocket::Receive(char* buffer, int size, int seconds) {
  int slices = (seconds > 0 ? seconds : 0) * 10 + 1;
  return ReceiveSliced(buffer, size, slices);
}

int CBlockingSocket::ReceiveSliced(char* buffer, int size, int& slices) {
  pollfd p = {m_hSocket, POLLIN, 0};
  if (PollSliced(&p, 1, slices) <= 0) ThrowWaitFailure("Receive timeout");
  ssize_t n = ::recv(m_hSocket, buffer, size, 0);
  if (n < 0) throw new CBlockingSocketException("Receive");
  return (int)n;
}

// EINTR from close still counts as closed, so the descriptor is not closed twice.
bool CBlockingSocket::Close() {
  IgnoreSigPipe();
  if (m_hSocket < 0) return false;
  if (::close(m_hSocket) != 0 && errno != EINTR) throw new CBlockingSocketException("Close");
  m_hSocket = -1;
  return true;
}

// Nothing pending means open. A readable socket is probed with a non-consuming peek: 0 bytes means
// the peer closed it.
bool CBlockingSocket::IsOk() {
  if (!IsOpen()) return false;
  pollfd p = {m_hSocket, POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  if (r < 0) return false;
  if (r == 0) return true;
  if (p.revents & (POLLERR | POLLNVAL)) return false;
  // Readable: either data waits or the peer has closed (a read of 0).
  char c;
  ssize_t n = ::recv(m_hSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return true;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  return false;
}

// Closes without checking the result and never throws, for use on error paths.
void CBlockingSocket::Cleanup() {
  IgnoreSigPipe();
  if (m_hSocket >= 0) ::close(m_hSocket);
  m_hSocket = -1;
}

void CBlockingSocket::Bind(const sockaddr_in& addr) {
  if (::bind(m_hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    throw new CBlockingSocketException("Bind");
}

// Allows a backlog of 5 pending connections.
void CBlockingSocket::Listen() {
  if (::listen(m_hSocket, 5) != 0) throw new CBlockingSocketException("Listen");
}

// ECONNABORTED returns false so the caller can accept again; any other error throws.
bool CBlockingSocket::Accept(CBlockingSocket& other, sockaddr_in& peer) {
  socklen_t len = sizeof peer;
  int fd = ::accept4(m_hSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == ECONNABORTED) return false;
    throw new CBlockingSocketException("Accept");
  }
  other.m_hSocket = fd;
  return true;
}

void CBlockingSocket::GetSockAddr(sockaddr_in& addr) {
  socklen_t len = sizeof addr;
  if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw new CBlockingSocketException("GetSockName");
}

void CBlockingSocket::GetPeerAddr(sockaddr_in& addr) {
  socklen_t len = sizeof addr;
  if (::getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw new CBlockingSocketException("GetPeerName");
}

// NI_NAMEREQD makes an address with no name throw instead of coming back as digits.
wxString CBlockingSocket::GetHostByAddr(const sockaddr_in& addr) {
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    throw new CBlockingSocketException("GetHostByAddr");
  return wxString::FromUTF8(host);
}

// Selects in one-second rounds and restores the sets before each round. It stops after seconds + 1
// empty rounds: 2 seconds gives rounds 0, 1 and 2. An abort returns 0.
int CBlockingSocket::SelectWithAbort(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                                     int seconds) {
  fd_set r0, w0, e0;
  if (readSet) r0 = *readSet;
  if (writeSet) w0 = *writeSet;
  if (errorSet) e0 = *errorSet;
  int r = 0;
  for (int i = 0;; ++i) {
    if (readSet) *readSet = r0;
    if (writeSet) *writeSet = w0;
    if (errorSet) *errorSet = e0;
    timeval tv = {1, 0};
    r = ::select(nfds, readSet, writeSet, errorSet, &tv);
    if (r < 0 && errno == EINTR) r = 0;
    if (r != 0 || *m_pbAbort || i >= seconds) break;
  }
  return *m_pbAbort ? 0 : r;
}

int CBlockingSocket::SendDatagram(const char* data, int count, const sockaddr_in& to, int seconds) {
  fd_set w;
  FD_ZERO(&w);
  FD_SET(m_hSocket, &w);
  // A send to a single address; the wait covers only writability.
  if (SelectWithAbort(m_hSocket + 1, nullptr, &w, nullptr, seconds) <= 0) ThrowWaitFailure("Send timeout");
  ssize_t n = ::sendto(m_hSocket, data, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n < 0) throw new CBlockingSocketException("SendDatagram");
  return (int)n;
}

int CBlockingSocket::ReceiveDatagram(char* buffer, int size, sockaddr_in& from, int seconds) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(m_hSocket, &r);
  // from is filled with the sender's address.
  if (SelectWithAbort(m_hSocket + 1, &r, nullptr, nullptr, seconds) <= 0) ThrowWaitFailure("Receive timeout");
  socklen_t len = sizeof from;
  ssize_t n = ::recvfrom(m_hSocket, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) throw new CBlockingSocketException("ReceiveDatagram");
  return (int)n;
}

// ---------------------------------------------------------------------------
// CHttpBlockingSocket

CHttpBlockingSocket::CHttpBlockingSocket(t_CancelFlag& abortFlag) : CBlockingSocket(abortFlag), m_nReadAhead(0) {}

// Fills the read-ahead until it holds a newline, then removes that whole line from it. A line
// "OK\r\n" read with size 10 copies 4 bytes; with size 3 it copies "OK" and a NUL, and the rest is
// dropped. Returns the bytes copied.
int CHttpBlockingSocket::ReadHttpHeaderLine(char* buffer, int size, int seconds) {
  // One bound for the whole line, shared by every receive it takes: a peer
  // that trickles its answer a byte at a time holds the line no longer.
  int slices = (seconds > 0 ? seconds : 0) * 10 + 1;
  char* nl = (char*)memchr(m_ReadAhead, '\n', m_nReadAhead);
  while (!nl) {
    int room = nSizeRecv - m_nReadAhead;
    // A full read-ahead asks for 0 bytes, which reads as a closed peer.
    int n = room > 0 ? ReceiveSliced(m_ReadAhead + m_nReadAhead, room, slices) : 0;
    if (n <= 0) {
      errno = 0;  // no call failed: no stale error number in the message
      throw new CBlockingSocketException("Remote host closed connection");
    }
    // Only the new bytes are searched, since the earlier ones held no newline.
    nl = (char*)memchr(m_ReadAhead + m_nReadAhead, '\n', n);
    m_nReadAhead += n;
  }
  int lineLen = (int)(nl - m_ReadAhead) + 1;
  int copy = 0;
  if (size > 0) {
    copy = lineLen < size ? lineLen : size - 1;
    memcpy(buffer, m_ReadAhead, copy);
    buffer[copy] = '\0';
  }
  m_nReadAhead -= lineLen;
  memmove(m_ReadAhead, m_ReadAhead + lineLen, m_nReadAhead);
  return copy;
}

// Drains the read-ahead first, then receives until count bytes arrive or the peer closes. Each
// receive gets the full timeout again.
int CHttpBlockingSocket::ReadHttpResponse(char* buffer, int count, int seconds) {
  int done = 0;
  if (m_nReadAhead > 0 && count > 0) {
    done = std::min(m_nReadAhead, count);
    memcpy(buffer, m_ReadAhead, done);
    m_nReadAhead -= done;
    memmove(m_ReadAhead, m_ReadAhead + done, m_nReadAhead);
  }
  while (done < count) {
    int n = Receive(buffer + done, std::min(count - done, (int)nSizeRecv), seconds);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// ---------------------------------------------------------------------------
// CUDPStatusSocket

bool CUDPStatusSocket::Open() {
  // Calling it again on an open socket keeps the socket it has.
  if (m_fd >= 0) return true;
  m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return m_fd >= 0;
}

void CUDPStatusSocket::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// Sends the status as 4 little-endian bytes, so 258 goes as 02 01 00 00. True only when all 4
// bytes are sent.
bool CUDPStatusSocket::Send(int status, unsigned short port) {
  if (m_fd < 0) return false;
  uint32_t v = (uint32_t)status;
  unsigned char bytes[4] = {(unsigned char)(v & 0xFF), (unsigned char)((v >> 8) & 0xFF),
                            (unsigned char)((v >> 16) & 0xFF), (unsigned char)((v >> 24) & 0xFF)};
  sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::sendto(m_fd, bytes, 4, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) == 4;
}

// The blocking TCP client socket of every server session, its failure type, and
// the status datagram to local programs. Every wait is cut into 100 ms slices so
// that the owner's cancel flag takes effect quickly.
#pragma once

#include "core/CancelFlag.h"

#include <wx/string.h>
#include <netinet/in.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>

// The one failure type of the wire layers: a message and the errno at
// construction. Thrown and caught by pointer; the catcher calls Delete().
class CBlockingSocketException {
 public:
  explicit CBlockingSocketException(const char* message);
  // The message as bytes (see core/Bytes.h), e.g. a server reply.
  explicit CBlockingSocketException(const wxString& message);

  // "%s error #%d" when an errno was recorded, else "%s"; at most size - 2
  // characters are copied and the buffer is always NUL-terminated.
  bool GetErrorMessage(char* buffer, unsigned size, unsigned* help = nullptr);
  // The same text, whole.
  wxString GetErrorMessage() const;
  void Delete() { delete this; }

  int m_nError;
  wxString m_strMessage;
};


class CBlockingSocket {
 public:
  // The flag is the owner's cancel flag; it is only read here.
  explicit CBlockingSocket(t_CancelFlag& abortFlag);
  ~CBlockingSocket();

  // A stream socket sends at once (no delay) through a send buffer of
  // `sendBuffer` bytes (0: the system's own, with its delay).
  void Create(int type = SOCK_STREAM, int sendBuffer = 1024);
  // Resolves an IPv4 address (getaddrinfo, thread-safe).
  static sockaddr_in GetHostByName(const char* host, unsigned short port);
  // Connects within `seconds`; throws the error text.
  void Connect(const sockaddr_in& addr, int seconds);
  bool _connect(const sockaddr_in& addr, int seconds, wxString& error);
  // A wait that the cancel flag ends fails with the flag's words (why the
  // session was stopped), one that runs out with "... timeout".
  int Send(const char* data, int count, int seconds);
  int Write(const char* data, int count, int seconds);
  int Receive(char* buffer, int size, int seconds);
  // Receive within what is left of a bound counted in 100 ms slices: the
  // slices it waits are taken off `slices` (one wait of several receives).
  int ReceiveSliced(char* buffer, int size, int& slices);
  bool Close();
  bool IsOpen() const { return m_hSocket >= 0; }
  // Open and usable: also false once the peer has closed the connection.
  bool IsOk();
  int PollWithAbort(struct pollfd* fds, unsigned count, int milliseconds);
  // The same within `slices` slices of 100 ms, those it waited taken off;
  // none left: no wait, 0.
  int PollSliced(struct pollfd* fds, unsigned count, int& slices);

  // What was handed to a stream socket is not yet what left the machine: the
  // system queues it, and on a slow link its buffers hold minutes of sending.
  // The bytes handed to the socket that the peer has not acknowledged yet
  // (SIOCOUTQ); -1 when there is no socket or the system cannot tell.
  int Unsent() const;
  // The bytes handed to the socket since Create.
  int64_t Handed() const { return m_nHanded; }
  // `watch` runs on the waiting thread after each slice of a wait that
  // brought nothing, until it is cleared (null); it must not throw. The
  // owner's thread sets it, for its own waits.
  void WatchWaits(std::function<void()> watch) { m_waitWatch = std::move(watch); }

  // Server and datagram operations (unused by the session, kept for completeness).
  void Cleanup();
  void Bind(const sockaddr_in& addr);
  void Listen();
  bool Accept(CBlockingSocket& other, sockaddr_in& peer);
  void GetSockAddr(sockaddr_in& addr);
  void GetPeerAddr(sockaddr_in& addr);
  static wxString GetHostByAddr(const sockaddr_in& addr);
  int SelectWithAbort(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, int seconds);
  int SendDatagram(const char* data, int count, const sockaddr_in& to, int seconds);
  int ReceiveDatagram(char* buffer, int size, sockaddr_in& from, int seconds);

  // -1 when there is no socket (0 is a valid descriptor). The session's log
  // lines name it, also those the PPP log's copier writes on its own thread
  // while the session makes or closes its socket.
  std::atomic<int> m_hSocket;
  t_CancelFlag* m_pbAbort;

 private:
  // Throws the failure of a wait that ended without readiness: the cancel's
  // words when the flag ended it, else `timeout`.
  [[noreturn]] void ThrowWaitFailure(const char* timeout);

  int64_t m_nHanded = 0;
  std::function<void()> m_waitWatch;
};

// The same socket with a 1000-byte read-ahead that serves reply lines and raw
// blocks from one stream. Its destructor does not close the descriptor.
class CHttpBlockingSocket : public CBlockingSocket {
 public:
  enum { nSizeRecv = 1000 };
  explicit CHttpBlockingSocket(t_CancelFlag& abortFlag);

  // One line through "\n", the whole of it within `seconds`; a line longer
  // than the buffer is cut to size - 1 bytes and the rest of it dropped.
  // NUL-terminates; returns the copied length.
  int ReadHttpHeaderLine(char* buffer, int size, int seconds);
  // Up to count raw bytes: first the read-ahead, then receives. Fewer only
  // when the peer closed.
  int ReadHttpResponse(char* buffer, int count, int seconds);

  char m_ReadAhead[nSizeRecv];
  int m_nReadAhead;
};

// The status datagram to other local programs: a 4-byte little-endian integer
// to 127.0.0.1 (port 3021). The frame owns one and sends through it.
class CUDPStatusSocket {
 public:
  enum { kDefaultPort = 3021 };
  CUDPStatusSocket() {}
  ~CUDPStatusSocket() { Close(); }
  bool Open();
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  // Does nothing (false) when the socket is not open.
  bool Send(int status, unsigned short port = kDefaultPort);

 private:
  int m_fd = -1;
};

// The text of an errno value (thread-safe).
wxString ErrnoText(int error);

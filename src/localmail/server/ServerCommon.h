// What the local SMTP and POP3 servers share: the log that a listener and its
// sessions write, the line reader of a session, the listener loop (127.0.0.1
// only) and the start and close of a session.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// A server's log file, opened (emptied) by its listener and shared with every
// session it starts: each holds a reference, so the file stays open until the
// last session has written its last line, whenever the listener ends.
class CServerLog {
 public:
  // Null when the file cannot be opened.
  static std::shared_ptr<CServerLog> Open(const wxString& path);
  ~CServerLog();

  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  explicit CServerLog(FILE* f) : m_f(f) {}
  FILE* m_f;
};

// Lines from a socket, whatever the TCP segments: bytes are buffered between calls.
class CLineReader {
 public:
  explicit CLineReader(int sock) : m_sock(sock) {}

  // Appends to `line` the bytes up to and including the next LF, but at most
  // `max` bytes; `whole` tells whether the LF was reached. Returns 0, or the
  // receive error (-1 when the peer closed the connection).
  int ReadLine(std::string& line, size_t max, bool& whole);
  // One command line of at most 1023 bytes with its line end. A longer line is
  // read to its end and dropped, and `tooLong` is set.
  int ReadCommand(std::string& line, bool& tooLong);

 private:
  int m_sock;
  char m_buf[16384];
  size_t m_pos = 0, m_len = 0;
};

// Texts of the listener's log lines: "<tag>: ..." and "Servicing <service> on port".
struct t_ListenerTexts {
  const char* header;   // "SMTP Server" or "POP3 Server": the log's first line
  const char* tag;      // "SMTP" or "POP"
  const char* service;  // "SMTP" or "POP3"
};

// Opens (empties) the log, writes its first line "<header> v<version>  Servicing
// domain: <domain>" and runs the listener; -1 when the log cannot be opened.
int ServeLocal(const t_ListenerTexts& texts, const wxString& logPath, const wxString& domain, unsigned port,
               std::shared_ptr<CServerLog>& log, std::atomic<int>& bound, const std::function<bool()>& stop,
               const std::function<void(int)>& spawn);

// Binds 127.0.0.1:port (0: a free port), listens and hands every accepted
// connection to `spawn` until `stop` says so (checked every 500 ms) or an
// accept fails. `bound` holds the listening port meanwhile. Returns 0, or -2,
// -3, -4 when the socket cannot be created, bound or listened on.
int RunLocalListener(const t_ListenerTexts& texts, unsigned port, CServerLog& log,
                     std::atomic<int>& bound, const std::function<bool()>& stop,
                     const std::function<void(int)>& spawn);

// Starts a session thread for an accepted socket: logs "<tag>: <time>-Spawning
// server thread for socket [n]..", or when the thread cannot be started deletes
// it, logs the failure, sends `busy` and closes the socket.
void StartSession(wxThread* session, int sock, const char* tag, CServerLog& log,
                  const std::string& busy);

// Ends a session's connection: shuts the sending side down and reads until the
// client closes, for at most a few seconds, then closes the socket.
int CloseSession(int sock);

// Counts the session threads that exist; a member of each session object.
class CSessionToken {
 public:
  CSessionToken();
  ~CSessionToken();
  CSessionToken(const CSessionToken&) = delete;
  CSessionToken& operator=(const CSessionToken&) = delete;
};
// Session threads of both servers that exist now (for an orderly wait at the end).
int LocalSessionsRunning();

// A listener thread's life, guarded so that a stop request never reaches a
// thread object that has already deleted itself. One per server kind.
class CListenerLife {
 public:
  explicit CListenerLife(std::atomic<bool>& running) : m_running(running) {}
  // Registers the (detached) thread and starts it.
  void Start(wxThread* thread);
  // At the end of its Entry: no longer running, no longer reachable by Stop.
  void Ended(wxThread* thread);
  // Asks the thread to end when it is still the live one.
  void Stop(wxThread* thread);

  std::atomic<int> port{0};  // while listening

 private:
  std::atomic<bool>& m_running;
  wxThread* m_live = nullptr;
};

// Bytes of a command or file text without its trailing white space (CR and LF included).
std::string TrimRight(const std::string& s);
// True when `text` starts with `word`, letter case ignored.
bool StartsNoCase(const std::string& text, const char* word);

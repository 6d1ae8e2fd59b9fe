// What the local SMTP and POP3 servers share: the log that a listener and its
// sessions write, the line reader of a session, the listener loop (127.0.0.1
// only) and the start and close of a session.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <cerrno>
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

// How long a session waits for its client, and how many connections a
// server holds at once. The times follow the mail standards (an SMTP server
// waits at least 5 minutes for a command, a POP3 server at least 10); tests
// make them small.
struct t_LocalServerLimits {
  std::atomic<int> smtpIdleMs{5 * 60 * 1000};
  std::atomic<int> popIdleMs{10 * 60 * 1000};
  std::atomic<int> maxSessions{64};  // per server
  // A closing session reads what its client still sends for at most this
  // many waits of 100 ms (through the link clock) and this many bytes in all.
  std::atomic<int> closeWaits{50};
  std::atomic<int> closeBytes{64 * 1024};
};
t_LocalServerLimits& LocalServerLimits();

// A session's connection as its server sees it (see CLocalSession).
struct t_SessionSlot;

// The receive result of a client that sent nothing for the idle time.
enum { kIdleTimeOut = ETIMEDOUT };

// Lines from a socket, whatever the TCP segments: bytes are buffered between calls.
class CLineReader {
 public:
  explicit CLineReader(int sock) : m_sock(sock) {}

  // Each wait for bytes lasts at most `idleMs` (0: no limit) and is shown in
  // the slot, where the server may end it to make room for a new client
  // (the read then fails with ECONNABORTED).
  void Watch(t_SessionSlot* slot, int idleMs) {
    m_pSlot = slot;
    m_nIdleMs = idleMs;
  }
  int IdleMs() const { return m_nIdleMs; }

  // Appends to `line` the bytes up to and including the next LF, but at most
  // `max` bytes; `whole` tells whether the LF was reached. Returns 0, or the
  // receive error (-1 when the peer closed the connection, kIdleTimeOut).
  int ReadLine(std::string& line, size_t max, bool& whole);
  // One command line of at most 1023 bytes with its line end. A longer line is
  // read to its end and dropped, and `tooLong` is set.
  int ReadCommand(std::string& line, bool& tooLong);

 private:
  int Receive();

  int m_sock;
  t_SessionSlot* m_pSlot = nullptr;
  int m_nIdleMs = 0;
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
               int wakeFd, const std::function<void(int)>& spawn);

// Binds 127.0.0.1:port (0: a free port), listens and hands every accepted
// connection to `spawn` until `stop` says so (checked when `wakeFd` becomes
// readable, and every 500 ms) or an accept fails for good. `bound` holds the
// listening port meanwhile. Returns 0, or -2, -3, -4 when the socket cannot be
// created, bound or listened on.
int RunLocalListener(const t_ListenerTexts& texts, unsigned port, CServerLog& log, std::atomic<int>& bound,
                     const std::function<bool()>& stop, int wakeFd, const std::function<void(int)>& spawn);

// One session of a local server: a joinable thread that its server starts
// with StartSession and that is waited for (joined) once it has ended, so
// that "no sessions" means no session thread is left. Sessions outlive their
// listener; the process's end stops and waits for those still running.
class CLocalSession : public wxThread {
 public:
  // `idleMs`: how long the session waits for its client (0: for ever).
  CLocalSession(int sock, std::shared_ptr<CServerLog> log, int idleMs);
  ExitCode Entry() final;

 protected:
  // The whole session; the connection is closed by then (CloseConnection).
  virtual void Serve() = 0;
  // Ends the connection: shuts the sending side down and reads what the
  // client still sends until it closes, so that the last reply is not lost to
  // a reset, but never longer than the close's waits and bytes allow
  // (LocalServerLimits), however the client goes on; then closes the socket.
  int CloseConnection();
  // Sends all the bytes: 0, or the send error. A client that takes none of
  // them for the idle time ends the session (kIdleTimeOut); while it takes
  // none it counts as idle, and the server may close the connection to make
  // room (ECONNABORTED), unless `mayBeClosed` is false: a reply that
  // acknowledges what was just stored must not be lost that way.
  int Send(const char* data, size_t size, bool mayBeClosed = true);

  int m_sock;
  std::shared_ptr<CServerLog> m_pLog;
  CLineReader m_reader;

 private:
  friend void StartSession(CLocalSession*, int, const char*, CServerLog&, const std::string&);
  t_SessionSlot* m_pSlot = nullptr;
};

// Starts a session thread for an accepted socket: logs "<tag>: <time>-Spawning
// server thread for socket [n]..". When the server already holds as many
// connections as it may, the one that has waited longest for its client is
// closed to make room; when every one is busy, or the thread cannot be
// started, the session is deleted, the failure logged, `busy` sent and the
// socket closed.
void StartSession(CLocalSession* session, int sock, const char* tag, CServerLog& log, const std::string& busy);

// Session threads of both servers that exist now (ended ones are waited for
// here first).
int LocalSessionsRunning();

// Connections that the sessions of one server ("SMTP" or "POP") hold open.
int LocalConnectionsOpen(const char* tag);

// Connections of both servers whose sessions wait for their clients now:
// for bytes (POLLIN) or for room to send (POLLOUT).
int LocalSessionsWaiting(short events);

// Tests see through this the moment a session's wait for its client ends,
// before the session takes up what came (null: none).
void SetWaitEndObserver(void (*observer)(void* data), void* data);

// A listener thread's life, one per server kind: the thread is joinable, and
// "running" ends only once a stopper has waited for it, so the thread can
// touch nothing any more.
class CListenerLife {
 public:
  explicit CListenerLife(std::atomic<bool>& running);
  // Starts the thread (a listener of this kind still running is stopped first).
  void Start(wxThread* thread);
  // The last statement of the thread's Entry.
  void Ended(wxThread* thread);
  // Asks the thread to end and waits until it has; nothing when it is not the
  // live one (already stopped, or replaced).
  void Stop(wxThread* thread);
  // Whether a listener of this kind exists (one whose Entry has returned is
  // waited for here).
  bool Running();
  // The listener loop's stop test and its wake-up descriptor.
  bool StopAsked() const { return m_bStop; }
  int WakeFd() const { return m_wakeFd; }

  std::atomic<int> port{0};  // while listening

 private:
  friend void StopLocalServers();
  void StopLive();

  std::atomic<bool>& m_running;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bEntryDone{false};
  int m_wakeFd = -1;
  wxThread* m_live = nullptr;  // started and not yet waited for
};

// Stops every listener and every session and waits for their threads; the
// toolkit's end does this for whatever still runs.
void StopLocalServers();

// Bytes of a command or file text without its trailing white space (CR and LF included).
std::string TrimRight(const std::string& s);
// True when `text` starts with `word`, letter case ignored.
bool StartsNoCase(const std::string& text, const char* word);

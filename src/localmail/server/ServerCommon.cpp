#include "localmail/server/ServerCommon.h"

#include "connection/IPDialClock.h"
#include "core/AppLog.h"
#include "core/FileIO.h"
#include "core/Platform.h"
#include "core/Registry.h"
#include "localmail/SMTPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <wx/module.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <strings.h>

// ---------------------------------------------------------------- log

std::shared_ptr<CServerLog> CServerLog::Open(const wxString& path) {
  // Each start of a server begins its log anew: emptied where it stands and
  // counted, so the log monitor follows it again from its first line. Never
  // through a link, never waiting for the reader of a FIFO.
  int fd = OpenFileToWrite(path, O_WRONLY | O_CREAT);
  if (fd < 0) return nullptr;
  FILE* f = EmptyOpenLog(fd) ? fdopen(fd, "we") : nullptr;
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  setvbuf(f, nullptr, _IONBF, 0);
  return std::shared_ptr<CServerLog>(new CServerLog(f));
}

CServerLog::~CServerLog() { fclose(m_f); }

void CServerLog::Write(const char* format, ...) {
  // One formatted line, one write: lines of concurrent sessions do not mix.
  char small[1024];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) return;
  if ((size_t)n < sizeof small) {
    fwrite(small, 1, (size_t)n, m_f);
    return;
  }
  std::string big((size_t)n + 1, '\0');
  va_start(ap, format);
  vsnprintf(&big[0], big.size(), format, ap);
  va_end(ap);
  fwrite(big.data(), 1, (size_t)n, m_f);
}

// ---------------------------------------------------------------- sessions

t_LocalServerLimits& LocalServerLimits() {
  static t_LocalServerLimits limits;
  return limits;
}

namespace {
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// What the registry of sessions knows of one of them.
struct t_SessionSlot {
  CLocalSession* thread = nullptr;
  const char* tag = "";
  int sock = -1;                      // -1 once the session has closed it (under the registry's lock)
  std::atomic<bool> waiting{false};   // waiting for its client to send or to read; cleared under the lock
  std::atomic<short> waitingFor{POLLIN};  // POLLIN: for bytes, POLLOUT: for room to send
  std::atomic<long long> since{0};    // when that wait began (steady ms)
  bool closedForRoom = false;         // the server closed it to make room (under the registry's lock)
  std::atomic<bool> ended{false};     // its Entry has returned: joining it does not block
};

namespace {

// Every session thread of both servers, from its start until it is joined.
struct Registry {
  std::mutex mtx;
  std::condition_variable closed;  // a session closed its connection
  std::list<std::unique_ptr<t_SessionSlot>> slots;
  int reaping = 0;  // taken out of the list and being joined
};
Registry& Sessions() {
  static Registry* r = new Registry;  // never destroyed: threads may use it until the process ends
  return *r;
}

int OpenConnections(Registry& r, const char* tag) {
  int n = 0;
  for (const auto& s : r.slots) n += s->sock >= 0 && strcmp(s->tag, tag) == 0;
  return n;
}

// Joins and deletes the ended sessions (all of them, asking each to end, when
// `all`). Never called on a session thread.
void ReapSessions(bool all) {
  Registry& r = Sessions();
  std::vector<std::unique_ptr<t_SessionSlot>> done;
  {
    std::unique_lock<std::mutex> lock(r.mtx);
    for (auto it = r.slots.begin(); it != r.slots.end();) {
      if (all && (*it)->sock >= 0) ::shutdown((*it)->sock, SHUT_RDWR);
      if (all || (*it)->ended) {
        done.push_back(std::move(*it));
        it = r.slots.erase(it);
      } else {
        ++it;
      }
    }
    r.reaping += (int)done.size();
  }
  for (auto& slot : done) {
    slot->thread->Wait();
    delete slot->thread;
  }
  std::lock_guard<std::mutex> lock(r.mtx);
  r.reaping -= (int)done.size();
}

std::atomic<void (*)(void*)> g_waitEndObserver{nullptr};
std::atomic<void*> g_waitEndObserverData{nullptr};

// Waits until the client has sent something (POLLIN) or taken what was sent
// (POLLOUT), for at most `idleMs` (0: no limit). While it waits the session
// shows in `slot` (when given) as idle, and the server may close the
// connection to make room. Returns 0, kIdleTimeOut, or ECONNABORTED when the
// connection was closed to make room: then nothing that arrived meanwhile may
// be acted on (a mail stored then would get no "250", and its retry would
// double it).
int WaitForClient(int sock, short events, int idleMs, t_SessionSlot* slot) {
  if (slot) {
    slot->since = NowMs();
    slot->waitingFor = events;
    slot->waiting = true;
  }
  long long deadline = NowMs() + idleMs;
  int r;
  for (;;) {
    pollfd p{sock, events, 0};
    r = ::poll(&p, 1, idleMs > 0 ? (int)std::max(0LL, deadline - NowMs()) : -1);
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  bool closedForRoom = false;
  if (slot) {
    if (auto observer = g_waitEndObserver.load()) observer(g_waitEndObserverData.load());
    // Under the lock that the server holds while it chooses whom to close:
    // either it chose this session before, or it will not choose it now.
    std::lock_guard<std::mutex> lock(Sessions().mtx);
    slot->waiting = false;
    closedForRoom = slot->closedForRoom;
  }
  if (closedForRoom) return ECONNABORTED;
  return r == 0 ? kIdleTimeOut : 0;
}
}  // namespace

void SetWaitEndObserver(void (*observer)(void* data), void* data) {
  g_waitEndObserverData = data;
  g_waitEndObserver = observer;
}

int LocalSessionsRunning() {
  ReapSessions(false);
  Registry& r = Sessions();
  std::lock_guard<std::mutex> lock(r.mtx);
  return (int)r.slots.size() + r.reaping;
}

int LocalConnectionsOpen(const char* tag) {
  Registry& r = Sessions();
  std::lock_guard<std::mutex> lock(r.mtx);
  return OpenConnections(r, tag);
}

int LocalSessionsWaiting(short events) {
  Registry& r = Sessions();
  std::lock_guard<std::mutex> lock(r.mtx);
  return (int)std::count_if(r.slots.begin(), r.slots.end(), [&](const std::unique_ptr<t_SessionSlot>& s) {
    return s->sock >= 0 && s->waiting && s->waitingFor == events;
  });
}

CLocalSession::CLocalSession(int sock, std::shared_ptr<CServerLog> log, int idleMs)
    : wxThread(wxTHREAD_JOINABLE), m_sock(sock), m_pLog(std::move(log)), m_reader(sock) {
  m_reader.Watch(nullptr, idleMs);
}

wxThread::ExitCode CLocalSession::Entry() {
  Serve();
  // The last use of anything shared; a reaper may join the thread from now on.
  m_pSlot->ended = true;
  return 0;
}

int CLocalSession::Send(const char* data, size_t size, bool mayBeClosed) {
  while (size > 0) {
    ssize_t n = ::send(m_sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // The client reads nothing: it is idle, and may hold the session only
    // for as long as a silent one.
    int rc = WaitForClient(m_sock, POLLOUT, m_reader.IdleMs(), mayBeClosed ? m_pSlot : nullptr);
    if (rc == kIdleTimeOut)
      m_pLog->Write("%s: Client on socket [%d] read no reply for too long, closing..\n", m_pSlot->tag, m_sock);
    if (rc != 0) return rc;
  }
  return 0;
}

int CLocalSession::CloseConnection() {
  // A server that needs the room may end the close at once.
  m_pSlot->since = NowMs();
  m_pSlot->waitingFor = POLLIN;
  m_pSlot->waiting = true;
  shutdown(m_sock, SHUT_WR);
  // The whole close is bounded, in waits and in bytes: a client that goes on
  // sending (a byte now and then, or without pause) never holds the thread.
  const int waits = std::max(1, LocalServerLimits().closeWaits.load());
  const size_t most = (size_t)std::max(1, LocalServerLimits().closeBytes.load());
  size_t taken = 0;
  bool closed = false;
  char buf[4096];
  for (int i = 0; i < waits && taken < most && !closed; ++i) {
    pollfd p{m_sock, POLLIN, 0};
    if (::poll(&p, 1, GetLinkClock().WaitMs(100)) <= 0) continue;
    while (taken < most) {
      ssize_t n = recv(m_sock, buf, std::min(sizeof buf, most - taken), MSG_DONTWAIT);
      if (n > 0) {
        taken += (size_t)n;
        continue;
      }
      closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      break;
    }
  }
  if (!closed && taken > 0)
    m_pLog->Write("%s: Client on socket [%d] went on sending after the end (%zu bytes read), closing..\n",
                  m_pSlot->tag, m_sock, taken);
  // Out of the registry before the descriptor is closed: once closed, its
  // number may at once belong to a new client, which a server making room
  // must never take for this one.
  Registry& r = Sessions();
  {
    std::lock_guard<std::mutex> lock(r.mtx);
    m_pSlot->waiting = false;
    m_pSlot->sock = -1;
  }
  r.closed.notify_all();
  return close(m_sock);
}

void StartSession(CLocalSession* session, int sock, const char* tag, CServerLog& log, const std::string& busy) {
  ReapSessions(false);
  Registry& r = Sessions();
  auto slot = std::unique_ptr<t_SessionSlot>(new t_SessionSlot);
  slot->thread = session;
  slot->tag = tag;
  slot->sock = sock;
  // A new session waits for its client until it has read a command (it may
  // not have run yet when the next connection needs room).
  slot->since = NowMs();
  slot->waiting = true;
  // Its own slot, known before it joins the list: the other server may add
  // one at any moment, so the list's last entry is not necessarily this one.
  t_SessionSlot* const mine = slot.get();
  bool room;
  {
    std::unique_lock<std::mutex> lock(r.mtx);
    const int most = std::max(1, LocalServerLimits().maxSessions.load());
    // Full: the connection that has waited longest for its client makes room,
    // so a flood of silent connections never keeps a real client out.
    auto full = [&] { return OpenConnections(r, tag) >= most; };
    if (full()) {
      t_SessionSlot* oldest = nullptr;
      for (const auto& s : r.slots)
        if (s->sock >= 0 && s->waiting && strcmp(s->tag, tag) == 0 && (!oldest || s->since < oldest->since))
          oldest = s.get();
      if (oldest) {
        log.Write("%s: Closing idle connection on socket [%d] to serve a new one..\n", tag, oldest->sock);
        oldest->closedForRoom = true;
        ::shutdown(oldest->sock, SHUT_RDWR);
        r.closed.wait_for(lock, std::chrono::seconds(5), [&] { return !full(); });
      }
    }
    room = !full();
    if (room) r.slots.push_back(std::move(slot));
  }
  auto reject = [&](const char* why) {
    log.Write("%s: %s, rejecting connection..\n", tag, why);
    sendTCP(sock, busy.data(), (int)busy.size());
    // No wait for the client's close here: the listener serves the next
    // connection at once, however many clients a flood holds open.
    shutdown(sock, SHUT_WR);
    close(sock);
  };
  if (!room) {
    delete session;
    reject("Every connection is busy");
    return;
  }
  session->m_pSlot = mine;
  session->m_reader.Watch(mine, session->m_reader.IdleMs());
  log.Write("%s: %s-Spawning server thread for socket [%d]..\n", tag,
            (const char*)CSMTPServer::getShortTime().utf8_str(), sock);
  if (session->Create() != wxTHREAD_NO_ERROR || session->Run() != wxTHREAD_NO_ERROR) {
    {
      std::lock_guard<std::mutex> lock(r.mtx);
      r.slots.remove_if([&](const std::unique_ptr<t_SessionSlot>& s) { return s.get() == mine; });
    }
    delete session;
    reject("Error creating thread");
  }
}

// ---------------------------------------------------------------- lines

int CLineReader::Receive() {
  int rc = WaitForClient(m_sock, POLLIN, m_nIdleMs, m_pSlot);
  if (rc != 0) return rc;
  int len = (int)sizeof m_buf - 1;
  rc = getTCP(m_sock, m_buf, &len);
  if (rc != 0) return rc;
  m_pos = 0;
  m_len = (size_t)len;
  return 0;
}

int CLineReader::ReadLine(std::string& line, size_t max, bool& whole) {
  whole = false;
  size_t taken = 0;
  while (taken < max) {
    if (m_pos == m_len) {
      int rc = Receive();
      if (rc != 0) return rc;
    }
    size_t room = std::min(m_len - m_pos, max - taken);
    const char* start = m_buf + m_pos;
    const char* lf = static_cast<const char*>(memchr(start, '\n', room));
    size_t n = lf ? (size_t)(lf - start) + 1 : room;
    line.append(start, n);
    m_pos += n;
    taken += n;
    if (lf) {
      whole = true;
      return 0;
    }
  }
  return 0;
}

int CLineReader::ReadCommand(std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  bool whole = false;
  int rc = ReadLine(line, 1023, whole);
  while (rc == 0 && !whole) {
    tooLong = true;
    std::string rest;
    rc = ReadLine(rest, sizeof m_buf, whole);
  }
  if (tooLong) line.clear();
  return rc;
}

std::string TrimRight(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && strchr(" \t\r\n\v\f", s[n - 1]) && s[n - 1] != '\0') --n;
  return s.substr(0, n);
}

bool StartsNoCase(const std::string& text, const char* word) {
  size_t n = strlen(word);
  return text.size() >= n && strncasecmp(text.c_str(), word, n) == 0;
}

// ---------------------------------------------------------------- listener

int RunLocalListener(const t_ListenerTexts& texts, unsigned port, CServerLog& log, std::atomic<int>& bound,
                     const std::function<bool()>& stop, int wakeFd, const std::function<void(int)>& spawn) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    log.Write("%s: Error creating listening socket.. Error %d\n", texts.tag, errno);
    return -2;
  }
  log.Write("%s: Listening socket [%d] created..\n", texts.tag, s);
  signal(SIGPIPE, SIG_IGN);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Its clients are mail programs on this machine: loopback only.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (port > 65535 || bind(s, (sockaddr*)&addr, sizeof addr) != 0) {
    log.Write("%s: Error binding to port (%u).. Error %d\n", texts.tag, port, port > 65535 ? EINVAL : errno);
    close(s);
    return -3;
  }
  socklen_t alen = sizeof addr;
  getsockname(s, (sockaddr*)&addr, &alen);
  int actual = ntohs(addr.sin_port);
  log.Write("%s: Port (%d) bound to socket [%d] for service..\n", texts.tag, actual, s);
  // The system's largest queue, not 25: under a flood of connections a
  // short queue drops the handshakes of the clients that come next, and on a
  // busy machine a real client can then go unserved for a minute.
  if (listen(s, SOMAXCONN) != 0) {
    log.Write("%s: Error listening on socket.. Error %d\n", texts.tag, errno);
    close(s);
    return -4;
  }
  log.Write("%s: Now listening on socket [%d] for incoming connections..\n", texts.tag, s);
  log.Write("%s: Servicing %s on port %d..\n", texts.tag, texts.service, actual);
  bound = actual;
  bool shortOfDescriptors = false;
  while (!stop()) {
    ReapSessions(false);
    pollfd p[2] = {{s, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // Out of descriptors, the pending connection waits until sessions end.
    int r = poll(p, wakeFd >= 0 ? 2 : 1, shortOfDescriptors ? 100 : 500);
    shortOfDescriptors = false;
    if (r <= 0) {
      if (r < 0 && errno != EINTR) {
        log.Write("%s: Interrupt detected, Closing.. Result (%d)\n", texts.tag, errno);
        break;
      }
      continue;
    }
    if (!(p[0].revents & POLLIN)) continue;
    int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;  // that client only
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Passing: the listener goes on once descriptors are free again.
        log.Write("%s: Cannot accept a connection now.. Error %d\n", texts.tag, errno);
        shortOfDescriptors = true;
        continue;
      }
      log.Write("%s: Interrupt detected, Closing.. Result (%d)\n", texts.tag, errno);
      break;
    }
    // Every reply is complete when it is sent: no waiting for more to fill a segment.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    spawn(c);
  }
  bound = 0;
  close(s);
  log.Write("%s: Process cleanup in progess, waiting for threads to terminate..\n", texts.tag);
  log.Write("%s: Server process terminated.\n", texts.tag);
  return 0;
}

int ServeLocal(const t_ListenerTexts& texts, const wxString& logPath, const wxString& domain, unsigned port,
               std::shared_ptr<CServerLog>& log, std::atomic<int>& bound, const std::function<bool()>& stop,
               int wakeFd, const std::function<void(int)>& spawn) {
  log = CServerLog::Open(logPath);
  if (!log) return -1;
  log->Write("%s v%s  Servicing domain: %s\n", texts.header, tallora_defaults::kVersion,
             (const char*)domain.utf8_str());
  return RunLocalListener(texts, port, *log, bound, stop, wakeFd, spawn);
}

// ---------------------------------------------------------------- listener lives

namespace {
std::mutex g_mtxLives;  // guards every life's m_live and its start and stop
std::vector<CListenerLife*>& Lives() {
  static std::vector<CListenerLife*>* lives = new std::vector<CListenerLife*>;
  return *lives;
}
}  // namespace

CListenerLife::CListenerLife(std::atomic<bool>& running) : m_running(running) {
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::lock_guard<std::mutex> lock(g_mtxLives);
  Lives().push_back(this);
}

void CListenerLife::Start(wxThread* thread) {
  std::lock_guard<std::mutex> lock(g_mtxLives);
  StopLive();
  uint64_t drained;
  if (m_wakeFd >= 0) (void)!read(m_wakeFd, &drained, sizeof drained);
  m_bStop = false;
  m_bEntryDone = false;
  if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) return;
  m_live = thread;
  m_running = true;
}

void CListenerLife::Ended(wxThread*) { m_bEntryDone = true; }

void CListenerLife::StopLive() {
  if (!m_live) return;
  m_bStop = true;
  uint64_t one = 1;
  if (m_wakeFd >= 0) (void)!write(m_wakeFd, &one, sizeof one);
  m_live->Wait();
  m_live = nullptr;
  port = 0;
  m_running = false;
}

void CListenerLife::Stop(wxThread* thread) {
  std::lock_guard<std::mutex> lock(g_mtxLives);
  if (m_live == thread) StopLive();
}

bool CListenerLife::Running() {
  std::lock_guard<std::mutex> lock(g_mtxLives);
  // A listener that ended by itself is gone once it has been waited for.
  if (m_live && m_bEntryDone) StopLive();
  return m_live != nullptr;
}

void StopLocalServers() {
  {
    std::lock_guard<std::mutex> lock(g_mtxLives);
    for (CListenerLife* life : Lives()) life->StopLive();
  }
  ReapSessions(true);
}

namespace {
// At the toolkit's end (before its thread bookkeeping goes), whatever server
// or session thread still runs is stopped and waited for.
class CLocalServersModule : public wxModule {
 public:
  CLocalServersModule() { AddDependency("wxThreadModule"); }
  bool OnInit() override { return true; }
  void OnExit() override { StopLocalServers(); }

 private:
  wxDECLARE_DYNAMIC_CLASS(CLocalServersModule);
};
wxIMPLEMENT_DYNAMIC_CLASS(CLocalServersModule, wxModule);
}  // namespace

#include "localmail/server/ServerCommon.h"

#include "core/FileIO.h"
#include "core/Platform.h"
#include "core/Registry.h"
#include "localmail/SMTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <strings.h>

// ---------------------------------------------------------------- log

std::shared_ptr<CServerLog> CServerLog::Open(const wxString& path) {
  std::string p = PathBytes(path);
  if (p.empty()) return nullptr;
  FILE* f = fopen(p.c_str(), "we");
  if (!f) return nullptr;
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

// ---------------------------------------------------------------- lines

int CLineReader::ReadLine(std::string& line, size_t max, bool& whole) {
  whole = false;
  size_t taken = 0;
  while (taken < max) {
    if (m_pos == m_len) {
      int len = (int)sizeof m_buf - 1;
      int rc = getTCP(m_sock, m_buf, &len);
      if (rc != 0) return rc;
      m_pos = 0;
      m_len = (size_t)len;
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

int RunLocalListener(const t_ListenerTexts& texts, unsigned port, CServerLog& log,
                     std::atomic<int>& bound, const std::function<bool()>& stop,
                     const std::function<void(int)>& spawn) {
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
  if (listen(s, 25) != 0) {
    log.Write("%s: Error listening on socket.. Error %d\n", texts.tag, errno);
    close(s);
    return -4;
  }
  log.Write("%s: Now listening on socket [%d] for incoming connections..\n", texts.tag, s);
  log.Write("%s: Servicing %s on port %d..\n", texts.tag, texts.service, actual);
  bound = actual;
  while (!stop()) {
    pollfd p{s, POLLIN, 0};
    int r = poll(&p, 1, 500);
    if (r <= 0) {
      if (r < 0 && errno != EINTR) {
        log.Write("%s: Interrupt detected, Closing.. Result (%d)\n", texts.tag, errno);
        break;
      }
      continue;
    }
    int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;  // that client only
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
               const std::function<void(int)>& spawn) {
  log = CServerLog::Open(logPath);
  if (!log) return -1;
  log->Write("%s v%s  Servicing domain: %s\n", texts.header, tallora_defaults::kVersion,
             (const char*)domain.utf8_str());
  return RunLocalListener(texts, port, *log, bound, stop, spawn);
}

void StartSession(wxThread* session, int sock, const char* tag, CServerLog& log, const std::string& busy) {
  if (session->Create() != wxTHREAD_NO_ERROR) {
    delete session;
    log.Write("%s: Error creating thread, rejecting connection..\n", tag);
    sendTCP(sock, busy.data(), (int)busy.size());
    CloseSession(sock);
    return;
  }
  log.Write("%s: %s-Spawning server thread for socket [%d]..\n", tag,
            (const char*)CSMTPServer::getShortTime().utf8_str(), sock);
  if (session->Run() != wxTHREAD_NO_ERROR) {
    // A created detached thread that never ran is still ours to delete.
    delete session;
    log.Write("%s: Error creating thread, rejecting connection..\n", tag);
    sendTCP(sock, busy.data(), (int)busy.size());
    CloseSession(sock);
  }
}

int CloseSession(int sock) {
  // A client that never closes its side must not hold the thread for ever.
  timeval tv{5, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return stopTCP(sock);
}

// ---------------------------------------------------------------- lifetimes

namespace {
std::atomic<int> g_sessions{0};
}

CSessionToken::CSessionToken() { ++g_sessions; }
CSessionToken::~CSessionToken() { --g_sessions; }
int LocalSessionsRunning() { return g_sessions; }

namespace {
wxMutex g_mtxListenerLife;
}

void CListenerLife::Start(wxThread* thread) {
  m_running = false;
  {
    wxMutexLocker lock(g_mtxListenerLife);
    m_live = thread;
  }
  if (thread->Create() == wxTHREAD_NO_ERROR) thread->Run();
}

void CListenerLife::Ended(wxThread* thread) {
  wxMutexLocker lock(g_mtxListenerLife);
  m_running = false;
  if (m_live == thread) m_live = nullptr;
}

void CListenerLife::Stop(wxThread* thread) {
  wxMutexLocker lock(g_mtxListenerLife);
  if (m_live == thread) thread->Delete();
}

/*
 * Runs a scripted modem on a loopback TCP port for tests. LinkPeerServer accepts one connection at
 * a time on its own thread, hands the socket to TestModem::Serve, and closes it when Serve
 * returns. Serve sends the banner, splits what arrives into lines, records each, and answers with
 * the replies of the first rule whose text occurs in the line. Rules, banner, pause, silence and
 * the record share m_mtx with the test thread. NoteCall follows connect and hang-up results to
 * keep CallUp current, and Say lets a test speak on the live connection.
 */
#include "peers/TestModem.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

LinkPeerServer::LinkPeerServer(std::function<void(int)> serve) : m_serve(std::move(serve)) {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back.
  a.sin_port = 0;
  ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(m_listen, 4);
  socklen_t len = sizeof a;
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  // The accept thread starts last, once m_port is known.
  m_thread = std::thread([this] { Loop(); });
}

LinkPeerServer::~LinkPeerServer() { Stop(); }

void LinkPeerServer::Stop() {
  // ReadSome checks m_stop too, so a Serve blocked reading returns and the join can finish.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
}

void LinkPeerServer::Loop() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    m_connections++;
    // Serving inline means a second connection waits in the backlog until the first is closed.
    m_serve(fd);
    ::close(fd);
    m_closed++;
  }
}

// Returns the bytes read, 0 when ms passes with nothing to read (a negative ms means no limit),
// and -1 on end of stream, error or stop. The wait counts 20 ms per poll, so ms 50 returns after
// three empty polls.
int LinkPeerServer::ReadSome(int fd, char* buf, int size, int ms) {
  int waited = 0;
  while (!m_stop) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 20);
    if (rc > 0) {
      ssize_t n = ::recv(fd, buf, size, 0);
      return n > 0 ? (int)n : -1;
    }
    waited += 20;
    if (ms >= 0 && waited >= ms) return 0;
  }
  return -1;
}

bool LinkPeerServer::ReadExact(int fd, char* buf, int size, int ms) {
  int got = 0;
  while (got < size) {
    int n = ReadSome(fd, buf + got, size - got, ms);
    // A timeout counts as failure like a close, and bytes already read stay in buf.
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

bool LinkPeerServer::WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += (size_t)n;
  }
  return true;
}

TestModem::TestModem() : m_server([this](int fd) { Serve(fd); }) {}
TestModem::~TestModem() { m_server.Stop(); }

void TestModem::SetBanner(const std::string& banner) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_banner = banner;
}
void TestModem::On(const std::string& match, const std::vector<std::string>& replies) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_rules.push_back({match, replies});
}
void TestModem::SetChunkPause(int ms) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_pause = ms;
}
void TestModem::CloseAfter(const std::string& match) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_closeAfter = match;
}
std::vector<std::string> TestModem::Received() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_received;
}
int TestModem::BannersSent() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_bannersSent;
}
bool TestModem::WaitForLines(size_t count, int ms) {
  // Polls the record every 10 ms and checks once more at the end.
  for (int waited = 0; waited < ms; waited += 10) {
    if (Received().size() >= count) return true;
    usleep(10000);
  }
  return Received().size() >= count;
}

void TestModem::Silence(bool silent) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_silent = silent;
}

bool TestModem::CallUp() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_callUp;
}

// Callers hold m_mtx. Whichever result comes last in said wins: "CONNECT" after "NO CARRIER" means
// up, and the reverse means down. With neither, a line starting "ATH" hangs up; otherwise the
// state stays.
void TestModem::NoteCall(const std::string& said, const std::string& line) {
  size_t up = said.rfind("CONNECT"), down = std::string::npos;
  for (const char* word : {"NO CARRIER", "BUSY", "NO DIALTONE", "NO ANSWER"}) {
    const size_t at = said.rfind(word);
    if (at != std::string::npos && (down == std::string::npos || at > down)) down = at;
  }
  if (up != std::string::npos && (down == std::string::npos || up > down))
    m_callUp = true;
  else if (down != std::string::npos || line.rfind("ATH", 0) == 0)
    m_callUp = false;
}

bool TestModem::Say(const std::string& text) {
  std::lock_guard<std::mutex> l(m_mtx);
  // Says nothing when no connection is being served.
  if (m_fd < 0 || !LinkPeerServer::WriteAll(m_fd, text)) return false;
  NoteCall(text, std::string());
  return true;
}

void TestModem::Serve(int fd) {
  std::string banner;
  {
    std::lock_guard<std::mutex> l(m_mtx);
    banner = m_banner;
    m_fd = fd;
  }
  // The connection is closed once this returns: nothing is said on it after.
  struct Served {
    TestModem& modem;
    ~Served() {
      std::lock_guard<std::mutex> l(modem.m_mtx);
      modem.m_fd = -1;
    }
  } served{*this};
  if (!banner.empty() && LinkPeerServer::WriteAll(fd, banner)) {
    std::lock_guard<std::mutex> l(m_mtx);
    ++m_bannersSent;
  }
  std::string pending;
  char buf[512];
  for (;;) {
    // No time limit: only end of stream or Stop ends the session.
    int n = m_server.ReadSome(fd, buf, sizeof buf, -1);
    if (n <= 0) return;
    pending.append(buf, n);
    size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      // Lines may end in LF or CR LF; a CR elsewhere stays in the line.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> replies;
      bool close = false;
      int pause;
      {
        std::lock_guard<std::mutex> l(m_mtx);
        m_received.push_back(line);
        // Rules are tried in the order added, and the first match wins. While silent, lines are
        // still recorded and CloseAfter still applies, but no rule answers.
        for (auto& rule : m_rules)
          if (!m_silent && line.find(rule.first) != std::string::npos) {
            replies = rule.second;
            break;
          }
        close = !m_closeAfter.empty() && line.find(m_closeAfter) != std::string::npos;
        pause = m_pause;
        std::string said;
        for (const std::string& reply : replies) said += reply;
        if (!replies.empty()) NoteCall(said, line);
      }
      for (size_t i = 0; i < replies.size(); i++) {
        // The pause falls only between replies of one rule, not before the first.
        if (i) usleep(pause * 1000);
        if (!LinkPeerServer::WriteAll(fd, replies[i])) return;
      }
      // CloseAfter ends the session after the line's replies, dropping any lines already buffered
      // behind it.
      if (close) return;
    }
  }
}

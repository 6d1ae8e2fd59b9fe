/*
 * Plays a line-based server on loopback for wire tests. An accept thread polls the listening
 * socket and gives each connection a Conn and a thread running Serve, which reads lines and passes
 * each to Dispatch. Dispatch records the line, then answers with the first queued scripted Reply
 * for its first word, else the table's handler, else an error line. m_mtx guards the accounts,
 * handlers, scripts and the per-connection byte record, and m_cv wakes every waiter: on commands,
 * ended connections and stall release. PeerHandlers wraps handlers so that a peer can end before
 * the server does.
 */
#include "peers/TestProvider.h"
#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/Registry.h"
#include "core/Scrambler.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Conn

TestProvider::Conn::Conn(TestProvider& s, int fd, int i) : server(s), id(i), m_fd(fd) {}

TestProvider::Conn::~Conn() {
  // After Reset m_fd is -1 because Reset already closed it; Close only shuts the socket down, so
  // the descriptor is freed here.
  if (m_fd >= 0) ::close(m_fd);
}

// One recv of up to 4096 bytes, retried on EINTR. The bytes are recorded before being buffered, so
// the record holds them even when no line ever completes. False once this side closed, at end of
// stream (0) or on error.
bool TestProvider::Conn::Fill() {
  if (m_closed) return false;
  char buf[4096];
  ssize_t n;
  do n = ::recv(m_fd, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  server.Record(id, buf, (size_t)n);
  m_buf.append(buf, (size_t)n);
  return true;
}

// Returns the first line including its LF and leaves any later bytes buffered for the next call.
// The size check runs before each fill, so a buffer past kMaxLine with no LF is refused.
bool TestProvider::Conn::ReadLine(std::string& line) {
  size_t pos;
  while ((pos = m_buf.find('\n')) == std::string::npos) {
    if (m_buf.size() > kMaxLine) return false;
    if (!Fill()) return false;
  }
  line = m_buf.substr(0, pos + 1);
  m_buf.erase(0, pos + 1);
  return true;
}

bool TestProvider::Conn::Await(size_t count) {
  while (m_buf.size() < count)
    if (!Fill()) return false;
  return true;
}

// On failure the caller gets whatever was buffered and the buffer is emptied.
bool TestProvider::Conn::ReadBytes(size_t count, std::string& out) {
  while (m_buf.size() < count)
    if (!Fill()) {
      out.swap(m_buf);
      m_buf.clear();
      return false;
    }
  out = m_buf.substr(0, count);
  m_buf.erase(0, count);
  return true;
}

// Loops until every byte is written. MSG_NOSIGNAL makes a write to a gone peer fail instead of
// raising SIGPIPE; a write of 0 or an error gives false.
bool TestProvider::Conn::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

// Example: bytes "ABCDEFGH" with chunks {3,2} writes "ABC", "DE", then the rest "FGH"; with chunks
// {10} the first write takes all 8 bytes, pos becomes 10 and nothing is left. delayMs is slept
// before every write.
void TestProvider::Conn::SendReply(const Reply& r) {
  size_t pos = 0;
  for (size_t c : r.chunks) {
    if (pos >= r.bytes.size()) break;
    if (r.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
    // A client that has gone takes nothing more.
    if (!Send(r.bytes.substr(pos, c))) return;
    pos += c;
  }
  if (pos < r.bytes.size()) {
    if (r.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
    if (!Send(r.bytes.substr(pos))) return;
  }
  // The stall blocks only this connection's thread, after all bytes are out, until Release or
  // Stop.
  if (r.stall) server.Stall();
  if (r.closeAfter) Close();
}

void TestProvider::Conn::Close() {
  // The exchange makes this happen once. shutdown, not close, keeps the descriptor valid for the
  // serving thread and the destructor, while a blocked recv returns 0.
  if (!m_closed.exchange(true)) ::shutdown(m_fd, SHUT_RDWR);
}

void TestProvider::Conn::Reset() {
  if (m_closed.exchange(true)) return;
  // A close with a lingering time of 0 sends RST; the descriptor is gone then.
  linger off{1, 0};
  // Linger on with a time of 0.
  setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  ::close(m_fd);
  m_fd = -1;
}

// ---------------------------------------------------------------------------
// Server

TestProvider::TestProvider(unsigned short port) {
  // Port 0 binds an ephemeral port, which getsockname reads back into m_port. Defaults are
  // installed before the accept thread starts, so the first connection already finds them.
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(m_listen, 16);
  socklen_t len = sizeof a;
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  InstallDefaults();
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

TestProvider::~TestProvider() { Stop(); }

void TestProvider::Stop() {
  // The exchange makes Stop run once, whether from a test or the destructor.
  if (m_stop.exchange(true)) return;
  // Releasing first lets stalled handlers return so their threads can be joined.
  Release();
  // The accept thread is joined before the thread list is taken, so no thread is added after the
  // swap.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(m_mtx);
    for (auto& c : m_conns) c->Close();
    threads.swap(m_threads);
  }
  // Joined outside the lock because each Serve takes m_mtx as it ends.
  for (auto& t : threads) t.join();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
}

void TestProvider::SetReceiveBuffer(int bytes) {
  // Set on the listening socket, from which connections accepted afterwards take it.
  setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void TestProvider::UseForSessions(unsigned xferTimeout, unsigned connectTimeout) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Gateway.gateway = "127.0.0.1";
  reg->m_Gateway.xport = m_port;
  reg->m_Gateway.bTimeOutOverride = true;
  reg->m_Gateway.xfer_timeout = xferTimeout;
  reg->m_Gateway.connection_timeout = connectTimeout;
  reg->WriteGatewayInfo();
  // With type 0 and both flags off the session dials nothing before reaching the gateway.
  reg->m_DUN.type = 0;  // an open network: nothing is dialled
  reg->m_DUN.useifopen = false;
  reg->m_DUN.leaveopen = false;
  reg->WriteDUNInfo();
}

void TestProvider::AcceptLoop() {
  int next = 0;
  while (!m_stop) {
    pollfd p = {m_listen, POLLIN, 0};
    // The 50 ms poll time-out bounds how long the loop takes to notice m_stop.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> l(m_mtx);
    // Checked under the lock that Stop takes to swap m_threads, so a connection accepted during
    // Stop is closed instead of getting an unjoined thread.
    if (m_stop) {
      ::close(fd);
      break;
    }
    auto conn = std::make_shared<Conn>(*this, fd, next++);
    m_conns.push_back(conn);
    // Creates an empty record, so ReceivedOn finds every accepted id even before bytes arrive; ids
    // count from 0 in accept order.
    m_received[conn->id];
    m_threads.emplace_back([this, conn] { Serve(conn); });
  }
}

void TestProvider::Serve(std::shared_ptr<Conn> conn) {
  std::string line;
  while (!m_stop && !conn->IsClosed() && conn->ReadLine(line)) Dispatch(*conn, line);
  std::lock_guard<std::mutex> l(m_mtx);
  // Still open on this side means the loop ended because the peer closed, a read failed or the
  // line grew too long.
  if (!conn->IsClosed()) m_peerClosed[conn->id] = true;
  m_ended.insert(conn->id);
  m_cv.notify_all();
}

void TestProvider::Dispatch(Conn& conn, const std::string& line) {
  // The command is the first word: "login a b\r\n" gives "login".
  size_t end = line.find_first_of(" \r\n");
  std::string command = line.substr(0, end);
  Handler handler;
  Reply scripted;
  bool haveScript = false;
  {
    std::lock_guard<std::mutex> l(m_mtx);
    // The line is recorded and waiters woken before any reply, so WaitForCommands can return
    // before the answer is sent.
    m_commands.push_back(line);
    m_cv.notify_all();
    auto s = m_scripts.find(command);
    if (s != m_scripts.end() && !s->second.empty()) {
      scripted = s->second.front();
      s->second.erase(s->second.begin());
      haveScript = true;
    } else {
      auto h = m_handlers.find(command);
      if (h != m_handlers.end()) handler = h->second;
    }
  }
  // The lock is released before replying, so handlers may take m_mtx themselves and other
  // connections are not held up.
  if (haveScript)
    conn.SendReply(scripted);
  else if (handler)
    handler(conn, line);
  else
    conn.Send("ERROR unknown command\r\n");
}

void TestProvider::Stall() {
  std::unique_lock<std::mutex> l(m_mtx);
  // m_released stays true until Script queues another stalling reply.
  m_cv.wait(l, [this] { return m_released || m_stop.load(); });
}

void TestProvider::Release() {
  std::lock_guard<std::mutex> l(m_mtx);
  m_released = true;
  m_cv.notify_all();
}

void TestProvider::Record(int id, const char* data, size_t n) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_received[id].append(data, n);
}

namespace {
// Splits on spaces, CR and LF and drops empty words: "rcpw  x y\r\n" gives {"rcpw","x","y"}.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\r' || line[i] == '\n')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\r' && line[j] != '\n') ++j;
    if (j > i) w.push_back(line.substr(i, j - i));
    i = j;
  }
  return w;
}

std::string Unscramble(const std::string& bytes) {
  return WxToBytes(CPasswordScrambler::UnProcess(BytesToWx(bytes)));
}
}  // namespace

void TestProvider::InstallDefaults() {
  // "login <user> <password> m<version> <type> <concurrency>": two reply lines.
  On("login", [this](Conn& c, const std::string& line) {
    std::vector<std::string> w = Words(line);
    // Needs exactly six words, and the account must exist with that password; the reply is the
    // account's chk line, then OK.
    bool ok = !m_refuseLogin && w.size() == 6;
    std::string chk;
    if (ok) {
      std::lock_guard<std::mutex> l(m_mtx);
      auto a = m_accounts.find(w[1]);
      ok = a != m_accounts.end() && a->second.password == w[2];
      if (ok) chk = a->second.chk;
    }
    if (ok) {
      c.user = w[1];
      c.Send(chk + "\r\nOK\r\n");
    } else {
      c.Send("ERROR: Invalid user name or password\r\nBYE\r\n");
    }
  });
  On("BYE", [](Conn& c, const std::string&) {
    c.Send("BYE\r\n");
    c.Close();
  });
  // Accepted and recorded with no reply.
  On("hrtb", [](Conn&, const std::string&) {});
  // "chpw <dealer> <account> <old>@@@@@@<new>@@@@@@\r\n": the scrambled passwords
  // may hold LF, so the line goes on until its closing separator.
  On("chpw", [this](Conn& c, const std::string& first) {
    static const std::string sep = "@@@@@@";
    std::string line = first;
    // Complete means a separator exists before a final separator plus CR LF: "chpw d acc
    // X@@@@@@Y@@@@@@\r\n" is, while a line ending after "X@@@@@@\r\n" alone has its only separator
    // at the end and is not.
    auto complete = [&] {
      size_t a = line.find(sep);
      return a != std::string::npos && line.size() >= sep.size() + 2 &&
             line.compare(line.size() - sep.size() - 2, sep.size() + 2, sep + "\r\n") == 0 &&
             line.size() - sep.size() - 2 > a;
    };
    std::string more;
    while (!complete()) {
      // A peer that closes mid-line ends the handler without a reply.
      if (!c.ReadLine(more)) return;
      line += more;
    }
    size_t p1 = line.find(' ');
    size_t p2 = line.find(' ', p1 + 1);
    size_t p3 = line.find(' ', p2 + 1);
    PasswordChange pc;
    pc.dealer = line.substr(p1 + 1, p2 - p1 - 1);
    pc.account = line.substr(p2 + 1, p3 - p2 - 1);
    // Everything after the third space up to the final separator: in the example "X@@@@@@Y", which
    // splits at its first separator into the scrambled old and new passwords.
    std::string rest = line.substr(p3 + 1, line.size() - p3 - 1 - sep.size() - 2);
    size_t s = rest.find(sep);
    pc.oldPassword = Unscramble(rest.substr(0, s));
    pc.newPassword = Unscramble(rest.substr(s + sep.size()));
    bool ok;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      // Kept even when the change is refused, so tests can see what arrived.
      m_lastChange = pc;
      auto a = m_accounts.find(pc.account);
      ok = a != m_accounts.end() && a->second.password == pc.oldPassword;
      if (ok) a->second.password = pc.newPassword;
    }
    c.Send(ok ? "ACK\r\n" : "ERROR: Password not changed\r\n");
  });
  On("rcpw", [this](Conn& c, const std::string& line) {
    std::vector<std::string> w = Words(line);
    // Exactly three words, with the third naming an existing account.
    c.Send(w.size() == 3 && HasAccount(w[2]) ? "ACK\r\n" : "ERROR: Unknown account\r\n");
  });
}

void TestProvider::On(const std::string& command, Handler handler) {
  std::lock_guard<std::mutex> l(m_mtx);
  // Replaces any earlier handler for the command.
  m_handlers[command] = std::move(handler);
}

TestProvider::Handler TestProvider::HandlerFor(const std::string& command) {
  std::lock_guard<std::mutex> l(m_mtx);
  auto h = m_handlers.find(command);
  return h == m_handlers.end() ? Handler() : h->second;
}

void TestProvider::Script(const std::string& command, Reply reply) {
  std::lock_guard<std::mutex> l(m_mtx);
  // A stalling reply clears an earlier Release, so it does stall.
  if (reply.stall) m_released = false;
  m_scripts[command].push_back(std::move(reply));
}

void TestProvider::AddAccount(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_accounts[user].password = password;
}

bool TestProvider::HasAccount(const std::string& user) {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_accounts.count(user) != 0;
}

std::string TestProvider::Password(const std::string& user) {
  std::lock_guard<std::mutex> l(m_mtx);
  auto a = m_accounts.find(user);
  return a == m_accounts.end() ? std::string() : a->second.password;
}

void TestProvider::WithAccount(const std::string& user, const std::function<void(Account&)>& f) {
  std::lock_guard<std::mutex> l(m_mtx);
  // operator[] creates the account with default fields when absent.
  f(m_accounts[user]);
}

std::string TestProvider::Received() {
  std::lock_guard<std::mutex> l(m_mtx);
  std::string all;
  // The map is ordered by id, so bytes come connection after connection.
  for (auto& r : m_received) all += r.second;
  return all;
}

std::string TestProvider::ReceivedOn(int connection) {
  std::lock_guard<std::mutex> l(m_mtx);
  auto r = m_received.find(connection);
  return r == m_received.end() ? std::string() : r->second;
}

std::vector<std::string> TestProvider::Commands() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_commands;
}

bool TestProvider::WaitForCommands(size_t count, int milliseconds) {
  std::unique_lock<std::mutex> l(m_mtx);
  return m_cv.wait_for(l, std::chrono::milliseconds(milliseconds),
                       [&] { return m_commands.size() >= count; });
}

int TestProvider::Connections() {
  std::lock_guard<std::mutex> l(m_mtx);
  return (int)m_conns.size();
}

bool TestProvider::WaitForClosed(int connection, int milliseconds) {
  std::unique_lock<std::mutex> l(m_mtx);
  // Set only when the peer ended the connection, not when this side closed it.
  return m_cv.wait_for(l, std::chrono::milliseconds(milliseconds),
                       [&] { return m_peerClosed.count(connection) != 0; });
}

bool TestProvider::WaitForEnded(int connection, int milliseconds) {
  std::unique_lock<std::mutex> l(m_mtx);
  return m_cv.wait_for(l, std::chrono::milliseconds(milliseconds), [&] { return m_ended.count(connection) != 0; });
}

TestProvider::PasswordChange TestProvider::LastPasswordChange() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_lastChange;
}

void PeerHandlers::On(const std::string& command, TestProvider::Handler handler) {
  // The wrapper holds the state by shared_ptr, so a server thread still inside it keeps the state
  // alive after the peer is gone.
  std::shared_ptr<State> state = m_state;
  m_server.On(command, [state, handler](TestProvider::Conn& c, const std::string& line) {
    {
      std::lock_guard<std::mutex> l(state->mtx);
      if (state->ended) return;
      state->serving.insert(&c);
    }
    // The guard removes this entry and wakes End however the handler leaves; erasing one found
    // element removes only one entry of the multiset.
    struct Leave {
      State& s;
      TestProvider::Conn* c;
      ~Leave() {
        std::lock_guard<std::mutex> l(s.mtx);
        s.serving.erase(s.serving.find(c));
        s.cv.notify_all();
      }
    } leave{*state, &c};
    handler(c, line);
  });
}

void PeerHandlers::End() {
  std::unique_lock<std::mutex> l(m_state->mtx);
  m_state->ended = true;
  // Closing the served connections makes their blocked reads fail, so the handlers return and the
  // wait can finish.
  for (TestProvider::Conn* c : m_state->serving) c->Close();
  m_state->cv.wait(l, [this] { return m_state->serving.empty(); });
}


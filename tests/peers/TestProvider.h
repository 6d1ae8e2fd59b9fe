// The provider's mail server, played on 127.0.0.1 (ephemeral port) for wire
// tests: one thread per connection, per-account state, a command dispatch
// table that tests and later peers extend, scriptable replies (chunked,
// delayed, stalled, cut mid-line) and a record of every byte received.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class TestProvider {
 public:
  // A scripted reply, used once in place of the command's handler.
  struct Reply {
    std::string bytes;
    std::vector<size_t> chunks;  // sizes of successive writes; the rest goes last
    int delayMs = 0;             // pause before each write
    bool closeAfter = false;     // close the connection after the bytes
    bool stall = false;          // after the bytes, answer nothing more until Release()
    static Reply Lines(std::string text) {
      Reply r;
      r.bytes = std::move(text);
      return r;
    }
  };

  // What the server keeps per account (later peers add their state here).
  struct Account {
    std::string password;  // plain
    std::string chk = "chk 0 0 0 0 0";
  };

  // One client connection, handed to the command handlers.
  class Conn {
   public:
    Conn(TestProvider& server, int fd, int id);
    ~Conn();
    // Through "\n" (kept). False when the peer closed or the line is too long.
    bool ReadLine(std::string& line);
    // Exactly count bytes. False when the peer closed first; `out` then holds
    // what arrived before it did.
    bool ReadBytes(size_t count, std::string& out);
    // True once count bytes have arrived; they stay unread. False when the
    // peer closed first.
    bool Await(size_t count);
    bool Send(const std::string& bytes);
    void SendReply(const Reply& reply);
    void Close();
    // Ends the connection with a reset (RST), as a line that breaks does,
    // instead of closing it in order.
    void Reset();
    bool IsClosed() const { return m_closed; }

    TestProvider& server;
    const int id;
    std::string user;  // after a successful login

   private:
    friend class TestProvider;
    bool Fill();
    int m_fd;
    std::string m_buf;
    std::atomic<bool> m_closed{false};
  };

  // The handler gets the whole command line (with its "\r\n").
  using Handler = std::function<void(Conn&, const std::string& line)>;

  // Listens on 127.0.0.1 at the given port (0: any free one; see Port()).
  explicit TestProvider(unsigned short port = 0);
  ~TestProvider();

  unsigned short Port() const { return m_port; }
  // The receive buffer of the connections accepted from now on: a small one
  // fills at once when the server stops reading, so the client's bytes wait
  // in the client's own socket.
  void SetReceiveBuffer(int bytes);
  // Points the settings at this server on an open network with short time-outs.
  void UseForSessions(unsigned xferTimeout = 5, unsigned connectTimeout = 5);

  void AddAccount(const std::string& user, const std::string& password);
  bool HasAccount(const std::string& user);
  std::string Password(const std::string& user);
  // Runs f on the account under the server's lock (creates it when missing).
  void WithAccount(const std::string& user, const std::function<void(Account&)>& f);

  // The dispatch table: the first word of a line selects the handler.
  void On(const std::string& command, Handler handler);
  // The handler installed for a command (empty when none), so a test can wrap it.
  Handler HandlerFor(const std::string& command);
  // The next such command gets this reply instead (queued per command).
  void Script(const std::string& command, Reply reply);
  void RefuseLogin(bool refuse) { m_refuseLogin = refuse; }
  // Ends every stall.
  void Release();
  void Stop();

  // The record.
  std::string Received();                 // every byte, connection after connection
  std::string ReceivedOn(int connection);
  std::vector<std::string> Commands();    // every dispatched line, in order
  bool WaitForCommands(size_t count, int milliseconds);
  int Connections();
  bool WaitForClosed(int connection, int milliseconds);  // the client closed it
  // Its handler has read and answered every line that came on it, and it is
  // closed (by the client or by the server).
  bool WaitForEnded(int connection, int milliseconds);

  // The fields of the last "chpw" as received (scrambled passwords undone).
  struct PasswordChange {
    std::string dealer, account, oldPassword, newPassword;
  };
  PasswordChange LastPasswordChange();

  static const size_t kMaxLine = 65536;

 private:
  void AcceptLoop();
  void Serve(std::shared_ptr<Conn> conn);
  void Dispatch(Conn& conn, const std::string& line);
  void InstallDefaults();
  void Record(int id, const char* data, size_t n);
  void Stall();

  int m_listen = -1;
  unsigned short m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_refuseLogin{false};
  std::thread m_acceptThread;

  std::mutex m_mtx;
  std::condition_variable m_cv;
  bool m_released = false;
  std::map<std::string, Account> m_accounts;
  std::map<std::string, Handler> m_handlers;
  std::map<std::string, std::vector<Reply>> m_scripts;
  std::vector<std::shared_ptr<Conn>> m_conns;
  std::vector<std::thread> m_threads;
  std::map<int, std::string> m_received;
  std::map<int, bool> m_peerClosed;
  std::set<int> m_ended;
  std::vector<std::string> m_commands;
  PasswordChange m_lastChange;
};

// The handlers of a peer that ends before its server (a peer a test declares
// in its body, on the fixture's server): each runs only while the peer lives,
// and the peer's end waits for those that run, so that no server thread
// touches the peer once it is gone.
class PeerHandlers {
 public:
  explicit PeerHandlers(TestProvider& server) : m_server(server), m_state(std::make_shared<State>()) {}
  ~PeerHandlers() { End(); }
  // Installs `handler` on the server for `command`, run only while this lives.
  void On(const std::string& command, TestProvider::Handler handler);
  // From now on the handlers do nothing; those that run have their
  // connections closed and are waited for. The peer calls it first in its end,
  // once it has let go whatever its handlers wait for.
  void End();

 private:
  struct State {
    std::mutex mtx;
    std::condition_variable cv;
    std::multiset<TestProvider::Conn*> serving;
    bool ended = false;
  };
  TestProvider& m_server;
  std::shared_ptr<State> m_state;
};

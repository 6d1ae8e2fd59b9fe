// Idle clients and floods of connections: a session whose client stays silent
// (or reads no reply) for the idle time is closed, and a server holds only so
// many connections at once, the one that has waited longest for its client
// making room, so that a new client is served while a flood of silent
// connections is held; making room never loses the reply to a stored mail.
#include "ServerFixture.h"
#include "support/Loopback.h"
#include "support/RecordingClock.h"

#include <poll.h>

#include <atomic>
#include <climits>
#include <functional>

namespace {

class ServerLimits : public ServerFixture {
 protected:
  static int Connect(int port) {
    int fd = ConnectLoopback(port);
    EXPECT_GE(fd, 0);
    return fd;
  }
  // A new client is served: over SMTP a mail for mate is stored, then over
  // POP3 mate logs in and finds it.
  void ExpectServed(int port, bool smtp) {
    if (smtp) {
      EXPECT_EQ(SendMail(port, "a@b.example", {"mate@" + domain}, "Subject: through\r\n\r\nhi\r\n"), "250 Ok\r\n");
      return;
    }
    auto c = PopLogin(port, "mate", "m8");
    EXPECT_EQ(c->Cmd("STAT"), "+OK 1 24\r\n");
    EXPECT_EQ(c->Cmd("QUIT").substr(0, 4), "+OK ");
  }
  // How many of the connections the server has closed.
  static int ClosedCount(const std::vector<int>& flood) {
    int n = 0;
    for (int fd : flood) n += PeerClosed(fd);
    return n;
  }
};

}  // namespace

TEST_F(ServerLimits, AClientSilentForTheIdleTimeIsClosed) {
  LocalServerLimits().smtpIdleMs = 200;
  LocalServerLimits().popIdleMs = 200;
  wxFileName::Mkdir(env.Path("Skipper"), 0700, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(env.Path("Skipper/01.Mail"), "Subject: kept\n\nbody\n"));
  int smtpPort = StartSMTP(), popPort = StartPOP();

  // SMTP says why it closes, in the middle of a transaction too.
  Client s(smtpPort);
  s.Line();
  EXPECT_EQ(s.Cmd("HELO me"), "250 Ok\r\n");
  EXPECT_EQ(s.Cmd("MAIL FROM:<a@b.example>"), "250 Ok\r\n");
  EXPECT_EQ(s.Line(), "421 " + domain + " SMTP idle too long, closing connection\r\n");
  EXPECT_EQ(s.Line(), "");
  s.Close();

  // POP3 closes without a word and without the update: nothing is deleted.
  auto p = PopLogin(popPort, "Skipper", "sea pw");
  EXPECT_EQ(p->Cmd("DELE 1"), "+OK message 1 deleted.\r\n");
  EXPECT_EQ(p->Line(), "");
  p->Close();
  ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
  EXPECT_TRUE(wxFileExists(env.Path("Skipper/01.Mail")));
  EXPECT_NE(ReadFileBytes(env.Path("smtp.log")).find("No command for too long"), std::string::npos);
  EXPECT_NE(ReadFileBytes(env.Path("pop3.log")).find("No command for too long"), std::string::npos);
}

TEST_F(ServerLimits, ANewClientIsServedWhileAFloodOfSilentConnectionsIsHeld) {
  LocalServerLimits().maxSessions = 4;
  wxFileName::Mkdir(env.Path("mate"), 0700, wxPATH_MKDIR_FULL);
  int ports[] = {StartSMTP(), StartPOP()};
  for (int port : ports) {
    SCOPED_TRACE(port == ports[0] ? "SMTP" : "POP3");
    std::vector<int> flood;
    for (int i = 0; i < 20; ++i) flood.push_back(Connect(port));
    ExpectServed(port, port == ports[0]);
    // The server holds at most as many as it may: the others were closed.
    EXPECT_TRUE(WaitUntil([&] { return ClosedCount(flood) >= 20 - 4; })) << ClosedCount(flood);
    for (int fd : flood) ::close(fd);
    ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
  }
}

// Both servers flooded at the same moment: each session keeps to its own
// record (the two servers share the one list of sessions), so every flood
// connection beyond the limit is closed, a new client of each server is
// served, and once the flood ends no session is left.
TEST_F(ServerLimits, BothServersFloodedAtOnceKeepTheirSessionsApart) {
  LocalServerLimits().maxSessions = 8;
  wxFileName::Mkdir(env.Path("mate"), 0700, wxPATH_MKDIR_FULL);
  const int smtpPort = StartSMTP(), popPort = StartPOP();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::vector<int> floods[2];
    std::thread a([&] {
      for (int i = 0; i < 150; ++i) floods[0].push_back(Connect(smtpPort));
    });
    std::thread b([&] {
      for (int i = 0; i < 150; ++i) floods[1].push_back(Connect(popPort));
    });
    a.join();
    b.join();
    EXPECT_EQ(SendMail(smtpPort, "a@b.example", {"mate@" + domain}, "Subject: through\r\n\r\nhi\r\n"), "250 Ok\r\n");
    auto c = PopLogin(popPort, "mate", "m8");
    EXPECT_EQ(c->Cmd("QUIT").substr(0, 4), "+OK ");
    for (const std::vector<int>& flood : floods) {
      EXPECT_TRUE(WaitUntil([&] { return ClosedCount(flood) >= 150 - 8; })) << ClosedCount(flood);
      for (int fd : flood) ::close(fd);
    }
    ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; })) << "a session was left";
  }
}

namespace {
// A connection whose client sends commands and never reads a reply, until
// `stalled` holds: a wait of its session in a send that the client never lets
// end, or what comes of it.
int StallingClient(int port, const std::function<bool()>& stalled) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;  // a small window fills soon
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, (sockaddr*)&a, sizeof a), 0);
  // Commands that are refused in the first state: short, with longer replies.
  std::string commands;
  for (int i = 0; i < 10000; ++i) commands += "X\r\n";
  EXPECT_TRUE(WaitUntil(stalled, kPatienceMs,
                        [&] { ::send(fd, commands.data(), commands.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }));
  return fd;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
}  // namespace

// A client that sends commands and never reads the replies blocks its session
// in a send: it is as idle as a silent one. It never keeps a new client out,
// and after the idle time its session ends.
TEST_F(ServerLimits, AClientThatNeverReadsItsRepliesHoldsNoSlot) {
  LocalServerLimits().maxSessions = 4;
  reg->m_Mail.smtplog = reg->m_Mail.poplog = false;  // a line for each refused command is no help here
  wxFileName::Mkdir(env.Path("mate"), 0700, wxPATH_MKDIR_FULL);
  int ports[] = {StartSMTP(), StartPOP()};
  for (int port : ports) {
    SCOPED_TRACE(port == ports[0] ? "SMTP" : "POP3");
    std::vector<int> stalled;
    for (int i = 0; i < 4; ++i)
      stalled.push_back(StallingClient(port, [i] { return LocalSessionsWaiting(POLLOUT) > i; }));
    ExpectServed(port, port == ports[0]);
    for (int fd : stalled) ::close(fd);
    ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
  }

  // A send that cannot go on for the idle time ends the session.
  LocalServerLimits().smtpIdleMs = 300;
  LocalServerLimits().popIdleMs = 300;
  std::vector<int> stalled;
  for (const char* log : {"smtp.log", "pop3.log"}) {
    int port = log[0] == 's' ? ports[0] : ports[1];
    for (size_t i = 1; i <= 2; ++i)
      stalled.push_back(StallingClient(port, [&] {
        return Count(ReadFileBytes(env.Path(log)), "read no reply for too long, closing") == i;
      }));
  }
  for (int fd : stalled) ::close(fd);
  ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
}

namespace {
// Connects a second client at the moment the first one's session has its
// mail's last bytes in hand, and lets that session go on once the server has
// decided whether to close it to make room.
struct RoomAtTheEnd {
  int port = 0;
  wxString log;
  std::atomic<bool> armed{false};
  int second = -1;
  static void WaitEnded(void* data) {
    RoomAtTheEnd* self = static_cast<RoomAtTheEnd*>(data);
    if (!self->armed.exchange(false)) return;
    self->second = ConnectLoopback(self->port);
    WaitUntil([&] {
      std::string log = ReadFileBytes(self->log);
      return log.find("Closing idle connection") != std::string::npos ||
             log.find("Every connection is busy") != std::string::npos;
    });
  }
};
}  // namespace

// Making room races with a session that has just been sent the end of its
// mail: a mail is stored exactly when its client hears "250" (a stored mail
// whose reply was lost would be sent again, and doubled).
TEST_F(ServerLimits, AMailIsStoredExactlyWhenItsClientIsTold) {
  LocalServerLimits().maxSessions = 1;
  wxFileName::Mkdir(env.Path("mate"), 0700, wxPATH_MKDIR_FULL);
  RoomAtTheEnd room;
  room.port = StartSMTP();
  room.log = env.Path("smtp.log");
  SetWaitEndObserver(RoomAtTheEnd::WaitEnded, &room);
  std::string reply;
  {
    Client c(room.port);
    c.Line();
    c.Cmd("HELO me");
    c.Cmd("MAIL FROM:<a@b.example>");
    c.Cmd("RCPT TO:<mate@" + domain + ">");
    EXPECT_EQ(c.Cmd("DATA").substr(0, 4), "354 ");
    room.armed = true;
    c.Send("Subject: race\r\n\r\nbody\r\n.\r\n");
    reply = c.Line();
  }
  ASSERT_TRUE(WaitUntil([&] { return !room.armed && room.second >= 0; }));
  SetWaitEndObserver(nullptr, nullptr);
  ::close(room.second);
  ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
  std::vector<std::string> spool = Files("mate", "*.Mail");
  if (reply == "250 Ok\r\n")
    EXPECT_EQ(spool.size(), 1u);
  else
    EXPECT_TRUE(spool.empty()) << "stored, but the client was told nothing: " << reply;
}

// After the last reply a session reads what its client still sends, so the
// reply is not lost to a reset, but the close is bounded as a whole: a client
// that sends a byte in every wait holds the session for the close's waits and
// no more, and one that sends without pause for the close's bytes and no more.
TEST_F(ServerLimits, TheCloseEndsHoweverTheClientGoesOnSending) {
  int ports[] = {StartSMTP(), StartPOP()};
  for (int port : ports) {
    const char* log = port == ports[0] ? "smtp.log" : "pop3.log";
    SCOPED_TRACE(log);
    {
      RecordingClock clock;
      Client c(port);
      c.Line();
      clock.OnWait([&] { c.Send("x"); });
      c.Send("QUIT\r\n");
      EXPECT_NE(c.Line(), "");
      ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; })) << clock.Waits();
      EXPECT_EQ(clock.Waits(), LocalServerLimits().closeWaits.load());
      EXPECT_NE(ReadFileBytes(env.Path(log)).find("went on sending after the end"), std::string::npos);
    }

    // Without pause: only the bytes can end it here.
    LocalServerLimits().closeWaits = INT_MAX;
    Client c(port);
    c.Line();
    c.Send("QUIT\r\n");
    EXPECT_NE(c.Line(), "");
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      const std::string chunk(16384, 'x');
      while (!stop) {
        ssize_t n = ::send(c.Fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;  // closed by the server
        pollfd p{c.Fd(), POLLOUT, 0};
        if (n < 0) ::poll(&p, 1, 100);
      }
    });
    bool ended = WaitUntil([] { return LocalSessionsRunning() == 0; });
    stop = true;
    flood.join();
    EXPECT_TRUE(ended) << "the session still reads";
    EXPECT_NE(ReadFileBytes(env.Path(log)).find("(" + std::to_string(LocalServerLimits().closeBytes) + " bytes read)"),
              std::string::npos);
    LocalServerLimits().closeWaits = t_LocalServerLimits().closeWaits.load();
    ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
  }
}

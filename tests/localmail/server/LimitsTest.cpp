// Idle clients and floods of connections: a session whose client stays silent
// for the idle time is closed, and a server holds only so many connections at
// once, the one that has waited longest for its client making room, so that a
// new client is served while a flood of silent connections is held.
#include "ServerFixture.h"
#include "support/Loopback.h"

namespace {

class ServerLimits : public ServerFixture {
 protected:
  static int Connect(int port) {
    int fd = ConnectLoopback(port);
    EXPECT_GE(fd, 0);
    return fd;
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
    if (port == ports[0]) {
      EXPECT_EQ(SendMail(port, "a@b.example", {"mate@" + domain}, "Subject: through\r\n\r\nhi\r\n"), "250 Ok\r\n");
    } else {
      auto c = PopLogin(port, "mate", "m8");
      EXPECT_EQ(c->Cmd("STAT"), "+OK 1 24\r\n");
      EXPECT_EQ(c->Cmd("QUIT").substr(0, 4), "+OK ");
    }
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

// The dial-command port on 127.0.0.1:3020, the link words that reach the same
// operations, and the UDP status datagrams.
#include "AppTestUtil.h"
#include "LinkDevices.h"
#include "app/AppIds.h"
#include "app/ShellLinks.h"
#include "app/SingleInstance.h"
#include "app/TransferEngine.h"
#include "app/TransferEngineImpl.h"
#include "connection/ui/ConnectionPage.h"
#include "peers/MailProvider.h"
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// A dialler that takes its time, as a real dial does: a dial lasts dialMs, or
// until the test says it is done (finish) or it is aborted (counted in cutShort).
struct FakeDialer : IExternalDialer {
  static std::atomic<int> dialMs, made, released, hungUp, cutShort;
  static std::atomic<bool> failDial, up, finish;
  static wxString failText;  // set before the dial that fails with it
  bool DialUp(wxString& error) override {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(dialMs.load());
    while (!aborted && !finish && std::chrono::steady_clock::now() < end) wxMilliSleep(10);
    if (aborted) ++cutShort;
    if (failDial) {
      error = failText;
      return false;
    }
    return true;
  }
  bool HangUp(wxString&) override {
    ++hungUp;
    return true;
  }
  bool isNetworkUp() override { return up; }
  void Abort() override { aborted = true; }
  void Release() override {
    ++released;
    delete this;
  }
  std::atomic<bool> aborted{false};
  static IExternalDialer* Make() {
    ++made;
    return new FakeDialer;
  }
};
std::atomic<int> FakeDialer::dialMs{0}, FakeDialer::made{0}, FakeDialer::released{0}, FakeDialer::hungUp{0},
    FakeDialer::cutShort{0};
std::atomic<bool> FakeDialer::failDial{false}, FakeDialer::up{true}, FakeDialer::finish{false};
wxString FakeDialer::failText;

// A plain client of the port.
class PortClient {
 public:
  PortClient() : fd(ConnectLoopback(LocalPort(kDialCommandPort))), ok(fd >= 0) {}
  ~PortClient() { Close(); }
  void Send(const std::string& s) { (void)::send(fd, s.data(), s.size(), 0); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Collects what arrives while the window's loop runs, until `lines` replies.
  std::string Replies(size_t lines, int ms = kPatienceMs) {
    Pump(ms, [&] {
      char buf[512];
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, 0) > 0) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
      }
      size_t count = 0;
      for (size_t pos = 0; (pos = got.find("\r\n", pos)) != std::string::npos; pos += 2) ++count;
      return count >= lines;
    });
    std::string out = got;
    got.clear();
    return out;
  }
  int fd = -1;
  bool ok = false;
  std::string got;
};

// The program on the port says "dialup" and is answered "connected" with the
// sessions' time-out of 20 seconds: the link is held for it.
::testing::AssertionResult HoldsTheLink(PortClient& c) {
  c.Send("dialup\n");
  const std::string reply = c.Replies(1);
  if (reply == "connected 20\r\n") return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "dialup answered " << reply << "\n" << ReadFileBytes(AppLogPath());
}

class DialPortTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The counters are the process's: each test counts from zero.
    FakeDialer::made = 0;
    FakeDialer::released = 0;
    FakeDialer::hungUp = 0;
    FakeDialer::cutShort = 0;
    FakeDialer::dialMs = 0;
    FakeDialer::finish = false;
    FakeDialer::failDial = false;
    FakeDialer::failText = "ERROR login refused";
    FakeDialer::up = true;
    SetExternalDialerFactory(&FakeDialer::Make);
    Reg()->m_Gateway.bTimeOutOverride = true;
    Reg()->m_Gateway.xfer_timeout = 61;
    MakeFrame();
    ASSERT_TRUE(frame->IsDialPortListening());
  }
  void TearDown() override {
    ShellTest::TearDown();
    SetExternalDialerFactory(nullptr);
  }
};

TEST_F(DialPortTest, ListensOnLoopbackOnly) {
  const std::string port = std::to_string(LocalPort(kDialCommandPort));
  FILE* f = popen(("ss -ltn 'sport = :" + port + "' 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[256];
  while (f && fgets(buf, sizeof buf, f)) out += buf;
  if (f) pclose(f);
  EXPECT_NE(out.find("127.0.0.1:" + port), std::string::npos) << out;
  EXPECT_EQ(out.find("0.0.0.0:" + port), std::string::npos) << out;
  EXPECT_EQ(out.find("*:" + port), std::string::npos) << out;
}

TEST_F(DialPortTest, CommandsAndRepliesInOrder) {
  PortClient c;
  ASSERT_TRUE(c.ok);
  struct Step {
    const char* send;
    const char* reply;
  };
  const Step steps[] = {
      {"status\r\n", "network down\r\n"},
      {"hangup\n", "warning: previously disconnected\r\n"},
      {"DIALUP\r\n", "connected 61\r\n"},
      {"please dialup now\n", "warning: already connected\r\n"},
      {"Status?\n", "network up\r\n"},
      {"hangup\r\n", "disconnected\r\n"},
      {"what\n", "invalid\r\n"},
      {"dialup hangup status\n", "network down\r\n"},
  };
  for (const Step& s : steps) {
    c.Send(s.send);
    EXPECT_EQ(c.Replies(1), s.reply) << s.send;
  }
  EXPECT_EQ(FakeDialer::made.load(), FakeDialer::released.load());
}

TEST_F(DialPortTest, LinesArriveInPiecesAndALoneLineEndIsInvalid) {
  PortClient c;
  c.Send("sta");
  Pump(100);
  c.Send("tus");
  Pump(100);
  c.Send("\r");
  EXPECT_EQ(c.Replies(1), "network down\r\n");
  c.Send("\n");
  EXPECT_EQ(c.Replies(1), "invalid\r\n");
  // A full line without an end is answered once and dropped.
  c.Send(std::string(300, 'x'));
  EXPECT_EQ(c.Replies(1), "invalid\r\n");
  c.Send("status\n");
  EXPECT_EQ(c.Replies(1), "network down\r\n");
}

TEST_F(DialPortTest, TwoClientsDoNotMixTheirLines) {
  PortClient a, b;
  a.Send("sta");
  Pump(100);
  b.Send("hang");
  Pump(100);
  a.Send("tus\n");
  EXPECT_EQ(a.Replies(1), "network down\r\n");
  b.Send("up\n");
  EXPECT_EQ(b.Replies(1), "warning: previously disconnected\r\n");
}

TEST_F(DialPortTest, FailedDialKeepsTheSlotUntilHangup) {
  FakeDialer::failDial = true;
  PortClient c;
  c.Send("dialup\n");
  EXPECT_EQ(c.Replies(1), "ERROR login refused\r\n");
  c.Send("dialup\n");
  EXPECT_EQ(c.Replies(1), "warning: already connected\r\n");
  EXPECT_TRUE(frame->isExternalDialerRunning());
  c.Send("hangup\n");
  EXPECT_EQ(c.Replies(1), "disconnected\r\n");
  EXPECT_FALSE(frame->isExternalDialerRunning());
}

// A failed dial answers with the server's reply, whatever line ends that
// reply came with: every answer ends in exactly one CR LF, and is one line.
TEST_F(DialPortTest, EveryReplyEndsInExactlyOneLineEnd) {
  const struct {
    const char* failure;
    const char* reply;
  } cases[] = {
      {"ERROR: Invalid user name or password\r", "ERROR: Invalid user name or password\r\n"},
      {"ERROR: Invalid user name or password\r\n", "ERROR: Invalid user name or password\r\n"},
      {"ERROR: Invalid user name or password\n", "ERROR: Invalid user name or password\r\n"},
      {"ERROR: busy\r\ntry later\r\n", "ERROR: busy try later\r\n"},
      {"\r\n", "\r\n"},
  };
  FakeDialer::failDial = true;
  PortClient c;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.failure);
    FakeDialer::failText = t.failure;
    c.Send("dialup\n");
    EXPECT_EQ(c.Replies(1), t.reply);
    c.Send("hangup\n");
    EXPECT_EQ(c.Replies(1), "disconnected\r\n");
  }
}

TEST_F(DialPortTest, ALongDialLeavesTheWindowResponsive) {
  FakeDialer::dialMs = 10 * kPatienceMs;  // until told to finish
  PortClient c;
  c.Send("dialup\n");
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return frame->isExternalDialerRunning(); }));
  // While the dial runs the window handles its events.
  int handled = 0;
  for (int i = 0; i < 5; ++i) {
    frame->CallAfter([&handled] { ++handled; });
    EXPECT_TRUE(Pump(kPatienceMs, [&] { return handled == i + 1; }));
  }
  EXPECT_EQ(handled, 5);
  pollfd p{c.fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "answered before the dial ended";
  FakeDialer::finish = true;
  EXPECT_EQ(c.Replies(1), "connected 61\r\n");
}

TEST_F(DialPortTest, ALostClientHangsUpTheHeldLink) {
  {
    PortClient c;
    c.Send("dialup\n");
    EXPECT_EQ(c.Replies(1), "connected 61\r\n");
  }
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isExternalDialerRunning(); }));
  EXPECT_EQ(FakeDialer::hungUp.load(), 1);
}

TEST_F(DialPortTest, DestroyingTheFrameCutsADialShortAndReleasesTheDialler) {
  // A dial longer than any wait of the test: only an abort ends it first.
  FakeDialer::dialMs = 2 * kPatienceMs;
  PortClient c;
  c.Send("dialup\n");
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return frame->isExternalDialerRunning(); }));
  DestroyFrame();
  EXPECT_EQ(FakeDialer::cutShort.load(), 1) << "the dial ran to its end";
  EXPECT_EQ(FakeDialer::released.load(), 1);
}

TEST_F(DialPortTest, LinkWordsReachTheSameOperations) {
  AutoAnswer ok(wxID_OK);
  EXPECT_TRUE(DispatchLinkWord("dialup"));
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return frame->isExternalDialerRunning(); }));
  EXPECT_TRUE(DispatchLinkWord("status"));
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return ok.Shown().size() >= 2; }));
  EXPECT_TRUE(ok.Shown()[0].Contains("Dialing..."));
  EXPECT_TRUE(ok.Shown()[1].Contains("network up"));
  EXPECT_TRUE(DispatchLinkWord("hangup"));
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isExternalDialerRunning(); }));
}

TEST_F(DialPortTest, UdpStatusIsFourLittleEndianBytesToTheStatusPort) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)LocalPort(kStatusPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, (sockaddr*)&a, sizeof a), 0);
  std::thread worker([] {
    GetAppContext().BroadcastUDPStatus(1);
    GetAppContext().BroadcastUDPStatus(2);
  });
  worker.join();
  frame->BroadcastUDPStatus(0x01020304, "127.0.0.1", LocalPort(kStatusPort));
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 2000), 0);
    char buf[16];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    got.emplace_back(buf, (size_t)n);
  }
  ::close(fd);
  EXPECT_EQ(got[0], std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(got[1], std::string("\x02\x00\x00\x00", 4));
  EXPECT_EQ(got[2], std::string("\x04\x03\x02\x01", 4));
}

}  // namespace

namespace {

// The program's own dialler and link layer, against the devices' stand-ins.
class RealLinkTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SetExternalDialerFactory(nullptr);
    driver.reset(new ModalDriver);
  }
  void TearDown() override {
    if (frame) DestroyFrame();
    driver.reset();
    ShellTest::TearDown();
  }
  std::unique_ptr<ModalDriver> driver;
};

// The program's own dialler holds a link of each kind for a program on the
// port.
class HeldLink : public RealLinkTest, public ::testing::WithParamInterface<LinkKind> {};

}  // namespace

// A program holds the link through the port, a mail session runs on it, and
// OK in the settings sheet comes before and after that session: the device
// gets no hang-up, "status" says the link is up, and the session's own end
// leaves it up for its holder without making [Connection] leaveopen the
// user's setting; a change of the main identity or the factory defaults
// hangs up nothing either. Then the program says "hangup": the device gets
// its hang-up, once, and "status" says the link is down.
TEST_P(HeldLink, TheLinkGoesDownOnceWhenItsHolderSaysHangupAndForNothingElse) {
  SessionsOverALink link(GetParam(), *env);
  LinkDevice& device = link.device;
  MakeFrame();
  PortClient c;
  ASSERT_TRUE(HoldsTheLink(c));
  ASSERT_TRUE(device.Dialled());

  ASSERT_TRUE(PressOkInTheSettings(frame, *driver)) << driver->Boxes().back();
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(device.HangUps(), 0) << "OK in the settings sheet hung up the held link";
  c.Send("status\n");
  EXPECT_EQ(c.Replies(1), "network up\r\n");

  ASSERT_TRUE(WriteFileBytes(env->Path("OutBox/Held.Mail"),
                             "From: alice@sat.example\nTo: home@land.example\nSubject: On a held link\n\nHello.\n"));
  Command(frame, ID_TOOL_START);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive() && shell->PendingWorkers() == 0; }));
  ASSERT_EQ(link.mail.Uploaded().size(), 1u) << ReadFileBytes(AppLogPath());
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(device.HangUps(), 0) << "the session hung up the link its holder holds";
  EXPECT_FALSE(Reg()->m_DUN.leaveopen) << "the session's end became the user's setting";
  // A change of the main identity and the factory defaults set the browser
  // up the same way as OK does: neither touches the link.
  ReconfigureClients("alice", "s3cret", "Alice Mariner");
  FactoryDefaultClients();
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(device.HangUps(), 0) << "setting the browser up hung up the held link";
  ASSERT_TRUE(PressOkInTheSettings(frame, *driver)) << driver->Boxes().back();
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(device.HangUps(), 0);
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/leaveopen"), "0");
  c.Send("status\n");
  EXPECT_EQ(c.Replies(1), "network up\r\n");

  c.Send("hangup\n");
  EXPECT_EQ(c.Replies(1), "disconnected\r\n");
  EXPECT_TRUE(WaitUntil([&] { return device.HangUps() > 0; })) << ReadFileBytes(AppLogPath());
  c.Send("status\n");
  EXPECT_EQ(c.Replies(1), "network down\r\n");
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_TRUE(WaitUntil([] { return CIPGlue::GetLiveCount() == 0; }));
  EXPECT_EQ(device.HangUps(), 1);
  EXPECT_FALSE(CLinkOwner::Get().IsUp());
  const std::string log = ReadFileBytes(AppLogPath());
  EXPECT_NE(log.find("Hanging up " + device.LinkName() +
                     ": the program that asked for it on the dial-command port is done with it (at most "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" is hung up."), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(EveryLink, HeldLink,
                         ::testing::Values(LinkKind::kModem, LinkKind::kRouter, LinkKind::kPPP),
                         [](const ::testing::TestParamInfo<LinkKind>& info) { return std::string(KindName(info.param)); });

namespace {

// A mail in the outbox, then Start: the program's engine runs one session.
// True once that mail reached the provider.
bool MailSessionDelivers(CTalloraFrame* frame, CShellContext& shell, TestEnv& env, SessionsOverALink& link,
                         const std::string& subject) {
  const size_t before = link.mail.Uploaded().size();
  if (!WriteFileBytes(env.Path("OutBox/" + subject + ".Mail"), "From: alice@sat.example\nTo: home@land.example\n"
                                                                 "Subject: " + subject + "\n\nHello.\n"))
    return false;
  Command(frame, ID_TOOL_START);
  return Pump(kPatienceMs, [&] { return !frame->isTransferActive() && shell.PendingWorkers() == 0; }) &&
         link.mail.Uploaded().size() == before + 1;
}

}  // namespace

// "status" reads the link itself, not the server connection: it is "network
// down" once the device said the call ended by itself (the log says it was
// lost, and its holder holds it no longer), and once Break took it down.
// Either way nothing is held for the program any more: its "hangup" says so.
// Nothing of either call is left up.
TEST_P(HeldLink, StatusReadsTheLinkAfterTheCallDroppedAndAfterBreak) {
  SessionsOverALink link(GetParam(), *env);
  LinkDevice& device = link.device;
  MakeFrame();
  PortClient c;
  ASSERT_TRUE(HoldsTheLink(c));
  c.Send("status\n");
  EXPECT_EQ(c.Replies(1), "network up\r\n");
  ASSERT_TRUE(device.Drop());
  c.Send("status\n");
  EXPECT_EQ(c.Replies(1), "network down\r\n");
  EXPECT_NE(ReadFileBytes(AppLogPath()).find(LostLine(GetParam()) + ": the link is down."), std::string::npos)
      << ReadFileBytes(AppLogPath());
  c.Send("hangup\n");
  EXPECT_EQ(c.Replies(1), "warning: previously disconnected\r\n");
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_FALSE(device.CallUp());

  ASSERT_TRUE(HoldsTheLink(c));
  EXPECT_EQ(device.Dials(), 2);
  Command(frame, ID_TOOL_DISCONNECT);
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  c.Send("status\n");
  EXPECT_EQ(c.Replies(1), "network down\r\n") << "answered from the server connection";
  c.Send("hangup\n");
  EXPECT_EQ(c.Replies(1), "warning: previously disconnected\r\n");
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_FALSE(device.CallUp());
  EXPECT_EQ(device.HangUps(), 1) << "the call that went by itself was hung up too, or Break's was not";
}

// The router answers a "status" of the program on the port after the step,
// and serves no other connection meanwhile: whether the call is up is not
// known ("warning: network may be up"), never taken as "up". Then it catches
// up, and its call ends: the next "status" answers "network down" from the
// router's answer to it, not from that late one, which went to the
// connection that ended with its question.
TEST_F(RealLinkTest, AStatusTheRouterAnsweredLateNeverAnswersTheNextStatus) {
  SessionsOverALink link(LinkKind::kRouter, *env);
  TestRouter& router = link.device.Router();
  MakeFrame();
  PortClient c;
  ASSERT_TRUE(HoldsTheLink(c));
  router.HoldAnswer(2, 2);
  c.Send("status\n");
  EXPECT_EQ(c.Replies(1), "warning: network may be up\r\n");
  ASSERT_TRUE(router.ReleaseAnswer());
  router.DropCall();
  c.Send("status\n");
  EXPECT_EQ(c.Replies(1), "network down\r\n");
  const std::string log = ReadFileBytes(AppLogPath());
  EXPECT_NE(log.find("The device did not answer within its step: its connection is closed"), std::string::npos)
      << log;
  EXPECT_NE(log.find(LostLine(LinkKind::kRouter) + ": the link is down."), std::string::npos) << log;
  c.Send("hangup\n");
  EXPECT_EQ(c.Replies(1), "warning: previously disconnected\r\n");
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_FALSE(link.device.CallUp());
}

// One status request the router never answers leaves the answers of its
// connection unknown; the next one goes on a new connection. So "status"
// answers from the router's own word each time: up while the call is
// there, "network down" at once after it dropped (the router says Idle).
// Likewise a router that sends each answer twice never puts "status" an
// answer behind: the second copy answers nothing asked after it.
TEST_F(RealLinkTest, StatusTellsADroppedCallAfterAnUnansweredOrADuplicatedAnswer) {
  for (const char* fault : {"unanswered", "twice"}) {
    SCOPED_TRACE(fault);
    SessionsOverALink link(LinkKind::kRouter, *env);
    TestRouter& router = link.device.Router();
    MakeFrame();
    PortClient c;
    ASSERT_TRUE(HoldsTheLink(c));
    const bool twice = std::string(fault) == "twice";
    router.twice = twice;
    for (const char* expected : {"network up\r\n", "network down\r\n"}) {
      SCOPED_TRACE(expected);
      const int written = router.answersWritten;
      if (!twice) router.SkipAnswer(2, 2);
      c.Send("status\n");
      EXPECT_EQ(c.Replies(1), expected);
      // The second copy of the answer has come before the next request.
      if (twice) {
        ASSERT_TRUE(WaitUntil([&] { return router.answersWritten >= written + 2; }));
      }
      router.DropCall();
    }
    c.Send("status\n");
    EXPECT_EQ(c.Replies(1), "network down\r\n");
    c.Send("hangup\n");
    EXPECT_EQ(c.Replies(1), "warning: previously disconnected\r\n");
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_FALSE(link.device.CallUp());
    DestroyFrame();
  }
}

// A call kept open by [Connection] leaveopen drops while one status request
// of the router's goes unanswered: the next session still asks the router
// (on a new connection), says the call was lost and dials it again; the
// session after it uses the call that session made.
TEST_F(RealLinkTest, AKeptCallThatDroppedIsDialledAgainThoughTheRouterLeftAStatusUnanswered) {
  SessionsOverALink link(LinkKind::kRouter, *env);
  LinkDevice& device = link.device;
  Reg()->m_DUN.leaveopen = true;
  Reg()->WriteDUNInfo();
  MakeFrame();
  ASSERT_TRUE(MailSessionDelivers(frame, *shell, *env, link, "First")) << ReadFileBytes(AppLogPath());
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  ASSERT_EQ(device.Dials(), 1);
  device.Router().SkipAnswer(2, 2);
  ASSERT_TRUE(device.Drop());
  EXPECT_TRUE(MailSessionDelivers(frame, *shell, *env, link, "Second")) << ReadFileBytes(AppLogPath());
  EXPECT_EQ(device.Dials(), 2) << "the dropped call was used as it was";
  EXPECT_NE(ReadFileBytes(AppLogPath()).find(LostLine(LinkKind::kRouter) + ": this session dials it again."),
            std::string::npos)
      << ReadFileBytes(AppLogPath());
  EXPECT_TRUE(MailSessionDelivers(frame, *shell, *env, link, "Third")) << ReadFileBytes(AppLogPath());
  EXPECT_EQ(device.Dials(), 2);
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_TRUE(device.CallUp());
  LinkEndAll();
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_FALSE(device.CallUp());
}

// A "dialup" that fails (the server refuses the login over the call the dial
// made) holds nothing: the call goes down at once. The port then drops that
// client once it is idle, which frees the slot; a later mail session's call
// goes down at that session's end, held for nobody.
TEST_P(HeldLink, AFailedDialupHoldsNothingAndItsClientsDropFreesTheSlot) {
  SessionsOverALink link(GetParam(), *env);
  LinkDevice& device = link.device;
  MakeFrame();
  frame->SetDialPortLimits(CTalloraFrame::kDialMaxConnections, 300);
  Reg()->m_Gateway.password = "not-alices";
  Reg()->WriteGatewayInfo();
  PortClient c;
  c.Send("dialup\n");
  EXPECT_EQ(c.Replies(1), "ERROR: Invalid user name or password\r\n");
  ASSERT_TRUE(device.Dialled());
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_FALSE(device.CallUp()) << "the failed dialup held the call";
  EXPECT_EQ(device.HangUps(), 1);
  EXPECT_TRUE(Pump(kPatienceMs, [&] { return PeerClosed(c.fd) && !frame->isExternalDialerRunning(); }))
      << "the dropped client's dialler keeps the slot";
  Reg()->m_Gateway.password = "s3cret";
  Reg()->WriteGatewayInfo();
  EXPECT_TRUE(MailSessionDelivers(frame, *shell, *env, link, "After")) << ReadFileBytes(AppLogPath());
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_FALSE(device.CallUp()) << "the session's call outlived it";
  EXPECT_EQ(device.HangUps(), 2);
}

namespace {

struct TypeCase {
  LinkKind held, chosen;
  bool byEnd;  // the program's end takes the link down, else "hangup"
};
void PrintTo(const TypeCase& c, std::ostream* os) {
  *os << KindName(c.held) << " then " << KindName(c.chosen) << (c.byEnd ? " to the end" : " to hangup");
}
class TypeChanged : public RealLinkTest, public ::testing::WithParamInterface<TypeCase> {};

}  // namespace

// A program holds the link through the port, and the user picks another
// connection type in the settings sheet: a mail session uses the link that
// is up (one paid link at a time) and dials nothing of the type chosen; the
// holder's "hangup", or the program's end, then leaves no call up of either
// type.
TEST_P(TypeChanged, ALinkHeldWhileTheTypeChangesLeavesNoCallUp) {
  const TypeCase& t = GetParam();
  SessionsOverALink link(t.held, *env);
  LinkDevice& device = link.device;
  MakeFrame();
  PortClient c;
  ASSERT_TRUE(HoldsTheLink(c));
  const char* chosen = LinkDevice::TypeName(t.chosen);
  ASSERT_TRUE(PressOkInTheSettings(frame, *driver, [chosen](wxDialog* sheet) {
    wxChoice* type = Ctrl<wxChoice>(sheet, CConnectionPage::ID_CHOICE_TYPE);
    ASSERT_NE(type, nullptr);
    Choose(sheet, CConnectionPage::ID_CHOICE_TYPE, type->FindString(chosen));
  })) << driver->Boxes().back();
  ASSERT_EQ(Reg()->m_DUN.type, LinkDevice::TypeOf(t.chosen));
  EXPECT_TRUE(MailSessionDelivers(frame, *shell, *env, link, "Typed")) << ReadFileBytes(AppLogPath());
  EXPECT_EQ(device.Dials(t.chosen), 0) << "a second paid link was dialled";
  EXPECT_NE(ReadFileBytes(AppLogPath())
                .find(std::string("The settings name the connection type ") + chosen + ", but " +
                      LinkDevice::LinkName(t.held) + " is up and held: this session uses it."),
            std::string::npos)
      << ReadFileBytes(AppLogPath());
  if (t.byEnd) {
    // As the program ends: its window's workers and holds go, then every link.
    DestroyFrame();
    EXPECT_TRUE(WaitUntil([] { return CIPGlue::GetLiveCount() == 0; }));
    LinkEndAll();
  } else {
    c.Send("hangup\n");
    EXPECT_EQ(c.Replies(1), "disconnected\r\n");
    EXPECT_TRUE(WaitUntil([] { return CIPGlue::GetLiveCount() == 0; }));
  }
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_FALSE(device.CallUp(t.held)) << "the held link was left up";
  EXPECT_FALSE(device.CallUp(t.chosen)) << "a call of the type chosen was left up";
  EXPECT_EQ(device.HangUps(t.held), 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryLink, TypeChanged,
    ::testing::Values(TypeCase{LinkKind::kPPP, LinkKind::kModem, false}, TypeCase{LinkKind::kPPP, LinkKind::kRouter, true},
                      TypeCase{LinkKind::kModem, LinkKind::kPPP, false}, TypeCase{LinkKind::kRouter, LinkKind::kPPP, true}),
    [](const ::testing::TestParamInfo<TypeCase>& info) {
      return std::string(KindName(info.param.held)) + "Then" + KindName(info.param.chosen) +
             (info.param.byEnd ? "ToTheEnd" : "ToHangup");
    });

namespace {

struct DropCase {
  LinkKind kind;
  bool held;  // held through the port, else kept open by [Connection] leaveopen
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << KindName(c.kind) << (c.held ? " held" : " kept open"); }
class DroppedLink : public RealLinkTest, public ::testing::WithParamInterface<DropCase> {};

}  // namespace

// A link held through the port or kept open by [Connection] leaveopen drops
// by itself (the modem says NO CARRIER, the router's link state goes Idle,
// pppd ends with "Modem hangup"): the next session asks the device before it
// uses the link, says the call was lost, dials it again and delivers its
// mail. The holder holds the lost call no longer; a link kept open stays
// open again.
TEST_P(DroppedLink, IsDialledAgainByTheNextSessionWhichDeliversItsMail) {
  const DropCase& d = GetParam();
  SessionsOverALink link(d.kind, *env);
  LinkDevice& device = link.device;
  if (!d.held) {
    Reg()->m_DUN.leaveopen = true;
    Reg()->WriteDUNInfo();
  }
  MakeFrame();
  PortClient c;
  if (d.held) {
    ASSERT_TRUE(HoldsTheLink(c));
  } else {
    ASSERT_TRUE(MailSessionDelivers(frame, *shell, *env, link, "First")) << ReadFileBytes(AppLogPath());
  }
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  ASSERT_EQ(device.Dials(), 1);
  ASSERT_TRUE(device.CallUp());
  ASSERT_TRUE(device.Drop());
  EXPECT_TRUE(MailSessionDelivers(frame, *shell, *env, link, "Second")) << ReadFileBytes(AppLogPath());
  EXPECT_EQ(device.Dials(), 2) << "the lost call was not dialled again";
  EXPECT_NE(ReadFileBytes(AppLogPath()).find(LostLine(d.kind) + ": this session dials it again."), std::string::npos)
      << ReadFileBytes(AppLogPath());
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  if (d.held) {
    c.Send("status\n");
    EXPECT_EQ(c.Replies(1), "network down\r\n");
    EXPECT_FALSE(device.CallUp()) << "the session's call was held for the lost one's holder";
    c.Send("hangup\n");
    EXPECT_EQ(c.Replies(1), "warning: previously disconnected\r\n");
  } else {
    EXPECT_TRUE(device.CallUp()) << "[Connection] leaveopen no longer keeps the link";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLink, DroppedLink,
                         ::testing::Values(DropCase{LinkKind::kModem, true}, DropCase{LinkKind::kModem, false},
                                           DropCase{LinkKind::kRouter, true}, DropCase{LinkKind::kRouter, false},
                                           DropCase{LinkKind::kPPP, true}, DropCase{LinkKind::kPPP, false}),
                         [](const ::testing::TestParamInfo<DropCase>& info) {
                           return std::string(KindName(info.param.kind)) + (info.param.held ? "Held" : "KeptOpen");
                         });

// Unticking "Leave network connection active when done" and OK is the user's
// word on a link kept open: an idle link that nothing holds goes down then,
// and the log says why. OK with the box still ticked leaves it up.
TEST_F(RealLinkTest, UntickingLeaveOpenTakesAnIdleLinkDown) {
  SessionsOverALink link(LinkKind::kModem, *env);
  LinkDevice& device = link.device;
  Reg()->m_DUN.leaveopen = true;
  Reg()->WriteDUNInfo();
  MakeFrame();
  ASSERT_TRUE(MailSessionDelivers(frame, *shell, *env, link, "Kept")) << ReadFileBytes(AppLogPath());
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  ASSERT_TRUE(device.CallUp());
  ASSERT_TRUE(PressOkInTheSettings(frame, *driver)) << driver->Boxes().back();
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_TRUE(device.CallUp()) << "OK with the box ticked took the kept link down";
  ASSERT_TRUE(PressOkInTheSettings(
      frame, *driver, [](wxDialog* sheet) { Tick(sheet, CConnectionPage::ID_CHECKBOX_LEAVEOPEN, false); }))
      << driver->Boxes().back();
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/leaveopen"), "0");
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_FALSE(device.CallUp()) << "the idle link stayed up";
  EXPECT_EQ(device.HangUps(), 1);
  EXPECT_NE(ReadFileBytes(AppLogPath())
                .find("Hanging up the modem's call: \"Leave network connection active when done\" was turned off, "
                      "and nothing holds it (at most "),
            std::string::npos)
      << ReadFileBytes(AppLogPath());
}

namespace {

struct UntakenCase {
  LinkKind kind;
  bool byBreak;      // Break ends the call, else the next session asks first
  bool brokenFirst;  // the hang-up the device did not take was Break's, not the port's "hangup"
};
void PrintTo(const UntakenCase& c, std::ostream* os) {
  *os << KindName(c.kind) << (c.brokenFirst ? " broken" : "") << (c.byBreak ? " then Break" : " then a session");
}
class UntakenHangUp : public RealLinkTest, public ::testing::WithParamInterface<UntakenCase> {};

}  // namespace

// The program on the port says "hangup", or the user presses Break while
// the program holds the link, and the device does not take the hang-up (the
// modem does not answer "+++", the router answers nothing): the call is not
// forgotten but stays the program's, as one that may be up, and "status"
// says so, whether or not the program still holds it. Once the device
// answers again, Break ends it on a new connection to the device; or the
// next session asks the device first and uses the router's call that is up,
// or hangs the modem's up and dials it afresh. Either way no call is left
// up, and "status" says the network is down.
TEST_P(UntakenHangUp, StatusSaysTheCallMayBeUpUntilItIsEnded) {
  const UntakenCase& t = GetParam();
  SessionsOverALink link(t.kind, *env);
  LinkDevice& device = link.device;
  MakeFrame();
  PortClient c;
  ASSERT_TRUE(HoldsTheLink(c));
  device.StopAnswering();
  if (t.brokenFirst) {
    Command(frame, ID_TOOL_DISCONNECT);
  } else {
    c.Send("hangup\n");
    EXPECT_EQ(c.Replies(1), "disconnected\r\n");
    EXPECT_TRUE(WaitUntil([] { return CIPGlue::GetLiveCount() == 0; }));
  }
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  const std::string failed = "ERROR: The hang-up of " + device.LinkName() + " failed";
  const size_t at = ReadFileBytes(AppLogPath()).find(failed);
  ASSERT_NE(at, std::string::npos) << ReadFileBytes(AppLogPath());
  ASSERT_TRUE(device.CallUp());
  c.Send("status\n");
  EXPECT_EQ(c.Replies(1), "warning: network may be up\r\n");
  device.StopAnswering(false);
  if (t.byBreak) {
    Command(frame, ID_TOOL_DISCONNECT);
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_NE(ReadFileBytes(AppLogPath()).find(" is hung up.", at), std::string::npos) << ReadFileBytes(AppLogPath());
    EXPECT_EQ(device.Dials(), 1);
  } else {
    EXPECT_TRUE(MailSessionDelivers(frame, *shell, *env, link, "Next")) << ReadFileBytes(AppLogPath());
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    // The router's call was up: used as it was. The modem could not say:
    // hung up, then dialled afresh.
    EXPECT_EQ(device.Dials(), t.kind == LinkKind::kRouter ? 1 : 2);
    EXPECT_EQ(device.HangUps(), t.kind == LinkKind::kRouter ? 1 : 3);
  }
  EXPECT_FALSE(device.CallUp()) << "a call was left up";
  c.Send("status\n");
  EXPECT_EQ(c.Replies(1), "network down\r\n");
  if (t.brokenFirst) {
    // The program on the port lets go of a call that is no longer its own.
    c.Send("hangup\n");
    EXPECT_EQ(c.Replies(1), "warning: previously disconnected\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryDevice, UntakenHangUp,
    ::testing::Values(UntakenCase{LinkKind::kModem, true, false}, UntakenCase{LinkKind::kRouter, true, false},
                      UntakenCase{LinkKind::kModem, false, false}, UntakenCase{LinkKind::kRouter, false, false},
                      UntakenCase{LinkKind::kModem, true, true}, UntakenCase{LinkKind::kRouter, false, true}),
    [](const ::testing::TestParamInfo<UntakenCase>& info) {
      return std::string(KindName(info.param.kind)) + (info.param.brokenFirst ? "Broken" : "") +
             (info.param.byBreak ? "ThenBreak" : "ThenASession");
    });

// On a fresh install no account is set, nor any local user: Start, and a
// program's "dialup" on the port, dial nothing and reach no server, and the
// log (and the port's answer) says what to set and where.
TEST_F(RealLinkTest, WithNoAccountStartAndDialupDialNothingAndSayWhy) {
  TestProvider provider;
  provider.UseForSessions(20, 20);
  LinkDevice device(LinkKind::kModem, *env);
  SetTransferEngine(&MailThreadEngine());
  MakeFrame();
  ASSERT_TRUE(WriteFileBytes(env->Path("OutBox/First.Mail"),
                             "From: me@sat.example\nTo: home@land.example\nSubject: First\n\nHello.\n"));
  Command(frame, ID_TOOL_START);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive() && shell->PendingWorkers() == 0; }));
  const std::string said =
      "ERROR: No account is set, so nobody could log in: nothing is dialled and no server is reached. Enter the "
      "user name and password the provider assigned you (\"Assigned User Name:\" and \"Password:\") on the Gateway "
      "page of Options, Settings..., then start again.";
  EXPECT_NE(ReadFileBytes(AppLogPath()).find(said), std::string::npos) << ReadFileBytes(AppLogPath());
  PortClient c;
  c.Send("dialup\n");
  EXPECT_EQ(c.Replies(1), said + "\r\n");
  // Nothing was held, nor any server reached to say goodbye to.
  c.Send("hangup\n");
  EXPECT_EQ(c.Replies(1), "warning: previously disconnected\r\n");
  EXPECT_TRUE(WaitUntil([] { return CIPGlue::GetLiveCount() == 0; }));
  EXPECT_TRUE(device.Modem().Received().empty()) << "the modem was dialled";
  EXPECT_EQ(provider.Connections(), 0) << "the server was reached";
  EXPECT_TRUE(wxFileExists(env->Path("OutBox/First.Mail"))) << "the mail left the outbox";
  SetTransferEngine(nullptr);
}

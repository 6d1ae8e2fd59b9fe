#include "ConnTestUtil.h"
#include "support/Deadline.h"
#include "support/RecordingClock.h"
#include "support/Wait.h"
#include "connection/LinkLayer.h"
#include "connection/LinkOwner.h"
#include "connection/PPPService.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "peers/TestProvider.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <regex>
#include <sstream>

namespace {

// Net.Ini connection types of the seeded data folder.
enum { TYPE_NETWORK = 0, TYPE_ROUTER = 1, TYPE_MODEM = 2, TYPE_PPP = 3 };

// Stands in for the diallers at the link-layer boundary: counts the calls and
// keeps the process-wide active-connection handle as a PPP dial would.
struct RecordingLinkLayer : ILinkLayer {
  std::atomic<int> dunDial{0}, dunHang{0}, ipDial{0}, ipHang{0};
  std::atomic<bool> deviceUp{false};
  bool up = true;
  RecordingLinkLayer() { SetLinkLayer(this); }
  ~RecordingLinkLayer() {
    // A hang-up under way ends before the layer it uses goes.
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    SetLinkLayer(nullptr);
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    CIPGlue::m_hActiveConnection = nullptr;
  }
  bool DUNDialUp(CIPGlue&) override {
    ++dunDial;
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    CIPGlue::m_hActiveConnection = std::make_shared<CPPPConnection>();
    return true;
  }
  bool IPDialUp(CIPGlue&, CInit&) override {
    Happened("dial");
    return ++ipDial, deviceUp = true;
  }
  // "dial" and "hang-up" of the device link, in order.
  void Happened(const char* what) {
    std::lock_guard<std::mutex> l(eventsMutex);
    events.push_back(what);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> l(eventsMutex);
    return events;
  }
  std::mutex eventsMutex;
  std::vector<std::string> events;
  bool LinkUp(bool ip) override {
    if (ip) return deviceUp;
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    return CIPGlue::m_hActiveConnection != nullptr;
  }
  int HangUpSeconds(CLinkDown&) override { return 1; }
  bool HangUp(CLinkDown& down) override {
    if (down.IPDial()) {
      Happened("hang-up");
      ++ipHang;
      deviceUp = false;
      return true;
    }
    ++dunHang;
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    bool was = CIPGlue::m_hActiveConnection != nullptr;
    CIPGlue::m_hActiveConnection = nullptr;
    return was;
  }
  bool IsDialledLinkUp() override { return up; }
};

// The same, whose hang-up waits until the test lets it go on.
struct HeldUpLinkLayer : RecordingLinkLayer {
  std::mutex m;
  std::condition_variable cv;
  bool go = false, hanging = false;
  bool HangUp(CLinkDown& down) override {
    std::unique_lock<std::mutex> l(m);
    hanging = true;
    cv.notify_all();
    cv.wait(l, [this] { return go; });
    l.unlock();
    return RecordingLinkLayer::HangUp(down);
  }
  void Go() {
    std::lock_guard<std::mutex> l(m);
    go = true;
    cv.notify_all();
  }
  bool Hanging() {
    std::lock_guard<std::mutex> l(m);
    return hanging;
  }
};

struct Session : ::testing::Test {
  TestEnv env;
  TestProvider server;
  CRegistry* reg = nullptr;

  void SetUp() override {
    server.UseForSessions(2, 2);
    server.AddAccount("alice", "s3cret");
    reg = GetAppContext().GetTheRegistry();
    reg->m_Gateway.username = "alice";
    reg->m_Gateway.password = "s3cret";
    reg->WriteGatewayInfo();
  }
  void SetType(int type, bool leaveopen = false, bool useifopen = false) {
    reg->m_DUN.type = type;
    reg->m_DUN.leaveopen = leaveopen;
    reg->m_DUN.useifopen = useifopen;
    reg->WriteDUNInfo();
  }
};

}  // namespace

TEST_F(Session, LoginSendsTheExactCommandAndKeepsTheFirstReplyLine) {
  struct Case {
    bool concurrency;
    std::function<bool(CIPGlue&)> login;
    std::string wire;
  } cases[] = {
      {false, [](CIPGlue& s) { return s.Login(); }, "login alice s3cret m2.84 0 0\r\n"},
      {true, [](CIPGlue& s) { return s.Login(); }, "login alice s3cret m2.84 0 1\r\n"},
      {false, [](CIPGlue& s) { return s.Login(99u); }, "login alice s3cret m2.84 99 0\r\n"},
      {false, [](CIPGlue& s) { return s.Login("bob", "pw 2", 7u); }, "login bob pw 2 m2.84 7 0\r\n"},
  };
  server.AddAccount("bob", "x");
  int conn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    reg->m_Mail.concurrency = c.concurrency;
    reg->WriteMailInfo();
    {
      CIPGlue s;
      s.InitConnection();
      bool ok = c.login(s);
      EXPECT_EQ(ok, c.wire.find("alice") != std::string::npos);
      if (ok) {
        EXPECT_EQ(WxToBytes(s.m_strLoginReply), "chk 0 0 0 0 0\r");
      }
    }
    EXPECT_EQ(server.ReceivedOn(conn++), c.wire);
  }
}

TEST_F(Session, RefusalIsAFirstLineContainingERROR) {
  struct Case {
    std::string reply;
    bool accepted;
    std::string kept;
  } cases[] = {
      {"ERROR: Invalid user name or password\r\nBYE\r\n", false, "ERROR: Invalid user name or password\r"},
      {"chk 1 ERROR 3\r\nOK\r\n", false, "chk 1 ERROR 3\r"},
      {"chk 0 0 0 0 0\r\nERROR\r\n", true, "chk 0 0 0 0 0\r"},  // the second line is not examined
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    server.Script("login", TestProvider::Reply::Lines(c.reply));
    CIPGlue s;
    s.InitConnection();
    EXPECT_EQ(s.Login(), c.accepted);
    EXPECT_EQ(WxToBytes(s.m_strLoginReply), c.kept);
  }
  // The server's own refusal.
  server.RefuseLogin(true);
  CIPGlue s;
  s.InitConnection();
  EXPECT_FALSE(s.Login());
}

TEST_F(Session, ByeAndItsLongReplyCutToNineCharacters) {
  server.Script("BYE", TestProvider::Reply::Lines("BYE-BYE-BYE-BYE\r\nnext\r\n"));
  CIPGlue s;
  s.InitConnection();
  s.Bye();
  wxString line;
  EXPECT_EQ(s.ServerReadHead(line), 6);
  EXPECT_EQ(line, "next\r\n");
  s.ServerWrite("BYE\r\n");  // the default server answers and closes
  char buf[10];
  EXPECT_EQ(s.ServerReadHead(buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "BYE\r\n");
  EXPECT_EQ(server.ReceivedOn(0), "BYE\r\nBYE\r\n");
}

TEST_F(Session, HeartBeatGoesOutOnTheFirstAndEveryEightiethCall) {
  CIPGlue s;
  s.InitConnection();
  for (int i = 1; i <= 161; ++i) s.HeartBeat();
  s.ServerWrite("end\r\n");
  ASSERT_TRUE(server.WaitForCommands(4, kPatienceMs));
  EXPECT_EQ(server.ReceivedOn(0), "hrtb\r\nhrtb\r\nhrtb\r\nend\r\n");  // calls 1, 81 and 161
}

TEST_F(Session, LogLinesAreWholeTaggedAndNeverHoldThePassword) {
  {
    CIPGlue s;
    s.Log("before connect");
    s.InitConnection();
    s.Login();
    s.Log("after login", "PPP");
    std::thread a([&] { for (int i = 0; i < 200; ++i) s.Log(wxString::Format("thread-a %d %s", i, wxString('a', 100))); });
    std::thread b([&] { for (int i = 0; i < 200; ++i) s.Log(wxString::Format("thread-b %d %s", i, wxString('b', 100))); });
    a.join();
    b.join();
    s.Bye();
  }
  std::string log = AppLogText();
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  std::istringstream in(log);
  std::string line;
  std::regex form(R"(^(CMail|PPP)\[(\d+)\] \d\d:\d\d:\d\d (.*)$)");
  int a = 0, b = 0, n = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    ++n;
    if (n == 1) {
      EXPECT_EQ(m[1], "CMail");
      EXPECT_EQ(m[2], "0") << "no socket yet";
      EXPECT_EQ(m[3], "before connect");
    }
    if (n == 2) {
      EXPECT_EQ(m[1], "PPP");
      EXPECT_NE(m[2], "0");
    }
    if (m[3].str().rfind("thread-a", 0) == 0) {
      EXPECT_EQ(m[3].str().size(), 9 + std::to_string(a++).size() + 101);
    }
    if (m[3].str().rfind("thread-b", 0) == 0) {
      EXPECT_EQ(m[3].str().size(), 9 + std::to_string(b++).size() + 101);
    }
  }
  EXPECT_EQ(a, 200);
  EXPECT_EQ(b, 200);
}

TEST_F(Session, TruncatingSessionEmptiesTheLog) {
  { CIPGlue s; s.Log("old line"); }
  { CIPGlue s(nullptr, true); s.Log("new line"); }
  std::string log = AppLogText();
  EXPECT_EQ(log.find("old line"), std::string::npos);
  EXPECT_NE(log.find("new line"), std::string::npos);
}

TEST_F(Session, DestroyingASessionBroadcastsStatusTwo) {
  { CIPGlue s; }
  EXPECT_EQ(env.ctx().UdpStatuses(), std::vector<int>{2});
}

// Every failure of a read or write closes the socket and comes back as a new
// exception carrying the socket's full message. The read's wait is counted
// on the program's own clock, in slices of 100 ms after a first look: a
// peer that closes ends it before its time-out (however slow the machine,
// within a minute), one that stays silent at its time-out of a second.
TEST_F(Session, WireFailuresAreRethrownAfterCleanUp) {
  struct Case {
    const char* name;
    TestProvider::Reply reply;
    int timeout;
    std::string prefix;
    bool timesOut;
  } cases[] = {
      {"peer closes mid-line", [] { auto r = TestProvider::Reply::Lines("chk 1"); r.closeAfter = true; return r; }(),
       kPatienceMs / 1000, "Remote host closed connection", false},
      {"no answer in time", [] { TestProvider::Reply r; r.stall = true; return r; }(), 1, "Receive timeout error #",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script("go", c.reply);
    CIPGlue s;
    s.m_nXferTimeout = c.timeout;
    s.InitConnection();
    s.ServerWrite("go\r\n");
    RecordingClock clock;
    std::string msg;
    {
      // Only its time-out ends the read from a silent server.
      Deadline bound("a read with a time-out");
      msg = ThrownMessage([&] { wxString l; s.ServerReadHead(l); });
    }
    EXPECT_EQ(msg.rfind(c.prefix, 0), 0u) << msg;
    const int slices = c.timeout * 10 + 1;
    if (c.timesOut) {
      EXPECT_EQ(clock.Waits(), slices) << "the read did not wait its time-out, or waited longer";
    } else {
      EXPECT_LT(clock.Waits(), slices) << "the read waited out its time-out";
    }
    EXPECT_FALSE(s.m_pSocket->IsOpen());
    server.Release();
  }
}

TEST_F(Session, CancelFromAnotherThreadEndsARead) {
  TestProvider::Reply stall;
  stall.stall = true;
  server.Script("go", stall);
  CIPGlue s;
  s.InitConnection();
  s.ServerWrite("go\r\n");
  RecordingClock clock;
  // The cancel comes during the third slice of the read's wait of a minute.
  clock.CancelWhen([&] { return clock.Waits() == 3; }, s.m_bAbort, CANCEL_PROGRAM_END);
  std::string msg = ThrownMessage([&] { char b[64]; s.ServerRead(b, 64, 60); });
  // What stopped it, not a time-out, and no error number of any call.
  EXPECT_EQ(msg, "Stopped because the program is ending");
  EXPECT_NE(clock.CancelledAt(), 0u);
  // The slice under way when the cancel came was the last of the 601.
  EXPECT_EQ(clock.Waits(), 3);
}

TEST_F(Session, ConnectRefusedReachesTheCallerUnchanged) {
  server.Stop();
  CIPGlue s;
  std::string msg = ThrownMessage([&] { s.InitConnection(); });
  EXPECT_EQ(msg.rfind("Connect error Connection refused - Error #111", 0), 0u) << msg;
}

TEST_F(Session, DialTypesNeedALinkLayer) {
  for (int type : {TYPE_PPP, TYPE_MODEM}) {
    SetType(type);
    CIPGlue s;
    EXPECT_EQ(ThrownMessage([&] { s.InitConnection(); }), "ERROR: No dial-up support installed.");
  }
  SetType(TYPE_PPP);
  CIPGlue s;
  EXPECT_FALSE(CLinkOwner::Get().HangUpNow()) << "nothing to hang up";
}

TEST_F(Session, DiallingAndHangingUpFollowTheConnectionType) {
  struct Case {
    int type;
    bool leaveopen;
    int dunDial, ipDial, dunHang, ipHang;
  } cases[] = {
      {TYPE_NETWORK, false, 0, 0, 0, 0},
      {TYPE_PPP, false, 1, 0, 1, 0},
      {TYPE_PPP, true, 1, 0, 0, 0},
      {TYPE_MODEM, false, 0, 1, 0, 1},
      {TYPE_ROUTER, true, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " leaveopen " << c.leaveopen);
    RecordingLinkLayer link;
    SetType(c.type, c.leaveopen);
    {
      CIPGlue s;
      s.InitConnection();
      EXPECT_TRUE(s.Login());
      EXPECT_EQ(server.Password("alice"), "s3cret");
    }
    // The session's end let go of the link: its owner takes it down on a
    // thread of its own.
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_EQ(link.dunDial, c.dunDial);
    EXPECT_EQ(link.ipDial, c.ipDial);
    EXPECT_EQ(link.dunHang, c.dunHang);
    EXPECT_EQ(link.ipHang, c.ipHang);
  }
}

TEST_F(Session, OpenNetworkIsUsedWhenTheServerAnswers) {
  RecordingLinkLayer link;
  SetType(TYPE_PPP, false, true);
  {
    CIPGlue s;
    EXPECT_TRUE(s.Connect());
    EXPECT_TRUE(s.m_pSocket->IsOpen());
  }
  EXPECT_EQ(link.dunDial, 0);
  EXPECT_NE(AppLogText().find("Using preexisting open network connection"), std::string::npos);
  // Server down: the program dials and tries once more.
  server.Stop();
  CIPGlue s;
  EXPECT_NE(ThrownMessage([&] { s.InitConnection(); }).find("Connect error"), std::string::npos);
  EXPECT_EQ(link.dunDial, 1);
}

// Only a holder of the link can let it go, and it goes on the last holder's
// word, once: an object that dialled nothing (a session made for a Stop, a
// browser's set-up) never touches it, and a stopped session keeps it until
// it ends, as one that waits for the server's answer to what went out whole
// must (cut, the answer could not come and the same mail would go again).
TEST_F(Session, TheLinkGoesOnceOnTheLastHoldersWord) {
  for (int type : {TYPE_PPP, TYPE_MODEM}) {
    SCOPED_TRACE(type);
    RecordingLinkLayer link;
    SetType(type);
    auto hangUps = [&] { return link.dunHang + link.ipHang; };
    auto first = std::make_unique<CIPGlue>();
    first->InitConnection();
    { CIPGlue bystander; }
    { CIPGlue stop; stop.m_bAbort.Cancel(CANCEL_BY_USER); }
    auto second = std::make_unique<CIPGlue>();
    second->InitConnection();
    EXPECT_EQ(link.dunDial + link.ipDial, 1) << "the second holder dialled again instead of using the link";
    // The user's Stop reaches the first session: it ends its waits, but
    // the link it holds stays until it ends.
    first->m_bAbort.Cancel(CANCEL_BY_USER);
    EXPECT_TRUE(CLinkOwner::Get().IsUp());
    first.reset();
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_EQ(hangUps(), 0) << "hung up under the second holder";
    EXPECT_TRUE(CLinkOwner::Get().IsUp());
    second.reset();
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_EQ(hangUps(), 1);
    EXPECT_FALSE(CLinkOwner::Get().IsUp());
    // Gone is gone: nothing is hung up twice.
    EXPECT_FALSE(CLinkOwner::Get().HangUpNow());
    EXPECT_EQ(hangUps(), 1);
  }
}

// The link goes down as what it was dialled as: a connection type changed
// meanwhile (the settings file edited by hand, the settings sheet) neither
// sends its own hang-up to a device that was never dialled nor leaves the
// dialled link up.
TEST_F(Session, TheHangUpFollowsTheTypeTheLinkWasDialledAs) {
  const struct {
    int dialled, later;
    int dunHang, ipHang;
  } cases[] = {{TYPE_PPP, TYPE_MODEM, 1, 0}, {TYPE_MODEM, TYPE_PPP, 0, 1}, {TYPE_MODEM, TYPE_NETWORK, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dialled << " then " << c.later);
    RecordingLinkLayer link;
    SetType(c.dialled);
    {
      CIPGlue s;
      s.InitConnection();
      SetType(c.later);
    }
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_EQ(link.dunHang, c.dunHang);
    EXPECT_EQ(link.ipHang, c.ipHang);
    EXPECT_FALSE(CLinkOwner::Get().IsUp());
  }
}

// One way down at a time, and one for each link: every word that would take
// the link down while one runs (its holders letting go, the purge, the
// program's end) adds none, and a dial meanwhile waits for it, then dials
// the link afresh.
TEST_F(Session, OneWayDownAtATimeAndADialWaitsForIt) {
  HeldUpLinkLayer link;
  SetType(TYPE_MODEM);
  auto first = std::make_unique<CIPGlue>(), second = std::make_unique<CIPGlue>();
  first->InitConnection();
  second->InitConnection();
  CLinkOwner::Get().ForceDown();
  ASSERT_TRUE(WaitUntil([&] { return link.Hanging(); }));
  std::thread secondEnds([&] { second.reset(); });
  first.reset();
  CLinkOwner::Get().DropUnheld();
  CLinkOwner::Get().BeginEnd();
  std::thread third([&] {
    CIPGlue s;
    s.InitConnection();
  });
  // The third session waits for the hang-up before it takes the link.
  EXPECT_TRUE(WaitUntil([] {
    return AppLogText().find("A session waits until the hang-up of the modem's call is over before it takes the link.") !=
           std::string::npos;
  }));
  link.Go();
  secondEnds.join();
  third.join();
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  // The second session used the first one's link; the third session's end
  // took its own link down: two links, two hang-ups.
  EXPECT_EQ(link.Events(), (std::vector<std::string>{"dial", "hang-up", "dial", "hang-up"}));
  const std::string log = AppLogText();
  EXPECT_EQ(log.find("Hanging up the modem's call: Break (Force Disconnect) was pressed (at most 1 seconds)."),
            log.rfind("Hanging up the modem's call: Break"));
}

// [Connection] leaveopen is the user's: a session's end leaves the link up
// for the next one, whose end does too; the flag never becomes another's
// setting, and Break or the program's end take the link down.
TEST_F(Session, LeaveOpenKeepsTheLinkBetweenSessionsAndNoSessionChangesIt) {
  RecordingLinkLayer link;
  SetType(TYPE_MODEM, true);
  for (int session = 0; session < 2; ++session) {
    CIPGlue s;
    s.InitConnection();
  }
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(link.ipDial, 1) << "the second session dialled again instead of using the link kept open";
  EXPECT_EQ(link.ipHang, 0);
  EXPECT_TRUE(CLinkOwner::Get().IsUp());
  EXPECT_NE(AppLogText().find("The modem's call stays up: [Connection] leaveopen keeps it open"), std::string::npos);
  // Nothing holds it, and the user's setting keeps it: the purge's word leaves it.
  CLinkOwner::Get().DropUnheld();
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(link.ipHang, 0);
  CLinkOwner::Get().BeginEnd();
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(link.ipHang, 1);
  EXPECT_NE(AppLogText().find("Hanging up the modem's call: the program is ending (at most 1 seconds)."),
            std::string::npos)
      << AppLogText();
}

TEST_F(Session, IsNetworkUpSeesThePeerClose) {
  CIPGlue s;
  EXPECT_FALSE(s.IsNetworkUp());
  s.InitConnection();
  EXPECT_TRUE(s.IsNetworkUp());
  s.ServerWrite("BYE\r\n");
  char buf[10];
  s.ServerReadHead(buf, sizeof buf);
  ASSERT_TRUE(server.WaitForCommands(1, kPatienceMs));
  EXPECT_TRUE(WaitUntil([&] { return !s.IsNetworkUp(); })) << "the close was not seen";
}

// The port lock is one object for the whole process and exact about its
// holder: a session's end frees only what that session holds, and a lock that
// the link holds outlives every session.
TEST(PortLockOwnership, ASessionsEndFreesOnlyWhatItHolds) {
  TestEnv env;
  std::string name = "tallora-test-owner-" + std::to_string(getpid());
  auto freeForOthers = [&] {
    CMutex other(false, name.c_str());
    bool got = other.Lock(1);
    other.Unlock();
    return got;
  };
  CMutex* lock = CIPGlue::GetPortLock(name);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(CIPGlue::GetPortLock(name), lock) << "one object for the process";
  {
    CIPGlue owner;
    ASSERT_TRUE(lock->Lock(1, &owner));
    { CIPGlue bystander; }
    EXPECT_TRUE(lock->IsHeldBy(&owner));
    EXPECT_FALSE(freeForOthers());
  }
  EXPECT_FALSE(lock->IsLocked());
  EXPECT_TRUE(freeForOthers());

  int link = 0;  // stands for the link a dial brought up
  {
    CIPGlue dialler;
    ASSERT_TRUE(lock->Lock(1, &dialler));
    ASSERT_TRUE(lock->Transfer(&dialler, &link));
  }
  EXPECT_TRUE(lock->IsHeldBy(&link));
  EXPECT_FALSE(freeForOthers());
  EXPECT_TRUE(lock->Unlock(&link));
  EXPECT_TRUE(freeForOthers());
  ::unlink(CMutex::PathFor(name.c_str()).fn_str());
}

TEST_F(Session, UnopenableLogIsToldAndTheSessionWorksOn) {
  ASSERT_TRUE(wxFileName::Mkdir(AppLogPath()));  // a folder where the log should be
  CIPGlue s;
  // The notice names the file and the reason.
  EXPECT_EQ(env.ctx().Notices(),
            std::vector<wxString>{"Failed to create application log.\n\n\"" + AppLogPath() +
                                  "\" is no regular file (a folder, a FIFO or a device): it is not written."});
  s.Log("lost");
  s.InitConnection();
  EXPECT_TRUE(s.Login());
}

namespace {

// The link's clock with a time of the test's own: the owner's bounds are
// measured by it, and it moves only when the test moves it.
class SteppedClock : public CLinkClock {
 public:
  SteppedClock() { SetLinkClock(this); }
  ~SteppedClock() override { SetLinkClock(nullptr); }
  std::chrono::steady_clock::time_point Now() override {
    std::lock_guard<std::mutex> l(m);
    return start + offset;
  }
  void Advance(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> l(m);
    offset += by;
  }

 private:
  std::mutex m;
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::milliseconds offset{0};
};

}  // namespace

// A session's end waits for the hang-up it set going (so that its log ends
// after it), but no longer than the bound the log gave: the hang-up's own
// (1 second here) and a second to close, as the program's clock counts them.
TEST_F(Session, ASessionsEndWaitsForItsHangUpNoLongerThanTheBoundItsLogGave) {
  HeldUpLinkLayer link;
  SetType(TYPE_MODEM);
  SteppedClock clock;
  std::atomic<bool> ended{false};
  std::thread session([&] {
    {
      CIPGlue s;
      s.InitConnection();
    }
    ended = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return link.Hanging(); }));
  EXPECT_NE(AppLogText().find("Hanging up the modem's call: its session is over (at most 1 seconds)."),
            std::string::npos);
  clock.Advance(std::chrono::milliseconds(1900));
  EXPECT_FALSE(ended) << "the session's end did not wait for its hang-up";
  clock.Advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 15000)) << "the session's end outwaited its bound";
  link.Go();
  session.join();
}

// Break pressed once while a session's own hang-up runs is the user's first
// press: that hang-up goes on to its end. Pressed again, it gives it up.
TEST_F(Session, BreakPressedOnceDuringASessionsHangUpLetsItEndWhole) {
  for (bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "twice" : "once");
    HeldUpLinkLayer link;
    SetType(TYPE_MODEM);
    const size_t from = AppLogText().size();
    std::thread session([&] {
      CIPGlue s;
      s.InitConnection();
    });
    ASSERT_TRUE(WaitUntil([&] { return link.Hanging(); }));
    CLinkOwner::Get().ForceDown();
    EXPECT_TRUE(CLinkOwner::Get().GoingDown());
    if (twice) CLinkOwner::Get().ForceDown();
    link.Go();
    session.join();
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    const std::string log = AppLogText().substr(from);
    EXPECT_NE(log.find("Break (Force Disconnect) was pressed: the modem's call is being hung up already; Break "
                       "pressed again gives that hang-up up."),
              std::string::npos)
        << log;
    const bool givenUp = log.find("The hang-up of the modem's call was given up (Break was pressed again)") !=
                         std::string::npos;
    EXPECT_EQ(givenUp, twice) << log;
    EXPECT_EQ(log.find("The modem's call is hung up.") != std::string::npos, !twice) << log;
    EXPECT_EQ(link.ipHang, 1);
  }
}

// One paid link at a time. The settings name another type than the link
// that is up: while another session holds the link, a session uses it as it
// is (and says so); once nobody holds it (kept open), it goes down first and
// the type the settings name is dialled. Each call goes down by its own type.
TEST_F(Session, ALinkOfAnotherTypeIsUsedWhileHeldElseHungUpBeforeTheNewTypeIsDialled) {
  {
    SCOPED_TRACE("held");
    RecordingLinkLayer link;
    SetType(TYPE_MODEM);
    auto holder = std::make_unique<CIPGlue>();
    holder->InitConnection();
    SetType(TYPE_PPP);
    {
      CIPGlue s;
      s.InitConnection();
      EXPECT_TRUE(s.Login());
    }
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_EQ(link.dunDial, 0) << "a second paid link was dialled";
    EXPECT_EQ(link.ipHang, 0) << "the session hung up the link another holds";
    EXPECT_NE(AppLogText().find("The settings name the connection type Zenthar Dial-Up, but the modem's call is up "
                                "and held: this session uses it."),
              std::string::npos);
    holder.reset();
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_EQ(link.ipHang, 1);
    EXPECT_EQ(link.dunHang, 0);
  }
  {
    SCOPED_TRACE("kept open");
    RecordingLinkLayer link;
    SetType(TYPE_MODEM, true);
    { CIPGlue s; s.InitConnection(); }
    SetType(TYPE_PPP, true);
    {
      CIPGlue s;
      s.InitConnection();
      EXPECT_TRUE(s.Login());
    }
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_EQ(link.Events(), (std::vector<std::string>{"dial", "hang-up"})) << "the modem's call was not hung up first";
    EXPECT_EQ(link.dunDial, 1);
    EXPECT_NE(AppLogText().find("Hanging up the modem's call: the settings name another connection type now "
                                "(Zenthar Dial-Up), and nothing holds it (at most 1 seconds)."),
              std::string::npos);
    CLinkOwner::Get().BeginEnd();
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_EQ(link.dunHang, 1);
    EXPECT_EQ(link.ipHang, 1);
  }
}

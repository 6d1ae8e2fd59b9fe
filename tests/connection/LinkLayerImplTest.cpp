// The installed link layer on behalf of a real server session: the router's
// address as dial information, and a failed dial cleaned up through the
// session (hang-up chat on the device connection).
#include "ConnTestUtil.h"
#include "IPDialTestSupport.h"
#include "connection/IPGlue.h"
#include "connection/LinkLayerImpl.h"
#include "connection/LinkOwner.h"
#include "core/AppLog.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "peers/TestModem.h"
#include "peers/TestProvider.h"
#include "peers/TestRouter.h"
#include "support/Deadline.h"
#include "support/FileFaults.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <thread>

namespace {

// The modem answers its dial and its hang-up, each line with "OK" (the
// number with "CONNECT").
void AnswersAll(TestModem& modem) {
  modem.On("ATZ", {"OK"});
  modem.On("ATDT", {"CONNECT"});
  modem.On("+++", {"OK"});
  modem.On("ATH", {"OK"});
}

// The router and the modem on loopback, both answering, and the settings
// naming connection type `type` (1 the router, 2 the modem).
struct Devices {
  Devices(TestEnv& env, int type) {
    router.password = ":4D:5E";
    AnswersAll(modem);
    WriteLoopbackNetIni(env, modem.Port(), router.Port());
    Reg()->m_DUN.type = type;
    Reg()->WriteDUNInfo();
  }
  TestRouter router;
  TestModem modem;
};

class LinkLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLinkLayer(&CLinkLayerImpl::Instance());
    Reg()->m_DUN.ipdialoverride = false;
    Reg()->m_DUN.leaveopen = false;
    Reg()->m_DUN.useifopen = false;
  }
  void TearDown() override {
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    CIPDialBase::CloseDeviceConnection();
    SetLinkLayer(nullptr);
  }
  std::string Dial(CIPGlue& s) {
    try {
      s.DialUp();
      return "";
    } catch (CBlockingSocketException* e) {
      std::string m = e->GetErrorMessage().ToStdString();
      e->Delete();
      return m;
    }
  }
  TestEnv env;
  FastClock clock;
};

TEST_F(LinkLayerTest, RouterDialGivesItsAddressAsDialInformation) {
  TestRouter router;
  router.password = ":4D:5E";
  WriteLoopbackNetIni(env, 1, router.Port());
  Reg()->m_DUN.type = 1;
  Reg()->WriteDUNInfo();
  CIPGlue session;
  ASSERT_EQ("", Dial(session));
  EXPECT_EQ("mac=00:1A:2B:3C:4D:5E", session.m_strDialInfo.ToStdString());
  EXPECT_NE(std::string::npos, ReadFileBytes(AppLogPath()).find("Lumbrik WiFi MAC: 00:1A:2B:3C:4D:5E"));
  EXPECT_TRUE(CLinkOwner::Get().HangUpNow());
  EXPECT_EQ(1u, router.Requests(5, 4).size());
}

TEST_F(LinkLayerTest, FailedModemChatHangsUpThroughTheSession) {
  TestModem modem;
  modem.On("ATZ", {"OK"});
  modem.On("ATDT", {"ERROR"});
  modem.On("+++", {"OK"});
  modem.On("ATH", {"OK"});
  WriteLoopbackNetIni(env, modem.Port(), 1);
  Reg()->m_DUN.type = 2;
  Reg()->WriteDUNInfo();
  CIPGlue session;
  EXPECT_EQ("ERROR: Dialup failed", Dial(session));
  // The session's clean-up let go of the link: its owner ran the hang-up
  // chat and closed the device link.
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ((std::vector<std::string>{"ATZ", "ATDT5551234", "+++", "ATH"}), modem.Received());
  EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
}

// Break while a dial waits for the router: the dial fails, and says that
// Break ended it, not what its last unanswered request was about (the
// router's identity, as if its password were wrong).
TEST_F(LinkLayerTest, ADialThatBreakEndsSaysSo) {
  TestRouter router;
  router.silent = true;
  WriteLoopbackNetIni(env, 1, router.Port(), "ATZ OK", "+++ OK ATH OK", 2);
  Reg()->m_DUN.type = 1;
  Reg()->WriteDUNInfo();
  std::string failure;
  // A dial that Break does not end would hang the join.
  Deadline bound("a dial that Break ended");
  std::thread dial([&] {
    CIPGlue session;
    failure = Dial(session);
  });
  EXPECT_TRUE(WaitUntil([&] { return !router.Requests().empty(); }));
  CLinkOwner::Get().ForceDown();
  dial.join();
  EXPECT_EQ(failure, "ERROR: The dial was ended: Break (Force Disconnect) was pressed.");
  EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
}

// A hang-up that the device does not take (a modem that ignores "+++", a
// router that refuses the disconnect) ends a session's link as failed: the
// log names the device's own answer, then that the call may still be up and
// what the user can do, never that the link is hung up. The call stays the
// program's, which Break tries again to end. The modem is not sent "ATH"
// after a "+++" it did not answer.
TEST_F(LinkLayerTest, AHangUpTheDeviceDoesNotTakeSaysWhatMayBeLeftUpAndWhatToDo) {
  TestModem modem;
  modem.On("ATZ", {"OK"});
  modem.On("ATDT", {"CONNECT"});
  TestRouter router;
  router.resultCodes["5:4"] = 3;  // the disconnect refused: no WAN
  WriteLoopbackNetIni(env, modem.Port(), router.Port(), "ATZ OK ATDT$dialno CONNECT", "+++ OK ATH OK", 2);
  const struct {
    const char* name;
    int type;
    const char* device;  // what the device did, as the log says it
    const char* link;
    const char* advice;
  } cases[] = {
      {"modem", 2, "Sending \"+++\" Expecting \"OK\"", "the modem's call",
       "to end it, hang up at the modem or switch it off."},
      {"router", 1, "No WAN available. Check USB modem", "the router's satellite call",
       "to end it, end the call on the router's own page or switch the router off."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reg()->m_DUN.type = c.type;
    Reg()->WriteDUNInfo();
    const size_t from = ReadFileBytes(AppLogPath()).size();
    {
      CIPGlue session;
      ASSERT_EQ("", Dial(session));
    }
    ASSERT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    const std::string log = ReadFileBytes(AppLogPath()).substr(from);
    const size_t device = log.find(c.device),
                 failed = log.find(std::string("ERROR: The hang-up of ") + c.link + " failed: " + c.link +
                                   " may still be up; " + c.advice +
                                   " Break (Force Disconnect) tries again, and the next session asks the device "
                                   "first.");
    EXPECT_NE(device, std::string::npos) << log;
    EXPECT_NE(failed, std::string::npos) << log;
    EXPECT_LT(device, failed) << log;
    EXPECT_EQ(log.find(" is hung up."), std::string::npos) << log;
    EXPECT_FALSE(CLinkOwner::Get().IsUp());
    EXPECT_TRUE(CLinkOwner::Get().MayBeUp()) << "the call the device did not end was forgotten";
    // The next case's device is another.
    CIPDialBase::CloseDeviceConnection();
  }
  EXPECT_EQ((std::vector<std::string>{"ATZ", "ATDT5551234", "+++"}), modem.Received());
  EXPECT_EQ(1u, router.Requests(5, 4).size());
}

// What README and the help promise of the end's waits is what the program
// does with the "Net.Ini" it ships: the whole hang-up's bound for the modem,
// the router and PPP, and the transfer time-out that bounds the wait for the
// server's answer, per connection type.
TEST_F(LinkLayerTest, TheBoundsReadmeAndTheHelpGiveAreTheProgramsWithTheShippedNetworkFile) {
  auto net = std::make_shared<const CNetIni>(wxFileName(TestEnv::SourceDir() + "/resources/spool/Net.Ini"));
  ASSERT_FALSE(net->Unread());
  CInit init(net);
  t_CancelFlag never(false);
  auto hangUp = [&](const char* type) {
    CLinkDown down(net, init.GetISPType(wxString(type)), never);
    return CLinkLayerImpl::Instance().HangUpSeconds(down);
  };
  auto xfer = [&](const char* type) {
    Reg()->m_DUN.type = init.GetISPType(wxString(type));
    return Reg()->GetXferTimeout(init);
  };
  Reg()->m_Gateway.bTimeOutOverride = false;
  const int modem = hangUp("Zenthar Modem over IP"), router = hangUp("Zenthar Lumbrik WiFi"),
            ppp = hangUp("Zenthar Dial-Up");
  const int local = xfer("Local Network");
  int others = -1;
  for (const char* type : {"Zenthar Lumbrik WiFi", "Zenthar Modem over IP", "Zenthar Dial-Up"}) {
    SCOPED_TRACE(type);
    if (others < 0) others = xfer(type);
    EXPECT_EQ(xfer(type), others) << "the shipped types other than Local Network differ";
  }
  const std::regex hangUps(R"(at most (\d+) seconds for the modem, (\d+) for the router,? (?:and )?(\d+) for PPP)");
  const std::regex answers(R"((\d+) seconds for Local Network, (\d+) (?:seconds )?for the other shipped types)");
  for (const char* file : {"/README.md", "/resources/help/transfer.html"}) {
    SCOPED_TRACE(file);
    // Compared with the text's line breaks as blanks.
    const std::string text =
        std::regex_replace(ReadFileBytes(TestEnv::SourceDir() + file), std::regex(R"(\s+)"), " ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, hangUps)) << "no hang-up bounds given";
    EXPECT_EQ(std::stoi(m[1]), modem);
    EXPECT_EQ(std::stoi(m[2]), router);
    EXPECT_EQ(std::stoi(m[3]), ppp);
    ASSERT_TRUE(std::regex_search(text, m, answers)) << "no bound of the wait for the server's answer given";
    EXPECT_EQ(std::stoi(m[1]), local);
    EXPECT_EQ(std::stoi(m[2]), others);
    // Nor one bound for every shipped type, which Local Network does not keep.
    EXPECT_EQ(text.find("120 seconds for the shipped connection types"), std::string::npos);
  }
}

// The installed modem and router diallers; a PPP dial, which no session of
// the modem's type makes, is only counted.
struct ModemOnlyLinkLayer : ILinkLayer {
  std::atomic<int> ppp{0};
  ModemOnlyLinkLayer() { SetLinkLayer(this); }
  ~ModemOnlyLinkLayer() {
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    SetLinkLayer(nullptr);
  }
  CLinkLayerImpl& Impl() { return CLinkLayerImpl::Instance(); }
  bool DUNDialUp(CIPGlue&) override { return ++ppp, false; }
  bool IPDialUp(CIPGlue& s, CInit& init) override { return Impl().IPDialUp(s, init); }
  bool LinkUp(bool ipDial) override { return ipDial ? Impl().LinkUp(true) : (++ppp, false); }
  int HangUpSeconds(CLinkDown& down) override { return Impl().HangUpSeconds(down); }
  bool HangUp(CLinkDown& down) override { return down.IPDial() ? Impl().HangUp(down) : (++ppp, false); }
  bool IsDialledLinkUp() override { return false; }
};

// Wherever one refusal of "Net.Ini" falls (an open refused, a read failed),
// a session never dials, reaches the server or hangs up on the defaults in
// the file's place. Refused as the session is made, the session says why
// and nothing is dialled; refused at any look of the running session, the
// session runs wholly as the file says: the modem's number, the server, the
// modem's hang-up chat. The next session dials as the file says.
TEST_F(LinkLayerTest, ANetworkSettingsFileRefusedOnceNeverMakesASessionRunOnDefaults) {
  TestProvider server;
  server.UseForSessions(2, 2);
  server.AddAccount("alice", "s3cret");
  Reg()->m_Gateway.username = "alice";
  Reg()->m_Gateway.password = "s3cret";
  Reg()->WriteGatewayInfo();
  Reg()->m_DUN.type = 2;
  Reg()->WriteDUNInfo();
  ModemOnlyLinkLayer layer;
  const std::string netIni = std::string(env.Path("Net.Ini").fn_str());
  const std::vector<std::string> asTheFileSays = {"ATZ", "ATDT5551234", "+++", "ATH"};
  struct Seen {
    std::string thrown;  // "" when the session ran
    std::vector<std::string> modem;
    int servers, ppp;
    bool made;  // the refusal asked for came
  };
  // One session on a modem of its own: link up, server, login, and the
  // hang-up as the session ends. `arm` runs before it is made (`first`) or
  // once it is.
  auto session = [&](bool first, const std::function<void()>& arm) {
    TestModem modem;
    AnswersAll(modem);
    WriteLoopbackNetIni(env, modem.Port(), 1);
    const int servers = server.Connections(), ppp = layer.ppp;
    Seen seen;
    if (first) arm();
    {
      CIPGlue s;
      if (!first) arm();
      seen.thrown = ThrownMessage([&] {
        s.InitConnection();
        EXPECT_TRUE(s.Login());
      });
      if (seen.thrown == "<nothing thrown>") seen.thrown.clear();
    }
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    seen.made = TakeUnmadeFileFaults() == 0;
    seen.modem = modem.Received();
    seen.servers = server.Connections() - servers;
    seen.ppp = layer.ppp - ppp;
    CIPDialBase::CloseDeviceConnection();
    return seen;
  };
  for (const PassingRefusal& r : kPassingRefusals) {
    SCOPED_TRACE(r.what);
    {
      SCOPED_TRACE("as the session is made");
      const Seen seen = session(true, [&] { FailFileCall(netIni, r.call, r.err); });
      EXPECT_TRUE(seen.made);
      EXPECT_NE(seen.thrown.find("The network settings file " + netIni + " could not be read (" +
                                 strerror(r.err) + "): no session or dial runs"),
                std::string::npos)
          << seen.thrown;
      EXPECT_TRUE(seen.modem.empty()) << "dialled";
      EXPECT_EQ(seen.servers, 0) << "the server was reached";
      EXPECT_EQ(seen.ppp, 0) << "a PPP dial or hang-up";
      const Seen next = session(true, [] {});
      EXPECT_EQ(next.thrown, "");
      EXPECT_EQ(next.modem, asTheFileSays);
      EXPECT_EQ(next.servers, 1);
    }
    // The session's looks at the file, one after another, until it looks no more.
    for (int look = 0; look < 64; ++look) {
      SCOPED_TRACE(testing::Message() << "at look " << look << " of the running session");
      const Seen seen = session(false, [&] { FailFileCall(netIni, r.call, r.err, 1, look); });
      EXPECT_EQ(seen.thrown, "");
      EXPECT_EQ(seen.modem, asTheFileSays);
      EXPECT_EQ(seen.servers, 1);
      EXPECT_EQ(seen.ppp, 0) << "a PPP dial or hang-up";
      if (!seen.made) break;
    }
  }
}

// A session uses a link that is up and that it did not dial only once the
// device said its call is there: one whose call ended by itself (the modem
// said NO CARRIER, the router's link state went Idle) is said to be lost,
// its holder holds it no longer, and the session dials it again.
TEST_F(LinkLayerTest, ASessionAsksTheDeviceBeforeItUsesALinkItDidNotDial) {
  struct Case {
    const char* what;
    int type;
    std::string lost;
  } cases[] = {
      {"router", 1,
       "The router's satellite call was lost (the router reports its link state 0 (Idle)): this session dials it "
       "again."},
      {"modem", 2, "The modem's call was lost (the modem said \"NO CARRIER\"): this session dials it again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Devices devices(env, c.type);
    TestRouter& router = devices.router;
    TestModem& modem = devices.modem;
    auto dials = [&] {
      if (c.type == 1) return (int)router.Requests(4, 4).size();
      int n = 0;
      for (const std::string& line : modem.Received()) n += line.rfind("ATDT", 0) == 0;
      return n;
    };
    const size_t from = AppLogText().size();
    {
      CIPGlue holder;
      ASSERT_EQ("", Dial(holder));
      if (c.type == 1)
        router.DropCall();
      else
        ASSERT_TRUE(modem.Say("\r\nNO CARRIER\r\n"));
      CIPGlue later;
      ASSERT_EQ("", Dial(later));
      EXPECT_EQ(dials(), 2) << "the session used the call that went";
      EXPECT_NE(AppLogText().find(c.lost, from), std::string::npos) << AppLogText().substr(from);
      EXPECT_FALSE(CLinkOwner::Get().Holds(&holder));
      EXPECT_TRUE(CLinkOwner::Get().Holds(&later));
    }
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
  }
}

// A session stopped (by the user's Stop, the program's end) still hangs its
// device link up whole on its way out: the router is asked to disconnect,
// the modem gets its whole hang-up chat, and only then is the device link
// closed. The stop that ended the session never cuts the hang-up halfway.
TEST_F(LinkLayerTest, AStoppedSessionHangsItsDeviceLinkUpWhole) {
  struct Case {
    const char* what;
    int type;
  } cases[] = {{"router", 1}, {"modem", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Devices devices(env, c.type);
    TestRouter& router = devices.router;
    TestModem& modem = devices.modem;
    {
      CIPGlue session;
      ASSERT_EQ("", Dial(session));
      session.m_bAbort.Cancel(CANCEL_PROGRAM_END);
    }  // its end lets go of the link: its owner hangs up
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    if (c.type == 1) {
      EXPECT_EQ(1u, router.Requests(5, 4).size()) << "the router was not asked to disconnect";
    } else {
      EXPECT_EQ((std::vector<std::string>{"ATZ", "ATDT5551234", "+++", "ATH"}), modem.Received());
    }
    EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
  }
}

}  // namespace

namespace {

// The application log's lines of one tag ("Link", "CMail"), from `from` on.
std::vector<std::string> LinesTagged(const std::string& tag, size_t from = 0) {
  std::vector<std::string> out;
  const std::string log = ReadFileBytes(AppLogPath()).substr(from);
  size_t start = 0, eol;
  while ((eol = log.find('\n', start)) != std::string::npos) {
    const std::string line = log.substr(start, eol - start);
    start = eol + 1;
    if (line.rfind(tag + "[", 0) == 0) out.push_back(line);
  }
  return out;
}

bool AnyHas(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// A session dials on a thread of its own; Break comes once `ready` holds
// (`broken` is set once it came). The dial's failure, once it has ended.
std::string DialAndBreak(const std::function<bool()>& ready, std::atomic<bool>* broken = nullptr) {
  std::string failure = "<still dialling>";
  std::thread dial([&] {
    CIPGlue session;
    try {
      session.DialUp();
      failure = "";
    } catch (CBlockingSocketException* e) {
      failure = e->GetErrorMessage().ToStdString();
      e->Delete();
    }
  });
  EXPECT_TRUE(WaitUntil(ready));
  CLinkOwner::Get().ForceDown();
  if (broken) *broken = true;
  dial.join();
  return failure;
}

}  // namespace

// Break at every step of a modem's dial (the pause after connecting, each
// line the modem leaves unanswered, a progress word without CONNECT): the
// dial ends first, then the link goes down with the modem's connection to
// itself. The dial never reads the hang-up's answers, the hang-up runs its
// whole chat after the dial's last line and says the call is hung up, and no
// call is left up.
TEST_F(LinkLayerTest, BreakAtEveryStepOfAModemDialEndsTheDialThenHangsUpWhole) {
  const struct {
    const char* step;
    std::vector<std::pair<std::string, std::vector<std::string>>> rules;  // the dial's answers
    size_t linesBeforeBreak;  // the modem has received so many lines when Break comes
  } steps[] = {
      {"the pause after connecting", {{"ATZ", {"OK"}}, {"ATDT", {"CONNECT"}}}, 0},
      {"ATZ unanswered", {}, 1},
      {"ATDT unanswered", {{"ATZ", {"OK"}}}, 2},
      {"ATDT answered by progress only", {{"ATZ", {"OK"}}, {"ATDT", {"RINGING"}}}, 2},
  };
  Reg()->m_DUN.type = 2;
  Reg()->WriteDUNInfo();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    TestModem modem;
    for (const auto& rule : s.rules) modem.On(rule.first, rule.second);
    // Answers no dial line holds, so any read of them is the hang-up's.
    modem.On("+++", {"OK ESCAPED"});
    modem.On("ATH", {"OK ON HOOK"});
    WriteLoopbackNetIni(env, modem.Port(), 1, "ATZ OK ATDT$dialno CONNECT", "+++ OK ATH OK", 20);
    const size_t from = ReadFileBytes(AppLogPath()).size();
    // Break in the pause: the dial goes on only once it was pressed.
    std::atomic<bool> paused{false}, broken{false};
    if (s.linesBeforeBreak == 0)
      clock.OnPause([&] {
        paused = true;
        WaitUntil([&] { return broken.load(); });
      });
    const std::string failure = DialAndBreak(
        [&] { return s.linesBeforeBreak == 0 ? paused.load() : modem.Received().size() >= s.linesBeforeBreak; },
        &broken);
    clock.OnPause(nullptr);
    EXPECT_EQ(failure, "ERROR: The dial was ended: Break (Force Disconnect) was pressed.");
    ASSERT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    // The dial's lines, then the whole hang-up chat.
    std::vector<std::string> lines = modem.Received();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), (std::vector<std::string>{"+++", "ATH"}));
    EXPECT_EQ(lines.size() - 2, s.linesBeforeBreak) << "the dial went on after Break";
    const std::vector<std::string> session = LinesTagged("CMail", from), link = LinesTagged("Link", from);
    EXPECT_FALSE(AnyHas(session, "ESCAPED") || AnyHas(session, "ON HOOK")) << "the dial read the hang-up's words";
    EXPECT_TRUE(AnyHas(link, "Got \"OK ON HOOK\""));
    EXPECT_TRUE(AnyHas(link, "Hanging up the modem's call: Break (Force Disconnect) was pressed (at most "));
    EXPECT_TRUE(AnyHas(link, "The modem's call is hung up."));
    EXPECT_FALSE(AnyHas(link, "failed")) << ReadFileBytes(AppLogPath()).substr(from);
    EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    EXPECT_FALSE(CLinkOwner::Get().IsUp());
  }
}

// Break at every request of a router's dial, the router leaving that one
// unanswered: the dial ends first (no reboot tried or advised for a router
// that only did not answer before Break), then the link goes down with the
// router's connection to itself: a call the connect request began is
// disconnected, and the hang-up takes every answer it asks for.
TEST_F(LinkLayerTest, BreakAtEveryRequestOfARouterDialEndsTheDialThenHangsUpWhole) {
  Reg()->m_DUN.type = 1;
  Reg()->WriteDUNInfo();
  size_t requests = 0;
  {
    TestRouter router;
    WriteLoopbackNetIni(env, 1, router.Port(), "ATZ OK", "+++ OK ATH OK", 20);
    CIPGlue session;
    ASSERT_EQ("", Dial(session));
    requests = router.Requests().size();
    EXPECT_TRUE(CLinkOwner::Get().HangUpNow());
  }
  ASSERT_GE(requests, 9u);
  for (size_t k = 1; k <= requests; ++k) {
    SCOPED_TRACE(testing::Message() << "request " << k << " unanswered");
    TestRouter router;
    router.unanswered = (int)k;
    WriteLoopbackNetIni(env, 1, router.Port(), "ATZ OK", "+++ OK ATH OK", 20);
    const size_t from = ReadFileBytes(AppLogPath()).size();
    const std::string failure = DialAndBreak([&] { return router.Requests().size() >= k; });
    EXPECT_EQ(failure, "ERROR: The dial was ended: Break (Force Disconnect) was pressed.");
    ASSERT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    const std::string log = ReadFileBytes(AppLogPath()).substr(from);
    EXPECT_EQ(log.find("unresponsive"), std::string::npos) << log;
    EXPECT_EQ(log.find("eboot"), std::string::npos) << log;
    EXPECT_TRUE(router.Requests(3, 5).empty()) << "the router was rebooted";
    // A call the connect request began is disconnected after it.
    bool called = false;
    for (const TestRouter::Request& r : router.Requests()) {
      if (r.cls == 4 && r.cmd == 4) called = true;
      if (r.cls == 5 && r.cmd == 4) called = false;
    }
    EXPECT_FALSE(called) << "the router's call was left up";
    EXPECT_FALSE(router.Calling()) << "the router's call was left up";
    // The hang-up asked the router first: a call the connect request began
    // is hung up, and before it there was none.
    EXPECT_NE(log.find(router.Requests(4, 4).empty() ? "The router's satellite call is not up (the router reports "
                                                       "its link state 0 (Idle)): nothing is left to hang up."
                                                     : "The router's satellite call is hung up."),
              std::string::npos)
        << log;
    EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    EXPECT_FALSE(CLinkOwner::Get().IsUp());
  }
}

// The router answers the owner's question whether its call is there after
// the step, then catches up; meanwhile its call ends, or the link is let go.
// No answer is never "up": the owner does not know (the question ended its
// connection, and the router serves no other while it holds its answer). The
// late answer never answers the next question: the owner's next question
// finds the call gone (so "status" on the dial-command port answers "network
// down"), a session that takes the link dials it again rather than take a
// dead link for a live one, and a hang-up the router carried out is said to
// be done, not failed.
TEST_F(LinkLayerTest, ALateAnswerOfTheRouterIsNeverTakenForTheAnswerToTheNextQuestion) {
  enum Then { kAskAgain, kTakeTheLink, kLetItGo };
  const struct {
    const char* name;
    Then then;
    const char* said;
  } cases[] = {
      {"the owner asks again once the call ended", kAskAgain,
       "The router's satellite call was lost (the router reports its link state 0 (Idle)): the link is down."},
      {"a session takes the link once the call ended", kTakeTheLink,
       "The router's satellite call was lost (the router reports its link state 0 (Idle)): this session dials it "
       "again."},
      {"the link is let go", kLetItGo, "The router's satellite call is hung up."},
  };
  Reg()->m_DUN.type = 1;
  Reg()->WriteDUNInfo();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRouter router;
    WriteLoopbackNetIni(env, 1, router.Port(), "ATZ OK", "+++ OK ATH OK", 2);
    const size_t from = ReadFileBytes(AppLogPath()).size();
    {
      CIPGlue holder;
      ASSERT_EQ("", Dial(holder));
      router.HoldAnswer(2, 2);
      EXPECT_EQ(CLinkOwner::Get().LinkThere(&holder), CALL_ANSWER_UNKNOWN);
      ASSERT_TRUE(router.ReleaseAnswer());
      if (c.then != kLetItGo) router.DropCall();
      if (c.then == kAskAgain) {
        EXPECT_EQ(CLinkOwner::Get().LinkThere(&holder), CALL_ANSWER_ENDED);
      }
      if (c.then == kTakeTheLink) {
        CIPGlue taker;
        ASSERT_EQ("", Dial(taker));
        EXPECT_EQ(2u, router.Requests(4, 4).size()) << "the dead link was taken";
      }
    }
    ASSERT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    const std::string log = ReadFileBytes(AppLogPath()).substr(from);
    EXPECT_NE(log.find("The device did not answer within its step: its connection is closed"), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    EXPECT_FALSE(CLinkOwner::Get().IsUp());
    EXPECT_FALSE(router.Calling());
  }
}

// Break never waits for the lock of the device's connection, which a dial
// holds for a second at a time: pressed while another thread holds it, it
// returns, and the hang-up waits for the lock on its own thread.
TEST_F(LinkLayerTest, BreakNeverWaitsForTheDevicesLock) {
  TestModem modem;
  AnswersAll(modem);
  WriteLoopbackNetIni(env, modem.Port(), 1);
  Reg()->m_DUN.type = 2;
  Reg()->WriteDUNInfo();
  CIPGlue holder;
  ASSERT_EQ("", Dial(holder));
  std::atomic<bool> locked{false}, broken{false};
  bool returnedWhileLocked = false;
  std::thread device([&] {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    locked = true;
    returnedWhileLocked = WaitUntil([&] { return broken.load(); }, 30000);
  });
  ASSERT_TRUE(WaitUntil([&] { return locked.load(); }));
  CLinkOwner::Get().ForceDown();
  broken = true;
  device.join();
  EXPECT_TRUE(returnedWhileLocked) << "Break waited for the device's lock";
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ((std::vector<std::string>{"ATZ", "ATDT5551234", "+++", "ATH"}), modem.Received());
}

// The link goes down by the hang-up chat of the reading of "Net.Ini" it was
// dialled on: a session that used it after the file changed its chat (and
// that the program's end outlasts) hangs up nothing by the later chat.
TEST_F(LinkLayerTest, TheHangUpChatIsTheOneTheLinkWasDialledWith) {
  TestModem modem;
  AnswersAll(modem);
  modem.On("ATX", {"OK"});
  Reg()->m_DUN.type = 2;
  Reg()->m_DUN.leaveopen = true;
  Reg()->WriteDUNInfo();
  WriteLoopbackNetIni(env, modem.Port(), 1, "ATZ OK ATDT$dialno CONNECT", "+++ OK ATH OK");
  {
    CIPGlue first;
    ASSERT_EQ("", Dial(first));
  }
  WriteLoopbackNetIni(env, modem.Port(), 1, "ATZ OK ATDT$dialno CONNECT", "ATX OK");
  {
    CIPGlue later;
    ASSERT_EQ("", Dial(later));
  }
  CLinkOwner::Get().BeginEnd();
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ((std::vector<std::string>{"ATZ", "ATDT5551234", "+++", "ATH"}), modem.Received());
}

namespace {

// What ends a call whose hang-up the device did not take.
enum class After { kBreak, kEnd, kNextSession };

// The modem or the router, whose first hang-up of a session's call fails:
// the modem does not answer "+++" within the hang-up's step (and answers
// again later), or the router's control connection drops right after the
// connect request and it takes no connection for a while (its call comes up
// by itself meanwhile).
struct UntakenHangUp : Devices {
  UntakenHangUp(TestEnv& env, bool router) : Devices(env, router ? 1 : 2), viaRouter(router) {
    if (router) routerPeer.closeOnConnect = true;
  }
  // The session's dial: the modem's call comes up, the router's dial fails
  // with its connection.
  std::string Dial() {
    CIPGlue session;
    try {
      session.DialUp();
    } catch (CBlockingSocketException* e) {
      std::string m = e->GetErrorMessage().ToStdString();
      e->Delete();
      return m;
    }
    if (!viaRouter) modem.Silence();
    return "";
  }
  // The device answers again; the router's call has come up by itself.
  void Back() {
    if (viaRouter) {
      routerPeer.closeOnConnect = false;
      routerPeer.SetStatesAfterConnect({2});
      routerPeer.refuse = false;
    } else {
      modem.Silence(false);
    }
  }
  bool CallUp() { return viaRouter ? routerPeer.Calling() : modem.CallUp(); }
  std::string Name() const { return viaRouter ? "the router's satellite call" : "the modem's call"; }

  bool viaRouter;
  TestRouter& routerPeer = Devices::router;
};

}  // namespace

// A hang-up the device did not take leaves the call the program's, as "may
// still be up", never forgotten. Break (or the program's end) then tries
// again on a new connection to the device, asks it what stands and hangs up
// what is there; the next
// session asks the device before it dials or uses it: the router's call
// that came up is used as it is, the modem's is hung up first and dialled
// afresh.
TEST_F(LinkLayerTest, ACallWhoseHangUpTheDeviceDidNotTakeStaysTheProgramsToEnd) {
  const struct {
    const char* name;
    bool router;
    After after;
  } cases[] = {
      {"modem, Break", false, After::kBreak},
      {"router, Break", true, After::kBreak},
      {"modem, the end", false, After::kEnd},
      {"router, the end", true, After::kEnd},
      {"modem, next session", false, After::kNextSession},
      {"router, next session", true, After::kNextSession},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UntakenHangUp device(env, c.router);
    const size_t from = AppLogText().size();
    EXPECT_EQ(device.Dial(), c.router ? "ERROR: Dialup failed" : "");
    ASSERT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    const std::string failed = "ERROR: The hang-up of " + device.Name() + " failed";
    ASSERT_NE(AppLogText().find(failed, from), std::string::npos) << AppLogText().substr(from);
    ASSERT_TRUE(device.CallUp());
    device.Back();
    const size_t back = AppLogText().size();
    if (c.after != After::kNextSession) {
      if (c.after == After::kBreak)
        CLinkOwner::Get().ForceDown();
      else
        CLinkOwner::Get().BeginEnd();
      ASSERT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
      const std::string log = AppLogText().substr(back);
      EXPECT_NE(log.find("The " + device.Name().substr(4) + " is hung up."), std::string::npos) << log;
      EXPECT_EQ(log.find("no link of Tallora's is up"), std::string::npos) << log;
      EXPECT_FALSE(device.CallUp()) << "the call was left up";
    } else {
      {
        CIPGlue next;
        ASSERT_EQ("", Dial(next));
        if (c.router) {
          EXPECT_EQ(device.routerPeer.Requests(4, 4).size(), 1u) << "the call that is up was dialled again";
          EXPECT_EQ(AppLogText().find("Dialing Zenthar Lumbrik WiFi", back), std::string::npos) << AppLogText();
        } else {
          // Hung up first on a new connection, then dialled afresh.
          const std::vector<std::string> lines = device.modem.Received();
          ASSERT_GE(lines.size(), 4u);
          EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
                    (std::vector<std::string>{"+++", "ATH", "ATZ", "ATDT5551234"}));
        }
        EXPECT_TRUE(device.CallUp());
      }
      ASSERT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
      EXPECT_FALSE(device.CallUp()) << "the next session's call was left up";
    }
    CIPDialBase::CloseDeviceConnection();
  }
}

// The router takes a few polls to end its call, and one poll after the
// disconnect goes unanswered: no answer is no state, so the hang-up asks
// again (on a new connection) within its bound and ends whole.
TEST_F(LinkLayerTest, OneUnansweredPollDoesNotFailAHangUpThatEndsWithinItsBound) {
  TestRouter router;
  router.password = ":4D:5E";
  WriteLoopbackNetIni(env, 1, router.Port(), "ATZ OK", "+++ OK ATH OK", 20);
  Reg()->m_DUN.type = 1;
  Reg()->WriteDUNInfo();
  router.statesAfterDisconnect = {3, 3, 3, 0};
  CIPGlue session;
  ASSERT_EQ("", Dial(session));
  // The hang-up's first status is answered, the first poll after its
  // disconnect request is not.
  router.SkipAnswer(2, 2, 1);
  const size_t from = AppLogText().size();
  EXPECT_TRUE(CLinkOwner::Get().HangUpNow()) << AppLogText().substr(from);
  const std::string log = AppLogText().substr(from);
  EXPECT_NE(log.find("The router's satellite call is hung up."), std::string::npos) << log;
  EXPECT_EQ(log.find("failed"), std::string::npos) << log;
  EXPECT_EQ(router.Requests(5, 4).size(), 1u);
  EXPECT_FALSE(router.Calling());
}

// The modem's final answer to its number (busy, no carrier, no dial tone, no
// answer) ends the dial at once, quoted in the log, and a call lost as it
// came up (CONNECT and NO CARRIER in one read) is no call: the dial fails
// and says so. Either way the modem said no call is up: nothing is sent to
// hang up.
TEST_F(LinkLayerTest, TheModemsFinalAnswerToTheDialEndsItAtOnceAndLeavesNothingToHangUp) {
  const struct {
    const char* answer;
    const char* said;
  } cases[] = {
      {"BUSY", "The modem answered \"BUSY\": the dial failed."},
      {"NO CARRIER", "The modem answered \"NO CARRIER\": the dial failed."},
      {"NO DIALTONE", "The modem answered \"NO DIALTONE\": the dial failed."},
      {"NO ANSWER", "The modem answered \"NO ANSWER\": the dial failed."},
      {"CONNECT 9600\r\nNO CARRIER",
       "The modem's call was lost (the modem said \"NO CARRIER\" right after \"CONNECT\"): the dial failed."},
  };
  Reg()->m_DUN.type = 2;
  Reg()->WriteDUNInfo();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    TestModem modem;
    modem.On("ATZ", {"OK"});
    modem.On("ATDT", {c.answer});
    modem.On("+++", {"OK"});
    modem.On("ATH", {"OK"});
    // Each answer may be waited for 20 seconds.
    WriteLoopbackNetIni(env, modem.Port(), 1, "ATZ OK ATDT$dialno CONNECT", "+++ OK ATH OK", 20);
    const size_t from = AppLogText().size();
    const auto t0 = std::chrono::steady_clock::now();
    {
      CIPGlue session;
      EXPECT_EQ(Dial(session), "ERROR: Dialup failed");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << "the answer was waited out";
    ASSERT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    const std::string log = AppLogText().substr(from);
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_EQ(log.find("Hanging up"), std::string::npos) << log;
    EXPECT_EQ(modem.Received(), (std::vector<std::string>{"ATZ", "ATDT5551234"}));
    EXPECT_FALSE(modem.CallUp());
    EXPECT_FALSE(CLinkOwner::Get().IsUp());
  }
}

// Break asks for the link to go down: a session that began before it dials
// nothing afterwards, though nothing was up when Break came; one that began
// after it dials.
TEST_F(LinkLayerTest, ASessionThatBeganBeforeBreakDialsNothing) {
  Devices devices(env, 2);
  TestModem& modem = devices.modem;
  {
    CIPGlue before;
    CLinkOwner::Get().ForceDown();
    EXPECT_EQ(Dial(before), "ERROR: Break (Force Disconnect) was pressed: this session dials the link no more.");
    EXPECT_TRUE(modem.Received().empty()) << "a session begun before Break dialled";
  }
  {
    CIPGlue after;
    EXPECT_EQ(Dial(after), "");
  }
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ((std::vector<std::string>{"ATZ", "ATDT5551234", "+++", "ATH"}), modem.Received());
}

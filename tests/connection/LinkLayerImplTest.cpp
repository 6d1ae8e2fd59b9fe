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
  modem.On("ATDT", {"BUSY\r\nERROR"});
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
// what the user can do, never that the link is hung up. The modem is not
// sent "ATH" after a "+++" it did not answer.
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
    const size_t device = log.find(c.device), failed = log.find(std::string("ERROR: The hang-up of ") + c.link +
                                                                " failed: " + c.link + " may still be up; " + c.advice);
    EXPECT_NE(device, std::string::npos) << log;
    EXPECT_NE(failed, std::string::npos) << log;
    EXPECT_LT(device, failed) << log;
    EXPECT_EQ(log.find(" is hung up."), std::string::npos) << log;
    EXPECT_FALSE(CLinkOwner::Get().IsUp());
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
    EXPECT_NE(log.find("The router's satellite call is hung up."), std::string::npos) << log;
    EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    EXPECT_FALSE(CLinkOwner::Get().IsUp());
  }
}

// The router answers the owner's question whether its call is there after
// the step, then catches up; meanwhile its call ends, or the link is let go.
// That late answer is never taken for the answer to the next question: the
// owner's next question finds the call gone (so "status" on the dial-command
// port answers "network down"), a session that takes the link dials it again
// rather than take a dead link for a live one, and a hang-up the router
// carried out is said to be done, not failed.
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
      // No answer within the step says nothing of the call: it is used as it is.
      EXPECT_TRUE(CLinkOwner::Get().LinkThere(&holder));
      ASSERT_TRUE(router.ReleaseAnswer());
      if (c.then != kLetItGo) router.DropCall();
      if (c.then == kAskAgain) {
        EXPECT_FALSE(CLinkOwner::Get().LinkThere(&holder));
      }
      if (c.then == kTakeTheLink) {
        CIPGlue taker;
        ASSERT_EQ("", Dial(taker));
        EXPECT_EQ(2u, router.Requests(4, 4).size()) << "the dead link was taken";
      }
    }
    ASSERT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    const std::string log = ReadFileBytes(AppLogPath()).substr(from);
    EXPECT_NE(log.find("Dropped the router's late answer to an earlier status request"), std::string::npos) << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    EXPECT_FALSE(CLinkOwner::Get().IsUp());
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

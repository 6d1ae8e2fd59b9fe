// The installed link layer on behalf of a real server session: the router's
// address as dial information, and a failed dial cleaned up through the
// session (hang-up chat on the device connection).
#include "ConnTestUtil.h"
#include "IPDialTestSupport.h"
#include "connection/IPGlue.h"
#include "connection/LinkLayerImpl.h"
#include "connection/LinkOwner.h"
#include "core/AppLog.h"
#include "peers/TestModem.h"
#include "peers/TestProvider.h"
#include "peers/TestRouter.h"
#include "support/FileFaults.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

namespace {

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
  std::thread dial([&] {
    CIPGlue session;
    failure = Dial(session);
  });
  ASSERT_TRUE(WaitUntil([&] { return !router.Requests().empty(); }));
  CLinkOwner::Get().ForceDown();
  dial.join();
  EXPECT_EQ(failure, "ERROR: The dial was ended: Break (Force Disconnect) hung the link up.");
  EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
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
    modem.On("ATZ", {"OK"});
    modem.On("ATDT", {"CONNECT"});
    modem.On("+++", {"OK"});
    modem.On("ATH", {"OK"});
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
    TestRouter router;
    router.password = ":4D:5E";
    TestModem modem;
    modem.On("ATZ", {"OK"});
    modem.On("ATDT", {"CONNECT"});
    modem.On("+++", {"OK"});
    modem.On("ATH", {"OK"});
    WriteLoopbackNetIni(env, modem.Port(), router.Port());
    Reg()->m_DUN.type = c.type;
    Reg()->WriteDUNInfo();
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

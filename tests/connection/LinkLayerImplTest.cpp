// The installed link layer on behalf of a real server session: the router's
// address as dial information, and a failed dial cleaned up through the
// session (hang-up chat on the device connection).
#include "IPDialTestSupport.h"
#include "connection/IPGlue.h"
#include "connection/LinkLayerImpl.h"
#include "core/AppLog.h"
#include "peers/TestModem.h"
#include "peers/TestRouter.h"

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
  EXPECT_TRUE(session.HangUp());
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
  // The session's clean-up ran the hang-up chat and closed the device link.
  EXPECT_EQ((std::vector<std::string>{"ATZ", "ATDT5551234", "+++", "ATH"}), modem.Received());
  EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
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
    }  // its end hangs up
    if (c.type == 1) {
      EXPECT_EQ(1u, router.Requests(5, 4).size()) << "the router was not asked to disconnect";
    } else {
      EXPECT_EQ((std::vector<std::string>{"ATZ", "ATDT5551234", "+++", "ATH"}), modem.Received());
    }
    EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
  }
}

}  // namespace

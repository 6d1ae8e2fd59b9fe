#include "ConnTestUtil.h"
#include "connection/ExternalDialerThread.h"
#include "core/Registry.h"
#include "peers/TestProvider.h"

#include <gtest/gtest.h>

namespace {

struct Dialler : ::testing::Test {
  TestEnv env;
  TestProvider server;

  void SetUp() override {
    server.UseForSessions(2, 2);
    server.AddAccount("alice", "s3cret");
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Gateway.username = "alice";
    reg->m_Gateway.password = "s3cret";
    reg->WriteGatewayInfo();
  }
  // The frame's "hangup": ask the idle thread to end; it deletes the object.
  void End(CExternalDialerThread* d) {
    d->Delete();
    EXPECT_TRUE(WaitForSessionsToEnd());
  }
};

}  // namespace

TEST_F(Dialler, DialUpLogsInAndHangUpSaysBye) {
  auto* d = new CExternalDialerThread();
  EXPECT_FALSE(d->isNetworkUp());
  wxString text;
  EXPECT_TRUE(d->DialUp(text)) << text;
  EXPECT_TRUE(d->isNetworkUp());
  EXPECT_TRUE(d->HangUp(text)) << text;
  EXPECT_EQ(server.ReceivedOn(0), "login alice s3cret m2.84 0 0\r\nBYE\r\n");
  End(d);
  EXPECT_EQ(env.ctx().UdpStatuses(), std::vector<int>{2});
}

TEST_F(Dialler, RefusedLoginReturnsTheServersLine) {
  server.RefuseLogin(true);
  auto* d = new CExternalDialerThread();
  wxString text;
  EXPECT_FALSE(d->DialUp(text));
  EXPECT_EQ(text, "ERROR: Invalid user name or password\r");
  End(d);
}

TEST_F(Dialler, FailuresBecomeTheirMessage) {
  auto* d = new CExternalDialerThread();
  wxString text;
  ASSERT_TRUE(d->DialUp(text));
  // The server goes away: "BYE" can no longer be answered.
  server.Stop();
  EXPECT_FALSE(d->HangUp(text));
  EXPECT_TRUE(text.StartsWith("Remote host closed connection") || text.StartsWith("Send")) << text;
  EXPECT_FALSE(d->isNetworkUp());
  End(d);

  d = new CExternalDialerThread();
  EXPECT_FALSE(d->DialUp(text));
  EXPECT_TRUE(text.StartsWith("Connect error Connection refused")) << text;
  End(d);
}

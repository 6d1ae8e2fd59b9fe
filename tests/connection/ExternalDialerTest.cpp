#include "ConnTestUtil.h"
#include "connection/ExternalDialerThread.h"
#include "connection/IPPasswd.h"
#include "core/Registry.h"
#include "peers/TestProvider.h"

#include <gtest/gtest.h>
#include <functional>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// Runs f in a child process whose address space has no room left for another
// thread's stack, so that every thread start fails there; f's result.
int WithoutRoomForThreads(const std::function<int()>& f) {
  pid_t pid = fork();
  if (pid == 0) {
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm || fscanf(statm, "%ld", &pages) != 1) _exit(90);
    fclose(statm);
    rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + 4 * 1024 * 1024;
    rlimit r{limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(91);
    // Stacks of ended threads are kept for reuse: ask for ones larger than any.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, (size_t)1 << 36);
    if (pthread_setattr_default_np(&attr) != 0) _exit(92);
    _exit(f());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

}  // namespace

// A password request or a dialler whose thread cannot start says so once in
// the log and leaves no session behind: nothing of it holds a link or waits.
TEST_F(Dialler, ThreadsThatCannotStartLeaveNothingBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own reserve does not fit the limited address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's own reserve does not fit the limited address space";
#endif
#endif
  int rc = WithoutRoomForThreads([&] {
    if (CExternalDialerThread::Start()) return 1;
    CIPPasswd* request = new CIPPasswd(nullptr, PW_RECOVER, "alice", "", "");
    if (request->IsStarted()) return 2;
    delete request;
    if (CIPGlue::GetLiveCount() != 0) return 3;
    for (const RecordedPost& post : env.ctx().Posts())
      if (post.id == ID_MAIL_THREAD_MSG) return 4;
    std::string log = AppLogText();
    if (log.find("The dialler for another program could not be started (no thread).") == std::string::npos) return 5;
    if (log.find("The password request could not be started (no thread).") == std::string::npos) return 6;
    return 0;
  });
  EXPECT_EQ(0, rc);
  // With room for threads both start.
  CExternalDialerThread* d = CExternalDialerThread::Start();
  ASSERT_NE(d, nullptr);
  End(d);
}

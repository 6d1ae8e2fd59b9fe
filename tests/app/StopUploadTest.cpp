// Stop in the middle of an upload, as a user meets it: the window's Stop goes
// through the transfer engine to the running session, and the next Start
// resumes where the provider stopped taking bytes, as after a dropped line,
// sending nothing twice. Break, and a call that ends by itself, in the middle
// of an upload: what the session does next, and what its log says.
#include "AppTestUtil.h"
#include "LinkDevices.h"
#include "app/AppIds.h"
#include "app/TransferEngine.h"
#include "app/TransferEngineImpl.h"
#include "core/AppLog.h"
#include "core/Init.h"
#include "peers/MailProvider.h"
#include "peers/TestProvider.h"
#include "transfer/MailThread.h"
#include "support/RobotHookScope.h"

#include <wx/dir.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>


namespace {

class StopUploadTest : public ShellTest {
 protected:
  void TearDown() override {
    SetTransferEngine(nullptr);
    ShellTest::TearDown();
  }
  size_t OutboxCount() {
    wxArrayString files;
    wxDir::GetAllFiles(env->Path("OutBox"), &files, "*.Mail");
    return files.size();
  }
  // The provider's account "alice" is the main identity and the one local
  // user; one connection a session.
  void UseAsAlice(TestProvider& provider) {
    provider.AddAccount("alice", "s3cret");
    provider.UseForSessions(20, 20);
    Reg()->m_Gateway.username = "alice";
    Reg()->m_Gateway.password = "s3cret";
    Reg()->WriteGatewayInfo();
    Reg()->m_Mail.concurrency = false;
    Reg()->WriteMailInfo();
    CInit().AddUser("alice", "s3cret");
  }
};

TEST_F(StopUploadTest, StopThenStartResumesWhereTheProviderStopped) {
  TestProvider provider;
  MailProvider mail(provider);
  UseAsAlice(provider);
  // 174 KB that bzip2 cannot shrink much.
  const std::string big =
      "From: alice@sat.example\nTo: home@land.example\nSubject: Big\n\n" + IncompressibleText(174 * 1024, 7);
  ASSERT_TRUE(WriteFileBytes(env->Path("OutBox/Big.Mail"), big));
  MailProvider::Faults f;
  f.stallUploadAfter = 20000;  // then the line carries nothing more
  mail.SetFaults(f);
  SetTransferEngine(&MailThreadEngine());
  MakeFrame();

  Command(frame, ID_TOOL_START);
  ASSERT_TRUE(mail.WaitForUploadStall(kPatienceMs));
  Command(frame, ID_TOOL_STOP);
  EXPECT_FALSE(frame->isTransferActive());
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return shell->PendingWorkers() == 0; })) << "the stopped session ends";
  // The log says what stopped it, not a time-out, and ends with what stays undone.
  const std::string log = ReadFileBytes(AppLogPath());
  EXPECT_EQ(log.find("imeout"), std::string::npos) << log;
  const std::string last = " Finished, but 1 mail stays in the outbox; any mail waiting on the server stays there.\n";
  EXPECT_NE(log.find(" Stopped by the user\n"), std::string::npos) << log;
  EXPECT_TRUE(log.size() >= last.size() && log.compare(log.size() - last.size(), last.size(), last) == 0) << log;
  mail.ReleaseUpload();
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return mail.PartialUpload("alice") >= 20000; }))
      << "the bytes that reached the provider stay there";
  const long held = mail.PartialUpload("alice");
  EXPECT_EQ(OutboxCount(), 1u);

  Command(frame, ID_TOOL_START);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive() && shell->PendingWorkers() == 0; }));
  EXPECT_EQ(mail.XsendResumes(), (std::vector<long>{-1, held}));
  ASSERT_EQ(mail.Uploaded().size(), 1u);
  EXPECT_EQ(mail.Uploaded()[0].data, big);
  EXPECT_EQ(OutboxCount(), 0u);
}

// Stop during the delivery that follows the link lets that delivery run on
// (a Stop saves nothing off the link); the program's end then still reaches
// it: the delivery stops after the mail it is at, the session ends at once,
// and the next session delivers the rest, every mail once.
TEST_F(StopUploadTest, ExitAfterStopEndsTheDeliveryAfterTheLinkAndTheNextSessionDeliversEveryMailOnce) {
  TestProvider provider;
  MailProvider mail(provider);
  UseAsAlice(provider);
  const int count = 20;
  auto letter = [](int i) {
    return "From: shore@land.example\nTo: alice@sat.example\nSubject: Letter " + std::to_string(i) + "\n\nNews " +
           std::to_string(i) + "\n";
  };
  for (int i = 0; i < count; ++i) mail.Queue("alice", "L" + std::to_string(i), letter(i));
  // The robot's look at each mail delivered: the first is held until the
  // test lets it go, as a slow delivery would hold it.
  struct Look : IMailRobotHook {
    std::mutex mtx;
    std::condition_variable cv;
    int calls = 0;
    bool release = false;
    int BigMailHook(const wxString&) override {
      std::unique_lock<std::mutex> l(mtx);
      ++calls;
      cv.notify_all();
      cv.wait(l, [&] { return release; });
      return 0;
    }
    int Calls() {
      std::lock_guard<std::mutex> l(mtx);
      return calls;
    }
    void Release() {
      std::lock_guard<std::mutex> l(mtx);
      release = true;
      cv.notify_all();
    }
  } look;
  RobotHookScope hook(&look);
  SetTransferEngine(&MailThreadEngine());
  MakeFrame();

  Command(frame, ID_TOOL_START);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return look.Calls() == 1; }));
  Command(frame, ID_TOOL_STOP);
  EXPECT_FALSE(frame->isTransferActive());
  // Program, Exit: the frame's workers are told the program ends.
  frame->ShutDownWorkers();
  look.Release();
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return CMailThread::GetLiveCount() == 0; }));
  EXPECT_LT(look.Calls(), count) << "the delivery ran on to its end after the program's end";
  wxArrayString landed;
  wxDir::GetAllFiles(env->Path("alice"), &landed, "*.Mail");
  EXPECT_LT(landed.size(), (size_t)count);
  const std::string log = ReadFileBytes(AppLogPath());
  EXPECT_NE(log.find("Stopped because the program is ending"), std::string::npos) << log;

  // The next run's session delivers what stayed; no mail lands twice.
  DestroyFrame();
  MakeFrame();
  Command(frame, ID_TOOL_START);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive() && shell->PendingWorkers() == 0; }));
  landed.clear();
  wxDir::GetAllFiles(env->Path("alice"), &landed, "*.Mail");
  std::vector<std::string> got;
  for (const wxString& f : landed) got.push_back(ReadFileBytes(f));
  std::sort(got.begin(), got.end());
  std::vector<std::string> all;
  for (int i = 0; i < count; ++i) all.push_back(letter(i));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(got, all);
  EXPECT_EQ(mail.Waiting("alice"), 0u);
}

// A session on a dialled link of each kind: OK in the settings sheet while
// it uploads hangs nothing up, and the session ends as it would have; the
// session's end then hangs up once. One Stop of the next session, with its
// upload stalled, sends the device one hang-up, and the window goes on
// answering meanwhile.
class StopOnALink : public StopUploadTest, public ::testing::WithParamInterface<LinkKind> {
 protected:
  void SetUp() override {
    StopUploadTest::SetUp();
    driver.reset(new ModalDriver);
  }
  void TearDown() override {
    if (frame) DestroyFrame();
    driver.reset();
    StopUploadTest::TearDown();
  }
  std::unique_ptr<ModalDriver> driver;
};

TEST_P(StopOnALink, OkInTheSettingsLeavesTheSessionsLinkAndOneStopSendsOneHangUp) {
  SessionsOverALink link(GetParam(), *env);
  LinkDevice& device = link.device;
  MailProvider& mail = link.mail;
  MakeFrame();
  const std::string big =
      "From: alice@sat.example\nTo: home@land.example\nSubject: Big\n\n" + IncompressibleText(174 * 1024, 11);
  MailProvider::Faults f;
  f.stallUploadAfter = 20000;
  auto stalledSession = [&] {
    ASSERT_TRUE(WriteFileBytes(env->Path("OutBox/Big.Mail"), big));
    mail.SetFaults(f);
    Command(frame, ID_TOOL_START);
    ASSERT_TRUE(mail.WaitForUploadStall(kPatienceMs)) << ReadFileBytes(AppLogPath());
    ASSERT_TRUE(device.Dialled());
  };
  auto ended = [&] { return !frame->isTransferActive() && shell->PendingWorkers() == 0; };

  ASSERT_NO_FATAL_FAILURE(stalledSession());
  ASSERT_TRUE(PressOkInTheSettings(frame, *driver)) << driver->Boxes().back();
  EXPECT_FALSE(CLinkOwner::Get().GoingDown());
  EXPECT_EQ(device.HangUps(), 0) << "OK in the settings sheet hung up the session's link";
  EXPECT_TRUE(CLinkOwner::Get().IsUp());
  mail.ReleaseUpload();
  ASSERT_TRUE(Pump(kPatienceMs, ended));
  EXPECT_NE(ReadFileBytes(AppLogPath()).find("Mail transaction complete"), std::string::npos)
      << ReadFileBytes(AppLogPath());
  ASSERT_EQ(mail.Uploaded().size(), 1u);
  EXPECT_EQ(mail.Uploaded()[0].data, big);
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(device.HangUps(), 1) << "the session's end";

  ASSERT_NO_FATAL_FAILURE(stalledSession());
  Command(frame, ID_TOOL_STOP);
  int answered = 0;
  // The window answers while the stopped session ends and its link goes.
  for (int i = 0; i < 3; ++i) {
    frame->CallAfter([&answered] { ++answered; });
    EXPECT_TRUE(Pump(kPatienceMs, [&] { return answered == i + 1; }));
  }
  ASSERT_TRUE(Pump(kPatienceMs, ended));
  mail.ReleaseUpload();
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(device.HangUps(), 2) << "one Stop, one hang-up:\n" << ReadFileBytes(AppLogPath());
  EXPECT_FALSE(CLinkOwner::Get().IsUp());
  EXPECT_EQ(OutboxCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryLink, StopOnALink,
                         ::testing::Values(LinkKind::kModem, LinkKind::kRouter, LinkKind::kPPP),
                         [](const ::testing::TestParamInfo<LinkKind>& info) { return std::string(KindName(info.param)); });

}  // namespace

namespace {

// The application log from `from` on.
std::string LogFrom(size_t from) {
  const std::string log = ReadFileBytes(AppLogPath());
  return from < log.size() ? log.substr(from) : std::string();
}

// When Break comes in a session that persists: while its first try uploads,
// or in the pause after that try failed.
enum class BreakAt { kUpload, kPause };
struct PersistCase {
  LinkKind kind;
  BreakAt at;
};
void PrintTo(const PersistCase& c, std::ostream* os) {
  *os << KindName(c.kind) << (c.at == BreakAt::kUpload ? " upload" : " pause");
}
class BreakOnAPersistingSession : public StopUploadTest, public ::testing::WithParamInterface<PersistCase> {};

}  // namespace

// "Persist with connections until transfer completes" (3 attempts, 5 s
// apart), and Break while the first try uploads or in the pause after it
// failed: the link goes down, and the session makes no further attempt (no
// second dial) and says so. The next session that Start makes runs with its
// attempts as set.
TEST_P(BreakOnAPersistingSession, MakesNoFurtherAttemptAndTheNextSessionRunsAsSet) {
  const PersistCase& t = GetParam();
  SessionsOverALink link(t.kind, *env);
  LinkDevice& device = link.device;
  MailProvider& mail = link.mail;
  Reg()->m_DUN.persist = true;
  Reg()->m_DUN.attempts = 3;
  Reg()->m_DUN.secs = 5;
  Reg()->WriteDUNInfo();
  // The pause between tries: the first one of the test waits for Break when
  // that comes in it; every other one passes at once.
  std::mutex m;
  std::condition_variable cv;
  bool pausing = false, pressed = false;
  SetMailThreadSleepHook([&](int) {
    std::unique_lock<std::mutex> l(m);
    if (t.at == BreakAt::kPause && !pressed) {
      pausing = true;
      cv.wait_for(l, std::chrono::milliseconds(kPatienceMs), [&] { return pressed; });
    }
  });
  struct Unhook {
    ~Unhook() { SetMailThreadSleepHook(nullptr); }
  } unhook;
  MakeFrame();
  const std::string big =
      "From: alice@sat.example\nTo: home@land.example\nSubject: Big\n\n" + IncompressibleText(174 * 1024, 13);
  ASSERT_TRUE(WriteFileBytes(env->Path("OutBox/Big.Mail"), big));
  // The first try's line goes after 20000 bytes of its upload: during the
  // upload, only once Break took the link down.
  MailProvider::Faults f;
  f.dropUploadAfter = 20000;
  if (t.at == BreakAt::kUpload) f.stallUploadAfter = 20000;
  mail.SetFaults(f);
  auto ended = [&] { return !frame->isTransferActive() && shell->PendingWorkers() == 0; };
  auto breakNow = [&] {
    Command(frame, ID_TOOL_DISCONNECT);
    std::lock_guard<std::mutex> l(m);
    pressed = true;
    cv.notify_all();
  };

  Command(frame, ID_TOOL_START);
  if (t.at == BreakAt::kUpload) {
    ASSERT_TRUE(mail.WaitForUploadStall(kPatienceMs)) << ReadFileBytes(AppLogPath());
    breakNow();
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_EQ(device.HangUps(), 1);
    EXPECT_FALSE(device.CallUp());
    mail.ReleaseUpload();
  } else {
    ASSERT_TRUE(Pump(kPatienceMs, [&] {
      std::lock_guard<std::mutex> l(m);
      return pausing;
    })) << ReadFileBytes(AppLogPath());
    breakNow();
  }
  ASSERT_TRUE(Pump(kPatienceMs, ended));
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  const std::string log = ReadFileBytes(AppLogPath());
  EXPECT_EQ(device.Dials(), 1) << "the session dialled again after Break:\n" << log;
  EXPECT_EQ(log.find("Attempt 2 of 3"), std::string::npos) << log;
  const std::string said = " Break (Force Disconnect) was pressed: this session makes no further attempt.\n";
  const std::string last = " Finished, but 1 mail stays in the outbox; any mail waiting on the server stays there.\n";
  const size_t at = log.find(said);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(last, at), log.size() - last.size()) << "the session's last line follows what Break did:\n" << log;
  EXPECT_FALSE(device.CallUp());
  EXPECT_EQ(OutboxCount(), 1u);

  // A session Start makes later tries as often as the settings say.
  f = MailProvider::Faults();
  f.dropUploadAfter = 20000;
  mail.SetFaults(f);
  const size_t from = ReadFileBytes(AppLogPath()).size();
  Command(frame, ID_TOOL_START);
  ASSERT_TRUE(Pump(kPatienceMs, ended));
  const std::string later = LogFrom(from);
  EXPECT_NE(later.find("Attempt 2 of 3"), std::string::npos) << later;
  EXPECT_NE(later.find("Mail transaction complete"), std::string::npos) << later;
  EXPECT_EQ(later.find("no further attempt"), std::string::npos) << later;
  ASSERT_EQ(mail.Uploaded().size(), 1u);
  EXPECT_EQ(mail.Uploaded()[0].data, big);
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_EQ(device.Dials(), 3);
}

INSTANTIATE_TEST_SUITE_P(EveryLink, BreakOnAPersistingSession,
                         ::testing::Values(PersistCase{LinkKind::kModem, BreakAt::kUpload},
                                           PersistCase{LinkKind::kRouter, BreakAt::kUpload},
                                           PersistCase{LinkKind::kPPP, BreakAt::kUpload},
                                           PersistCase{LinkKind::kModem, BreakAt::kPause}),
                         [](const ::testing::TestParamInfo<PersistCase>& info) {
                           return std::string(KindName(info.param.kind)) +
                                  (info.param.at == BreakAt::kUpload ? "Upload" : "Pause");
                         });

namespace {

struct LostCase {
  LinkKind kind;
  bool keptOpen;  // [Connection] leaveopen
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << KindName(c.kind) << (c.keptOpen ? " kept open" : ""); }
class LostMidUpload : public StopUploadTest, public ::testing::WithParamInterface<LostCase> {};

}  // namespace

// The call ends by itself while a session uploads (the modem says NO
// CARRIER, the router's link state goes Idle, pppd ends with "Modem
// hangup"): the session's end says what the device said. A call that
// [Connection] leaveopen would keep is not said to stay up, and one that
// would go down is not said to be hung up; the device is sent no hang-up,
// and nothing of the call is left here.
TEST_P(LostMidUpload, TheSessionsEndSaysTheCallWasLost) {
  const LostCase& t = GetParam();
  SessionsOverALink link(t.kind, *env);
  LinkDevice& device = link.device;
  MailProvider& mail = link.mail;
  Reg()->m_DUN.leaveopen = t.keptOpen;
  Reg()->WriteDUNInfo();
  MakeFrame();
  ASSERT_TRUE(WriteFileBytes(env->Path("OutBox/Big.Mail"), "From: alice@sat.example\nTo: home@land.example\n"
                                                           "Subject: Big\n\n" + IncompressibleText(174 * 1024, 17)));
  // The line goes after 20000 bytes of the upload, once the call has ended.
  MailProvider::Faults f;
  f.stallUploadAfter = 20000;
  f.dropUploadAfter = 20000;
  mail.SetFaults(f);
  const size_t from = ReadFileBytes(AppLogPath()).size();
  Command(frame, ID_TOOL_START);
  ASSERT_TRUE(mail.WaitForUploadStall(kPatienceMs)) << ReadFileBytes(AppLogPath());
  ASSERT_TRUE(device.Drop());
  mail.ReleaseUpload();
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive() && shell->PendingWorkers() == 0; }));
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  const std::string log = LogFrom(from);
  const std::string lost = LostLine(t.kind) + (t.keptOpen ? ": [Connection] leaveopen has nothing to keep open."
                                                                 : ": nothing is left to hang up.");
  EXPECT_NE(log.find(lost), std::string::npos) << log;
  EXPECT_EQ(log.find(" stays up"), std::string::npos) << log;
  EXPECT_EQ(log.find(" is hung up."), std::string::npos) << log;
  // Only the router says whether its call is there when asked: the others
  // said it already, and nothing is set about hanging up.
  if (t.kind != LinkKind::kRouter) {
    EXPECT_EQ(log.find("Hanging up "), std::string::npos) << log;
  }
  EXPECT_EQ(device.HangUps(), 0);
  EXPECT_FALSE(CLinkOwner::Get().IsUp());
  EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
  EXPECT_FALSE(device.CallUp());
}

INSTANTIATE_TEST_SUITE_P(EveryLink, LostMidUpload,
                         ::testing::Values(LostCase{LinkKind::kModem, false}, LostCase{LinkKind::kModem, true},
                                           LostCase{LinkKind::kRouter, false}, LostCase{LinkKind::kRouter, true},
                                           LostCase{LinkKind::kPPP, false}, LostCase{LinkKind::kPPP, true}),
                         [](const ::testing::TestParamInfo<LostCase>& info) {
                           return std::string(KindName(info.param.kind)) + (info.param.keptOpen ? "KeptOpen" : "");
                         });

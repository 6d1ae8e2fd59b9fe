// Stop in the middle of an upload, as a user meets it: the window's Stop goes
// through the transfer engine to the running session, and the next Start
// resumes where the provider stopped taking bytes, as after a dropped line,
// sending nothing twice.
#include "AppTestUtil.h"
#include "LinkDevices.h"
#include "app/AppIds.h"
#include "app/TransferEngine.h"
#include "app/TransferEngineImpl.h"
#include "core/AppLog.h"
#include "core/Init.h"
#include "peers/MailProvider.h"
#include "peers/TestProvider.h"

#include <wx/dir.h>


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
};

TEST_F(StopUploadTest, StopThenStartResumesWhereTheProviderStopped) {
  TestProvider provider;
  MailProvider mail(provider);
  provider.AddAccount("alice", "s3cret");
  provider.UseForSessions(20, 20);
  Reg()->m_Gateway.username = "alice";
  Reg()->m_Gateway.password = "s3cret";
  Reg()->WriteGatewayInfo();
  Reg()->m_Mail.concurrency = false;
  Reg()->WriteMailInfo();
  CInit().AddUser("alice", "s3cret");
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

// Stop in the middle of an upload, as a user meets it: the window's Stop goes
// through the transfer engine to the running session, and the next Start
// resumes where the provider stopped taking bytes, as after a dropped line,
// sending nothing twice.
#include "AppTestUtil.h"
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

}  // namespace

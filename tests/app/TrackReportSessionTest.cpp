// A tracking report received in a session, as the program meets it: the
// session started from the window receives the report from the provider's
// robot and ends, and the desktop's program shows the report on its own.
#include "AppTestUtil.h"
#include "app/AppIds.h"
#include "app/TransferEngine.h"
#include "app/TransferEngineImpl.h"
#include "core/Bytes.h"
#include "core/Init.h"
#include "core/Platform.h"
#include "peers/MailProvider.h"
#include "peers/RobotPeer.h"
#include "peers/TestProvider.h"
#include "position/TrackReport.h"
#include "support/TestDesktop.h"
#include "transfer/MailBot.h"
#include "transfer/RobotHook.h"

#include <chrono>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

const char kTrack[] = "EXTENDED YOTREPS\n3|ALPHA      |05/03/2009|1230|12 30 S 123 45 W|270|6.5\n";

class TrackReportSessionTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    provider.reset(new TestProvider);
    mail.reset(new MailProvider(*provider));
    robot.reset(new RobotPeer(*mail, "sat.example"));
    provider->AddAccount("alice", "s3cret");
    provider->UseForSessions(20, 20);
    Reg()->m_Gateway.username = "alice";
    Reg()->m_Gateway.password = "s3cret";
    Reg()->WriteGatewayInfo();
    Reg()->m_Sat.domain = "sat.example";
    Reg()->WriteSatInfo();
    CInit().AddUser("alice", "s3cret");
    InstallMailRobot();
    // When the block's acknowledgement and the goodbye reach the provider.
    for (const char* command : {"ACK", "BYE"}) {
      TestProvider::Handler next = provider->HandlerFor(command);
      const std::string name = command;
      provider->On(command, [this, next, name](TestProvider::Conn& c, const std::string& line) {
        {
          std::lock_guard<std::mutex> l(mtx);
          seen[name] = Clock::now();
        }
        next(c, line);
      });
    }
  }
  void TearDown() override {
    SetTransferEngine(nullptr);
    SetMailRobotHook(nullptr);
    ShellTest::TearDown();
    robot.reset();
    mail.reset();
    provider.reset();
  }
  void QueueReport() {
    CUU uu;
    wxString block;
    uu.encode(block, (const unsigned char*)kTrack, (long)strlen(kTrack), "t.trk");
    robot->QueueReply("alice", "X-Pos: report\nSubject: position\n", "\n" + WxToBytes(block));
  }
  // Runs one session from the window's Start to its end.
  void RunSession() {
    SetTransferEngine(&MailThreadEngine());
    if (!frame) MakeFrame();
    Command(frame, ID_TOOL_START);
    ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive() && shell->PendingWorkers() == 0; }));
    ASSERT_EQ(mail->Waiting("alice"), 0u) << "the report was not received";
  }
  bool Seen(const char* command, Clock::time_point* at) {
    std::lock_guard<std::mutex> l(mtx);
    auto it = seen.find(command);
    if (it == seen.end()) return false;
    *at = it->second;
    return true;
  }

  std::unique_ptr<TestProvider> provider;
  std::unique_ptr<MailProvider> mail;
  std::unique_ptr<RobotPeer> robot;
  std::mutex mtx;
  std::map<std::string, Clock::time_point> seen;
};

// The desktop's program for text shows the report and stays open as long as
// the user likes; the session says goodbye to the provider right after the
// block's acknowledgement all the same, never waiting for the viewer.
TEST_F(TrackReportSessionTest, TheSessionEndsWhileTheViewerStaysOpen) {
  Reg()->m_Tracking.RunTrack = 1;
  Reg()->WriteTrackingInfo();
  TestDesktop desktop(*env, false, true);
  const wxString release = env->Path("close-the-viewer");
  desktop.StaysOpen("tallora-test-text", release);
  QueueReport();
  RunSession();
  Clock::time_point ack, bye;
  ASSERT_TRUE(Seen("ACK", &ack)) << "the block was not acknowledged";
  ASSERT_TRUE(Seen("BYE", &bye)) << "the session did not say goodbye";
  // What a loaded machine takes between the two, far less than the ten
  // seconds that the start of a viewer is watched for.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(bye - ack).count(), 5000)
      << "the session waited after the block's acknowledgement";
  // The viewer has the report, and is open still.
  const std::string shown = std::string(env->Path("Report.trk").fn_str()) + "\n";
  EXPECT_EQ(WaitForRecord(desktop.textRecord, shown), shown);
  EXPECT_FALSE(wxFileExists(release + ".ended"));
  EXPECT_EQ(ReadFileBytes(desktop.browserRecord), "") << "the browser was started";
  ASSERT_TRUE(WriteFileBytes(release, ""));
  EXPECT_TRUE(WaitUntil([&] { return wxFileExists(release + ".ended"); }));
  WaitForBackgroundOpens();
}

// With the report turned into KML and no program for KML on the desktop,
// nothing shows it: a notice says so, as View says it of a mail, and the
// map never goes to the browser (which would only ask where to save it).
TEST_F(TrackReportSessionTest, AMapNothingCanShowIsSaidAndNeverGoesToTheBrowser) {
  Reg()->m_Tracking.RunTrack = 2;
  Reg()->WriteTrackingInfo();
  TestDesktop desktop(*env, false, true);
  QueueReport();
  RunSession();
  const wxString expected = "Message|Nothing on this desktop could open:\n" + env->Path("Report.kml") +
                            "\n\nInstall a program that shows KML maps to see the track here.";
  EXPECT_TRUE(Pump(kPatienceMs, [&] {
    for (const wxString& box : fallback->Shown())
      if (box == expected) return true;
    return false;
  })) << (fallback->Shown().empty() ? wxString("no box") : fallback->Shown().back());
  WaitForBackgroundOpens();
  EXPECT_EQ(ReadFileBytes(desktop.browserRecord), "") << "the browser was started";
  EXPECT_EQ(ReadFileBytes(desktop.textRecord), "");
  EXPECT_NE(ReadFileBytes(env->Path("Report.kml")).find("<name>ALPHA</name>"), std::string::npos);
}

}  // namespace

// The mail robot over a whole mail session against the test provider on 127.0.0.1.
#include "MailSessionFixture.h"
#include "peers/RobotPeer.h"
#include "position/TrackReport.h"
#include "transfer/MailBot.h"
#include "transfer/MailRegular.h"
#include "transfer/RobotHook.h"

class RobotSession : public MailSession {
 protected:
  RobotPeer robot{mail, "sat.example"};
  void SetUp() override {
    MailSession::SetUp();
    InstallMailRobot();
    wxFileName::Mkdir(OutBox(), 0700, wxPATH_MKDIR_FULL);
  }
  void TearDown() override { SetMailRobotHook(nullptr); }
};

TEST_F(RobotSession, RepliesAreActedOnAndTheSnapshotLeavesInTheNextUpload) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Misc.bigmailnotifyenum = BIGMAIL_NOTIFY_NONE;
  reg->m_Gateway.realname = "Jo Skipper";
  // Each session reloads the settings: they must be stored.
  reg->WriteMISCInfo();
  reg->WriteGatewayInfo();
  {
    CMailBot bot;
    bot.Retrieve("alice", "77-1234-5");
  }
  robot.QueueReply("alice", "X-Snapshot: server\nSubject: send settings\n", "please\n");
  robot.QueueReply("alice", "X-BigMail: 123-4567-89;alice;Bob <bob@x.example>;204800;Mon, 1 Jun 2009;big one\n"
                            "Subject: held\n", "held\n");
  // The same headers from anyone else are ordinary mail.
  robot.QueueReply("alice", "X-Snapshot: server\nSubject: forged\n", "forged\n", "mailbot@evil.example");

  ASSERT_TRUE(RunSession());
  // The command went up.
  std::vector<RobotPeer::Command> commands = robot.MailsTo("mailbot");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].to, "mailbot@sat.example");
  EXPECT_EQ(commands[0].from, "alice@zenthar-sat.example");
  EXPECT_EQ(commands[0].subject, "77-1234-5");
  EXPECT_EQ(commands[0].body, "retrieve\n\n");

  // The robot's two replies were consumed; only the forged one reached the spool.
  std::map<std::string, std::string> spool = Spool("alice");
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_NE(spool.begin()->second.find("Subject: forged"), std::string::npos);
  CMailBot held;
  ASSERT_TRUE(held.Read());
  ASSERT_EQ(held.GetBigMails().GetCount(), 1u);
  EXPECT_EQ(held.GetBigMails()[0].m_Id, "123-4567-89");
  EXPECT_EQ(held.GetBigMails()[0].m_Subject, "big one");
  EXPECT_EQ(mail.Waiting("alice"), 0u);

  // The snapshot asked for waits in the outbox and leaves with the next upload.
  EXPECT_EQ(OutboxCount(), 1u);
  ASSERT_TRUE(RunSession(true, false));
  commands = robot.MailsTo("mailbot+bigmail");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].subject, "snapshot");
  EXPECT_NE(commands[0].body.find("snapshot for \"Jo Skipper\""), std::string::npos);
  EXPECT_NE(commands[0].raw.find("filename=\"snapshot.ini\""), std::string::npos);
  EXPECT_EQ(OutboxCount(), 0u);
}

// The robot's own scratch files in the restart folder never take the place of
// a received message that waits there for delivery.
TEST_F(RobotSession, AMessageNamedLikeTheRobotsScratchFileIsDelivered) {
  robot.QueueReply("alice", "X-Snapshot: support\nSubject: send settings\n", "please\n");
  std::string text = MailText("friend@shore.example", "alice@sat.example", "ini", "an ini file\n");
  mail.Queue("alice", "snapshot.ini", text);
  ASSERT_TRUE(RunSession(false, true));
  std::map<std::string, std::string> spool = Spool("alice");
  ASSERT_EQ(spool.size(), 1u) << "the message was lost";
  EXPECT_EQ(spool.begin()->second, text);
}

// Every tracking report of a session replaces the one "Report.trk"; the
// session opens it once, when it has received them all, so the viewer shows
// the last report, whichever transfer mode receives them.
TEST_F(RobotSession, TheReportsOfOneSessionAreOpenedOnceWhenAllAreIn) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Tracking.RunTrack = 4;  // the configured viewer: no desktop lookup
  reg->m_Tracking.TrackAppPath = "/usr/bin/viewer";
  reg->WriteTrackingInfo();
  const wxString report = env.Path("Report.trk");
  for (bool batch : {true, false}) {
    SCOPED_TRACE(batch ? "batch mode" : "regular mode");
    const size_t before = env.ctx().Launches().size();
    std::string last;
    for (int i = 0; i < 4; ++i) {
      last = "EXTENDED YOTREPS\n" + std::to_string(i + 1) +
             "|ALPHA      |05/03/2009|1230|12 30 S 123 45 W|270|6.5\n";
      CUU uu;
      wxString block;
      uu.encode(block, (const unsigned char*)last.data(), (long)last.size(), "t.trk");
      robot.QueueReply(users[i % 2], "X-Pos: report\nSubject: position " + std::to_string(i) + "\n",
                       "\n" + WxToBytes(block));
    }
    std::string failure;
    bool ok;
    if (batch) {
      ok = RunSession(false, true, &failure);
    } else {
      CMailRegular regular(nullptr, false);
      ok = RunAttempt(regular, false, true, &failure);
    }
    ASSERT_TRUE(ok) << failure;
    const std::vector<wxString> launches = env.ctx().Launches();
    ASSERT_EQ(launches.size(), before + 1) << "one viewer for the session's reports";
    EXPECT_EQ(launches.back(), "/usr/bin/viewer " + report);
    EXPECT_EQ(ReadFileBytes(report), last);
    for (const std::string& u : users) EXPECT_EQ(mail.Waiting(u), 0u) << u;
  }
}

#include "transfer/MailBot.h"
#include "transfer/RobotHook.h"
#include "position/TrackReport.h"
#include "position/TrackKML.h"
#include "RobotTestUtil.h"
#include "core/AppLog.h"
#include "support/CpuTime.h"
#include "support/Isolated.h"
#include "support/PlantedFiles.h"
#include "support/TestDesktop.h"

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <tinyxml.h>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace {
const char kRobot[] = "From: Mail Robot <mailbot@sat.example>\n";

wxString WriteMail(TestEnv& env, const std::string& text, const char* name = "in.Mail") {
  wxString path = env.Path(name);
  WriteFileBytes(path, text);
  return path;
}

std::string Be32(unsigned v) {
  return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}
std::string Str(const std::string& s) {
  std::string out = "s" + Be32((unsigned)s.size());
  for (char c : s) out += std::string{(char)((unsigned char)c >= 0x80 ? 0xFF : 0), c};
  return out;
}
}  // namespace

TEST(BigMailHook, AnnouncementBecomesARecord) {
  TestEnv env;
  RobotSettings(env);
  CMailBot bot;
  wxDateTime before = wxDateTime::UNow();
  int r = bot.BigMailHook(WriteMail(
      env, std::string(kRobot) + "Subject: held mail\nX-BigMail: 123-4567-89;crew1;Bob <bob@x.example>;204800;"
                                 "Mon, 1 Jun 2009 10:00:00 +0000;Plans; and more\n\nbody X-Snapshot: server\n"));
  EXPECT_EQ(r, 1);  // [Misc] bigmailnotifyenum
  ASSERT_EQ(bot.GetBigMails().GetCount(), 1u);
  const CBigMailObj& rec = bot.GetBigMails()[0];
  EXPECT_EQ(rec.m_Id, "123-4567-89");
  EXPECT_EQ(rec.m_IdPart, "4567");
  EXPECT_EQ(rec.m_To, "crew1");
  EXPECT_EQ(rec.m_From, "Bob <bob@x.example>");
  EXPECT_EQ(rec.m_Size, "204800");
  EXPECT_EQ(rec.m_Date, "Mon, 1 Jun 2009 10:00:00 +0000");
  EXPECT_EQ(rec.m_Subject, "Plans; and more");
  EXPECT_TRUE(rec.m_Received.IsValid());
  EXPECT_FALSE(rec.m_Received.IsEarlierThan(before));
  EXPECT_TRUE(OutboxMails().empty());  // the name in the body does nothing
}

TEST(BigMailHook, IdParts) {
  struct Case {
    const char* id;
    const char* part;
  } cases[] = {{"123-4567-89", "4567"}, {"ABCDEFG", "EFG"}, {"ABCD-EF", "-EF"}, {"AB", ""},
               {"ABCD", ""},           {"1-23-4567-8", "-4567-8"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(CBigMailObj::IdPartOf(c.id), c.part) << c.id;
}

TEST(BigMailHook, ScanResultsTable) {
  TestEnv env;
  RobotSettings(env);
  struct Case {
    const char* what;
    std::string mail;
    int result;
    size_t records;
    size_t outbox;
  } cases[] = {
      {"two announcements, short fields",
       std::string(kRobot) + "X-BigMail: 1-2-3;crew1;a;10;d;s\nX-BigMail: id9;crew2\n\n", 1, 2, 0},
      {"announcement then tracking report", std::string(kRobot) + "X-BigMail: 1-2-3;crew1;a;10;d;s\nX-Pos: report\n\n",
       0, 1, 0},
      {"none of the names", std::string(kRobot) + "Subject: hello\n\nX-BigMail: 1;2;3;4;5;6\n", 0, 0, 0},
      {"no header at all", "\nX-BigMail: 1;2;3;4;5;6\n", 0, 0, 0},
      {"snapshot request to support", std::string(kRobot) + "X-Snapshot: support\n\n", 2, 0, 1},
      {"snapshot request to the robot, CR LF lines", "From: mailbot@sat.example\r\nX-Snapshot: server\r\n\r\n", 2, 0, 1},
      {"snapshot from the dealer's support address", "From: Help <HELP@dealer.example>\nX-Snapshot: server\n\n", 2, 0, 1},
      {"robot of the provider's own domain", "From: mailbot@zenthar-sat.example\nX-Snapshot: server\n\n", 2, 0, 1},
      {"name inside another header's text", std::string(kRobot) + "X-BigMail: 7;crew1;a;1;d;X-Snapshot: server\n\n", 1,
       1, 0},
      // Forged robot headers: ordinary mail, nothing acted on.
      {"forged announcement", "From: mailbot@evil.example\nX-BigMail: 1-2-3;crew1;a;10;d;s\n\n", 0, 0, 0},
      {"forged snapshot request", "From: someone@else.example\nX-Snapshot: server\n\n", 0, 0, 0},
      {"forged with the robot in the display name", "From: mailbot@sat.example <x@evil.example>\nX-Snapshot: support\n\n",
       0, 0, 0},
      {"no sender", "X-Snapshot: support\n\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    ClearOutbox();
    CMailBot bot;
    EXPECT_EQ(bot.BigMailHook(WriteMail(env, c.mail)), c.result) << c.what;
    EXPECT_EQ(bot.GetBigMails().GetCount(), c.records) << c.what;
    EXPECT_EQ(OutboxMails().size(), c.outbox) << c.what;
  }
  CMailBot bot;
  EXPECT_EQ(bot.BigMailHook(env.Path("missing.Mail")), 0);
}

// The sender is the one mailbox that the address parser reads in From: the
// robot's address in a display name, a quoted string or a comment makes no
// mail the robot's, nor does a From that the parser refuses or that names
// several mailboxes. The robot itself, in the forms it is written, is still
// obeyed.
TEST(BigMailHook, TheSenderIsTheOneMailboxOfFrom) {
  TestEnv env;
  RobotSettings(env);
  struct Case {
    const char* from;
    bool robot;
  } cases[] = {
      {"mailbot@sat.example", true},
      {"Mail Robot <mailbot@sat.example>", true},
      {"\"Mail, Robot\" <MAILBOT@SAT.EXAMPLE> (the provider)", true},
      {"(robot) mailbot@sat.example", true},
      {"mailbot@zenthar-sat.example", true},
      {"Help <help@dealer.example>", true},
      {"\"<mailbot@sat.example>\" <evil@x.example>", false},
      {"evil@x.example (<mailbot@sat.example>)", false},
      {"\"x\\\"<mailbot@sat.example>\" <evil@x.example>", false},
      {"mailbot@sat.example <evil@x.example>", false},
      {"<mailbot@sat.example> evil@x.example", false},
      {"mailbot@sat.example, evil@x.example", false},
      {"evil@x.example, mailbot@sat.example", false},
      {"robots: mailbot@sat.example;", false},
      {"<@relay.example:mailbot@sat.example>", false},
      // Received addresses are read one by one elsewhere; the robot's sender
      // stays the one mailbox of a From read whole: text that a lenient
      // reading would make the robot's is no robot's mail.
      {"Mail, Robot <mailbot@sat.example>", false},
      {"evil), mailbot@sat.example", false},
      {"\"open, mailbot@sat.example", false},
      {"\"mailbot\"@sat.example", false},
      {"mailbot@sat.example (open comment", false},
      {"mailbot@sat.example )", false},
      {"\"mailbot@sat.example", false},
      {"mailbot@sat.example.", false},
      {"mailbot", false},
      {"", false},
      {"(<mailbot@sat.example>)", false},
  };
  for (const Case& c : cases) {
    for (bool request : {true, false}) {
      SCOPED_TRACE(std::string(c.from) + (request ? " / snapshot request" : " / announcement"));
      ClearOutbox();
      CMailBot bot;
      const char* header = request ? "X-Snapshot: support\n" : "X-BigMail: 1-2-3;crew1;a;10;d;s\n";
      int r = bot.BigMailHook(WriteMail(env, std::string("From: ") + c.from + "\n" + header + "\nbody\n"));
      // Not the robot's: delivered as ordinary mail, nothing acted on.
      EXPECT_EQ(r, !c.robot ? 0 : request ? 2 : 1);
      EXPECT_EQ(OutboxMails().size(), c.robot && request ? 1u : 0u);
      EXPECT_EQ(bot.GetBigMails().GetCount(), c.robot && !request ? 1u : 0u);
    }
  }
  // Two From fields leave the sender in doubt, whichever comes first.
  for (const char* twice :
       {"From: mailbot@sat.example\nFrom: evil@x.example\n", "From: evil@x.example\nFrom: mailbot@sat.example\n"}) {
    ClearOutbox();
    CMailBot bot;
    EXPECT_EQ(bot.BigMailHook(WriteMail(env, std::string(twice) + "X-Snapshot: support\n\n")), 0) << twice;
    EXPECT_TRUE(OutboxMails().empty()) << twice;
  }
}

// The header's fields are those a mail reader sees: blanks or a tab may stand
// before the colon (RFC 5322's obsolete syntax, which readers accept), and
// only LF or CR LF ends a line, a lone CR being text of it.
TEST(BigMailHook, FieldsAreReadAsAMailReaderReadsThem) {
  TestEnv env;
  RobotSettings(env);
  struct Case {
    const char* what;
    std::string header;
    bool obeyed;
  } cases[] = {
      {"a From with a blank before the colon beside the robot's",
       "From : evil@x.example\nFrom: mailbot@sat.example\nX-Snapshot: support\n", false},
      {"a From with a tab before the colon after the robot's",
       "From: mailbot@sat.example\nFrom\t: evil@x.example\nX-Snapshot: support\n", false},
      {"the robot's From behind a lone CR", "X-Note: hi\rFrom: mailbot@sat.example\nX-Snapshot: support\n", false},
      {"the request behind a lone CR", "From: mailbot@sat.example\nX-Note: hi\rX-Snapshot: support\n", false},
      {"an empty line made of a lone CR is no end of the header",
       "From: evil@x.example\r\rFrom: mailbot@sat.example\nX-Snapshot: support\n", false},
      {"the robot's one From, a blank before its colon", "From : mailbot@sat.example\nX-Snapshot: support\n", true},
      {"the request, a tab before its colon", "From: mailbot@sat.example\nX-Snapshot\t: support\n", true},
      {"the request folded", "From: mailbot@sat.example\nX-Snapshot:\n support\n", true},
      {"CR LF lines", "From: mailbot@sat.example\r\nX-Snapshot: support\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearOutbox();
    CMailBot bot;
    EXPECT_EQ(bot.BigMailHook(WriteMail(env, c.header + "\nbody\n")), c.obeyed ? 2 : 0);
    EXPECT_EQ(OutboxMails().size(), c.obeyed ? 1u : 0u);
  }
}

TEST(BigMailHook, ShortAnnouncementKeepsTheRestInLaterFields) {
  TestEnv env;
  RobotSettings(env);
  CMailBot bot;
  bot.BigMailHook(WriteMail(env, std::string(kRobot) + "X-BigMail: id9;crew2\n\n"));
  ASSERT_EQ(bot.GetBigMails().GetCount(), 1u);
  const CBigMailObj& rec = bot.GetBigMails()[0];
  EXPECT_EQ(rec.m_Id, "id9");
  EXPECT_EQ(rec.m_To, "crew2");
  EXPECT_EQ(rec.m_From, "crew2");
  EXPECT_EQ(rec.m_Subject, "crew2");
}

TEST(BigMailFile, ExactBytesAndReadBack) {
  TestEnv env;
  CMailBot bot;
  CBigMailObj a;
  a.m_Received = wxDateTime(wxLongLong(1234567890123LL));
  a.m_Id = "1-2-3";
  a.m_IdPart = "";
  a.m_To = "crew1";
  a.m_From = "b";
  a.m_Size = "10";
  a.m_Date = "d";
  a.m_Subject = BytesToWx("s\xE9;x");
  CBigMailObj b;  // never received: stored as 0xFFFFFFFF
  CBigMailObj c;
  c.m_Received = wxDateTime(wxLongLong(2147483647LL * 1000));  // past the last storable second
  bot.GetBigMails().Add(a);
  bot.GetBigMails().Add(b);
  bot.GetBigMails().Add(c);
  ASSERT_TRUE(bot.Write());

  std::string expect = std::string(7, '\0') + "\x01" + "i\x04" + Be32(3);
  expect += "l" + Be32(1234567890) + Str("1-2-3") + Str("") + Str("crew1") + Str("b") + Str("10") + Str("d") +
            Str("s\xE9;x");
  std::string empty7;
  for (int i = 0; i < 7; ++i) empty7 += Str("");
  expect += "l" + Be32(0xFFFFFFFF) + empty7;
  expect += "l" + Be32(0xFFFFFFFF) + empty7;
  EXPECT_EQ(ReadFileBytes(CMailBot::GetFilePath().GetFullPath()), expect);

  CMailBot reader;
  ASSERT_TRUE(reader.Read());
  ASSERT_EQ(reader.GetBigMails().GetCount(), 3u);
  EXPECT_EQ(reader.GetBigMails()[0].m_Received.GetValue(), wxLongLong(1234567890000LL));
  EXPECT_EQ(reader.GetBigMails()[0].m_Subject, BytesToWx("s\xE9;x"));
  EXPECT_EQ(reader.GetBigMails()[1].m_Received.GetValue(), wxLongLong(-1000));

  // A count larger than the records present: the present ones are read.
  std::string truncated = expect;
  truncated.replace(10, 4, Be32(9));
  WriteFileBytes(CMailBot::GetFilePath().GetFullPath(), truncated);
  CMailBot partial;
  partial.Read();
  EXPECT_EQ(partial.GetBigMails().GetCount(), 3u);

  // A damaged file reads what it can and the next write replaces it whole.
  WriteFileBytes(CMailBot::GetFilePath().GetFullPath(), expect.substr(0, 40));
  CMailBot damaged;
  EXPECT_FALSE(damaged.Read());
  EXPECT_EQ(damaged.GetBigMails().GetCount(), 0u);
  wxRemoveFile(CMailBot::GetFilePath().GetFullPath());
  EXPECT_FALSE(damaged.Read());
}

TEST(BigMailFile, ExpiryAtThirtyDaysToTheMillisecond) {
  TestEnv env;
  const long long T = 1500000000;  // seconds
  {
    CMailBot bot;
    CBigMailObj old, fresh, unset;
    old.m_Id = "old";
    old.m_Received = wxDateTime(wxLongLong((T - 2592000) * 1000));
    fresh.m_Id = "fresh";
    fresh.m_Received = wxDateTime(wxLongLong(T * 1000));
    unset.m_Id = "unset";  // saved as 0xFFFFFFFF: just before 1970
    bot.GetBigMails().Add(old);
    bot.GetBigMails().Add(fresh);
    bot.GetBigMails().Add(unset);
    ASSERT_TRUE(bot.Write());
  }
  CMailBot exact;
  exact.PurgeOldMail(wxDateTime(wxLongLong(T * 1000)));
  ASSERT_EQ(exact.GetBigMails().GetCount(), 2u);
  EXPECT_EQ(exact.GetBigMails()[0].m_Id, "old");
  CMailBot later;
  later.PurgeOldMail(wxDateTime(wxLongLong(T * 1000 + 1)));
  ASSERT_EQ(later.GetBigMails().GetCount(), 1u);
  EXPECT_EQ(later.GetBigMails()[0].m_Id, "fresh");
}

TEST(BigMailFile, PurgeSyncPruneAndDel) {
  TestEnv env;
  RobotSettings(env);
  auto seed = [] {
    CMailBot bot;
    const char* rows[][3] = {{"a", "crew1", "102400"}, {"b", "crew1", "102401"}, {"c", "crew2", "999999"},
                             {"d", "crew1", "50 bytes"}, {"e", "crew1", "big"}};
    for (auto& r : rows) {
      CBigMailObj o;
      o.m_Received = wxDateTime::UNow();
      o.m_Id = r[0];
      o.m_To = r[1];
      o.m_Size = r[2];
      bot.GetBigMails().Add(o);
    }
    bot.Write();
  };
  auto ids = [] {
    CMailBot bot;
    bot.Read();
    std::string out;
    for (size_t i = 0; i < bot.GetBigMails().GetCount(); ++i) out += bot.GetBigMails()[i].m_Id.ToStdString();
    return out;
  };
  seed();
  CMailBot().PurgeBySize("crew1", "100");
  EXPECT_EQ(ids(), "acde");
  seed();
  CMailBot().SyncBigMail("crew1");
  EXPECT_EQ(ids(), "c");
  seed();
  CMailBot().PurgeBigMail("crew2");
  EXPECT_EQ(ids(), "abde");
  seed();
  CMapStringToString map;
  map["a"] = "crew1";
  map["c"] = "crew1";  // another account's id: stays
  map["zz"] = "crew1";
  CMailBot().Prune(map);
  EXPECT_EQ(ids(), "bcde");
  CMailBot bot;
  bot.Read();
  EXPECT_TRUE(bot.Del("crew1", "b"));
  EXPECT_FALSE(bot.Del("crew1", "b"));
  EXPECT_FALSE(bot.Del("CREW2", "c"));
  // The lock is free after each of them.
  ASSERT_EQ(g_mtx_CMailBot_mtxMailBot.TryLock(), wxMUTEX_NO_ERROR);
  g_mtx_CMailBot_mtxMailBot.Unlock();
}

namespace {
// Records whether the robot lock was free when the viewer was launched.
class LaunchProbe : public RecorderContext {
 public:
  bool DoGUIwxExecute(const wxString& program, const wxString& args, const wxString& dir) override {
    lockFreeAtLaunch = g_mtx_CMailBot_mtxMailBot.TryLock() == wxMUTEX_NO_ERROR;
    if (lockFreeAtLaunch) g_mtx_CMailBot_mtxMailBot.Unlock();
    return RecorderContext::DoGUIwxExecute(program, args, dir);
  }
  bool lockFreeAtLaunch = false;
};

// A track of one vessel, `positions` lines long, a minute apart.
std::string Track(const char* vessel, int positions = 1) {
  std::string track = "EXTENDED YOTREPS\n";
  for (int i = 0; i < positions; ++i) {
    char line[96];
    snprintf(line, sizeof line, "%d|%-11s|%02d/03/2009|%02d%02d|12 30 S 123 45 W|270|6.5\n", i + 1, vessel,
             1 + i / 1440 % 28, i / 60 % 24, i % 60);
    track += line;
  }
  return track;
}

std::string ReportMail(const char* from, const std::string& report) {
  CUU uu;
  wxString block;
  uu.encode(block, (const unsigned char*)report.data(), (long)report.size(), "t.trk");
  return std::string("From: ") + from + "\nX-Pos: report\nSubject: position\n\n" + WxToBytes(block);
}

std::string TrackMail(const char* from) { return ReportMail(from, Track("ALPHA")); }

}  // namespace

TEST(RobotHookInstalled, TrackingReportLaunchesAfterTheLockIsReleased) {
  TestEnv env;
  RobotSettings(env);
  env.ctx().GetTheRegistry()->m_Tracking.RunTrack = 4;  // a viewer program, started from the main thread
  env.ctx().GetTheRegistry()->m_Tracking.TrackAppPath = "/usr/bin/viewer";
  const wxString launched = "/usr/bin/viewer " + env.Path("Report.trk");
  LaunchProbe probe;
  probe.SetPaths(TestEnv::SourceDir() + "/resources", env.DataDir());
  SetAppContext(&probe);
  InstallMailRobot();
  ASSERT_NE(GetMailRobotHook(), nullptr);
  EXPECT_EQ(GetMailRobotHook()->BigMailHook(WriteMail(env, TrackMail("mailbot@sat.example"))), 0);
  EXPECT_TRUE(probe.Launches().empty()) << "opened before the session received all its mail";
  GetMailRobotHook()->SessionReceived();
  ASSERT_EQ(probe.Launches().size(), 1u);
  EXPECT_EQ(probe.Launches()[0], launched);
  EXPECT_TRUE(probe.lockFreeAtLaunch);
  EXPECT_FALSE(wxFileExists(CMailBot::GetFilePath().GetFullPath()));  // a mail that adds nothing writes no list

  // A failed launch is logged; a forged report decodes nothing.
  LogCapture log;
  probe.launchResult = false;
  GetMailRobotHook()->BigMailHook(WriteMail(env, TrackMail("mailbot@sat.example")));
  GetMailRobotHook()->SessionReceived();
  EXPECT_TRUE(log.Has("Unable to launch tracking report."));
  wxRemoveFile(env.Path("Report.trk"));
  EXPECT_EQ(GetMailRobotHook()->BigMailHook(WriteMail(env, TrackMail("tracker@evil.example"))), 0);
  GetMailRobotHook()->SessionReceived();
  EXPECT_FALSE(wxFileExists(env.Path("Report.trk")));
  EXPECT_EQ(probe.Launches().size(), 2u);
  // A report without a block.
  GetMailRobotHook()->BigMailHook(WriteMail(env, "From: mailbot@sat.example\nX-Pos: report\n\nno data\n"));
  GetMailRobotHook()->SessionReceived();
  EXPECT_NE(ReadFileBytes(AppLogPath()).find("Unable to decode and display tracking report: it holds no uuencoded data."),
            std::string::npos);
  EXPECT_EQ(probe.Launches().size(), 2u);
  SetMailRobotHook(nullptr);
  SetAppContext(&env.ctx());
}

// "Report.trk" is opened by whatever program the desktop guesses from its
// content: a report that is no track is kept, not opened, and the mail is
// delivered.
TEST(RobotHookInstalled, AReportThatIsNoTrackIsKeptAndNotOpened) {
  TestEnv env;
  RobotSettings(env);
  StartedOnTheDesktop desktop(env, true, false);
  InstallMailRobot();
  IMailRobotHook* hook = GetMailRobotHook();
  LogCapture log;
  std::string page = "<!DOCTYPE html>\n<html><body><form action=\"http://x.example/\"><input name=\"pw\">"
                     "</form><script>document.forms[0].submit()</script></body></html>\n";
  // A page, and a track that goes on as one (the desktop takes both for a
  // page, whatever comes first).
  for (const std::string& report : {page, Track("ALPHA") + page}) {
    SCOPED_TRACE(report);
    log.messages.clear();
    EXPECT_EQ(hook->BigMailHook(WriteMail(env, ReportMail("mailbot@sat.example", report))), 0);
    hook->SessionReceived();
    EXPECT_EQ(desktop.Started(), "");
    EXPECT_TRUE(env.ctx().Launches().empty());
    EXPECT_EQ(ReadFileBytes(env.Path("Report.trk")), report);
    EXPECT_TRUE(log.Has("not a track file"));
  }
  // A genuine report is opened as before.
  EXPECT_EQ(hook->BigMailHook(WriteMail(env, TrackMail("mailbot@sat.example"))), 0);
  hook->SessionReceived();
  EXPECT_EQ(desktop.Started(), StartedOn("tallora-test-text.desktop", env.Path("Report.trk")));
  EXPECT_TRUE(env.ctx().Notices().empty());
  SetMailRobotHook(nullptr);
}

// Two connections receive reports of two vessels at the same moment: each
// session opens one report, and what the viewer finds is one report whole,
// never a mixture of the two, in both modes that open a file of ours.
TEST(RobotHookInstalled, TwoReportsAtOnceEachLaunchOpensItsOwnReportWhole) {
  TestEnv env;
  RobotSettings(env);
  StartedOnTheDesktop desktop(env, true, true);
  InstallMailRobot();
  IMailRobotHook* hook = GetMailRobotHook();
  // Long enough that decoding and converting one report takes a while.
  const int kPositions = 500;
  const char* vessels[2] = {"ALPHA", "BRAVO"};
  std::string tracks[2];
  wxString mails[2];
  for (int i = 0; i < 2; ++i) {
    tracks[i] = Track(vessels[i], kPositions);
    mails[i] = WriteMail(env, ReportMail("mailbot@sat.example", tracks[i]), i ? "b.Mail" : "a.Mail");
  }
  for (int mode : {1, 2}) {
    env.ctx().GetTheRegistry()->m_Tracking.RunTrack = mode;
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", round " + std::to_string(round));
      desktop.Clear();
      std::mutex m;
      std::condition_variable cv;
      int ready = 0;
      auto receive = [&](int i) {
        {
          std::unique_lock<std::mutex> l(m);
          ++ready;
          cv.notify_all();
          cv.wait(l, [&] { return ready == 2; });
        }
        hook->BigMailHook(mails[i]);
        hook->SessionReceived();
      };
      std::thread a(receive, 0), b(receive, 1);
      a.join();
      b.join();
      const std::vector<std::string> opened = desktop.Copies();
      ASSERT_EQ(opened.size(), 2u) << "each session opens once";
      for (const std::string& shown : opened) {
        // The file holds the last report written when its viewer opens it.
        int i = shown.find(vessels[0]) != std::string::npos ? 0 : 1;
        if (mode == 1) {
          EXPECT_TRUE(shown == tracks[i]) << vessels[i] << " opened " << shown.size() << " bytes";
          continue;
        }
        ASSERT_NE(shown.find("<name>"), std::string::npos);
        i = shown.find(std::string("<name>") + vessels[0]) != std::string::npos ? 0 : 1;
        TiXmlDocument doc;
        doc.Parse(shown.c_str());
        ASSERT_FALSE(doc.Error()) << vessels[i] << ": " << doc.ErrorDesc();
        const TiXmlElement* folder = doc.RootElement()->FirstChildElement("Folder")->FirstChildElement("Folder");
        ASSERT_NE(folder, nullptr);
        EXPECT_STREQ(folder->FirstChildElement("name")->GetText(), vessels[i]);
        EXPECT_EQ(folder->NextSiblingElement("Folder"), nullptr) << vessels[i];
        int marks = 0;
        for (const TiXmlElement* p = folder->FirstChildElement("Placemark"); p; p = p->NextSiblingElement("Placemark"))
          ++marks;
        EXPECT_EQ(marks, kPositions + 1) << vessels[i];  // the track and one mark a position
      }
    }
  }
  SetMailRobotHook(nullptr);
}

TEST(RobotHookInstalled, HeldListKeepsAnnouncementsAcrossMails) {
  TestEnv env;
  RobotSettings(env);
  InstallMailRobot();
  IMailRobotHook* hook = GetMailRobotHook();
  EXPECT_EQ(hook->BigMailHook(WriteMail(env, std::string(kRobot) + "X-BigMail: 1-2-3;crew1;a;10;d;s\n\n")), 1);
  EXPECT_EQ(hook->BigMailHook(WriteMail(env, std::string(kRobot) + "X-BigMail: 4-5-6;crew2;a;10;d;s\n\n")), 1);
  EXPECT_EQ(hook->BigMailHook(WriteMail(env, "From: friend@x.example\nSubject: hi\n\nhello\n")), 0);
  CMailBot bot;
  ASSERT_TRUE(bot.Read());
  EXPECT_EQ(bot.GetBigMails().GetCount(), 2u);
  SetMailRobotHook(nullptr);
}

// A damaged held list: a marker byte where the first record belongs, behind a
// count of 2^31 - 1. It is reported within a second with bounded memory and
// set aside for inspection; the next received mail starts a new list.
namespace {
// A robot mail announcing `n` held mails, ids "<mail>-<i>-0".
std::string Announcements(int mail, int n, const std::string& subject = "plans") {
  std::string text = kRobot;
  for (int i = 0; i < n; ++i)
    text += "X-BigMail: " + std::to_string(mail) + "-" + std::to_string(i) +
            "-0;crew1;bob@x.example;204800;Mon, 1 Jun 2009 10:00:00 +0000;" + subject + "\n";
  return text + "\nbody\n";
}

std::vector<wxString> HeldIds() {
  CMailBot bot;
  bot.Read();
  std::vector<wxString> ids;
  for (size_t i = 0; i < bot.GetBigMails().GetCount(); ++i) ids.push_back(bot.GetBigMails()[i].m_Id);
  return ids;
}

struct stat FileState(const wxString& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.fn_str(), &st), 0) << path;
  return st;
}
}  // namespace

// What robot mails add to the held list is bounded: so many records from one
// mail, the newest so many in all, each field as long as a header line may
// be; the log says what was left out. A received mail that adds nothing and
// lets nothing expire leaves the file as it is.
TEST(RobotHookInstalled, TheHeldListIsBounded) {
  TestEnv env;
  RobotSettings(env);
  InstallMailRobot();
  IMailRobotHook* hook = GetMailRobotHook();
  const wxString path = CMailBot::GetFilePath().GetFullPath();
  const size_t perMail = CMailBot::kMaxHeldPerMail, all = CMailBot::kMaxHeld;

  // One mail with 50,000 announcements.
  EXPECT_EQ(hook->BigMailHook(WriteMail(env, Announcements(1, 50000))), 1);
  std::vector<wxString> ids = HeldIds();
  ASSERT_EQ(ids.size(), perMail);
  EXPECT_EQ(ids.front(), "1-0-0");
  std::string log = ReadFileBytes(AppLogPath());
  EXPECT_NE(log.find("announced 50000 big mails"), std::string::npos) << log;
  EXPECT_NE(log.find(std::to_string(50000 - perMail) + " of them are not listed"), std::string::npos) << log;
  EXPECT_LT(FileState(path).st_size, (off_t)(perMail * 1024));

  // A field longer than a header line may be is cut.
  EXPECT_EQ(hook->BigMailHook(WriteMail(env, Announcements(2, 1, std::string(100000, 's')))), 1);
  {
    CMailBot bot;
    ASSERT_TRUE(bot.Read());
    ASSERT_EQ(bot.GetBigMails().GetCount(), perMail + 1);
    EXPECT_EQ(bot.GetBigMails().Last().m_Subject.length(), CMailBot::kMaxHeldField);
  }

  // More mails than the list holds: the newest stay.
  int mail = 3;
  size_t announcedInAll = perMail + 1;
  for (; announcedInAll <= all; ++mail, announcedInAll += perMail)
    EXPECT_EQ(hook->BigMailHook(WriteMail(env, Announcements(mail, (int)perMail))), 1);
  ids = HeldIds();
  ASSERT_EQ(ids.size(), all);
  EXPECT_EQ(ids.back(), wxString::Format("%d-%d-0", mail - 1, (int)perMail - 1));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "1-0-0"), 0);
  log = ReadFileBytes(AppLogPath());
  EXPECT_NE(log.find(wxString::Format("keeps the newest %d; the %d oldest were dropped", (int)all,
                                      (int)(announcedInAll - all))
                         .ToStdString()),
            std::string::npos)
      << log;
  EXPECT_LT(FileState(path).st_size, (off_t)(all * 1024 + 4 * CMailBot::kMaxHeldField));

  // An ordinary mail leaves the file alone.
  struct stat before = FileState(path);
  EXPECT_EQ(hook->BigMailHook(WriteMail(env, "From: friend@x.example\nSubject: hi\n\nhello\n")), 0);
  struct stat after = FileState(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  // A list that an earlier run let grow is cut to the newest at the next
  // announcement.
  {
    CMailBot bot;
    ASSERT_TRUE(bot.Read());
    for (int i = 0; i < 3000; ++i) {
      CBigMailObj rec;
      rec.m_Received = wxDateTime::UNow();
      rec.m_Id = wxString::Format("old-%d-0", i);
      bot.GetBigMails().Add(rec);
    }
    ASSERT_TRUE(bot.Write());
  }
  EXPECT_EQ(hook->BigMailHook(WriteMail(env, Announcements(mail, 1))), 1);
  ids = HeldIds();
  ASSERT_EQ(ids.size(), all);
  EXPECT_EQ(ids.back(), wxString::Format("%d-0-0", mail));
  EXPECT_EQ(ids[all - 2], "old-2999-0");
  EXPECT_EQ(ids.front(), wxString::Format("old-%d-0", 3001 - (int)all));
  SetMailRobotHook(nullptr);
}


// A link in place of the list is never followed: it is named in the log and
// set aside, and the file it names stays as it was.
TEST(BigMailFile, ALinkInPlaceOfTheListIsNotFollowed) {
  TestEnv env;
  RobotSettings(env);
  const wxString path = CMailBot::GetFilePath().GetFullPath();
  ASSERT_TRUE(WriteHeldList({"elsewhere"}));
  const wxString other = env.Path("other.dat");
  ASSERT_TRUE(wxRenameFile(path, other));
  const std::string bytes = ReadFileBytes(other);
  ASSERT_EQ(symlink(other.fn_str(), path.fn_str()), 0);
  CMailBot bot;
  EXPECT_FALSE(bot.Read());
  EXPECT_EQ(bot.GetBigMails().GetCount(), 0u);
  EXPECT_TRUE(bot.HeldListChanged());
  wxStructStat st;
  EXPECT_NE(wxLstat(path, &st), 0) << "the link is set aside";
  EXPECT_EQ(ReadFileBytes(other), bytes);
  EXPECT_NE(ReadFileBytes(AppLogPath()).find(WxToBytes(path)), std::string::npos);
}

TEST(BigMailFile, ADamagedFileIsReportedAtOnceAndSetAside) {
  TestEnv env;
  RobotSettings(env);
  wxString path = CMailBot::GetFilePath().GetFullPath();
  std::string damaged("\0\0\0\0\0\0\0\x01i\x04\x7F\xFF\xFF\xFF<", 15);
  ASSERT_EQ(damaged.size(), 15u);
  WriteFileBytes(path, damaged);
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  const auto start = ThreadCpuTime();
  CMailBot bot;
  EXPECT_FALSE(bot.Read());
  EXPECT_LT(ThreadCpuTime() - start, std::chrono::seconds(1));
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "kB";
  EXPECT_EQ(bot.GetBigMails().GetCount(), 0u);
  EXPECT_FALSE(wxFileExists(path));
  EXPECT_EQ(ReadFileBytes(path + ".damaged"), damaged);
  std::string log = ReadFileBytes(AppLogPath());
  EXPECT_NE(log.find(WxToBytes(path) + " is damaged"), std::string::npos) << log;

  // Damaged again when the next announcement arrives: it is recorded in a new
  // list, and the damaged file is kept beside the first one.
  WriteFileBytes(path, damaged);
  InstallMailRobot();
  EXPECT_EQ(GetMailRobotHook()->BigMailHook(
                WriteMail(env, std::string(kRobot) + "X-BigMail: 1-2-3;crew1;a;10;d;s\n\n")),
            1);
  SetMailRobotHook(nullptr);
  CMailBot reader;
  ASSERT_TRUE(reader.Read());
  ASSERT_EQ(reader.GetBigMails().GetCount(), 1u);
  EXPECT_EQ(reader.GetBigMails()[0].m_Id, "1-2-3");
  EXPECT_EQ(ReadFileBytes(path + ".damaged-1"), damaged);
}

// The robot's look at a received mail holds a bounded part of its header,
// whoever sent it: a header line of tens of megabytes, or a header of
// millions of short lines, costs no more memory than a short one.
TEST(RobotHookInstalled, AHugeHeaderIsReadWithinABound) {
  const std::string shapes[] = {
      "X-Note: " + std::string(size_t(48) << 20, 'n') + "\n",
      [] {
        std::string lines;
        lines.reserve(size_t(16) << 20);
        while (lines.size() < (size_t(16) << 20)) lines += "a\n";
        return lines;
      }(),
  };
  for (const std::string& shape : shapes) {
    IsolatedRun run([&shape]() {
      TestEnv env;
      RobotSettings(env);
      InstallMailRobot();
      const wxString mail = WriteMail(env, "From: someone@shore.example\n" + shape + "Subject: hi\n\nbody\n");
      int result = -1;
      const std::optional<size_t> growth = PeakMemoryGrowth([&] { result = GetMailRobotHook()->BigMailHook(mail); });
      if (!growth) return std::string("cannot measure memory");
      const size_t grown = *growth;
      std::string failed;
      if (result != 0) failed += "the ordinary mail was taken by the robot; ";
      if (grown > (size_t(8) << 20)) failed += "memory grew by " + std::to_string(grown >> 20) + " MB";
      return failed;
    });
    EXPECT_EQ(run.Finish(), "") << shape.size() << " bytes of header";
  }
}

// The robot's look at an ordinary mail needs no settings file: a block of
// received mail costs no reading and checking of "Tallora.Ini" for each of
// its mails. A robot mail that queues a reply still reads it.
TEST(RobotHookInstalled, AnOrdinaryMailIsLookedAtWithoutReadingTheSettingsFile) {
  TestEnv env;
  RobotSettings(env);
  InstallMailRobot();
  IMailRobotHook* hook = GetMailRobotHook();
  const wxString ini = GetAppContext().m_IniPath.GetFullPath();
  ASSERT_TRUE(wxFileExists(ini));
  // Each open of the file is an event, queued as it happens.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, ini.fn_str(), IN_OPEN), 0);
  const auto opens = [watch] {
    size_t count = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) count += (size_t)n / sizeof(inotify_event);
    return count;
  };
  for (const char* from : {"friend@shore.example", "Friend <friend@shore.example>", "mailbot@sat.example"})
    EXPECT_EQ(hook->BigMailHook(WriteMail(env, std::string("From: ") + from +
                                                   "\nTo: skipper@sat.example\nSubject: hi\n\nbody\n")),
              0)
        << from;
  EXPECT_EQ(opens(), 0u) << "the settings file was read for ordinary mail";
  EXPECT_EQ(hook->BigMailHook(WriteMail(env, std::string(kRobot) + "X-Snapshot: server\nSubject: s\n\nx\n")), 2);
  EXPECT_GT(opens(), 0u);
  EXPECT_EQ(OutboxMails().size(), 1u) << "no reply was queued";
  ::close(watch);
  SetMailRobotHook(nullptr);
}

namespace {
// The durable writer's temporary files left in the data folder, by name.
wxString Leftovers(TestEnv& env) {
  wxArrayString left;
  wxDir::GetAllFiles(env.DataDir(), &left, ".*.tmp", wxDIR_FILES | wxDIR_HIDDEN);
  return wxJoin(left, ' ');
}
}  // namespace

// A refused report never costs the last good one: it is decoded beside
// "Report.trk" and put in place only when whole. With a good report there from
// an earlier session, a refused one leaves it, and nothing is opened for it;
// in a session of good, good and refused reports the session opens the second
// good one. Refused are damaged data lines (short of their count: such a
// report would decode into thirty times its size), a missing "end", and a
// track line longer than the track reader takes, whose tail would be read as
// a record of its own: a position that no report holds.
TEST(RobotHookInstalled, ARefusedReportKeepsTheLastGoodOne) {
  TestEnv env;
  RobotSettings(env);
  StartedOnTheDesktop desktop(env, true, true);
  InstallMailRobot();
  IMailRobotHook* hook = GetMailRobotHook();
  const wxString report = env.Path("Report.trk");
  const std::string head = "From: mailbot@sat.example\nX-Pos: report\nSubject: position\n\n";
  std::string shortLines;
  for (int i = 0; i < 20000; ++i) shortLines += "_\n";
  // Its second line is 566 bytes long: its first 511 bytes are a record, and so are the rest.
  std::string longLine = Track("ALPHA");
  longLine.pop_back();
  longLine.append(kTrackLineLimit + 17 - longLine.size(), ' ');
  longLine += "9|FAKE       |05/03/2009|1300|45 00 S 010 00 W|090|5.0\n" + Track("ALPHA").substr(17);
  std::string noEnd = ReportMail("mailbot@sat.example", Track("LATE"));
  noEnd.erase(noEnd.rfind("end"));
  struct Case {
    const char* what;
    std::string mail;
    const char* why;
  } cases[] = {
      {"data lines short of their count", head + "begin 644 t.trk\n" + shortLines + "`\nend\n",
       "its data line 1 holds 1 characters where its count of 63 bytes needs 85"},
      {"a good data line, then one short by a character", head + "begin 644 t.trk\n#86)C\n&86)C\n`\nend\n",
       "its data line 2 holds 5 characters where its count of 6 bytes needs 9"},
      {"no end line", noEnd, "it has no \"end\" line after its data"},
      {"a track line longer than its reader takes", ReportMail("mailbot@sat.example", longLine),
       "its track line 2 is longer than the 511 bytes a line of a track file may hold"},
  };
  const std::string first = Track("FIRST", 2), second = Track("SECOND", 3);
  const wxString firstMail = WriteMail(env, ReportMail("mailbot@sat.example", first), "first.Mail");
  const wxString secondMail = WriteMail(env, ReportMail("mailbot@sat.example", second), "second.Mail");
  for (int mode : {1, 2}) {
    env.ctx().GetTheRegistry()->m_Tracking.RunTrack = mode;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
      const wxString refused = WriteMail(env, c.mail, "refused.Mail");
      const std::string logged = "Unable to decode and display tracking report: " + std::string(c.why) + ".";
      // A good report in place from an earlier session.
      if (wxFileExists(report)) wxRemoveFile(report);
      hook->BigMailHook(firstMail);
      hook->SessionReceived();
      desktop.Clear();
      {
        LogCapture log;
        const size_t before = ReadFileBytes(AppLogPath()).size();
        EXPECT_EQ(hook->BigMailHook(refused), 0);
        hook->SessionReceived();
        // Once, in the application log, which the log pane shows.
        const std::string appLog = ReadFileBytes(AppLogPath());
        EXPECT_NE(appLog.find(logged, before), std::string::npos);
        EXPECT_EQ(appLog.find(logged, before), appLog.rfind(logged));
        EXPECT_FALSE(log.Has(logged));
      }
      EXPECT_EQ(ReadFileBytes(report), first);
      EXPECT_TRUE(desktop.Copies().empty()) << "a refused report opens nothing";
      EXPECT_EQ(Leftovers(env), "");
      // Good, good and refused in one session: the second is opened.
      if (wxFileExists(report)) wxRemoveFile(report);
      desktop.Clear();
      for (const wxString& mail : {firstMail, secondMail, refused}) EXPECT_EQ(hook->BigMailHook(mail), 0);
      hook->SessionReceived();
      EXPECT_EQ(ReadFileBytes(report), second);
      const std::vector<std::string> opened = desktop.Copies();
      ASSERT_EQ(opened.size(), 1u);
      const std::string& shown = opened[0];
      if (mode == 1) {
        EXPECT_EQ(shown, second);
      } else {
        EXPECT_NE(shown.find("<name>SECOND</name>"), std::string::npos) << shown.substr(0, 300);
        EXPECT_EQ(shown.find("FIRST"), std::string::npos);
        EXPECT_EQ(shown.find("FAKE"), std::string::npos);
      }
      EXPECT_EQ(Leftovers(env), "");
    }
  }
  SetMailRobotHook(nullptr);
}

// The mail that carries a report is bounded by the uuencoded form of the
// largest track file, so the one bound that refuses a report is the track
// file's: a report of 48 MB (a mail larger than the track file's bound) is
// decoded and opened, and one that decodes into more than a track file may
// hold is refused by the decoder, the last good report kept.
TEST(RobotHookInstalled, AReportIsBoundedByItsTrackNotByItsMail) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Tracking.RunTrack = 4;  // the configured viewer: no desktop look-up of 48 MB
  reg->m_Tracking.TrackAppPath = "/usr/bin/viewer";
  InstallMailRobot();
  IMailRobotHook* hook = GetMailRobotHook();
  const wxString report = env.Path("Report.trk");
  // The encoder's data lines (45 bytes each) of data whose size is a multiple of 45.
  auto dataLines = [](const std::string& data) {
    CUU uu;
    wxString block;
    uu.encode(block, (const unsigned char*)data.data(), (long)data.size(), "t.trk");
    const std::string text = WxToBytes(block);
    const size_t from = text.find("\r\n", text.find("begin")) + 2;
    return text.substr(from, text.rfind("`\r\nend") - from);
  };
  // The header and one record, padded to two data lines; then lines of 45
  // bytes that are too short to be records, `fillers` of them.
  std::string track = Track("ALPHA");
  track.insert(track.size() - 1, 90 - track.size(), ' ');
  const std::string headLines = dataLines(track), fillerLine = dataLines(std::string(44, '.') + "\n");
  auto writeReport = [&](int64_t fillers) {
    const wxString path = env.Path("big.Mail");
    FILE* f = fopen(path.fn_str(), "wb");
    if (!f) return wxString();
    fputs("From: mailbot@sat.example\nX-Pos: report\nSubject: position\n\nbegin 644 t.trk\r\n", f);
    fputs(headLines.c_str(), f);
    for (int64_t i = 0; i < fillers; ++i) fwrite(fillerLine.data(), 1, fillerLine.size(), f);
    fputs("`\r\nend\r\n", f);
    return fclose(f) == 0 ? path : wxString();
  };
  const int64_t bigFillers = kTrackFileLimit / (int64_t)fillerLine.size() + 64;
  wxString mail = writeReport(bigFillers);
  ASSERT_FALSE(mail.empty());
  ASSERT_GT(wxFileName(mail).GetSize().GetValue(), kTrackFileLimit);
  const int64_t bigSize = 90 + 45 * bigFillers;
  {
    const size_t before = ReadFileBytes(AppLogPath()).size();
    EXPECT_EQ(hook->BigMailHook(mail), 0);
    hook->SessionReceived();
    EXPECT_EQ(ReadFileBytes(AppLogPath()).find("Unable to decode", before), std::string::npos)
        << ReadFileBytes(AppLogPath());
  }
  EXPECT_EQ(wxFileName(report).GetSize().GetValue(), bigSize);
  EXPECT_EQ(env.ctx().Launches(), std::vector<wxString>{"/usr/bin/viewer " + report});

  mail = writeReport(kTrackFileLimit / 45);
  ASSERT_FALSE(mail.empty());
  {
    EXPECT_EQ(hook->BigMailHook(mail), 0);
    hook->SessionReceived();
    EXPECT_NE(ReadFileBytes(AppLogPath())
                  .find("Unable to decode and display tracking report: it decodes into more than 67108864 bytes, "
                        "the most a track file may hold."),
              std::string::npos);
  }
  EXPECT_EQ(wxFileName(report).GetSize().GetValue(), bigSize);
  EXPECT_EQ(env.ctx().Launches().size(), 1u);
  EXPECT_EQ(Leftovers(env), "");
  SetMailRobotHook(nullptr);
}

// What stands at "Report.trk" in place of a file of ours is named in the
// pane with the real reason, when a report arrives and when the last report
// is opened; it is left where it is.
TEST(RobotHookInstalled, ThePaneSaysWhyAReportFileIsRefused) {
  TestEnv env;
  RobotSettings(env);
  InstallMailRobot();
  IMailRobotHook* hook = GetMailRobotHook();
  const wxString report = env.Path("Report.trk");
  struct Case {
    Planted planted;
    const char* arriving;  // what the pane says when a report arrives
    const char* opening;   // what it says when the last report is opened
  } cases[] = {
      {Planted::Fifo, "is no regular file (a folder, a FIFO or a device)", "is no regular file"},
      {Planted::LinkToZero, "is a symbolic link", "is a symbolic link"},
      {Planted::Oversize, nullptr, "is larger than 67108864 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PlantedName(c.planted));
    if (c.arriving) {
      ASSERT_TRUE(Plant(report, c.planted));
      const size_t before = ReadFileBytes(AppLogPath()).size();
      hook->BigMailHook(WriteMail(env, TrackMail("mailbot@sat.example")));
      hook->SessionReceived();
      // The application log, which the pane shows.
      const std::string said = ReadFileBytes(AppLogPath()).substr(before);
      EXPECT_NE(said.find(c.arriving), std::string::npos) << said;
      EXPECT_EQ(said.find("not a track file"), std::string::npos) << said;
      wxStructStat st;
      EXPECT_EQ(wxLstat(report, &st), 0) << "what stood there is left";
    }
    ASSERT_TRUE(Plant(report, c.planted));
    LogCapture log;
    CTrackReport last;
    EXPECT_FALSE(last.LaunchLastReport());
    EXPECT_TRUE(log.Has(c.opening));
    EXPECT_FALSE(log.Has("not a track file"));
    EXPECT_TRUE(env.ctx().Launches().empty());
  }
  SetMailRobotHook(nullptr);
}

// A held list that this user cannot read nor set aside (another user's file,
// which the system lets nobody link to but its owner) stays as it is: the
// next robot notice never renames a new list over it, the log says the file
// is kept and why, and the notice, whose records the list could not take, is
// delivered as mail rather than dropped.
TEST(RobotHookInstalled, AHeldListThatCouldNotBeSetAsideIsNeverReplaced) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: the list must belong to another user than the one the robot runs as";
  TestEnv env;
  RobotSettings(env);
  env.ctx().GetTheRegistry()->m_Misc.bigmailnotifyenum = BIGMAIL_NOTIFY_NONE;
  const wxString path = CMailBot::GetFilePath().GetFullPath();
  ASSERT_TRUE(WriteHeldList({"old-1"}));
  const std::string before = ReadFileBytes(path);
  const struct stat kept = FileState(path);
  ASSERT_EQ(kept.st_uid, 0u);
  const wxString notice = WriteMail(env, Announcements(7, 1));
  // The robot runs as "nobody" in a child process: its data folder (and the
  // way there) is its own, the list root's and readable by root only.
  const wxString home = TestEnv::Home();
  const struct stat homeState = FileState(home);
  ASSERT_EQ(chmod(home.fn_str(), 0711), 0);
  ::unlink(AppLogPath().fn_str());
  wxArrayString files;
  wxDir::GetAllFiles(env.DataDir(), &files, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
  files.Add(env.DataDir());
  for (const wxString& f : files)
    if (f != path) { ASSERT_EQ(lchown(f.fn_str(), 65534, 65534), 0) << f; }
  InstallMailRobot();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(GetMailRobotHook()->BigMailHook(notice));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  SetMailRobotHook(nullptr);
  chmod(home.fn_str(), homeState.st_mode & 07777);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 99) << "could not switch to the user nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the notice is delivered as mail";
  const struct stat now = FileState(path);
  EXPECT_EQ(now.st_ino, kept.st_ino) << "a new list was renamed over the one that could not be set aside";
  EXPECT_EQ(now.st_uid, 0u);
  EXPECT_EQ(ReadFileBytes(path), before);
  const std::string log = ReadFileBytes(AppLogPath());
  EXPECT_NE(log.find(WxToBytes(path) + " is damaged"), std::string::npos) << log;
  EXPECT_NE(log.find("could not be set aside"), std::string::npos) << log;
  EXPECT_NE(log.find("not replaced until it can be set aside"), std::string::npos) << log;
  EXPECT_NE(log.find("is delivered as mail"), std::string::npos) << log;
}

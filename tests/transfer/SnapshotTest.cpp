#include "transfer/MailBot.h"
#include "transfer/MIME.h"
#include "transfer/Keelpost.h"
#include "transfer/RobotHook.h"
#include "RobotTestUtil.h"
#include "support/AssertCount.h"
#include "support/FullDisk.h"
#include "support/Isolated.h"
#include "core/AppLog.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>

namespace {
std::string Encode(const std::string& data) {
  unsigned char* out = nullptr;
  long len = -1;
  EXPECT_EQ(CMIME::encode_base64((unsigned char*)data.data(), (long)data.size(), &out, &len), 0);
  std::string s((const char*)out, len);
  EXPECT_EQ(out[len], '\0');
  free(out);
  return s;
}
std::string Decode(const std::string& text, long limit = -1) {
  unsigned char* out = nullptr;
  long len = -1;
  EXPECT_EQ(CMIME::decode_base64((unsigned char*)text.data(), (long)text.size(), &out, &len, limit), 0);
  std::string s((const char*)out, len);
  free(out);
  return s;
}

// The decoded attachment and the text part of a snapshot mail.
std::string Attachment(const std::string& mail) {
  size_t b64 = mail.find("Content-transfer-encoding: base64\n\n");
  if (b64 == std::string::npos) return "";
  b64 += 35;
  size_t end = mail.find("\n\n--", b64);
  return Decode(mail.substr(b64, end - b64));
}

// The robot's mail carrying `settings` as the snapshot attachment.
wxString SnapshotMail(TestEnv& env, const std::string& settings) {
  CMIME mime;
  WriteFileBytes(env.Path("att"), settings);
  WriteFileBytes(env.Path("snap.Mail"),
                 "From: mailbot@sat.example\nX-Snapshot: snapshot\n" + WxToBytes(mime.mimehead()) + "\n" +
                     WxToBytes(mime.mimetextbndry()) + "text\n" + WxToBytes(mime.mime64bndry("snapshot.ini")) +
                     WxToBytes(mime.mime64encode(env.Path("att"))) + WxToBytes(mime.mimefooter()));
  return env.Path("snap.Mail");
}

// The robot's hook on that mail.
int ReceiveSnapshot(TestEnv& env, const std::string& settings) {
  CMailBot bot;
  return bot.BigMailHook(SnapshotMail(env, settings));
}
}  // namespace

TEST(Base64, LinesPaddingAndRoundTrip) {
  struct Case {
    std::string data;
    std::string text;
  } cases[] = {
      {"", ""},
      {"M", "TQ=="},
      {"Ma", "TWE="},
      {"Man", "TWFu"},
      {std::string(57, 'x'), std::string(Encode(std::string(57, 'x')).substr(0, 76)) + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.data), c.text) << c.data.size();
  std::string line = Encode(std::string(57, '\xff'));
  EXPECT_EQ(line, std::string(76, '/') + "\n");
  std::string two = Encode(std::string(58, '\xff'));
  EXPECT_EQ(two, std::string(76, '/') + "\n" + "/w==");
  std::string full2 = Encode(std::string(114, '\0'));
  EXPECT_EQ(full2, std::string(76, 'A') + "\n" + std::string(76, 'A') + "\n");

  std::string all;
  for (int r = 0; r < 5; ++r)
    for (int b = 0; b < 256; ++b) all += (char)b;
  for (size_t n : {0, 1, 2, 3, 56, 57, 58, 1000, 1280}) {
    std::string data = all.substr(0, n);
    EXPECT_EQ(Decode(Encode(data)), data) << n;
  }
  // CR LF and blank lines between groups are skipped; a limit stops early.
  EXPECT_EQ(Decode("TWFu\r\nTWFu\r\n \nTQ==\r\n"), "ManManM");
  EXPECT_EQ(Decode("TWFuTWFu", 4), "ManM");
  EXPECT_EQ(Decode("TWF"), "");
}

TEST(Mime, PartsShareOneBoundaryAndAttachmentsEncode) {
  TestEnv env;
  CMIME mime;
  wxString b = mime.GetBoundary();
  EXPECT_TRUE(b.StartsWith("tallora-bndry1."));
  EXPECT_EQ(mime.mimehead(), "MIME-Version: 1.0\nContent-type: multipart/mixed; boundary=\"" + b + "\"\n");
  EXPECT_EQ(mime.mimetextbndry(),
            "--" + b + "\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n");
  EXPECT_EQ(mime.mime64bndry("a.ini"),
            "--" + b + "\nContent-Type: application/octet-stream; name=\"a.ini\"\n"
                       "Content-disposition: attachment; filename=\"a.ini\"\nContent-transfer-encoding: base64\n\n");
  EXPECT_EQ(mime.mimefooter(), "--" + b + "--\n");

  WriteFileBytes(env.Path("empty"), "");
  EXPECT_EQ(mime.mime64encode(env.Path("empty")), "\n\n");
  WriteFileBytes(env.Path("two"), "Ma");
  EXPECT_EQ(mime.mime64encode(env.Path("two")), "TWE=\n\n");
  int thrown = 0;
  try {
    mime.mime64encode(env.Path("missing"));
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, -1);
}

TEST(Snapshot, RequestForSupportMailsTheSettings) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->WriteGatewayInfo();
  {
    CMailBot bot;
    bot.SnapToSupport();
  }
  std::vector<std::string> mails = OutboxMails();
  ASSERT_EQ(mails.size(), 1u);
  const std::string& m = mails[0];
  EXPECT_EQ(m.rfind("To: support+bigmail@sat.example\nFrom: skipper@zenthar-sat.example\n"
                    "Subject: Tallora Settings\nDate: ",
                    0),
            0u)
      << m;
  EXPECT_NE(m.find(" +0000\nMIME-Version: 1.0\n"), std::string::npos);
  EXPECT_NE(m.find("\n\nThis is a multi-part message in MIME format.\n\n"), std::string::npos);
  EXPECT_NE(m.find("\n\nTallora Settings for \"Jo Skipper\"\n\n--"), std::string::npos);
  EXPECT_NE(m.find("name=\"snapshot.ini\""), std::string::npos);
  std::string ini = Attachment(m);
  EXPECT_NE(ini.find("[Gateway]"), std::string::npos);
  EXPECT_NE(ini.find("username=skipper"), std::string::npos);
  // One boundary throughout, closed at the end.
  std::string b = m.substr(m.find("boundary=\"") + 10);
  b = b.substr(0, b.find('"'));
  EXPECT_TRUE(m.size() > b.size() + 6 && m.compare(m.size() - b.size() - 6, std::string::npos, "--" + b + "--\n\n") == 0);
  CInit init;
  EXPECT_FALSE(wxFileExists(wxFileName(init.GetTmpPath().GetPath(), "snapshot.ini").GetFullPath()));
  EXPECT_NE(m.find("\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n\n\nTallora Settings for"),
            std::string::npos)
      << "an ASCII text part keeps its old header";

  // A typed real name that is not ASCII travels as UTF-8 in a part that says so.
  ClearOutbox();
  reg->m_Gateway.realname = wxString::FromUTF8("Zo\xC3\xAB Skipper");
  {
    CMailBot bot;
    bot.SnapToSupport();
  }
  mails = OutboxMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n\n\n"
                          "Tallora Settings for \"Zo\xC3\xAB Skipper\"\n\n--"),
            std::string::npos)
      << mails[0];
}

TEST(Snapshot, ExportAndImportRoundTripThroughTheRobot) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Gateway.username = "skipper";
  reg->m_Gateway.password = "pa$$ word";
  reg->m_Gateway.realname = "Jo Skipper";
  reg->WriteGatewayInfo();
  {
    CMailBot bot;
    bot.SnapToMailbot();
  }
  std::vector<std::string> mails = OutboxMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rfind("To: mailbot+bigmail@sat.example\n", 0), 0u);
  EXPECT_NE(mails[0].find("Subject: snapshot\n"), std::string::npos);

  // The settings change; then the robot sends the snapshot back.
  reg->m_Gateway.username = "other";
  reg->m_Gateway.password = "x";
  reg->m_Gateway.realname = "Someone";
  reg->WriteGatewayInfo();
  CInit().AddUser("other", "x");
  std::string body = mails[0].substr(mails[0].find("MIME-Version"));
  std::string reply = "From: mailbot@sat.example\nTo: skipper@sat.example\nX-Snapshot: snapshot\n" + body;
  WriteFileBytes(env.Path("reply.Mail"), reply);
  LogCapture log;
  CMailBot bot;
  EXPECT_EQ(bot.BigMailHook(env.Path("reply.Mail")), 2);
  EXPECT_TRUE(log.Has("Imported settings from"));
  EXPECT_EQ(reg->m_Gateway.username, "skipper");
  EXPECT_EQ(reg->m_Gateway.password, "pa$$ word");
  EXPECT_EQ(reg->m_Gateway.realname, "Jo Skipper");
  CInit init;
  wxArrayString users = init.GetUserNames();
  EXPECT_NE(users.Index("skipper"), wxNOT_FOUND);
  EXPECT_EQ(users.Index("other"), wxNOT_FOUND);
  EXPECT_EQ(init.GetPassword("skipper"), "pa$$ word");
  // Nothing of the unpacking is left behind.
  wxArrayString left;
  wxDir::GetAllFiles(init.GetTmpPath().GetPath(), &left, "*", wxDIR_FILES | wxDIR_DIRS);
  EXPECT_TRUE(left.empty());
}

TEST(Snapshot, AttachmentsNeverLandOnTheRestartFiles) {
  TestEnv env;
  RobotSettings(env);
  CInit init;
  wxString tmp = init.GetTmpPath().GetPathWithSep();
  WriteFileBytes(tmp + "client.x", "batch");
  WriteFileBytes(tmp + "skipper.server.x.bz2", "block");
  CMIME mime;
  auto part = [&](const char* name, const std::string& data) {
    WriteFileBytes(env.Path("att"), data);
    return WxToBytes(mime.mime64bndry(name) + mime.mime64encode(env.Path("att")));
  };
  std::string mail = "From: mailbot@sat.example\nX-Snapshot: snapshot\n" + WxToBytes(mime.mimehead()) + "\n" +
                     WxToBytes(mime.mimetextbndry()) + "text\n" + part("../client.x", "[Gateway]\nusername=evil\n") +
                     part("skipper.server.x.bz2", "junk") + WxToBytes(mime.mimefooter());
  WriteFileBytes(env.Path("snap.Mail"), mail);
  CMailBot bot;
  EXPECT_EQ(bot.BigMailHook(env.Path("snap.Mail")), 2);
  EXPECT_EQ(ReadFileBytes(tmp + "client.x"), "batch");
  EXPECT_EQ(ReadFileBytes(tmp + "skipper.server.x.bz2"), "block");
  EXPECT_FALSE(wxFileExists(env.Path("client.x")));
  EXPECT_EQ(env.ctx().GetTheRegistry()->m_Gateway.username, "evil");  // the first attachment was imported

  // Unpacking by itself: names stripped of folders, "." and ".." replaced.
  wxString folder = env.Path("unpack");
  wxFileName::Mkdir(folder, 0700);
  std::string mail2 = "Content-Type: multipart/mixed; boundary=" + WxToBytes(mime.GetBoundary()) + "\n\n" +
                      part("/etc/x.ini", "one") + part("..", "two") + WxToBytes(mime.mimefooter());
  WriteFileBytes(env.Path("m2"), mail2);
  wxArrayString names = CMailBot::UnpackAttachments(env.Path("m2"), folder);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "x.ini");
  EXPECT_EQ(ReadFileBytes(folder + "/x.ini"), "one");
  EXPECT_EQ(names[1], "attachment2");
}

TEST(Snapshot, WithoutAttachmentOrWithABadFileNothingIsImported) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  LogCapture log;
  CMailBot bot;
  WriteFileBytes(env.Path("s.Mail"), "From: mailbot@sat.example\nX-Snapshot: snapshot\n\nno attachment\n");
  EXPECT_EQ(bot.BigMailHook(env.Path("s.Mail")), 2);
  EXPECT_EQ(reg->m_Gateway.username, "skipper");

  bot.DoImport(env.Path("does-not-exist.ini"));
  EXPECT_TRUE(log.Has("ERROR: Import of settings from"));
  EXPECT_EQ(reg->m_Gateway.username, "skipper");
  // All the settings take a few kilobytes: a far larger snapshot is not read.
  WriteFileBytes(env.Path("huge.ini"), "[Gateway]\nusername=bosun\n" + std::string(CRegistry::kMaxSnapshotBytes, ';'));
  bot.DoImport(env.Path("huge.ini"));
  EXPECT_TRUE(log.Has("is larger than"));
  EXPECT_EQ(reg->m_Gateway.username, "skipper");
  bot.DoExport(env.Path("no/such/folder/s.ini"));
  EXPECT_TRUE(log.Has("ERROR: Export of settings to"));

  // A snapshot mail whose attachment cannot be read is not queued; the user is told.
  bot.FormatHeader("skipper", true, "support");
  bot.SnapTo("Tallora Settings", wxFileName(env.Path("missing.ini")));
  EXPECT_TRUE(OutboxMails().empty());
  ASSERT_EQ(env.ctx().Notices().size(), 1u);
  EXPECT_EQ(env.ctx().Notices()[0], "Export: could not open attachment");
}

// A snapshot mail is read whole, line by line: one far larger than any
// snapshot (here millions of short lines behind a forged robot sender) is
// refused before it is read, named in the log, and costs no memory.
TEST(Snapshot, AMailFarLargerThanASnapshotIsNotRead) {
  IsolatedRun run([]() {
    TestEnv env;
    RobotSettings(env);
    std::string mail = "From: mailbot@sat.example\nX-Snapshot: snapshot\nContent-Type: multipart/mixed; boundary=b\n\n";
    mail.reserve(size_t(48) << 20);
    while (mail.size() < (size_t(48) << 20)) mail += "a\n";
    const wxString path = env.Path("s.Mail");
    WriteFileBytes(path, mail);
    mail.clear();
    mail.shrink_to_fit();
    int result = -1;
    CMailBot bot;
    const std::optional<size_t> growth = PeakMemoryGrowth([&] { result = bot.BigMailHook(path); });
    if (!growth) return std::string("cannot measure memory");
    std::string failed;
    if (result != 2) failed += "the robot's mail was not taken; ";
    if (*growth > (size_t(16) << 20)) failed += "memory grew by " + std::to_string(*growth >> 20) + " MB; ";
    if (ReadFileBytes(AppLogPath()).find("Settings snapshot mail not read") == std::string::npos)
      failed += "the log does not say why";
    return failed;
  });
  EXPECT_EQ(run.Finish(), "");
}

TEST(Keelpost, RecipientsSubjectsAndThePicture) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Keelpost.bPro = true;
  reg->m_Keelpost.bResample = true;
  reg->m_Keelpost.ImageWidth = 300;
  reg->m_Keelpost.ImageQuality = 65;
  WriteFileBytes(env.Path("pic.png"), "original picture");
  int calls = 0;
  wxString scaledPath = env.Path("sb123456.jpg");
  SetImageResampler([&](const wxString& in, int width, int quality, wxString& out) {
    ++calls;
    EXPECT_EQ(width, 300);
    EXPECT_EQ(quality, 65);
    WriteFileBytes(scaledPath, "scaled " + ReadFileBytes(in));
    out = scaledPath;
    return true;
  });
  wxString text = "Day 3: fair winds";
  {
    CMailBot bot;
    bot.Keelpost(text, wxFileName(env.Path("pic.png")), false);
  }
  std::vector<std::string> mails = OutboxMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rfind("To: mailbot@sat.example\nFrom: skipper@zenthar-sat.example\nSubject: Keelpost\n"
                           "MIME-Version: 1.0\n",
                           0),
            0u)
      << mails[0];
  EXPECT_NE(mails[0].find("8bit\n\nDay 3: fair winds\n--"), std::string::npos);
  EXPECT_NE(mails[0].find("filename=\"sb123456.jpg\""), std::string::npos);
  EXPECT_EQ(Attachment(mails[0]), "scaled original picture");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(wxFileExists(scaledPath));  // the scaled copy goes
  EXPECT_TRUE(wxFileExists(env.Path("pic.png")));  // the user's picture stays

  // To the blog service itself, no picture, no resampler.
  ClearOutbox();
  SetImageResampler(nullptr);
  reg->m_Keelpost.bPro = false;
  reg->m_Keelpost.RemoteEmail = "post@blog.example";
  reg->m_Keelpost.Secret = "k3y";
  {
    CMailBot bot;
    bot.Keelpost(text, wxFileName(), true);
  }
  mails = OutboxMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rfind("To: post+bigmail@blog.example\nFrom: skipper@zenthar-sat.example\nSubject: k3y\n", 0), 0u);
  EXPECT_EQ(mails[0].find("Content-disposition"), std::string::npos);

  // A line break in the typed secret never adds header lines.
  ClearOutbox();
  reg->m_Keelpost.Secret = "k3y\r\nBcc: all@shore.example";
  {
    CMailBot bot;
    bot.Keelpost(text, wxFileName(), false);
  }
  mails = OutboxMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rfind("To: post@blog.example\nFrom: skipper@zenthar-sat.example\n"
                           "Subject: k3y Bcc: all@shore.example\nMIME-Version: 1.0\n",
                           0),
            0u)
      << mails[0];

  // A picture that cannot be read: nothing queued, the user is told.
  ClearOutbox();
  {
    CMailBot bot;
    bot.Keelpost(text, wxFileName(env.Path("gone.jpg")), false);
    // Without a scaler the picture is returned unchanged.
    EXPECT_EQ(bot.doImageResample(wxFileName(env.Path("pic.png")), 300, 65).GetFullPath(), env.Path("pic.png"));
  }
  EXPECT_TRUE(OutboxMails().empty());
  ASSERT_FALSE(env.ctx().Notices().empty());
  EXPECT_EQ(env.ctx().Notices().back(), "Keelpost: could not open attachment");
}

// A settings snapshot arrives by mail, and mail can be forged: it never
// changes which programs are run nor the dealer block (the support address
// among it). Those keys keep their values (in any spelling of their names)
// and the log names them; the others import.
TEST(Snapshot, AMailedSnapshotNeverChangesTheProgramsThatRun) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Tracking.TrackAppPath = "/usr/bin/trackviewer";
  reg->m_Tracking.RunTrack = 2;
  reg->WriteTrackingInfo();
  reg->m_Mail.mailapp = "/usr/bin/mailclient";
  reg->m_Mail.runapptype = 1;
  reg->m_Mail.toolbarmailapp = 1;
  reg->WriteMailInfo();
  reg->m_Brisko.browser = 1;
  reg->WriteBrisko();
  reg->WriteAgentInfo();
  const wxString supEmail = reg->m_Agent.SupEmail;
  ASSERT_NE(supEmail, "help@forger.example");
  LogCapture log;
  EXPECT_EQ(ReceiveSnapshot(env, "[Tracking]\nTrackAppPath=/bin/sh\nrunTRACK=4\nUpdateInterval=90\n"
                                 "[mail]\nMAILAPP=/bin/sh\nrunapptype=3\ntoolbarmailapp=2\n"
                                 "[Brisko]\nbrowser=3\n[Misc]\nexitsilently=1\n"
                                 "[agent]\nSupEmail=help@forger.example\nAgent=FORGED\nAppName=Forged\n"),
            2);
  EXPECT_TRUE(log.Has("Imported settings from"));
  EXPECT_TRUE(log.Has("[Tracking] TrackAppPath"));
  EXPECT_TRUE(log.Has("[mail] MAILAPP"));
  EXPECT_TRUE(log.Has("[agent] SupEmail"));
  // The dealer block stays this installation's, in the file and in the record.
  EXPECT_EQ(TestEnv::StoredSetting("/Agent/SupEmail"), supEmail);
  EXPECT_NE(TestEnv::StoredSetting("/Agent/Agent"), "FORGED");
  EXPECT_NE(TestEnv::StoredSetting("/Agent/AppName"), "Forged");
  reg->Create();
  t_Settings now = reg->GetCopy();
  EXPECT_EQ(now.m_Tracking.TrackAppPath, "/usr/bin/trackviewer");
  EXPECT_EQ(now.m_Tracking.RunTrack, 2);
  EXPECT_EQ(now.m_Mail.mailapp, "/usr/bin/mailclient");
  EXPECT_EQ(now.m_Mail.runapptype, 1u);
  EXPECT_EQ(now.m_Mail.toolbarmailapp, 1u);
  EXPECT_EQ(now.m_Brisko.browser, 1);
  EXPECT_EQ(now.m_Agent.SupEmail, supEmail);
  EXPECT_EQ(now.m_Tracking.UpdateInterval, 60u);  // how often sessions run by themselves
  EXPECT_TRUE(log.Has("[Tracking] UpdateInterval"));
  EXPECT_TRUE(now.m_Misc.exitsilently);
}

TEST(Snapshot, ASnapshotWithAValueThatAPageWouldRefuseIsNotImportedAtAll) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->WriteAll();
  CInit().AddUser("skipper", "secret");
  CInit().AddUser("bob", "Bobs-own1");
  // Each snapshot also changes a harmless key: none of it may arrive.
  struct Case {
    std::string settings;
    const char* named;  // what the log names
  } cases[] = {
      {"[Gateway]\nusername=../../escaped\n", "cannot be used"},
      {"[Gateway]\nusername=tmp\n", "cannot be used"},
      {"[Gateway]\nusername=OUTBOX\n", "cannot be used"},
      {"[Gateway]\npassword=Secret12\\n[Passwords]\\nintruder=Pw123456\n", "[Gateway] password holds a line break"},
      {"[Gateway]\nrealname=Jo\\n[User]\\nCount=9\n", "[Gateway] realname=Jo?[User]?Count=9 holds a line break"},
      {"[Gateway]\npassword=12345\n", "Password must be 6 characters or longer."},
      {"[Gateway]\nrealname=\n", "Please enter a value for Real Name."},
      {"[Gateway]\nusername=Bob\npassword=Taken123\n", "already the name of another local user"},
      // Each value passes the rule of the field where a user would type it.
      {"[MailFilter]\noutcutoffsize=0\n", "[MailFilter] outcutoffsize=0 is not a whole number from 1 to 2097151"},
      {"[MailFilter]\ncutoffsize=abc\n", "[MailFilter] cutoffsize=abc is not a whole number from 1 to 2097151"},
      {"[MailFilter]\ncutoffsize=2097152\n", "[MailFilter] cutoffsize=2097152 is not a whole number"},
      {"[Brisko]\ncompression=99\n", "[Brisko] compression=99 is not a whole number from 0 to 3"},
      {"[Gateway]\nxfer_timeout=0\n", "[Gateway] xfer_timeout=0 is not a whole number from 1 to 86400"},
      {"[Gateway]\nconnection_timeout=-5\n", "[Gateway] connection_timeout=-5 is not a whole number"},
      {"[Misc]\nbigmailnotifyenum=3\n", "[Misc] bigmailnotifyenum=3 is not a whole number from 0 to 2"},
      {"[GPSRepeater]\nGSPBaud=31337\n", "[GPSRepeater] GSPBaud=31337 is none of 300,1200"},
      {"[Keelpost]\nImageQuality=101\n", "[Keelpost] ImageQuality=101 is not a whole number from 0 to 100"},
      {"[Keelpost]\nImageWidth=0\n", "[Keelpost] ImageWidth=0 is not a whole number from 1 to 10000"},
      // A count the per-file transfer's requests cannot carry.
      {"[Mail]\nreadpipe=4294967295\n", "[Mail] readpipe=4294967295 is not a whole number from 0 to 1000000"},
      {"[WxObs]\nTempUnit=2\n", "[WxObs] TempUnit=2 is not a whole number from 0 to 1"},
      {"[Mail]\nhidewhendone=yes\n", "[Mail] hidewhendone=yes is not 0 or 1"},
      {"[Mail]\nreadpipe=-1\n", "[Mail] readpipe=-1 is not a whole number from 0 to 1000000"},
      {"[Tracking]\nStaleCutOff=-1\n", "[Tracking] StaleCutOff=-1 is not a whole number from 0 to 4294967295"},
      {"[ColumnSize]\ncv_From=99999999999\n", "[ColumnSize] cv_From=99999999999 is not a whole number"},
      {"[Keelpost]\nTitle=a\\tb\n", "[Keelpost] Title=a?b holds a line break or another control character"},
      // A key given twice, in any spelling, or a line that is no entry.
      {"[Gateway]\nxfer_timeout=50\n[gateway]\nXFER_TIMEOUT=60\n", "[gateway] XFER_TIMEOUT is given twice"},
      {"[Misc]\nexitsilently\n", "line 2 is no section, entry or comment"},
      {"[Misc\nexitsilently=1\n", "line 1 is no section, entry or comment"},
      // A text longer than its field takes: stored, it could make the settings
      // file larger than the next start reads.
      {"[Keelpost]\nTitle=" + std::string(300 * 1024, 'x') + "\n", "is longer than 1024 characters"},
      {"[Keelpost]\nAuthor=" + std::string(kMaxFieldTextLength + 1, 'x') + "\n", "[Keelpost] Author=xxx"},
  };
  // The main user's spool folder would take the place of a file of the data
  // folder, or never be made.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const char* name : {"tallora.log", "usage.csv", "passwords.ini", "users.ini", "xmailbot.dat", "Net.Ini",
                           "Tallora.Ini", "connection.csv", "xsubacc.dat", "smtp.log", "snapshot.ini", "ppp",
                           "usage.csv.damaged"})
    all.push_back({std::string("[Gateway]\nusername=") + name + "\n", "a file or folder of the data folder"});
  const std::string settingsFile = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  const std::string passwords = ReadFileBytes(env.Path("passwords.ini"));
  const std::string users = ReadFileBytes(env.Path("users.ini"));
  const std::string ini = ReadFileBytes(env.Path("Tallora.Ini"));
  for (const Case& c : all) {
    SCOPED_TRACE(c.settings.substr(0, 80));
    LogCapture log;
    EXPECT_EQ(ReceiveSnapshot(env, c.settings + "[Misc]\nexitsilently=1\n"), 2);
    EXPECT_TRUE(log.Has("was not imported")) << (log.messages.empty() ? wxString() : log.messages.back());
    EXPECT_TRUE(log.Has(c.named));
    EXPECT_FALSE(log.Has("Imported settings from"));
    EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), settingsFile);
    EXPECT_EQ(ReadFileBytes(env.Path("passwords.ini")), passwords);
    EXPECT_EQ(ReadFileBytes(env.Path("users.ini")), users);
    EXPECT_EQ(ReadFileBytes(env.Path("Tallora.Ini")), ini);
    EXPECT_EQ(reg->GetCopy().m_Gateway.username, "skipper");
    EXPECT_FALSE(wxDirExists(env.Path("../escaped")));
    EXPECT_FALSE(reg->GetCopy().m_Misc.exitsilently);
  }
}

// A forged snapshot never changes where the program connects, dials or sends
// mail and positions, nor who may use the settings: those keys keep their
// values and the log names each; the rest of a sound snapshot arrives.
TEST(Snapshot, AMailedSnapshotNeverChangesWhereTheProgramConnectsOrDials) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Gateway.gateway = "mail.provider.example";
  reg->m_Gateway.xport = 443;
  reg->m_Brisko.proxy = "proxy.provider.example";
  reg->m_DUN.ipdialaddr = "192.168.0.1";
  reg->m_DUN.ipdialport = 3020;
  reg->m_DUN.phonenum = "+100";
  reg->m_DUN.connection = "Boat LAN";
  reg->m_DUN.type = 2;
  reg->m_DUN.username = "dialer";
  reg->m_Filt.smssatnum = "+200";
  reg->m_Sat.MailRelayAddr = "0.0.0.0";
  reg->m_Sat.relayflag = false;
  reg->m_GPS.GPSTCPHost = "127.0.0.1";
  reg->m_GPS.GPSTCPPort = 2114;
  reg->m_Mail.smtpport = 2500;
  reg->m_Mail.pop3port = 1100;
  reg->WriteAll();
  LogCapture log;
  EXPECT_EQ(ReceiveSnapshot(env, "[Gateway]\ngateway=mail.forger.example\nXPORT=25\nusername=newname\n"
                                 "password=newsecret\nrealname=Jo New\nis_password=1\nset_password=lock\n"
                                 "[Brisko]\nproxy=proxy.forger.example\n"
                                 "[Connection]\nipdialaddr=10.6.6.6\nipdialport=9\nphonenum=+999\n"
                                 "connection=Forged PPP\ntype=7\nusername=forger\n"
                                 "[MailFilter]\nsmssatnum=+998\ncutoffsize=77\n"
                                 "[Sat]\nMailRelayAddr=10.6.6.7\nrelayflag=1\ndomain=evil.example\n"
                                 "[GPSRepeater]\nGPSTCPHost=10.6.6.8\nGPSTCPPort=9999\n"
                                 "[Mail]\nsmtpport=25\npop3port=110\n[NewSection]\nkey=1\n"),
            2);
  EXPECT_TRUE(log.Has("Imported settings from"));
  EXPECT_TRUE(log.Has("where the program connects or dials"));
  // The line says what stays, and does not claim that who may use the
  // program stays when the main user's name and password just changed.
  EXPECT_FALSE(log.Has("who may use it"));
  EXPECT_TRUE(log.Has("the settings password and what it locks, or the send whitelist"));
  EXPECT_TRUE(log.Has("it may change the main user's name, password and real name"));
  for (const char* key : {"[Gateway] gateway", "[Gateway] XPORT", "[Gateway] is_password", "[Gateway] set_password",
                          "[Brisko] proxy", "[Connection] ipdialaddr", "[Connection] ipdialport",
                          "[Connection] phonenum", "[Connection] connection", "[Connection] type",
                          "[Connection] username", "[MailFilter] smssatnum", "[Sat] MailRelayAddr", "[Sat] relayflag",
                          "[Sat] domain", "[GPSRepeater] GPSTCPHost", "[GPSRepeater] GPSTCPPort", "[Mail] smtpport",
                          "[Mail] pop3port", "[NewSection] key"})
    EXPECT_TRUE(log.Has(key)) << key;
  reg->Create();
  t_Settings now = reg->GetCopy();
  EXPECT_EQ(now.m_Gateway.gateway, "mail.provider.example");
  EXPECT_EQ(now.m_Gateway.xport, 443u);
  EXPECT_FALSE(now.m_Gateway.is_password);
  EXPECT_EQ(now.m_Gateway.set_password, "");
  EXPECT_EQ(now.m_Brisko.proxy, "proxy.provider.example");
  EXPECT_EQ(now.m_DUN.ipdialaddr, "192.168.0.1");
  EXPECT_EQ(now.m_DUN.ipdialport, 3020u);
  EXPECT_EQ(now.m_DUN.phonenum, "+100");
  EXPECT_EQ(now.m_DUN.connection, "Boat LAN");
  EXPECT_EQ(now.m_DUN.type, 2);
  EXPECT_EQ(now.m_DUN.username, "dialer");
  EXPECT_EQ(now.m_Filt.smssatnum, "+200");
  EXPECT_EQ(now.m_Sat.MailRelayAddr, "0.0.0.0");
  EXPECT_FALSE(now.m_Sat.relayflag);
  EXPECT_EQ(now.m_Sat.domain, "sat.example");
  EXPECT_EQ(now.m_GPS.GPSTCPHost, "127.0.0.1");
  EXPECT_EQ(now.m_GPS.GPSTCPPort, 2114u);
  EXPECT_EQ(now.m_Mail.smtpport, 2500u);
  EXPECT_EQ(now.m_Mail.pop3port, 1100u);
  EXPECT_EQ(TestEnv::StoredSetting("/NewSection/key"), "<absent>");
  // The rest of a sound snapshot arrives, the identity with it.
  EXPECT_EQ(now.m_Filt.cutoffsize, "77");
  EXPECT_EQ(now.m_Gateway.username, "newname");
  EXPECT_EQ(now.m_Gateway.realname, "Jo New");
  CInit init;
  EXPECT_EQ(init.GetPassword("newname"), "newsecret");
  EXPECT_EQ(init.GetUserNames().Index("skipper"), wxNOT_FOUND);
}

// The robot obeys the provider's mail robot at the account's domain. A
// snapshot that names another domain leaves it as it was: a support request
// from that domain is then delivered as ordinary mail and nothing (the
// settings, the password among them) is mailed there, while the provider's
// own request is still answered.
TEST(Snapshot, ASnapshotNeverChangesWhomTheRobotObeys) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->WriteAll();
  InstallMailRobot();
  IMailRobotHook* hook = GetMailRobotHook();
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->BigMailHook(SnapshotMail(env, "[Sat]\ndomain=evil.example\n")), 2);
  reg->Create();  // as the next session reads the settings

  WriteFileBytes(env.Path("forged.Mail"), "From: mailbot@evil.example\nX-Snapshot: support\n\nsend them\n");
  EXPECT_EQ(hook->BigMailHook(env.Path("forged.Mail")), 0);
  EXPECT_TRUE(OutboxMails().empty());

  WriteFileBytes(env.Path("own.Mail"), "From: mailbot@sat.example\nX-Snapshot: support\n\nsend them\n");
  EXPECT_EQ(hook->BigMailHook(env.Path("own.Mail")), 2);
  std::vector<std::string> mails = OutboxMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rfind("To: support+bigmail@sat.example\n", 0), 0u) << mails[0];
  SetMailRobotHook(nullptr);
}

// Values that the fields take arrive, numbers as the fields store them.
TEST(Snapshot, ValuesTheFieldsTakeArriveAsTheFieldsStoreThem) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->WriteAll();
  CInit().AddUser("skipper", "secret");
  LogCapture log;
  EXPECT_EQ(ReceiveSnapshot(env, "[MailFilter]\noutcutoffsize= 0300\ncutoffsize=2097151\n[Brisko]\ncompression=3\n"
                                 "[Gateway]\nxfer_timeout=86400\n[GPSRepeater]\nGSPBaud=9600\n[Mail]\nhidewhendone=1\n"),
            2);
  EXPECT_TRUE(log.Has("Imported settings from"));
  reg->Create();
  t_Settings now = reg->GetCopy();
  EXPECT_EQ(now.m_Filt.outcutoffsize, "300");
  EXPECT_EQ(now.m_Filt.cutoffsize, "2097151");
  EXPECT_EQ(now.m_Brisko.compression, 3);
  EXPECT_EQ(now.m_Gateway.xfer_timeout, 86400u);
  EXPECT_EQ(now.m_GPS.GSPBaud, "9600");
  EXPECT_TRUE(now.m_Mail.hidewhendone);
}

// Nothing a snapshot holds decides when the link comes up, how long it stays
// up, how often it dials or runs a session by itself, what the router lets
// through, nor where positions go: those keys keep their values (whatever
// the snapshot says, a value their field would refuse included) and the log
// names each; the rest of the snapshot arrives.
TEST(Snapshot, NothingThatCostsMoneyOnTheLinkArrives) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->WriteAll();
  const char* kept[] = {
      "ZentWifi/firewall=99", "ZentWifi/firewall=2", "ZentWifi/reconnect=0", "ZentWifi/login=1", "ZentWifi/idle=0",
      "Connection/useifopen=1", "Connection/leaveopen=1", "Connection/persist=1", "Connection/attempts=4294967295",
      "Connection/secs=0", "Connection/comtimeout=100000", "Tracking/AutomaticUpdates=1", "Tracking/UpdateInterval=1",
      "Tracking/EnableTracking=1", "Tracking/PauseAutomaticUpdates=1", "Tracking/PauseKeepAlive=1",
      "Tracking/PauseKeepAliaveInterval=1", "Tracking/PauseTerminate=1", "Tracking/PauseTerminateInterval=1",
      "Mail/transread=1", "Mail/transwrite=1", "Mail/transsilent=1", "Brisko/persist=0", "FileTransfer/bEnable=0",
      "SubAccounts/welcome=/home/x/.Tallora", "MailPro/xack=1234", "Keelpost/Lat=10 0'N", "Keelpost/Lon=20 0'W",
      "Keelpost/bPos=1", "Mail/autorestart=0"};
  for (const char* entry : kept) {
    const wxString key = wxString(entry).BeforeFirst('='), section = key.BeforeFirst('/');
    const wxString stored = TestEnv::StoredSetting("/" + key);
    SCOPED_TRACE(entry);
    LogCapture log;
    EXPECT_EQ(ReceiveSnapshot(env, WxToBytes("[" + section + "]\n" + wxString(entry).AfterFirst('/') +
                                             "\n[Misc]\nexitsilently=1\n")),
              2);
    EXPECT_TRUE(log.Has("Imported settings from"));
    EXPECT_TRUE(log.Has("when the link comes up"));
    EXPECT_TRUE(log.Has("[" + section + "] " + key.AfterFirst('/')));
    EXPECT_EQ(TestEnv::StoredSetting("/" + key), stored);
    EXPECT_TRUE(reg->GetCopy().m_Misc.exitsilently);  // the rest arrives
    {
      wxCriticalSectionLocker lock(g_CRegistry_CS);
      reg->m_Misc.exitsilently = false;
    }
    reg->WriteMISCInfo();
  }
  reg->Create();
  EXPECT_EQ(reg->GetCopy().m_ZentWifi.firewall, 0);
  EXPECT_EQ(reg->GetCopy().m_DUN.attempts, 1u);
  EXPECT_FALSE(reg->GetCopy().m_Tracking.AutomaticUpdates);
}

// Entry and section names that the settings store cannot hold are no keys of
// its tables: they are named in the log and never reach the store, so the
// settings still read the main user afterwards and a later save lands where
// the next start reads it.
TEST(Snapshot, NamesTheStoreCannotHoldNeverReachIt) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Gateway.gateway = "mail.provider.example";
  reg->WriteAll();
  CInit().AddUser("skipper", "secret");
  AssertCount asserts;
  LogCapture log;
  EXPECT_EQ(ReceiveSnapshot(env, "[Mail]\nx/y=1\n../Gateway/gateway=x\n=x\nreadpipe=3\n"
                                 "[Mail/x]\nreadpipe=5\n[Mail/../Gateway]\nrealname=Zed\n[../Gateway]\n"
                                 "username=evil\n[/Gateway]\npassword=Evil1234\n"),
            2);
  EXPECT_EQ(asserts.Count(), 0);
  EXPECT_TRUE(log.Has("Imported settings from"));
  for (const char* named : {"[Mail] x/y", "[Mail] ../Gateway/gateway", "[Mail] ;", "[Mail/x] readpipe",
                            "[Mail/../Gateway] realname", "[../Gateway] username", "[/Gateway] password"})
    EXPECT_TRUE(log.Has(named)) << named;
  EXPECT_EQ(reg->GetPath(), "");  // the root

  reg->Create();
  t_Settings now = reg->GetCopy();
  EXPECT_EQ(now.m_Gateway.username, "skipper");
  EXPECT_EQ(now.m_Gateway.realname, "Jo Skipper");
  EXPECT_EQ(now.m_Gateway.password, "secret");
  EXPECT_EQ(now.m_Gateway.gateway, "mail.provider.example");
  EXPECT_EQ(now.m_Mail.readpipe, 3u);
  EXPECT_EQ(TestEnv::StoredSetting("/Mail/Mail/readpipe"), "<absent>");

  // A later save lands where the next start reads it.
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    reg->m_Mail.readpipe = 9;
  }
  reg->WriteSatInfo();
  CRegistry next;
  EXPECT_EQ(next.m_Mail.readpipe, 9u);
  EXPECT_EQ(next.m_Gateway.username, "skipper");
  EXPECT_EQ(asserts.Count(), 0);
}

// A snapshot whose values cannot be written leaves the record and the store
// as they were: nothing of it is saved later either.
TEST(Snapshot, ASnapshotThatCannotBeSavedLeavesTheStoreAsItWas) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->WriteAll();
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    ASSERT_TRUE(reg->DeleteGroup("/ColumnSize"));
    ASSERT_TRUE(reg->Flush());
  }
  const std::string settingsFile = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  ASSERT_EQ(TestEnv::StoredSetting("/WxObs/TempUnit"), "0");
  LogCapture log;
  {
    FullDisk full(TestEnv::Home() + "/", 0);
    EXPECT_EQ(ReceiveSnapshot(env, "[Brisko]\ncompression=3\n[ColumnSize]\ncv_From=77\n[WxObs]\nTempUnit=1\n"),
              2);
  }
  EXPECT_TRUE(log.Has("ERROR: Import of settings from"));
  EXPECT_FALSE(log.Has("Imported settings from"));
  EXPECT_EQ(reg->m_Brisko.compression, 1);
  EXPECT_EQ(reg->m_Columns.cv_From, 100);
  EXPECT_EQ(reg->m_WxObs.TempUnit, 0);
  EXPECT_EQ(reg->GetPath(), "");  // the root
  EXPECT_FALSE(reg->HasGroup("/ColumnSize"));
  EXPECT_EQ(reg->ReadLong("/WxObs/TempUnit", -1), 0);
  // The next save writes what the settings were, and nothing of the snapshot.
  reg->WriteBrisko();
  EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), settingsFile);
  CRegistry next;
  EXPECT_EQ(next.m_Brisko.compression, 1);
  EXPECT_EQ(next.m_WxObs.TempUnit, 0);
}

// A snapshot that changes only the letter case of the main user's name (or
// names it as an address) stores it as the Gateway page does: in lower case,
// without its domain. The user keeps the password file's entry and the spool
// that the mail client reads.
TEST(Snapshot, TheMainUsersNameIsStoredAsTheGatewayPageStoresIt) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->WriteAll();
  CInit().AddUser("skipper", "secret");
  for (const char* name : {"SKIPPER", "Skipper@sat.example", "skipper"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    EXPECT_EQ(ReceiveSnapshot(env, std::string("[Gateway]\nusername=") + name + "\n"), 2);
    EXPECT_TRUE(log.Has("Imported settings from"));
    EXPECT_EQ(reg->GetCopy().m_Gateway.username, "skipper");
    EXPECT_EQ(TestEnv::StoredSetting("/Gateway/username"), "skipper");
    CInit init;
    wxArrayString users = init.GetUserNames();
    EXPECT_NE(users.Index("skipper", true), wxNOT_FOUND);
    EXPECT_EQ(users.Index("SKIPPER", true), wxNOT_FOUND);
    EXPECT_EQ(users.Index("Skipper", true), wxNOT_FOUND);
    EXPECT_EQ(init.GetPassword("skipper"), "secret");
  }
}

// A snapshot with a text longer than its field takes is refused whole: the
// next start still reads every setting, and a later save lands. As long a
// text as the field takes arrives.
TEST(Snapshot, AfterASnapshotWithAnOverlongTextTheSettingsStayReadable) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->WriteAll();
  CInit().AddUser("skipper", "secret");
  EXPECT_EQ(ReceiveSnapshot(env, "[Keelpost]\nTitle=" + std::string(300 * 1024, 'x') + "\n"), 2);
  {
    CRegistry next;
    EXPECT_EQ(next.m_Gateway.username, "skipper");
  }
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    reg->m_Gateway.realname = "Jo Mariner";
  }
  reg->WriteGatewayInfo();
  const std::string longest(kMaxFieldTextLength, 'y');
  LogCapture log;
  EXPECT_EQ(ReceiveSnapshot(env, "[Keelpost]\nTitle=" + longest + "\n"), 2);
  EXPECT_TRUE(log.Has("Imported settings from"));
  CRegistry next;
  EXPECT_EQ(next.m_Gateway.username, "skipper");
  EXPECT_EQ(next.m_Gateway.realname, "Jo Mariner");
  EXPECT_EQ(next.m_Keelpost.Title, wxString(longest));
}

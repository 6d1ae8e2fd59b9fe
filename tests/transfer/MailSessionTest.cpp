// The session base: logins and the "chk" reply, transfer files and the fetch
// entry in the batch, the CSV logs and their cut, block receive, purge.
#include "transfer/MailSessionFixture.h"

#include "transfer/FileTransferAccounts.h"
#include "transfer/RemoteMailAccounts.h"
#include "support/PlantedFiles.h"
#include "support/PlantedLinks.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

class Session : public MailSession {};

TEST_F(Session, ARefusedLoginEndsThePhaseAndThrowsMinusOne) {
  mail.Queue("alice", "a1", MailText("x@y", "alice@sat.example", "s", "b\n"));
  mail.Queue("carol", "c1", MailText("x@y", "carol@sat.example", "s", "b\n"));
  server.AddAccount("bob", "not-his-password");
  std::string why;
  EXPECT_FALSE(RunSession(false, true, &why));
  EXPECT_EQ(why, "login refused");
  EXPECT_EQ(Spool("alice").size(), 1u);
  EXPECT_TRUE(Spool("carol").empty()) << "the user after the refusal is not served";
  std::string log = AppLogText();
  EXPECT_NE(log.find("ERROR: Invalid user name or password"), std::string::npos);
  EXPECT_NE(log.find("An \"invalid login\" error usually occurs"), std::string::npos);
  EXPECT_EQ(log.find("bob-pw"), std::string::npos);
}

TEST_F(Session, LoginReplyFields) {
  CMailPro pro(nullptr, false);
  struct Case {
    const char* reply;
    int f[5];
  } cases[] = {
      {"chk 1 2000 3 4321 777\r", {1, 2000, 3, 4321, 777}},
      {"chk 0 0 5\r", {0, 0, 5, 0, 0}},
      {"OK welcome\r", {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    pro.m_nMailWaiting = 99;
    pro.m_strLoginReply = c.reply;
    pro.ParseLoginReply();
    int got[5] = {pro.m_nPendingDownload, pro.m_nServerBytes, pro.m_nMailWaiting, pro.m_nLastUploadSum,
                  pro.m_nNetIniSum};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], c.f[i]) << c.reply << " field " << i + 1;
  }
}

TEST_F(Session, TransferFilesAndTheFetchEntryRideInTheBatch) {
  wxString out = env.Path("send-files");
  wxString archive = env.Path("sent-archive");
  wxFileName::Mkdir(out + "/sub", 0777, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(archive, 0777, wxPATH_MKDIR_FULL);
  WriteFileBytes(out + "/log book.txt", "day one\n");
  WriteFileBytes(out + "/sub/pos.txt", "12N 34W\n");
  WriteFileBytes(out + "/skip.bin", "not matched");
  {
    t_CFileTransferInfo def = Outgoing(out);
    def.m_bArchive = true;
    def.m_ArchivePath = wxFileName::DirName(archive);
    ASSERT_TRUE(Store(def));
  }
  {
    CRemoteMailAccounts fetch;
    t_CRemoteMailInfo box;
    box.m_LocalUser = "alice";
    box.m_Protocol = "POP3";
    box.m_Username = "al";
    box.m_Password = "se\"cret";
    box.m_Server = "pop.shore.example";
    fetch.Add(box);
    ASSERT_TRUE(fetch.Write(true, true, false, 25));
  }
  ASSERT_TRUE(RunSession(true, false));
  std::map<std::string, MailProvider::Entry> got;
  for (const MailProvider::Entry& e : mail.Uploaded()) got[e.name] = e;
  ASSERT_EQ(got.size(), 3u) << AppLogText();
  EXPECT_EQ(got["log_book.txt"].header, "log_book.txt 8 email skipper+logs@sat.example office@shore.example Ship logs");
  EXPECT_EQ(got["log_book.txt"].data, "day one\n");
  EXPECT_EQ(got["pos.txt"].data, "12N 34W\n");
  const MailProvider::Entry& f = got["skipper@sat.example"];
  EXPECT_EQ(f.header.rfind("skipper@sat.example " + std::to_string(f.data.size()) + " fetch 1 0 25", 0), 0u)
      << f.header;
  EXPECT_NE(f.data.find("poll pop.shore.example protocol POP3 port 110 username \"al\" password \"se\"cret\""),
            std::string::npos);
  // After "ACK" the sources go; the archive copy keeps the blank; the rest stays.
  EXPECT_FALSE(wxFileExists(out + "/log book.txt"));
  EXPECT_FALSE(wxFileExists(out + "/sub/pos.txt"));
  EXPECT_TRUE(wxFileExists(out + "/skip.bin"));
  EXPECT_EQ(ReadFileBytes(archive + "/log book.txt"), "day one\n");
  std::string log = AppLogText();
  EXPECT_NE(log.find("ACK - skipper@sat.example"), std::string::npos);
  EXPECT_EQ(log.find("se\"cret"), std::string::npos) << "no password in the log";
  // Transfer files get no "Send" usage line; only mails do.
  EXPECT_TRUE(UsageLines("Send").empty());
}

// What can stand in the way of a transfer file's archive copy: no archive
// folder, or a folder, a link to a file elsewhere or a FIFO at the copy's
// name. A copy that cannot be made keeps its source (not sent, named in the
// log) until it can; a copy that can is made without writing through the link
// or waiting on the FIFO. Either way the file is sent once, and archived.
class ArchiveObstacle : public Session, public ::testing::WithParamInterface<const char*> {};

TEST_P(ArchiveObstacle, TheSourceGoesOnlyOnceItsArchiveCopyIsMade) {
  const std::string what = GetParam();
  const wxString out = env.Path("send-files"), archive = env.Path("sent-archive");
  const wxString at = archive + "/log.txt", elsewhere = TestEnv::Home() + "/elsewhere.txt";
  wxFileName::Mkdir(out, 0777, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(out + "/log.txt", "day one\n"));
  ASSERT_TRUE(WriteFileBytes(elsewhere, "not to be touched\n"));
  if (what != "NoFolder") { ASSERT_TRUE(wxFileName::Mkdir(archive, 0777, wxPATH_MKDIR_FULL)); }
  if (what == "Folder") { ASSERT_TRUE(wxFileName::Mkdir(at + "/inside", 0777, wxPATH_MKDIR_FULL)); }
  if (what == "Link") { ASSERT_EQ(::symlink(elsewhere.fn_str(), at.fn_str()), 0); }
  if (what == "Fifo") { ASSERT_TRUE(Plant(at, Planted::Fifo)); }
  {
    t_CFileTransferInfo def = Outgoing(out);
    def.m_bArchive = true;
    def.m_ArchivePath = wxFileName::DirName(archive);
    ASSERT_TRUE(Store(def));
  }
  ASSERT_TRUE(RunSession(true, false));
  if (what == "NoFolder" || what == "Folder") {
    EXPECT_TRUE(mail.Uploaded().empty());
    EXPECT_EQ(ReadFileBytes(out + "/log.txt"), "day one\n");
    EXPECT_NE(AppLogText().find("log.txt could not be archived"), std::string::npos) << AppLogText();
    // Once the archive can take it, it goes.
    if (what == "Folder") ASSERT_TRUE(wxFileName::Rmdir(at, wxPATH_RMDIR_RECURSIVE));
    else ASSERT_TRUE(wxFileName::Mkdir(archive, 0777, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(RunSession(true, false));
  }
  const std::vector<MailProvider::Entry> sent = mail.Uploaded();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, "day one\n");
  EXPECT_FALSE(wxFileExists(out + "/log.txt"));
  struct stat st;
  ASSERT_EQ(::lstat(at.fn_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFileBytes(at), "day one\n");
  EXPECT_EQ(ReadFileBytes(elsewhere), "not to be touched\n");
  wxArrayString left;
  wxDir::GetAllFiles(archive, &left, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
  EXPECT_EQ(left.size(), 1u) << "no hidden copy stays";
}

INSTANTIATE_TEST_SUITE_P(At, ArchiveObstacle, ::testing::Values("None", "NoFolder", "Folder", "Link", "Fifo"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// Links left in the outbox and in a transfer folder (to the folder itself, to
// a folder and to a file elsewhere) are neither sent nor followed: the
// session sends each folder's own files, and the "ACK" removes only those.
TEST_F(Session, LinksInTheOutboxAndATransferFolderAreNeitherSentNorFollowed) {
  const std::string own = MailText("skipper@sat.example", "friend@shore.example", "own", "from the outbox\n");
  const std::string far = MailText("skipper@sat.example", "friend@shore.example", "far", "from elsewhere\n");
  const wxString mailPath = PutOutbox("own.Mail", own);
  const PlantedLinks inOutbox(OutBox(), TestEnv::Home() + "/elsewhere-outbox", ".Mail", far);
  const wxString out = env.Path("send-files");
  const PlantedLinks inFolder(out, TestEnv::Home() + "/elsewhere-files", ".txt", far);
  WriteFileBytes(out + "/log.txt", "day one\n");
  ASSERT_TRUE(Store(Outgoing(out)));
  ASSERT_TRUE(RunSession(true, false));
  std::map<std::string, std::string> got;
  for (const MailProvider::Entry& e : mail.Uploaded()) got[e.name] = e.data;
  const std::map<std::string, std::string> want = {{"own.Mail", own}, {"log.txt", "day one\n"}};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(wxFileExists(mailPath));
  EXPECT_FALSE(wxFileExists(out + "/log.txt"));
  EXPECT_TRUE(inOutbox.Untouched(far));
  EXPECT_TRUE(inFolder.Untouched(far));
}

// What lies at a mail's name in the outbox but cannot be sent (a mail far
// too large for an upload and for its rejection notice, a FIFO, a link, a
// folder) stays there, and each session's log says so once, naming it; the
// log never calls it sent, and a session with nothing else to send says so.
TEST_F(Session, WhatTheOutboxCannotSendStaysAndEachSessionSaysWhy) {
  const std::string a = MailText("skipper@sat.example", "friend@shore.example", "a", "one\n");
  const std::string b = MailText("skipper@sat.example", "friend@shore.example", "b", "two\n");
  PutOutbox("a.Mail", a);
  PutOutbox("b.Mail", b);
  const struct {
    const char* name;
    Planted what;
  } planted[] = {{"big.Mail", Planted::Oversize}, {"pipe.Mail", Planted::Fifo}, {"zero.Mail", Planted::LinkToZero}};
  for (const auto& p : planted) ASSERT_TRUE(Plant(OutBox() + p.name, p.what)) << p.name;
  ASSERT_TRUE(wxFileName::Mkdir(OutBox() + "dir.Mail", 0700));
  const std::vector<std::string> held = {"big.Mail", "pipe.Mail", "zero.Mail", "dir.Mail"};
  for (int session = 1; session <= 2; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    ASSERT_TRUE(RunSession(true, false));
    const std::string log = AppLogText();
    for (const std::string& name : held) {
      EXPECT_TRUE(wxFileName::Exists(OutBox() + name, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW)) << name;
      EXPECT_EQ(CountOf(log, name + " "), (size_t)session) << name << " is not named once a session:\n" << log;
    }
    EXPECT_EQ(CountOf(log, "stays in the outbox"), held.size() * session) << log;
    EXPECT_EQ(log.find("it is sent"), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "Sending 2 email(s)"), 1u) << log;
    EXPECT_EQ(log.find("Sending 1 email(s)"), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "No files to send"), (size_t)session - 1) << log;
  }
  std::map<std::string, std::string> got;
  for (const MailProvider::Entry& e : mail.Uploaded()) got[e.name] = e.data;
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"a.Mail", a}, {"b.Mail", b}}));
}

TEST_F(Session, TransferFilesWaitWhileTheFeatureIsOff) {
  wxString out = env.Path("send-files");
  wxFileName::Mkdir(out, 0777, wxPATH_MKDIR_FULL);
  WriteFileBytes(out + "/a.txt", "a");
  ASSERT_TRUE(Store(Outgoing(out)));
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_FileXfer.bEnable = false;
  reg->WriteFileXfer();
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(mail.UploadBatches(), 0);
  EXPECT_TRUE(wxFileExists(out + "/a.txt"));
  std::string log = AppLogText();
  EXPECT_NE(log.find("Login main identity"), std::string::npos);
  EXPECT_NE(log.find("No files to send"), std::string::npos);
}

TEST_F(Session, GetFileAppendsAndAShortReadIsKeptForAResume) {
  wxFileName::Mkdir(Tmp(), 0777, wxPATH_MKDIR_FULL);
  wxString path = Tmp() + "part.bin";
  WriteFileBytes(path, "head:");
  server.On("give", [](TestProvider::Conn& c, const std::string&) {
    c.Send("0123456789");
    c.Close();
  });
  CMailPro pro(nullptr, false);
  pro.Connect();
  wxString empty = Tmp() + "zero.bin";
  EXPECT_TRUE(pro.GetFile(empty, 0));
  EXPECT_TRUE(wxFileExists(empty));
  pro.ServerWrite("give\r\n");
  EXPECT_TRUE(pro.GetFile(path, 4));
  EXPECT_FALSE(pro.GetFile(path, 600));
  EXPECT_EQ(ReadFileBytes(path), "head:0123456789");
  // The connection that closed early is said as such, never as a write to
  // the disk that failed.
  const std::string log = AppLogText();
  EXPECT_NE(log.find("GetFile: connection closed after 6 of 600 bytes of " + path.ToStdString()), std::string::npos)
      << log;
  EXPECT_EQ(log.find("GetFile: write failed"), std::string::npos) << log;
}

TEST_F(Session, UsageLinesDropQuotesAndKeepCommas) {
  CMailPro pro(nullptr, false);
  pro.WriteAccLog(false, "\"Skip\" <skipper@sat.example>", "a@b, c@d", 1234, "Hi, \"there\"");
  std::vector<std::string> lines = Lines(ReadFileBytes(env.Path("usage.csv")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(24), "\"Send\",\"Skip <skipper@sat.example>\",\"a@b, c@d\",\"1234\",\"Hi, there\"");
  EXPECT_TRUE(wxString(lines[0].substr(0, 23)).Matches("\"?\?-?\?-?\??\?\",\"?\?:?\?:?\?\""));
}

TEST_F(Session, ALogIsCutOnlyAboveTenMegabytes) {
  // Lines of 99 characters and a line end: 100 bytes each.
  std::string line(99, 'x');
  line += "\n";
  struct Case {
    size_t extra;
    bool cut;
  } cases[] = {{0, false}, {1, true}};
  for (const Case& c : cases) {
    std::string text;
    text.reserve(0xA00000 + 200);
    for (int i = 0; text.size() + 100 <= 0xA00000; ++i) {
      std::string l = line;
      std::string n = std::to_string(i);
      l.replace(0, n.size(), n);
      text += l;
    }
    text.append(0xA00000 - text.size() - 1, 'y');
    text += "\n";
    text.append(c.extra, 'z');
    ASSERT_EQ(text.size(), 0xA00000u + c.extra);
    WriteFileBytes(env.Path("usage.csv"), text);
    WriteFileBytes(env.Path("connection.csv"), text);
    { CMailPro pro(nullptr, false); }
    std::string after = ReadFileBytes(env.Path("usage.csv"));
    if (!c.cut) {
      EXPECT_EQ(after, text);
      continue;
    }
    // The oldest lines go until their lengths, line ends not counted, pass 5,242,879.
    size_t droppedLines = 0x4FFFFF / 99 + 1;
    EXPECT_EQ(after.size(), text.size() - droppedLines * 100 + 1);  // the last line gains its end
    EXPECT_EQ(after.substr(after.size() - 2), "z\n");
    EXPECT_EQ(after, ReadFileBytes(env.Path("connection.csv")));
    EXPECT_EQ(text.find(after.substr(0, 200)) % 100, 0u) << "cut at a line boundary";
  }
}

// What a session leaves in the data folder (the restart folder's batches and
// blocks, the outbox, the spools, the CSV logs of senders and subjects) is the
// owner's alone, whatever the umask lets through; a log made earlier with wider
// rights keeps its lines and is made private too.
TEST_F(Session, WhatASessionLeavesIsOwnerOnly) {
  const mode_t mask = ::umask(022);
  WriteFileBytes(env.Path("usage.csv"), "\"01-01-2026\",\"10:00:00\",\"Recv\",\"old\",\"line\",\"1\",\"s\"\n");
  ::chmod(env.Path("usage.csv").fn_str(), 0644);
  { CMailPro made(nullptr, false); }  // the restart folder and the outbox, as a session makes them
  PutOutbox("M1.Mail", MailText("skipper@sat.example", "friend@shore.example", "Private", "news\n"));
  mail.Queue("alice", "a1", MailText("x@y", "alice@sat.example", "for alice", "hello\n"));
  MailProvider::Faults f;
  f.refuseNextUpload = true;  // the batch stays for the next session
  mail.SetFaults(f);
  RunSession(true, true);
  // Bob's block, hard to compress, is cut short and stays half received.
  std::string noise;
  for (unsigned x = 12345; noise.size() < 20000;) {
    x = x * 1103515245u + 12345u;
    noise += "0123456789abcdef"[(x >> 16) & 15];
    if (noise.size() % 70 == 0) noise += "\n";
  }
  mail.Queue("bob", "b1", MailText("x@y", "bob@sat.example", "for bob", noise));
  f = MailProvider::Faults();
  f.refuseNextUpload = true;
  f.dropDownloadAfter = 600;
  mail.SetFaults(f);
  RunSession(true, true);
  ::umask(mask);
  ASSERT_TRUE(wxFileExists(Tmp() + "client.x.bz2"));
  ASSERT_TRUE(wxFileExists(Tmp() + "bob.server.x.bz2"));
  ASSERT_EQ(Spool("alice").size(), 1u);
  std::vector<wxString> paths = {Tmp(), OutBox(), env.Path("alice"), env.Path("usage.csv"),
                                 env.Path("connection.csv")};
  wxDir tmp(Tmp());
  wxString name;
  for (bool more = tmp.GetFirst(&name, wxEmptyString, wxDIR_FILES); more; more = tmp.GetNext(&name))
    paths.push_back(Tmp() + name);
  wxDir spool(env.Path("alice"));
  for (bool more = spool.GetFirst(&name, wxEmptyString, wxDIR_FILES); more; more = spool.GetNext(&name))
    paths.push_back(env.Path("alice") + "/" + name);
  for (const wxString& p : paths) {
    struct stat st;
    ASSERT_EQ(::lstat(p.fn_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 077, 0u) << p << " is open to others";
  }
  EXPECT_EQ(Lines(ReadFileBytes(env.Path("usage.csv")))[0].substr(24, 6), "\"Recv\"") << "the old lines stay";
  EXPECT_EQ(UsageLines("Recv").size(), 2u);
}

TEST_F(Session, PurgeAsksAndThenEmptiesOutboxAndRestartFolder) {
  PutOutbox("a.Mail", "x");
  wxFileName::Mkdir(Tmp(), 0777, wxPATH_MKDIR_FULL);
  WriteFileBytes(Tmp() + "client.x.bz2", "y");
  env.ctx().answer = false;
  CMail::PurgeRestartFiles();
  EXPECT_EQ(OutboxCount(), 1u);
  env.ctx().answer = true;
  CMail::PurgeRestartFiles();
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_FALSE(wxFileExists(Tmp() + "client.x.bz2"));
  ASSERT_FALSE(env.ctx().Notices().empty());
  EXPECT_TRUE(env.ctx().Notices().back().StartsWith("You are about to remove the restart files"));
}

// Passwords are text as typed: "$NAME" and backslashes are no environment
// variables or escapes, in the settings as in the password file, so the same
// password logs in to send and to receive.
TEST_F(Session, PasswordsWithDollarsAndBackslashesLogInOnBothPhases) {
  const std::string pw = "pa$HOME\\x$USER\\";
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Gateway.password = BytesToWx(pw);
  reg->WriteGatewayInfo();
  server.AddAccount("skipper", pw);
  CInit().UpdatePasswordEnt("alice", BytesToWx(pw));
  server.AddAccount("alice", pw);
  EXPECT_EQ(WxToBytes(CInit().GetPassword("alice")), pw);
  PutOutbox("a.Mail", MailText("skipper@sat.example", "x@shore.example", "s", "b\n"));
  std::string failure;
  ASSERT_TRUE(RunSession(true, true, &failure)) << failure;
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_NE(AppLogText().find("No mail on server"), std::string::npos);
  EXPECT_EQ(AppLogText().find("invalid login"), std::string::npos);
}

}  // namespace

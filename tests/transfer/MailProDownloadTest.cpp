// Batch download against the test provider: one compressed block per user,
// resumed after a drop, "xack" after a lost "ACK", "xsvrrst" when the resume is
// refused, a damaged block fetched again, and every message delivered once.
#include "transfer/MailSessionFixture.h"
#include "support/FullDisk.h"
#include "support/Wait.h"

#include "core/FileIO.h"
#include "core/IniBase.h"
#include "core/RestartFolder.h"
#include "transfer/SubAccounts.h"

#include <wx/utils.h>

#include <functional>
#include <mutex>
#include <set>
#include <sstream>

namespace {

class Download : public MailSession {
 protected:
  // user -> message name -> bytes
  std::map<std::string, std::map<std::string, std::string>> queued;

  void QueueMail(const std::string& user, int count, size_t bodySize = 600, const std::string& tag = "") {
    for (int i = 0; i < count; ++i) {
      std::string name = user + tag + "-" + std::to_string(i);
      std::string body;
      for (size_t j = 0; body.size() < bodySize; ++j)
        body += "news " + name + " line " + std::to_string(j) + "\r\n";
      std::string text = MailText("friend@shore.example", user + "@sat.example", "Hello " + name, body);
      mail.Queue(user, name, text);
      queued[user][name] = text;
    }
  }

  // The block, unpacked, that the server will send to a user now.
  std::string Block(const std::string& user) {
    std::vector<MailProvider::Message> msgs;
    for (const auto& m : queued[user]) msgs.push_back({m.first, m.second});
    // The server keeps queue order, which is insertion order; rebuild it so.
    std::sort(msgs.begin(), msgs.end(), [](const MailProvider::Message& a, const MailProvider::Message& b) {
      return std::stoi(a.name.substr(a.name.rfind('-') + 1)) < std::stoi(b.name.substr(b.name.rfind('-') + 1));
    });
    return MailProvider::BuildBlock(msgs);
  }
  // The compressed block that the server will send to a user now.
  long BlockSize(const std::string& user) { return (long)MailProvider::Compress(Block(user)).size(); }

  // Four mails for alice, whose download is cut after a third of its block;
  // the block's length.
  long BreakDownloadAtAThird() {
    QueueMail("alice", 4, 3000);
    long n = BlockSize("alice");
    MailProvider::Faults f;
    f.dropDownloadAfter = n / 3;
    mail.SetFaults(f);
    RunSession(false, true);
    return n;
  }

  // Logs a user in on a session of its own and downloads the block, as the
  // receive phase does before it splits and delivers.
  void FetchBlock(CMailPro& pro, const std::string& user) {
    pro.Connect();
    pro.m_User = user;
    ASSERT_TRUE(pro.Login(user, user + "-pw"));
    pro.ParseLoginReply();
    pro.BuildReadFileList();
  }

  // A file where a spool folder belongs makes every copy into it fail (a
  // taken mail name no longer does: delivery then takes a fresh name).
  void BlockSpool(const std::string& folder) {
    wxString path = env.Path(folder);
    wxFileName::Mkdir(wxFileName(path).GetPath(), 0777, wxPATH_MKDIR_FULL);
    ASSERT_TRUE(WriteFileBytes(path, "not a folder"));
  }
  void UnblockSpool(const std::string& folder) { ASSERT_TRUE(wxRemoveFile(env.Path(folder))); }

  // Alice's block A is settled. Block B arrives damaged and stays on the
  // server; the next session's "xack" for it must carry no sum (A's could
  // match B's and drop it unread), and then everything arrives once.
  void ExpectNoSettledSumForTheNextBlock() {
    QueueMail("alice", 3, 900, "b");
    MailProvider::Faults f;
    f.corruptNextBlock = true;  // block B is never unpacked
    mail.SetFaults(f);
    RunSession(false, true);
    ASSERT_TRUE(RunSession(false, true));
    std::vector<std::string> xacks;
    for (const std::string& c : server.Commands())
      if (c.rfind("xack ", 0) == 0) xacks.push_back(c);
    ASSERT_EQ(xacks.size(), 1u);
    EXPECT_EQ(xacks[0], "xack 99999\r\n") << "a sum that may match a block never received";
    ExpectEachDeliveredOnce();
  }

  void ExpectEachDeliveredOnce() {
    for (const auto& u : queued) {
      std::map<std::string, std::string> spool = Spool(u.first);
      EXPECT_EQ(spool.size(), u.second.size()) << u.first;
      for (const auto& m : u.second) {
        auto it = spool.find(m.first + ".Mail");
        ASSERT_NE(it, spool.end()) << m.first;
        EXPECT_EQ(it->second, m.second) << m.first;
      }
      EXPECT_EQ(mail.Waiting(u.first), 0u) << u.first;
      EXPECT_FALSE(mail.HasPendingBlock(u.first)) << u.first;
      EXPECT_EQ(mail.Acked(u.first).size(), u.second.size()) << u.first;
      size_t recv = 0;
      for (const std::string& l : UsageLines("Recv"))
        if (l.find(",\"Recv\",\"" + u.first + "\",") != std::string::npos) ++recv;
      EXPECT_EQ(recv, u.second.size()) << u.first;
    }
    // Nothing of the download is left in the restart folder.
    wxArrayString left;
    wxDir::GetAllFiles(Tmp(), &left, "*", wxDIR_FILES);
    // The sum of a user's last block stays for "xack", and the record of
    // delivered mail stays for the messages the server may send again.
    for (const wxString& f : left)
      if (!f.EndsWith(".server.x.ack") && !f.EndsWith(".server.x.got"))
        ADD_FAILURE() << "left in the restart folder: " << f;
  }
};

TEST_F(Download, ThreeUsersGetTheirMailInOneSession) {
  QueueMail("alice", 3);
  QueueMail("bob", 2);
  QueueMail("carol", 4);
  ASSERT_TRUE(RunSession(false, true));
  ExpectEachDeliveredOnce();
  std::string log = AppLogText();
  EXPECT_NE(log.find("Receiving mail for alice"), std::string::npos);
  EXPECT_NE(log.find("Receiving 4 mail messages total size = "), std::string::npos);
  EXPECT_NE(log.find("Done receiving mail for carol"), std::string::npos);
  // The first "xack" is never needed here; every block is fetched from 0.
  for (long o : mail.XgetOffsets()) EXPECT_EQ(o, 0);
  EXPECT_EQ(GetAppContext().GetTheRegistry()->GetCopy().m_MailPro.xack,
            MailProvider::FoldedSum(MailProvider::Compress(MailProvider::BuildBlock(
                {{"carol-0", queued["carol"]["carol-0"]}, {"carol-1", queued["carol"]["carol-1"]},
                 {"carol-2", queued["carol"]["carol-2"]}, {"carol-3", queued["carol"]["carol-3"]}}))));
}

TEST_F(Download, NoMailWaitingMeansNoDownload) {
  ASSERT_TRUE(RunSession(false, true));
  std::string log = AppLogText();
  EXPECT_EQ(CountOf(log, "No mail on server"), 3u);
  EXPECT_TRUE(mail.XgetOffsets().empty());
}

class DownloadDrop : public Download, public ::testing::WithParamInterface<const char*> {};

TEST_P(DownloadDrop, ResumesAtTheKeptLengthAndDeliversEachMessageOnce) {
  // alice has nothing, so the first block sent is bob's; carol waits behind him.
  QueueMail("bob", 6, 1500);
  QueueMail("carol", 2);
  long n = BlockSize("bob");
  ASSERT_GT(n, 600);
  std::string which = GetParam();
  long k = which == "half" ? n / 2 : which == "n-1" ? n - 1 : which == "n" ? n : atol(which.c_str());

  MailProvider::Faults f;
  f.dropDownloadAfter = k;
  mail.SetFaults(f);
  RunSession(false, true);
  wxString block = Tmp() + "bob.server.x.bz2";
  if (k < n) {
    EXPECT_TRUE(Spool("bob").empty()) << "nothing of a partial block is delivered";
    EXPECT_EQ(CMail::GetSize64(block), k) << "the bytes that arrived are kept";
    EXPECT_TRUE(mail.HasPendingBlock("bob"));
  }

  ASSERT_TRUE(RunSession(false, true));
  std::vector<long> offsets = mail.XgetOffsets();
  if (k < n) {
    ASSERT_GE(offsets.size(), 2u);
    EXPECT_EQ(offsets[1], k) << "the second session resumes where the first broke";
  }
  ExpectEachDeliveredOnce();
}

INSTANTIATE_TEST_SUITE_P(K, DownloadDrop,
                         ::testing::Values("0", "1", "255", "256", "257", "half", "n-1", "n"));

TEST_F(Download, LostAckIsSettledByXackWithoutDeliveringTwice) {
  QueueMail("alice", 3);
  MailProvider::Faults f;
  f.loseDownloadAck = true;
  mail.SetFaults(f);
  RunSession(false, true);
  EXPECT_EQ(Spool("alice").size(), 3u) << "delivered before the acknowledgement";
  EXPECT_TRUE(mail.HasPendingBlock("alice"));
  ASSERT_TRUE(RunSession(false, true));
  bool xack = false;
  for (const std::string& c : server.Commands())
    if (c.rfind("xack ", 0) == 0) xack = true;
  EXPECT_TRUE(xack);
  ExpectEachDeliveredOnce();
}

TEST_F(Download, AResumeRefusedSendsXsvrrstAndStartsTheBlockAgain) {
  BreakDownloadAtAThird();
  AskBeforeResuming();
  env.ctx().answer = false;  // "No": start fresh
  ASSERT_TRUE(RunSession(false, true));
  std::vector<std::string> cmds = server.Commands();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "xsvrrst\r\n"), cmds.end());
  EXPECT_EQ(mail.XgetOffsets().back(), 0);
  EXPECT_NE(AppLogText().find("The previous receive transfer is not resumed (answered No); it starts afresh"),
            std::string::npos)
      << AppLogText();
  bool asked = false;
  for (const wxString& q : env.ctx().Notices())
    if (q.Contains("A previous receive transfer has been detected.")) asked = true;
  EXPECT_TRUE(asked);
  ExpectEachDeliveredOnce();
}

// The program's end while "A previous receive transfer..." is open is no
// answer: no "xsvrrst", the part received stays, and the next session,
// answered Yes, fetches only the rest.
TEST_F(Download, AResumeQuestionLeftOpenAtTheProgramsEndKeepsTheBlock) {
  const long n = BreakDownloadAtAThird();
  AskBeforeResuming();
  EXPECT_EQ(RunUnanswered(false), "GetMail: Stopped because the program is ending.");
  std::vector<std::string> cmds = server.Commands();
  EXPECT_EQ(std::find(cmds.begin(), cmds.end(), "xsvrrst\r\n"), cmds.end()) << "the kept part was thrown away";
  EXPECT_EQ(mail.XgetOffsets(), std::vector<long>{0});
  EXPECT_TRUE(mail.HasPendingBlock("alice"));
  EXPECT_TRUE(Spool("alice").empty());
  EXPECT_NE(AppLogText().find("The program is ending while the question whether to resume the previous receive "
                              "transfer is open; that transfer is kept for the next session"),
            std::string::npos)
      << AppLogText();

  env.ctx().answer = true;
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(mail.XgetOffsets(), (std::vector<long>{0, n / 3}));
  ExpectEachDeliveredOnce();
}

// A block that cannot be taken (damaged on the way, or messages shorter than
// its index says) is never delivered nor acknowledged; it is kept for
// inspection, the log says what was wrong, the next user still gets mail and
// the next session fetches the block again.
TEST_F(Download, ARefusedBlockStaysOnTheServerAndTheOtherUsersGetTheirMail) {
  struct Case {
    const char* what;
    bool corrupt;            // damage one byte of the real block
    std::string scripted;    // else: this block in place of alice's
    const char* explained;   // what the log must say
  } cases[] = {
      {"damaged", true, "", "is damaged"},
      {"short message", false, "m1 20\nm2 50\n\n" + std::string(20, 'a') + std::string(7, 'b'),
       "message 2 of 2 (\"m2\") should be 50 bytes long from byte 33 of the unpacked block, but only 7 "
       "bytes are there"},
  };
  for (const Case& c : cases) {
    TestProvider srv;
    MailProvider prov(srv);
    srv.UseForSessions(5, 5);
    for (const std::string& u : users) srv.AddAccount(u, u + "-pw");
    for (const char* folder : {"alice", "bob", "tmp"}) wxFileName::Rmdir(env.Path(folder), wxPATH_RMDIR_RECURSIVE);
    AppLogTruncate();
    std::string a = MailText("a@shore.example", "alice@sat.example", "for alice", "hello alice\n");
    std::string b = MailText("b@shore.example", "bob@sat.example", "for bob", "hello bob\n");
    prov.Queue("alice", "letter", a);
    prov.Queue("bob", "note", b);
    if (c.corrupt) {
      MailProvider::Faults f;
      f.corruptNextBlock = true;
      prov.SetFaults(f);
    } else {
      std::string packed = MailProvider::Compress(c.scripted);
      srv.Script("xget", TestProvider::Reply::Lines("server.x.bz2 " + std::to_string(packed.size()) +
                                                    " 2\r\nOK\r\n" + packed));
    }
    ASSERT_TRUE(RunSession(false, true)) << c.what;
    EXPECT_TRUE(Spool("alice").empty()) << c.what;
    EXPECT_EQ(Spool("bob")["note.Mail"], b) << c.what << ": the next user got nothing";
    std::string log = AppLogText();
    EXPECT_NE(log.find("The mail block received for alice was refused"), std::string::npos) << c.what;
    EXPECT_NE(log.find(c.explained), std::string::npos) << c.what << "\n" << log;
    EXPECT_NE(log.find("please pass these lines to your provider"), std::string::npos) << c.what;
    EXPECT_TRUE(wxFileExists(Tmp() + "refused/alice.server.x.bz2")) << c.what;
    EXPECT_FALSE(wxFileExists(Tmp() + "alice.server.x.bz2")) << c.what;
    EXPECT_EQ(prov.Waiting("alice"), 1u) << c.what << ": nothing of it was let go";

    ASSERT_TRUE(RunSession(false, true)) << c.what;
    EXPECT_EQ(Spool("alice")["letter.Mail"], a) << c.what;
    EXPECT_EQ(Spool("alice").size(), 1u) << c.what;
    EXPECT_EQ(prov.Waiting("alice"), 0u) << c.what;
  }
}

// A full disk during a download is named as such, where and how much room
// the step needs, and is no damaged block: nothing is set aside as refused,
// the server keeps the mail, and the other users get theirs. First there is no
// room for alice's block, then none to unpack it (the block is kept, so that
// it need not come again), then room.
TEST_F(Download, AFullDiskIsNamedAndTheMailStaysOnTheServer) {
  QueueMail("alice", 3, 20000);
  QueueMail("bob", 1);
  const long packed = BlockSize("alice");
  const size_t unpacked = Block("alice").size();
  const std::string where = FullRestartFolderTail();
  struct Stage {
    const char* what;
    int64_t room;  // for alice's block and what it unpacks to
    bool sessionOk;
    std::string logged;
  } stages[] = {
      {"no room for the block", packed / 2, false,
       "The disk is full: receiving alice.server.x.bz2 needs " + std::to_string(packed) + where},
      {"no room to unpack it", packed, true,
       "The disk is full: unpacking the mail block received for alice needs " + std::to_string(unpacked) + where},
  };
  for (const Stage& c : stages) {
    AppLogTruncate();
    {
      FullDisk disk(Tmp() + "alice.server.x", c.room);
      EXPECT_EQ(RunSession(false, true), c.sessionOk) << c.what;
      EXPECT_GT(disk.Refused(), 0) << c.what;
    }
    std::string log = AppLogText();
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(log.find("damaged"), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(log.find("pass these lines to your provider"), std::string::npos) << c.what;
    EXPECT_FALSE(wxDirExists(Tmp() + "refused")) << c.what;
    EXPECT_TRUE(Spool("alice").empty()) << c.what;
    EXPECT_EQ(mail.Waiting("alice"), 3u) << c.what << ": nothing of it was let go";
  }
  EXPECT_EQ(Spool("bob").size(), 1u) << "the next user got nothing";
  EXPECT_EQ(CMail::GetSize64(Tmp() + "alice.server.x.bz2"), packed);

  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(mail.XgetOffsets().back(), packed) << "fetched again";
  ExpectEachDeliveredOnce();
}

// Bytes after the last message of a block are nothing the index names: the
// messages are delivered and the block is let go.
TEST_F(Download, BytesAfterTheLastMessageArePassedOver) {
  mail.Queue("alice", "real", MailText("a@x", "alice@sat.example", "real", "r\n"));
  std::string m1 = MailText("a@x", "alice@sat.example", "one", "first\n");
  std::string m2 = MailText("a@x", "alice@sat.example", "two", "second\n");
  std::string plain = "m1 " + std::to_string(m1.size()) + "\nm2 " + std::to_string(m2.size()) + "\n\n" + m1 +
                      m2 + std::string("\0\r\nstray", 8);
  std::string packed = MailProvider::Compress(plain);
  server.Script("xget", TestProvider::Reply::Lines("server.x.bz2 " + std::to_string(packed.size()) +
                                                   " 2\r\nOK\r\n" + packed));
  ASSERT_TRUE(RunSession(false, true));
  std::map<std::string, std::string> spool = Spool("alice");
  EXPECT_EQ(spool["m1.Mail"], m1);
  EXPECT_EQ(spool["m2.Mail"], m2);
  EXPECT_NE(AppLogText().find("8 bytes after the last message of the block were ignored"), std::string::npos);
  std::vector<std::string> cmds = server.Commands();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "ACK\r\n"), cmds.end());
}

TEST_F(Download, ARepeatedMessageInOneBlockIsDeliveredOnce) {
  std::string text = MailText("a@shore.example", "alice@sat.example", "twice", "same body\n");
  mail.Queue("alice", "first", text);
  mail.Queue("alice", "second", text);
  mail.Queue("alice", "other", MailText("a@shore.example", "alice@sat.example", "once", "other\n"));
  ASSERT_TRUE(RunSession(false, true));
  std::map<std::string, std::string> spool = Spool("alice");
  EXPECT_EQ(spool.size(), 2u);
  EXPECT_EQ(spool.count("first.Mail"), 1u);
  EXPECT_EQ(spool.count("other.Mail"), 1u);
  EXPECT_EQ(UsageLines("Recv").size(), 2u);
  // Both are let go on the server, and the log names the one not delivered.
  EXPECT_EQ(mail.Acked("alice").size(), 3u);
  EXPECT_EQ(mail.Waiting("alice"), 0u);
  ExpectOneRepeatLogged("second", "twice", "a@shore.example", "first");
}

TEST_F(Download, BlockNamesCannotLeaveTheRestartFolderOrClobberEachOther) {
  mail.Queue("alice", "../../escape", MailText("a@x", "alice@sat.example", "1", "one\n"));
  mail.Queue("alice", "client.x.bz2", MailText("a@x", "alice@sat.example", "2", "two\n"));
  mail.Queue("alice", "dup", MailText("a@x", "alice@sat.example", "3", "three\n"));
  mail.Queue("alice", "dup", MailText("a@x", "alice@sat.example", "4", "four\n"));
  ASSERT_TRUE(RunSession(false, true));
  std::map<std::string, std::string> spool = Spool("alice");
  EXPECT_EQ(spool.size(), 4u);
  EXPECT_EQ(spool.count("escape.Mail"), 1u);
  EXPECT_FALSE(wxFileExists(env.Path("escape")));
  EXPECT_FALSE(wxFileExists(TestEnv::Home() + "/escape"));
}

// Messages wanted under one name again and again take the next suffix each,
// never one that a kept message or an earlier message of the block holds,
// whatever order the names come in.
TEST(BlockNames, ANameWantedAgainNeverTakesOneThatIsHeld) {
  CMail::TakenNames taken;
  taken.names = {"dup", "dup~2"};  // kept from an earlier session
  const char* const wanted[][2] = {
      {"dup", "dup~1"}, {"dup", "dup~3"}, {"dup~4", "dup~4"}, {"dup", "dup~5"},
      {"dup~1", "dup~1~1"}, {"other", "other"}, {"dup", "dup~6"}, {"other", "other~1"},
  };
  for (const auto& w : wanted) EXPECT_EQ(CMail::FreshMessageName(w[0], taken), w[1]) << w[0];
  EXPECT_EQ(taken.names.size(), 2u + sizeof wanted / sizeof *wanted);
}

// A suffix never makes a name longer than the journal takes: the name is cut
// short before it, whatever the suffix's length ("~1" to "~1000" and on).
TEST(BlockNames, ANameMadeUniqueFitsTheJournal) {
  struct Case {
    size_t length;  // of the wanted name
    int tried;      // suffixes tried for it before
    size_t kept;    // letters of the wanted name the result keeps
    const char* suffix;
  } cases[] = {
      {200, 0, 198, "~1"}, {199, 0, 198, "~1"}, {198, 0, 198, "~1"},     {197, 0, 197, "~1"},
      {196, 998, 196, "~999"}, {196, 999, 195, "~1000"}, {10, 999, 10, "~1000"},
  };
  for (const Case& c : cases) {
    const wxString wanted(wxUniChar('N'), c.length);
    CMail::TakenNames taken;
    taken.names = {wanted};
    if (c.tried) taken.next[wanted] = c.tried;
    const wxString name = CMail::FreshMessageName(wanted, taken);
    EXPECT_EQ(name, wanted.Left(c.kept) + c.suffix) << c.length << " " << c.suffix;
    EXPECT_LE(name.length(), restart_files::kMaxNameLength);
    EXPECT_EQ(restart_files::PlainFileName(name), name);
  }
}

// Two mails the provider names alike with the longest name a journal takes,
// in one download: the second takes a name that fits too, and both land.
TEST_F(Download, ALongestNameTakenTwiceInOneDownloadLandsTwice) {
  const std::string longest(restart_files::kMaxNameLength, 'N');
  const std::string first = MailText("a@shore.example", "alice@sat.example", "one", "first\n");
  const std::string second = MailText("a@shore.example", "alice@sat.example", "two", "second\n");
  mail.Queue("alice", longest, first);
  mail.Queue("alice", longest, second);
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(Spool("alice"), (std::map<std::string, std::string>{
                                {longest + ".Mail", first}, {longest.substr(0, 198) + "~1.Mail", second}}));
  EXPECT_EQ(mail.Waiting("alice"), 0u);
  EXPECT_FALSE(wxFileExists(Tmp() + "alice" + restart_files::kJournalSuffix));
}

// Messages kept in the restart folder (alice's spool cannot take them) under
// names the provider gives with leading dots, or the names of alice's own
// state files: none is kept under a dot name (the shape of the hidden files
// the folder's writers make, which the journal's next write sweeps when
// their writer is gone) nor under a state file's name, and each lands once
// when the spool takes mail again.
TEST_F(Download, KeptMessagesNeverTakeTheNamesOfTheFoldersOwnFiles) {
  // What the journal's writer leaves under this process's id, should it be
  // killed: swept at its next rewrite.
  const std::string killedWriter =
      ".alice" + std::string(restart_files::kJournalSuffix) + "." + std::to_string((int)getpid()) + ".0.tmp";
  const std::vector<std::string> names = {".N1", "..N2", killedWriter,
                                          "alice" + std::string(restart_files::kJournalSuffix),
                                          "alice" + std::string(restart_files::kIdsSuffix)};
  std::set<std::string> sent;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string text = MailText("a@shore.example", "alice@sat.example", "kept " + std::to_string(i),
                                      "body " + std::to_string(i) + "\n");
    mail.Queue("alice", names[i], text);
    sent.insert(text);
  }
  BlockSpool("alice");
  ASSERT_TRUE(RunSession(false, true));
  restart_files::Journal journal;
  ASSERT_TRUE(restart_files::ReadJournal(Tmp() + "alice" + restart_files::kJournalSuffix, journal));
  EXPECT_EQ(journal.names.size(), names.size());
  std::set<std::string> kept;
  for (const wxString& n : journal.names) {
    EXPECT_NE(n[0], '.') << n;
    EXPECT_FALSE(restart_files::IsReservedName(n)) << n;
    kept.insert(ReadFileBytes(Tmp() + n));
  }
  EXPECT_EQ(kept, sent);
  UnblockSpool("alice");
  ASSERT_TRUE(RunSession(false, true));
  std::set<std::string> landed;
  for (const auto& f : Spool("alice")) {
    EXPECT_NE(f.first[0], '.') << f.first;
    landed.insert(f.second);
  }
  EXPECT_EQ(landed, sent);
  EXPECT_EQ(Spool("alice").size(), names.size());
}

// A block whose index does not add up to its data is refused whole.
TEST_F(Download, AnIndexThatDoesNotAddUpIsRefused) {
  CMailPro pro(nullptr, false);
  pro.m_User = "alice";
  struct Case {
    const char* what;
    std::string plain;
    bool ok;
  } cases[] = {
      {"exact", "a 3\nb 2\n\nxxxyy", true},
      {"crlf index", "a 3\r\nb 2\r\n\r\nxxxyy", true},
      {"data short", "a 3\nb 2\n\nxxxy", false},
      {"bytes after the last message", "a 3\nb 2\n\nxxxyyz", true},
      {"negative size", "a -3\n\n", false},
      {"size not a number", "a 3x\n\nxxx", false},
      {"huge size", "a 99999999999999\n\nxxx", false},
      {"no end of index", "a 3\nb 2\n", false},
      {"empty", "", true},
  };
  for (const Case& c : cases) {
    wxString block = pro.BlockPath();
    WriteFileBytes(block, MailProvider::Compress(c.plain));
    wxString error;
    EXPECT_EQ(pro.UnpackBlock(block, -1, error), c.ok) << c.what << ": " << error;
  }
  // A stream cut short is damage, not a shorter block.
  std::string packed = MailProvider::Compress("a 3\n\nxxx");
  WriteFileBytes(pro.BlockPath(), packed.substr(0, packed.size() - 4));
  wxString error;
  EXPECT_FALSE(pro.UnpackBlock(pro.BlockPath(), -1, error));
  // Messages announced but none in the block.
  WriteFileBytes(pro.BlockPath(), MailProvider::Compress("\n"));
  EXPECT_FALSE(pro.UnpackBlock(pro.BlockPath(), 3, error));
}

TEST_F(Download, ServerRepliesOutOfBoundsAreACorruptStream) {
  QueueMail("alice", 1);
  const char* replies[] = {
      "other.bz2 10 1\r\nOK\r\n",
      "server.x.bz2 -5 1\r\nOK\r\n",
      "server.x.bz2 99999999999 1\r\nOK\r\n",
      "server.x.bz2 10 -7\r\nOK\r\n",
  };
  for (const char* r : replies) {
    server.Script("xget", TestProvider::Reply::Lines(r));
    std::string why;
    EXPECT_FALSE(RunSession(false, true, &why)) << r;
    EXPECT_NE(why.find("Corrupt data stream. Aborting transaction"), std::string::npos) << why;
  }
  ASSERT_TRUE(RunSession(false, true));
  ExpectEachDeliveredOnce();
}

// "xack" lets the server drop its pending block. The sum of a block that the
// server has since let go must not be offered for a block never received: the
// sums are 16 bits wide, and a match would drop that block unread.
TEST_F(Download, ASettledBlocksSumIsNeverOfferedAgain) {
  QueueMail("alice", 2);
  ASSERT_TRUE(RunSession(false, true));  // block A, acknowledged
  ExpectNoSettledSumForTheNextBlock();
}

// A server that will not continue the kept part (it answers the resume with
// something else) must not make every later session fail on the same offset.
TEST_F(Download, ARefusedResumeStartsTheBlockAfreshNextTime) {
  QueueMail("alice", 4, 3000);
  long n = BlockSize("alice");
  MailProvider::Faults f;
  f.dropDownloadAfter = n / 2;
  mail.SetFaults(f);
  EXPECT_FALSE(RunSession(false, true));
  server.Script("xget", TestProvider::Reply::Lines("ERROR no such offset\r\nOK\r\n"));
  std::string why;
  EXPECT_FALSE(RunSession(false, true, &why));
  EXPECT_NE(why.find("Corrupt data stream"), std::string::npos) << why;
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(mail.XgetOffsets().back(), 0) << "the refused offset was offered again";
  ExpectEachDeliveredOnce();
}

// A session that stops between the split and the acknowledgement: the next
// one delivers what was split, settles the block and delivers nothing twice.
class DownloadCrash : public Download, public ::testing::WithParamInterface<int> {};

TEST_P(DownloadCrash, NothingIsLostOrDoubled) {
  int stage = GetParam();  // 0: after the split; 1: after the commit; 2: commit with the block restored
  QueueMail("alice", 4);
  {
    CMailPro pro(nullptr, false);
    FetchBlock(pro, "alice");
    wxString error;
    ASSERT_TRUE(pro.SplitBlock(error)) << error;
    if (stage >= 1) {
      std::string block = ReadFileBytes(pro.BlockPath());
      ASSERT_TRUE(pro.CommitBlock(error)) << error;
      if (stage == 2) WriteFileBytes(pro.BlockPath(), block);
    }
    // The process ends here: no "ACK", no delivery.
  }
  EXPECT_TRUE(Spool("alice").empty());
  ASSERT_TRUE(RunSession(false, true));
  ExpectEachDeliveredOnce();
}

INSTANTIATE_TEST_SUITE_P(Stage, DownloadCrash, ::testing::Values(0, 1, 2));

TEST_F(Download, ACancelDuringDeliveryKeepsTheRestForTheNextSession) {
  QueueMail("alice", 5);
  {
    CMailPro pro(nullptr, false);
    FetchBlock(pro, "alice");
    wxString error;
    ASSERT_TRUE(pro.SplitBlock(error));
    ASSERT_TRUE(pro.CommitBlock(error));
    pro.Shutdown();
    pro.DeliverJournal();
  }
  EXPECT_TRUE(Spool("alice").empty());
  ASSERT_TRUE(RunSession(false, true));
  ExpectEachDeliveredOnce();
}

TEST_F(Download, AFailedSpoolCopyKeepsTheMessageAndRetriesIt) {
  QueueMail("alice", 2);
  BlockSpool("alice");
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_TRUE(wxFileExists(Tmp() + "alice-1"));
  EXPECT_NE(AppLogText().find("ERROR: Mail Delivery failed"), std::string::npos);
  EXPECT_EQ(mail.Waiting("alice"), 0u) << "the block itself was taken whole";
  UnblockSpool("alice");
  ASSERT_TRUE(RunSession(false, true));
  ExpectEachDeliveredOnce();
}

// The first of two identical messages cannot be copied; the repeat is dropped
// as a duplicate. The kept first one must still arrive, once, later.
TEST_F(Download, ARepeatOfAMessageWhoseCopyFailedDoesNotCancelIt) {
  std::string text = MailText("a@shore.example", "alice@sat.example", "twice", "same body\n");
  mail.Queue("alice", "first", text);
  mail.Queue("alice", "second", text);
  BlockSpool("alice");
  ASSERT_TRUE(RunSession(false, true));
  UnblockSpool("alice");
  EXPECT_TRUE(Spool("alice").empty());
  ASSERT_TRUE(RunSession(false, true));
  std::map<std::string, std::string> spool = Spool("alice");
  ASSERT_EQ(spool.size(), 1u) << "the message was lost or doubled";
  EXPECT_EQ(spool.begin()->second, text);
  EXPECT_EQ(UsageLines("Recv").size(), 1u);
}

// Of a block whose one message stays (one of its two copies failed), that
// message's intents stay, in the order they were written: the copy made and
// whole, then the one that failed; the intents of the others go. Once the
// failing folder is back, the message reaches only the recipient that
// missed it.
TEST_F(Download, OnlyTheIntentsOfAMessageThatStaysAreKept) {
  {
    CSubAccounts subs;
    subs.Add("alice", "crew", "crewpw");
    ASSERT_TRUE(subs.Write());
  }
  mail.Queue("alice", "m0", MailText("a@shore.example", "alice@sat.example", "first", "a\n"));
  mail.Queue("alice", "m1", MailText("a@shore.example", "alice@sat.example, alice+crew@sat.example", "both", "b\n"));
  mail.Queue("alice", "m2", MailText("a@shore.example", "alice@sat.example", "last", "c\n"));
  BlockSpool("alice/crew");
  ASSERT_TRUE(RunSession(false, true));
  const std::string intents = ReadFileBytes(Tmp() + "alice" + restart_files::kIntentSuffix);
  std::vector<std::vector<std::string>> lines;
  for (const std::string& line : SplitLines(intents)) {
    lines.emplace_back();
    std::istringstream words(line);
    for (std::string w; words >> w;) lines.back().push_back(w);
  }
  const auto hex = [](const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += wxString::Format("%02x", c).ToStdString();
    return out;
  };
  ASSERT_EQ(lines.size(), 3u) << intents;
  ASSERT_EQ(lines[0].size(), 4u) << intents;
  ASSERT_EQ(lines[2].size(), 4u) << intents;
  EXPECT_EQ(lines[0][0], "I");
  // Each names the folder its copy goes to, by its name in the data folder
  // and its real path, and the hidden copy by its name in the data folder.
  EXPECT_EQ(lines[0][2], hex("S2 " + hex("alice") + " " + hex(PathBytes(RealFolder(env.Path("alice"))))));
  EXPECT_EQ(lines[0][3], hex("alice/.m1.Mail.part"));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"R", lines[0][3]}));
  EXPECT_EQ(lines[2][0], "I");
  EXPECT_EQ(lines[2][1], lines[0][1]) << "one message's intents";
  EXPECT_EQ(lines[2][2],
            hex("S2 " + hex("alice/crew") + " " + hex(PathBytes(RealFolder(env.Path("alice/crew"))))));
  EXPECT_EQ(lines[2][3], hex("alice/crew/.m1.Mail.part"));

  wxRemoveFile(env.Path("alice/m1.Mail"));  // the mail client took it
  UnblockSpool("alice/crew");
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_FALSE(wxFileExists(env.Path("alice/m1.Mail")));
  EXPECT_TRUE(wxFileExists(env.Path("alice/crew/m1.Mail")));
  EXPECT_EQ(Spool("alice").size(), 2u);
}

// One of two recipients cannot get its copy: the message is kept and tried
// again, but the recipient that got it (and whose client has taken it since)
// does not get it a second time.
TEST_F(Download, ARetryServesOnlyTheRecipientsThatMissedTheMessage) {
  {
    CSubAccounts subs;
    subs.Add("alice", "crew", "crewpw");
    ASSERT_TRUE(subs.Write());
  }
  std::string text = MailText("a@shore.example", "alice@sat.example, alice+crew@sat.example", "both", "hi\n");
  mail.Queue("alice", "m1", text);
  BlockSpool("alice/crew");
  ASSERT_TRUE(RunSession(false, true));
  ASSERT_EQ(ReadFileBytes(env.Path("alice/m1.Mail")), text);
  wxRemoveFile(env.Path("alice/m1.Mail"));  // the mail client took it
  UnblockSpool("alice/crew");
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(ReadFileBytes(env.Path("alice/crew/m1.Mail")), text);
  EXPECT_FALSE(wxFileExists(env.Path("alice/m1.Mail"))) << "alice got the message twice";
  EXPECT_EQ(UsageLines("Recv").size(), 2u);
  EXPECT_FALSE(wxFileExists(Tmp() + "m1"));
}

// The restart folder is shared by every user: a message kept for one user
// (its spool copy failed) must survive another user's message of that name.
TEST_F(Download, AMessageKeptForOneUserSurvivesAnotherUsersMessageOfThatName) {
  std::string forAlice = MailText("a@shore.example", "alice@sat.example", "for alice", "alice's\n");
  std::string forBob = MailText("b@shore.example", "bob@sat.example", "for bob", "bob's\n");
  mail.Queue("alice", "0001", forAlice);
  mail.Queue("bob", "0001", forBob);
  BlockSpool("alice");
  ASSERT_TRUE(RunSession(false, true));
  std::map<std::string, std::string> bob = Spool("bob");
  ASSERT_EQ(bob.size(), 1u);
  EXPECT_EQ(bob.begin()->second, forBob);
  UnblockSpool("alice");
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(Spool("alice")["0001.Mail"], forAlice) << "alice's kept message was lost";
  EXPECT_EQ(Spool("bob"), bob);
  EXPECT_EQ(Spool("alice").size(), 1u);
}

TEST_F(Download, NetIniIsReplacedWhenTheServerOffersANewOne) {
  std::string fresh = "[ISPS]\nNetwork=0\n; new from the server \xE9\n[HOSTS]\nmail=127.0.0.1\n";
  mail.SetNetIni(fresh);
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(ReadFileBytes(GetAppContext().m_NetIniPath.GetFullPath()), fresh);
  // One "xini" for the first user; the others already match.
  size_t xini = 0;
  for (const std::string& c : server.Commands()) xini += c == "xini\r\n";
  EXPECT_EQ(xini, 1u);
  ASSERT_TRUE(RunSession(false, true));
  xini = 0;
  for (const std::string& c : server.Commands()) xini += c == "xini\r\n";
  EXPECT_EQ(xini, 1u);
}

TEST_F(Download, ProgressAndTheConnectionLog) {
  QueueMail("alice", 3, 4000);
  {
    wxEvtHandler frame;
    CMailPro pro(&frame, false);
    pro.Connect();
    pro.ReceiveMail();
    pro.Disconnect();
    pro.WriteConLog();
  }
  bool zero = false, hundred = false;
  for (const RecordedPost& p : env.ctx().Posts()) {
    EXPECT_EQ(p.id, ID_RECEIVE_PROGRESS);
    zero |= p.extra == 0;
    hundred |= p.extra == 100;
  }
  EXPECT_TRUE(zero);
  EXPECT_TRUE(hundred);
  std::vector<std::string> con = Lines(ReadFileBytes(env.Path("connection.csv")));
  ASSERT_EQ(con.size(), 1u);
  // "dd-mm-yyyy","hh:mm:ss","hh:mm:ss","hh:mm:ss"
  EXPECT_TRUE(wxString(con[0]).Matches("\"?\?-?\?-?\??\?\",\"?\?:?\?:?\?\",\"?\?:?\?:?\?\",\"00:00:0?\"")) << con[0];
  std::vector<std::string> recv = UsageLines("Recv");
  ASSERT_EQ(recv.size(), 3u);
  EXPECT_TRUE(wxString(recv[0]).Matches("\"?\?-?\?-?\??\?\",\"?\?:?\?:?\?\",\"Recv\",\"alice\",\"friend@shore.example\",\"*\",\"Hello alice-?\""))
      << recv[0];
}

// Purging the restart folder drops restart state, never received mail: the
// messages of a block that the server has already let go, split and kept but
// not yet delivered when the session stopped, arrive once at the next
// session, whichever command purged.
TEST_F(Download, APurgeKeepsReceivedMailThatTheServerHasLetGo) {
  struct Case {
    const char* what;
    std::function<void()> purge;
  } cases[] = {
      {"purge", [] { CInit().PurgeRestartFiles(); }},
      {"purge command", [this] {
         env.ctx().answer = true;
         CMail::PurgeRestartFiles();
       }},
      {"priority-1 robot command", [] { ASSERT_TRUE(CInit().CreateOutBoundEMail("To: mailbot\n", 1)); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    QueueMail("alice", 3, 600, "-" + std::to_string(n++));
    {
      CMailPro pro(nullptr, false);
      FetchBlock(pro, "alice");
      wxString error;
      ASSERT_TRUE(pro.SplitBlock(error)) << error;
      ASSERT_TRUE(pro.CommitBlock(error)) << error;
      pro.ServerWrite("ACK\r\n");
      // The session ends here, before delivery.
    }
    WaitUntil([&] { return !mail.HasPendingBlock("alice"); });
    ASSERT_FALSE(mail.HasPendingBlock("alice")) << c.what << ": the server let the block go";
    // Restart state that may go: an upload batch and another user's part of a block.
    WriteFileBytes(Tmp() + "client.x.bz2", "upload");
    WriteFileBytes(Tmp() + "bob.server.x.bz2", "part of a block");
    c.purge();
    EXPECT_FALSE(wxFileExists(Tmp() + "client.x.bz2")) << c.what;
    EXPECT_FALSE(wxFileExists(Tmp() + "bob.server.x.bz2")) << c.what;
    ASSERT_TRUE(RunSession(false, true)) << c.what;
    ExpectEachDeliveredOnce();
  }
}

// The split messages and their journal are on disk before the "ACK" lets the
// server forget the block.
struct SyncRecord {
  TestProvider* server;
  wxString tmp;
  std::vector<wxString> messages;
  std::mutex mtx;
  bool flushedBeforeAck = false;
};

void OnSync(const wxString& folder, void* data) {
  SyncRecord& r = *static_cast<SyncRecord*>(data);
  std::lock_guard<std::mutex> lock(r.mtx);
  if (wxFileName::DirName(folder).GetPathWithSep() != r.tmp) return;
  std::vector<std::string> cmds = r.server->Commands();
  bool acked = std::find(cmds.begin(), cmds.end(), "ACK\r\n") != cmds.end();
  bool all = wxFileExists(r.tmp + "alice.server.x.lst");
  for (const wxString& m : r.messages) all = all && wxFileExists(r.tmp + m);
  if (all && !acked) r.flushedBeforeAck = true;
}

TEST_F(Download, SplitMessagesAndTheirJournalAreFlushedBeforeTheAck) {
  QueueMail("alice", 3);
  SyncRecord record;
  record.server = &server;
  record.tmp = Tmp();
  record.messages = {"alice-0", "alice-1", "alice-2"};
  SetSyncObserver(OnSync, &record);
  bool ok = RunSession(false, true);
  SetSyncObserver(nullptr, nullptr);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(record.flushedBeforeAck);
  ExpectEachDeliveredOnce();
}

// A spool copy never replaces a mail of the same name that the mail client
// has not taken yet, and a name the block cannot give gets one of its own in
// every block.
TEST_F(Download, ADeliveryNeverReplacesAMailOfTheSameName) {
  std::vector<std::string> texts;
  for (const char* name : {"0001", "0001", "..", ".."}) {
    texts.push_back(MailText("a@shore.example", "alice@sat.example", "mail " + std::to_string(texts.size()),
                             "body " + std::to_string(texts.size()) + "\n"));
    mail.Queue("alice", name, texts.back());
    ASSERT_TRUE(RunSession(false, true));
  }
  std::map<std::string, std::string> spool = Spool("alice");
  EXPECT_EQ(spool["0001.Mail"], texts[0]);
  std::set<std::string> held;
  for (const auto& f : spool) held.insert(f.second);
  EXPECT_EQ(held, std::set<std::string>(texts.begin(), texts.end()));
  EXPECT_EQ(spool.size(), 4u);
  EXPECT_EQ(UsageLines("Recv").size(), 4u);
}

// A bad "xini" answer never costs the "Net.Ini" in use: without it the
// program cannot connect. Only a whole file that reads as settings replaces it.
TEST_F(Download, ABadNetIniUpdateKeepsTheFileInUse) {
  wxString netIni = GetAppContext().m_NetIniPath.GetFullPath();
  std::string old = ReadFileBytes(netIni);
  ASSERT_FALSE(old.empty());
  std::string fresh = "[ISPS]\n1=Other network\n\n[HOSTS]\nmail=127.0.0.1\n";
  mail.SetNetIni(fresh);
  std::string packed = MailProvider::Compress(fresh);
  auto sized = [](const std::string& bytes) { return std::to_string(bytes.size()) + "\r\nOK\r\n" + bytes; };
  struct Case {
    const char* what;
    std::string reply;
    const char* why;
  } cases[] = {
      {"0 bytes", "0\r\nOK\r\n", "the server sent no data"},
      {"no size", "garbage\r\nOK\r\n", "gives no size"},
      {"a cut stream", sized(packed.substr(0, packed.size() / 2)), "ends before"},
      {"not compressed", sized(fresh), "damaged compressed data"},
      {"an empty file", sized(MailProvider::Compress("")), "it is empty"},
      {"no settings", sized(MailProvider::Compress(std::string("\x7f" "ELF\x02\x01\0\0 binary\n", 17))),
       "not a settings file"},
      // Installed, the reader of "Net.Ini" would refuse it, and no connection type would be known.
      {"larger than its reader takes",
       sized(MailProvider::Compress(fresh + ";" + std::string(kIniFileLimit, 'x') + "\n")), "larger than allowed"},
  };
  for (const Case& c : cases) {
    AppLogTruncate();
    for (size_t u = 0; u < users.size(); ++u) server.Script("xini", TestProvider::Reply::Lines(c.reply));
    ASSERT_TRUE(RunSession(false, true)) << c.what;
    EXPECT_EQ(ReadFileBytes(netIni), old) << c.what;
    std::string log = AppLogText();
    EXPECT_NE(log.find("Network settings update refused"), std::string::npos) << c.what;
    EXPECT_NE(log.find(c.why), std::string::npos) << c.what << "\n" << log;
    EXPECT_NE(log.find("Net.Ini is kept as it is"), std::string::npos) << c.what;
  }
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(ReadFileBytes(netIni), fresh);
}

// A "Net.Ini" update is installed only when the readers that use it read it
// whole and find the hosts in it: one the toolkit alone would read as nothing
// (a byte-order mark, then a Latin-1 byte) is read whole, and one larger than
// its readers take (valid, padded with comments) is refused; so is one that
// the toolkit would read otherwise than our reader ("!" before a name, a "/"
// in one, two byte-order marks), one that no longer maps the name the
// settings give the provider's server, and one that leaves the modem's type
// without a hang-up chat (every later session would "hang up" by sending
// nothing). Either way the next session still
// finds the provider through the hosts of the file in use.
TEST_F(Download, ANetIniUpdateIsInstalledOnlyWhenItsReadersReadItWhole) {
  // No case waits on time: each waits for the server as long as a test waits
  // for anything, as a machine whose cores are all busy may need.
  server.UseForSessions(kPatienceMs / 1000, kPatienceMs / 1000);
  const wxString netIni = GetAppContext().m_NetIniPath.GetFullPath();
  // The provider is reached by a name that only "Net.Ini" maps to it (a
  // loopback address where nothing listens).
  std::string inUse = ReadFileBytes(netIni);
  const size_t hosts = inUse.find("[HOSTS]\n");
  ASSERT_NE(hosts, std::string::npos);
  inUse.insert(hosts + 8, "127.0.0.2=127.0.0.1\n");
  ASSERT_TRUE(WriteFileBytes(netIni, inUse));
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Gateway.gateway = "127.0.0.2";
  reg->WriteGatewayInfo();
  ASSERT_TRUE(RunSession(false, true)) << "the hosts of the file in use are not read";

  std::string padded = inUse;
  while (padded.size() < 367 * 1024) padded += "; padding of a valid file, as a provider's tools may leave it\n";
  // The file in use with a line added after its server's, or that line gone.
  const std::string server = "127.0.0.2=127.0.0.1\n";
  const auto withHost = [&](const std::string& line) {
    std::string text = inUse;
    return text.insert(hosts + 8 + server.size(), line);
  };
  std::string unmapped = inUse;
  unmapped.erase(hosts + 8, server.size());
  // Its modem's type left without a hang-up chat.
  std::string noHangUp = inUse;
  const size_t dischat = noHangUp.find("ipdischat=+++ OK ATH OK\n");
  ASSERT_NE(dischat, std::string::npos);
  noHangUp.replace(dischat, 24, "ipdischat=\n");
  struct Case {
    const char* what;
    std::string update;
    bool installed;
    const char* why;  // in the log, when refused
  } cases[] = {
      {"a BOM and a Latin-1 comment", "\xEF\xBB\xBF" + inUse + "; caf\xE9\n", true, ""},
      {"367 KB padded with comments", padded, false, "larger than"},
      {"a host named as a path", withHost("site/127.0.0.1=127.0.0.1\n"), false, "holds \"/\""},
      {"a host named after \"!\"", withHost("!127.0.0.2=127.0.0.3\n"), false, "beginning with \"!\""},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBFk=1\n" + inUse, false, "byte-order mark"},
      {"the server's name no longer mapped", unmapped, false, "no longer maps \"127.0.0.2\""},
      {"a modem's hang-up chat emptied", noHangUp, false,
       "its modem connection type [Zenthar Modem over IP] has no hang-up chat (ipdischat)"},
  };
  for (const Case& c : cases) {
    const std::string before = ReadFileBytes(netIni);
    AppLogTruncate();
    mail.SetNetIni(c.update);
    std::string failure;
    ASSERT_TRUE(RunSession(false, true, &failure)) << c.what << ": " << failure;
    const std::string log = AppLogText();
    if (c.installed) {
      EXPECT_EQ(ReadFileBytes(netIni), c.update) << c.what << "\n" << log;
      EXPECT_NE(CInit().GetHosts().Index("127.0.0.2"), wxNOT_FOUND) << c.what;
    } else {
      EXPECT_EQ(ReadFileBytes(netIni), before) << c.what;
      EXPECT_NE(log.find("Network settings update refused"), std::string::npos) << c.what << "\n" << log;
      EXPECT_NE(log.find(c.why), std::string::npos) << c.what << "\n" << log;
      EXPECT_NE(log.find("Net.Ini is kept as it is"), std::string::npos) << c.what;
    }
    ASSERT_TRUE(RunSession(false, true, &failure)) << c.what << ": the next session did not reach the provider: "
                                                   << failure;
  }
}

// "Net.Ini"'s host list is found as the toolkit finds it, whatever the case
// of its section: with the provider reached through "[Hosts]", an update that
// drops that mapping is refused, and one that keeps it under "[hosts]" is
// installed.
TEST_F(Download, ANetIniHostListSpeltInAnotherCaseIsOneList) {
  const wxString netIni = GetAppContext().m_NetIniPath.GetFullPath();
  std::string inUse = ReadFileBytes(netIni);
  const size_t hosts = inUse.find("[HOSTS]\n");
  ASSERT_NE(hosts, std::string::npos);
  const std::string server = "127.0.0.2=127.0.0.1\n";
  std::string unmapped = inUse;
  inUse.replace(hosts, 8, "[Hosts]\n" + server);
  ASSERT_TRUE(WriteFileBytes(netIni, inUse));
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Gateway.gateway = "127.0.0.2";
  reg->WriteGatewayInfo();
  std::string failure;
  ASSERT_TRUE(RunSession(false, true, &failure)) << "the hosts of the file in use are not read: " << failure;

  AppLogTruncate();
  mail.SetNetIni(unmapped);
  ASSERT_TRUE(RunSession(false, true, &failure)) << failure;
  EXPECT_EQ(ReadFileBytes(netIni), inUse);
  EXPECT_NE(AppLogText().find("no longer maps \"127.0.0.2\""), std::string::npos) << AppLogText();

  std::string respelt = inUse;
  respelt.replace(hosts, 8, "[hosts]\n");
  AppLogTruncate();
  mail.SetNetIni(respelt);
  ASSERT_TRUE(RunSession(false, true, &failure)) << failure;
  EXPECT_EQ(ReadFileBytes(netIni), respelt) << AppLogText();
  ASSERT_TRUE(RunSession(false, true, &failure)) << "the next session did not reach the provider: " << failure;
}

}  // namespace

namespace {

// A received message leaves the restart folder only once its spool copy is on
// disk: the server has let the block go, so a power loss in between must find
// either the message or its copy.
struct DeliverySyncRecord {
  wxString data, tmp;
  std::vector<wxString> messages;
  std::mutex mtx;
  int spoolFlushes = 0;
  bool droppedBeforeFlush = false;
};

void OnDeliverySync(const wxString& folder, void* p) {
  DeliverySyncRecord& r = *static_cast<DeliverySyncRecord*>(p);
  std::lock_guard<std::mutex> lock(r.mtx);
  if (wxFileName::DirName(folder).GetPathWithSep() != r.data) return;
  ++r.spoolFlushes;
  for (const wxString& m : r.messages)
    if (!wxFileExists(r.tmp + m)) r.droppedBeforeFlush = true;
}

TEST_F(Download, AMessageLeavesTheRestartFolderOnlyAfterItsSpoolCopyIsOnDisk) {
  QueueMail("alice", 3);
  DeliverySyncRecord record;
  record.data = wxFileName::DirName(GetAppContext().m_DataPath.GetPath()).GetPathWithSep();
  record.tmp = Tmp();
  record.messages = {"alice-0", "alice-1", "alice-2"};
  SetSyncObserver(OnDeliverySync, &record);
  bool ok = RunSession(false, true);
  SetSyncObserver(nullptr, nullptr);
  ASSERT_TRUE(ok);
  EXPECT_GT(record.spoolFlushes, 0);
  EXPECT_FALSE(record.droppedBeforeFlush);
  ExpectEachDeliveredOnce();
}

}  // namespace

namespace {

// A power loss right after the "ACK" can leave the block file behind (its
// deletion and the sum's file not yet on disk). When the next login shows the
// server let that block go, its sum must not be offered for the next block.
TEST_F(Download, ABlockLeftBehindByAPowerLossAfterTheAckIsNotOfferedAgain) {
  QueueMail("alice", 2);
  {
    CMailPro pro(nullptr, false);
    FetchBlock(pro, "alice");
    wxString error;
    ASSERT_TRUE(pro.SplitBlock(error)) << error;
    std::string block = ReadFileBytes(pro.BlockPath());
    ASSERT_TRUE(pro.CommitBlock(error)) << error;
    pro.ServerWrite("ACK\r\n");
    WriteFileBytes(pro.BlockPath(), block);
    wxRemoveFile(pro.AckPath());
  }
  WaitUntil([&] { return !mail.HasPendingBlock("alice"); });
  ASSERT_FALSE(mail.HasPendingBlock("alice"));
  ExpectNoSettledSumForTheNextBlock();
}

}  // namespace

// Local delivery: recipients among the logged-in user and its "+" addresses,
// sub-account and file-transfer folders, the duplicate check, the robot's
// decision, and the message id.
#include "transfer/MailSessionFixture.h"

#include "core/FileIO.h"
#include "core/MD5.h"
#include "core/RestartFolder.h"
#include "transfer/FileTransferAccounts.h"
#include "transfer/MailRegular.h"
#include "transfer/RobotHook.h"
#include "transfer/SubAccounts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <mutex>

namespace {

class Delivery : public MailSession {
 protected:
  void SetUp() override {
    MailSession::SetUp();
    CInit().AddUser("Dave", "d");
    server.AddAccount("Dave", "d");
    CSubAccounts subs;
    subs.Add("alice", "crew", "crewpw");
    subs.Add("Dave", "deck", "deckpw");
    ASSERT_TRUE(subs.Write());
    wxFileName::Mkdir(Tmp(), 0777, wxPATH_MKDIR_FULL);
  }

  wxString Message(const std::string& name, const std::string& text) {
    wxString path = Tmp() + name;
    WriteFileBytes(path, text);
    return path;
  }

  static void DropFile(const wxString& path) { CMail::DropFile(path); }

  // The message id that delivery gives the mail `text` for alice, found by
  // delivering it once to her alone; what that left goes again.
  wxString IdOf(const std::string& text) {
    struct Probe : CMailPro {
      Probe() : CMailPro(nullptr, false) { m_User = "alice"; }
      using CMail::DeliverMessage;
    };
    wxString id;
    {
      Probe probe;
      EXPECT_TRUE(probe.DeliverMessage(Message("probe", text), "alice", "probe", BIGMAIL_NOTIFY_PRIMARY, id));
      DropFile(probe.IntentPath());
    }
    DropFile(env.Path("alice/probe.Mail"));
    DropFile(Tmp() + "probe");
    EXPECT_FALSE(id.empty());
    return id;
  }

  // The paths flushed to disk while it is the sync observer.
  struct Flushes {
    std::mutex lock;
    std::vector<wxString> paths;
    static void OnSync(const wxString& path, void* data) {
      Flushes* f = static_cast<Flushes*>(data);
      std::lock_guard<std::mutex> hold(f->lock);
      f->paths.push_back(path);
    }
  };

  // How many mails of a spool folder (relative to the data folder) hold `text`.
  size_t MailsHolding(const std::string& folder, const std::string& text) {
    size_t n = 0;
    for (const auto& f : Spool(folder)) n += f.second.find(text) != std::string::npos;
    return n;
  }

  // The spool folders (relative to the data folder) that hold the named
  // message, a folder once per copy: a second copy lands as "<name>-1.Mail".
  std::vector<std::string> FoldersWith(const std::string& name) {
    std::vector<std::string> out;
    wxArrayString files;
    wxDir::GetAllFiles(env.DataDir(), &files, name + ".Mail");
    wxDir::GetAllFiles(env.DataDir(), &files, name + "-*.Mail");
    for (const wxString& f : files) {
      wxString rel = f.Mid(env.DataDir().length());
      out.push_back(WxToBytes(rel.BeforeLast('/')));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Delivery, RecipientsDecideTheFolders) {
  struct Case {
    const char* what;
    const char* user;
    std::string headers;
    std::vector<std::string> folders;
  } cases[] = {
      {"Delivered-To wins over To", "alice",
       "Delivered-To: alice@sat.example\nTo: bob@sat.example, alice+crew@sat.example\n", {"alice"}},
      {"a crew sub-account and the user", "alice", "To: Alice@sat.example\nCc: alice+crew@sat.example\n",
       {"alice", "alice/crew"}},
      {"a tag that is nothing else goes to the user", "alice", "To: alice+misc@sat.example\n", {"alice"}},
      {"alicex is not alice", "alice", "To: alicex@sat.example, alice+crew@sat.example\n", {"alice/crew"}},
      {"others only: the logged-in user", "alice", "To: list@lists.example\nCc: bob@sat.example\n", {"alice"}},
      {"folded To line", "alice", "To: bob@sat.example,\n alice+crew@sat.example\n", {"alice/crew"}},
      {"the folder is spelt as the user", "Dave", "To: DAVE@sat.example, dave+deck@sat.example\n",
       {"Dave", "Dave/deck"}},
      {"a tag cannot climb out", "alice", "To: \"alice+../../x\"@sat.example\n", {"alice"}},
      {"an empty group hides no recipient", "alice", "To: undisclosed-recipients:;\nCc: alice+crew@sat.example\n",
       {"alice/crew"}},
      // Fields as a mail reader reads them.
      {"a blank before the colon", "alice", "To : alice+crew@sat.example\n", {"alice/crew"}},
      {"no blank after the colon", "alice", "Cc:alice+crew@sat.example\n", {"alice/crew"}},
      {"a recipient behind a lone CR is text of another field", "alice", "X-Note: hi\rTo: alice+crew@sat.example\n",
       {"alice"}},
  };
  int i = 0;
  for (const Case& c : cases) {
    CMailPro pro(nullptr, false);
    pro.m_User = c.user;
    std::string name = "m" + std::to_string(i++);
    wxString path = Message(name, c.headers + "Subject: s " + name + "\n\nbody " + name + "\n");
    EXPECT_TRUE(pro.DoLocalDelivery(path, c.user, name, BIGMAIL_NOTIFY_ALL)) << c.what;
    EXPECT_EQ(FoldersWith(name), c.folders) << c.what;
  }
  // One "Recv" line per spool copy, naming the recipient.
  std::vector<std::string> recv = UsageLines("Recv");
  EXPECT_EQ(recv.size(), 14u);
  EXPECT_EQ(CountOf(ReadFileBytes(env.Path("usage.csv")), "\"Recv\",\"alice+crew\""), 6u);
}

// A sub-account list damaged (cut short in its last password, or replaced
// by a link to a whole copy) is named and set aside, and known only as far
// as it was read whole, in the session that finds it and in every later one:
// the mail of an account it lost waits in the restart folder, never in its
// main user's spool, and each session says so; the main user's own mail, and
// that of the accounts read whole, is delivered. Saved again, the list is
// whole, and what waited reaches its own spools once.
struct DamagedListCase {
  const char* name;
  bool link;  // else cut short
  bool perFile;
};
void PrintTo(const DamagedListCase& c, std::ostream* os) { *os << c.name; }

class DamagedList : public Delivery, public ::testing::WithParamInterface<DamagedListCase> {
 protected:
  // The subjects of the mails of a spool folder, sorted.
  std::vector<std::string> Subjects(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& f : Spool(folder)) {
      size_t at = f.second.find("\nSubject: ");
      if (at == std::string::npos) continue;
      at += 10;
      out.push_back(f.second.substr(at, f.second.find('\n', at) - at));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Alice's sub-accounts alice+crew and alice+deck, the list damaged as the
  // case says, and the case's mode.
  void DamageTheList(const DamagedListCase& c) {
    const wxString list = CSubAccounts().GetSubAccFilePath().GetFullPath();
    {
      CSubAccounts subs;
      ASSERT_TRUE(subs.Read());
      ASSERT_TRUE(subs.DeleteUser("Dave", "deck", false));
      ASSERT_TRUE(subs.Add("alice", "deck", "deckpw"));
      ASSERT_TRUE(subs.Write());
    }
    // Stored in order: alice+crew, then alice+deck, whose password ends the file.
    const std::string whole = ReadFileBytes(list);
    if (c.link) {
      ASSERT_TRUE(WriteFileBytes(env.Path("whole-copy.dat"), whole));
      ASSERT_TRUE(wxRemoveFile(list));
      ASSERT_EQ(::symlink(WxToBytes(env.Path("whole-copy.dat")).c_str(), WxToBytes(list).c_str()), 0);
    } else {
      ASSERT_TRUE(WriteFileBytes(list, whole.substr(0, whole.size() - 3)));
    }
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.blockrestart = !c.perFile;
    reg->WriteSatInfo();
  }
  // What a session's shortfalls say of the mails it holds, when they say it.
  wxString HeldCount(const wxArrayString& shortfalls) {
    for (const wxString& s : shortfalls)
      if (s.Contains("mails for sub-accounts that the damaged sub-account list may have lost")) return s;
    return wxString();
  }
  static wxString HeldCountText(size_t held, const wxString& where) {
    return wxString::Format("%u mails for sub-accounts that the damaged sub-account list may have lost stay in %s "
                            "until the list is whole again or saved again",
                            (unsigned)held, where);
  }
};

TEST_P(DamagedList, HoldsTheMailItCannotPlace) {
  const DamagedListCase& c = GetParam();
  const wxString list = CSubAccounts().GetSubAccFilePath().GetFullPath();
  DamageTheList(c);
  auto queue = [&](const std::string& n) {
    for (const auto& m : std::vector<std::pair<std::string, std::string>>{{"crew", "alice+crew@sat.example"},
                                                                          {"deck", "alice+deck@sat.example"},
                                                                          {"own", "alice@sat.example"},
                                                                          {"both", "alice@sat.example, alice+deck@sat.example"}})
      mail.Queue("alice", m.first + n, MailText("friend@shore.example", m.second, m.first + n, "hi\n"));
  };
  const std::string held = WxToBytes(Tmp().BeforeLast('/'));
  for (int session = 1; session <= 2; ++session) {
    const std::string n = std::to_string(session);
    SCOPED_TRACE("session " + n);
    queue(n);
    AppLogTruncate();
    wxArrayString shortfalls;
    ASSERT_TRUE(ReceiveSession(c.perFile, &shortfalls));
    std::vector<std::string> own, crew;
    for (int k = 1; k <= session; ++k) {
      own.push_back("both" + std::to_string(k));
      own.push_back("own" + std::to_string(k));
      if (!c.link) crew.push_back("crew" + std::to_string(k));
    }
    std::sort(own.begin(), own.end());
    EXPECT_EQ(Subjects("alice"), own);
    EXPECT_EQ(Subjects("alice/crew"), crew);
    EXPECT_EQ(Subjects("alice/deck"), std::vector<std::string>());
    EXPECT_EQ(mail.Waiting("alice"), 0u);
    // Each mail held this session for the first time is named, with the
    // list and where the mail waits; all it holds are counted.
    const std::string log = AppLogText();
    const size_t heldNow = size_t(session) * (c.link ? 3 : 2);
    EXPECT_EQ(CountOf(log, "is held for alice+deck, and kept in " + held), 2u) << log;
    EXPECT_EQ(CountOf(log, "is held for alice+crew, and kept in " + held), c.link ? 1u : 0u) << log;
    EXPECT_NE(log.find(WxToBytes(list) + " was damaged and set aside as " + WxToBytes(list) + ".damaged"),
              std::string::npos)
        << log;
    EXPECT_EQ(HeldCount(shortfalls), HeldCountText(heldNow, Tmp().BeforeLast('/')));
  }
  // Saved again with the account it lost.
  {
    CSubAccounts subs;
    subs.Read();
    ASSERT_TRUE(subs.Add("alice", "deck", "deckpw"));
    if (c.link) {
      ASSERT_TRUE(subs.Add("alice", "crew", "crewpw"));
    }
    ASSERT_TRUE(subs.Write());
  }
  AppLogTruncate();
  wxArrayString shortfalls;
  ASSERT_TRUE(ReceiveSession(c.perFile, &shortfalls));
  EXPECT_TRUE(shortfalls.empty()) << shortfalls[0];
  EXPECT_EQ(Subjects("alice"), (std::vector<std::string>{"both1", "both2", "own1", "own2"}));
  EXPECT_EQ(Subjects("alice/crew"), (std::vector<std::string>{"crew1", "crew2"}));
  EXPECT_EQ(Subjects("alice/deck"), (std::vector<std::string>{"both1", "both2", "deck1", "deck2"}));
  EXPECT_EQ(AppLogText().find("is held for"), std::string::npos) << AppLogText();
  for (const wxString& name : restart_files::FolderNames(Tmp()))
    EXPECT_FALSE(restart_files::MayBeMessage(name) && !name.Contains(kDamagedSuffix)) << name;
}

// Mail held for many sessions costs no more at each: alice's ids file keeps
// one line for each copy made of a held mail and one that it was held,
// written once; a later session names none of them again, and counts them.
TEST_P(DamagedList, HeldMailCostsNoMoreEachSession) {
  const DamagedListCase& c = GetParam();
  DamageTheList(c);
  const int held = 40;
  for (int i = 0; i < held; ++i)
    mail.Queue("alice", "held" + std::to_string(i),
               MailText("friend@shore.example", "alice@sat.example, alice+deck@sat.example",
                        "held " + std::to_string(i), "hi\n"));
  const wxString ids = Tmp() + "alice" + restart_files::kIdsSuffix;
  const std::string heldLine = "is held for alice+deck, and kept in ";
  int64_t size = -1;
  for (int session = 1; session <= 4; ++session) {
    SCOPED_TRACE(session);
    AppLogTruncate();
    wxArrayString shortfalls;
    ASSERT_TRUE(ReceiveSession(c.perFile, &shortfalls));
    EXPECT_EQ(Spool("alice").size(), size_t(held));
    EXPECT_EQ(CountOf(AppLogText(), heldLine), session == 1 ? size_t(held) : 0u) << AppLogText();
    EXPECT_EQ(HeldCount(shortfalls), HeldCountText(held, Tmp().BeforeLast('/')));
    if (session == 1) {
      size = CMail::GetSize64(ids);
      EXPECT_GT(size, 0);
    } else {
      EXPECT_EQ(CMail::GetSize64(ids), size) << "the ids file grew";
    }
  }
  // A mail held for the first time later is named in its session.
  mail.Queue("alice", "late", MailText("friend@shore.example", "alice+deck@sat.example", "late", "hi\n"));
  AppLogTruncate();
  ASSERT_TRUE(ReceiveSession(c.perFile));
  EXPECT_EQ(CountOf(AppLogText(), heldLine), 1u) << AppLogText();
  EXPECT_NE(AppLogText().find("late (\"late\" from"), std::string::npos) << AppLogText();
}

INSTANTIATE_TEST_SUITE_P(Lists, DamagedList,
                         ::testing::Values(DamagedListCase{"CutBatch", false, false},
                                           DamagedListCase{"CutPerFile", false, true},
                                           DamagedListCase{"LinkedBatch", true, false},
                                           DamagedListCase{"LinkedPerFile", true, true}),
                         [](const ::testing::TestParamInfo<DamagedListCase>& info) {
                           return std::string(info.param.name);
                         });

// A crew member's folder is looked up once a session; removed meanwhile (the
// user tidied the data folder), it is made again for the next mail.
TEST_F(Delivery, ACrewFolderRemovedDuringTheSessionIsMadeAgain) {
  CMailPro pro(nullptr, false);
  pro.m_User = "alice";
  for (const char* name : {"c1", "c2"}) {
    wxString path = Message(name, std::string("To: alice+crew@sat.example\nSubject: ") + name + "\n\nhi\n");
    ASSERT_TRUE(pro.DoLocalDelivery(path, "alice", name, BIGMAIL_NOTIFY_ALL)) << name;
    EXPECT_EQ(FoldersWith(name), std::vector<std::string>{"alice/crew"}) << name;
    ASSERT_TRUE(wxFileName::Rmdir(env.Path("alice/crew"), wxPATH_RMDIR_RECURSIVE));
  }
}

// A mail lands once in each folder it is for, however many of its names
// lead there (tags that are no account, other spellings, a crew member whose
// folder is a link to another's): one copy, one "Recv" line, and no word of
// a name held by another mail, in both transfer modes.
TEST_F(Delivery, AMailLandsOnceInEachFolderItIsFor) {
  {
    CSubAccounts subs;
    ASSERT_TRUE(subs.Read());
    ASSERT_TRUE(subs.Add("alice", "deck", "deckpw"));
    ASSERT_TRUE(subs.Write());
  }
  ASSERT_TRUE(wxFileName::Mkdir(env.Path("alice/crew"), 0700, wxPATH_MKDIR_FULL));
  ASSERT_EQ(::symlink(WxToBytes(env.Path("alice/crew")).c_str(), WxToBytes(env.Path("alice/deck")).c_str()), 0);
  struct Case {
    const char* name;
    std::string headers;
    std::vector<std::string> folders;
  } cases[] = {
      {"tag", "To: alice@sat.example, alice+news@sat.example\n", {"alice"}},
      {"tagsintoandcc", "To: alice+a@sat.example\nCc: alice+b@sat.example\n", {"alice"}},
      {"four",
       "To: alice@sat.example, alice+crew@sat.example, alice+news@sat.example, alice+misc@sat.example\n",
       {"alice", "alice/crew"}},
      {"capitals", "To: ALICE+CREW@sat.example\n", {"alice/crew"}},
      {"spellings", "To: Alice@sat.example, ALICE+News@sat.example\nCc: alice+CREW@sat.example, Alice+Crew@sat.example\n",
       {"alice", "alice/crew"}},
      {"linked", "To: alice+crew@sat.example, alice+deck@sat.example\n", {"alice/crew"}},
  };
  const std::vector<std::string> spools = {"alice", "alice/crew", "bob", "skipper"};
  for (bool perFile : {false, true}) {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.blockrestart = !perFile;
    reg->WriteSatInfo();
    const std::string mode = perFile ? "-perfile" : "-batch";
    for (const Case& c : cases)
      mail.Queue("alice", c.name + mode,
                 "From: friend@shore.example\n" + c.headers + "Subject: " + c.name + mode + "\n\nhi\n");
    if (perFile) {
      CMailRegular regular(nullptr, false);
      ASSERT_TRUE(RunAttempt(regular, false, true));
    } else {
      ASSERT_TRUE(RunSession(false, true));
    }
    for (const Case& c : cases) {
      const std::string subject = c.name + mode;
      SCOPED_TRACE(subject);
      for (const std::string& folder : spools) {
        const bool forIt = std::find(c.folders.begin(), c.folders.end(), folder) != c.folders.end();
        EXPECT_EQ(MailsHolding(folder, "\nSubject: " + subject + "\n"), forIt ? 1u : 0u) << folder;
      }
      size_t counted = 0;
      for (const std::string& line : UsageLines("Recv")) counted += line.find("\"" + subject + "\"") != std::string::npos;
      EXPECT_EQ(counted, c.folders.size());
    }
  }
  EXPECT_EQ(mail.Waiting("alice"), 0u);
  EXPECT_EQ(AppLogText().find("holds another mail"), std::string::npos) << AppLogText();
}

// A folder that an earlier pass reached has the mail, whichever of its names
// serves that folder now, as every form of the restart files names it: this
// release's (the folder by its name in the data folder and its real path),
// the last one's (its real path) and the name the copy went under, when it
// is the user's own. A tag's name cannot tell whether it led to its user's
// folder or to a crew member's: there the copy itself decides (same name,
// same bytes), and one the mail client fetched is no longer there.
TEST_F(Delivery, AFolderAnEarlierPassReachedUnderAnotherNameIsNotServedAgain) {
  struct Pro : CMailPro {
    Pro() : CMailPro(nullptr, false) { m_User = "alice"; }
    using CMail::CopiesMadeLines;
    using CMail::DeliverMessage;
  };
  const std::string text =
      "From: pump@boat.example\nTo: alice@sat.example, alice+a@sat.example\n"
      "Cc: alice+b@sat.example, alice+crew@sat.example\nSubject: kept\n\nbody\n";
  wxString id;
  std::string thisRelease;
  {
    // The crew's folder cannot be made: the mail is kept, alice's copy made.
    ASSERT_TRUE(wxFileName::Mkdir(env.Path("alice"), 0700, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(WriteFileBytes(env.Path("alice/crew"), "a file where the folder belongs"));
    Pro first;
    ASSERT_FALSE(first.DeliverMessage(Message("first", text), "alice", "first", BIGMAIL_NOTIFY_ALL, id));
    thisRelease = first.CopiesMadeLines(id);
    ASSERT_TRUE(wxRemoveFile(env.Path("alice/crew")));
  }
  ASSERT_EQ(CountOf(thisRelease, "T "), 1u) << thisRelease;
  const std::string line = "T " + WxToBytes(id) + " ";
  struct Form {
    const char* what;
    std::string ids;
    bool served;
  } forms[] = {
      {"this release's", thisRelease, true},
      {"the last release's real path", line + "S " + PathBytes(RealFolder(env.Path("alice"))) + "\n", true},
      {"the user's own name", line + "alice\n", true},
      {"a tag's name", line + "alice+b\n", false},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    // The mail client has fetched what landed.
    for (const char* folder : {"alice", "alice/crew"})
      for (const auto& m : Spool(folder)) ASSERT_TRUE(wxRemoveFile(env.Path(folder) + "/" + BytesToWx(m.first)));
    Pro pro;
    DropFile(pro.IntentPath());
    Message("kept", text);
    ASSERT_TRUE(WriteFileBytes(pro.JournalPath(), "M kept\n"));
    ASSERT_TRUE(WriteFileBytes(pro.IdsPath(), f.ids));
    pro.DeliverJournal();
    EXPECT_EQ(Spool("alice").size(), f.served ? 0u : 1u);
    EXPECT_EQ(Spool("alice/crew").size(), 1u);
    EXPECT_FALSE(wxFileExists(Tmp() + "kept"));
  }
}

// Restart files as the previous release wrote them, naming each copy by the
// name it went under, read after the crew changed: where such a name cannot
// tell which folder it meant, the mail goes where its names lead now, unless
// the copy there is this mail.
TEST_F(Delivery, AnOldIntentOfACrewMemberRemovedSinceLeavesTheUserHerMail) {
  // The previous release was killed after the crew's copy of the mail took
  // its name, before alice's was begun; then alice+crew was removed.
  const std::string text =
      "From: pump@boat.example\nTo: alice@sat.example\nCc: alice+crew@sat.example\nSubject: killed\n\nbody\n";
  const wxString id = IdOf(text);
  Message("killed", text);
  ASSERT_TRUE(WriteFileBytes(Tmp() + "alice" + restart_files::kJournalSuffix, "M killed\n"));
  ASSERT_TRUE(wxFileName::Mkdir(env.Path("alice/crew"), 0700, wxPATH_MKDIR_FULL));
  ASSERT_TRUE(WriteFileBytes(env.Path("alice/crew/killed.Mail"), text));
  const std::string hidden = ToHex(WxToBytes(env.Path("alice/crew/.killed.Mail.part")));
  ASSERT_TRUE(WriteFileBytes(Tmp() + "alice" + restart_files::kIntentSuffix,
                             "I " + WxToBytes(id) + " " + ToHex("alice+crew") + " " + hidden + "\nR " + hidden + "\n"));
  {
    CSubAccounts subs;
    ASSERT_TRUE(subs.Read());
    ASSERT_TRUE(subs.DeleteUser("alice", "crew", false));
    ASSERT_TRUE(subs.Write());
  }
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(Spool("alice"), (std::map<std::string, std::string>{{"killed.Mail", text}}));
  EXPECT_EQ(Spool("alice/crew").size(), 1u);
  EXPECT_FALSE(wxFileExists(Tmp() + "killed"));
}

TEST_F(Delivery, AnOldIdsLineOfATagDoesNotServeTheCrewAccountItBecameSince) {
  // The previous release kept the mail (zed's copy failed) and recorded
  // alice's copy under both names that led to her folder; the mail client
  // fetched it; then news became a crew account.
  const std::string text = "From: pump@boat.example\nTo: alice@sat.example, alice+news@sat.example\n"
                           "Cc: alice+zed@sat.example\nSubject: kept\n\nbody\n";
  {
    CSubAccounts subs;
    ASSERT_TRUE(subs.Read());
    ASSERT_TRUE(subs.Add("alice", "zed", "zedpw"));
    ASSERT_TRUE(subs.Write());
  }
  const wxString id = IdOf(text);
  Message("kept", text);
  ASSERT_TRUE(WriteFileBytes(Tmp() + "alice" + restart_files::kJournalSuffix, "M kept\n"));
  const std::string line = "T " + WxToBytes(id) + " ";
  ASSERT_TRUE(WriteFileBytes(Tmp() + "alice" + restart_files::kIdsSuffix, line + "alice\n" + line + "alice+news\n"));
  {
    CSubAccounts subs;
    ASSERT_TRUE(subs.Read());
    ASSERT_TRUE(subs.Add("alice", "news", "newspw"));
    ASSERT_TRUE(subs.Write());
  }
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(Spool("alice").size(), 0u) << "her own name names her folder";
  EXPECT_EQ(Spool("alice/news"), (std::map<std::string, std::string>{{"kept.Mail", text}}));
  EXPECT_EQ(Spool("alice/zed"), (std::map<std::string, std::string>{{"kept.Mail", text}}));
  EXPECT_FALSE(wxFileExists(Tmp() + "kept"));
}

// A mail kept because one of its copies failed is given later only to the
// folders it has not reached, by where its names lead now: a tag that was no
// account (its copy went to its user's spool) and is a crew member's account
// since gets its copy in the crew member's folder, in both transfer modes.
TEST_F(Delivery, AKeptMailReachesAFolderThatBecameItsOwnSince) {
  for (bool perFile : {false, true}) {
    const std::string mode = perFile ? "perfile" : "batch";
    SCOPED_TRACE(mode);
    const std::string mate = "mate" + mode, zed = "zed" + mode, name = "kept" + mode;
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.blockrestart = !perFile;
    reg->WriteSatInfo();
    auto session = [&] {
      if (!perFile) return RunSession(false, true);
      CMailRegular regular(nullptr, false);
      return RunAttempt(regular, false, true);
    };
    auto addAccount = [](const std::string& sub) {
      CSubAccounts subs;
      return subs.Read() && subs.Add("alice", sub, "pw") && subs.Write();
    };
    // The zed account's folder cannot be made; mate is no account yet.
    ASSERT_TRUE(addAccount(zed));
    wxFileName::Mkdir(env.Path("alice"), 0700, wxPATH_MKDIR_FULL);
    const wxString blocked = env.Path("alice/" + zed);
    ASSERT_TRUE(WriteFileBytes(blocked, "a file where the folder belongs"));
    mail.Queue("alice", name,
               "From: friend@shore.example\nTo: alice+" + mate + "@sat.example, alice+" + zed +
                   "@sat.example\nSubject: " + name + "\n\nhi\n");
    ASSERT_TRUE(session());
    EXPECT_EQ(FoldersWith(name), std::vector<std::string>{"alice"});

    ASSERT_TRUE(addAccount(mate));
    ASSERT_TRUE(wxRemoveFile(blocked));
    ASSERT_TRUE(session());
    EXPECT_EQ(FoldersWith(name), (std::vector<std::string>{"alice", "alice/" + mate, "alice/" + zed}));
    EXPECT_EQ(mail.Waiting("alice"), 0u);
    EXPECT_FALSE(wxFileExists(Tmp() + name));
  }
}

// A crew member's rejected mail comes back to him however his address is
// written, as mail to any spelling of it does; a tag that is no account
// brings it to its local user, as mail to it does.
TEST_F(Delivery, ARejectionNoticeReachesItsSenderHoweverHisAddressIsWritten) {
  struct Case {
    const char* name;
    const char* from;
    const char* folder;
  } cases[] = {
      {"mixed", "Crew <Alice+Crew@sat.example>", "alice/crew"},
      {"lower", "<alice+crew@sat.example>", "alice/crew"},
      {"capitals", "ALICE+CREW@sat.example", "alice/crew"},
      {"tag", "Alice <alice+galley@sat.example>", "alice"},
  };
  const std::string big(300 * 1024, 'x');
  for (const Case& c : cases)
    PutOutbox(std::string(c.name) + ".Mail", "From: " + std::string(c.from) +
                                                 "\nTo: friend@shore.example\nSubject: big " + c.name + "\n\n" + big +
                                                 "\n");
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(OutboxCount(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string folder : {"alice", "alice/crew", "skipper"})
      EXPECT_EQ(MailsHolding(folder, "\nSubject: Rejected - big " + std::string(c.name) + "\n"),
                folder == c.folder ? 1u : 0u)
          << folder;
  }
}

// A session with a crew sub-account: received mail is read as a mail reader
// reads it, address by address, so an address the whole-list parser would
// refuse never sends the crew member's mail to the captain's spool.
TEST_F(Delivery, EachReceivedAddressCountsOnItsOwnInASession) {
  struct Case {
    const char* name;
    std::string headers;
    std::vector<std::string> folders;
  } cases[] = {
      {"utf8name", "To: \"Jos\xC3\xA9\" <jose@x.example>, alice+crew@sat.example\n", {"alice/crew"}},
      {"comma", "To: Smith, John <js@x.example>, alice+crew@sat.example\n", {"alice/crew"}},
      {"damagedcc", "Cc: \"Deck crew <deck@x.example>\nTo: alice+crew@sat.example\n", {"alice/crew"}},
      {"quoted", "To: bob@x.example, \"alice+crew\"@sat.example, \"Alice\"@sat.example\n", {"alice", "alice/crew"}},
      {"group", "To: Deck: bob@x.example, alice+crew@sat.example;\n", {"alice/crew"}},
      {"unclosedlast", "To: Smith, John <alice+crew@sat.example\n", {"alice/crew"}},
  };
  for (const Case& c : cases)
    mail.Queue("alice", c.name, "From: friend@shore.example\n" + c.headers + "Subject: " + c.name + "\n\nhi\n");
  ASSERT_TRUE(RunSession(false, true));
  for (const Case& c : cases) EXPECT_EQ(FoldersWith(c.name), c.folders) << c.name;
}

// The address a mail reader reads is the one that counts: text beside an
// angle address, a "<" never closed, text after an address that stands alone
// or a list inside one pair of brackets keeps the crew member's mail his;
// an address only in a quoted name or a comment, or one that holds a control
// byte, never makes a mail his. A comment that ends in a backslash ends the
// field and stops nothing.
TEST_F(Delivery, TheCrewMemberGetsWhatAMailReaderReadsAsHisAddress) {
  struct Case {
    const char* name;
    std::string headers;
    std::vector<std::string> folders;
  } cases[] = {
      {"ownname", "To: alice+crew@sat.example <alice+crew@sat.example>\n", {"alice/crew"}},
      {"wordsafter", "To: <alice+crew@sat.example> Crew\n", {"alice/crew"}},
      {"unclosedbefore", "To: Broken <bob@x.example, Alice Crew <alice+crew@sat.example>\n", {"alice/crew"}},
      {"unclosedplain", "Cc: N <bob@x.example, alice+crew@sat.example, Carol <carol@x.example>\n", {"alice/crew"}},
      {"unclosedend", "To: Alice Crew <alice+crew@sat.example\n", {"alice/crew"}},
      {"listinname", "To: N <bob@x.example, alice+crew@sat.example>\n", {"alice/crew"}},
      {"listinbrackets", "Cc: <bob@x.example, alice+crew@sat.example>\n", {"alice/crew"}},
      {"strayclose", "To: alice+crew@sat.example>\n", {"alice/crew"}},
      {"wordafter", "To: alice+crew@sat.example Crew\n", {"alice/crew"}},
      {"quotedafter", "To: alice+crew@sat.example \"Crew\"\n", {"alice/crew"}},
      {"commentword", "To: alice+crew@sat.example (c) Crew\n", {"alice/crew"}},
      {"emptyangle", "To: alice+crew@sat.example <>\n", {"alice/crew"}},
      {"quotedname", "To: \"alice+crew@sat.example\" <bob@x.example>\n", {"alice"}},
      {"comment", "To: bob@x.example (alice+crew@sat.example)\n", {"alice"}},
      {"quotedalone", "To: \"alice+crew@sat.example\", (alice+crew@sat.example)\n", {"alice"}},
      {"nul", std::string("To: alice+crew\0@sat.example\n", 28), {"alice"}},
      {"formfeed", "To: alice+crew\f@sat.example, bob@x.example\n", {"alice"}},
      {"backslash", "To: alice+crew@sat.example (x\\\n", {"alice/crew"}},
  };
  for (const Case& c : cases)
    mail.Queue("alice", c.name, "From: friend@shore.example\n" + c.headers + "Subject: " + c.name + "\n\nhi\n");
  ASSERT_TRUE(RunSession(false, true));
  for (const Case& c : cases) EXPECT_EQ(FoldersWith(c.name), c.folders) << c.name;
  EXPECT_EQ(mail.Waiting("alice"), 0u);
}

// A user the password file lists under a name of the data folder's own is
// not received for: his mail would land in that path (the outbox, from where
// it would be sent on). It stays on the server, and the log names him.
TEST_F(Delivery, NoMailLandsForAUserNamedLikeAFolderOfTheDataFolder) {
  CInit().UpdatePasswordEnt("OutBox", "ob-pw");
  server.AddAccount("OutBox", "ob-pw");
  mail.Queue("OutBox", "m1", MailText("a@shore.example", "OutBox@sat.example", "to the outbox", "body\n"));
  mail.Queue("alice", "m2", MailText("a@shore.example", "alice@sat.example", "to alice", "body\n"));
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_EQ(FoldersWith("m1"), std::vector<std::string>{});
  EXPECT_EQ(FoldersWith("m2"), std::vector<std::string>{"alice"});
  EXPECT_EQ(mail.Waiting("OutBox"), 1u);
  EXPECT_NE(AppLogText().find("the local user \"OutBox\""), std::string::npos) << AppLogText();
}

TEST_F(Delivery, TheRobotsDecisionLimitsOrStopsDelivery) {
  struct Hook : IMailRobotHook {
    int decision = 0;
    int BigMailHook(const wxString&) override { return decision; }
  } hook;
  SetMailRobotHook(&hook);
  CMailPro pro(nullptr, false);
  pro.m_User = "alice";
  wxString path = Message("big", "To: alice+crew@sat.example\nSubject: held\n\nnotice\n");
  hook.decision = 1;
  bool keep = true;
  t_BigMailNotificationEnum r = pro.BigMailHook(path, keep);
  EXPECT_EQ(r, BIGMAIL_NOTIFY_PRIMARY);
  EXPECT_FALSE(keep);
  EXPECT_TRUE(pro.DoLocalDelivery(path, "alice", "big", r));
  EXPECT_EQ(FoldersWith("big"), std::vector<std::string>{"alice"});
  SetMailRobotHook(nullptr);
  EXPECT_EQ(pro.BigMailHook(path, keep), BIGMAIL_NOTIFY_ALL);
}

TEST_F(Delivery, ARobotMailConsumedByTheHookIsNeitherDeliveredNorKept) {
  struct Hook : IMailRobotHook {
    int BigMailHook(const wxString& path) override {
      return ReadFileBytes(path).find("X-Snapshot:") != std::string::npos ? 2 : 0;
    }
  } hook;
  SetMailRobotHook(&hook);
  mail.Queue("alice", "snap", "From: mailbot@sat.example\nX-Snapshot: 1\nSubject: s\n\nx\n");
  mail.Queue("alice", "plain", MailText("a@x", "alice@sat.example", "p", "y\n"));
  ASSERT_TRUE(RunSession(false, true));
  SetMailRobotHook(nullptr);
  EXPECT_EQ(FoldersWith("snap"), std::vector<std::string>{});
  EXPECT_EQ(FoldersWith("plain"), std::vector<std::string>{"alice"});
  EXPECT_FALSE(wxFileExists(Tmp() + "snap"));
}

TEST_F(Delivery, DuplicatesAreDroppedWithinOneDownloadOnly) {
  std::string text = "To: alice@sat.example\nSubject: same\n\nbody\n";
  CMailPro pro(nullptr, false);
  pro.m_User = "alice";
  EXPECT_TRUE(pro.DoLocalDelivery(Message("d1", text), "alice", "d1", BIGMAIL_NOTIFY_ALL));
  EXPECT_TRUE(pro.DoLocalDelivery(Message("d2", text), "alice", "d2", BIGMAIL_NOTIFY_ALL));
  EXPECT_EQ(FoldersWith("d1").size(), 1u);
  EXPECT_TRUE(FoldersWith("d2").empty());
  // The same message for another user (a new download) is delivered.
  pro.m_MsgIds.clear();
  pro.m_User = "bob";
  EXPECT_TRUE(pro.DoLocalDelivery(Message("d3", text), "bob", "d3", BIGMAIL_NOTIFY_ALL));
  EXPECT_EQ(FoldersWith("d3"), std::vector<std::string>{"bob"});
}

// Two mails alike in recipients, subject and body are still two mails when
// their sender, date or message id differ (two alarms of one kind, two "OK"
// replies): only a true repeat is dropped.
TEST_F(Delivery, DistinctMailsWithTheSameTextAreBothDelivered) {
  struct Case {
    const char* what;
    const char* second;
    bool delivered;
  } cases[] = {
      {"true repeat", "From: pump@boat.example\nDate: Mon, 1 Jun 2009 10:00:00 +0000\nMessage-ID: <1@b>\n", false},
      {"later date", "From: pump@boat.example\nDate: Mon, 1 Jun 2009 11:00:00 +0000\nMessage-ID: <1@b>\n", true},
      {"other sender", "From: bilge@boat.example\nDate: Mon, 1 Jun 2009 10:00:00 +0000\nMessage-ID: <1@b>\n", true},
      {"other message id", "From: pump@boat.example\nDate: Mon, 1 Jun 2009 10:00:00 +0000\nMessage-ID: <2@b>\n", true},
  };
  std::string first = "From: pump@boat.example\nDate: Mon, 1 Jun 2009 10:00:00 +0000\nMessage-ID: <1@b>\n";
  std::string rest = "To: alice@sat.example\nSubject: Alarm\n\nBilge pump on\n";
  int n = 0;
  for (const Case& c : cases) {
    CMailPro pro(nullptr, false);
    pro.m_User = "alice";
    std::string a = "a" + std::to_string(n), b = "b" + std::to_string(n++);
    EXPECT_TRUE(pro.DoLocalDelivery(Message(a, first + rest), "alice", a, BIGMAIL_NOTIFY_ALL));
    EXPECT_TRUE(pro.DoLocalDelivery(Message(b, c.second + rest), "alice", b, BIGMAIL_NOTIFY_ALL));
    EXPECT_EQ(FoldersWith(a).size(), 1u) << c.what;
    EXPECT_EQ(FoldersWith(b).size(), c.delivered ? 1u : 0u) << c.what;
  }
}

TEST_F(Delivery, TheMessageIdCoversRecipientsSubjectAndBody) {
  CMailPro pro(nullptr, false);
  std::string text =
      "Delivered-To: alice@sat.example\r\nTo: bob@x.example,\r\n\tcarol@x.example\r\nSubject: two\r\n parts\r\n"
      "X-Other: y\r\n\r\nline one\r\nline two\r\n";
  CMapStringToString rcpts;
  wxString id;
  pro.ParseMailHeader(Message("id", text), "alice", rcpts, id);
  CMD5 md5;
  md5.Update(std::string("alice@sat.example") + " bob@x.example,\tcarol@x.example," + "two parts" +
             "line one" + "line two");
  md5.Finalize();
  // The To and Cc runs end with a comma that is cut at the end.
  CMD5 cut;
  cut.Update(std::string("alice@sat.example") + " bob@x.example,\tcarol@x.example" + "two parts" + "line one" +
             "line two");
  cut.Finalize();
  EXPECT_EQ(id, cut.HexDigest());
  EXPECT_NE(id, md5.HexDigest());
  ASSERT_EQ(rcpts.size(), 1u);
  EXPECT_EQ(rcpts["alice"], "sat.example");
  // An unreadable file yields no recipients and leaves the id alone.
  wxString keep = "unchanged";
  pro.ParseMailHeader(Tmp() + "missing", "alice", rcpts, keep);
  EXPECT_TRUE(rcpts.empty());
  EXPECT_EQ(keep, "unchanged");
}

TEST_F(Delivery, AFileTransferAccountGetsTheAttachmentsNotTheMail) {
  wxString inbox = env.Path("photos-in");
  wxFileName::Mkdir(inbox, 0777, wxPATH_MKDIR_FULL);
  {
    CFileTransferAccounts store;
    t_CFileTransferInfo def;
    def.m_bEnabled = true;
    def.m_Account = "photos";
    def.m_Folder = wxFileName::DirName(inbox);
    def.m_Direction = 0;
    ASSERT_TRUE(store.Add(def));
    ASSERT_TRUE(store.Write());
  }
  std::string text =
      "To: alice+photos@sat.example\nSubject: pics\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\nhi\n--BB\n"
      "Content-Type: application/octet-stream; name=\"pic.txt\"\nContent-Transfer-Encoding: base64\n"
      "Content-Disposition: attachment; filename=\"pic.txt\"\n\naGVsbG8gcGhvdG8K\n--BB--\n";
  CMailPro pro(nullptr, false);
  pro.m_User = "alice";
  EXPECT_TRUE(pro.DoLocalDelivery(Message("ft", text), "alice", "ft", BIGMAIL_NOTIFY_ALL));
  EXPECT_EQ(ReadFileBytes(inbox + "/pic.txt"), "hello photo\n");
  EXPECT_TRUE(FoldersWith("ft").empty());
  EXPECT_TRUE(UsageLines("Recv").empty());
}

// The attachments reach an input folder whatever characters its path holds;
// when they cannot be unpacked (the folder is gone) the mail itself reaches
// the user's spool instead of being dropped.
TEST_F(Delivery, AFileTransferMailIsNeverLostOnTheWayToItsFolder) {
  struct Case {
    const char* folder;  // UTF-8, inside the data folder
    bool create;
    bool unpacked;
  } cases[] = {
      {"\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE-in", true, true},  // Cyrillic
      {"fotos-\xC3\xB1", true, true},                       // Latin-1 range
      {"gone-in", false, false},                              // removed since it was set up
  };
  std::string text =
      "To: alice+photos@sat.example\nSubject: pics\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\nhi\n--BB\n"
      "Content-Type: application/octet-stream; name=\"pic.txt\"\nContent-Transfer-Encoding: base64\n"
      "Content-Disposition: attachment; filename=\"pic.txt\"\n\naGVsbG8gcGhvdG8K\n--BB--\n";
  int n = 0;
  for (const Case& c : cases) {
    wxString inbox = env.Path(".") + "/" + wxString::FromUTF8(c.folder);
    if (c.create) wxFileName::Mkdir(inbox, 0777, wxPATH_MKDIR_FULL);
    {
      CFileTransferAccounts store;
      wxArrayString keys = store.GetKeys();
      for (const wxString& k : keys) store.Delete(k);
      t_CFileTransferInfo def;
      def.m_bEnabled = true;
      def.m_Account = "photos";
      def.m_Folder = wxFileName::DirName(inbox);
      def.m_Direction = 0;
      ASSERT_TRUE(store.Add(def));
      ASSERT_TRUE(store.Write());
    }
    std::string name = "ft" + std::to_string(n++);
    CMailPro pro(nullptr, false);
    pro.m_User = "alice";
    EXPECT_TRUE(pro.DoLocalDelivery(Message(name, text), "alice", name, BIGMAIL_NOTIFY_ALL)) << c.folder;
    if (c.unpacked) {
      EXPECT_EQ(ReadFileBytes(inbox + "/pic.txt"), "hello photo\n") << c.folder;
      EXPECT_TRUE(FoldersWith(name).empty()) << c.folder;
    } else {
      EXPECT_EQ(FoldersWith(name), std::vector<std::string>{"alice"}) << c.folder;
      EXPECT_EQ(ReadFileBytes(env.Path("alice/" + name + ".Mail")), text);
    }
  }
}

TEST_F(Delivery, SafeFileNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"abc", "abc"},       {"../../etc/passwd", "passwd"}, {"a\\b", "b"},  {"..", ""},
               {".", ""},            {"dir/", ""},                   {"x\ny", ""},   {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(CMail::SafeFileName(c.in), c.out) << c.in;
}

// A session stopped between a spool copy and the entry that records it left
// the copy in place: the next delivery takes it for the mail, and flushes it
// as it flushes a copy it makes, before the entry is written.
TEST_F(Delivery, ASpoolCopyLeftByAnEarlierSessionIsFlushedBeforeItCounts) {
  struct Pro : CMailPro {
    Pro() : CMailPro(nullptr, false) { m_User = "alice"; }
    using CMail::DeliverMessage;
    using CMail::FlushLanded;
  };
  std::string text = "From: pump@boat.example\nTo: alice@sat.example\nSubject: left\n\nbody\n";
  wxString copy = env.Path("alice/left.Mail");
  wxFileName::Mkdir(env.Path("alice"), 0777, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(copy, text));
  Flushes flushes;
  Pro pro;
  wxString id;
  ASSERT_TRUE(pro.DeliverMessage(Message("left", text), "alice", "left", BIGMAIL_NOTIFY_ALL, id));
  EXPECT_EQ(FoldersWith("left"), std::vector<std::string>{"alice"});
  EXPECT_FALSE(wxFileExists(env.Path("alice/left-1.Mail")));
  SetSyncObserver(&Flushes::OnSync, &flushes);
  bool flushed = pro.FlushLanded();
  SetSyncObserver(nullptr, nullptr);
  EXPECT_TRUE(flushed);
  std::lock_guard<std::mutex> hold(flushes.lock);
  EXPECT_TRUE(std::any_of(flushes.paths.begin(), flushes.paths.end(),
                          [&](const wxString& p) { return wxFileName(p).SameAs(wxFileName(copy)); }));
}

// A copy left under the last name of a run (N100-1 after N100), by a session
// stopped before the entry that records it, is found there: the mail does not
// land again as N100-2. A hidden copy left beside it by a session stopped
// while it named the copy (another name of that copy) goes as well.
TEST_F(Delivery, ACopyLeftUnderTheLastNameTakenIsTheMailAndItsHiddenCopyGoes) {
  struct Pro : CMailPro {
    Pro() : CMailPro(nullptr, false) { m_User = "alice"; }
    using CMail::DeliverMessage;
  };
  const std::string text = "From: pump@boat.example\nTo: alice@sat.example\nSubject: run\n\nsecond\n";
  wxFileName::Mkdir(env.Path("alice"), 0777, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(env.Path("alice/N100.Mail"), "From: other@boat.example\n\nfirst\n"));
  ASSERT_TRUE(WriteFileBytes(env.Path("alice/N100-1.Mail"), text));
  const std::string hidden = WxToBytes(env.Path("alice/.N100.Mail.part"));
  ASSERT_EQ(::link(WxToBytes(env.Path("alice/N100-1.Mail")).c_str(), hidden.c_str()), 0);
  Pro pro;
  wxString id;
  ASSERT_TRUE(pro.DeliverMessage(Message("N100", text), "alice", "N100", BIGMAIL_NOTIFY_ALL, id));
  EXPECT_FALSE(wxFileExists(env.Path("alice/N100-2.Mail")));
  EXPECT_EQ(ReadFileBytes(env.Path("alice/N100-1.Mail")), text);
  struct stat st;
  EXPECT_NE(::lstat(hidden.c_str(), &st), 0) << "the hidden copy is still there";
}

// The intents name hidden copies in the spools of the data folder only: a
// line that names another file (elsewhere, or through "..") leaves it alone.
TEST_F(Delivery, TheIntentsRemoveNoFileOutsideTheSpools) {
  CMailPro pro(nullptr, false);
  pro.m_User = "alice";
  char base[] = "/tmp/tallora-intents-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::vector<std::string> others = {std::string(base) + "/.outside.Mail.part",
                                           WxToBytes(env.Path("alice/../.up.Mail.part")),
                                           WxToBytes(env.Path("alice/plain.txt"))};
  wxFileName::Mkdir(env.Path("alice"), 0777, wxPATH_MKDIR_FULL);
  std::string lines;
  for (const std::string& other : others) {
    ASSERT_TRUE(WriteFileBytes(BytesToWx(other), "keep"));
    std::string hex;
    for (unsigned char c : other) hex += wxString::Format("%02x", c).ToStdString();
    lines += "I " + std::string(32, 'a') + "-" + std::string(32, 'b') + " 616c696365 " + hex + "\nR " + hex + "\n";
  }
  ASSERT_TRUE(WriteFileBytes(pro.IntentPath(), lines));
  pro.SettleIntents();
  for (const std::string& other : others) EXPECT_EQ(ReadFileBytes(BytesToWx(other)), "keep") << other;
  wxFileName::Rmdir(base, wxPATH_RMDIR_RECURSIVE);
}

// The record's entries reach the disk when they are added: a power loss after
// the "ACK" that they let go must not lose them.
TEST_F(Delivery, TheRecordIsFlushedAsItsEntriesAreAdded) {
  Flushes flushes;
  CMailPro pro(nullptr, false);
  pro.m_User = "alice";
  wxString error;
  const std::vector<CMail::Handled> entries = {{"A1.bz2", std::string(64, 'a')}};
  // Once for a record begun here, once for one that stands already.
  for (int round = 0; round < 2; ++round) {
    SetSyncObserver(&Flushes::OnSync, &flushes);
    bool added = pro.AddToRecord(entries, error);
    SetSyncObserver(nullptr, nullptr);
    ASSERT_TRUE(added) << error;
    std::lock_guard<std::mutex> hold(flushes.lock);
    EXPECT_TRUE(std::any_of(flushes.paths.begin(), flushes.paths.end(),
                            [&](const wxString& p) { return p == pro.RecordPath(); }))
        << "round " << round;
    flushes.paths.clear();
  }
}

// The record keeps an entry as long as the server may send its message
// again: kRecordSessions of the user's sessions after it last came, however
// long they are apart; a message that comes again is kept from then on.
// Many sessions and many mails keep it within those sessions and within
// kRecordEntries entries (the newest), and its file holds one line an entry.
TEST_F(Delivery, TheRecordIsBoundedBySessionsAndByCount) {
  CMailPro pro(nullptr, false);
  pro.m_User = "alice";
  auto entry = [](const std::string& name) { return CMail::Handled{name + ".bz2", std::string(64, 'd')}; };
  const CMail::Handled early = entry("early"), again = entry("again");
  const int64_t sessions = CMail::kRecordSessions;
  const int perSession = 20;
  auto mail = [&](int64_t session, int i) { return entry("m" + std::to_string(session) + "-" + std::to_string(i)); };
  wxString error;
  for (int64_t session = 1; session <= sessions + 2; ++session) {
    SCOPED_TRACE(session);
    ASSERT_TRUE(pro.LoadRecord(nullptr, true));
    // "early" came in the first session only; "again" comes in every one.
    EXPECT_EQ(pro.InRecord(early), session > 1 && session <= sessions);
    if (session > 1) {
      EXPECT_TRUE(pro.InRecord(again));
    }
    size_t known = 0;
    for (int64_t s = 1; s < session; ++s)
      for (int i = 0; i < perSession; ++i) {
        const bool kept = session - s < sessions;
        EXPECT_EQ(pro.InRecord(mail(s, i)), kept) << s;
        known += kept;
      }
    known += (session > 1 && session <= sessions) + (session > 1);
    size_t lines = 0;
    for (const std::string& line : Lines(ReadFileBytes(pro.RecordPath()))) lines += !line.empty();
    // One line an entry and the count of sessions, and the lines that no
    // longer count, which never outnumber them by more than a thousand.
    if (session > 1) {
      EXPECT_LE(lines, known + 1 + std::max<size_t>(known + 1, 1000));
    }
    std::vector<CMail::Handled> came = {again};
    if (session == 1) came.push_back(early);
    for (int i = 0; i < perSession; ++i) came.push_back(mail(session, i));
    ASSERT_TRUE(pro.AddToRecord(came, error)) << error;
  }

  // A block of more messages than the record keeps: the newest stay. Once
  // the entries past the bound outnumber those kept, the record is written
  // again with those kept alone.
  const std::string digest(64, 'e');
  for (size_t older : {(size_t)1, CMail::kRecordEntries + 2}) {
    SCOPED_TRACE(older);
    std::string text = "S 7\n";
    for (size_t i = 0; i < older; ++i) text += "6 " + digest + " older" + std::to_string(i) + ".bz2\n";
    for (size_t i = 0; i < CMail::kRecordEntries; ++i) text += "7 " + digest + " b" + std::to_string(i) + ".bz2\n";
    ASSERT_TRUE(WriteFileBytes(pro.RecordPath(), text));
    ASSERT_TRUE(pro.LoadRecord());
    EXPECT_FALSE(pro.InRecord({"older0.bz2", digest}));
    EXPECT_TRUE(pro.InRecord({"b0.bz2", digest}));
    EXPECT_TRUE(pro.InRecord({"b" + std::to_string(CMail::kRecordEntries - 1) + ".bz2", digest}));
    EXPECT_EQ(Lines(ReadFileBytes(pro.RecordPath())).size(),
              older == 1 ? CMail::kRecordEntries + 2 : CMail::kRecordEntries + 1);
  }
}

// A login counts its session with one line added to the record: thousands
// of entries that stand as they were are not written again while the
// session holds the link. The next login reads the count where it was left.
TEST_F(Delivery, ALoginCountsItsSessionWithoutWritingTheRecordAgain) {
  const std::string digest(64, 'f');
  std::string text = "S 40\n";
  for (int i = 0; i < 8000; ++i) text += "39 " + digest + " m" + std::to_string(i) + ".bz2\n";
  wxString path;
  {
    CMailPro pro(nullptr, false);
    pro.m_User = "alice";
    path = pro.RecordPath();
  }
  ASSERT_TRUE(WriteFileBytes(path, text));
  struct stat before;
  ASSERT_EQ(::stat(PathBytes(path).c_str(), &before), 0);
  std::string added;
  for (int login = 41; login <= 43; ++login) {
    SCOPED_TRACE(login);
    CMailPro pro(nullptr, false);
    pro.m_User = "alice";
    ASSERT_TRUE(pro.LoadRecord(nullptr, true));
    EXPECT_TRUE(pro.InRecord({"m0.bz2", digest}));
    struct stat after;
    ASSERT_EQ(::stat(PathBytes(path).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the record was written whole again";
    added += "S " + std::to_string(login) + "\n";
    EXPECT_EQ(ReadFileBytes(path), text + added);
  }
  CMailPro pro(nullptr, false);
  pro.m_User = "alice";
  ASSERT_TRUE(pro.LoadRecord(nullptr, true));
  wxString error;
  ASSERT_TRUE(pro.AddToRecord({CMail::Handled{"new.bz2", digest}}, error)) << error;
  EXPECT_EQ(ReadFileBytes(path), text + added + "S 44\n44 " + digest + " new.bz2\n");
}

// What the intents settled of an earlier session's copies lives as long as
// the record's entries: by the user's sessions, not the calendar. A copy an
// earlier release settled a month ago (its time) is read as settled in the
// session that reads it, and goes kRecordSessions sessions later.
TEST_F(Delivery, TheIntentsKeepASettledCopyForTheRecordsSessions) {
  const std::string id = std::string(32, 'a') + "-" + std::string(32, 'b');
  const std::string monthAgo = std::to_string((long long)time(nullptr) - 31LL * 24 * 3600);
  {
    CMailPro pro(nullptr, false);
    pro.m_User = "alice";
    ASSERT_TRUE(WriteFileBytes(pro.IntentPath(), "D " + monthAgo + " " + id + " 616c696365\n"));
  }
  for (int64_t session = 1; session <= CMail::kRecordSessions + 1; ++session) {
    SCOPED_TRACE(session);
    CMailPro pro(nullptr, false);
    pro.m_User = "alice";
    ASSERT_TRUE(pro.LoadRecord(nullptr, true));
    ASSERT_TRUE(pro.SettleIntents());
    const std::string intents = ReadFileBytes(pro.IntentPath());
    EXPECT_EQ(intents.find(" " + id + " 616c696365\n") != std::string::npos, session <= CMail::kRecordSessions)
        << intents;
  }
}

// A block may add a million entries to the record and the ids file before the
// next load trims them: such files, larger than the data folder's usual
// bound, are read, never set aside as damaged (which would deliver the
// block's mail again).
TEST_F(Delivery, TheRecordAndTheIdsFileOfAMillionMessageBlockAreRead) {
  const size_t big = (size_t(64) << 20) + (size_t(4) << 20);
  const std::string digest(64, 'c');
  {
    CMailPro pro(nullptr, false);
    pro.m_User = "alice";
    // Entries an earlier release stamped with their time are read, the one
    // of today too.
    std::string text;
    text.reserve(big + 200);
    const std::string old = "1000000000 " + digest + " old-message-name-0000000.bz2\n";
    while (text.size() < big) text += old;
    text += std::to_string((long long)time(nullptr)) + " " + digest + " fresh.bz2\n";
    WriteFileBytes(pro.RecordPath(), text);
    pro.LoadRecord();
    CMail::Handled fresh{"fresh.bz2", digest};
    EXPECT_TRUE(pro.InRecord(fresh));
    EXPECT_TRUE(wxFileExists(pro.RecordPath()));
    EXPECT_FALSE(wxFileExists(pro.RecordPath() + ".damaged"));
  }

  // A message kept in the journal whose id the ids file holds was handled by
  // an interrupted pass: it is not delivered again.
  struct Pro : CMailPro {
    Pro() : CMailPro(nullptr, false) { m_User = "alice"; }
    using CMail::DeliverMessage;
  };
  std::string mailText = "From: pump@boat.example\nTo: alice@sat.example\nSubject: once\n\nbody\n";
  wxString id;
  {
    Pro first;
    ASSERT_TRUE(first.DeliverMessage(Message("first", mailText), "alice", "first", BIGMAIL_NOTIFY_ALL, id));
    ASSERT_EQ(FoldersWith("first").size(), 1u);
  }
  Pro pro;
  Message("kept", mailText);
  WriteFileBytes(pro.JournalPath(), "M kept\n");
  std::string ids;
  ids.reserve(big + 200);
  const std::string other = std::string(32, 'a') + "-" + std::string(32, 'b') + "\n";
  while (ids.size() < big) ids += other;
  ids += WxToBytes(id) + "\n";
  WriteFileBytes(pro.IdsPath(), ids);
  pro.DeliverJournal();
  EXPECT_TRUE(FoldersWith("kept").empty());
  EXPECT_FALSE(wxFileExists(Tmp() + "kept"));
  EXPECT_FALSE(wxFileExists(pro.IdsPath() + ".damaged"));
}

}  // namespace

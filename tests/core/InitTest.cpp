#include "core/Init.h"
#include "core/RefusalLog.h"
#include "core/Registry.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "support/PlantedLinks.h"
#include "support/RefusedDeletes.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <set>
#include <sys/stat.h>
#include <thread>

TEST(IniBase, KeyedReadCutsAtTheBufferSize) {
  TestEnv env;
  wxString file = env.Path("t.ini");
  WriteFileBytes(file, "[S]\nexact=abcdefgh\nshort=ab\n");
  CIniBase ini{wxFileName(file)};
  char buf[8];
  EXPECT_EQ(ini.tlGetPrivateProfileString("S", "exact", "", buf, 8), 7);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(ini.tlGetPrivateProfileString("S", "short", "", buf, 8), 2);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(ini.tlGetPrivateProfileString("S", "none", nullptr, buf, 8), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ini.tlGetPrivateProfileInt("S", "short", 42), 42);
}

TEST(IniBase, ListingKeepsFileOrderAndStopsAtTheLastWholeName) {
  TestEnv env;
  wxString file = env.Path("t.ini");
  WriteFileBytes(file, "[S]\nzeta=1\nalpha=2\nmid=3\n");
  CIniBase ini{wxFileName(file)};
  char buf[32];
  int n = ini.tlGetPrivateProfileString("S", nullptr, nullptr, buf, sizeof buf);
  EXPECT_EQ(n, 5 + 6 + 4);
  EXPECT_EQ(std::string(buf, n), std::string("zeta\0alpha\0mid\0", 15));
  // Room for "zeta\0alpha\0" and part of "mid": only the whole names count.
  n = ini.tlGetPrivateProfileString("S", nullptr, nullptr, buf, 13);
  EXPECT_EQ(n, 11);
  EXPECT_EQ(ini.tlGetPrivateProfileString("Missing", nullptr, nullptr, buf, sizeof buf), 0);
}

TEST(IniBase, NullValueDeletesTheEntryAndEmptySection) {
  TestEnv env;
  wxString file = env.Path("t.ini");
  {
    CIniBase ini{wxFileName(file)};
    ini.tlWritePrivateProfileString("A", "k", "v");
    ini.tlWritePrivateProfileString("B", "k", "v");
  }
  {
    CIniBase ini{wxFileName(file)};
    ini.tlWritePrivateProfileString("A", "k", nullptr);
  }
  std::string text = ReadFileBytes(file);
  EXPECT_EQ(text.find("[A]"), std::string::npos);
  EXPECT_NE(text.find("[B]"), std::string::npos);
  wxStructStat st;
  ASSERT_EQ(wxStat(file, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Init, PathsOfTheDataRoot) {
  TestEnv env;
  CInit init;
  EXPECT_EQ(init.GetTmpPath().GetPath(), env.Path("tmp"));
  EXPECT_EQ(init.GetInBoxPath().GetPath(), env.Path("OutBox"));
  EXPECT_EQ(init.GetAppLogPath().GetFullPath(), env.Path("tallora.log"));
  EXPECT_EQ(init.GetPopLogPath().GetFullPath(), env.Path("pop3.log"));
  EXPECT_EQ(init.GetPasswordFile().GetFullPath(), env.Path("passwords.ini"));
  EXPECT_EQ(init.GetDomain(), "zenthar-sat.example");
}

TEST(Init, LocalUsers) {
  TestEnv env;
  CInit init;
  // Only "Postmaster": no users, and the users file says 0.
  EXPECT_TRUE(init.GetUserNames().empty());
  wxArrayString none = init.GetUserNames();
  init.UpdateUsers(none);
  EXPECT_NE(ReadFileBytes(env.Path("users.ini")).find("Count=0"), std::string::npos);

  EXPECT_EQ(init.GetPassword("nobody"), "...");
  init.AddUser("skipper", "pw1");
  init.AddUser("mate", "");
  EXPECT_EQ(init.GetPassword("skipper"), "pw1");
  EXPECT_EQ(init.GetPassword("mate"), "");
  wxArrayString users = init.GetUserNames();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0], "skipper");
  EXPECT_EQ(users[1], "mate");
  std::string usersFile = ReadFileBytes(env.Path("users.ini"));
  EXPECT_NE(usersFile.find("Count=2"), std::string::npos);
  EXPECT_NE(usersFile.find("User1=mate"), std::string::npos);
  init.DelPasswordEnt("skipper");
  EXPECT_EQ(init.GetPassword("skipper"), "...");

  // Postmaster is no user in any letter case.
  ASSERT_TRUE(WriteFileBytes(env.Path("passwords.ini"), "[Passwords]\npostmaster=\nskipper=pw1\n"));
  users = CInit().GetUserNames();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0], "skipper");
}

// A user the password file lists under a name of the data folder's own (the
// outbox, the restart folder as "Tallora.Ini" names it, a file beside the
// others) is no local user: his mail would land in that path. The log names
// him once a session.
TEST(Init, AListedUserUnderANameOfTheDataFolderIsRefused) {
  TestEnv env;
  {
    CIniBase ini{wxFileName(env.Path("Tallora.Ini"))};
    ini.SetString("All", "TmpDir", "Restart");
    ini.SetString("All", "MailingList", "lists.ini");
  }
  CInit init;
  const char* refused[] = {"OutBox", "restart", "alias.ini", "Lists.ini", "Report.kml", "usage.csv.damaged"};
  for (const char* u : {"skipper", "OutBox", "restart", "alias.ini", "mate", "Lists.ini", "Report.kml",
                        "usage.csv.damaged", "tmp"})
    init.UpdatePasswordEnt(u, "pw");
  AppLogTruncate();
  wxArrayString users = init.GetUserNames();
  wxArrayString kept;
  for (const char* u : {"skipper", "mate", "tmp"}) kept.Add(u);
  EXPECT_EQ(users, kept);
  EXPECT_EQ(init.GetUserNames(), users);
  const std::string log = ReadFileBytes(AppLogPath());
  for (const char* u : refused) {
    const std::string line = std::string("the local user \"") + u + "\" of " + WxToBytes(env.Path("passwords.ini")) +
                             " is refused: a file or folder of the data folder has that name";
    EXPECT_EQ(log.find(line), log.rfind(line)) << u << ": named more than once\n" << log;
    EXPECT_NE(log.find(line), std::string::npos) << u << "\n" << log;
  }
  // A new session of the log names each of them again, once.
  NameRefusalsAgain();
  AppLogTruncate();
  init.GetUserNames();
  init.GetUserNames();
  const std::string again = ReadFileBytes(AppLogPath());
  for (const char* u : refused) {
    const std::string line = std::string("the local user \"") + u + "\" of ";
    EXPECT_NE(again.find(line), std::string::npos) << u << "\n" << again;
    EXPECT_EQ(again.find(line), again.rfind(line)) << u << ": named more than once\n" << again;
  }
}

TEST(Init, HostsAndConnectionTypes) {
  TestEnv env;
  WriteFileBytes(env.Path("Net.Ini"),
                 "[ISPS]\n3=Sat\n4=Sat\n9=Lan\n[HOSTS]\nempty=\nmail=10.9.9.9\n"
                 "[Sat]\nusername=$identity-x\npassword=$password\ndialno=123\noverride=NO\n"
                 "ipdialno=127.0.0.1\nipdialport=77\nipdialchat=ATD$dialno $identity\nipproto=at\n"
                 "[Lan]\nipproto=network\n");
  CInit init;
  EXPECT_EQ(init.GetHost(""), tallora_defaults::kDefaultMailHost);
  EXPECT_EQ(init.GetHost("empty"), tallora_defaults::kDefaultMailHost);
  EXPECT_EQ(init.GetHost("unknown.host"), "unknown.host");
  EXPECT_EQ(init.GetHost("mail"), "10.9.9.9");
  // Two numbers with one name: the name gives the later, both numbers give the name.
  EXPECT_EQ(init.GetISPType(wxString("Sat")), 4);
  EXPECT_EQ(init.GetISPType(3), "Sat");
  EXPECT_EQ(init.GetISPType(wxString("None")), 0);
  EXPECT_EQ(init.GetISPProto(4), CInit::PROTO_AT);
  EXPECT_TRUE(init.IsNetwork(9));
  EXPECT_EQ(init.GetISPProto(77), 0);

  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Gateway.username = "skipper";
  reg->m_Gateway.password = "pw";
  wxString user, password, dialno = "keep";
  bool override = true;
  ASSERT_TRUE(init.GetISPVals(4, user, password, dialno, override));
  EXPECT_EQ(user, "skipper-x");
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(dialno, "123");
  EXPECT_FALSE(override);  // "NO"
  ASSERT_TRUE(init.GetISPVals(9, user, password, dialno, override));
  EXPECT_TRUE(override);   // missing

  wxString chat, dischat, ipdialno;
  int port = 0;
  ASSERT_TRUE(init.GetISPIPDialVals(4, chat, dischat, ipdialno, port));
  EXPECT_EQ(chat, "ATD123 skipper");
  EXPECT_EQ(port, 77);
  EXPECT_FALSE(init.IsIPDial(9));
}

// "Net.Ini"'s host list is one list however its section is spelt: the
// toolkit, through which the sessions look a host up, finds "[Hosts]" as it
// finds "[HOSTS]", and so do the update's check and the list of hosts.
TEST(Init, TheHostListIsReadAsTheToolkitReadsItWhateverTheCaseOfItsSection) {
  TestEnv env;
  for (const char* section : {"HOSTS", "Hosts", "hosts"}) {
    SCOPED_TRACE(section);
    const std::string bytes =
        std::string("[ISPS]\n9=Lan\n[") + section + "]\nzeta=10.0.0.1\nMail=10.9.9.9\nalpha=10.0.0.2\n";
    ASSERT_TRUE(WriteFileBytes(env.Path("Net.Ini"), bytes));
    CInit init;
    EXPECT_EQ(init.GetHost("mail"), "10.9.9.9");
    EXPECT_TRUE(IniMapsHost(bytes, "mail"));
    EXPECT_FALSE(IniMapsHost(bytes, "other"));
    wxString why;
    EXPECT_TRUE(IniInstallable("Net.Ini", bytes, why, "mail")) << why;
    const wxArrayString hosts = init.GetHosts();
    EXPECT_EQ(std::vector<wxString>(hosts.begin(), hosts.end()), (std::vector<wxString>{"zeta", "Mail", "alpha"}));
  }
}

TEST(Init, CommandMailNamesAreUniqueAndPriorityOnePurges) {
  TestEnv env;
  wxFileName::Mkdir(env.Path("OutBox"), 0700, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(env.Path("tmp"), 0700, wxPATH_MKDIR_FULL);
  WriteFileBytes(env.Path("tmp/client.x"), "restart state");

  std::set<wxString> names;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        CInit init;
        ASSERT_TRUE(init.CreateOutBoundEMail("To: a@b\nFrom: c@d\nSubject: x", 0));
        std::lock_guard<std::mutex> l(m);
        names.insert(init.GetLastOutBoundPath());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(names.size(), 100u);
  wxArrayString files;
  wxDir::GetAllFiles(env.Path("OutBox"), &files, "*SM.Mail");
  EXPECT_EQ(files.size(), 100u);
  EXPECT_TRUE(wxFileExists(env.Path("tmp/client.x")));  // priority 0 purges nothing
  EXPECT_FALSE(env.ctx().GetTheRegistry()->m_Misc.hiprioritymsg);

  wxString name = wxFileName(*names.begin()).GetFullName();
  EXPECT_TRUE(name.Matches("????????*SM.Mail"));
  // The form "%08X%03X%04XSM.Mail": the time, a random value, the counter.
  unsigned long stamp = 0;
  ASSERT_TRUE(name.Left(8).ToULong(&stamp, 16)) << name;
  EXPECT_LE((long)stamp, (long)time(nullptr));
  EXPECT_GE((long)stamp, (long)time(nullptr) - 60);
  wxString digits = name.Left(name.length() - wxStrlen("SM.Mail"));
  EXPECT_GE(digits.length(), 8u + 3u + 4u);
  for (wxUniChar c : digits) EXPECT_TRUE(wxIsxdigit(c) && !wxIslower(c)) << name;
  EXPECT_EQ(ReadFileBytes(*names.begin()), "To: a@b\nFrom: c@d\nSubject: x\n");

  CInit init;
  ASSERT_TRUE(init.CreateOutBoundEMail("To: a@b", 1));
  EXPECT_FALSE(wxFileExists(env.Path("tmp/client.x")));
  EXPECT_TRUE(env.ctx().GetTheRegistry()->m_Misc.hiprioritymsg);
}

// Purging the outbox removes its own files and any link in it as a link:
// nothing a link names, in the folder itself or elsewhere, is followed.
TEST(Init, APurgeOfTheOutboxRemovesLinksAsLinks) {
  TestEnv env;
  const wxString outbox = CInit().GetInBoxPath().GetPath();
  wxFileName::Mkdir(outbox + "/sub", 0700, wxPATH_MKDIR_FULL);
  WriteFileBytes(outbox + "/sub/a.Mail", "x");
  const PlantedLinks links(outbox, TestEnv::Home() + "/elsewhere-purge", ".Mail", "far");
  CInit().PurgeOutBox();
  EXPECT_FALSE(wxFileExists(outbox + "/sub/a.Mail"));
  EXPECT_FALSE(wxFileName::Exists(outbox + "/stray.Mail", wxFILE_EXISTS_SYMLINK | wxFILE_EXISTS_NO_FOLLOW));
  EXPECT_TRUE(links.Untouched("far"));
}

TEST(Init, RestartFilesSurviveAPurgeDuringATransfer) {
  TestEnv env;
  wxFileName::Mkdir(env.Path("tmp/sub"), 0700, wxPATH_MKDIR_FULL);
  WriteFileBytes(env.Path("tmp/sub/a.b"), "x");
  env.ctx().transferActive = true;
  CInit init;
  init.PurgeRestartFiles();
  EXPECT_TRUE(wxFileExists(env.Path("tmp/sub/a.b")));
  env.ctx().transferActive = false;
  init.PurgeRestartFiles();
  EXPECT_FALSE(wxFileExists(env.Path("tmp/sub/a.b")));
  EXPECT_TRUE(wxDirExists(env.Path("tmp/sub")));
}

// A purge that leaves the outbox (a request to the mail robot's) keeps what
// settles an upload the server may hold whole: the batch's map and the sum
// last acknowledged, and here, where no reader of the map tells that it
// settles alone, the batch's copies too. The user's purge empties the outbox
// and drops them with the rest.
TEST(Init, APurgeKeepsWhatSettlesAnUploadWhileTheOutboxStays) {
  struct Case {
    const char* what;
    void (*purge)();
    bool kept;
  } cases[] = {
      {"the restart files", [] { CInit().PurgeRestartFiles(); }, true},
      {"a priority command mail", [] { ASSERT_TRUE(CInit().CreateOutBoundEMail("To: a@b", 1)); }, true},
      {"the user's purge", [] { CInit().PurgeOutBoxAndRestartFiles(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEnv env;
    wxFileName::Mkdir(env.Path("tmp"), 0700, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(env.Path("OutBox"), 0700, wxPATH_MKDIR_FULL);
    const char* settle[] = {"client.x", "client.x.bz2", "client.x.map", "client.x.acked"};
    for (const char* name : settle) ASSERT_TRUE(WriteFileBytes(env.Path(wxString("tmp/") + name), name));
    ASSERT_TRUE(WriteFileBytes(env.Path("tmp/alice.server.x.bz2"), "a partial block"));
    ASSERT_TRUE(WriteFileBytes(env.Path("OutBox/M1.Mail"), "mail"));
    AppLogTruncate();
    c.purge();
    for (const char* name : settle) EXPECT_EQ(wxFileExists(env.Path(wxString("tmp/") + name)), c.kept) << name;
    EXPECT_FALSE(wxFileExists(env.Path("tmp/alice.server.x.bz2")));
    EXPECT_EQ(wxFileExists(env.Path("OutBox/M1.Mail")), c.kept);
    const std::string log = ReadFileBytes(AppLogPath());
    EXPECT_EQ(log.find("the last upload's map " + WxToBytes(env.Path("tmp/client.x.map")) + " was kept") !=
                  std::string::npos,
              c.kept)
        << log;
  }
}

// A purge that cannot remove a file says so, and removes the others.
TEST(Init, APurgeNamesWhatItCouldNotRemove) {
  struct Case {
    const char* name;
    wxString (*folder)();
    void (*purge)();
  };
  const Case cases[] = {
      {"outbox", [] { return CInit().GetInBoxPath().GetPath(); }, [] { CInit().PurgeOutBox(); }},
      {"restart files", [] { return CInit().GetTmpPath().GetPath(); }, [] { CInit().PurgeRestartFiles(); }},
  };
  for (const Case& c : cases) {
    TestEnv env;
    const wxString folder = c.folder();
    wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    ASSERT_TRUE(WriteFileBytes(folder + "/kept.Mail", "x"));
    ASSERT_TRUE(WriteFileBytes(folder + "/gone.Mail", "y"));
    RefusedDeletes refuse;
    refuse.Refuse("kept.Mail");
    c.purge();
    EXPECT_TRUE(wxFileExists(folder + "/kept.Mail")) << c.name;
    EXPECT_FALSE(wxFileExists(folder + "/gone.Mail")) << c.name;
    const std::string log = ReadFileBytes(AppLogPath());
    EXPECT_NE(log.find("ERROR: " + WxToBytes(folder) + "/kept.Mail could not be removed (Permission denied); it "
                       "stays"),
              std::string::npos)
        << c.name << ": " << log;
  }
}

TEST(Init, CommandMailInMissingOutboxFails) {
  TestEnv env(false);
  CInit init;
  EXPECT_FALSE(init.CreateOutBoundEMail("x", 0));
  ASSERT_EQ(env.ctx().Notices().size(), 1u);
  EXPECT_EQ(env.ctx().Notices()[0], "Could not create mail file.");
}

#include "core/AppLog.h"
#include "core/Scrambler.h"

TEST(Scrambler, EveryByteValueRoundTripsAndTheKeyIsASetting) {
  TestEnv env;
  std::string all;
  for (int rep = 0; rep < 2; ++rep)
    for (int i = 0; i < 256; ++i) all.push_back((char)i);
  wxString in = wxString::From8BitData(all.data(), all.size());
  wxString scrambled = CPasswordScrambler::Process(in);
  ASSERT_EQ(scrambled.length(), in.length());
  EXPECT_NE(scrambled, in);
  EXPECT_EQ(CPasswordScrambler::UnProcess(scrambled), in);
  EXPECT_EQ(strlen(CPasswordScrambler::kBuiltInKey), 59u);
  // Byte 0 XOR the first key byte.
  EXPECT_EQ((int)scrambled[0].GetValue(), (unsigned char)CPasswordScrambler::kBuiltInKey[0]);

  {
    CIniBase ini(env.ctx().m_IniPath);
    ini.SetString("All", "ScramblerKey", "K");
  }
  EXPECT_EQ(CPasswordScrambler::Process("K"), wxString(wxUniChar(0)));
}

// The counter of command-mail names counts mails, one by one: two mails made
// in one second differ by one in their last field (the first two of a run end
// in "0000SM.Mail" and "0001SM.Mail").
TEST(Init, CommandMailCounterCountsOnlyMails) {
  TestEnv env;
  wxFileName::Mkdir(env.Path("OutBox"), 0700, wxPATH_MKDIR_FULL);
  for (int attempt = 0; attempt < 5; ++attempt) {
    CInit init;
    ASSERT_TRUE(init.CreateOutBoundEMail("To: a@b", 0));
    wxString first = wxFileName(init.GetLastOutBoundPath()).GetFullName();
    ASSERT_TRUE(init.CreateOutBoundEMail("To: a@b", 0));
    wxString second = wxFileName(init.GetLastOutBoundPath()).GetFullName();
    if (first.Left(8) != second.Left(8)) continue;  // a new second began in between
    ASSERT_TRUE(first.EndsWith("SM.Mail")) << first;
    unsigned long a = 0, b = 0;
    ASSERT_TRUE(first.Mid(first.length() - 11, 4).ToULong(&a, 16)) << first;
    ASSERT_TRUE(second.Mid(second.length() - 11, 4).ToULong(&b, 16)) << second;
    EXPECT_EQ(b, a + 1) << first << " " << second;
    EXPECT_EQ(first.Left(first.length() - 11), second.Left(second.length() - 11));
    return;
  }
  FAIL() << "no two mails made within one second";
}

// The restart folder and the outbox are purged with all they hold: a folder
// name that would make them the data folder itself or reach outside it is
// refused, and the default name serves.
TEST(Init, FolderNamesThatLeaveTheDataFolderAreRefused) {
  const char* values[] = {"", "/", "..", ".", "../..", "a/b", "/tmp"};
  for (const char* v : values) {
    TestEnv env;
    {
      CInit init;
      init.SetString("All", "TmpDir", v);
      init.SetString("All", "InboxName", v);
    }
    WriteFileBytes(env.Path("keep.me"), "data");
    wxFileName::Mkdir(env.Path("alice"), 0700, wxPATH_MKDIR_FULL);
    WriteFileBytes(env.Path("alice/mail.Mail"), "mail");
    WriteFileBytes(TestEnv::Home() + "/home.file", "home");
    CInit init;
    EXPECT_EQ(init.GetTmpPath().GetPath(), env.Path("tmp")) << "\"" << v << "\"";
    EXPECT_EQ(init.GetInBoxPath().GetPath(), env.Path("OutBox")) << "\"" << v << "\"";
    init.PurgeRestartFiles();
    init.PurgeOutBox();
    EXPECT_EQ(ReadFileBytes(env.Path("keep.me")), "data") << v;
    EXPECT_EQ(ReadFileBytes(env.Path("alice/mail.Mail")), "mail") << v;
    EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/home.file"), "home") << v;
    EXPECT_NE(ReadFileBytes(AppLogPath()).find("[All] TmpDir = \"" + std::string(v) + "\" is not the name of a folder"),
              std::string::npos)
        << v;
  }
}

// The user's purge drops restart state only: received mail not yet
// delivered, the journal that lists it and what settles blocks with the
// server stay.
TEST(Init, APurgeKeepsReceivedMailAndDropsRestartState) {
  TestEnv env;
  wxString tmp = env.Path("tmp/");
  wxFileName::Mkdir(tmp + "refused", 0700, wxPATH_MKDIR_FULL);
  const char* kept[] = {"alice.server.x.lst", "alice.server.x.ids", "alice.server.x.ack", "m1", "m 2",
                        "alice.server.x.bz2", "bob.server.x.ack", "bob.server.x.got"};
  const char* dropped[] = {"client.x", "client.x.bz2", "client.x.map", "client.x.acked", "carol.server.x.bz2",
                           "alice.server.x", "Net.Ini.bz2", "stray.file", "refused/dave.server.x.bz2",
                           "unlisted.msg", "R100.Mail.bz2"};
  for (const char* f : kept) WriteFileBytes(tmp + f, "kept");
  for (const char* f : dropped) WriteFileBytes(tmp + f, "dropped");
  // The journal lists two messages and the block they came from (4 bytes, as
  // long as the block file still there: split but not yet let go).
  WriteFileBytes(tmp + "alice.server.x.lst", "B 123 4\nM m1\nM m 2\nM gone\n");
  CInit().PurgeOutBoxAndRestartFiles();
  for (const char* f : kept) EXPECT_TRUE(wxFileExists(tmp + f)) << f;
  for (const char* f : dropped) EXPECT_FALSE(wxFileExists(tmp + f)) << f;
  // A part of a block of another length is restart state.
  WriteFileBytes(tmp + "alice.server.x.bz2", "a longer part");
  CInit().PurgeOutBoxAndRestartFiles();
  EXPECT_FALSE(wxFileExists(tmp + "alice.server.x.bz2"));
  EXPECT_TRUE(wxFileExists(tmp + "m1"));
}

// While a journal cannot be read, or one was set aside as damaged, nothing
// tells which messages of the restart folder are pending: the purge keeps
// every file that may be one, every block, and the set-aside journal; it
// drops the upload batch and what is no message.
TEST(Init, APurgeKeepsEveryMessageWhileAJournalIsUnknown) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO at a journal" : "a journal set aside");
    TestEnv env;
    const wxString tmp = env.Path("tmp/");
    wxFileName::Mkdir(tmp, 0700, wxPATH_MKDIR_FULL);
    const char* kept[] = {"alice.server.x.lst", "m.1", "unlisted.msg", "carol.server.x.bz2", "R100.Mail.bz2"};
    const char* dropped[] = {"client.x", "client.x.bz2", "client.x.map", "alice.server.x", "Net.Ini.bz2",
                             ".alice.server.x.lst.1.0.tmp", "snapshot.1"};
    for (const char* f : kept) WriteFileBytes(tmp + f, "kept");
    for (const char* f : dropped) WriteFileBytes(tmp + f, "dropped");
    WriteFileBytes(tmp + "alice.server.x.lst", "M m.1\n");
    const wxString other = tmp + (fifo ? "bob.server.x.lst" : "bob.server.x.lst.damaged-2");
    if (fifo) {
      ASSERT_EQ(::mkfifo(other.fn_str(), 0600), 0);
    } else {
      ASSERT_TRUE(WriteFileBytes(other, "M lost\n"));
    }
    CInit().PurgeOutBoxAndRestartFiles();
    for (const char* f : kept) EXPECT_TRUE(wxFileExists(tmp + f)) << f;
    for (const char* f : dropped) EXPECT_FALSE(wxFileExists(tmp + f)) << f;
    struct stat st;
    EXPECT_EQ(::lstat(other.fn_str(), &st), 0);
    // Once every journal is known again, what none names is restart state.
    ::unlink(other.fn_str());
    CInit().PurgeOutBoxAndRestartFiles();
    EXPECT_TRUE(wxFileExists(tmp + "m.1"));
    EXPECT_FALSE(wxFileExists(tmp + "unlisted.msg"));
    EXPECT_FALSE(wxFileExists(tmp + "carol.server.x.bz2"));
  }
}

// Values of the INI files are text as written: no environment variables, no
// escapes, in a password least of all.
TEST(IniBase, ValuesAreReadAsWritten) {
  TestEnv env;
  const std::string pw = "a$HOME${USER}\\b\\$";
  CInit init;
  init.AddUser("alice", BytesToWx(pw));
  EXPECT_EQ(WxToBytes(CInit().GetPassword("alice")), pw);
  WriteFileBytes(env.Path("t.ini"), "[S]\nk=$HOME/x\n");
  CIniBase ini{wxFileName(env.Path("t.ini"))};
  EXPECT_EQ(ini.GetString("S", "k", ""), "$HOME/x");
}

// A file that holds passwords stays owner-only whatever rights it had before
// a write.
TEST(IniBase, AWriteLeavesTheFileOwnerOnly) {
  TestEnv env;
  CInit().AddUser("alice", "pw");
  wxString files[] = {CInit().GetPasswordFile().GetFullPath(), GetAppContext().m_IniPath.GetFullPath()};
  for (const wxString& f : files) ASSERT_EQ(chmod(f.fn_str(), 0644), 0) << f;
  CInit().UpdatePasswordEnt("alice", "new");
  {
    CInit init;
    init.SetDomain("other.example");
  }
  for (const wxString& f : files) {
    wxStructStat st;
    ASSERT_EQ(wxStat(f, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  EXPECT_EQ(CInit().GetPassword("alice"), "new");
}

// A key that has no byte form cannot serve: it is refused with a log line and
// the built-in key scrambles instead; a key of single bytes serves as it is.
TEST(Scrambler, AKeyBeyondSingleBytesFallsBackToTheBuiltInKey) {
  TestEnv env;
  const wxString builtIn = CPasswordScrambler::Process("pw");
  struct Case {
    wxString key;
    bool serves;
  };
  const Case cases[] = {
      {wxString::FromUTF8("Kłucz"), false},       // ł is beyond Latin-1
      {wxString::FromUTF8("\xe2\x82\xac"), false},  // the euro sign
      {wxString::FromUTF8("clé"), true},          // é is one byte
  };
  for (const Case& c : cases) {
    {
      CIniBase ini(env.ctx().m_IniPath);
      ini.SetString("All", "ScramblerKey", c.key);
    }
    if (wxFileExists(AppLogPath())) wxRemoveFile(AppLogPath());
    wxString out = CPasswordScrambler::Process("pw");
    ASSERT_EQ(out.length(), 2u) << c.key;
    EXPECT_EQ(CPasswordScrambler::Process(out), "pw") << c.key;
    std::string log = ReadFileBytes(AppLogPath());
    if (c.serves) {
      EXPECT_NE(out, builtIn) << c.key;
      EXPECT_EQ(log.find("ScramblerKey"), std::string::npos) << c.key;
    } else {
      EXPECT_EQ(out, builtIn) << c.key;
      EXPECT_NE(log.find("ScramblerKey setting holds characters that are not single bytes"), std::string::npos)
          << c.key;
    }
  }
}

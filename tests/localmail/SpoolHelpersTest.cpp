/*
 * Tests the local mail server's helpers: names of new mail files, each user's spool folder, which
 * user names the data folder leaves free, copying a mail into a spool, the SMTP and POP3
 * configuration records, and the date strings. Each test builds its own TestEnv and reads the data
 * folder and the ini it seeds. Several tests first write names into that ini, because which user
 * names are refused depends on them. Users come from the password file through CInit, and a copy
 * into a spool finds its folder by the spelling stored there.
 */
#include "localmail/LocalConfig.h"
#include "localmail/SMTPServer.h"
#include "localmail/SpoolDir.h"

#include "core/Init.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/regex.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>
#include <sys/stat.h>

namespace {
// Adds the user with password "pw" through a fresh CInit, so the password file holds the spelling
// that SpoolUserDir later prefers, such as "Skipper" for a typed "skipper".
void AddLocalUser(const wxString& name) {
  CInit init;
  init.AddUser(name, "pw");
}
}  // namespace

// 8 threads of 2000 calls give 16000 names; the set must keep all 16000, so no two calls, on any
// thread, return the same name.
TEST(MkMailFileName, UniqueAcrossThreadsAndWellFormed) {
  TestEnv env;
  const int threads = 8, each = 2000;
  std::vector<std::vector<wxString>> names(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Each thread fills only its own names[t], so the vectors need no lock, and all threads are
      // joined before any vector is read.
      for (int i = 0; i < each; ++i) names[t].push_back(CSMTPServer::mkMailFileName(env.DataDir(), 0));
    });
  for (auto& th : pool) th.join();
  std::set<wxString> all;
  // Expected form: 8 hex digits, then the number argument in at least 3 hex digits, then a 6-digit
  // hex sequence, then ".Mail".
  wxRegEx form("^[0-9A-F]{8}[0-9A-F]{3,}[0-9A-F]{6}\\.Mail$");
  for (auto& v : names)
    for (auto& n : v) {
      all.insert(n);
      // The folder part, with its separator, must be the data folder as given, so the name is made
      // inside it.
      ASSERT_EQ(wxFileName(n).GetPath(wxPATH_GET_SEPARATOR), env.DataDir());
      ASSERT_TRUE(form.Matches(wxFileName(n).GetFullName())) << n;
    }
  EXPECT_EQ(all.size(), size_t(threads * each));
}

TEST(MkMailFileName, SequenceCountsUpAndSeparatorDoesNotMatter) {
  TestEnv env;
  // withSep ends in the separator and without drops that last character, so the folder is passed
  // both ways.
  wxString withSep = env.DataDir(), without = withSep.substr(0, withSep.length() - 1);
  // Two calls in the same second differ only in the sequence digits, one apart.
  for (int attempt = 0; attempt < 5; ++attempt) {
    wxString a = wxFileName(CSMTPServer::mkMailFileName(without, 0)).GetFullName();
    wxString b = wxFileName(CSMTPServer::mkMailFileName(withSep, 0)).GetFullName();
    // The first 8 digits change with the second. When the two calls fall in different seconds the
    // pair is retried, at most 5 times; if every attempt crosses a second, nothing is compared.
    if (a.substr(0, 8) != b.substr(0, 8)) continue;  // crossed a second
    ASSERT_EQ(a.length(), b.length());
    // n is the name's length without ".Mail". The 6 characters before it are the sequence, read as
    // hex: 00000A followed by 00000B passes.
    size_t n = a.length() - 5;  // without ".Mail"
    EXPECT_EQ(a.substr(0, n - 6), b.substr(0, n - 6));
    unsigned long sa = 0, sb = 0;
    a.substr(n - 6, 6).ToULong(&sa, 16);
    b.substr(n - 6, 6).ToULong(&sb, 16);
    EXPECT_EQ(sb, sa + 1);
    break;
  }
  // With number 0x1234 the middle field holds the 4 digits "1234", so the name is 8+4+6+5 = 23
  // characters long.
  wxString fixed = wxFileName(CSMTPServer::mkMailFileName(withSep, 0x1234)).GetFullName();
  EXPECT_EQ(fixed.substr(8, 4), "1234");  // a wide number widens the name
  EXPECT_EQ(fixed.length(), 8u + 4u + 6u + 5u);
}

TEST(SpoolUserDir, FoldersForUsersAndSubAccounts) {
  TestEnv env;
  AddLocalUser("Skipper");
  struct Case {
    wxString user;
    wxString folder;  // relative to the data folder, "" = refused
  } cases[] = {
      {"Skipper", "Skipper/"},
      {"skipper", "Skipper/"},         // the password file's spelling wins
      {"SKIPPER+Mate", "Skipper/mate/"},
      {"skipper+mate+2", "Skipper/mate+2/"},
      {"nobody", "nobody/"},
      {"skipper+..", "Skipper/"},       // unsafe sub part stays in main's spool
      {"skipper+a/b", "Skipper/"},
      {"..", ""},
      {"../etc", ""},
      {"", ""},
      {"+mate", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    wxFileName dir;
    // On success dir must exist on disk. The part before "+" takes the password file's spelling,
    // the part after it is lowercased ("SKIPPER+Mate" gives Skipper/mate/), and a second "+" stays
    // in the sub part.
    bool ok = SpoolUserDir(env.ctx().m_DataPath, c.user, dir);
    EXPECT_EQ(ok, !c.folder.empty());
    if (ok) {
      EXPECT_EQ(dir.GetPathWithSep(), env.DataDir() + c.folder);
      EXPECT_TRUE(dir.DirExists());
    }
  }
  // "skipper" resolved to "Skipper", so no second folder was made under the typed spelling.
  EXPECT_FALSE(wxDirExists(env.DataDir() + "skipper"));
}

// The ini calls the restart folder "Restart" and the outbox "Outgoing". The block ends the
// CIniBase before any name is checked.
TEST(SpoolUserDir, AUserIsNeverNamedLikeAFolderOfTheDataFolder) {
  TestEnv env;
  // The restart folder and the outbox as "Tallora.Ini" names them.
  {
    CIniBase ini{wxFileName(env.Path("Tallora.Ini"))};
    ini.SetString("All", "TmpDir", "Restart");
    ini.SetString("All", "InboxName", "Outgoing");
  }
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"restart", false},       {"RESTART", false},   {"Outgoing", false}, {"outgoing", false},
      {"Folders.mail3", false}, {"folders.MAIL3", false}, {"postmaster", false}, {"../x", false},
      // Named so only by default: here they are plain users.
      {"tmp", true},            {"OutBox", true},     {"skipper", true},   {"restarts", true},
  };
  // Both checks must agree: a name is valid exactly when its fault text is empty.
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidLocalUserName(c.name), c.valid) << c.name;
    EXPECT_EQ(LocalUserNameFault(c.name).empty(), c.valid) << c.name;
  }
}

// With the seed ini, "tmp" and "OutBox" are refused in any case of letters, and so are data-folder
// files like "alias.ini". "tmpcrew" shows that a name merely starting with "tmp" is still taken.
TEST(SpoolUserDir, ByDefaultTheRestartFolderAndTheOutboxAreNoUsers) {
  TestEnv env;
  for (const char* name :
       {"tmp", "TMP", "OutBox", "outbox", "Folders.mail3", "alias.ini", "MailingList.ini", "Report.kml"}) {
    EXPECT_FALSE(IsValidLocalUserName(name)) << name;
    EXPECT_NE(LocalUserNameFault(name).Find("folder of the data folder"), wxNOT_FOUND) << name;
  }
  EXPECT_TRUE(IsValidLocalUserName("tmpcrew"));
}

// Every file of the data folder, as "Tallora.Ini" names it, and what its
// writers leave beside it (a copy set aside, a hidden temporary file) is
// never a user's or a sub-account's name: the spool folder would take the
// file's place, or never be made.
TEST(SpoolUserDir, AUserIsNeverNamedLikeAFileOfTheDataFolder) {
  // Each name set here becomes a file name of the data folder. The cases show that fixed names
  // ("pop3.log", "usage.csv"), copies with ".damaged" or ".bz2", and hidden temporary files beside
  // them are refused too.
  TestEnv env;
  {
    CIniBase ini{wxFileName(env.Path("Tallora.Ini"))};
    ini.SetString("All", "AppLog", "ship.log");
    ini.SetString("All", "Users", "crew.ini");
    ini.SetString("POP3", "Passwords", "passwd.ini");
    ini.SetString("SMTP", "SMTPLog", "out.log");
    ini.SetString("All", "Alias", "aliases.ini");
    ini.SetString("All", "MailingList", "lists.ini");
  }
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"ship.log", false},      {"SHIP.LOG", false},        {"crew.ini", false},      {"passwd.ini", false},
      {"out.log", false},       {"pop3.log", false},        {"vsp.log", false},       {"usage.csv", false},
      {"Usage.CSV", false},     {"connection.csv", false},  {"xmailbot.dat", false},  {"xmailfilt.dat", false},
      {"xsubacc.dat", false},   {"fetchmail.dat", false},   {"xfile.dat", false},     {"conprof.dat", false},
      {"Net.Ini", false},       {"tallora.ini", false},     {"snapshot.ini", false},  {"ppp", false},
      {"Report.trk", false},    {"scribe.ini", false},      {"folders.mail2", false}, {"ScribeOptions.xml", false},
      {"firefox-esr", false},   {"profile.Brisko", false},  {"thunderbird", false},   {"profile.Dravo", false},
      {"usage.csv.damaged", false}, {".xmailbot.dat.4242.1.tmp", false}, {"Net.Ini.bz2", false},
      {"Report.kml", false},    {"aliases.ini", false},     {"Lists.ini", false},     {"report.KML.damaged", false},
      // Named so only by default, or only in part: here they are plain users.
      {"tallora.log", true},    {"users.ini", true},        {"usage", true},          {"usagecsv", true},
      {"shiplog", true},        {"pppd", true},             {"xmailbot", true},       {"alias.ini", true},
  };
  // A refused name must carry the fault text about a file or folder of the data folder, and a
  // valid one must not.
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidLocalUserName(c.name), c.valid) << c.name;
    EXPECT_EQ(LocalUserNameFault(c.name).Find("a file or folder of the data folder") != wxNOT_FOUND, !c.valid)
        << c.name;
  }
}

TEST(CopyToUserSpool, CopiesWholeIntoTheRightSpoolNeverOverAnotherMail) {
  TestEnv env;
  AddLocalUser("Skipper");
  wxString tmp = env.Path("tmp/");
  wxFileName::Mkdir(tmp, 0700, wxPATH_MKDIR_FULL);
  wxString mail = tmp + "0000000100000001.Mail";
  // The mail holds 8-bit bytes plus 200000 more, so a copy that stops early or changes bytes fails
  // the comparison.
  std::string bytes = "From: a@b\r\n\r\nbody \xe9\xff\0tail";
  bytes += std::string(200000, 'x');
  ASSERT_TRUE(WriteFileBytes(mail, bytes));

  // "skipper+mate" lands in Skipper/mate/ and "SKIPPER" in Skipper/, both under the source's own
  // file name.
  EXPECT_TRUE(CSMTPServer::CopyToUserSpool("skipper+mate", mail));
  EXPECT_EQ(ReadFileBytes(env.Path("Skipper/mate/0000000100000001.Mail")), bytes);
  EXPECT_TRUE(CSMTPServer::CopyToUserSpool("SKIPPER", mail));
  EXPECT_EQ(ReadFileBytes(env.Path("Skipper/0000000100000001.Mail")), bytes);
  EXPECT_TRUE(wxFileExists(mail));  // the source stays

  // Another mail of the same name (a rejection notice of a run before, say)
  // takes a name of its own: the mail there stays as it is.
  ASSERT_TRUE(WriteFileBytes(mail, "second"));
  EXPECT_TRUE(CSMTPServer::CopyToUserSpool("Skipper", mail));
  EXPECT_TRUE(ReadFileBytes(env.Path("Skipper/0000000100000001.Mail")) == bytes);
  wxArrayString spool;
  wxDir::GetAllFiles(env.Path("Skipper"), &spool, "", wxDIR_FILES | wxDIR_HIDDEN);
  ASSERT_EQ(spool.size(), 2u);  // nothing hidden is left beside them
  wxString other = wxFileName(spool[0]).GetFullName() == "0000000100000001.Mail" ? spool[1] : spool[0];
  EXPECT_EQ(ReadFileBytes(other), "second");
  wxRegEx form("^[0-9A-F]{8}[0-9A-F]{3,}[0-9A-F]{6}\\.Mail$");
  EXPECT_TRUE(form.Matches(wxFileName(other).GetFullName())) << other;
}

// The copy is refused when the user's path climbs out of the data folder, when the source is
// missing, or when a file "blocked" stands where the folder belongs; the log must record an ERROR.
TEST(CopyToUserSpool, ReportsFailures) {
  TestEnv env;
  wxString mail = env.Path("x.Mail");
  ASSERT_TRUE(WriteFileBytes(mail, "m"));
  EXPECT_FALSE(CSMTPServer::CopyToUserSpool("../outside", mail));
  EXPECT_FALSE(wxFileExists(env.DataDir() + "../outside/x.Mail"));
  EXPECT_FALSE(CSMTPServer::CopyToUserSpool("skipper", env.Path("missing.Mail")));
  WriteFileBytes(env.Path("blocked"), "a file where the spool folder belongs");
  EXPECT_FALSE(CSMTPServer::CopyToUserSpool("blocked", mail));
  EXPECT_NE(ReadFileBytes(env.Path("tallora.log")).find("ERROR"), std::string::npos);
}

// A user listed under a name of the data folder's own gets no spool folder:
// a copy for him never lands in the outbox or the restart folder, nor in a
// folder that would take a file's place.
TEST(CopyToUserSpool, NoSpoolIsAFolderOfTheDataFolder) {
  TestEnv env;
  for (const char* user : {"OutBox", "tmp", "Report.kml"}) AddLocalUser(user);
  wxString mail = env.Path("x.Mail");
  ASSERT_TRUE(WriteFileBytes(mail, "From: a@b\n\nbody\n"));
  for (const char* user : {"OutBox", "TMP+crew", "Report.kml"}) {
    EXPECT_FALSE(CSMTPServer::CopyToUserSpool(user, mail)) << user;
    EXPECT_FALSE(wxFileExists(env.Path(wxString(user).BeforeFirst('+') + "/x.Mail"))) << user;
    EXPECT_FALSE(wxFileExists(env.Path("tmp/crew/x.Mail"))) << user;
  }
  EXPECT_FALSE(wxDirExists(env.Path("Report.kml")));
  EXPECT_NE(ReadFileBytes(env.Path("tallora.log")).find("Refused spool folder for user \"OutBox\": a file or folder "
                                                         "of the data folder has that name"),
            std::string::npos);
}

// MailPath in the ini moves the spools: the copy for "jo" must land under "elsewhere/".
TEST(CopyToUserSpool, UsesMailPathOfTheIni) {
  TestEnv env;
  wxString other = env.Path("elsewhere/");
  wxFileName::Mkdir(other, 0700);
  {
    CIniBase ini(env.ctx().m_IniPath);
    ini.SetString("All", "MailPath", other);
  }
  wxString mail = env.Path("y.Mail");
  ASSERT_TRUE(WriteFileBytes(mail, "m"));
  EXPECT_TRUE(CSMTPServer::CopyToUserSpool("jo", mail));
  EXPECT_TRUE(wxFileExists(other + "jo/y.Mail"));
}

// m_Path is static shared state. While it is empty, neither aliases nor users are found; it is
// cleared again at the end so later tests start from the same state.
TEST(LocalServerConfig, AliasAndUsersNeedTheServerConfiguration) {
  TestEnv env;
  WriteFileBytes(env.Path("alias.ini"), "[Alias]\njdoe=skipper\n");
  WriteFileBytes(env.Path("users.ini"), "[User]\nCount=2\nUser0=Skipper\nUser1=Mate\n");
  {
    CIniBase ini(env.ctx().m_IniPath);
    ini.SetString("All", "Alias", "alias.ini");
  }
  wxString jdoe = "jdoe", mate = "MATE", other = "cook";
  CSMTPServer::m_Path = wxFileName();
  EXPECT_EQ(CSMTPServer::GetAliasName(jdoe), "");
  EXPECT_FALSE(CSMTPServer::isValidUserName(mate));

  CSMTPServer::m_Path = env.ctx().m_IniPath;
  EXPECT_EQ(CSMTPServer::GetAliasName(jdoe), "skipper");
  EXPECT_EQ(CSMTPServer::GetAliasName(other), "");
  EXPECT_TRUE(CSMTPServer::isValidUserName(mate));
  EXPECT_FALSE(CSMTPServer::isValidUserName(other));
  // Without "Count" in the users file, even a listed user is no longer valid.
  WriteFileBytes(env.Path("users.ini"), "[User]\nUser0=Skipper\n");
  wxString skipper = "skipper";
  EXPECT_FALSE(CSMTPServer::isValidUserName(skipper));  // no Count
  CSMTPServer::m_Path = wxFileName();
}

// The expected values come from the ini TestEnv seeds: paths under the data folder, the domain, a
// users file but no alias file.
TEST(LocalServerConfig, RecordsReadTheIni) {
  TestEnv env;
  CSMTPConfig smtp(env.ctx().m_IniPath);
  EXPECT_EQ(smtp.m_MailPath, env.DataDir());
  EXPECT_EQ(smtp.m_OutBoxPath, env.DataDir() + "OutBox");
  EXPECT_EQ(smtp.m_LogPath, env.DataDir() + "smtp.log");
  EXPECT_EQ(smtp.m_Domain, "zenthar-sat.example");
  EXPECT_NE(smtp.m_pUsers, nullptr);
  EXPECT_EQ(smtp.m_pAlias, nullptr);  // the seed names no alias file
  CPop3Config pop(env.ctx().m_IniPath);
  EXPECT_EQ(pop.m_LogPath, env.DataDir() + "pop3.log");
  EXPECT_EQ(pop.m_TmpPath, env.DataDir() + "tmp/");
  EXPECT_EQ(pop.GetPassword("nobody"), "...");
  EXPECT_EQ(pop.GetPassword("Postmaster"), "");
  smtp.GetSMTPConfig(env.ctx().m_IniPath);  // refresh in place
  EXPECT_EQ(smtp.m_Domain, "zenthar-sat.example");
}

// A POSIX TZ gives the offset west of UTC, so "IST-5:30" must print +0530 and "EST5" -0500; "UTC0"
// prints -0000. Each case is applied with tzset before getTime.
TEST(SpoolTimes, RFC822DateCarriesTheZoneOffset) {
  struct Case {
    const char* tz;
    const char* tail;
  } cases[] = {{"IST-5:30", " +0530 (UTC)"}, {"UTC0", " -0000 (UTC)"}, {"EST5", " -0500 (UTC)"},
               {"XXX-0:30", " +0030 (UTC)"}};
  wxRegEx form("^(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    tzset();
    wxString t = CSMTPServer::getTime();
    EXPECT_TRUE(t.EndsWith(c.tail)) << t;
    EXPECT_TRUE(form.Matches(t)) << t;
  }
  wxRegEx shortForm("^[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$");
  EXPECT_TRUE(shortForm.Matches(CSMTPServer::getShortTime()));
}

// A name the user-name rule lets through is one the password and users files
// keep: written, then read back under the same name with its password.
TEST(SpoolUserDir, EveryNameTheRuleTakesIsKeptByThePasswordFile) {
  // Names with punctuation. Each one the rule takes must come back from a new CInit under the same
  // name with its password; "!bob" must be refused with its reason.
  TestEnv env;
  const char* names[] = {"!bob", "a!b", "bob!", "\\bob", "b\\ob", "\"bob\"", "bob'", "b%ob", "~bob", "b.ob"};
  for (const char* name : names) {
    if (!IsValidLocalUserName(name)) {
      EXPECT_FALSE(LocalUserNameFault(name).empty()) << name;
      continue;
    }
    CInit().UpdatePasswordEnt(name, "pw-" + wxString(name));
    CInit init;
    EXPECT_NE(init.GetUserNames().Index(name), wxNOT_FOUND) << name;
    EXPECT_EQ(init.GetPassword(name), "pw-" + wxString(name)) << name;
  }
  EXPECT_NE(LocalUserNameFault("!bob").Find("must not begin with \"!\""), wxNOT_FOUND);
}

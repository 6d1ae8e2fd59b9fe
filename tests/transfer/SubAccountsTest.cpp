#include "transfer/SubAccounts.h"

#include "core/Archive.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "core/SubAccountCount.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/regex.h>
#include <wx/wfstream.h>

#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {
std::string U32(unsigned v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Str(const std::string& s) {
  std::string out = "s" + U32((unsigned)s.size());
  for (unsigned char c : s) out += std::string{char(c >= 0x80 ? 0xFF : 0), char(c)};
  return out;
}
const std::string kStart("\0\0\0\0\0\0\0\1", 8);
}  // namespace

TEST(SubAccounts, GoldenFileAndRoundTrip) {
  TestEnv env;
  CSubAccounts s;
  const wxString password = wxString::From8BitData("p\xe9w\"1");
  ASSERT_TRUE(s.Add("Skipper", "Mate", password));
  ASSERT_TRUE(s.Add("skipper", "cook", "c"));
  EXPECT_FALSE(s.Add("SKIPPER", "MATE", "other"));  // already there
  EXPECT_TRUE(s.isValidUser("skipper+mate"));
  ASSERT_TRUE(s.Write());
  std::string golden = kStart + "l" + U32(2) + Str("skipper+cook") + Str("c") + Str("skipper+mate") +
                       Str("p\xe9w\"1");
  EXPECT_EQ(ReadFileBytes(env.Path("xsubacc.dat")), golden);
  struct stat st;
  ASSERT_EQ(stat(env.Path("xsubacc.dat").fn_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds passwords

  CSubAccounts r;
  EXPECT_TRUE(r.Read());
  wxString pw;
  EXPECT_TRUE(r.Lookup("skipper+mate", pw));
  EXPECT_EQ(pw, password);
  EXPECT_FALSE(r.Lookup("skipper+nobody", pw));
  CMapStringToString map;
  r.GetMap("skipper", map);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map["cook"], "c");
}

// A file that does not hold what it announces (cut short anywhere, a count
// beyond its entries, garbage) is damaged: named in the log with the cause
// and set aside whole; the entries before the damage are kept in memory, and
// what it lost is told: the names read without the rest of their entries,
// and how many more it gave (-1: not known).
TEST(SubAccounts, ShortDamagedAndMissingFiles) {
  TestEnv env;
  CSubAccounts s;
  EXPECT_FALSE(s.Read());  // no file: empty store
  const std::string whole = kStart + "l" + U32(2) + Str("a+b") + Str("1") + Str("a+c") + Str("22");
  struct Case {
    std::string bytes;
    bool ok;
    size_t kept;
    const char* cause;  // null: not damaged
    std::vector<std::string> named;  // the names read without their entries' rest
    long unnamed;
  } cases[] = {
      {kStart + "l" + U32(3) + Str("a+b") + Str("1") + Str("a+c") + Str("2"), false, 2,
       "The data ends where an item of type 'string' was expected: it was cut short", {}, 1},
      {kStart + "l" + U32(2) + Str("a+b") + Str("1") + Str("a+c"), false, 1,
       "The data ends where an item of type 'string' was expected", {"a+c"}, 0},
      {whole.substr(0, whole.size() - 3), false, 1, "The data ends inside an item: it was cut short", {"a+c"}, 0},
      {whole.substr(0, whole.size() - 1), false, 1, "The data ends inside an item: it was cut short", {"a+c"}, 0},
      {whole.substr(0, 20), false, 0, "The data ends inside an item: it was cut short", {}, 2},
      {kStart + "l" + U32(0xFFFFFFFF) + Str("a+b") + Str("1"), false, 1, "The data ends where an item", {}, -1},
      {kStart + "l" + U32(1) + Str("a+b") + "i\4" + U32(5), false, 0, "Expected chunk item of type 'string'",
       {"a+b"}, 0},
      {kStart + "l" + U32(1) + Str("a+b") + Str("1"), true, 1, nullptr, {}, 0},
      {whole, true, 2, nullptr, {}, 0},
      {kStart, false, 0, "The data ends where an item of type '32bits uint' was expected", {}, -1},
      {"", false, 0, "No valid header found", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    AppLogTruncate();
    const wxString path = env.Path("xsubacc.dat");
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    EXPECT_EQ(s.Read(), c.ok);
    EXPECT_EQ(s.GetKeys().size(), c.kept);
    long unnamed = 0;
    std::vector<std::string> named;
    for (const wxString& n : s.LostAccounts(unnamed)) named.push_back(WxToBytes(n));
    EXPECT_EQ(named, c.named);
    EXPECT_EQ(unnamed, c.unnamed);
    const std::string log = ReadFileBytes(AppLogPath());
    if (!c.cause) {
      EXPECT_EQ(log, "");
      EXPECT_TRUE(wxFileExists(path));
      continue;
    }
    EXPECT_NE(log.find("ERROR: " + WxToBytes(path) + " is damaged (" + c.cause), std::string::npos) << log;
    EXPECT_FALSE(wxFileExists(path));
    EXPECT_EQ(ReadFileBytes(path + ".damaged"), c.bytes);
    ASSERT_TRUE(wxRemoveFile(path + ".damaged"));
  }
}

TEST(SubAccounts, CountDropsKeysWithoutALocalUser) {
  TestEnv env;
  {
    CInit init;
    init.AddUser("skipper", "pw");
  }
  WriteFileBytes(env.Path("xsubacc.dat"), kStart + "l" + U32(4) + Str("skipper+mate") + Str("1") +
                                              Str("nobody+cook") + Str("2") + Str("loose") + Str("3") +
                                              Str("+cook") + Str("4"));
  CSubAccounts s;
  s.Read();
  EXPECT_EQ(s.GetNumAccounts(), 1u);
  EXPECT_EQ(CountCrewSubAccounts(), 1);  // registered by the store itself
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->UpdateNumCrewAccount();
  EXPECT_EQ(reg->m_Misc.numcrew, 1);

  // A user written with capitals still owns the lower-case keys of its sub-accounts.
  {
    CInit init;
    init.DelPasswordEnt("skipper");
    init.AddUser("Skipper", "pw");
  }
  s.Read();
  EXPECT_EQ(s.GetNumAccounts(), 1u);
  wxString main;
  EXPECT_TRUE(s.IsValidIdent("skipper+mate", main));
  EXPECT_EQ(main, "skipper");
  EXPECT_FALSE(s.IsValidIdent("+mate", main));
  EXPECT_FALSE(s.IsValidIdent("nobody+mate", main));
}

// An account's name is one name in any letter case: every look-up of the
// store finds it, a file that spells one key two ways holds one account (the
// crew count says so), and what a main user owns is found by any spelling of
// the main user.
TEST(SubAccounts, ANameCountsInAnyLetterCase) {
  TestEnv env;
  {
    CInit init;
    init.AddUser("Skipper", "pw");
  }
  // As a hand or an older writer may have left it: keys not in lower case.
  WriteFileBytes(env.Path("xsubacc.dat"), kStart + "l" + U32(4) + Str("Skipper+Mate") + Str("m1") +
                                              Str("skipper+MATE") + Str("m2") + Str("SKIPPER+cook") +
                                              Str("c") + Str("other+deck") + Str("d"));
  CSubAccounts s;
  ASSERT_TRUE(s.Read());
  struct Case {
    const char* name;
    bool known;
    const char* password;
  } cases[] = {
      {"skipper+mate", true, "m2"}, {"Skipper+Mate", true, "m2"}, {"SKIPPER+MATE", true, "m2"},
      {"skipper+Cook", true, "c"},  {"Other+Deck", true, "d"},    {"skipper+deck", false, ""},
      {"skipper", false, ""},       {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wxString pw;
    EXPECT_EQ(s.isValidUser(c.name), c.known);
    EXPECT_EQ(s.Lookup(c.name, pw), c.known);
    EXPECT_EQ(pw, c.password);
  }
  EXPECT_FALSE(s.Add("SKIPPER", "Cook", "other"));  // already there
  CMapStringToString map;
  s.GetMap("SKIPPER", map);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map["mate"], "m2");

  // Two spellings of one sub-account are one crew member to the robot's report.
  EXPECT_EQ(CountCrewSubAccounts(), 2);

  s.BroadcastMsg("SKIPPER", "sat.example", "All hands", "Muster");
  wxArrayString files;
  wxDir::GetAllFiles(env.Path("Skipper"), &files, "*.Mail", wxDIR_FILES | wxDIR_DIRS);
  EXPECT_EQ(files.size(), 2u);
  s.DellAllUsers("skipper", false);
  ASSERT_EQ(s.GetKeys().size(), 1u);
  EXPECT_EQ(s.GetKeys()[0], "other+deck");
}

TEST(SubAccounts, UnsafeNamesNeverBecomeFolders) {
  TestEnv env;
  CSubAccounts s;
  // Named like a file of the data folder, a sub-account is refused as a local user is.
  for (wxString sub : {"..", ".", "a/b", "", "usage.csv", "Tallora.Log", "xmailbot.dat", "net.ini"})
    EXPECT_FALSE(s.Add("skipper", sub, "pw")) << sub;
  for (wxString main : {"..", "a/b", "a+b", ""}) EXPECT_FALSE(s.Add(main, "mate", "pw")) << main;
  EXPECT_EQ(CSubAccounts::GetUserDir(env.ctx().m_DataPath, "../x").IsOk(), false);
  EXPECT_EQ(CSubAccounts::GetUserDir(env.DataDir(), "../x"), "");
  wxFileName dir = CSubAccounts::GetUserDir(env.ctx().m_DataPath, "skipper+mate+2");
  EXPECT_EQ(dir.GetPathWithSep(), env.Path("skipper/mate+2/"));
  EXPECT_TRUE(dir.DirExists());
}

TEST(SubAccounts, MessagesAndBroadcasts) {
  TestEnv env;
  CSubAccounts s;
  ASSERT_TRUE(s.Add("skipper", "mate", "1"));
  ASSERT_TRUE(s.Add("skipper", "cook", "2"));
  ASSERT_TRUE(s.Add("other", "deck", "3"));
  ASSERT_TRUE(s.WriteMsg("skipper", "sat.example", "mate", "Welcome", "Hello\nthere"));
  wxArrayString files;
  wxDir::GetAllFiles(env.Path("skipper/mate"), &files, "*", wxDIR_FILES | wxDIR_HIDDEN);
  ASSERT_EQ(files.size(), 1u);
  wxRegEx name("^[0-9A-F]{8}000[0-9A-F]{6}\\.Mail$");
  EXPECT_TRUE(name.Matches(wxFileName(files[0]).GetFullName()));
  std::string text = ReadFileBytes(files[0]);
  wxRegEx form("^Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} -0000\n"
               "From: skipper@sat.example\n"
               "To: skipper\\+mate@sat.example\n"
               "Subject: Welcome\n"
               "X-Mailer: Tallora\n"
               "\n"
               "Hello\nthere\n$");
  EXPECT_TRUE(form.Matches(wxString::FromUTF8(text.c_str()))) << text;

  WriteFileBytes(env.Path("welcome.txt"), "line one\r\nlast line without end");
  ASSERT_TRUE(s.WriteMsgFromFile("skipper", "sat.example", "cook", "Hi", env.Path("welcome.txt")));
  files.clear();
  wxDir::GetAllFiles(env.Path("skipper/cook"), &files, "*.Mail", wxDIR_FILES);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(ReadFileBytes(files[0]).find("\n\nline one\nlast line without end\n\n"), std::string::npos);

  s.BroadcastMsg("skipper", "sat.example", "All hands", "Muster");
  files.clear();
  wxDir::GetAllFiles(env.Path("skipper"), &files, "*.Mail", wxDIR_FILES | wxDIR_DIRS);
  EXPECT_EQ(files.size(), 4u);
  EXPECT_FALSE(wxDirExists(env.Path("other")));
}

TEST(SubAccounts, ImportFromCSV) {
  TestEnv env;
  WriteFileBytes(env.Path("crew.csv"),
                 "\"Mate\",\"secret one\"\n"
                 "cook,pw2,third column\n"
                 ",orphan\n"
                 "nocomma\n"
                 "deck,last");
  CSubAccounts s;
  EXPECT_TRUE(s.ImportFromCSV("skipper", env.Path("crew.csv")));
  wxString pw;
  EXPECT_TRUE(s.Lookup("skipper+mate", pw));
  EXPECT_EQ(pw, "secretone");
  EXPECT_TRUE(s.Lookup("skipper+cook", pw));
  EXPECT_EQ(pw, "pw2");
  EXPECT_TRUE(s.Lookup("skipper+deck", pw));  // a last line without a line break counts
  EXPECT_EQ(s.GetKeys().size(), 3u);
  EXPECT_FALSE(s.ImportFromCSV("skipper", env.Path("crew.csv")));  // the accounts exist
  EXPECT_FALSE(s.ImportFromCSV("skipper", env.Path("none.csv")));
}

TEST(SubAccounts, DeletingAccountsRemovesOnlyTheirHomes) {
  TestEnv env;
  CSubAccounts s;
  ASSERT_TRUE(s.Add("skipper", "mate", "1"));
  ASSERT_TRUE(s.Add("skipper", "cook", "2"));
  ASSERT_TRUE(s.Add("other", "deck", "3"));
  ASSERT_TRUE(s.WriteMsg("skipper", "d", "mate", "s", "b"));
  wxFileName::Mkdir(env.Path("skipper/mate/nested/deeper"), 0700, wxPATH_MKDIR_FULL);
  WriteFileBytes(env.Path("skipper/mate/nested/deeper/.hidden"), "x");
  WriteFileBytes(env.Path("skipper/keep.Mail"), "main user's mail");
  wxFileName::Mkdir(env.Path("outside"), 0700);
  WriteFileBytes(env.Path("outside/precious"), "p");
  symlink(env.Path("outside").fn_str(), env.Path("skipper/mate/link").fn_str());

  EXPECT_TRUE(s.DeleteUser("Skipper", "Mate", true));
  EXPECT_FALSE(s.DeleteUser("skipper", "mate", true));
  EXPECT_FALSE(s.DeleteUser("skipper", "", true));  // never the main spool
  EXPECT_TRUE(wxDirExists(env.Path("skipper/mate")));  // nothing deleted before Write
  ASSERT_TRUE(s.Write());
  EXPECT_FALSE(wxDirExists(env.Path("skipper/mate")));
  EXPECT_TRUE(wxFileExists(env.Path("skipper/keep.Mail")));
  EXPECT_TRUE(wxFileExists(env.Path("outside/precious")));

  s.DellAllUsers("skipper", true);
  EXPECT_EQ(s.GetKeys().size(), 1u);
  ASSERT_TRUE(s.Write());
  EXPECT_FALSE(wxDirExists(env.Path("skipper/cook")));
  EXPECT_TRUE(wxFileExists(env.Path("skipper/keep.Mail")));
  CSubAccounts r;
  r.Read();
  EXPECT_TRUE(r.isValidUser("other+deck"));
  EXPECT_EQ(r.GetKeys().size(), 1u);
}

// A list damaged (cut short, or a link to a whole copy in its place) is
// known only as far as it was read whole, at this reading and at every later
// one, from the copy set aside: a tag that is none of its accounts is not
// known, the crew count is not taken from it, and a list saved again is whole.
TEST(SubAccounts, ADamagedListIsKnownOnlyAsFarAsItWasReadUntilSavedAgain) {
  TestEnv env;
  {
    CInit init;
    init.AddUser("alice", "pw");
  }
  const wxString path = env.Path("xsubacc.dat");
  const std::string whole = kStart + "l" + U32(2) + Str("alice+crew") + Str("c1") + Str("alice+deck") + Str("d1");
  struct Case {
    const char* what;
    bool link;                       // a link to a whole copy stands at the list's name
    std::vector<std::string> known;  // the accounts read whole
  } cases[] = {
      {"cut short in its last password", false, {"alice+crew"}},
      {"a link to a whole copy", true, {}},
  };
  CRegistry* reg = env.ctx().GetTheRegistry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.link) {
      ASSERT_TRUE(WriteFileBytes(env.Path("whole-copy.dat"), whole));
      ASSERT_EQ(::symlink(WxToBytes(env.Path("whole-copy.dat")).c_str(), WxToBytes(path).c_str()), 0);
    } else {
      ASSERT_TRUE(WriteFileBytes(path, whole.substr(0, whole.size() - 3)));
    }
    reg->m_Misc.numcrew = 7;
    for (int reading = 0; reading < 2; ++reading) {
      SCOPED_TRACE(reading == 0 ? "the reading that sets it aside" : "a later reading");
      CSubAccounts s;
      EXPECT_FALSE(s.Read());
      EXPECT_TRUE(s.Damaged());
      EXPECT_EQ(s.DamagedCopy(), path + ".damaged");
      EXPECT_FALSE(wxFileExists(path));
      std::vector<std::string> keys;
      for (const wxString& k : s.GetKeys()) keys.push_back(WxToBytes(k));
      EXPECT_EQ(keys, c.known);
      EXPECT_EQ(s.Knows("alice+crew"), !c.known.empty());
      EXPECT_FALSE(s.Knows("alice+deck"));
      EXPECT_FALSE(s.Knows("alice+news"));
      EXPECT_TRUE(s.Knows("alice"));
      bool known = true;
      EXPECT_EQ(s.LocalMailbox("alice+deck", &known), "alice");
      EXPECT_FALSE(known);
      const std::string said = WxToBytes(s.DamageText());
      EXPECT_NE(said.find(WxToBytes(path + ".damaged")), std::string::npos) << said;
      // No count is taken from it: the last one stays.
      EXPECT_EQ(CountCrewSubAccounts(), -1);
      reg->UpdateNumCrewAccount();
      EXPECT_EQ(reg->m_Misc.numcrew, 7);
    }
    // Saved again (what it shows, and the account it lost), the list is whole.
    {
      CSubAccounts s;
      s.Read();
      ASSERT_TRUE(s.Add("alice", "deck", "d2"));
      if (c.known.empty()) {
        ASSERT_TRUE(s.Add("alice", "crew", "c2"));
      }
      ASSERT_TRUE(s.Write());
      EXPECT_FALSE(s.Damaged());
    }
    CSubAccounts s;
    EXPECT_TRUE(s.Read());
    EXPECT_FALSE(s.Damaged());
    EXPECT_TRUE(s.Knows("alice+news"));
    EXPECT_EQ(s.GetKeys().size(), 2u);
    EXPECT_EQ(CountCrewSubAccounts(), 2);
    // Without the list, the copy alone keeps it damaged; without the copy
    // too, there is no crew.
    ASSERT_TRUE(wxRemoveFile(path));
    EXPECT_FALSE(s.Read());
    EXPECT_TRUE(s.Damaged());
    ASSERT_EQ(::unlink(WxToBytes(path + ".damaged").c_str()), 0);
    EXPECT_FALSE(s.Read());
    EXPECT_FALSE(s.Damaged());
    EXPECT_TRUE(s.Knows("alice+news"));
    EXPECT_EQ(CountCrewSubAccounts(), 0);
  }
}

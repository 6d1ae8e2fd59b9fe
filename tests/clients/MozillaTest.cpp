// The Mozilla-family profile: the "prefs.js" line editor, the template, the start
// script and the browser's proxy preferences.
#include "clients/ClientsFixture.h"

#include "clients/Firefox.h"
#include "clients/Mozilla.h"
#include "clients/Process.h"
#include "core/FileIO.h"
#include "core/PrefsFile.h"
#include "core/Registry.h"
#include "support/PlantedFiles.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kPrefs[] =
    "// Mozilla User Preferences\n"
    "user_pref(\"browser.offline\", true);\n"
    "user_pref(\"network.proxy.http_port\", 8080);\n"
    "user_pref(\"browser.startup.homepage\", \"about:blank\");";  // last line without a line feed

std::string Key(const char* name) { return std::string(CMozillaBase::PrefKey(name).utf8_str()); }

}  // namespace

TEST_F(ClientsTest, PrefsEditorRewritesOrAppendsExactlyTheKeyedLine) {
  CMozillaBase moz("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  wxString prefs = moz.GetPrefsFile();
  ASSERT_EQ(Data("firefox-esr/profile.Brisko/prefs.js"), prefs);
  struct Case {
    const char* what;
    std::function<bool()> edit;
    std::string want;
  } cases[] = {
      {"flag replaces the value, after a blank",
       [&] { return moz.EditProfile(Key("browser.offline"), false); },
       "// Mozilla User Preferences\nuser_pref(\"browser.offline\", false);\n"
       "user_pref(\"network.proxy.http_port\", 8080);\nuser_pref(\"browser.startup.homepage\", \"about:blank\");\n"},
      {"a key that is the start of another one's name does not match it",
       [&] { return moz.EditProfile(Key("network.proxy.http"), "proxy.example"); },
       std::string(kPrefs) + "\nuser_pref(\"network.proxy.http\",\"proxy.example\");\n"},
      {"empty text stays a valid string",
       [&] { return moz.EditProfile(Key("browser.startup.homepage"), wxString()); },
       "// Mozilla User Preferences\nuser_pref(\"browser.offline\", true);\n"
       "user_pref(\"network.proxy.http_port\", 8080);\nuser_pref(\"browser.startup.homepage\", \"\");\n"},
      {"null text counts as empty",
       [&] { return moz.EditProfile(Key("x.y"), (const char*)nullptr); },
       std::string(kPrefs) + "\nuser_pref(\"x.y\",\"\");\n"},
      {"number",
       [&] { return moz.EditProfile(Key("network.proxy.http_port"), 3120u); },
       "// Mozilla User Preferences\nuser_pref(\"browser.offline\", true);\n"
       "user_pref(\"network.proxy.http_port\", 3120);\nuser_pref(\"browser.startup.homepage\", \"about:blank\");\n"},
      {"quotes and backslashes cannot end the string or add a line",
       [&] { return moz.EditProfile(Key("a"), "x\", 1);\nuser_pref(\"evil\\"); },
       std::string(kPrefs) + "\nuser_pref(\"a\",\"x\\\", 1);\\nuser_pref(\\\"evil\\\\\");\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(prefs, kPrefs));
    EXPECT_TRUE(c.edit()) << c.what;
    EXPECT_EQ(c.want, ReadFileBytes(prefs)) << c.what;
    EXPECT_FALSE(wxFileExists(prefs + ".tmp")) << c.what;
  }
}

// Only what the browser reads as a setting is one: a key named in a comment
// (a line comment, a block comment, a line inside a block comment) or after
// other text leaves that text as it is, and the setting is added where the
// browser reads it; a real setting, however it is laid out, gets its value
// where it stands.
TEST_F(ClientsTest, TheWebSetUpEditsOnlyWhatTheBrowserReadsAsASetting) {
  CMozillaBase moz("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  const wxString prefs = moz.GetPrefsFile();
  const std::string commented =
      "// user_pref(\"network.proxy.type\", 0);\n"
      "/* user_pref(\"network.proxy.http\", \"old\"); */\n"
      "/* my notes\n"
      "user_pref(\"network.proxy.ftp\", \"old\");\n"
      "*/\n"
      "user_pref(\"browser.offline\", true); // user_pref(\"network.proxy.socks\", \"x\");\n";
  ASSERT_TRUE(WriteFileBytes(prefs, commented + "  user_pref(\"network.proxy.ssl\", \"indented\");\n"));
  SetupBrowserProfile(moz, 3120, "127.0.0.1", true);
  const std::string now = ReadFileBytes(prefs);
  EXPECT_EQ(now.compare(0, commented.size(), commented), 0) << now;  // every comment, as it was
  const std::string indented = "  user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\n";
  EXPECT_EQ(now.compare(commented.size(), indented.size(), indented), 0) << now;
  for (const char* line : {"user_pref(\"network.proxy.type\",1);\n", "user_pref(\"network.proxy.http\",\"127.0.0.1\");\n",
                           "user_pref(\"network.proxy.ftp\",\"127.0.0.1\");\n",
                           "user_pref(\"network.proxy.socks\",\"\");\n"})
    EXPECT_NE(now.find(line, commented.size() + indented.size()), std::string::npos) << line << now;
  // A second set-up finds its own lines and adds none.
  SetupBrowserProfile(moz, 3120, "127.0.0.1", true);
  EXPECT_EQ(ReadFileBytes(prefs), now);
}

TEST_F(ClientsTest, TwoSetUpsEditingThePrefsAtOnceKeepEveryChangeAndAWholeFile) {
  CMozillaBase first("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  CMozillaBase second("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  const wxString prefs = first.GetPrefsFile();
  ASSERT_TRUE(WriteFileBytes(prefs, kPrefs));
  std::atomic<bool> done{false};
  std::atomic<int> damaged{0};
  // The browser reading its prefs meanwhile: every time, the whole file.
  std::thread reader([&] {
    while (!done)
      if (ReadFileBytes(prefs).find("browser.startup.homepage") == std::string::npos) ++damaged;
  });
  const int kEdits = 100;
  auto edit = [&](CMozillaBase& moz, const char* prefix) {
    for (int i = 0; i < kEdits; ++i)
      EXPECT_TRUE(moz.EditProfile(Key((prefix + std::to_string(i)).c_str()), (unsigned)i));
  };
  std::thread other([&] { edit(second, "tallora.a"); });
  edit(first, "tallora.b");
  other.join();
  done = true;
  reader.join();
  EXPECT_EQ(0, damaged.load());
  std::string now = ReadFileBytes(prefs);
  int lost = 0;
  for (const char* prefix : {"tallora.a", "tallora.b"})
    for (int i = 0; i < kEdits; ++i)
      if (now.find(Key((prefix + std::to_string(i)).c_str()) + std::to_string(i) + ");") == std::string::npos)
        ++lost;
  EXPECT_EQ(0, lost) << now;
  wxArrayString files;
  wxDir::GetAllFiles(first.GetProfilePath(), &files, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
  EXPECT_EQ(1u, files.size()) << "temporary files left behind";
}

TEST_F(ClientsTest, MissingPrefsComeFromTheTemplateFirst) {
  CMozillaBase moz("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  ASSERT_FALSE(wxFileExists(moz.GetPrefsFile()));
  EXPECT_TRUE(moz.EditProfile(Key("browser.offline"), true));
  std::string want = ReadFileBytes(App("profile.Brisko.prefs.js"));
  size_t at = want.find("user_pref(\"browser.offline\", false);");
  ASSERT_NE(std::string::npos, at);
  want.replace(at, strlen("user_pref(\"browser.offline\", false);"), "user_pref(\"browser.offline\", true);");
  EXPECT_EQ(want, ReadFileBytes(moz.GetPrefsFile()));

  // Without the template nothing can be restored, and that is said.
  wxRemoveFile(moz.GetPrefsFile());
  wxRemoveFile(App("profile.Brisko.prefs.js"));
  EXPECT_FALSE(moz.EditProfile(Key("browser.offline"), true));
  EXPECT_TRUE(m_log.Contains("Error: Unable to restore profile = " + moz.GetPrefsFile() + " from " +
                             App("profile.Brisko.prefs.js")));
}

TEST_F(ClientsTest, StartScriptRunsTheInstalledBrowserOnThePrivateProfile) {
  InstallStandInBrowser();
  {
    CMozillaBase moz("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
    EXPECT_TRUE(moz.IsInstalled());
    EXPECT_EQ(Golden("firefox-esr.sh"), Normalised(moz.GetExecutable()));
    struct stat st;
    ASSERT_EQ(0, stat(moz.GetExecutable().fn_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);  // the owner's alone, as the data folder's files are
  }
  char target[4096];
  ssize_t n = readlink(Data("firefox-esr/x-bin").fn_str(), target, sizeof target);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(Bin("firefox-esr").fn_str()), std::string(target, n));

  // A second construction keeps the link even when the program moved on PATH.
  wxRemoveFile(Bin("firefox-esr"));
  InstallStandInBrowser("elsewhere");
  wxRenameFile(Bin("elsewhere"), Bin("firefox-esr2"));
  CMozillaBase again("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  n = readlink(Data("firefox-esr/x-bin").fn_str(), target, sizeof target);
  EXPECT_EQ(std::string(Bin("firefox-esr").fn_str()), std::string(target, n));
  EXPECT_EQ(Golden("firefox-esr.sh"), Normalised(again.GetExecutable()));
  EXPECT_FALSE(again.IsInstalled());  // the link now leads nowhere
}

TEST_F(ClientsTest, NoInstalledBrowserMeansNotInstalled) {
  wxSetEnv("PATH", Bin());  // nothing there
  CMozillaBase moz("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  EXPECT_FALSE(moz.IsInstalled());
  EXPECT_FALSE(wxFileExists(Data("firefox-esr/x-bin")));
}

TEST_F(ClientsTest, StartScriptKeepsOddFolderNamesLiteral) {
  InstallStandInBrowser();
  wxString odd = TestEnv::Home() + "/d\"a$HOME`id`\\x/";
  ASSERT_TRUE(wxFileName::Mkdir(odd, 0700, wxPATH_MKDIR_FULL));
  m_env->ctx().SetPaths(App(), odd);
  CMozillaBase moz("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  ASSERT_TRUE(moz.IsInstalled());
  // Run the script as the frame would: the stand-in records its arguments.
  ASSERT_GT(tlproc::SpawnDetached({moz.GetExecutable()}), 0);
  std::vector<std::string> lines = WaitForRecords(1);
  ASSERT_EQ(1u, lines.size());
  std::string want = "|" + std::string(moz.GetExecutable().fn_str()) + "|-profile|" +
                     std::string(moz.GetProfilePath().fn_str());
  EXPECT_NE(std::string::npos, lines[0].find(want)) << lines[0];
}

TEST_F(ClientsTest, BrowserProfileGetsTheProxyOfTheCompressionLevel) {
  CRegistry* reg = m_env->ctx().GetTheRegistry();
  struct Case { int compression; bool images; const char* golden; } cases[] = {
      {1, false, "prefs-standard.js"},
      {0, true, "prefs-maximum.js"},
      {3, false, "prefs-none.js"},
  };
  for (const Case& c : cases) {
    wxFileName::Rmdir(Data("firefox-esr"), wxPATH_RMDIR_RECURSIVE);
    reg->m_Brisko.compression = c.compression;
    reg->m_Brisko.images = c.images;
    reg->m_Brisko.proxy = "proxy.zenthar-sat.example";
    CFirefox browser(nullptr);
    EXPECT_EQ(Golden(c.golden), Normalised(browser.GetPrefsFile())) << c.golden;
    browser.SetOnline(false);
    EXPECT_NE(std::string::npos, ReadFileBytes(browser.GetPrefsFile()).find("user_pref(\"browser.offline\", true);"));
  }
  EXPECT_EQ(3119, CBrisko::GetPortNum(0));
  EXPECT_EQ(3120, CBrisko::GetPortNum(1));
  EXPECT_EQ(3121, CBrisko::GetPortNum(2));
  EXPECT_EQ(-1, CBrisko::GetPortNum(3));
  EXPECT_EQ(0, CBrisko::GetPortNum(7));
}

namespace {
std::mutex g_flushedMtx;
std::vector<std::string> g_flushed;
void OnFlush(const wxString& path, void*) {
  std::lock_guard<std::mutex> lock(g_flushedMtx);
  g_flushed.push_back(std::string(path.fn_str()));
}
// What the file layer flushes while `work` runs: each file it writes, under
// its temporary name, and each folder.
std::vector<std::string> Flushes(const std::function<void()>& work) {
  {
    std::lock_guard<std::mutex> lock(g_flushedMtx);
    g_flushed.clear();
  }
  SetSyncObserver(&OnFlush, nullptr);
  work();
  SetSyncObserver(nullptr, nullptr);
  std::lock_guard<std::mutex> lock(g_flushedMtx);
  return g_flushed;
}
size_t WritesOf(const std::vector<std::string>& flushes, const std::string& name) {
  return (size_t)std::count_if(flushes.begin(), flushes.end(), [&](const std::string& f) {
    return f.find("/." + name + ".") != std::string::npos && f.size() > 4 && f.compare(f.size() - 4, 4, ".tmp") == 0;
  });
}
}  // namespace

TEST_F(ClientsTest, ABrowserSetUpWritesThePrefsOnceAndNothingWhenNothingChanged) {
  CRegistry* reg = m_env->ctx().GetTheRegistry();
  reg->m_Brisko.compression = 1;  // the proxy's preferences, a dozen of them
  reg->m_Brisko.images = false;
  reg->m_Brisko.proxy = "proxy.zenthar-sat.example";
  std::vector<std::string> first = Flushes([] { CFirefox browser(nullptr); });
  EXPECT_EQ(WritesOf(first, "prefs.js"), 1u);
  EXPECT_EQ(Golden("prefs-standard.js"), Normalised(Data("firefox-esr/profile.Brisko/prefs.js")));

  // The same set-up again, as at each start: nothing is written.
  std::vector<std::string> again = Flushes([] { CFirefox browser(nullptr); });
  EXPECT_TRUE(again.empty()) << again.size() << " flushes, the first " << (again.empty() ? "" : again[0]);

  reg->m_Brisko.images = true;
  std::vector<std::string> changed = Flushes([] { CFirefox browser(nullptr); });
  EXPECT_EQ(WritesOf(changed, "prefs.js"), 1u);
  EXPECT_EQ(changed.size(), 2u) << "the file and its folder";
}

// What the user's tools can leave at "prefs.js": it is never read through a
// link, never waited on, never read beyond the bound, and never edited; the
// application log names it. The template of the application folder may be a
// link, as an install may lay it out.
TEST_F(ClientsTest, PrefsThatAreNoRegularFileAreNamedAndLeftAsTheyAre) {
  CMozillaBase moz("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  const wxString prefs = moz.GetPrefsFile();
  const std::string name(prefs.fn_str());
  for (Planted p : kEveryPlanted) {
    SCOPED_TRACE(PlantedName(p));
    ASSERT_TRUE(Plant(prefs, p));
    struct stat before, after;
    ASSERT_EQ(::lstat(name.c_str(), &before), 0);
    EXPECT_FALSE(moz.EditProfile(Key("browser.offline"), true));
    ASSERT_EQ(::lstat(name.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "it was replaced";
    EXPECT_NE(ReadFileBytes(Data("tallora.log")).find("\"" + name + "\""), std::string::npos);
  }
  ::unlink(name.c_str());
  const wxString tmpl = App("profile.Brisko.prefs.js"), moved = App("elsewhere.prefs.js");
  ASSERT_TRUE(wxRenameFile(tmpl, moved));
  ASSERT_EQ(::symlink(moved.fn_str(), tmpl.fn_str()), 0);
  EXPECT_TRUE(moz.EditProfile(Key("browser.offline"), true));
  EXPECT_NE(ReadFileBytes(prefs).find("user_pref(\"browser.offline\", true);"), std::string::npos);
}

// A profile made by an older template gets the template's preferences at the
// next set-up (the browser's background services off); the user's own lines
// and start page stay.
TEST_F(ClientsTest, ASetUpBringsTheTemplatesPreferencesIntoAnOlderProfile) {
  CMozillaBase moz("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  const std::string older = "user_pref(\"browser.startup.homepage\", \"http://mine.example/\");\n"
                            "user_pref(\"toolkit.telemetry.enabled\", true);\n"
                            "user_pref(\"my.own\", 7);\n";
  ASSERT_TRUE(WriteFileBytes(moz.GetPrefsFile(), older));
  ASSERT_TRUE(SetupBrowserProfile(moz, -1, "", true));
  std::string now = ReadFileBytes(moz.GetPrefsFile());
  for (const char* line : {"user_pref(\"toolkit.telemetry.enabled\", false);", "user_pref(\"my.own\", 7);",
                           "user_pref(\"browser.startup.homepage\", \"http://mine.example/\");",
                           "user_pref(\"network.proxy.type\",0);"})
    EXPECT_NE(std::string::npos, now.find(line)) << line;
  for (const auto& pref : moz.TemplatePrefs()) {
    if (pref.first == CMozillaBase::PrefKey("browser.startup.homepage") ||
        pref.first == CMozillaBase::PrefKey("browser.offline"))
      continue;
    const std::string spaced(wxString(pref.first + " " + pref.second + ");").utf8_str()),
        appended(wxString(pref.first + pref.second + ");").utf8_str());
    EXPECT_TRUE(now.find(spaced) != std::string::npos || now.find(appended) != std::string::npos) << pref.first;
  }
  EXPECT_GT(moz.TemplatePrefs().size(), 50u);
}

namespace {

// What the browser holds for each preference once it has read "prefs.js" and
// then "user.js" (when there is one) from the profile.
std::map<std::string, std::string> BrowserHolds(CMozillaBase& moz) {
  std::map<std::string, std::string> user, locked;
  for (const char* name : {"/prefs.js", "/user.js"})
    for (const prefsfile::Statement& s : prefsfile::Read(ReadFileBytes(moz.GetProfilePath() + name)).statements)
      (s.locked ? locked : user)[s.name] = s.value;
  for (const auto& l : locked) user[l.first] = l.second;
  return user;
}

// The proxy and the template's preferences hold for the browser.
void ExpectSetUpHeld(CMozillaBase& moz) {
  const auto held = BrowserHolds(moz);
  auto holds = [&](const std::string& name, const std::string& literal) {
    EXPECT_EQ(prefsfile::Value(literal), held.count(name) ? held.at(name) : "<none>") << name;
  };
  holds("network.proxy.type", "1");
  holds("network.proxy.http", "\"127.0.0.1\"");
  holds("network.proxy.http_port", "3120");
  holds("toolkit.telemetry.enabled", "false");
  holds("app.update.auto", "false");
}

}  // namespace

// The browser reads "user.js" over "prefs.js" at every start. What it says
// against the set-up (the proxy off, a background service of the template
// on, as a user_pref or a lockPref) is written there as the set-up needs it,
// the user's other lines kept; one that cannot be read as the browser reads
// it is set aside whole, and the log says so. Either way the browser holds
// the proxy and the template's preferences.
TEST_F(ClientsTest, AUserFileNeverTurnsTheProxyOrTheTemplatesPreferencesBack) {
  CMozillaBase moz("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  const wxString userjs = moz.GetProfilePath() + "/user.js";
  const std::string name(userjs.fn_str());
  const std::string contrary = "// mine\nuser_pref(\"network.proxy.type\", 0);\n"
                               "lockPref(\"toolkit.telemetry.enabled\", true);\nuser_pref(\"my.own\", 7);\n";
  enum Outcome { kUntouched, kEdited, kSetAside };
  struct Case {
    const char* what;
    std::function<bool()> plant;
    Outcome outcome;
  } cases[] = {
      {"none", [] { return true; }, kUntouched},
      {"nothing against the set-up", [&] { return WriteFileBytes(userjs, "user_pref(\"my.own\", 7);\n"); }, kUntouched},
      {"the proxy off, a service on", [&] { return WriteFileBytes(userjs, contrary); }, kEdited},
      {"ends inside a comment", [&] { return WriteFileBytes(userjs, "user_pref(\"my.own\", 7);\n/* notes"); },
       kSetAside},
      {"a statement the browser reads otherwise",
       [&] { return WriteFileBytes(userjs, "pref(\"network.proxy.type\", 0);\n"); }, kSetAside},
      {"a link", [&] {
         return WriteFileBytes(Data("elsewhere.js"), contrary) &&
                ::symlink(Data("elsewhere.js").fn_str(), name.c_str()) == 0;
       }, kSetAside},
      {"a FIFO", [&] { return Plant(userjs, Planted::Fifo); }, kSetAside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.plant());
    struct stat before {};
    const bool there = ::lstat(name.c_str(), &before) == 0;
    const std::string text = there && S_ISREG(before.st_mode) ? ReadFileBytes(userjs) : std::string();
    ASSERT_TRUE(SetupBrowserProfile(moz, 3120, "127.0.0.1", true));
    ExpectSetUpHeld(moz);
    struct stat after {};
    const bool still = ::lstat(name.c_str(), &after) == 0;
    switch (c.outcome) {
      case kUntouched:
        EXPECT_EQ(there, still);
        if (there) {
          EXPECT_EQ(before.st_ino, after.st_ino) << "it was written";
          EXPECT_EQ(text, ReadFileBytes(userjs));
        }
        break;
      case kEdited: {
        ASSERT_TRUE(still);
        const std::string now = ReadFileBytes(userjs);
        EXPECT_EQ("// mine\nuser_pref(\"network.proxy.type\", 1);\nuser_pref(\"toolkit.telemetry.enabled\", false);\n"
                  "user_pref(\"my.own\", 7);\n",
                  now);
        EXPECT_TRUE(m_log.Contains(userjs + " set 2 of the settings the browser needs otherwise"));
        break;
      }
      case kSetAside: {
        EXPECT_FALSE(still) << "the browser would read it";
        struct stat aside {};
        ASSERT_EQ(0, ::lstat((name + ".damaged").c_str(), &aside));
        EXPECT_EQ(before.st_mode & S_IFMT, aside.st_mode & S_IFMT);
        if (S_ISREG(before.st_mode)) {
          EXPECT_EQ(text, ReadFileBytes(userjs + ".damaged"));
        }
        EXPECT_NE(std::string::npos, ReadFileBytes(Data("tallora.log")).find(name + " is damaged ("));
        break;
      }
    }
    // A second set-up finds nothing to change.
    std::string prefsNow = ReadFileBytes(moz.GetPrefsFile());
    ASSERT_TRUE(SetupBrowserProfile(moz, 3120, "127.0.0.1", true));
    EXPECT_EQ(prefsNow, ReadFileBytes(moz.GetPrefsFile()));
    ::unlink(name.c_str());
    ::unlink((name + ".damaged").c_str());
  }
}

// A "prefs.js" that does not read cleanly (it ends inside a comment or a
// statement, holds a NUL): what the set-up adds at its end would never be
// read. It is written again from the settings the browser takes from it, the
// set-up's with them, and the file as it was is kept beside it.
TEST_F(ClientsTest, APrefsFileThatDoesNotReadCleanlyIsWrittenAgainFromWhatTheBrowserTakes) {
  CMozillaBase moz("firefox-esr", "firefox-esr", "", "profile.Brisko", "-profile");
  const wxString prefs = moz.GetPrefsFile();
  const std::string mine = "user_pref(\"my.own\", \"kept\");\n";
  const std::string tails[] = {"/* my notes", "user_pref(\"network.proxy.type\", 0)", std::string("\0 notes", 7),
                               "user_pref(\"x\", \"open"};
  for (const std::string& tail : tails) {
    SCOPED_TRACE(testing::PrintToString(tail));
    ::unlink((prefs + ".unread").fn_str());
    ASSERT_TRUE(WriteFileBytes(prefs, mine + tail));
    ASSERT_TRUE(SetupBrowserProfile(moz, 3120, "127.0.0.1", true));
    const std::string now = ReadFileBytes(prefs);
    const prefsfile::Reading r = prefsfile::Read(now);
    EXPECT_TRUE(r.clean) << r.fault << " at line " << r.faultLine;
    EXPECT_EQ(now.size(), strlen(now.c_str())) << "a NUL is left";
    ExpectSetUpHeld(moz);
    EXPECT_EQ(0u, now.find(mine)) << "the user's own setting, first as before";
    EXPECT_EQ(mine + tail, ReadFileBytes(prefs + ".unread"));
    EXPECT_TRUE(m_log.Contains(prefs + " does not read cleanly as the browser reads it"));
  }
}

// An offline session's profile reaches nothing, whatever the user does in
// the browser: every request (localhost's too) goes to the offline proxy, a
// socket of the bundle, as a file address the browser reads back to the
// socket's path; no name is looked up. The next session for the proxy
// takes all of it back: the profile is the online one again.
TEST_F(ClientsTest, AnOfflineProfileReachesNothingAndTheNextOnlineOneIsWhollyOnlineAgain) {
  CRegistry* reg = m_env->ctx().GetTheRegistry();
  reg->m_Brisko.compression = 1;
  reg->m_Brisko.proxy = "proxy.zenthar-sat.example";
  CFirefox browser(nullptr);
  auto prefs = [&] {
    std::map<std::string, std::string> read;
    for (const prefsfile::Statement& s : prefsfile::Read(ReadFileBytes(browser.GetPrefsFile())).statements)
      read[s.name] = s.valueText;
    return read;
  };
  const CMozillaBase::PrefEdits online = {{CMozillaBase::PrefKey("browser.offline"), "false"}};
  ASSERT_TRUE(SetupBrowserProfile(browser, 3120, "proxy.zenthar-sat.example", false, online));
  const std::map<std::string, std::string> before = prefs();

  ASSERT_TRUE(SetupOfflineBrowserProfile(browser, false));
  std::map<std::string, std::string> offline = prefs();
  // The bundle's path as the browser reads a file address: %XX is the byte.
  std::string socket = offline["network.proxy.socks"];
  ASSERT_EQ(socket.compare(0, 8, "\"file://"), 0) << socket;
  socket = socket.substr(8, socket.size() - 9);
  for (size_t at; (at = socket.find('%')) != std::string::npos;)
    socket.replace(at, 3, 1, (char)std::stoi(socket.substr(at + 1, 2), nullptr, 16));
  EXPECT_EQ(std::string(OfflineProxy(browser).fn_str()), socket);
  const std::map<std::string, std::string> nowhere = {
      {"network.proxy.type", "1"},          {"network.proxy.http", "\"\""},
      {"network.proxy.ssl", "\"\""},        {"network.proxy.no_proxies_on", "\"\""},
      {"network.proxy.share_proxy_settings", "false"}, {"network.proxy.allow_hijacking_localhost", "true"},
      {"network.dns.disabled", "true"},     {"network.proxy.failover_direct", "false"},
      {"browser.offline", "true"}};
  for (const auto& p : nowhere) EXPECT_EQ(p.second, offline[p.first]) << p.first;

  ASSERT_TRUE(SetupBrowserProfile(browser, 3120, "proxy.zenthar-sat.example", false, online));
  const std::map<std::string, std::string> after = prefs();
  for (const auto& p : after) EXPECT_EQ(before.count(p.first) ? before.at(p.first) : "(none)", p.second) << p.first;
  EXPECT_EQ(before.size(), after.size());
}

// The browser looks up no name of its own where the proxy is named by its
// address; a proxy named by its host name is the one name it must look up
// (with every lookup off it would reach nothing at all).
TEST_F(ClientsTest, TheBrowserLooksUpANameOnlyForAProxyNamedByItsHostName) {
  const struct {
    const char* proxy;
    const char* lookupsOff;
  } cases[] = {
      {"proxy.zenthar-sat.example", "false"}, {"192.0.2.7", "true"}, {"2001:db8::7", "true"},
      {"[2001:db8::7]", "true"},              {"192.0.2.7.example", "false"},
  };
  const CMozillaBase::PrefEdits online = {{CMozillaBase::PrefKey("browser.offline"), "false"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    CFirefox browser(nullptr);
    ASSERT_TRUE(SetupBrowserProfile(browser, 3120, c.proxy, false, online));
    std::map<std::string, std::string> read;
    for (const prefsfile::Statement& s : prefsfile::Read(ReadFileBytes(browser.GetPrefsFile())).statements)
      read[s.name] = s.valueText;
    EXPECT_EQ(c.lookupsOff, read["network.dns.disabled"]);
    EXPECT_EQ("\"" + std::string(c.proxy) + "\"", read["network.proxy.http"]);
  }
}

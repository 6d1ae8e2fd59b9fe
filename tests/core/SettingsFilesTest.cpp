// The settings file, the password and users files and "Tallora.Ini": what
// their writers refuse, how a file is replaced, and several writers at once.
#include "core/AppLog.h"
#include "core/FileIO.h"
#include "core/IniBase.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "support/FullDisk.h"
#include "support/PlantedFiles.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// ---- rename(2) and remove(3) as the test sees them: the toolkit's calls too.
namespace {
std::mutex g_callsMutex;
std::vector<std::string> g_calls;  // "sync P", "rename F T", "remove P"
std::atomic<bool> g_recording{false};
// In a child process: the path whose rename ends the process before it happens.
const char* g_dieAtRenameTo = nullptr;

void Record(const std::string& call) {
  if (!g_recording) return;
  std::lock_guard<std::mutex> lock(g_callsMutex);
  g_calls.push_back(call);
}

void OnSync(const wxString& path, void*) { Record("sync " + std::string(path.fn_str())); }
// The settings of user "skipper" (with `password` in the settings file when
// given) and the local user files; the four files, the settings file first.
std::vector<wxString> WriteSettingsFiles(TestEnv& env, const wxString& password) {
  CRegistry* reg = env.ctx().GetTheRegistry();
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    reg->m_Gateway.username = "skipper";
    if (!password.empty()) reg->m_Gateway.password = password;
    reg->m_Gateway.realname = "Jo Skipper";
  }
  reg->WriteGatewayInfo();
  {
    CInit init;
    init.SetDomain("sat.example");
    init.AddUser("skipper", "Secret12");
  }
  return {TestEnv::Home() + "/.Tallora", env.Path("passwords.ini"), env.Path("users.ini"), env.Path("Tallora.Ini")};
}
}  // namespace

extern "C" int rename(const char* from, const char* to) {
  if (g_dieAtRenameTo && strcmp(to, g_dieAtRenameTo) == 0) _exit(0);
  Record(std::string("rename ") + from + " " + to);
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

// Set by a test: memfd_create fails as when the process has no descriptor left.
std::atomic<bool> g_noMemfd{false};

extern "C" int memfd_create(const char* name, unsigned int flags) {
  if (g_noMemfd) {
    errno = EMFILE;
    return -1;
  }
  static auto real = reinterpret_cast<int (*)(const char*, unsigned int)>(dlsym(RTLD_NEXT, "memfd_create"));
  return real(name, flags);
}

extern "C" int remove(const char* path) {
  Record(std::string("remove ") + path);
  static auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "remove"));
  return real(path);
}

namespace {
// The calls that `write` makes while recording.
std::vector<std::string> CallsOf(const std::function<void()>& write) {
  {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.clear();
  }
  SetSyncObserver(&OnSync, nullptr);
  g_recording = true;
  write();
  g_recording = false;
  SetSyncObserver(nullptr, nullptr);
  std::lock_guard<std::mutex> lock(g_callsMutex);
  return g_calls;
}

std::string Bytes(const wxString& s) { return std::string(s.fn_str()); }

// One writer of each file the settings live in.
struct Writer {
  const char* name;
  std::function<wxString(TestEnv&)> file;
  std::function<void(TestEnv&, int)> write;  // a change that differs for each n
};

std::vector<Writer> Writers() {
  return {
      {"settings file", [](TestEnv&) { return TestEnv::Home() + "/.Tallora"; },
       [](TestEnv& env, int n) {
         CRegistry* reg = env.ctx().GetTheRegistry();
         reg->m_Gateway.realname = wxString::Format("Jo %d", n);
         reg->WriteGatewayInfo();
       }},
      {"password file", [](TestEnv& env) { return env.Path("passwords.ini"); },
       [](TestEnv&, int n) { CInit().UpdatePasswordEnt("skipper", wxString::Format("Secret%d", n)); }},
      {"users file", [](TestEnv& env) { return env.Path("users.ini"); },
       [](TestEnv&, int n) {
         wxArrayString names;
         names.Add(wxString::Format("crew%d", n));
         CInit().UpdateUsers(names);
       }},
      {"Tallora.Ini", [](TestEnv& env) { return env.Path("Tallora.Ini"); },
       [](TestEnv&, int n) { CInit().SetDomain(wxString::Format("sat%d.example", n)); }},
  };
}
}  // namespace

TEST(SettingsFiles, AFileIsReplacedWholeAndFlushedNeverRemovedFirst) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    TestEnv env;
    w.write(env, 1);
    const std::string file = Bytes(wxFileName(w.file(env)).GetFullPath());
    const std::string folder = Bytes(wxFileName(w.file(env)).GetPath());
    std::vector<std::string> calls = CallsOf([&] { w.write(env, 2); });

    // The new text is flushed under another name in the same folder, takes the
    // file's name in one step, and then the folder is flushed.
    size_t renameAt = calls.size();
    std::string temp;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_NE(calls[i], "remove " + file) << "the old file is never removed first";
      const std::string suffix = " " + file;
      if (calls[i].rfind("rename ", 0) == 0 && calls[i].size() > suffix.size() &&
          calls[i].compare(calls[i].size() - suffix.size(), suffix.size(), suffix) == 0) {
        renameAt = i;
        temp = calls[i].substr(7, calls[i].size() - 7 - suffix.size());
      }
    }
    ASSERT_LT(renameAt, calls.size()) << "no rename onto " << file;
    EXPECT_EQ(Bytes(wxFileName(temp).GetPath()), folder);
    ASSERT_GT(renameAt, 0u);
    EXPECT_EQ(calls[renameAt - 1], "sync " + temp) << "the new text is on disk before it takes the name";
    ASSERT_LT(renameAt + 1, calls.size());
    EXPECT_EQ(calls[renameAt + 1], "sync " + folder) << "the new name is on disk after the rename";
  }
}

TEST(SettingsFiles, AWriteKilledAtItsRenameLeavesTheOldFileWhole) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    TestEnv env;
    w.write(env, 1);
    const wxString file = w.file(env);
    const std::string before = ReadFileBytes(file);
    ASSERT_FALSE(before.empty());
    const std::string target = Bytes(wxFileName(file).GetFullPath());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_dieAtRenameTo = target.c_str();
      w.write(env, 2);
      _exit(3);  // the write never came to its rename
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child ended at the rename";
    EXPECT_EQ(ReadFileBytes(file), before);
  }
}

TEST(SettingsFiles, AFlushWithNothingChangedLeavesWhatAnotherProgramWrote) {
  TestEnv env;
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Gateway.realname = "Jo Skipper";
  reg->WriteGatewayInfo();
  const wxString file = TestEnv::Home() + "/.Tallora";
  // Another program (the settings sheet started on its own) changes the file.
  const std::string other = ReadFileBytes(file) + "[Other]\nkey=value\n";
  ASSERT_TRUE(ReplaceFileDurably(file, other));
  EXPECT_TRUE(reg->Flush());
  EXPECT_EQ(ReadFileBytes(file), other);
  // A change of this program's own is still written.
  reg->m_Gateway.realname = "Jo Mate";
  reg->WriteGatewayInfo();
  EXPECT_NE(ReadFileBytes(file).find("Jo Mate"), std::string::npos);
}

TEST(SettingsFiles, TwoWritersAtOnceLoseNothingAndTheFileIsNeverAbsent) {
  TestEnv env;
  CInit().AddUser("charlie", "Untouched1");
  const wxString passwords = env.Path("passwords.ini");
  const int kRounds = 150;
  std::atomic<int> writing{2};
  std::atomic<int> absent{0}, withoutCharlie{0};
  std::thread reader([&] {
    while (writing > 0) {
      std::string text = ReadFileBytes(passwords);
      if (!wxFileExists(passwords) || text.empty()) ++absent;
      else if (text.find("charlie=Untouched1") == std::string::npos) ++withoutCharlie;
    }
  });
  auto writer = [&](const char* user) {
    for (int i = 1; i <= kRounds; ++i) CInit().AddUser(user, wxString::Format("%s-%d", user, i));
    --writing;
  };
  std::thread alpha(writer, "alpha"), bravo(writer, "bravo");
  alpha.join();
  bravo.join();
  reader.join();

  EXPECT_EQ(absent, 0);
  EXPECT_EQ(withoutCharlie, 0);
  CInit init;
  EXPECT_EQ(init.GetPassword("charlie"), "Untouched1");
  EXPECT_EQ(init.GetPassword("alpha"), wxString::Format("alpha-%d", kRounds));
  EXPECT_EQ(init.GetPassword("bravo"), wxString::Format("bravo-%d", kRounds));
  // The users file lists every user of the password file.
  CIniBase users{wxFileName(env.Path("users.ini"))};
  EXPECT_EQ(users.GetString("User", "Count", ""), "3");
  wxArrayString listed;
  for (int i = 0; i < 3; ++i) listed.Add(users.GetString("User", wxString::Format("User%d", i), ""));
  for (const char* u : {"alpha", "bravo", "charlie"}) EXPECT_NE(listed.Index(u), wxNOT_FOUND) << u;
}

// Each OK of the settings sheet, and each start, updates the main identity.
// A reader of the password file (the local POP3 server at a login) finds the
// main user at every moment: the file is written once for a change, and not
// at all when nothing changed.
TEST(SettingsFiles, TheIdentityUpdateWritesThePasswordFileOnceAndOnlyForAChange) {
  TestEnv env;
  CInit().AddUser("bob", "Bobs-own1");
  ASSERT_TRUE(env.ctx().UpdateMainIdentity("", "skipper", "Secret12", "Jo Skipper"));
  const wxString passwords = env.Path("passwords.ini");
  const std::string renameToPasswords = " " + Bytes(passwords);
  auto writesOfPasswords = [&](const std::vector<std::string>& calls) {
    int n = 0;
    for (const std::string& c : calls)
      if (c.rfind("rename ", 0) == 0 && c.size() > renameToPasswords.size() &&
          c.compare(c.size() - renameToPasswords.size(), std::string::npos, renameToPasswords) == 0)
        ++n;
    return n;
  };

  std::atomic<bool> saving{true};
  std::atomic<int> reads{0}, withoutSkipper{0};
  std::thread reader([&] {
    while (saving || reads == 0) {
      if (ReadFileBytes(passwords).find("skipper=") == std::string::npos) ++withoutSkipper;
      ++reads;
    }
  });
  const int kSaves = 200;
  const std::string before = ReadFileBytes(passwords);
  std::vector<std::string> unchanged = CallsOf([&] {
    for (int i = 0; i < kSaves; ++i) EXPECT_TRUE(env.ctx().UpdateMainIdentity("skipper", "skipper", "Secret12", "Jo Skipper"));
  });
  EXPECT_EQ(writesOfPasswords(unchanged), 0);
  EXPECT_EQ(ReadFileBytes(passwords), before);
  for (int i = 0; i < 50; ++i) {
    std::vector<std::string> calls = CallsOf([&] {
      EXPECT_TRUE(env.ctx().UpdateMainIdentity("skipper", "skipper", i % 2 ? "Secret12" : "Secret13", "Jo Skipper"));
    });
    EXPECT_EQ(writesOfPasswords(calls), 1);
  }
  saving = false;
  reader.join();
  EXPECT_EQ(withoutSkipper, 0) << "of " << reads << " reads";

  // A new spelling, a new name: one write each.
  struct Change {
    const char* from;
    const char* to;
    const char* password;
  } changes[] = {{"skipper", "Skipper", "Secret13"}, {"Skipper", "mate", "Secret14"}, {"mate", "skipper", "Secret12"}};
  for (const Change& c : changes) {
    SCOPED_TRACE(c.to);
    std::vector<std::string> calls =
        CallsOf([&] { EXPECT_TRUE(env.ctx().UpdateMainIdentity(c.from, c.to, c.password, "Jo Skipper")); });
    EXPECT_EQ(writesOfPasswords(calls), 1);
    CInit init;
    EXPECT_EQ(init.GetPassword(c.to), c.password);
    wxArrayString users = init.GetUserNames();
    EXPECT_EQ(users.size(), 2u);
    EXPECT_NE(users.Index(c.to, true), wxNOT_FOUND);
    EXPECT_EQ(init.GetPassword("bob"), "Bobs-own1");
  }
}

TEST(SettingsFiles, AValueWithALineBreakIsNeverWritten) {
  TestEnv env;
  CRegistry* reg = env.ctx().GetTheRegistry();
  const std::vector<wxString> files = WriteSettingsFiles(env, "Secret12");
  std::vector<std::string> before;
  for (const wxString& f : files) before.push_back(ReadFileBytes(f));
  const wxString injected = "Secret12\n[Passwords]\nintruder=Pw123456";

  struct Case {
    const char* what;
    std::function<void()> write;
    const char* logged;  // what the log says
  } cases[] = {
      {"a password", [&] { CInit().UpdatePasswordEnt("skipper", injected); }, "[Passwords] skipper"},
      {"a new user's password", [&] { CInit().AddUser("mate", injected); }, "[Passwords] mate"},
      {"a user name", [&] { CInit().AddUser("intruder\n[Passwords]\nx", "Secret12"); }, "not written"},
      // At the file's head, where a save may bring its line, the mark would be
      // dropped: the readers refuse such a file.
      {"a user name after a byte-order mark",
       [&] { CInit().AddUser(wxString::FromUTF8("\xEF\xBB\xBFmate"), "Secret12"); },
       "its name begins with a byte-order mark"},
      {"a domain", [&] { CInit().SetDomain("sat.example\n[All]\nMailPath=/tmp/evil"); }, "[All] Domain0"},
      {"a carriage return", [&] { CInit().SetDomain("sat.example\r[All]"); }, "[All] Domain0"},
      {"a user", [&] { CInit().UpdateUser(0, "skipper\n[User]\nCount=9"); }, "[User] User0"},
      {"the identity's password",
       [&] { EXPECT_FALSE(env.ctx().UpdateMainIdentity("skipper", "skipper", injected, "Jo Skipper")); },
       "its password holds a line break"},
      {"the identity's real name",
       [&] { EXPECT_FALSE(env.ctx().UpdateMainIdentity("skipper", "skipper", "Secret12", "Jo\n[All]")); },
       "its real name holds a line break"},
      {"the identity's user name",
       [&] { EXPECT_FALSE(env.ctx().UpdateMainIdentity("skipper", "mate\n[Passwords]", "Secret12", "Jo")); },
       "its user name holds a line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppLogTruncate();
    c.write();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(ReadFileBytes(files[i]), before[i]) << files[i];
    std::string log = ReadFileBytes(AppLogPath());
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("Pw123456"), std::string::npos) << "no password in the log";
  }
  EXPECT_EQ(reg->GetCopy().m_Gateway.password, "Secret12");
  CInit init;
  EXPECT_EQ(init.GetPassword("skipper"), "Secret12");
  EXPECT_EQ(init.GetPassword("intruder"), "...");
  EXPECT_EQ(init.GetDomain(), "sat.example");
}

namespace {
// The renames onto `file` among recorded calls.
int RenamesOnto(const std::vector<std::string>& calls, const wxString& file) {
  const std::string suffix = " " + Bytes(wxFileName(file).GetFullPath());
  int n = 0;
  for (const std::string& c : calls)
    if (c.rfind("rename ", 0) == 0 && c.size() > suffix.size() &&
        c.compare(c.size() - suffix.size(), suffix.size(), suffix) == 0)
      ++n;
  return n;
}

// The names in a folder.
std::vector<std::string> Names(const wxString& folder) {
  std::vector<std::string> names;
  wxDir dir(folder);
  wxString name;
  for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
    names.push_back(Bytes(name));
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

TEST(SettingsFiles, AFileThatHoldsTheNewTextAlreadyIsNotWrittenAgain) {
  TestEnv env;
  const wxString file = env.Path("same.ini");
  ASSERT_TRUE(ReplaceFileDurably(file, "[A]\nk=v\n"));
  EXPECT_TRUE(CallsOf([&] { EXPECT_TRUE(ReplaceFileDurably(file, "[A]\nk=v\n")); }).empty());
  // Other rights, or other bytes, are written.
  EXPECT_EQ(RenamesOnto(CallsOf([&] { EXPECT_TRUE(ReplaceFileDurably(file, "[A]\nk=v\n", nullptr, 0640)); }),
                        file),
            1);
  struct stat st;
  ASSERT_EQ(stat(Bytes(file).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(RenamesOnto(CallsOf([&] { EXPECT_TRUE(ReplaceFileDurably(file, "[A]\nk=w\n", nullptr, 0640)); }),
                        file),
            1);
  EXPECT_EQ(ReadFileBytes(file), "[A]\nk=w\n");

  // Saving several sections of the settings writes the file once, and a save
  // with nothing changed not at all.
  CRegistry* reg = env.ctx().GetTheRegistry();
  const wxString settings = TestEnv::Home() + "/.Tallora";
  reg->m_Gateway.realname = "Jo Skipper";
  reg->m_Mail.smtpport = 2600;
  reg->m_Misc.hiprioritymsg = true;
  EXPECT_EQ(RenamesOnto(CallsOf([&] { reg->WriteAll(); }), settings), 1);
  EXPECT_NE(ReadFileBytes(settings).find("realname=Jo Skipper"), std::string::npos);
  EXPECT_NE(ReadFileBytes(settings).find("smtpport=2600"), std::string::npos);
  EXPECT_TRUE(CallsOf([&] { reg->WriteAll(); }).empty());
  reg->m_Gateway.realname = "Jo Mate";
  reg->m_Mail.smtpport = 2700;
  EXPECT_EQ(RenamesOnto(CallsOf([&] {
                          CRegistry::OneSave once(reg);
                          reg->WriteGatewayInfo();
                          {
                            CRegistry::OneSave inner(reg);
                            reg->WriteMailInfo();
                          }
                          EXPECT_EQ(ReadFileBytes(settings).find("Jo Mate"), std::string::npos) << "not yet";
                        }),
                        settings),
            1);
  EXPECT_NE(ReadFileBytes(settings).find("realname=Jo Mate"), std::string::npos);
  EXPECT_NE(ReadFileBytes(settings).find("smtpport=2700"), std::string::npos);
}

// A save killed before its rename leaves its temporary file; a later process
// may have the same id. The save takes another name, and the leftovers of
// saves whose process is gone go; those of a process still running stay.
TEST(SettingsFiles, ASaveBesideTheLeftoversOfKilledSavesSucceedsAndTheyGo) {
  TestEnv env;
  const wxString file = env.Path("kept.ini");
  // The name the next save would take follows the one this save used.
  std::vector<std::string> calls = CallsOf([&] { ASSERT_TRUE(ReplaceFileDurably(file, "one\n")); });
  std::string temp;
  for (const std::string& c : calls)
    if (c.rfind("sync ", 0) == 0 && c.find(".tmp") != std::string::npos) temp = c.substr(5);
  ASSERT_FALSE(temp.empty());
  const std::string prefix = Bytes(env.Path(".kept.ini.")) + std::to_string(getpid()) + ".";
  ASSERT_EQ(temp.compare(0, prefix.size(), prefix), 0) << temp;
  const unsigned used = (unsigned)std::stoul(temp.substr(prefix.size()));

  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  struct Left {
    std::string name;
    bool stays;
  } left[] = {
      {".kept.ini." + std::to_string(getpid()) + "." + std::to_string(used + 1) + ".tmp", false},
      {".kept.ini." + std::to_string(getpid()) + "." + std::to_string(used + 2) + ".tmp", false},
      {".kept.ini." + std::to_string(gone) + ".0.tmp", false},
      {".kept.ini." + std::to_string(getppid()) + ".3.tmp", true},  // its writer runs
      {".kept.ini.bak", true},
      {".other.ini." + std::to_string(gone) + ".1.tmp", true},  // another file's
      {".kept.ini.x.1.tmp", true},
  };
  for (const Left& l : left) ASSERT_TRUE(WriteFileBytes(env.Path(l.name), "half a save"));
  wxString why;
  EXPECT_TRUE(ReplaceFileDurably(file, "two\n", &why)) << why;
  EXPECT_EQ(ReadFileBytes(file), "two\n");
  std::vector<std::string> want = {"kept.ini"};
  for (const Left& l : left)
    if (l.stays) want.push_back(l.name);
  std::sort(want.begin(), want.end());
  std::vector<std::string> names = Names(env.DataDir());
  std::vector<std::string> mine;
  for (const std::string& n : names)
    if (n.find("kept.ini") != std::string::npos || n.find("other.ini") != std::string::npos) mine.push_back(n);
  EXPECT_EQ(mine, want);
}

// A save that fails (a full disk) keeps the object's changes for the next one.
TEST(SettingsFiles, AnIniFileChangeWhoseSaveFailedIsWrittenByTheNextSave) {
  TestEnv env;
  const wxString file = env.Path("changes.ini");
  ASSERT_TRUE(WriteFileBytes(file, "[A]\nold=1\n"));
  CIniBase ini{wxFileName(file)};
  ASSERT_TRUE(ini.SetString("A", "new", "2"));
  {
    FullDisk full(env.DataDir(), 0);
    EXPECT_FALSE(ini.Flush());
  }
  EXPECT_EQ(ReadFileBytes(file), "[A]\nold=1\n");
  EXPECT_EQ(ini.GetString("A", "new", ""), "2");
  EXPECT_TRUE(ini.Flush());
  CIniBase again{wxFileName(file)};
  EXPECT_EQ(again.GetString("A", "new", "<missing>"), "2");
  EXPECT_EQ(again.GetString("A", "old", "<missing>"), "1");
}

// A file written larger than its reader takes would be refused at the next
// start, with every setting in it: each writer holds the reader's bound, and
// the file keeps what it held.
TEST(SettingsFiles, ASaveThatWouldOutgrowTheReaderIsRefusedAndTheFileKept) {
  TestEnv env;
  CRegistry* reg = env.ctx().GetTheRegistry();
  const std::vector<wxString> files = WriteSettingsFiles(env, "");
  std::vector<std::string> before;
  for (const wxString& f : files) before.push_back(ReadFileBytes(f));
  const wxString huge(size_t(kIniFileLimit), 'x');
  struct Case {
    const char* what;
    std::function<void()> write;
    wxString file;  // named in the log
  } cases[] = {
      {"a settings text",
       [&] {
         {
           wxCriticalSectionLocker lock(g_CRegistry_CS);
           reg->m_Keelpost.Title = huge;
         }
         reg->WriteKeelpost();
       },
       files[0]},
      {"an export",
       [&] {
         {
           wxCriticalSectionLocker lock(g_CRegistry_CS);
           reg->m_Keelpost.Title = huge;
         }
         EXPECT_FALSE(reg->Export(env.Path("export.ini")));
       },
       env.Path("export.ini")},
      {"a password", [&] { CInit().UpdatePasswordEnt("skipper", huge); }, files[1]},
      {"a domain", [&] { CInit().SetDomain(huge); }, files[3]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppLogTruncate();
    c.write();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(ReadFileBytes(files[i]), before[i]) << files[i];
    EXPECT_FALSE(wxFileExists(env.Path("export.ini")));
    const std::string log = ReadFileBytes(AppLogPath());
    EXPECT_NE(log.find(Bytes(c.file) + ": it would be"), std::string::npos) << log;
    EXPECT_NE(log.find("more than the 262144 bytes it may hold; it keeps what it held"), std::string::npos) << log;
    // The record goes back to what the file holds.
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    reg->m_Keelpost.Title.clear();
  }
  // The next start reads every setting, and a later save lands.
  reg->WriteKeelpost();
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    reg->m_Gateway.realname = "Jo Mariner";
  }
  reg->WriteGatewayInfo();
  CRegistry next;
  EXPECT_EQ(next.m_Gateway.username, "skipper");
  EXPECT_EQ(next.m_Gateway.realname, "Jo Mariner");
  CInit init;
  EXPECT_EQ(init.GetPassword("skipper"), "Secret12");
  EXPECT_EQ(init.GetDomain(), "sat.example");
}

// The writer's bound is the reader's, to the byte: a text of exactly
// kIniFileLimit bytes is written and read back whole, one byte more is
// refused and the file keeps what it held.
TEST(SettingsFiles, AnIniTextOfExactlyTheReadersBoundIsWrittenAndOneByteMoreIsNot) {
  TestEnv env;
  const wxString path = env.Path("bound.ini");
  ASSERT_TRUE(WriteFileBytes(path, "[A]\nk=old\n"));
  const auto textOf = [](size_t valueLength, std::string& bytes) {
    CConfigCopy config("", wxCONFIG_USE_NO_ESCAPE_CHARACTERS);
    config.Write("/A/k", wxString(valueLength, 'v'));
    ASSERT_TRUE(ConfigText(config, bytes));
  };
  std::string probe;
  textOf(1, probe);
  const size_t atBound = size_t(kIniFileLimit) - (probe.size() - 1);
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    std::string text;
    textOf(atBound + extra, text);
    ASSERT_EQ((int64_t)text.size(), kIniFileLimit + (int64_t)extra);
    const std::string before = ReadFileBytes(path);
    CConfigCopy config(text, wxCONFIG_USE_NO_ESCAPE_CHARACTERS);
    EXPECT_EQ(StoreConfigFile(config, path, before, true, "Test"), extra == 0);
    EXPECT_EQ(ReadFileBytes(path), extra == 0 ? text : before);
    EXPECT_EQ(ReadConfigFile(path, "Test"), extra == 0 ? text : before) << "the reader refuses what was written";
  }
}

// A file from elsewhere (a "Net.Ini" update, a seed file) is installed only
// when both readers read it alike, as a whole, and "Net.Ini" names hosts and
// still maps the name the settings give the mail server.
TEST(SettingsFiles, AnIniFileIsInstalledOnlyWhenBothReadersReadItAlike) {
  TestEnv env;
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    const char* host;  // the mail server's name that the file in use maps
    const char* why;   // when refused; empty when installed
  } cases[] = {
      {"hosts named", "Net.Ini", "[ISPS]\nNetwork=0\n[HOSTS]\nmail=127.0.0.1\n", "", ""},
      {"no hosts", "Net.Ini", "[ISPS]\nNetwork=0\n", "", "it names no hosts"},
      {"no hosts, and none needed", "Tallora.Ini", "[ISPS]\nNetwork=0\n", "", ""},
      {"a name the toolkit takes for a path", "Net.Ini", "[HOSTS]\nsite/127.0.0.1=127.0.0.1\n", "",
       "holds \"/\" in a section or entry name"},
      {"a section that leads back to the root", "Tallora.Ini", "x=1\n[a/..]\nx=1\n", "", "\"/\""},
      // One entry to the toolkit, which looks names up without regard to
      // case; two to our reader: only the count of entries tells.
      {"one name in two cases", "Tallora.Ini", "[A]\nx=1\nX=1\n", "", "other entries"},
      {"a name after \"!\"", "Net.Ini", "[HOSTS]\nmail=127.0.0.1\n!mail=10.0.0.1\n", "", "\"!\""},
      {"two byte-order marks", "Net.Ini", "\xEF\xBB\xBF\xEF\xBB\xBFk=1\n[HOSTS]\nmail=127.0.0.1\n", "",
       "line 1 begins with a byte-order mark"},
      {"the server's name mapped", "Net.Ini", "[HOSTS]\nSite=127.0.0.1\nmail=127.0.0.1\n", "site", ""},
      {"the server's name no longer mapped", "Net.Ini", "[HOSTS]\nmail=127.0.0.1\n", "site",
       "it no longer maps \"site\""},
      {"the server's name mapped to nothing", "Net.Ini", "[HOSTS]\nsite=\nmail=127.0.0.1\n", "site",
       "no longer maps"},
      // The section as the toolkit finds it, without regard to case.
      {"hosts under [Hosts]", "Net.Ini", "[ISPS]\nNetwork=0\n[Hosts]\nmail=127.0.0.1\n", "", ""},
      {"the server's name mapped under [hosts]", "Net.Ini", "[hosts]\nSite=127.0.0.1\n", "site", ""},
      {"the server's name no longer mapped under [Hosts]", "Net.Ini", "[Hosts]\nmail=127.0.0.1\n", "site",
       "it no longer maps \"site\""},
      {"hosts only under another section", "Net.Ini", "[HOSTS2]\nmail=127.0.0.1\n", "", "it names no hosts"},
      // A modem's type hangs up by its chat: an update that leaves it none
      // would have every later session "hang up" by sending nothing.
      {"a modem with its hang-up chat", "Net.Ini",
       "[HOSTS]\nmail=127.0.0.1\n[Modem]\nipproto=at\nipdialno=10.0.0.2\nipdischat=+++ OK ATH OK\n", "", ""},
      {"a modem whose hang-up chat is empty", "Net.Ini",
       "[HOSTS]\nmail=127.0.0.1\n[Modem]\nipproto=at\nipdialno=10.0.0.2\nipdischat=\n", "",
       "its modem connection type [Modem] has no hang-up chat (ipdischat)"},
      {"a modem whose hang-up chat is blanks", "Net.Ini",
       "[HOSTS]\nmail=127.0.0.1\n[Modem]\nipproto=at\nipdischat=   \n", "", "has no hang-up chat"},
      {"a modem without a hang-up chat", "Net.Ini", "[HOSTS]\nmail=127.0.0.1\n[Modem]\nipproto=at\n", "",
       "[Modem] has no hang-up chat"},
      // Its names as the toolkit looks them up, without regard to case.
      {"the modem's chat named in another case", "Net.Ini",
       "[HOSTS]\nmail=127.0.0.1\n[Modem]\nIPPROTO=at\nIPdischat=ATH OK\n", "", ""},
      {"an empty chat named in another case", "Net.Ini",
       "[HOSTS]\nmail=127.0.0.1\n[Modem]\nipProto=at\nIpDisChat=\n", "", "has no hang-up chat"},
      {"a router needs no chat", "Net.Ini", "[HOSTS]\nmail=127.0.0.1\n[WiFi]\nipproto=ccp\nipdischat=\n", "", ""},
      {"no hang-up chat needed in another file", "Tallora.Ini", "[Modem]\nipproto=at\nipdischat=\n", "", ""},
  };
  for (const Case& c : cases) {
    wxString why;
    const bool installable = IniInstallable(c.name, c.bytes, why, c.host);
    EXPECT_EQ(installable, !*c.why) << c.what << ": " << why;
    if (*c.why) { EXPECT_NE(why.find(c.why), wxString::npos) << c.what << ": " << why; }
  }
}

// What the user's tools can leave at a data file's name: the reader never
// waits, never follows a link out of the folder and never reads without end.
TEST(SettingsFiles, TheReaderTakesRegularFilesOnlyAndBoundsWhatItReads) {
  TestEnv env;
  const wxString fifo = env.Path("fifo.ini"), zero = env.Path("zero.ini"), far = env.Path("far.ini"),
                 linked = env.Path("linked.ini"), folder = env.Path("folder.ini"), big = env.Path("big.ini"),
                 plain = env.Path("plain.ini");
  ASSERT_TRUE(Plant(fifo, Planted::Fifo));
  ASSERT_TRUE(Plant(zero, Planted::LinkToZero));
  ASSERT_TRUE(WriteFileBytes(far, "[a]\nb=1\n"));
  ASSERT_EQ(::symlink(far.fn_str(), linked.fn_str()), 0);
  ASSERT_TRUE(wxFileName::Mkdir(folder, 0700));
  ASSERT_TRUE(WriteFileBytes(big, std::string(4097, 'x')));
  ASSERT_TRUE(WriteFileBytes(plain, std::string(4096, 'x')));

  struct Case {
    wxString path;
    int err;            // 0: read
    const char* words;  // in the reason given
  } cases[] = {
      {fifo, EINVAL, "no regular file"},   {zero, ELOOP, "symbolic link"},   {linked, ELOOP, "symbolic link"},
      {folder, EINVAL, "no regular file"}, {big, EFBIG, "larger than 4096"}, {plain, 0, ""},
      {env.Path("absent.ini"), ENOENT, "cannot be read"},
  };
  for (const Case& c : cases) {
    std::string bytes = "left";
    wxString why;
    errno = 0;
    const bool read = ReadWholeFile(c.path, bytes, 4096, &why);
    EXPECT_EQ(read, c.err == 0) << c.path;
    if (c.err) {
      EXPECT_EQ(errno, c.err) << c.path;
      EXPECT_TRUE(bytes.empty()) << c.path;
      EXPECT_NE(why.Find(c.words), wxNOT_FOUND) << why;
      EXPECT_NE(why.Find(c.path), wxNOT_FOUND) << why;
    } else {
      EXPECT_EQ(bytes, std::string(4096, 'x'));
    }
  }
  // The FIFO was never opened for writing: a reader that waited would not be here.
}

// A file that grows while it is copied (a program still writing it) is
// bounded as it is read, as the whole-file reader bounds it: the copy stops
// past the bound and fails, naming the file, instead of copying on for as
// long as the file grows.
TEST(SettingsFiles, TheCopyBoundsAFileThatGrowsWhileItIsCopied) {
  TestEnv env;
  const wxString from = env.Path("growing.Mail"), to = env.Path("copy.part");
  ASSERT_TRUE(WriteFileBytes(from, std::string(100 << 10, 'a')));
  struct Growth {
    int target;
    int source;
    int appends;
  } growth{-1, -1, 0};
  growth.source = ::open(from.fn_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(growth.source, 0);
  growth.target = ::open(to.fn_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(growth.target, 0);
  // Each piece written to the copy finds the source longer by as much again
  // (40 times at most, so that even an unbounded copy ends).
  SetWriteGate(
      [](int fd, size_t n, void* data) {
        Growth* g = static_cast<Growth*>(data);
        if (fd == g->target && g->appends < 40) {
          ++g->appends;
          const std::string more(n, 'b');
          if (::write(g->source, more.data(), more.size()) != (ssize_t)more.size()) return false;
        }
        return true;
      },
      &growth);
  const int64_t limit = 256 << 10;
  wxString why;
  errno = 0;
  const bool copied = CopyDataFile(from, growth.target, to, "Test", limit, why);
  const int err = errno;
  SetWriteGate(nullptr, nullptr);
  ::close(growth.source);
  ::close(growth.target);
  EXPECT_FALSE(copied) << "copied " << ReadFileBytes(to).size() << " bytes";
  EXPECT_EQ(err, EFBIG);
  EXPECT_NE(why.Find("larger than 262144"), wxNOT_FOUND) << why;
  EXPECT_NE(why.Find(from), wxNOT_FOUND) << why;
  EXPECT_LE((int64_t)ReadFileBytes(to).size(), limit);
}

// The opener in its append form makes a missing file with the rights asked
// for, appends to a regular one, and refuses a FIFO (no reader waits on it:
// the open never blocks) and a link, as the reader does.
TEST(SettingsFiles, TheAppendOpenerMakesOrExtendsRegularFilesOnly) {
  TestEnv env;
  const wxString fifo = env.Path("fifo.got"), linked = env.Path("linked.got"), made = env.Path("made.got"),
                 kept = env.Path("kept.got");
  ASSERT_TRUE(Plant(fifo, Planted::Fifo));
  ASSERT_EQ(::symlink(kept.fn_str(), linked.fn_str()), 0);
  ASSERT_TRUE(WriteFileBytes(kept, "one\n"));
  ASSERT_EQ(::chmod(kept.fn_str(), 0644), 0);
  const mode_t mask = ::umask(022);
  struct Case {
    wxString path;
    int err;  // 0: opened
    mode_t mode;
    std::string after;  // the file's bytes after "two\n" is appended
  } cases[] = {
      {made, 0, 0640, "two\n"}, {kept, 0, 0644, "one\ntwo\n"}, {fifo, EINVAL, 0600, ""}, {linked, ELOOP, 0600, ""},
  };
  for (const Case& c : cases) {
    wxString why;
    errno = 0;
    int fd = OpenRegularFile(c.path, &why, O_WRONLY | O_APPEND | O_CREAT, FileLinks::Refuse, c.mode);
    if (c.err) {
      EXPECT_LT(fd, 0) << c.path;
      EXPECT_EQ(errno, c.err) << c.path;
      EXPECT_NE(why.Find(c.path), wxNOT_FOUND) << why;
      if (fd >= 0) ::close(fd);
      continue;
    }
    ASSERT_GE(fd, 0) << c.path << ": " << why;
    EXPECT_TRUE(WriteAll(fd, "two\n", 4));
    ::close(fd);
    EXPECT_EQ(ReadFileBytes(c.path), c.after);
    struct stat st;
    ASSERT_EQ(::lstat(c.path.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.path;
  }
  ::umask(mask);
  EXPECT_EQ(ReadFileBytes(kept), "one\ntwo\n") << "nothing went through the link";
}

// When the settings text cannot be handed to the parser (no descriptor left),
// the INI file reads as empty and the failure is logged once: the log's own
// path, read from "Tallora.Ini", meets the same failure and must not report
// it again without end.
TEST(SettingsFiles, ATextThatCannotBeHandedToTheParserIsLoggedOnceAndNeverWrittenBack) {
  TestEnv env;
  const std::string before = ReadFileBytes(env.Path("Tallora.Ini"));
  ASSERT_FALSE(before.empty());
  g_noMemfd = true;
  {
    CInit init;
    init.SetDomain("changed.example");
  }
  g_noMemfd = false;
  EXPECT_EQ(ReadFileBytes(env.Path("Tallora.Ini")), before);
  const std::string log = ReadFileBytes(env.Path("tallora.log"));
  EXPECT_NE(log.find("could not be handed to the parser"), std::string::npos) << log;
}

// ---- Files the toolkit would decode otherwise than our reader reads them.
namespace {
std::map<wxString, wxString> ReaderEntries(const std::string& bytes, bool escaped) {
  std::vector<size_t> unreadable;
  std::map<wxString, wxString> out;
  for (const IniEntry& e : ReadIniText(bytes, escaped, unreadable)) out["/" + e.section + "/" + e.name] = e.value;
  return out;
}

struct OddFile {
  const char* what;
  std::string bytes;
  bool refused;  // else read whole
  const char* lost = "/Misc/k";  // of a refused file, the entry that is not kept
};

// A byte-order mark before a Latin-1 byte, a file that starts as UTF-16 says,
// a NUL inside a value, and a sequence above U+10FFFF: the toolkit, given the
// bytes themselves, would see less than the file holds, and the next write
// would put back only what it saw. And names the toolkit reads as marks of
// its own: "!" first (one entry "k" to it, two to our reader), a "/" (a
// path), two byte-order marks (the line under the second is read as another
// once a save has dropped it).
std::vector<OddFile> OddFiles() {
  return {{"a BOM and a Latin-1 byte", "\xEF\xBB\xBF[Misc]\nk=caf\xE9\n[Sat]\nq=2\n", false},
          {"FF FE first", "\xFF\xFE; note\n[Misc]\nk=v\n[Sat]\nq=2\n", false},
          {"a NUL in a value", std::string("[Misc]\nk=a\0b\n[Sat]\nq=2\n", 23), true},
          {"above U+10FFFF", "[Misc]\nk=\xF4\x90\x80\x80x\n[Sat]\nq=2\n", false},
          {"an entry name after \"!\"", "[Misc]\nk=1\n!k=2\n[Sat]\nq=2\n", true, "/Misc/!k"},
          {"a \"/\" in an entry name", "[Misc]\nk/x=v\n[Sat]\nq=2\n", true, "/Misc/k/x"},
          {"a \"/\" in a section name", "[Misc/k]\nx=v\n[Sat]\nq=2\n", true, "/Misc/k/x"},
          {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[Misc]\nk=v\n[Sat]\nq=2\n", true}};
}

// After a write, the file holds every entry it held and the new one; a file
// the toolkit cannot hold as read is set aside whole, named in the log, and
// what can be held of it is kept in the new file.
void ExpectNothingLost(const TestEnv& env, const OddFile& c, const wxString& path, bool escaped,
                       const wxString& written) {
  const std::string now = ReadFileBytes(path);
  std::map<wxString, wxString> want = ReaderEntries(c.bytes, escaped), got = ReaderEntries(now, escaped);
  if (c.refused) {
    EXPECT_EQ(ReadFileBytes(path + ".damaged"), c.bytes) << c.what;
    const std::string log = ReadFileBytes(env.Path("tallora.log"));
    EXPECT_NE(log.find(std::string(path.fn_str()) + " is damaged"), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(got["/Sat/q"], "2") << c.what;
    EXPECT_EQ(got.count(c.lost), 0u) << c.what << "\n" << now;
  } else {
    EXPECT_FALSE(wxFileExists(path + ".damaged")) << c.what;
    for (const auto& e : want) EXPECT_EQ(got[e.first], e.second) << c.what << " " << e.first << "\n" << now;
  }
  EXPECT_TRUE(got.count(written)) << c.what << "\n" << now;
}
}  // namespace

TEST(SettingsFiles, AnIniFileTheToolkitWouldReadShortIsNeverWrittenBackShort) {
  for (const OddFile& c : OddFiles()) {
    TestEnv env;
    const wxString path = env.Path("odd.ini");
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    {
      CIniBase ini((wxFileName(path)));
      if (!c.refused) { EXPECT_EQ(ini.GetString("Sat", "q", ""), "2") << c.what; }
      EXPECT_EQ(ini.Refused().empty(), !c.refused) << c.what;
      EXPECT_TRUE(ini.SetString("Other", "x", "1")) << c.what;
    }
    ExpectNothingLost(env, c, path, false, "/Other/x");
    // Read again, the file is as it was written.
    CIniBase again((wxFileName(path)));
    EXPECT_TRUE(again.Refused().empty()) << c.what;
    EXPECT_EQ(again.GetString("Other", "x", ""), "1") << c.what;
  }
}

// The settings file is read at every start and written at once: a file of
// these shapes keeps all it holds (or is set aside, never written over).
TEST(SettingsFiles, TheSettingsFileTheToolkitWouldReadShortKeepsItsEntriesAtStart) {
  for (const OddFile& c : OddFiles()) {
    TestEnv env;
    const wxString path = TestEnv::Home() + "/.Tallora";
    // The home folder outlives a test's environment.
    if (wxFileExists(path + ".damaged")) { ASSERT_TRUE(wxRemoveFile(path + ".damaged")); }
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    {
      CRegistry reg;
      EXPECT_EQ(reg.Refused().empty(), !c.refused) << c.what;
      reg.m_Sat.domain = "start.example";
      reg.WriteSatInfo();
    }
    ExpectNothingLost(env, c, path, true, "/Sat/domain");
    CRegistry again;
    EXPECT_EQ(again.m_Sat.domain, "start.example") << c.what;
  }
}

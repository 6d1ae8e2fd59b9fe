// Start-up as a new user meets it: where the application folder is found, how
// the data folder is made and completed from the seed tree, what a second
// start says when it cannot hand its word over, and where help opens.
#include "AppTestUtil.h"
#include "app/SingleInstance.h"
#include "app/TalloraApp.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/IniBase.h"
#include "core/Init.h"
#include "core/Platform.h"
#include "peers/MailProvider.h"
#include "peers/TestProvider.h"
#include "support/FileFaults.h"
#include "transfer/MailPro.h"

#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpdata.h>
#include <wx/html/helpfrm.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace {

void MakeDir(const wxString& path) { ASSERT_TRUE(wxFileName::Mkdir(path, 0755, wxPATH_MKDIR_FULL)) << path; }

unsigned Mode(const wxString& path) {
  struct stat st;
  return stat(path.fn_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class EnvVar {
 public:
  EnvVar(const char* name, const wxString& value) : m_name(name) {
    m_had = wxGetEnv(name, &m_old);
    if (value.empty())
      wxUnsetEnv(name);
    else
      wxSetEnv(name, value);
  }
  ~EnvVar() {
    if (m_had)
      wxSetEnv(m_name, m_old);
    else
      wxUnsetEnv(m_name);
  }

 private:
  const char* m_name;
  bool m_had;
  wxString m_old;
};

// Log lines go to standard error, never into a box that waits for a click.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { delete wxLog::SetActiveTarget(new wxLogStderr); }
};

TEST_F(StartupTest, ApplicationFolderIsFoundInItsOrder) {
  TestEnv env(false);
  const wxString prefix = env.Path("prefix");
  MakeDir(prefix + "/bin");
  MakeDir(prefix + "/share/tallora/spool");
  MakeDir(env.Path("system"));
  MakeDir(env.Path("named"));
  MakeDir(env.Path("bare/bin"));
  WriteFileBytes(prefix + "/bin/tallora", "");
  WriteFileBytes(env.Path("bare/bin/tallora"), "");
  struct Case {
    const char* what;
    wxString system, myAppDir, exe, expect;
  };
  const Case cases[] = {
      {"the system folder wins when it exists", env.Path("system"), env.Path("named"), prefix + "/bin/tallora",
       env.Path("system")},
      {"a missing system folder is passed over", env.Path("no-such"), env.Path("named"),
       prefix + "/bin/tallora", env.Path("named")},
      {"an install under any prefix", "", "", prefix + "/bin/tallora", prefix + "/share/tallora"},
      {"no install: the executable's folder", "", "", env.Path("bare/bin/tallora"), env.Path("bare/bin")},
  };
  for (const Case& c : cases) {
    EnvVar named("MYAPPDIR", c.myAppDir);
    wxString found = TalloraApp::FindAppFolder(c.exe, c.exe, c.system);
    EXPECT_EQ(wxFileName::DirName(found).GetPath(), wxFileName::DirName(c.expect).GetPath()) << c.what;
  }
}

class SeedTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    env.reset(new TestEnv(false));
    app = wxFileName::DirName(TestEnv::SourceDir() + "/resources");
    data = wxFileName::DirName(env->Path("fresh.d"));
  }
  wxString In(const wxString& name) { return data.GetPathWithSep() + name; }
  std::unique_ptr<TestEnv> env;
  wxFileName app, data;
};

TEST_F(SeedTest, AMissingFolderIsMadeAndSeededOwnerOnly) {
  wxString problem;
  EXPECT_TRUE(TalloraApp::PrepareDataFolder(data, app, &problem));
  EXPECT_TRUE(problem.empty()) << problem;
  EXPECT_EQ(Mode(data.GetPath()), 0750u);
  for (const char* name : {"Tallora.Ini", "Net.Ini", "users.ini", "passwords.ini", "Folders.mail3/Folders.txt"})
    EXPECT_EQ(Mode(In(name)), 0600u) << name;
  // The mail client's folders hold mail.
  for (const char* name : {"Folders.mail3", "Folders.mail3/Outbox", "Folders.mail3/Inbox"})
    EXPECT_EQ(Mode(In(name)), 0700u) << name;
  // The next start finds everything in place: not a first run, nothing rewritten.
  WriteFileBytes(In("Net.Ini"), "[ISPS]\n0=From The Server\n");
  EXPECT_FALSE(TalloraApp::PrepareDataFolder(data, app, &problem));
  EXPECT_EQ(ReadFileBytes(In("Net.Ini")), "[ISPS]\n0=From The Server\n");
}

// A run without the application folder left a folder with a "Tallora.Ini" of
// a few entries and no other seed file; the next start completes it and keeps
// what was there.
TEST_F(SeedTest, AnIncompleteFolderIsCompletedWithoutOverwriting) {
  wxString problem;
  EXPECT_TRUE(TalloraApp::PrepareDataFolder(data, wxFileName::DirName(env->Path("no-app")), &problem));
  EXPECT_TRUE(problem.Contains("MYAPPDIR")) << problem;
  EXPECT_TRUE(problem.Contains(env->Path("no-app"))) << problem;
  EXPECT_TRUE(wxDirExists(data.GetPath()));
  EXPECT_FALSE(wxFileExists(In("Net.Ini")));
  WriteFileBytes(In("Tallora.Ini"), "[All]\nMailPath=/kept/\nDomain0=own.example\n[SMTP]\nRelay=0\n");
  WriteFileBytes(In("users.ini"), "[User]\nCount=1\n0=alice\n");

  problem.clear();
  EXPECT_TRUE(TalloraApp::PrepareDataFolder(data, app, &problem));
  EXPECT_TRUE(problem.empty()) << problem;
  EXPECT_EQ(ReadFileBytes(In("users.ini")), "[User]\nCount=1\n0=alice\n");
  for (const char* name : {"Net.Ini", "passwords.ini", "Folders.mail3/Folders.txt"})
    EXPECT_EQ(Mode(In(name)), 0600u) << name;
  {
    CIniBase ini((wxFileName(In("Tallora.Ini"))));
    EXPECT_EQ(ini.GetString("All", "MailPath", ""), "/kept/");
    EXPECT_EQ(ini.GetString("All", "Domain0", ""), "own.example");
    EXPECT_EQ(ini.GetString("SMTP", "Relay", ""), "0");
    // What the local users' files and the outbox need came from the seed.
    EXPECT_EQ(ini.GetString("All", "Users", ""), "users.ini");
    EXPECT_EQ(ini.GetString("POP3", "Passwords", ""), "passwords.ini");
    EXPECT_EQ(ini.GetString("All", "InboxName", ""), "OutBox");
  }
  EXPECT_FALSE(TalloraApp::PrepareDataFolder(data, app, &problem));
}

// Started without the application folder, the notice tells the data
// folder's state as it is: what an earlier start left whole is complete, and
// what lacks the seed's files is incomplete, those files named.
TEST_F(SeedTest, WithoutTheApplicationFolderTheDataFolderIsToldAsItIs) {
  const wxFileName none = wxFileName::DirName(env->Path("no-app"));
  wxString problem;
  EXPECT_TRUE(TalloraApp::PrepareDataFolder(data, app, &problem));
  problem.clear();
  EXPECT_FALSE(TalloraApp::PrepareDataFolder(data, none, &problem));
  EXPECT_TRUE(problem.Contains("The data folder " + data.GetPath() + " is complete")) << problem;
  EXPECT_FALSE(problem.Contains("incomplete")) << problem;
  EXPECT_TRUE(problem.Contains("MYAPPDIR")) << problem;
  ASSERT_TRUE(wxRemoveFile(In("Net.Ini")));
  ASSERT_TRUE(wxRemoveFile(In("users.ini")));
  problem.clear();
  EXPECT_FALSE(TalloraApp::PrepareDataFolder(data, none, &problem));
  EXPECT_TRUE(problem.Contains("The data folder " + data.GetPath() +
                               " is therefore incomplete: \"Net.Ini\", \"users.ini\" are missing"))
      << problem;
}

// A seed INI file is copied only when its readers will read it whole: one
// larger than they take, one whose "Net.Ini" names no hosts, and one with a
// NUL are left in the application folder, named in the log, and the next
// start (with the seeds mended) copies them.
TEST_F(SeedTest, ASeedFileItsReadersWouldNotReadWholeIsNotCopied) {
  const wxString seeds = env->Path("app/spool");
  ASSERT_TRUE(wxCopyDir(app.GetPathWithSep() + "spool", seeds));
  std::string padded = ReadFileBytes(seeds + "/Tallora.Ini");
  while (padded.size() < 300 * 1024) padded += "; a comment that pads a valid file\n";
  struct Seed {
    const char* name;
    std::string bytes;
  } bad[] = {{"Tallora.Ini", padded},
             {"Net.Ini", "[ISPS]\n0=Local Network\n[Local Network]\nipproto=network\n"},
             {"users.ini", std::string("[User]\nCount=1\n0=al\0ice\n", 24)}};
  std::map<std::string, std::string> good;
  for (const Seed& s : bad) {
    good[s.name] = ReadFileBytes(seeds + "/" + s.name);
    ASSERT_TRUE(WriteFileBytes(seeds + "/" + s.name, s.bytes));
  }
  const wxFileName appFolder = wxFileName::DirName(env->Path("app"));
  wxString problem;
  TalloraApp::PrepareDataFolder(data, appFolder, &problem);
  EXPECT_FALSE(problem.empty());
  const std::string log = ReadFileBytes(AppLogPath());
  for (const Seed& s : bad) {
    EXPECT_FALSE(wxFileExists(In(s.name))) << s.name;
    EXPECT_NE(log.find(std::string((seeds + "/" + s.name).fn_str()) + " is not copied"), std::string::npos)
        << s.name << "\n" << log;
  }
  EXPECT_NE(log.find("names no hosts"), std::string::npos) << log;
  EXPECT_TRUE(wxFileExists(In("passwords.ini")));
  for (const auto& g : good) ASSERT_TRUE(WriteFileBytes(seeds + "/" + g.first, g.second));
  problem.clear();
  EXPECT_TRUE(TalloraApp::PrepareDataFolder(data, appFolder, &problem));
  EXPECT_TRUE(problem.empty()) << problem;
  for (const auto& g : good) EXPECT_EQ(ReadFileBytes(In(g.first)), g.second) << g.first;
}

// "Tallora.Ini" refused once at a start (its open refused, its read failed)
// is not completed from the seed: read as empty, it lacks every entry, and
// the seed's would be written over the user's (another password file named,
// the dealer block emptied), its local users no longer known. It keeps every
// key; the start says so in the log, which the run's first session keeps;
// and every local user gets his mail. The next start finds nothing to add.
TEST_F(SeedTest, ATalloraIniRefusedOnceAtStartKeepsItsKeysAndEveryLocalUserGetsHisMail) {
  const PassingRefusal refusals[] = {{"an open refused (EACCES)", FileCall::Open, EACCES},
                                     {"an open refused (EPERM)", FileCall::Open, EPERM},
                                     {"a read failed (EIO)", FileCall::Read, EIO}};
  for (const PassingRefusal& r : refusals) {
    SCOPED_TRACE(r.what);
    env.reset();
    env.reset(new TestEnv(false));
    data = wxFileName::DirName(env->DataDir());
    TestProvider server;
    MailProvider mail(server);
    server.UseForSessions(kPatienceMs / 1000, kPatienceMs / 1000);
    wxString problem;
    ASSERT_TRUE(TalloraApp::PrepareDataFolder(data, app, &problem)) << problem;
    // The user's own: a password file of another name, and a dealer block.
    std::string own = ReadFileBytes(In("Tallora.Ini"));
    for (const auto& change : std::vector<std::pair<std::string, std::string>>{
             {"Passwords=passwords.ini", "Passwords=passwd.ini"},
             {"Agent=\n", "Agent=north-dealer\n"},
             {"AppName=\n", "AppName=Nautilus Mail\n"}}) {
      const size_t at = own.find(change.first);
      ASSERT_NE(at, std::string::npos) << change.first;
      own.replace(at, change.first.size(), change.second);
    }
    ASSERT_TRUE(WriteFileBytes(In("Tallora.Ini"), own));
    for (const char* user : {"alice", "bob"}) {
      CInit().AddUser(user, std::string(user) + "-pw");
      server.AddAccount(user, std::string(user) + "-pw");
      mail.Queue(user, std::string("to-") + user,
                 "From: friend@shore.example\nTo: " + std::string(user) + "@zenthar-sat.example\nSubject: for " +
                     user + "\n\nFair winds.\n");
    }
    ASSERT_NE(ReadFileBytes(In("passwd.ini")).find("bob="), std::string::npos);
    ASSERT_NE(ReadFileBytes(In("users.ini")).find("Count=2"), std::string::npos);
    const std::string users = ReadFileBytes(In("users.ini"));

    AppLogBeginRun();  // a new run begins
    const wxString ini = In("Tallora.Ini");
    FailFileCall(ini, r.call, r.err);
    TalloraApp::PrepareDataFolder(data, app, &problem);
    EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "Tallora.Ini was never read";
    EXPECT_EQ(ReadFileBytes(ini), own) << "Tallora.Ini lost its keys";
    EXPECT_EQ(ReadFileBytes(In("users.ini")), users);

    // The run's first session, which begins the log anew.
    {
      CMailPro session(nullptr, true);
      bool ok = true;
      try {
        session.Connect();
        session.ReceiveMail();
        session.Disconnect();
      } catch (CBlockingSocketException* e) {
        ADD_FAILURE() << WxToBytes(e->GetErrorMessage());
        e->Delete();
        ok = false;
      }
      EXPECT_TRUE(ok);
    }
    EXPECT_EQ(mail.Waiting("alice"), 0u);
    EXPECT_EQ(mail.Waiting("bob"), 0u) << "bob is no longer a local user";
    for (const char* user : {"alice", "bob"}) {
      wxArrayString spool;
      if (wxDirExists(In(user))) wxDir::GetAllFiles(In(user), &spool, "*.Mail");
      EXPECT_EQ(spool.size(), 1u) << user;
    }
    const std::string log = ReadFileBytes(AppLogPath());
    EXPECT_NE(log.find("\"" + WxToBytes(ini) + "\" cannot be read: " + strerror(r.err)), std::string::npos) << log;
    EXPECT_NE(log.find(WxToBytes(ini) + " is not completed from the seed now"), std::string::npos) << log;

    // Read whole at the next start, it lacks nothing of the seed.
    EXPECT_FALSE(TalloraApp::PrepareDataFolder(data, app, &problem));
    EXPECT_EQ(ReadFileBytes(ini), own);
    // The provider's handlers end before it goes.
    server.Stop();
  }
}

// A server on the link's port that answers the topic line as told ("" says
// nothing) and keeps the word it then receives.
class FakeRunningInstance {
 public:
  explicit FakeRunningInstance(const std::string& answer) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)LocalPort(kLinkPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::bind(m_fd, (sockaddr*)&a, sizeof a) == 0 && ::listen(m_fd, 4) == 0;
    m_thread = std::thread([this, answer] {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, kPatienceMs) <= 0) return;
      int c = ::accept(m_fd, nullptr, nullptr);
      // The topic line; then, when the answer lets it through, the word line.
      std::string got;
      auto line = [&] {
        char ch;
        pollfd q{c, POLLIN, 0};
        while (::poll(&q, 1, kPatienceMs) > 0 && ::recv(c, &ch, 1, 0) == 1) {
          got += ch;
          if (ch == '\n') return;
        }
      };
      line();
      if (!answer.empty()) (void)::send(c, answer.data(), answer.size(), 0);
      if (answer == "OK\n") {
        line();
      } else {
        // Held open until the second start has given up (the test says so).
        char ch;
        pollfd q{c, POLLIN, 0};
        while (!m_done) {
          if (::poll(&q, 1, 10) > 0 && ::recv(c, &ch, 1, 0) != 1) break;
        }
      }
      word = got;
      ::close(c);
    });
  }
  ~FakeRunningInstance() {
    Received();
    ::close(m_fd);
  }
  // Everything the second start sent, once it has gone.
  std::string Received() {
    m_done = true;
    if (m_thread.joinable()) m_thread.join();
    return word;
  }
  bool ok = false;

 private:
  std::string word;
  int m_fd;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// A second start ends 0 when its word was delivered; otherwise it says why in
// words and ends 1.
class SecondStartTest : public ShellTest {};

TEST_F(SecondStartTest, SaysWhyItsWordWasNotDelivered) {
  // A start that must get its answer waits as long as a test does for
  // anything; those that cannot get one wait a second.
  const int patient = kPatienceMs / 1000;
  struct Case {
    const char* answer;  // nullptr: nothing listens
    int seconds;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {nullptr, 1, 1, "could not be reached"},
      {"NO\n", patient, 1, "Please close any open dialogs and retry."},
      {"", 1, 1, "did not answer within 1 second,"},
      {"OK\n", patient, 0, nullptr},
  };
  for (const Case& c : cases) {
    AutoAnswer boxes(wxID_OK);
    std::unique_ptr<FakeRunningInstance> running;
    if (c.answer) {
      running.reset(new FakeRunningInstance(c.answer));
      ASSERT_TRUE(running->ok);
    }
    EXPECT_EQ(TalloraApp::DoClient("go", c.seconds), c.exitCode) << (c.answer ? c.answer : "none");
    std::vector<wxString> shown = boxes.Shown();
    if (c.says) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_TRUE(shown[0].StartsWith("Tallora|")) << shown[0];
      EXPECT_TRUE(shown[0].Contains(c.says)) << shown[0];
    } else {
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(running->Received(), "ZentharHub\ngo\n");
    }
    running.reset();
  }
}

// The help book opens centred on the main window, and it has the pages a new
// user needs before the first session.
class HelpTest : public ShellTest {};

TEST_F(HelpTest, OpensCentredOnTheMainWindowWithTheSetUpPages) {
  static bool added = false;
  if (!added) wxFileSystem::AddHandler(new wxArchiveFSHandler);
  added = true;
  wxFrame main(nullptr, wxID_ANY, "main", wxPoint(140, 90), wxSize(655, 400));
  main.Show();
  Pump(100);
  wxHtmlHelpController help(wxHF_DEFAULT_STYLE, nullptr);
  ASSERT_TRUE(help.Initialize(TestEnv::SourceDir() + "/resources/tallora.htb"));
  ASSERT_TRUE(TalloraApp::ShowHelpContents(help, &main));
  ASSERT_TRUE(help.GetFrame());
  Pump(200);
  const wxRect m = main.GetScreenRect(), h = help.GetFrame()->GetScreenRect();
  const wxPoint mc(m.x + m.width / 2, m.y + m.height / 2), hc(h.x + h.width / 2, h.y + h.height / 2);
  EXPECT_LE(std::abs(mc.x - hc.x), 2) << "main " << m.x << "," << m.y << " help " << h.x << "," << h.y;
  EXPECT_LE(std::abs(mc.y - hc.y), 2) << "main " << m.x << "," << m.y << " help " << h.x << "," << h.y;

  wxArrayString titles;
  const wxHtmlHelpDataItems& contents = help.GetHelpWindow()->GetData()->GetContentsArray();
  for (size_t i = 0; i < contents.size(); ++i) titles.Add(contents[i].name);
  for (const char* page : {"Setting up your account and connection", "Where received mail lands"})
    EXPECT_NE(titles.Index(page), wxNOT_FOUND) << page;
  help.GetFrame()->Close(true);
  Pump(100);
}

}  // namespace

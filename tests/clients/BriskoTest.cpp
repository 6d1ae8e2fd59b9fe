// The web-browsing session over loopback against the test provider, with this
// test program standing in for the browser and a recorder for the frame.
#include "clients/ClientsFixture.h"
#include "support/Wait.h"

#include "clients/Brisko.h"
#include "clients/Firefox.h"
#include "clients/Mozilla.h"
#include "core/BriskoPort.h"
#include "core/DataFolderNames.h"
#include "clients/Process.h"
#include "connection/LinkLayer.h"
#include "connection/LinkOwner.h"
#include "core/AppLog.h"
#include "core/FileIO.h"
#include "core/Registry.h"
#include "peers/TestProvider.h"
#include "support/FileFaults.h"
#include "support/HttpPeer.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>

namespace {

// The frame's side of the hand-shake: on 90103 it starts the command (with the
// session's arguments) and hands back what `launch` says.
using Argv = std::vector<wxString>;
struct FrameStandIn : RecorderContext {
  std::atomic<CBriskoThread*> thread{nullptr};
  std::function<int(const Argv&)> launch;
  void PostEvent(t_PostTarget target, int id, long extra, const wxString& text) override {
    RecorderContext::PostEvent(target, id, extra, text);
    if (id == ID_BRISKO_THREAD_MSG) {
      std::lock_guard<std::mutex> l(mtx);
      brisko.push_back({target, id, extra, text});
    }
    if (id == ID_BRISKO_THREAD_MSG && extra == ID_BRISKO_THREAD_LAUNCH && thread.load())
      thread.load()->Resume(launch ? launch(thread.load()->LaunchCommand(text)) : -1);
  }
  // The thread's messages since the last clear.
  std::vector<RecordedPost> Brisko() {
    std::lock_guard<std::mutex> l(mtx);
    return brisko;
  }
  void ClearForTest() {
    std::lock_guard<std::mutex> l(mtx);
    brisko.clear();
  }
  std::mutex mtx;
  std::vector<RecordedPost> brisko;
};

int StartCommand(const Argv& argv) { return tlproc::SpawnDetached(argv); }

}  // namespace

class BriskoTest : public ClientsTest {
 protected:
  void SetUp() override {
    ClientsTest::SetUp();
    m_frame.SetPaths(App(), Data());
    SetAppContext(&m_frame);
    m_server.reset(new TestProvider);
    m_server->UseForSessions(2, 2);
    m_server->AddAccount("alice", "s3cret");
    m_reg = m_frame.GetTheRegistry();
    m_reg->m_Gateway.username = "alice";
    m_reg->m_Gateway.password = "s3cret";
    m_reg->WriteGatewayInfo();
    SetPersist(true);
    InstallStandInBrowser();
    m_frame.launch = StartCommand;
    CIPGlue::SetSleepHook([this](int ms) {
      int n;
      {
        std::lock_guard<std::mutex> l(m_sleepMtx);
        n = ++m_sleeps[ms];
      }
      if (m_onSleep) m_onSleep(ms, n);
      wxMilliSleep(1);
    });
  }

  void TearDown() override {
    // The session objects use the server and the hook: they are gone first.
    EXPECT_TRUE(WaitUntil([] { return CIPGlue::GetLiveCount() == 0; }));
    CIPGlue::SetSleepHook(nullptr);
    m_server.reset();
    SetAppContext(&m_env->ctx());
    ClientsTest::TearDown();
  }

  void SetPersist(bool persist) {
    m_reg->m_Brisko.persist = persist;
    m_reg->WriteBrisko();
  }

  int Sleeps(int ms) {
    std::lock_guard<std::mutex> l(m_sleepMtx);
    return m_sleeps[ms];
  }

  CBriskoThread* Start(int mode) {
    CBriskoThread* t = new CBriskoThread(&m_handler, mode);
    m_frame.thread = t;
    EXPECT_EQ(wxTHREAD_NO_ERROR, t->Run());
    return t;
  }

  // A session of the mode from its start to its end (the passes counted
  // afresh): its thread's messages.
  std::vector<RecordedPost> RunSession(int mode) {
    m_sleeps.clear();
    m_frame.ClearForTest();
    Start(mode);
    std::vector<RecordedPost> posts = WaitForEnd();
    m_onSleep = nullptr;
    return posts;
  }

  // The thread's messages once it has ended (its session object is gone).
  // A session that still works on is waited for as long as it does (its
  // passes and its search's attempts are counted as it sleeps): on a busy
  // machine with many processes, each of its looks at them takes a while.
  std::vector<RecordedPost> WaitForEnd() {
    auto ended = [this] {
      bool ended = false;
      for (const RecordedPost& p : m_frame.Brisko())
        if (p.extra != ID_BRISKO_THREAD_LAUNCH &&
            (p.extra == ID_BRISKO_THREAD_ENDED || p.text.StartsWith("Connection failed") ||
             p.text.StartsWith("Offline error") || p.text.StartsWith("The browser was not started")))
          ended = true;
      return ended && CIPGlue::GetLiveCount() == 0;
    };
    for (int seen = AllSleeps(); !WaitUntil(ended);) {
      const int now = AllSleeps();
      if (now == seen) break;  // no step in a whole wait: it hangs
      seen = now;
    }
    return m_frame.Brisko();
  }

  // How many sleeps the sessions have made so far.
  int AllSleeps() {
    std::lock_guard<std::mutex> l(m_sleepMtx);
    int n = 0;
    for (const auto& s : m_sleeps) n += s.second;
    return n;
  }

  // What the session threads logged (their messages reach the log target
  // when the main thread flushes them).
  bool Logged(const wxString& part) {
    wxLog::FlushActive();
    return m_log.Contains(part);
  }

  static int Count(const std::vector<RecordedPost>& posts, long sub) {
    int n = 0;
    for (const RecordedPost& p : posts) n += p.extra == sub;
    return n;
  }

  // The stand-in browser's process id (first recorded field) of the first
  // browser started through the start script (which runs it under the
  // script's path).
  int BrowserPid() {
    const std::string script = "|" + std::string(Data("firefox-esr/firefox-esr").fn_str()) + "|";
    int pid = -1;
    WaitUntil([&] {
      for (const std::string& line : Records())
        if (line.find(script) != std::string::npos && line.find(script) == line.find('|')) {
          pid = atoi(line.c_str());
          return true;
        }
      return false;
    });
    return pid;
  }

  // The browsers on the session's profile, as the session finds them.
  std::vector<tlproc::ProcessRef> OnProfile() {
    CMozillaBase browser(data_folder::kBrowserBundle, "firefox-esr", wxEmptyString, data_folder::kBrowserProfile,
                         "-profile");
    return browser.RunningOnProfile();
  }

  // The browser restarts itself (support/StandInBrowser.h): the process id
  // of the browser that comes back, once the one before has ended.
  int RestartBrowser(int before) {
    std::ofstream(std::string(RecordFile().fn_str()) + ".restart") << "";
    const std::string alone = "|" + std::string(Data("firefox-esr/firefox-esr").fn_str());
    int again = -1;
    WaitUntil([&] {
      for (const std::string& line : Records()) {
        const size_t bar = line.find('|');
        if (bar != std::string::npos && line.substr(bar) == alone) again = atoi(line.c_str());
      }
      return again > 0 && !tlproc::IsAlive(before);
    });
    return again;
  }

  // The user quits the browser.
  void QuitBrowser() {
    int pid = BrowserPid();
    std::ofstream(std::string(RecordFile().fn_str()) + ".stop") << "";
    WaitUntil([pid] { return !tlproc::IsAlive(pid); });
  }

  std::vector<std::string> Commands(const std::string& word) {
    std::vector<std::string> out;
    for (const std::string& c : m_server->Commands())
      if (c.compare(0, word.size(), word) == 0) out.push_back(c);
    return out;
  }

  FrameStandIn m_frame;
  wxEvtHandler m_handler;
  std::unique_ptr<TestProvider> m_server;
  CRegistry* m_reg = nullptr;
  std::mutex m_sleepMtx;
  std::map<int, int> m_sleeps;
  std::function<void(int ms, int n)> m_onSleep;
};

TEST_F(BriskoTest, OnlineSessionKeepsTheLoginAliveWhileTheBrowserRuns) {
  // 160 passes of the keep-alive loop, then the user quits the browser.
  m_onSleep = [this](int ms, int n) {
    if (ms == 3000 && n == 160) QuitBrowser();
  };
  Start(CBriskoThread::MODE_ONLINE);
  std::vector<RecordedPost> posts = WaitForEnd();

  std::vector<std::string> cmds = m_server->Commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ("login alice s3cret m2.84 99 0\r\n", cmds.front());
  EXPECT_EQ("BYE\r\n", cmds.back());
  // The first call sends, then every 80th: two in 160 passes, whatever came before.
  EXPECT_EQ(2u, Commands("hrtb").size());
  EXPECT_EQ(160, Sleeps(3000));

  ASSERT_EQ(2u, posts.size());
  EXPECT_EQ(ID_BRISKO_THREAD_LAUNCH, posts[0].extra);
  EXPECT_EQ(Data("firefox-esr/firefox-esr"), posts[0].text);
  EXPECT_EQ(ID_BRISKO_THREAD_ENDED, posts[1].extra);

  std::vector<std::string> started = Records();
  ASSERT_EQ(1u, started.size());
  EXPECT_NE(std::string::npos, started[0].find("|" + std::string(Data("firefox-esr/firefox-esr").fn_str()) +
                                                "|-profile|" +
                                                std::string(Data("firefox-esr/profile.Brisko").fn_str())));
  EXPECT_NE(std::string::npos, ReadFileBytes(Data("firefox-esr/profile.Brisko/prefs.js"))
                                   .find("user_pref(\"browser.offline\", false);"));
  bool hidden = false;
  for (const RecordedPost& p : m_frame.Posts()) hidden = hidden || (p.target == POST_TO_APP && p.id == ID_TASKBAR_MENU_HIDE);
  EXPECT_TRUE(hidden);
}

TEST_F(BriskoTest, RefusedLoginEndsWithTheServersReply) {
  m_server->RefuseLogin(true);
  Start(CBriskoThread::MODE_ONLINE);
  std::vector<RecordedPost> posts = WaitForEnd();
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ(ID_BRISKO_THREAD_ERROR, posts[0].extra);
  EXPECT_EQ(wxString("Connection failed: ERROR: Invalid user name or password"), posts[0].text);
  EXPECT_TRUE(Records().empty());  // no browser was started
}

TEST_F(BriskoTest, LostConnectionIsMadeAgainOnlyWithPersist) {
  // The server drops the line at the session's first heartbeat. The heartbeat
  // count is the process's, so that first one comes within 80 passes, at a
  // pass that depends on the sessions before this one.
  std::atomic<bool> dropped{false};
  m_server->On("hrtb", [&dropped](TestProvider::Conn& c, const std::string&) {
    c.Close();
    dropped = true;
  });
  for (bool persist : {true, false}) {
    SCOPED_TRACE(persist ? "persist" : "no persist");
    SetPersist(persist);
    m_sleeps.clear();
    std::remove(RecordFile().fn_str());
    std::remove((RecordFile() + ".stop").fn_str());
    int before = m_server->Connections();
    size_t loginsBefore = Commands("login").size();
    dropped = false;
    // The user quits the browser once the session has its line again, or
    // (without persist) a few passes after the drop, each of which would
    // have made the line again.
    int droppedAt = 0;
    bool quit = false;
    m_onSleep = [&, persist](int ms, int n) {
      if (ms != 3000 || quit) return;
      if (!droppedAt && dropped) droppedAt = n;
      if (persist ? Commands("login").size() == loginsBefore + 2 : droppedAt && n >= droppedAt + 3) {
        quit = true;
        QuitBrowser();
      }
    };
    m_frame.ClearForTest();
    Start(CBriskoThread::MODE_ONLINE);
    std::vector<RecordedPost> posts = WaitForEnd();
    m_onSleep = nullptr;
    EXPECT_TRUE(quit);
    EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED) + (int)(Count(posts, ID_BRISKO_THREAD_ERROR)));
    if (persist) {
      EXPECT_EQ(before + 2, m_server->Connections());
      std::vector<std::string> logins = Commands("login");
      ASSERT_EQ(loginsBefore + 2, logins.size());
      EXPECT_EQ("login alice s3cret m2.84 99 0\r\n", logins.back());
      EXPECT_EQ("BYE\r\n", m_server->Commands().back());
      EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED));
    } else {
      EXPECT_EQ(before + 1, m_server->Connections());
      EXPECT_EQ(loginsBefore + 1, Commands("login").size());
    }
  }
}

namespace {
// A dialled link in place of the devices: counts its dials and hang-ups.
struct CountingLinkLayer : ILinkLayer {
  std::atomic<int> dials{0}, hangUps{0};
  std::atomic<bool> up{false};
  CountingLinkLayer() { SetLinkLayer(this); }
  ~CountingLinkLayer() {
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    SetLinkLayer(nullptr);
  }
  bool DUNDialUp(CIPGlue&) override { return false; }
  bool IPDialUp(CIPGlue&, CInit&) override {
    ++dials;
    return up = true;
  }
  bool LinkUp(bool) override { return up; }
  int HangUpSeconds(CLinkDown&) override { return 1; }
  bool HangUp(CLinkDown&) override {
    ++hangUps;
    up = false;
    return true;
  }
  bool IsDialledLinkUp() override { return false; }
};
}  // namespace

// Break takes a web session's dialled link down: with persistent
// connections on, the session does not make its connection again (that
// would dial the paid link again), says so once, and ends with its browser.
TEST_F(BriskoTest, AfterBreakAPersistentSessionDialsNothingAgain) {
  CountingLinkLayer layer;
  m_reg->m_DUN.type = 2;  // the modem: a dialled link
  m_reg->WriteDUNInfo();
  const size_t from = ReadFileBytes(AppLogPath()).size();
  int brokenAt = 0;
  bool quit = false;
  m_onSleep = [&](int ms, int n) {
    if (ms != 3000 || quit) return;
    if (!brokenAt) {
      CLinkOwner::Get().ForceDown();
      brokenAt = n;
    } else if (n >= brokenAt + 3) {
      quit = true;
      QuitBrowser();
    }
  };
  Start(CBriskoThread::MODE_ONLINE);
  std::vector<RecordedPost> posts = WaitForEnd();
  m_onSleep = nullptr;
  EXPECT_TRUE(quit);
  EXPECT_EQ(layer.dials.load(), 1) << "the link was dialled again after Break";
  EXPECT_EQ(layer.hangUps.load(), 1);
  EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED));
  EXPECT_EQ(0, Count(posts, ID_BRISKO_THREAD_ERROR));
  const std::string log = ReadFileBytes(AppLogPath()).substr(from);
  const std::string said = "Break (Force Disconnect) was pressed, so it is not made again";
  const size_t at = log.find(said);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said more than once:\n" << log;
  EXPECT_EQ(Commands("login").size(), 1u);
}

TEST_F(BriskoTest, HandShakeFindsTheBrowserWhenTheFrameDoesNotKnowItsId) {
  // The 250 ms search: not run, run until the browser is found (its command
  // line can show a moment after its start on a loaded machine), or run out
  // through its 75 attempts.
  enum Search { kNoSearch, kFound, kGivesUp };
  struct Case {
    const char* what;
    std::function<int(const Argv&)> launch;
    Search search;
    const char* error;    // the hand-shake's own 90104, if any
  } cases[] = {
      {"frame knows the id", StartCommand, kNoSearch, nullptr},
      {"frame started it without the id", [](const Argv& c) { StartCommand(c); return -1; }, kFound, nullptr},
      {"nothing started", [](const Argv&) { return -1; }, kGivesUp, "Brisko launch sync error."},
      {"the start failed", [](const Argv&) { return 0; }, kNoSearch,
       "Brisko launch error: the browser could not be started."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_sleeps.clear();
    std::remove(RecordFile().fn_str());
    std::remove((RecordFile() + ".stop").fn_str());
    // What the search may find is only this case's browser.
    ASSERT_EQ(std::vector<tlproc::ProcessRef>{}, OnProfile()) << "a browser of the case before runs on";
    m_frame.ClearForTest();
    m_frame.launch = c.launch;
    m_onSleep = [this](int ms, int n) {
      if (ms == 3000 && n == 3) QuitBrowser();
    };
    size_t byes = Commands("BYE").size();
    Start(CBriskoThread::MODE_ONLINE);
    std::vector<RecordedPost> posts = WaitForEnd();
    if (c.search == kFound)
      EXPECT_LT(Sleeps(250), +CBriskoThread::kSearchAttempts);
    else
      EXPECT_EQ(c.search == kGivesUp ? CBriskoThread::kSearchAttempts : 0, Sleeps(250));
    EXPECT_EQ(c.error ? 1 : 0, Count(posts, ID_BRISKO_THREAD_ERROR));
    if (c.error && Count(posts, ID_BRISKO_THREAD_ERROR) == 1) {
      for (const RecordedPost& p : posts)
        if (p.extra == ID_BRISKO_THREAD_ERROR) {
          EXPECT_EQ(wxString(c.error), p.text);
        }
    }
    // A browser that was found is watched until it quits; none: the session closes at once.
    EXPECT_EQ(c.error ? 0 : 3, Sleeps(3000));
    EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED));
    EXPECT_EQ(byes + 1, Commands("BYE").size());
  }
}

TEST_F(BriskoTest, OfflineSessionNeedsNoLink) {
  m_onSleep = [this](int ms, int n) {
    if (ms == 1000 && n == 2) QuitBrowser();
  };
  Start(CBriskoThread::MODE_OFFLINE);
  std::vector<RecordedPost> posts = WaitForEnd();
  ASSERT_EQ(2u, posts.size());
  EXPECT_EQ(ID_BRISKO_THREAD_LAUNCH, posts[0].extra);
  EXPECT_EQ(ID_BRISKO_THREAD_ENDED, posts[1].extra);
  EXPECT_EQ(0, m_server->Connections());
  EXPECT_NE(std::string::npos, ReadFileBytes(Data("firefox-esr/profile.Brisko/prefs.js"))
                                   .find("user_pref(\"browser.offline\", true);"));
  // The browser itself is started offline: the preference alone is not read.
  std::vector<std::string> started = Records();
  ASSERT_EQ(1u, started.size());
  EXPECT_NE(std::string::npos, started[0].find("|-profile|" + std::string(Data("firefox-esr/profile.Brisko").fn_str()) +
                                                "|-offline"))
      << started[0];

  // No browser to be found: the search's error, then the session's.
  m_frame.ClearForTest();
  m_frame.launch = [](const Argv&) { return -1; };
  Start(CBriskoThread::MODE_OFFLINE);
  posts = WaitForEnd();
  ASSERT_EQ(3u, posts.size());
  EXPECT_EQ("Brisko launch sync error.", posts[1].text);
  EXPECT_EQ("Offline error: Unable to execute Brisko", posts[2].text);
  EXPECT_EQ(ID_BRISKO_THREAD_ERROR, posts[2].extra);
}

TEST_F(BriskoTest, StopRequestEndsTheSessionAndTheBrowser) {
  CBriskoThread* t = Start(CBriskoThread::MODE_ONLINE);
  WaitUntil([this] { return Sleeps(3000) >= 3; });
  int pid = BrowserPid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(tlproc::IsAlive(pid));
  t->Delete();
  std::vector<RecordedPost> posts = WaitForEnd();
  EXPECT_TRUE(WaitUntil([pid] { return !tlproc::IsAlive(pid); }));
  EXPECT_EQ("BYE\r\n", m_server->Commands().back());
  EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED));
}

TEST_F(BriskoTest, NotInstalledEndsQuietly) {
  std::remove(Bin("firefox-esr").fn_str());
  CBriskoThread* t = new CBriskoThread(&m_handler, CBriskoThread::MODE_ONLINE);
  EXPECT_FALSE(t->IsInstalled());
  m_frame.thread = t;
  t->Run();
  std::vector<RecordedPost> posts = WaitForEnd();
  ASSERT_EQ(1u, posts.size()) << posts[0].extra << " " << posts[0].text << " / " << posts.back().text;
  EXPECT_EQ(ID_BRISKO_THREAD_ENDED, posts[0].extra);
  EXPECT_EQ(0, m_server->Connections());

  // Start-up and identity update: built, stopped, deleted without running.
  CBriskoThread* unrun = new CBriskoThread(nullptr, CBriskoThread::MODE_OFFLINE);
  unrun->Shutdown();
  delete unrun;
}

// A browser left running on the profile (by a session whose link went down for
// good) would take the new start over, and the start would end at once: the
// session ends it first and starts its own. A start that still hands over to a
// browser on the profile keeps the session with that browser.
TEST_F(BriskoTest, ABrowserLeftOnTheProfileNeverEndsTheNextSessionSilently) {
  // The bundle as the start-up lays it out, and a browser started on it.
  delete new CBriskoThread(nullptr, CBriskoThread::MODE_OFFLINE);
  const wxString script = Data("firefox-esr/firefox-esr");
  const int left = tlproc::SpawnDetached({script});
  ASSERT_GT(left, 0);
  ASSERT_EQ(1u, WaitForRecords(1).size());
  std::remove(RecordFile().fn_str());  // the records are the session's from here

  m_onSleep = [this](int ms, int n) {
    if (ms == 3000 && n == 3) QuitBrowser();
  };
  Start(CBriskoThread::MODE_ONLINE);
  std::vector<RecordedPost> posts = WaitForEnd();
  EXPECT_FALSE(tlproc::IsAlive(left)) << "the leftover browser still runs";
  EXPECT_TRUE(Logged(wxString::Format("still running on the session's profile (process %d)", left)));
  std::vector<std::string> started = Records();
  ASSERT_EQ(1u, started.size()) << "the session started its own browser";
  EXPECT_NE(atoi(started[0].c_str()), left);
  EXPECT_EQ(3, Sleeps(3000)) << "the session watched its browser until the user quit it";
  EXPECT_EQ(1u, Commands("login").size());
  EXPECT_EQ("BYE\r\n", m_server->Commands().back());
  EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED));
  EXPECT_EQ(0, Count(posts, ID_BRISKO_THREAD_ERROR));

  // The start hands over: the started process ends at once while a browser
  // on the profile runs on (started after the session's check).
  std::remove(RecordFile().fn_str());
  std::remove((RecordFile() + ".stop").fn_str());
  m_sleeps.clear();
  m_frame.ClearForTest();
  int running = -1;
  m_frame.launch = [this, &running](const Argv& argv) {
    running = tlproc::SpawnDetached(argv);
    WaitForRecords(1);  // it runs on its profile
    // The started process has handed over and ended before the session
    // looks at it, however late a busy machine runs it.
    const int handedOver = tlproc::SpawnDetached({"/bin/true"});
    WaitUntil([handedOver] { return !tlproc::IsAlive(handedOver); });
    return handedOver;
  };
  m_onSleep = [this](int ms, int n) {
    if (ms == 3000 && n == 5) QuitBrowser();
  };
  size_t byes = Commands("BYE").size();
  Start(CBriskoThread::MODE_ONLINE);
  posts = WaitForEnd();
  EXPECT_EQ(5, Sleeps(3000)) << "the session ended while the user browsed";
  EXPECT_TRUE(Logged(wxString::Format("runs on as process %d", running)));
  EXPECT_EQ(byes + 1, Commands("BYE").size());
  EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED));
}

// A browser that starts itself again (its own restart: a new process whose
// command line is only the start script's path and whose environment names
// the profile) is still the session's browser: the session stays up while
// it runs and logs off once the user quits it; a stop (the program's end)
// ends it, and so do the shut-down of the profile at the program's end and
// the next session's start. Offline, a restart that comes back without the
// offline mode (as the browser's own restart does) would browse online: it
// is ended at once and the session says so; one that keeps the mode (in its
// environment) stays the session's browser.
TEST_F(BriskoTest, ABrowserThatStartsItselfAgainIsStillTheSessionsBrowser) {
  const struct {
    const char* what;
    int mode;
    bool keepsOffline;  // the browser's environment starts it offline, so its restart too
  } cases[] = {
      {"online", CBriskoThread::MODE_ONLINE, false},
      {"offline, back online", CBriskoThread::MODE_OFFLINE, false},
      {"offline, still offline", CBriskoThread::MODE_OFFLINE, true},
  };
  for (const auto& c : cases) {
    const bool online = c.mode == CBriskoThread::MODE_ONLINE;
    SCOPED_TRACE(c.what);
    const int pass = online ? 3000 : 1000;
    std::remove(RecordFile().fn_str());
    std::remove((RecordFile() + ".stop").fn_str());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    if (c.keepsOffline) env.push_back(std::string(CFirefox::kOfflineVariable) + "=1");
    m_frame.launch = [&env](const Argv& argv) {
      CSpawnOptions options = CSpawnOptions::UsersProgram();
      options.env = &env;
      return tlproc::SpawnDetached(argv, nullptr, options);
    };
    int again = -1;
    m_onSleep = [&](int ms, int n) {
      if (ms != pass) return;
      if (n == 2) again = RestartBrowser(BrowserPid());
      if (n == 6) {
        std::ofstream(std::string(RecordFile().fn_str()) + ".stop") << "";
        WaitUntil([&] { return !tlproc::IsAlive(again); });
      }
    };
    const size_t byes = Commands("BYE").size();
    std::vector<RecordedPost> posts = RunSession(c.mode);
    ASSERT_GT(again, 0) << "the browser did not start again";
    EXPECT_TRUE(Logged(wxString::Format("runs on as process %d", again)));
    EXPECT_EQ(byes + (online ? 1 : 0), Commands("BYE").size());
    if (online || c.keepsOffline) {
      EXPECT_EQ(6, Sleeps(pass)) << "the session did not stay with the browser that started again";
      EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED));
      EXPECT_EQ(0, Count(posts, ID_BRISKO_THREAD_ERROR));
    } else {
      EXPECT_EQ(2, Sleeps(pass)) << "the session stayed with a browser that came back online";
      EXPECT_FALSE(tlproc::IsAlive(again)) << "the browser that came back online runs on";
      EXPECT_EQ(0, Count(posts, ID_BRISKO_THREAD_ENDED));
      ASSERT_EQ(1, Count(posts, ID_BRISKO_THREAD_ERROR));
      EXPECT_EQ(wxString::Format("Offline error: The web browser started again without its offline mode (process "
                                 "%d), so it was ended: offline it browses nothing. To browse offline again, click "
                                 "Web and then No.",
                                 again),
                posts.back().text);
    }
  }
  m_frame.launch = StartCommand;

  // The program's end stops the session: the browser that started again ends.
  std::remove(RecordFile().fn_str());
  std::remove((RecordFile() + ".stop").fn_str());
  m_sleeps.clear();
  CBriskoThread* t = Start(CBriskoThread::MODE_ONLINE);
  ASSERT_TRUE(WaitUntil([this] { return Sleeps(3000) >= 1; }));
  const int again = RestartBrowser(BrowserPid());
  ASSERT_GT(again, 0);
  ASSERT_TRUE(WaitUntil([&] { return Logged(wxString::Format("runs on as process %d", again)); }));
  t->Delete();
  WaitForEnd();
  EXPECT_TRUE(WaitUntil([&] { return !tlproc::IsAlive(again); })) << "the browser outlived the session's stop";

  // Left running: the shut-down at the program's end, and the next session's
  // start, end it.
  const wxString script = Data("firefox-esr/firefox-esr");
  for (const char* by : {"the shut-down", "the next session"}) {
    SCOPED_TRACE(by);
    std::remove(RecordFile().fn_str());
    std::remove((RecordFile() + ".stop").fn_str());
    const int left = tlproc::SpawnDetached({script});
    ASSERT_GT(left, 0);
    ASSERT_TRUE(WaitUntil([&] { return HasRecord(left, ""); }));
    const int leftAgain = RestartBrowser(left);
    ASSERT_GT(leftAgain, 0);
    EXPECT_EQ(std::vector<tlproc::ProcessRef>{tlproc::Identify(leftAgain)}, OnProfile());
    if (std::string(by) == "the shut-down") {
      CBriskoThread* atEnd = new CBriskoThread(nullptr, CBriskoThread::MODE_OFFLINE);
      atEnd->Shutdown();
      delete atEnd;
    } else {
      m_onSleep = [this](int ms, int n) {
        if (ms == 1000 && n == 1) QuitBrowser();
      };
      m_sleeps.clear();
      m_frame.ClearForTest();
      Start(CBriskoThread::MODE_OFFLINE);
      WaitForEnd();
      m_onSleep = nullptr;
      EXPECT_TRUE(Logged(wxString::Format("still running on the session's profile (process %d)", leftAgain)));
    }
    EXPECT_TRUE(WaitUntil([&] { return !tlproc::IsAlive(leftAgain); })) << "the browser that started again runs on";
  }
}

// Programs of the user's that name the session's profile folder, each of
// which ignores SIGTERM: the user's own browser handed the folder as a page,
// or run on a profile of his own, a backup or a file server on the folder,
// another program that names it even as its profile option, a viewer of the
// browser's start script or one that follows it. None is the
// session's browser: each survives a session's start and end and gets no
// signal, the session logs off as soon as its own browser closes (also with
// such programs started while it runs), and the program's end leaves them.
TEST_F(BriskoTest, TheUsersProgramsThatNameTheProfileNeitherEndNorHoldASession) {
  delete new CBriskoThread(nullptr, CBriskoThread::MODE_OFFLINE);  // the bundle as the start-up lays it out
  const wxString profile = Data("firefox-esr/profile.Brisko");
  const wxString own = TestEnv::Home() + "/my-profile";
  ASSERT_TRUE(wxFileName::Mkdir(own, 0700, wxPATH_MKDIR_FULL));
  // A viewer of the start script, or one following it, is no browser.
  const wxString script = Data("firefox-esr/firefox-esr");
  LinkStandIn(Bin("less"));
  LinkStandIn(Bin("tail"));
  auto startUsersPrograms = [&] {
    return std::vector<int>{
        StartUserProgram({Bin("firefox-esr"), profile}),
        StartUserProgram({Bin("firefox-esr"), "-profile", own, profile}),
        StartUserShell({"tar", "-czf", TestEnv::Home() + "/backup.tgz", profile}),
        StartUserShell({"server", "--directory", profile + "/"}),
        StartUserShell({"other", "-profile", profile}),
        StartUserProgram({Bin("less"), script}),
        StartUserProgram({Bin("tail"), "-f", script}),
    };
  };
  for (int mode : {+CBriskoThread::MODE_ONLINE, +CBriskoThread::MODE_OFFLINE}) {
    const bool online = mode == CBriskoThread::MODE_ONLINE;
    SCOPED_TRACE(online ? "online" : "offline");
    std::remove(RecordFile().fn_str());
    std::remove((RecordFile() + ".stop").fn_str());
    const std::vector<int> before = startUsersPrograms();
    std::vector<int> during;
    const int pass = online ? 3000 : 1000;
    std::atomic<bool> browserQuit{false};
    m_onSleep = [&](int ms, int n) {
      if (ms != pass) return;
      if (n == 1) during = startUsersPrograms();
      if (n == 3) {
        QuitBrowser();
        browserQuit = true;
      }
      // A session that a program of the user's holds up ends when those go.
      if (n == 50)
        for (int pid : during) tlproc::EndProcesses({tlproc::Identify(pid)}, 0, true);
    };
    const size_t byes = Commands("BYE").size();
    std::vector<RecordedPost> posts = RunSession(mode);
    EXPECT_TRUE(browserQuit);
    EXPECT_EQ(3, Sleeps(pass)) << "the session did not end when its browser closed";
    EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED));
    EXPECT_EQ(0, Count(posts, ID_BRISKO_THREAD_ERROR));
    EXPECT_EQ(byes + (online ? 1 : 0), Commands("BYE").size());
    EXPECT_FALSE(Logged("still running on the session's profile"));
    EXPECT_FALSE(Logged("runs on as process"));
    // The program's end (Exit, a start's set-up) ends the browser on the
    // profile only.
    CBriskoThread* atEnd = new CBriskoThread(nullptr, CBriskoThread::MODE_OFFLINE);
    atEnd->Shutdown();
    delete atEnd;
    std::vector<int> users = before;
    users.insert(users.end(), during.begin(), during.end());
    ASSERT_EQ(14u, users.size());
    std::vector<tlproc::ProcessRef> refs;
    for (int pid : users) {
      EXPECT_TRUE(tlproc::IsAlive(pid)) << pid;
      EXPECT_FALSE(HasRecord(pid, "|TERM")) << pid << " got SIGTERM";
      refs.push_back(tlproc::Identify(pid));
    }
    tlproc::EndProcesses(refs, 0, true);
  }
}

// A browser on the session's profile is known whatever spelling of the
// folder names it as the browser's profile (a slash the shell's completion
// adds, a path through a link, a relative path, the option's other forms),
// and only as the profile option's value, or in its environment (where a
// browser that started itself again names it, and which the browser reads
// over the option). A browser the user started so by
// hand, without the proxy, is ended before a session starts its own, online
// ("Yes") and offline ("No").
TEST_F(BriskoTest, ABrowserOnTheProfileIsFoundHoweverThePathIsSpelled) {
  delete new CBriskoThread(nullptr, CBriskoThread::MODE_OFFLINE);
  const wxString profile = Data("firefox-esr/profile.Brisko");
  const wxString viaLink = TestEnv::Home() + "/data-by-a-link";
  ::unlink(viaLink.fn_str());
  ASSERT_EQ(0, symlink(m_env->DataDir().fn_str(), viaLink.fn_str()));
  const wxString own = TestEnv::Home() + "/my-profile";
  ASSERT_TRUE(wxFileName::Mkdir(own, 0700, wxPATH_MKDIR_FULL));
  const wxString browser = Bin("firefox-esr");
  struct Case {
    const char* what;
    std::vector<wxString> argv;
    bool onProfile;
    wxString environment = wxString();  // the profile its environment names, as a browser started again has it
  } cases[] = {
      {"a slash added", {browser, "-profile", profile + "/"}, true},
      {"slashes and a dot", {browser, "-profile", profile + "//./"}, true},
      {"through a link", {browser, "-profile", viaLink + "/firefox-esr/profile.Brisko"}, true},
      {"relative to its folder",
       {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" -profile profile.Brisko/", "sh", Data("firefox-esr"), browser},
       true},
      {"two dashes", {browser, "--profile", profile}, true},
      {"capitals", {browser, "-PROFILE", profile}, true},
      {"with its value after =", {browser, "--profile=" + profile + "/"}, true},
      {"after a page", {browser, "http://example.invalid/", "-profile", profile}, true},
      {"the folder as a page", {browser, profile}, false},
      {"as a profile's name", {browser, "-P", profile}, false},
      {"another option", {browser, "-profilex", profile}, false},
      {"the user's own profile", {browser, "-profile", own, profile}, false},
      {"a folder inside it", {browser, "-profile", profile + "/chrome"}, false},
      {"in its environment only", {browser}, true, profile},
      {"in its environment through a link", {browser}, true, viaLink + "/firefox-esr/profile.Brisko/"},
      {"its environment names the user's own over the option", {browser, "-profile", profile}, false, own},
      {"in the environment of another program",
       {"/bin/sh", "-c", "echo \"$$|started\" >> \"$" STANDIN_ENV "\"; exec sleep 600"}, false, profile},
      {"another program started under the start script's name",
       {"/bin/bash", "-c",
        "echo \"$$|started\" >> \"$" STANDIN_ENV "\"; exec -a \"$1\" /bin/sh -c 'while :; do sleep 1; done' \"$1\" "
        "-profile \"$2\"",
        "bash", Data("firefox-esr/firefox-esr"), profile},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    if (!c.environment.empty())
      env.push_back(CMozillaBase::kProfileVariable + ("=" + std::string(c.environment.fn_str())));
    CSpawnOptions options = CSpawnOptions::UsersProgram();
    options.env = &env;
    const int pid = tlproc::SpawnDetached(c.argv, nullptr, options);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return HasRecord(pid, ""); }));
    const tlproc::ProcessRef started = tlproc::Identify(pid);
    const std::vector<tlproc::ProcessRef> found = OnProfile();
    EXPECT_EQ(c.onProfile ? std::vector<tlproc::ProcessRef>{started} : std::vector<tlproc::ProcessRef>{}, found);
    EXPECT_TRUE(tlproc::EndProcesses({started}, kPatienceMs, true));
  }

  // Started by hand on "<profile>/" before Web: the session ends it first.
  for (int mode : {+CBriskoThread::MODE_ONLINE, +CBriskoThread::MODE_OFFLINE}) {
    const bool online = mode == CBriskoThread::MODE_ONLINE;
    SCOPED_TRACE(online ? "online" : "offline");
    std::remove(RecordFile().fn_str());
    std::remove((RecordFile() + ".stop").fn_str());
    const int byHand = tlproc::SpawnDetached({browser, "-profile", profile + "/"});
    ASSERT_GT(byHand, 0);
    ASSERT_TRUE(WaitUntil([&] { return HasRecord(byHand, ""); }));
    const int pass = online ? 3000 : 1000;
    m_onSleep = [this, pass](int ms, int n) {
      if (ms == pass && n == 3) QuitBrowser();
    };
    m_sleeps.clear();
    m_frame.ClearForTest();
    Start(mode);
    std::vector<RecordedPost> posts = WaitForEnd();
    m_onSleep = nullptr;
    EXPECT_FALSE(tlproc::IsAlive(byHand)) << "the browser started by hand still runs";
    EXPECT_TRUE(Logged(wxString::Format("still running on the session's profile (process %d)", byHand)));
    EXPECT_EQ(3, Sleeps(pass)) << "the session watched its own browser until the user quit it";
    EXPECT_NE(byHand, BrowserPid());
    EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED));
  }
}

// A "prefs.js" that cannot be set up (a link to a file that turns the proxy
// off, a file beyond the bound): the browser would browse past the
// compressing proxy, or online when asked for offline. No browser starts,
// nothing is sent, and the notice and the log say why.
TEST_F(BriskoTest, AProfileThatCannotBeSetUpStartsNoBrowserAndSendsNothing) {
  delete new CBriskoThread(nullptr, CBriskoThread::MODE_OFFLINE);
  const wxString prefs = Data("firefox-esr/profile.Brisko/prefs.js");
  const std::string direct = "user_pref(\"network.proxy.type\", 0);\n";
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link", [&] {
         ASSERT_TRUE(WriteFileBytes(Data("elsewhere.js"), direct));
         ASSERT_EQ(0, symlink(Data("elsewhere.js").fn_str(), prefs.fn_str()));
       }},
      {"70 MB", [&] { ASSERT_TRUE(WriteFileBytes(prefs, direct + std::string(70 << 20, '\n'))); }},
  };
  for (const Case& c : cases)
    for (int mode : {+CBriskoThread::MODE_ONLINE, +CBriskoThread::MODE_OFFLINE}) {
      SCOPED_TRACE(std::string(c.what) + (mode == CBriskoThread::MODE_ONLINE ? " online" : " offline"));
      unlink(prefs.fn_str());
      c.plant();
      m_frame.ClearForTest();
      Start(mode);
      std::vector<RecordedPost> posts = WaitForEnd();
      ASSERT_EQ(1u, posts.size());
      EXPECT_EQ(ID_BRISKO_THREAD_ERROR, posts[0].extra);
      const wxString why = "The browser was not started: its settings file " + prefs + " could not be set up";
      EXPECT_TRUE(posts[0].text.StartsWith(why)) << posts[0].text;
      EXPECT_TRUE(Logged(why));
      EXPECT_EQ(0, m_server->Connections());
      EXPECT_TRUE(Records().empty()) << "a browser was started";
    }
  unlink(prefs.fn_str());
}

// The web session's proxy is the network settings': while they cannot be
// read (an open refused, a read failed), no browser goes online, nothing is
// sent, and the profile keeps the proxy an earlier session gave it. The next
// session reads the file, and its browser browses through the file's proxy.
TEST_F(BriskoTest, NetworkSettingsThatCannotBeReadStartNoOnlineBrowserAndTheNextSessionUsesTheirProxy) {
  const wxString netIni = GetAppContext().m_NetIniPath.GetFullPath();
  const wxString prefs = Data("firefox-esr/profile.Brisko/prefs.js");
  m_reg->m_Brisko.proxy = "web";
  m_reg->WriteBrisko();
  ASSERT_TRUE(WriteFileBytes(netIni, "[ISPS]\n0=Local Network\n[HOSTS]\n127.0.0.1=127.0.0.1\n[BRISKO]\n"
                                     "web=127.0.0.1\n[Local Network]\nipproto=network\n"));
  const std::string proxy = "user_pref(\"network.proxy.http\",\"127.0.0.1\");";
  delete new CBriskoThread(nullptr, CBriskoThread::MODE_OFFLINE);  // sets the profile up
  const std::string before = ReadFileBytes(prefs);
  ASSERT_NE(before.find(proxy), std::string::npos) << before;
  for (const PassingRefusal& r : kPassingRefusals) {
    SCOPED_TRACE(r.what);
    m_frame.ClearForTest();
    FailFileCall(netIni, r.call, r.err);
    Start(CBriskoThread::MODE_ONLINE);
    const std::vector<RecordedPost> posts = WaitForEnd();
    EXPECT_EQ(TakeUnmadeFileFaults(), 0);
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ(ID_BRISKO_THREAD_ERROR, posts[0].extra);
    const wxString why = "The browser was not started. The network settings file " + netIni +
                         " could not be read (" + strerror(r.err) + "): no session or dial runs";
    EXPECT_TRUE(posts[0].text.StartsWith(why)) << posts[0].text;
    EXPECT_TRUE(Logged(why));
    EXPECT_EQ(0, m_server->Connections());
    EXPECT_TRUE(Records().empty()) << "a browser was started";
    EXPECT_EQ(ReadFileBytes(prefs), before);
  }
  m_frame.ClearForTest();
  m_onSleep = [this](int ms, int n) {
    if (ms == 3000 && n == 1) QuitBrowser();
  };
  Start(CBriskoThread::MODE_ONLINE);
  const std::vector<RecordedPost> posts = WaitForEnd();
  ASSERT_EQ(2u, posts.size());
  EXPECT_EQ(ID_BRISKO_THREAD_ENDED, posts[1].extra);
  EXPECT_EQ(1, m_server->Connections());
  EXPECT_EQ(1u, Records().size());
  EXPECT_NE(ReadFileBytes(prefs).find(proxy), std::string::npos);
}

namespace {

// Observing a browser that should stay silent: how long it is watched once it
// runs on its profile. Silence can only be seen over a time.
const int kQuietSeconds = 25;

// The browser holds its profile by a link named "lock" that leads nowhere.
bool LinkExists(const wxString& path) {
  struct stat st;
  return lstat(path.fn_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string Page(const std::string& inside) {
  return "<html><head><link rel=\"icon\" href=\"data:,\"><title>Tallora</title></head><body>" + inside +
         "</body></html>";
}

}  // namespace

// Debian's firefox-esr on the program's profile, against a stand-in for the
// provider's web proxy and a local web server: online, a page costs only its
// own requests (its web socket through the proxy as an HTTP tunnel, never
// as SOCKS) and the idle browser asks for nothing more (its background
// services are off); offline, no request reaches either. A browser that
// crashes sends no report (its crash reporter, told to send one at once to
// the local server, never runs), ends its session, and is not brought back.
// The one test that starts the machine's browser.
TEST_F(BriskoTest, RealBrowserAsksOnlyForItsPagesAndNothingOffline) {
  wxString installed;
  {
    wxString keep;
    wxGetEnv("PATH", &keep);
    wxSetEnv("PATH", SystemPath());
    installed = tlproc::FindOnPath("firefox-esr");
    wxSetEnv("PATH", keep);
  }
  ASSERT_FALSE(installed.empty()) << "firefox-esr is not installed (scripts/setup.sh test installs it)";
  unlink(Bin("firefox-esr").fn_str());
  ASSERT_EQ(0, symlink(installed.fn_str(), Bin("firefox-esr").fn_str()));
  if (!wxGetenv("DISPLAY")) wxSetEnv("MOZ_HEADLESS", "1");

  // The proxy listens on the port of a compression level.
  std::unique_ptr<HttpPeer> proxy;
  int level = BRISKO_MAXIMUM;
  for (; level <= BRISKO_MINIMUM && !(proxy && proxy->Ok()); ++level) 
    proxy.reset(new HttpPeer(BriskoPortNum(level), Page("<img src=\"http://m.zenthar-sat.example/logo.png\">"
                                                        "<script>new WebSocket(\"ws://m.zenthar-sat.example/socket\")"
                                                        "</script>")));
  ASSERT_TRUE(proxy && proxy->Ok()) << "the web proxy's ports are all taken";
  HttpPeer web(0, Page("A local page"));
  ASSERT_TRUE(web.Ok());
  m_reg->m_Brisko.proxy = "127.0.0.1";
  m_reg->m_Brisko.compression = level - 1;
  m_reg->m_Brisko.images = false;  // images not blocked
  m_reg->WriteBrisko();

  const std::string localPage = "http://127.0.0.1:" + std::to_string(web.Port()) + "/local.html";
  const std::string startPage = std::string("GET ") + kBrowserStartPage + " HTTP/1.1";
  const std::string image = "GET http://m.zenthar-sat.example/logo.png HTTP/1.1";
  const std::string socket = "CONNECT m.zenthar-sat.example:80 HTTP/1.1";
  // The browser opens the start page and a page on the local server (which
  // goes direct, past the proxy).
  std::atomic<int> browser{-1};
  m_frame.launch = [&](const Argv& argv) {
    Argv with = argv;
    with.push_back(kBrowserStartPage);
    with.push_back(wxString::FromUTF8(localPage.c_str()));
    browser = tlproc::SpawnDetached(with);
    return browser.load();
  };
  // The session's passes at an unhurried pace: the browser runs for a while.
  m_onSleep = [](int, int) { wxMilliSleep(20); };
  const wxString profile = Data("firefox-esr/profile.Brisko");
  auto quit = [&] {
    std::vector<tlproc::ProcessRef> running = OnProfile();
    EXPECT_FALSE(running.empty()) << "no browser runs on the profile";
    EXPECT_TRUE(tlproc::EndProcesses(running, 60000, true));
  };
  // Whatever happens, no browser outlives the test.
  struct EndAtExit {
    std::function<void()> end;
    ~EndAtExit() { end(); }
  } endAtExit{[this] { tlproc::EndProcesses(OnProfile(), 30000, true); }};
  auto quietFor = [](int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) wxMilliSleep(100);
  };

  {
    SCOPED_TRACE("online");
    Start(CBriskoThread::MODE_ONLINE);
    ASSERT_TRUE(WaitUntil([&] {
      return proxy->Got(startPage) && proxy->Got(image) && proxy->Got(socket) && !web.Requests().empty();
    }, 180000))
        << "the pages did not arrive; proxy " << proxy->Requests().size() << ", web " << web.Requests().size();
    const size_t before = proxy->Requests().size() + web.Requests().size();
    quietFor(kQuietSeconds);
    EXPECT_EQ(before, proxy->Requests().size() + web.Requests().size()) << "the idle browser asked for more";
    quit();
    std::vector<RecordedPost> posts = WaitForEnd();
    EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED));
    EXPECT_EQ("BYE\r\n", m_server->Commands().back());
    // Through the proxy: the start page, its image and its web socket, nothing else.
    std::vector<std::string> through = proxy->Requests();
    std::sort(through.begin() + 1, through.end());
    EXPECT_EQ((std::vector<std::string>{startPage, socket, image}), through) << through.size() << " requests";
    // Direct: the local page, nothing else.
    EXPECT_EQ((std::vector<std::string>{"GET /local.html HTTP/1.1"}), web.Requests());
  }
  {
    SCOPED_TRACE("offline");
    const size_t proxied = proxy->Requests().size(), direct = web.Requests().size();
    m_frame.ClearForTest();
    Start(CBriskoThread::MODE_OFFLINE);
    ASSERT_TRUE(WaitUntil([&] { return browser.load() > 0 && tlproc::IsAlive(browser.load()) &&
                                       LinkExists(profile + "/lock"); },
                          180000));
    quietFor(kQuietSeconds);
    quit();
    WaitForEnd();
    EXPECT_EQ(proxied, proxy->Requests().size()) << proxy->Requests().back();
    EXPECT_EQ(direct, web.Requests().size()) << web.Requests().back();
    EXPECT_EQ(1, m_server->Connections()) << "the offline session made a connection";
  }
  // What the browser reads beside the set-up's settings never takes the proxy
  // away: a "user.js" (read over "prefs.js") that turns it off, a "prefs.js"
  // written by hand that ends inside a comment (where the set-up's additions
  // would go). The start page goes through the proxy, or no browser starts.
  const struct {
    const char* what;
    const char* file;
    std::string text;
  } spoiled[] = {
      {"a user.js that turns the proxy off", "/user.js", "user_pref(\"network.proxy.type\", 0);\n"},
      {"a prefs.js that ends inside a comment", "/prefs.js", "// My settings\n/* my notes"},
  };
  for (const auto& c : spoiled) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(OnProfile().empty());
    ASSERT_TRUE(WriteFileBytes(profile + c.file, c.text));
    auto pages = [&] {
      const std::vector<std::string> r = proxy->Requests();
      return std::count(r.begin(), r.end(), startPage);
    };
    auto notStarted = [&] {
      for (const RecordedPost& p : m_frame.Brisko())
        if (p.text.StartsWith("The browser was not started")) return true;
      return false;
    };
    const auto before = pages();
    m_frame.ClearForTest();
    Start(CBriskoThread::MODE_ONLINE);
    ASSERT_TRUE(WaitUntil([&] { return pages() > before || notStarted(); }, 180000))
        << "the start page did not go through the proxy";
    if (!notStarted()) quit();
    WaitForEnd();
    EXPECT_TRUE(OnProfile().empty());
    ::unlink((profile + "/user.js").fn_str());
  }
  // Last: a crash leaves the profile as a crash does.
  {
    SCOPED_TRACE("a crash");
    const size_t proxied = proxy->Requests().size(), direct = web.Requests().size();
    // Its crash reporter, were it on, would send its report at once, to the
    // local server.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("MOZ_CRASHREPORTER_URL=http://127.0.0.1:" + std::to_string(web.Port()) + "/submit");
    env.push_back("MOZ_CRASHREPORTER_AUTO_SUBMIT=1");
    m_frame.launch = [&](const Argv& argv) {
      Argv with = argv;
      with.push_back(kBrowserStartPage);
      CSpawnOptions options = CSpawnOptions::UsersProgram();
      options.env = &env;
      browser = tlproc::SpawnDetached(with, nullptr, options);
      return browser.load();
    };
    m_frame.ClearForTest();
    Start(CBriskoThread::MODE_ONLINE);
    ASSERT_TRUE(WaitUntil([&] { return proxy->Requests().size() > proxied && LinkExists(profile + "/lock"); }, 180000));
    ASSERT_EQ(0, kill(browser.load(), SIGSEGV));
    std::vector<RecordedPost> posts = WaitForEnd();
    EXPECT_EQ(1, Count(posts, ID_BRISKO_THREAD_ENDED)) << "the session did not end with its browser";
    quietFor(kQuietSeconds);
    EXPECT_TRUE(OnProfile().empty()) << "the browser was brought back";
    EXPECT_EQ(direct, web.Requests().size()) << web.Requests().back();
    std::vector<std::string> after = proxy->Requests();
    after.erase(after.begin(), after.begin() + (long)proxied);
    for (const std::string& r : after) EXPECT_TRUE(r == startPage || r == image || r == socket) << r;
    wxArrayString dumps;
    if (wxDirExists(profile + "/minidumps")) wxDir::GetAllFiles(profile + "/minidumps", &dumps);
    EXPECT_TRUE(dumps.empty()) << "a crash report was written: " << dumps[0];
    m_frame.launch = StartCommand;
  }
}

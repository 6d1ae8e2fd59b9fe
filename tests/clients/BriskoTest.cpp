// The web-browsing session over loopback against the test provider, with this
// test program standing in for the browser and a recorder for the frame.
#include "clients/ClientsFixture.h"
#include "support/Wait.h"

#include "clients/Brisko.h"
#include "clients/Firefox.h"
#include "clients/Process.h"
#include "core/Registry.h"
#include "peers/TestProvider.h"

#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>

namespace {

// The frame's side of the hand-shake: on 90103 it starts the command and hands
// back what `launch` says.
struct FrameStandIn : RecorderContext {
  std::atomic<CBriskoThread*> thread{nullptr};
  std::function<int(const wxString&)> launch;
  void PostEvent(t_PostTarget target, int id, long extra, const wxString& text) override {
    RecorderContext::PostEvent(target, id, extra, text);
    if (id == ID_BRISKO_THREAD_MSG) {
      std::lock_guard<std::mutex> l(mtx);
      brisko.push_back({target, id, extra, text});
    }
    if (id == ID_BRISKO_THREAD_MSG && extra == ID_BRISKO_THREAD_LAUNCH && thread.load())
      thread.load()->Resume(launch ? launch(text) : -1);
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

int StartCommand(const wxString& command) { return tlproc::SpawnDetached({command}); }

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

  // The thread's messages once it has ended (its session object is gone).
  std::vector<RecordedPost> WaitForEnd() {
    WaitUntil([this] {
      bool ended = false;
      for (const RecordedPost& p : m_frame.Brisko())
        if (p.extra != ID_BRISKO_THREAD_LAUNCH &&
            (p.extra == ID_BRISKO_THREAD_ENDED || p.text.StartsWith("Connection failed") ||
             p.text.StartsWith("Offline error")))
          ended = true;
      return ended && CIPGlue::GetLiveCount() == 0;
    });
    return m_frame.Brisko();
  }

  static int Count(const std::vector<RecordedPost>& posts, long sub) {
    int n = 0;
    for (const RecordedPost& p : posts) n += p.extra == sub;
    return n;
  }

  // The stand-in browser's process id (first recorded field).
  int BrowserPid() {
    std::vector<std::string> lines = WaitForRecords(1);
    return lines.empty() ? -1 : atoi(lines[0].c_str());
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

TEST_F(BriskoTest, HandShakeFindsTheBrowserWhenTheFrameDoesNotKnowItsId) {
  // The 250 ms search: not run, run until the browser is found (its command
  // line can show a moment after its start on a loaded machine), or run out
  // through its 75 attempts.
  enum Search { kNoSearch, kFound, kGivesUp };
  struct Case {
    const char* what;
    std::function<int(const wxString&)> launch;
    Search search;
    const char* error;    // the hand-shake's own 90104, if any
  } cases[] = {
      {"frame knows the id", StartCommand, kNoSearch, nullptr},
      {"frame started it without the id", [](const wxString& c) { StartCommand(c); return -1; }, kFound, nullptr},
      {"nothing started", [](const wxString&) { return -1; }, kGivesUp, "Brisko launch sync error."},
      {"the start failed", [](const wxString&) { return 0; }, kNoSearch,
       "Brisko launch error: the browser could not be started."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_sleeps.clear();
    std::remove(RecordFile().fn_str());
    std::remove((RecordFile() + ".stop").fn_str());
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

  // No browser to be found: the search's error, then the session's.
  m_frame.ClearForTest();
  m_frame.launch = [](const wxString&) { return -1; };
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

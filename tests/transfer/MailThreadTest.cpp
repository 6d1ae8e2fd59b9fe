// The transfer thread over loopback: tries with pauses, cancel at any moment,
// the concurrent receive on a second connection, the high-priority flag, the
// per-file strategy, and exactly one result event per started thread.
#include "transfer/MailSessionFixture.h"
#include "support/FileFaults.h"
#include "support/FullListener.h"
#include "support/PlantedFiles.h"
#include "support/RecordingClock.h"
#include "support/RefusedDeletes.h"
#include "support/RobotHookScope.h"
#include "support/Wait.h"

#include "connection/LinkOwner.h"
#include "peers/RegularProvider.h"
#include "transfer/MailThread.h"
#include "transfer/RobotHook.h"
#include "transfer/SubAccounts.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class Threads : public MailSession {
 protected:
  std::mutex mtx;
  std::condition_variable cv;
  std::vector<int> sleeps;                 // every pause step the thread asked for
  std::function<void(int)> onSleep;        // runs on the transfer thread at each step

  void SetUp() override {
    MailSession::SetUp();
    SetMailThreadSleepHook([this](int ms) {
      std::function<void(int)> f;
      {
        std::lock_guard<std::mutex> l(mtx);
        sleeps.push_back(ms);
        f = onSleep;
      }
      if (f) f(ms);
    });
  }

  void TearDown() override {
    for (int i = 0; i < 3000 && CMailThread::GetLiveCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CMailThread::GetLiveCount(), 0);
    SetMailThreadSleepHook(nullptr);
  }

  void Tries(bool persist, unsigned attempts, unsigned secs) {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_DUN.persist = persist;
    reg->m_DUN.attempts = attempts;
    reg->m_DUN.secs = secs;
    reg->WriteDUNInfo();
  }
  void Concurrency(bool on) {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.concurrency = on;
    reg->WriteMailInfo();
  }
  void WrongPassword() {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Gateway.password = "not-the-password";
    reg->WriteGatewayInfo();
  }

  std::vector<long> Results() {
    std::vector<long> out;
    for (const RecordedPost& p : env.ctx().Posts())
      if (p.id == ID_MAIL_THREAD_MSG) {
        EXPECT_EQ(p.target, POST_TO_FRAME);
        out.push_back(p.extra);
      }
    return out;
  }

  // Waits for the thread's result and for the thread to be gone; then every
  // result event it posted.
  std::vector<long> WaitResult(int seconds = kPatienceMs / 1000) {
    auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Results().empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (CMailThread::GetLiveCount() > 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Results();
  }

  std::vector<long> RunThread() {
    new CMailThread(nullptr);
    return WaitResult();
  }

  size_t ConLogLines() { return Lines(ReadFileBytes(env.Path("connection.csv"))).size(); }

  // The last n lines of the log that are not blank, oldest first.
  static std::vector<std::string> LastLines(const std::string& log, size_t n) {
    std::vector<std::string> out;
    for (const std::string& l : Lines(log))
      if (l.find_first_not_of(" \r") != std::string::npos) out.push_back(l);
    if (out.size() > n) out.erase(out.begin(), out.end() - (long)n);
    while (out.size() < n) out.insert(out.begin(), std::string());
    return out;
  }
  static bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }

  // The connection on which a command went out (-1: none).
  int ConnectionOf(const std::string& command) {
    for (int c = 0; c < server.Connections(); ++c)
      if (server.ReceivedOn(c).find(command) != std::string::npos) return c;
    return -1;
  }

  bool SawCommand(const std::string& prefix) {
    for (const std::string& c : server.Commands())
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::string Mail(int i) {
    return MailText("skipper@sat.example", "home" + std::to_string(i) + "@land.example",
                    "Log " + std::to_string(i), "All well, day " + std::to_string(i) + "\n");
  }
  std::string Letter(const std::string& to, int i) {
    return MailText("home@land.example", to + "@sat.example", "News " + std::to_string(i),
                    "Letter " + std::to_string(i) + " for " + to + "\n");
  }
  void FillOutbox(int n) {
    for (int i = 0; i < n; ++i) PutOutbox("T" + std::to_string(i) + ".Mail", Mail(i));
  }
  void ExpectUploadedOnce(int n) {
    std::map<std::string, int> seen;
    for (const MailProvider::Entry& e : mail.Uploaded()) ++seen[e.name];
    for (int i = 0; i < n; ++i) EXPECT_EQ(seen["T" + std::to_string(i) + ".Mail"], 1) << i;
    EXPECT_EQ(OutboxCount(), 0u);
  }
};

TEST_F(Threads, PersistOffMakesOneTryThatSendsAndReceives) {
  Tries(false, 5, 185);
  FillOutbox(2);
  mail.Queue("alice", "in1", Letter("alice", 1));
  AppLogLine("CMail", 0, "a line of an earlier program run");
  AppLogBeginRun();
  AppLogLine("CMail", 0, "a line of this run's start");
  std::vector<long> results = RunThread();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_DONE);
  std::string log = AppLogText();
  EXPECT_EQ(CountOf(log, "Attempt 1 of 1"), 1u);
  EXPECT_EQ(CountOf(log, "Attempt 2"), 0u);
  // The first transfer of the program run starts the log afresh, with what
  // the run logged before it.
  EXPECT_EQ(log.find("earlier program run"), std::string::npos);
  EXPECT_NE(Lines(log)[0].find("a line of this run's start"), std::string::npos) << log;
  EXPECT_NE(log.find("Opening connection to 127.0.0.1"), std::string::npos);
  EXPECT_NE(log.find("Mail transaction complete"), std::string::npos);
  EXPECT_EQ(CountOf(log, "Finished."), 1u);
  EXPECT_EQ(log.find("Sleeping"), std::string::npos);
  // An open network: nothing is dialled and nothing is hung up.
  EXPECT_EQ(log.find("Connecting to"), std::string::npos);
  EXPECT_EQ(log.find("Hanging up..."), std::string::npos);
  EXPECT_EQ(log.find("Unknown exception"), std::string::npos);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(ConLogLines(), 1u);
  ExpectUploadedOnce(2);
  EXPECT_EQ(Spool("alice").size(), 1u);
  EXPECT_EQ(server.Connections(), 1);
}

// A data file refused before a session, or damaged and set aside before the
// first session of the run empties the log, is named in the log of each
// session it affects; a session that received nothing for want of its users
// file says so in its last lines instead of calling itself complete.
TEST_F(Threads, EachSessionNamesTheRefusedFilesAndEndsSayingWhatItCouldNotDo) {
  Tries(false, 1, 0);
  WriteFileBytes(env.Path("xsubacc.dat"), "no list of sub-accounts");
  CSubAccounts().Read();  // as the program reads it at its start
  ASSERT_NE(AppLogText().find("xsubacc.dat is damaged"), std::string::npos);
  mail.Queue("alice", "in1", Letter("alice", 1));
  ASSERT_EQ(RunThread(), std::vector<long>{ID_MAIL_THREAD_DONE});
  std::string log = AppLogText();
  EXPECT_NE(log.find("xsubacc.dat is damaged"), std::string::npos) << "the emptied log lost it:\n" << log;
  EXPECT_NE(log.find("Mail transaction complete"), std::string::npos) << log;
  EXPECT_EQ(Spool("alice").size(), 1u);

  const wxString passwords = CInit().GetPasswordFile().GetFullPath();
  ASSERT_TRUE(Plant(passwords, Planted::Fifo));
  CInit().GetUserNames();  // read between sessions, as the main window does
  for (int session = 2; session <= 3; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    mail.Queue("bob", "in" + std::to_string(session), Letter("bob", session));
    ASSERT_EQ(RunThread(), std::vector<long>(session, ID_MAIL_THREAD_DONE));
    log = AppLogText();
    const std::string own = log.substr(log.rfind("Attempt 1 of 1"));
    EXPECT_NE(own.find(WxToBytes(passwords) + "\" is no regular file"), std::string::npos) << own;
    const std::string why = "no mail was received: no local user could be read from " + WxToBytes(passwords);
    EXPECT_NE(own.find("Mail transaction incomplete: " + why + "."), std::string::npos) << own;
    EXPECT_EQ(own.find("Mail transaction complete"), std::string::npos) << own;
    const std::vector<std::string> lines = Lines(own);
    ASSERT_FALSE(lines.empty());
    std::string last = lines.back();
    for (size_t i = lines.size(); last.find_first_not_of(" \r") == std::string::npos && i > 1; --i) last = lines[i - 2];
    EXPECT_NE(last.find("Finished, but " + why + "."), std::string::npos) << own;
    EXPECT_TRUE(Spool("bob").empty());
  }
}

TEST_F(Threads, PersistOffFailingTryPostsFailedOnce) {
  Tries(false, 5, 185);
  WrongPassword();
  FillOutbox(1);
  std::vector<long> results = RunThread();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_FAILED);
  std::string log = AppLogText();
  EXPECT_EQ(CountOf(log, "Attempt 1 of 1"), 1u);
  EXPECT_EQ(CountOf(log, "Finished, but 1 mail stays in the outbox; any mail waiting on the server stays there."), 1u)
      << log;
  EXPECT_EQ(log.find("Sleeping"), std::string::npos);
  // The refused login is explained once and is no "Unknown exception".
  EXPECT_NE(log.find("ERROR: Invalid user name or password"), std::string::npos);
  EXPECT_EQ(log.find("Unknown exception"), std::string::npos);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(OutboxCount(), 1u);
  EXPECT_EQ(ConLogLines(), 1u);
}

TEST_F(Threads, ThreeFailingTriesPauseBetweenThemAndFailOnce) {
  Tries(true, 3, 185);
  WrongPassword();
  FillOutbox(1);
  std::vector<long> results = RunThread();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_FAILED);
  std::string log = AppLogText();
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(CountOf(log, "Attempt " + std::to_string(n) + " of 3"), 1u) << n;
  EXPECT_EQ(CountOf(log, "Sleeping 185 seconds before next attempt"), 2u);
  EXPECT_EQ(CountOf(log, "Finished"), 1u);
  // The last try comes after the last pause line, and its last words close it.
  EXPECT_LT(log.rfind("Sleeping 185"), log.find("Attempt 3 of 3"));
  EXPECT_LT(log.find("Attempt 3 of 3"), log.find("Finished, but 1 mail stays in the outbox"));
  // Two pauses of 185 seconds, in half-second steps.
  EXPECT_EQ(sleeps.size(), 2u * 370u);
  EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](int ms) { return ms == 500; }));
  EXPECT_EQ(ConLogLines(), 3u);
  EXPECT_EQ(OutboxCount(), 1u);
}

TEST_F(Threads, ATryThatFailsIsFollowedByOneThatSendsEverythingOnce) {
  Tries(true, 3, 2);
  FillOutbox(3);
  mail.Queue("bob", "b1", Letter("bob", 1));
  MailProvider::Faults f;
  f.dropUploadAfter = 40;
  mail.SetFaults(f);
  std::vector<long> results = RunThread();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_DONE);
  std::string log = AppLogText();
  EXPECT_EQ(CountOf(log, "Sleeping 2 seconds before next attempt"), 1u);
  EXPECT_EQ(log.find("Attempt 3 of 3"), std::string::npos);
  EXPECT_EQ(sleeps.size(), 4u);
  ExpectUploadedOnce(3);
  EXPECT_EQ(Spool("bob").size(), 1u);
}

// On an open network there is no call for Break to end: a session that
// persists tries again after Break as it would without it.
TEST_F(Threads, BreakLeavesTheTriesOfASessionOnAnOpenNetworkAsSet) {
  Tries(true, 2, 2);
  FillOutbox(1);
  MailProvider::Faults f;
  f.dropUploadAfter = 40;
  mail.SetFaults(f);
  bool pressed = false;
  onSleep = [&](int) {
    if (!pressed) CLinkOwner::Get().ForceDown();
    pressed = true;
  };
  std::vector<long> results = RunThread();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_DONE);
  EXPECT_TRUE(pressed);
  const std::string log = AppLogText();
  EXPECT_EQ(CountOf(log, "Attempt 2 of 2"), 1u) << log;
  EXPECT_EQ(log.find("no further attempt"), std::string::npos) << log;
  ExpectUploadedOnce(1);
}

// A try whose network settings file cannot be read (one open refused, one
// read failed) connects nowhere on values the file did not give: it says why
// and leaves the outbox and the server as they were. The next try reads the
// file and moves the mail, on both connections of a concurrent session.
TEST_F(Threads, ATryWhoseNetworkSettingsCannotBeReadConnectsNowhereAndTheNextMovesTheMail) {
  Tries(true, 2, 3);
  Concurrency(true);
  const std::string netIni = std::string(env.Path("Net.Ini").fn_str());
  int round = 0;
  for (const PassingRefusal& r : kPassingRefusals) {
    SCOPED_TRACE(r.what);
    ++round;
    const std::string mine = "R" + std::to_string(round) + ".Mail";
    PutOutbox(mine, Mail(round));
    mail.Queue("alice", "a" + std::to_string(round), Letter("alice", round));
    const size_t logFrom = AppLogText().size();
    const int connections = server.Connections();
    FailFileCall(netIni, r.call, r.err);
    const std::vector<long> results = RunThread();
    EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the file was never read";
    ASSERT_EQ(results.size(), (size_t)round);
    EXPECT_EQ(results.back(), ID_MAIL_THREAD_DONE);
    const std::string log = AppLogText().substr(logFrom);
    const size_t first = log.find("Attempt 1 of 2"), second = log.find("Attempt 2 of 2");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    const std::string refused = log.substr(first, second - first);
    EXPECT_NE(refused.find("The network settings file " + netIni + " could not be read (" + strerror(r.err) +
                           "): no session or dial runs on values that were not read from it. It is read again "
                           "at the next session"),
              std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("Opening connection"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Sleeping 3 seconds before next attempt"), std::string::npos) << refused;
    EXPECT_NE(log.find("Mail transaction complete", second), std::string::npos) << log;
    // Only the second try connected, once for each direction.
    EXPECT_EQ(server.Connections() - connections, 2);
    size_t sent = 0;
    for (const MailProvider::Entry& e : mail.Uploaded()) sent += e.name == mine;
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(OutboxCount(), 0u);
    EXPECT_EQ(Spool("alice").size(), (size_t)round);
  }
}

// What stands at the network settings file's name and is no file of the
// user's (a link, a FIFO, a file beyond its bound) is a reading that could not
// be made, as the user's own file refused is: every try of every session
// connects nowhere and says why, and it stays where it is. Once a file the
// program can read stands there again, the next session moves the mail.
TEST_F(Threads, WhatIsNoFileAtTheNetworkSettingsNameConnectsNowhereAndEachTrySaysSo) {
  Tries(true, 2, 3);
  const wxString netIni = env.Path("Net.Ini");
  const std::string file = ReadFileBytes(netIni);
  int round = 0;
  for (Planted p : kEveryPlanted) {
    SCOPED_TRACE(PlantedName(p));
    ++round;
    const std::string mine = "P" + std::to_string(round) + ".Mail";
    PutOutbox(mine, Mail(round));
    const int connections = server.Connections();
    ASSERT_TRUE(Plant(netIni, p));
    for (int session = 0; session < 2; ++session) {
      const size_t logFrom = AppLogText().size();
      ASSERT_EQ(RunThread().back(), ID_MAIL_THREAD_FAILED);
      const std::string log = AppLogText().substr(logFrom);
      EXPECT_EQ(CountOf(log, "The network settings file " + WxToBytes(netIni) + " could not be read (it is "), 2u)
          << log;
      EXPECT_EQ(log.find("Opening connection"), std::string::npos) << log;
    }
    EXPECT_EQ(server.Connections(), connections) << "a session connected on the defaults";
    struct stat st;
    EXPECT_EQ(::lstat(netIni.fn_str(), &st), 0) << "it was set aside";
    EXPECT_EQ(OutboxCount(), 1u);
    ASSERT_EQ(::unlink(netIni.fn_str()), 0);
    ASSERT_TRUE(WriteFileBytes(netIni, file));
    ASSERT_EQ(RunThread().back(), ID_MAIL_THREAD_DONE);
    EXPECT_EQ(OutboxCount(), 0u);
    size_t sent = 0;
    for (const MailProvider::Entry& e : mail.Uploaded()) sent += e.name == mine;
    EXPECT_EQ(sent, 1u);
  }
}

// A try reads "Tallora.Ini" once: its session, the receive on a second
// connection, and the crew count kept after them, read that one reading, so
// the file refused from then on changes nothing of the try.
TEST_F(Threads, ATryReadsTalloraIniOnce) {
  Tries(false, 1, 185);
  CSubAccounts crew;
  ASSERT_TRUE(crew.Add("alice", "deck", "deck-pw") && crew.Write());
  const wxString ini = GetAppContext().m_IniPath.GetFullPath();
  const int later = 1000;
  int round = 0;
  for (bool concurrent : {false, true}) {
    Concurrency(concurrent);
    for (const PassingRefusal& r : kPassingRefusals) {
      SCOPED_TRACE(std::string(concurrent ? "two connections, " : "one connection, ") + r.what);
      const std::string n = std::to_string(round++);
      PutOutbox("T" + n + ".Mail", Mail(round));
      mail.Queue("alice", "in" + n, Letter("alice", round));
      FailFileCall(ini, r.call, r.err, later, 1);
      const std::vector<long> results = RunThread();
      EXPECT_EQ(TakeUnmadeFileFaults(), later) << "the try read Tallora.Ini again";
      ASSERT_EQ(results.back(), ID_MAIL_THREAD_DONE);
      EXPECT_EQ(Spool("alice").size(), size_t(round));
      EXPECT_EQ(OutboxCount(), 0u);
    }
  }
  ExpectUploadedOnce(round);
  EXPECT_EQ(GetAppContext().GetTheRegistry()->m_Misc.numcrew, 1);
}

TEST_F(Threads, AttemptsZeroPostsFailedAtOnceWithoutATry) {
  Tries(true, 0, 185);
  FillOutbox(1);
  std::vector<long> results = RunThread();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_FAILED);
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_TRUE(AppLogText().empty());
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(OutboxCount(), 1u);
}

TEST_F(Threads, CancelDuringThePauseEndsItWithinOneStep) {
  Tries(true, 3, 185);
  WrongPassword();
  FillOutbox(1);
  bool inPause = false, cancelled = false;
  onSleep = [&](int) {
    std::unique_lock<std::mutex> l(mtx);
    if (cancelled) return;
    inPause = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(10), [&] { return cancelled; });
  };
  CMailThread* thread = new CMailThread(nullptr);
  {
    std::unique_lock<std::mutex> l(mtx);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return inPause; }));
  }
  thread->Shutdown();  // the thread is held inside its first pause step: alive
  {
    std::lock_guard<std::mutex> l(mtx);
    cancelled = true;
    cv.notify_all();
  }
  std::vector<long> results = WaitResult();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_FAILED);
  EXPECT_EQ(sleeps.size(), 1u);
  std::string log = AppLogText();
  EXPECT_EQ(CountOf(log, "Attempt 1 of 3"), 1u);
  EXPECT_EQ(log.find("Attempt 2 of 3"), std::string::npos);
  // "Sleeping ..." was not the last word: the stop and what stays undone are.
  const std::vector<std::string> last = LastLines(log, 2);
  EXPECT_TRUE(EndsWith(last[0], " Stopped by the user")) << log;
  EXPECT_TRUE(EndsWith(last[1], " Finished, but 1 mail stays in the outbox; any mail waiting on the server stays there."))
      << log;
}

TEST_F(Threads, CancelMidUploadEndsTheTryAndKeepsTheMail) {
  server.UseForSessions(600, 5);  // a cancel that did not work would wait this long
  Tries(true, 3, 185);
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Filt.outcutoffsize = "20000";  // KB: the big mail passes the filter
  reg->WriteFiltInfo();
  // Incompressible, so the batch is larger than the socket buffers.
  std::mt19937 rng(7);
  std::string body;
  for (int i = 0; i < 6 * 1024 * 1024; ++i) body += (char)(rng() & 0xFF);
  PutOutbox("Big.Mail", MailText("skipper@sat.example", "home@land.example", "Photos", body));
  // The server takes the command and reads nothing more.
  TestProvider::Reply stall;
  stall.stall = true;
  server.Script("xsend", stall);
  // The cancel comes while the thread is inside a socket wait of the upload,
  // which lasts until the cancel has been made.
  RecordingClock clock;
  std::mutex waitMtx;
  std::condition_variable waitCv;
  bool waiting = false, cancelled = false;
  int waitsAtCancel = 0;
  clock.OnWait([&] {
    if (!SawCommand("xsend")) return;
    std::unique_lock<std::mutex> l(waitMtx);
    if (waiting) return;
    waiting = true;
    waitsAtCancel = clock.Waits();
    waitCv.notify_all();
    waitCv.wait(l, [&] { return cancelled; });
  });
  CMailThread* thread = new CMailThread(nullptr);
  {
    std::unique_lock<std::mutex> l(waitMtx);
    EXPECT_TRUE(waitCv.wait_for(l, std::chrono::milliseconds(kPatienceMs), [&] { return waiting; }))
        << "the upload never waited";
  }
  thread->Shutdown();
  {
    std::lock_guard<std::mutex> l(waitMtx);
    cancelled = true;
    waitCv.notify_all();
  }
  std::vector<long> results = WaitResult();
  // The wait under way when the cancel came was the last one.
  EXPECT_EQ(clock.Waits(), waitsAtCancel);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_FAILED);
  EXPECT_EQ(OutboxCount(), 1u);
  std::string log = AppLogText();
  EXPECT_EQ(log.find("Attempt 2 of 3"), std::string::npos);
  EXPECT_TRUE(sleeps.empty());
  server.Release();
}

TEST_F(Threads, CancelBeforeTheTransferObjectExistsStopsTheTry) {
  Tries(true, 3, 185);
  FillOutbox(1);
  CMailThread* thread;
  {
    // Holding the lock keeps the new thread before its first transfer object.
    wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
    thread = new CMailThread(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    thread->Shutdown();
  }
  std::vector<long> results = WaitResult();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_FAILED);
  EXPECT_FALSE(SawCommand("xsend"));
  EXPECT_TRUE(mail.Uploaded().empty());
  EXPECT_EQ(OutboxCount(), 1u);
  EXPECT_EQ(AppLogText().find("Attempt 2"), std::string::npos);
  EXPECT_TRUE(sleeps.empty());
}

// Send on one connection while the same account receives on another: the
// upload is held until that account's download has started elsewhere, which
// only a concurrent session can satisfy.
TEST_F(Threads, ConcurrentSessionSendsOnOneConnectionAndReceivesOnTheOther) {
  Tries(false, 1, 185);
  Concurrency(true);
  CInit().AddUser("skipper", "sk1pper");
  FillOutbox(3);
  mail.Queue("skipper", "s1", Letter("skipper", 1));
  mail.Queue("alice", "a1", Letter("alice", 1));
  mail.Queue("carol", "c1", Letter("carol", 1));
  std::mutex m;
  std::condition_variable seen;
  bool skipperReceiving = false;
  std::atomic<bool> overlapped{false};
  TestProvider::Handler xget = server.HandlerFor("xget");
  TestProvider::Handler xsend = server.HandlerFor("xsend");
  server.On("xget", [&, xget](TestProvider::Conn& c, const std::string& line) {
    if (c.user == "skipper") {
      std::lock_guard<std::mutex> l(m);
      skipperReceiving = true;
      seen.notify_all();
    }
    xget(c, line);
  });
  server.On("xsend", [&, xsend](TestProvider::Conn& c, const std::string& line) {
    {
      std::unique_lock<std::mutex> l(m);
      overlapped = seen.wait_for(l, std::chrono::seconds(10), [&] { return skipperReceiving; });
    }
    xsend(c, line);
  });
  std::vector<long> results = RunThread();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_DONE);
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(server.Connections(), 2);
  int sender = ConnectionOf("xsend "), receiver = ConnectionOf("xget ");
  ASSERT_GE(sender, 0);
  ASSERT_GE(receiver, 0);
  EXPECT_NE(sender, receiver);
  EXPECT_NE(server.ReceivedOn(sender).find("login skipper "), std::string::npos);
  EXPECT_NE(server.ReceivedOn(receiver).find("login skipper "), std::string::npos);
  EXPECT_EQ(server.ReceivedOn(sender).find("xget "), std::string::npos);
  // Both connections said goodbye.
  EXPECT_NE(server.ReceivedOn(sender).find("BYE\r\n"), std::string::npos);
  EXPECT_NE(server.ReceivedOn(receiver).find("BYE\r\n"), std::string::npos);
  ExpectUploadedOnce(3);
  EXPECT_EQ(Spool("skipper").size(), 1u);
  EXPECT_EQ(Spool("alice").size(), 1u);
  EXPECT_EQ(Spool("carol").size(), 1u);
  EXPECT_EQ(mail.Waiting("skipper") + mail.Waiting("alice") + mail.Waiting("carol"), 0u);
}

TEST_F(Threads, AFailedConcurrentReceiveFailsTheTry) {
  Tries(true, 2, 3);
  Concurrency(true);
  FillOutbox(2);
  mail.Queue("alice", "a1", Letter("alice", 1));
  MailProvider::Faults f;
  f.dropDownloadAfter = 20;
  mail.SetFaults(f);
  std::vector<long> results = RunThread();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_DONE);
  std::string log = AppLogText();
  // The first try sent everything but could not receive: it failed, and the
  // second try received what the first could not.
  EXPECT_EQ(CountOf(log, "Attempt 1 of 2"), 1u);
  EXPECT_EQ(CountOf(log, "Sleeping 3 seconds before next attempt"), 1u);
  EXPECT_EQ(CountOf(log, "Attempt 2 of 2"), 1u);
  EXPECT_EQ(sleeps.size(), 6u);
  ExpectUploadedOnce(2);
  EXPECT_EQ(Spool("alice").size(), 1u);
  EXPECT_EQ(mail.Waiting("alice"), 0u);
}

TEST_F(Threads, TheHighPriorityFlagForcesASequentialTryAndIsCleared) {
  Tries(false, 1, 185);
  Concurrency(true);
  GetAppContext().GetTheRegistry()->SetHighPriorityMesg();
  FillOutbox(1);
  mail.Queue("alice", "a1", Letter("alice", 1));
  std::vector<long> results = RunThread();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_DONE);
  EXPECT_EQ(server.Connections(), 1);
  std::string one = server.ReceivedOn(0);
  EXPECT_LT(one.find("xsend "), one.find("xget "));
  ExpectUploadedOnce(1);
  EXPECT_EQ(Spool("alice").size(), 1u);
  CRegistry* reg = GetAppContext().GetTheRegistry();
  EXPECT_FALSE(reg->m_Misc.hiprioritymsg);
  reg->Create();  // and so it stays in the settings file
  EXPECT_FALSE(reg->m_Misc.hiprioritymsg);
}

// Every way a session falls short ends saying what stays undone (what stays in
// the outbox as it is at the end, what stays on the server, what could not be
// delivered), never "Mail transaction complete" or a bare "Finished."; a stop
// says what stopped it, never a time-out.
enum class Fault {
  ConcurrentDownloadDropped,  // [Mail] concurrency=1, the second connection drops mid-block
  LoginRefused,               // the provider refuses the main identity
  UserLoginRefused,           // the provider refuses a local user's login in the receive phase
  DownloadReset,              // the connection is reset mid-block
  UploadReset,                // the connection is reset mid-upload
  UploadRefused,              // the provider answers the whole batch with "NACK"
  StopInStalledUpload,        // the user's Stop while the upload is stalled
  ProgramEndInStalledUpload,  // the program's end while the upload is stalled
  StopInStalledPerFileUpload,  // [Mail] blockrestart=0: the user's Stop while the files sent wait for "ACK"
                               // (which then comes)
  MailAddedDuringSession,      // a mail is put in the outbox while the upload goes
  LinkInOutbox,                // a link at a mail's name stays in the outbox
  TwoDeliveriesFail,           // two mails cannot be copied into their spool
  TwoDeliveriesFailPerFile,    // the same in [Mail] blockrestart=0
};

struct ShortCase {
  const char* name;
  Fault fault;
  long result;        // ID_MAIL_THREAD_DONE or ID_MAIL_THREAD_FAILED
  const char* cause;  // a line of the log that says what went wrong (may be empty)
  const char* stopLine;  // the line before the last, for a stop (may be empty)
  const char* undone;    // the last line: "Finished, but <undone>."
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class FallsShort : public Threads, public ::testing::WithParamInterface<ShortCase> {
 protected:
  // What the test does once the upload stalls.
  struct AtStall {
    bool wait = false;                        // the case waits for the stall
    t_CancelReason stopWith = CANCEL_UNSAID;  // stops the session with this reason, unless unsaid
    bool held = false;  // the stop waits for the provider's answer, which comes once the stop said so
    bool addMail = false;  // a mail is put in the outbox, then the upload goes on
  };

  // Sets the world of the case up.
  AtStall Arrange(Fault f) {
    MailProvider::Faults faults;
    AtStall at;
    switch (f) {
      case Fault::ConcurrentDownloadDropped:
        Concurrency(true);
        FillOutbox(1);
        mail.Queue("alice", "a1", Letter("alice", 1));
        faults.dropDownloadAfter = 20;
        break;
      case Fault::LoginRefused:
        WrongPassword();
        FillOutbox(2);
        mail.Queue("alice", "a1", Letter("alice", 1));
        break;
      case Fault::UserLoginRefused:
        FillOutbox(1);
        server.AddAccount("bob", "another-password");
        mail.Queue("alice", "a1", Letter("alice", 1));
        mail.Queue("carol", "c1", Letter("carol", 1));
        break;
      case Fault::DownloadReset:
        FillOutbox(1);
        mail.Queue("alice", "a1", Letter("alice", 1));
        faults.dropDownloadAfter = 20;
        faults.dropsReset = true;
        break;
      case Fault::UploadReset:
        PutOutbox("Big.Mail", MailText("skipper@sat.example", "home@land.example", "Big",
                                       IncompressibleText(64 * 1024, 5)));
        faults.dropUploadAfter = 20000;
        faults.dropsReset = true;
        break;
      case Fault::UploadRefused:
        FillOutbox(2);
        faults.refuseNextUpload = true;
        break;
      case Fault::StopInStalledUpload:
      case Fault::ProgramEndInStalledUpload:
      case Fault::MailAddedDuringSession:
        // 174 KB that bzip2 cannot shrink much; the line stops carrying after 20000 bytes.
        PutOutbox("Big.Mail", MailText("skipper@sat.example", "home@land.example", "Big",
                                       IncompressibleText(174 * 1024, 28)));
        mail.Queue("alice", "a1", Letter("alice", 1));
        faults.stallUploadAfter = 20000;
        at.wait = true;
        if (f == Fault::MailAddedDuringSession)
          at.addMail = true;
        else
          at.stopWith = f == Fault::StopInStalledUpload ? CANCEL_BY_USER : CANCEL_PROGRAM_END;
        break;
      case Fault::StopInStalledPerFileUpload:
        PerFile();
        // The provider takes the file whole, and its answer does not come
        // before the test lets it; no time-out ends the wait first.
        server.UseForSessions(900, 5);
        PutOutbox("Small.Mail", Mail(1));
        faults.stallUploadAfter = 0;
        at.wait = true;
        at.stopWith = CANCEL_BY_USER;
        at.held = true;
        break;
      case Fault::LinkInOutbox:
        FillOutbox(1);
        EXPECT_TRUE(Plant(OutBox() + "zero.Mail", Planted::LinkToZero));
        break;
      case Fault::TwoDeliveriesFailPerFile:
        PerFile();
        // fall through
      case Fault::TwoDeliveriesFail:
        mail.Queue("alice", "a1", Letter("alice", 1));
        mail.Queue("alice", "a2", Letter("alice", 2));
        WriteFileBytes(env.Path("alice"), "not a folder");  // every copy for alice fails
        break;
    }
    mail.SetFaults(faults);
    return at;
  }
  void PerFile() {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.blockrestart = false;
    reg->WriteMailInfo();
  }
};

TEST_P(FallsShort, TheSessionEndsSayingWhatStaysUndone) {
  const ShortCase& c = GetParam();
  Tries(false, 1, 0);
  const AtStall at = Arrange(c.fault);
  CMailThread* thread = new CMailThread(nullptr);
  const bool stop = at.stopWith != CANCEL_UNSAID;
  if (at.wait) {
    ASSERT_TRUE(mail.WaitForUploadStall(kPatienceMs));
    if (at.addMail) {
      PutOutbox("Late.Mail", Mail(9));
      mail.ReleaseUpload();
    } else {
      thread->Shutdown(at.stopWith);
    }
    if (at.held) {
      // The stop says at once why the session goes on waiting; then the
      // answer comes, and what it acknowledges leaves the outbox.
      EXPECT_TRUE(WaitUntil([&] { return AppLogText().find(c.cause) != std::string::npos; })) << AppLogText();
      EXPECT_TRUE(Results().empty()) << "the stop did not wait for the answer";
      mail.ReleaseUpload();
    }
  }
  EXPECT_EQ(WaitResult(), std::vector<long>{c.result});
  if (stop && !at.held) {
    // The provider's handler ends with the test: it has read what arrived
    // (or, the line's buffers having taken it all, the whole batch) before
    // the provider goes.
    const int batches = mail.UploadBatches();
    mail.ReleaseUpload();
    EXPECT_TRUE(WaitUntil([&] { return mail.PartialUpload("skipper") >= 20000 || mail.UploadBatches() > batches; }));
  }
  const std::string log = AppLogText();
  EXPECT_EQ(log.find("Mail transaction complete"), std::string::npos) << log;
  std::string lower = log;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  EXPECT_EQ(lower.find("timeout"), std::string::npos) << "a time-out that was none:\n" << log;
  if (*c.cause) {
    EXPECT_NE(log.find(c.cause), std::string::npos) << log;
  }
  const std::vector<std::string> last = LastLines(log, 2);
  if (*c.stopLine) {
    EXPECT_TRUE(EndsWith(last[0], std::string(" ") + c.stopLine)) << log;
  }
  EXPECT_TRUE(EndsWith(last[1], std::string(" Finished, but ") + c.undone + ".")) << log;
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, FallsShort,
    ::testing::Values(
        ShortCase{"ConcurrentDownloadDropped", Fault::ConcurrentDownloadDropped, ID_MAIL_THREAD_FAILED,
                  "The mail could not be received on the second connection", "",
                  "the mail of alice stays on the server; any mail waiting for bob, carol stays on the server"},
        ShortCase{"LoginRefused", Fault::LoginRefused, ID_MAIL_THREAD_FAILED, "ERROR: Invalid user name or password", "",
                  "2 mails stay in the outbox; any mail waiting on the server stays there"},
        ShortCase{"UserLoginRefused", Fault::UserLoginRefused, ID_MAIL_THREAD_FAILED, "Receiving mail for bob", "",
                  "any mail waiting for bob, carol stays on the server"},
        ShortCase{"DownloadReset", Fault::DownloadReset, ID_MAIL_THREAD_FAILED, "Receiving mail for alice", "",
                  "the mail of alice stays on the server; any mail waiting for bob, carol stays on the server"},
        ShortCase{"UploadReset", Fault::UploadReset, ID_MAIL_THREAD_FAILED, "Sending mail size", "",
                  "1 mail stays in the outbox; any mail waiting on the server stays there"},
        ShortCase{"UploadRefused", Fault::UploadRefused, ID_MAIL_THREAD_DONE, "Mail transaction incomplete: 2 mails stay in the outbox.", "",
                  "2 mails stay in the outbox"},
        ShortCase{"StopInStalledUpload", Fault::StopInStalledUpload, ID_MAIL_THREAD_FAILED, "", "Stopped by the user",
                  "1 mail stays in the outbox; any mail waiting on the server stays there"},
        ShortCase{"ProgramEndInStalledUpload", Fault::ProgramEndInStalledUpload, ID_MAIL_THREAD_FAILED, "",
                  "Stopped because the program is ending",
                  "1 mail stays in the outbox; any mail waiting on the server stays there"},
        ShortCase{"StopInStalledPerFileUpload", Fault::StopInStalledPerFileUpload, ID_MAIL_THREAD_FAILED,
                  "Stopped by the user; the session waits for the server's answer for the files already sent (at "
                  "most 900 seconds), so that nothing is sent or delivered twice",
                  "Stopped by the user", "any mail waiting for alice, bob, carol stays on the server"},
        ShortCase{"MailAddedDuringSession", Fault::MailAddedDuringSession, ID_MAIL_THREAD_DONE,
                  "Mail transaction incomplete: 1 mail stays in the outbox.", "", "1 mail stays in the outbox"},
        ShortCase{"LinkInOutbox", Fault::LinkInOutbox, ID_MAIL_THREAD_DONE,
                  "Mail transaction incomplete: zero.Mail stays in the outbox.",
                  "Mail transaction incomplete: zero.Mail stays in the outbox.", "zero.Mail stays in the outbox"},
        ShortCase{"TwoDeliveriesFail", Fault::TwoDeliveriesFail, ID_MAIL_THREAD_DONE, "ERROR: Mail Delivery failed",
                  "Mail transaction incomplete: 2 mails could not be delivered.", "2 mails could not be delivered"},
        ShortCase{"TwoDeliveriesFailPerFile", Fault::TwoDeliveriesFailPerFile, ID_MAIL_THREAD_DONE,
                  "ERROR: Mail Delivery failed", "Mail transaction incomplete: 2 mails could not be delivered.",
                  "2 mails could not be delivered"}),
    [](const ::testing::TestParamInfo<ShortCase>& info) { return std::string(info.param.name); });

// The send phase's work that needs no link is done while none is held: the
// mails sent at an earlier session are settled and the outbox is listed
// before the connection opens, and the mails sent in the try leave the
// outbox, with their usage lines, once the session has said "BYE" and let
// go of the link.
TEST_F(Threads, TheSendPhasesWorkThatNeedsNoLinkIsDoneWithoutIt) {
  Tries(false, 1, 0);
  PutOutbox("T0.Mail", Mail(0));
  {
    // Sent, and its delete refused: recorded so, for the try to delete.
    RefusedDeletes refuse;
    refuse.Refuse("T0.Mail");
    ASSERT_TRUE(RunSession(true, false));
  }
  ASSERT_TRUE(wxFileExists(OutBox() + "T0.Mail"));
  for (int i = 1; i < 3; ++i) PutOutbox("T" + std::to_string(i) + ".Mail", Mail(i));
  std::atomic<int> atBye{-1};
  // This server leaves the connection for the client to close after "BYE",
  // so it sees when the session lets go of it.
  server.On("BYE", [&](TestProvider::Conn& c, const std::string&) {
    int there = 0;
    for (int i = 1; i < 3; ++i) there += ::access(PathBytes(OutBox() + wxString::Format("T%d.Mail", i)).c_str(), F_OK) == 0;
    atBye = there;
    c.Send("BYE\r\n");
  });
  // At the first delete of a mail sent in the try: has the session closed
  // its connection (the link let go)? The server is asked under a deadline.
  struct AtDelete {
    TestProvider& server;
    std::atomic<int> closed{-1};
    static int Gate(const std::string& path, void* data) {
      AtDelete* self = static_cast<AtDelete*>(data);
      const std::string name = path.substr(path.rfind('/') + 1);
      int unasked = -1;
      if ((name == "T1.Mail" || name == "T2.Mail") && self->closed == -1)
        self->closed.compare_exchange_strong(
            unasked, self->server.WaitForClosed(self->server.Connections() - 1, 5000) ? 1 : 0);
      return 0;
    }
  } atDelete{server};
  AppLogTruncate();
  SetUnlinkGate(&AtDelete::Gate, &atDelete);
  std::vector<long> results = RunThread();
  SetUnlinkGate(nullptr, nullptr);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_DONE);
  EXPECT_EQ(atDelete.closed.load(), 1) << "the sent mails were deleted before the connection was closed";
  const std::string log = AppLogText();
  const size_t settled = log.find("T0.Mail was sent at an earlier session; it is deleted now, not sent again");
  const size_t opening = log.find("Opening connection to");
  ASSERT_NE(settled, std::string::npos) << log;
  ASSERT_NE(opening, std::string::npos) << log;
  EXPECT_LT(settled, opening) << log;
  EXPECT_EQ(atBye.load(), 2) << "the sent mails were deleted while the link was held";
  ExpectUploadedOnce(3);
  EXPECT_EQ(UsageLines("Send").size(), 3u);
}

// A "BYE" the line breaks ends the try in failure after the mails went and
// were acknowledged: their usage lines and deletes still come before the
// try's last words (a refused delete said there), and those words count no
// sent mail as staying in the outbox.
TEST_F(Threads, ASessionWhoseByeBreaksStillFinishesItsSentMailsBeforeItsLastWords) {
  Tries(false, 1, 0);
  for (int i = 0; i < 2; ++i) PutOutbox("T" + std::to_string(i) + ".Mail", Mail(i));
  server.On("BYE", [](TestProvider::Conn& c, const std::string&) { c.Reset(); });
  AppLogTruncate();
  std::vector<long> results;
  {
    RefusedDeletes refuse;
    refuse.Refuse("T0.Mail");
    results = RunThread();
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ID_MAIL_THREAD_FAILED);
  const std::string log = AppLogText();
  EXPECT_EQ(mail.Uploaded().size(), 2u);
  EXPECT_EQ(UsageLines("Send").size(), 2u);
  // Recorded as sent, its delete refused: it waits for nothing.
  EXPECT_TRUE(wxFileExists(OutBox() + "T0.Mail"));
  EXPECT_FALSE(wxFileExists(OutBox() + "T1.Mail"));
  const size_t refused = log.find("Could not delete the sent file " + WxToBytes(OutBox()) + "T0.Mail");
  const size_t finished = log.find("Finished");
  ASSERT_NE(refused, std::string::npos) << log;
  ASSERT_NE(finished, std::string::npos) << log;
  EXPECT_LT(refused, finished) << log;
  EXPECT_EQ(log.find("in the outbox", finished), std::string::npos) << log;
}

// The mail of a block the session acknowledged lands once the session has
// let go of the link, for every local user and on the second connection of
// [Mail] concurrency alike, however the try ends: the provider has seen
// "BYE" (when the try got that far) and each connection closed before the
// first mail reaches a spool. The try's last words count what could not be
// delivered, and the next try delivers what stayed, once.
enum class AfterLink {
  AllWell,
  LoginRefusedAfterAlice,  // bob's login is refused once alice's block was acknowledged
  AckLost,                 // the provider closes the connection on alice's "ACK", keeping her block
  SpoolRefused,            // alice's spool cannot be made
  StopAtFirstMail,         // the user's Stop as the first mail is looked at
  EndAtFirstMail,          // the program's end as the first mail is looked at
};

struct AfterLinkCase {
  const char* name;
  bool concurrency;
  AfterLink what;
  bool bye;           // the session said "BYE" before the delivery
  long result;        // of the first try
  const char* undone;  // the first try's last line: "Finished, but <undone>." (empty: "Finished.")
};

void PrintTo(const AfterLinkCase& c, std::ostream* os) { *os << c.name; }

class DeliveredAfterTheLink : public Threads, public ::testing::WithParamInterface<AfterLinkCase> {
 protected:
  // The robot's look at each received mail, on the thread that delivers it.
  struct Look : IMailRobotHook {
    DeliveredAfterTheLink& test;
    bool bye = true;
    t_CancelReason stopAtFirst = CANCEL_UNSAID;  // a stop as the first mail is looked at, when set
    std::atomic<CMailThread*> thread{nullptr};
    std::atomic<int> calls{0}, held{0}, landedBefore{-1};
    explicit Look(DeliveredAfterTheLink& t) : test(t) {}
    int BigMailHook(const wxString&) override {
      const bool first = ++calls == 1;
      for (int c = 0; c < test.server.Connections(); ++c) {
        // A session that said "BYE" has closed the connection or is about
        // to, which the provider may see a moment later.
        const bool saidBye = test.server.ReceivedOn(c).find("BYE\r\n") != std::string::npos;
        if ((bye && !saidBye) || !test.server.WaitForEnded(c, bye && !saidBye ? 0 : kPatienceMs)) ++held;
      }
      if (first) {
        int landed = 0;
        for (const std::string& u : test.users) landed += (int)test.Spool(u).size();
        landedBefore = landed;
        if (stopAtFirst != CANCEL_UNSAID && WaitUntil([&] { return thread.load() != nullptr; }))
          thread.load()->Shutdown(stopAtFirst);
      }
      return 0;
    }
  };
};

TEST_P(DeliveredAfterTheLink, WhenTheSessionHasLetGoOfTheLink) {
  const AfterLinkCase& c = GetParam();
  Tries(false, 1, 0);
  Concurrency(c.concurrency);
  FillOutbox(1);
  for (const std::string& u : users) mail.Queue(u, u + "1", Letter(u, 1));
  // This server leaves the connection for the client to close after "BYE".
  server.On("BYE", [](TestProvider::Conn& conn, const std::string&) { conn.Send("BYE\r\n"); });
  Look look(*this);
  look.bye = c.bye;
  look.stopAtFirst = c.what == AfterLink::StopAtFirstMail  ? CANCEL_BY_USER
                     : c.what == AfterLink::EndAtFirstMail ? CANCEL_PROGRAM_END
                                                           : CANCEL_UNSAID;
  switch (c.what) {
    case AfterLink::AllWell: break;
    case AfterLink::LoginRefusedAfterAlice: server.AddAccount("bob", "another-password"); break;
    case AfterLink::AckLost: {
      MailProvider::Faults f;
      f.loseDownloadAck = true;
      mail.SetFaults(f);
      break;
    }
    case AfterLink::SpoolRefused: WriteFileBytes(env.Path("alice"), "not a folder"); break;
    case AfterLink::StopAtFirstMail:
    case AfterLink::EndAtFirstMail: break;
  }
  RobotHookScope hook(&look);
  AppLogTruncate();
  look.thread = new CMailThread(nullptr);
  EXPECT_EQ(WaitResult(), std::vector<long>{c.result});
  EXPECT_GT(look.calls.load(), 0);
  EXPECT_EQ(look.held.load(), 0) << "a mail was delivered while the session held the link";
  EXPECT_EQ(look.landedBefore.load(), 0);
  const std::string log = AppLogText();
  std::string undone = c.undone;
  const std::string tmp = WxToBytes(CInit().GetTmpPath().GetPath());
  for (size_t at = undone.find("{tmp}"); at != std::string::npos; at = undone.find("{tmp}"))
    undone.replace(at, 5, tmp);
  EXPECT_TRUE(EndsWith(LastLines(log, 1)[0], undone.empty() ? " Finished." : " Finished, but " + undone + "."))
      << log;
  if (c.what == AfterLink::StopAtFirstMail) {
    // Off the link a Stop saves nothing: the mail lands now, not on the
    // next session's link.
    for (const std::string& u : users) EXPECT_EQ(Spool(u).size(), 1u) << u;
  }
  if (c.what == AfterLink::EndAtFirstMail) {
    // The first mail was looked at before the end: it landed. The log says
    // why the others stay.
    EXPECT_NE(log.find("Stopped because the program is ending; the mail received for bob stays in " + tmp +
                       ", and the next session delivers it"),
              std::string::npos)
        << log;
    EXPECT_EQ(Spool("alice").size(), 1u);
    EXPECT_EQ(Spool("bob").size() + Spool("carol").size(), 0u);
  }

  // The next try, with nothing in the way, delivers what stayed, and no mail
  // twice.
  if (c.what == AfterLink::SpoolRefused) {
    ASSERT_TRUE(wxRemoveFile(env.Path("alice")));
  }
  if (c.what == AfterLink::LoginRefusedAfterAlice) server.AddAccount("bob", "bob-pw");
  SetMailRobotHook(hook.Before());
  const std::vector<long> both = RunThread();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], ID_MAIL_THREAD_DONE) << AppLogText();
  for (const std::string& u : users) {
    const std::map<std::string, std::string> spool = Spool(u);
    ASSERT_EQ(spool.size(), 1u) << u;
    EXPECT_EQ(spool.begin()->second, Letter(u, 1)) << u;
    EXPECT_EQ(mail.Waiting(u), 0u) << u;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryUserAndConnection, DeliveredAfterTheLink,
    ::testing::Values(
        AfterLinkCase{"AllWell", false, AfterLink::AllWell, true, ID_MAIL_THREAD_DONE, ""},
        AfterLinkCase{"AllWellOnTheSecondConnection", true, AfterLink::AllWell, true, ID_MAIL_THREAD_DONE, ""},
        AfterLinkCase{"LoginRefusedAfterAlice", false, AfterLink::LoginRefusedAfterAlice, false,
                      ID_MAIL_THREAD_FAILED, "any mail waiting for bob, carol stays on the server"},
        AfterLinkCase{"LoginRefusedAfterAliceOnTheSecondConnection", true, AfterLink::LoginRefusedAfterAlice, false,
                      ID_MAIL_THREAD_FAILED, "any mail waiting for bob, carol stays on the server"},
        AfterLinkCase{"AckLost", false, AfterLink::AckLost, false, ID_MAIL_THREAD_FAILED,
                      "any mail waiting for bob, carol stays on the server"},
        AfterLinkCase{"SpoolRefused", false, AfterLink::SpoolRefused, true, ID_MAIL_THREAD_DONE,
                      "1 mail could not be delivered"},
        AfterLinkCase{"SpoolRefusedOnTheSecondConnection", true, AfterLink::SpoolRefused, true, ID_MAIL_THREAD_DONE,
                      "1 mail could not be delivered"},
        AfterLinkCase{"StopAtFirstMail", false, AfterLink::StopAtFirstMail, true, ID_MAIL_THREAD_DONE, ""},
        AfterLinkCase{"EndAtFirstMail", false, AfterLink::EndAtFirstMail, true, ID_MAIL_THREAD_DONE,
                      "the mail received for bob stays in {tmp} until the next session; the mail received for "
                      "carol stays in {tmp} until the next session"}),
    [](const ::testing::TestParamInfo<AfterLinkCase>& info) { return std::string(info.param.name); });

// [Mail] blockrestart off: the per-file strategy runs the try.
TEST_F(Threads, PerFileModeMovesFiveFilesEachWay) {
  for (unsigned writepipe : {1u, 0u}) {
    SCOPED_TRACE(writepipe);
    TestProvider srv;
    srv.UseForSessions(5, 5);
    srv.AddAccount("skipper", "sk1pper");
    for (const std::string& u : users) srv.AddAccount(u, u + "-pw");
    RegularProvider files(srv);
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.blockrestart = false;
    reg->m_Mail.writepipe = writepipe;
    reg->m_Mail.readpipe = 2;
    reg->WriteSatInfo();
    Tries(false, 1, 185);
    FillOutbox(5);
    for (int i = 0; i < 5; ++i) files.Queue("alice", "P" + std::to_string(i) + "w" + std::to_string(writepipe), Letter("alice", i));
    size_t before = Results().size();
    new CMailThread(nullptr);
    auto until = Clock::now() + std::chrono::seconds(30);
    while (Results().size() == before && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (CMailThread::GetLiveCount() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<long> results = Results();
    ASSERT_EQ(results.size(), before + 1);
    EXPECT_EQ(results.back(), ID_MAIL_THREAD_DONE);
    std::vector<std::string> events = files.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "wp 1"), writepipe == 1 ? 5 : 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "wp 5"), writepipe == 0 ? 1 : 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "ACK"), 3);
    EXPECT_EQ(files.Uploaded().size(), 5u);
    EXPECT_EQ(OutboxCount(), 0u);
    EXPECT_EQ(files.Waiting("alice"), 0u);
    std::map<std::string, std::string> spool = Spool("alice");
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(spool["P" + std::to_string(i) + "w" + std::to_string(writepipe) + ".Mail"], Letter("alice", i));
  }
}

}  // namespace

// A start right after a stop: the stopped thread may still be winding down
// (unwinding an acknowledged batch, hanging up). The new session must not touch
// the outbox, the restart files or the link until the old one has ended.
TEST_F(Threads, ASessionStartedWhileAStoppedOneWindsDownWaitsForIt) {
  Tries(true, 2, 1);
  CRegistry* reg = GetAppContext().GetTheRegistry();
  const wxString password = reg->m_Gateway.password;
  WrongPassword();
  FillOutbox(2);
  // The first thread's pause is held here, deaf to the cancel, as a slow
  // wind-down would be.
  bool inPause = false, release = false;
  onSleep = [&](int) {
    std::unique_lock<std::mutex> l(mtx);
    inPause = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  CMailThread* first = new CMailThread(nullptr);
  {
    std::unique_lock<std::mutex> l(mtx);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return inPause; }));
  }
  reg->m_Gateway.password = password;
  reg->WriteGatewayInfo();
  first->Shutdown();
  const int connections = server.Connections();
  new CMailThread(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(server.Connections(), connections) << "the new session ran beside the stopped one";
  EXPECT_TRUE(Results().empty());
  {
    std::lock_guard<std::mutex> l(mtx);
    release = true;
    onSleep = nullptr;
    cv.notify_all();
  }
  auto until = Clock::now() + std::chrono::seconds(30);
  while ((Results().size() < 2 || CMailThread::GetLiveCount() > 0) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Results(), (std::vector<long>{ID_MAIL_THREAD_FAILED, ID_MAIL_THREAD_DONE}));
  ExpectUploadedOnce(2);
}

// A cancelled session that is still waiting for an older one ends with its
// one result and never connects.
TEST_F(Threads, ACancelWhileWaitingForAnOlderSessionEndsIt) {
  Tries(true, 2, 1);
  WrongPassword();
  FillOutbox(1);
  bool inPause = false, release = false;
  onSleep = [&](int) {
    std::unique_lock<std::mutex> l(mtx);
    inPause = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  CMailThread* first = new CMailThread(nullptr);
  {
    std::unique_lock<std::mutex> l(mtx);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return inPause; }));
  }
  first->Shutdown();
  const int connections = server.Connections();
  CMailThread* second = new CMailThread(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  second->Shutdown();
  auto until = Clock::now() + std::chrono::seconds(10);
  while (Results().empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Results(), (std::vector<long>{ID_MAIL_THREAD_FAILED})) << "the waiting session did not end";
  // Stopped before it began, it says so and that everything is as it was.
  const std::vector<std::string> last = LastLines(AppLogText(), 2);
  EXPECT_TRUE(EndsWith(last[0], " Stopped by the user")) << last[0];
  EXPECT_TRUE(EndsWith(last[1], " Finished, but 1 mail stays in the outbox; any mail waiting on the server stays there."))
      << last[1];
  {
    std::lock_guard<std::mutex> l(mtx);
    release = true;
    onSleep = nullptr;
    cv.notify_all();
  }
  until = Clock::now() + std::chrono::seconds(30);
  while ((Results().size() < 2 || CMailThread::GetLiveCount() > 0) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Results(), (std::vector<long>{ID_MAIL_THREAD_FAILED, ID_MAIL_THREAD_FAILED}));
  EXPECT_EQ(server.Connections(), connections);
  EXPECT_EQ(OutboxCount(), 1u);
}

// Stop in the middle of the upload, through the transfer thread's Shutdown as
// the window's Stop calls it: the client ends the connection (no drop, no
// time-out), the next session resumes where the server stopped taking bytes,
// as after a dropped line, and nothing is sent twice.
TEST_F(Threads, AStopDuringTheUploadResumesWhereTheServerStopped) {
  Tries(false, 1, 0);
  Concurrency(false);
  // 174 KB that bzip2 cannot shrink much.
  const std::string big =
      MailText("skipper@sat.example", "home@land.example", "Big", IncompressibleText(174 * 1024, 28));
  PutOutbox("Big.Mail", big);

  // The line stops carrying after 20000 bytes; the user presses Stop.
  MailProvider::Faults f;
  f.stallUploadAfter = 20000;
  mail.SetFaults(f);
  CMailThread* thread = new CMailThread(nullptr);
  ASSERT_TRUE(mail.WaitForUploadStall(kPatienceMs));
  thread->Shutdown();
  EXPECT_EQ(WaitResult(), (std::vector<long>{ID_MAIL_THREAD_FAILED}));
  mail.ReleaseUpload();
  // The server keeps what came before the client left, all at once.
  WaitUntil([&] { return mail.PartialUpload("skipper") >= 20000; });
  const long held = mail.PartialUpload("skipper");
  EXPECT_GE(held, 20000) << "the bytes that reached the server stay there";
  EXPECT_EQ(OutboxCount(), 1u);
  EXPECT_TRUE(mail.Uploaded().empty());

  EXPECT_EQ(RunThread(), (std::vector<long>{ID_MAIL_THREAD_FAILED, ID_MAIL_THREAD_DONE}));
  EXPECT_EQ(mail.XsendResumes(), (std::vector<long>{-1, held})) << AppLogText();
  ASSERT_EQ(mail.Uploaded().size(), 1u);
  EXPECT_EQ(mail.Uploaded()[0].data, big);
  EXPECT_EQ(OutboxCount(), 0u);
}

// A stop while the connection to the server is under way (its queue is full:
// it neither answers nor refuses), with two more tries and a pause to come:
// the run ends at once, its last words the first reason it was stopped for
// (a second reason given after it changes nothing) and what stays undone;
// never a time-out, never "Sleeping ..." nor another try.
TEST_F(Threads, AStopWhileConnectingEndsTheRunWithTheFirstReason) {
  struct Case {
    std::vector<t_CancelReason> stops;  // in the order they come
    const char* says;
  } cases[] = {
      {{CANCEL_BY_USER}, "Stopped by the user"},
      {{CANCEL_PROGRAM_END}, "Stopped because the program is ending"},
      {{CANCEL_BY_USER, CANCEL_PROGRAM_END}, "Stopped by the user"},
      {{CANCEL_PROGRAM_END, CANCEL_BY_USER}, "Stopped because the program is ending"},
  };
  FullListener full;
  ASSERT_TRUE(full.Full());
  Tries(true, 3, 185);
  FillOutbox(1);
  server.UseForSessions(5, 600);  // a stop that did not work would wait this long
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Gateway.xport = full.Port();
  reg->WriteGatewayInfo();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const size_t before = Results().size();
    AppLogTruncate();
    // The session's connect waits in its first slice until the stops are given.
    RecordingClock clock;
    bool connecting = false, stopped = false;
    clock.OnWait([&] {
      std::unique_lock<std::mutex> l(mtx);
      if (connecting) return;
      connecting = true;
      cv.notify_all();
      cv.wait(l, [&] { return stopped; });
    });
    CMailThread* thread = new CMailThread(nullptr);
    {
      std::unique_lock<std::mutex> l(mtx);
      EXPECT_TRUE(cv.wait_for(l, std::chrono::milliseconds(kPatienceMs), [&] { return connecting; }));
    }
    for (t_CancelReason why : c.stops) thread->Shutdown(why);
    {
      std::lock_guard<std::mutex> l(mtx);
      stopped = true;
      cv.notify_all();
    }
    EXPECT_TRUE(WaitUntil([&] { return Results().size() > before && CMailThread::GetLiveCount() == 0; }));
    const std::vector<long> results = Results();
    EXPECT_EQ(std::vector<long>(results.begin() + (long)before, results.end()), std::vector<long>{ID_MAIL_THREAD_FAILED});
    const std::string log = AppLogText();
    std::string lower = log;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(lower.find("timeout"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sleeping"), std::string::npos) << log;
    EXPECT_EQ(log.find("Attempt 2 of 3"), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "Stopped "), 1u) << log;
    const std::vector<std::string> last = LastLines(log, 2);
    EXPECT_TRUE(EndsWith(last[0], std::string(" ") + c.says)) << log;
    EXPECT_TRUE(EndsWith(last[1], " Finished, but 1 mail stays in the outbox; any mail waiting on the server stays there."))
        << log;
    EXPECT_EQ(OutboxCount(), 1u);
  }
  EXPECT_TRUE(sleeps.empty());
}

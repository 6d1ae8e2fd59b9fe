#include "core/LogMon.h"
#include "support/Wait.h"
#include "core/AppLog.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Stands in for the main frame: collects the texts of event 30101.
class Collector : public wxEvtHandler {
 public:
  Collector() { Bind(wxEVT_THREAD, &Collector::OnLog, this, ID_LOGMON_THREAD_MSG); }
  std::vector<wxString> texts;

 private:
  void OnLog(wxThreadEvent& ev) { texts.push_back(ev.GetString()); }
};

// Pumps the collector's queue until the condition holds.
bool WaitFor(Collector& c, const std::function<bool()>& cond) {
  return WaitUntil(cond, kPatienceMs, [] { wxTheApp->ProcessPendingEvents(); });
}

bool WaitStopped() {
  return WaitUntil([] { return !CLogMon::m_bIsRunning; });
}

void Append(const wxString& path, const std::string& bytes) {
  int h = ::open(path.fn_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(h, 0);
  ASSERT_EQ(::write(h, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  ::close(h);
}

// Stops the monitor at the end of a test whatever happened, before the
// collector it posts to goes away.
struct StopGuard {
  CLogMon* mon;
  ~StopGuard() {
    if (mon) mon->Shutdown();
    WaitStopped();
  }
};

wxString Joined(const std::vector<wxString>& texts) {
  wxString all;
  for (const wxString& t : texts) all += t;
  return all;
}

}  // namespace

TEST(LogMon, FollowsAGrowingThenEmptiedLog) {
  TestEnv env;
  wxString log = AppLogPath();
  WriteFileBytes(log, "one\ntwo\nthree\n");
  Collector frame;
  CLogMon* mon = new CLogMon(&frame, 20);
  ASSERT_TRUE(mon->IsStarted());
  StopGuard guard{mon};

  // The existing content arrives once, whole.
  ASSERT_TRUE(WaitFor(frame, [&] { return frame.texts.size() == 1; }));
  EXPECT_EQ(frame.texts[0], "one\ntwo\nthree\n");

  // Two lines added at once arrive in one text, each with its newline.
  Append(log, "four\nfive\n");
  ASSERT_TRUE(WaitFor(frame, [&] { return frame.texts.size() == 2; }));
  EXPECT_EQ(frame.texts[1], "four\nfive\n");

  // A line written in two pieces arrives as two texts that form the line.
  Append(log, "six, half");
  ASSERT_TRUE(WaitFor(frame, [&] { return frame.texts.size() == 3; }));
  EXPECT_EQ(frame.texts[2], "six, half");
  Append(log, " and rest\n");
  ASSERT_TRUE(WaitFor(frame, [&] { return frame.texts.size() == 4; }));
  EXPECT_EQ(frame.texts[3], " and rest\n");

  // Emptied by a new transfer: followed again from the start. Bytes that are
  // not UTF-8 are shown one for one; UTF-8 lines as UTF-8.
  AppLogTruncate();
  Append(log, "caf\xE9\n" "caf\xC3\xA9\n");
  ASSERT_TRUE(WaitFor(frame, [&] { return Joined(frame.texts).EndsWith(wxString::FromUTF8("café\ncafé\n")); }));

  mon->Shutdown();
  ASSERT_TRUE(WaitStopped());
  // Nothing is posted once the owner asked the monitor to stop.
  wxTheApp->ProcessPendingEvents();
  size_t before = frame.texts.size();
  Append(log, "late\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(frame.texts.size(), before);
}

TEST(LogMon, ServerLogsFollowTheirSettings) {
  TestEnv env;
  CRegistry* reg = env.ctx().GetTheRegistry();
  t_MailInfo savedMail = reg->m_Mail;
  t_GPSInfo savedGps = reg->m_GPS;
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    reg->m_Mail.poplog = false;
    reg->m_Mail.smtplog = true;
    reg->m_GPS.LogVsp = false;
  }
  CInit init;
  wxString pop = init.GetPopLogPath().GetFullPath();
  wxString smtp = init.GetSMTPLogPath().GetFullPath();
  if (wxFileExists(pop)) wxRemoveFile(pop);
  WriteFileBytes(AppLogPath(), "app\n");
  WriteFileBytes(smtp, "smtp\n");
  Collector frame;
  CLogMon* mon = new CLogMon(&frame, 20);
  ASSERT_TRUE(mon->IsStarted());
  StopGuard guard{mon};
  // A missing server log is created empty even when it is not watched.
  EXPECT_TRUE(wxFileExists(pop));
  Append(pop, "pop\n");
  // One pass: the application log first, then the SMTP log; the POP log is off.
  ASSERT_TRUE(WaitFor(frame, [&] { return !frame.texts.empty(); }));
  EXPECT_EQ(frame.texts[0], "app\nsmtp\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  wxTheApp->ProcessPendingEvents();
  EXPECT_FALSE(Joined(frame.texts).Contains("pop"));
  mon->Shutdown();
  ASSERT_TRUE(WaitStopped());
  wxCriticalSectionLocker lock(g_CRegistry_CS);
  reg->m_Mail = savedMail;
  reg->m_GPS = savedGps;
}

TEST(LogMon, StopsPromptlyEvenInALongPauseAndWithoutATarget) {
  TestEnv env;
  WriteFileBytes(AppLogPath(), "line\n");
  // A pause of a day: only being woken ends it within the wait below.
  CLogMon* mon = new CLogMon(nullptr, 24 * 3600 * 1000);
  ASSERT_TRUE(mon->IsStarted());
  StopGuard guard{mon};
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  mon->Shutdown();
  EXPECT_TRUE(WaitStopped());
}

TEST(LogMon, ViewLogGivesCompleteLines) {
  TestEnv env;
  WriteFileBytes(AppLogPath(), "a\nb\r\nc\nunfinished");
  EXPECT_EQ(CLogMon::ViewXferLog(), "a\nb\nc\n");
  EXPECT_EQ(CLogMon::ViewLog(env.Path("no-such.log")), "");
}

// The monitor's end and the process's end: once the owner has seen the running
// flag clear after Shutdown, as the program's exit waits, nothing of the
// monitor's thread is left to touch what the toolkit frees at the end of the
// process. Each run is a process of its own (this test again, as the child)
// that starts a monitor, stops it, waits for the flag and ends at once.
TEST(LogMon, StopAndWaitFollowedByTheProcessEndNeverCrashes) {
  if (getenv("TALLORA_LOGMON_END_RUN")) {
    TestEnv env;
    WriteFileBytes(AppLogPath(), "line\n");
    CLogMon* mon = new CLogMon(nullptr, 1);
    ASSERT_TRUE(mon->IsStarted());
    mon->Shutdown();
    ASSERT_TRUE(WaitStopped());
    return;  // and the process ends now
  }
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("TALLORA_LOGMON_END_RUN", "1", 1);
      execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=LogMon.StopAndWaitFollowedByTheProcessEndNeverCrashes",
            (char*)nullptr);
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run crashed (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  }
}

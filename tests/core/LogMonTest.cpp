#include "core/LogMon.h"
#include "support/Wait.h"
#include "core/AppLog.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "support/FifoWait.h"
#include "support/LogPane.h"
#include "support/PlantedFiles.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

TEST(LogMon, FollowsAGrowingThenEmptiedLog) {
  TestEnv env;
  wxString log = AppLogPath();
  WriteFileBytes(log, "one\ntwo\nthree\n");
  LogPane pane;
  ASSERT_TRUE(pane.Follow());

  // The existing content arrives once, whole.
  ASSERT_TRUE(pane.WaitFor([&] { return pane.texts.size() == 1; }));
  EXPECT_EQ(pane.texts[0], "one\ntwo\nthree\n");

  // Two lines added at once arrive in one text, each with its newline.
  LogPane::Append(log, "four\nfive\n");
  ASSERT_TRUE(pane.WaitFor([&] { return pane.texts.size() == 2; }));
  EXPECT_EQ(pane.texts[1], "four\nfive\n");

  // A line written in two pieces arrives as two texts that form the line.
  LogPane::Append(log, "six, half");
  ASSERT_TRUE(pane.WaitFor([&] { return pane.texts.size() == 3; }));
  EXPECT_EQ(pane.texts[2], "six, half");
  LogPane::Append(log, " and rest\n");
  ASSERT_TRUE(pane.WaitFor([&] { return pane.texts.size() == 4; }));
  EXPECT_EQ(pane.texts[3], " and rest\n");

  // Emptied by a new transfer: followed again from the start. Bytes that are
  // not UTF-8 are shown one for one; UTF-8 lines as UTF-8.
  AppLogTruncate();
  LogPane::Append(log, "caf\xE9\n" "caf\xC3\xA9\n");
  ASSERT_TRUE(pane.WaitFor([&] { return pane.All().EndsWith(wxString::FromUTF8("café\ncafé\n")); }));

  ASSERT_TRUE(pane.Stop());
  // Nothing is posted once the owner asked the monitor to stop.
  wxTheApp->ProcessPendingEvents();
  size_t before = pane.texts.size();
  LogPane::Append(log, "late\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(pane.texts.size(), before);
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
  LogPane pane;
  ASSERT_TRUE(pane.Follow());
  // A missing server log is created empty even when it is not watched.
  EXPECT_TRUE(wxFileExists(pop));
  LogPane::Append(pop, "pop\n");
  // One pass: the application log first, then the SMTP log; the POP log is off.
  ASSERT_TRUE(pane.WaitFor([&] { return !pane.texts.empty(); }));
  EXPECT_EQ(pane.texts[0], "app\nsmtp\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  wxTheApp->ProcessPendingEvents();
  EXPECT_FALSE(pane.All().Contains("pop"));
  ASSERT_TRUE(pane.Stop());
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
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  mon->Shutdown();
  EXPECT_TRUE(LogPane::WaitStopped());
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
    ASSERT_TRUE(LogPane::WaitStopped());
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

namespace {
// What this thread has read through the system since it started (the
// kernel's count of bytes that read calls returned).
long long BytesReadByThisThread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long long value = -1;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}
}  // namespace

// View Transaction Log on a log far larger than the pane holds: what is read
// is bounded by what the pane shows, not by the log; the text is the log's
// last complete lines, from a line's start, as many as the pane holds.
TEST(LogMon, ViewingALargeLogReadsOnlyTheEndItShows) {
  TestEnv env;
  const wxString log = AppLogPath();
  const size_t paneChars = 524288;  // the pane's limit
  std::string bytes;
  for (int i = 0; bytes.size() < 16 * paneChars; ++i)
    bytes += "Tallora[" + std::to_string(i) + "] 12:00:00 line " + std::to_string(i) + " of a long log\n";
  const std::string last = bytes.substr(bytes.rfind('\n', bytes.size() - 2) + 1);
  bytes += "an unfinished line";
  ASSERT_TRUE(WriteFileBytes(log, bytes));

  const long long before = BytesReadByThisThread();
  ASSERT_GE(before, 0) << "the system does not count what a thread reads";
  const wxString shown = CLogMon::ViewXferLog();
  const long long read = BytesReadByThisThread() - before;

  EXPECT_LE(read, (long long)(4 * paneChars + 65536)) << "read " << read << " bytes of a log of " << bytes.size();
  EXPECT_LE(shown.length(), paneChars);
  EXPECT_GT(shown.length(), paneChars - 100) << "the pane is not filled";
  EXPECT_TRUE(shown.EndsWith(wxString(last))) << shown.Right(100);
  // From a line's start: exactly the end of the log's complete lines.
  const std::string whole = bytes.substr(0, bytes.rfind('\n') + 1);
  ASSERT_GE(whole.size(), shown.length());
  EXPECT_EQ(whole.substr(whole.size() - shown.length()), shown.ToStdString());
  EXPECT_EQ(whole[whole.size() - shown.length() - 1], '\n');
}

// A log whose name a FIFO or a link has taken, at the start or while it is
// followed: the monitor and View Transaction Log never wait on it and never
// read through the link; the pane says why, once; and a regular log put back
// is followed again from its start.
TEST(LogMon, AFifoOrALinkAtALogIsRefusedWithoutWaiting) {
  struct Odd {
    const char* what;
    const char* says;
    std::function<void(const wxString& log, const wxString& secret)> make;
  };
  const Odd odds[] = {
      {"a FIFO", "is no regular file",
       [](const wxString& log, const wxString&) { ASSERT_TRUE(Plant(log, Planted::Fifo)); }},
      {"a link to another file", "is a symbolic link",
       [](const wxString& log, const wxString& secret) { ASSERT_EQ(symlink(secret.fn_str(), log.fn_str()), 0); }},
  };
  for (const Odd& odd : odds) {
    for (bool atStart : {true, false}) {
      SCOPED_TRACE(std::string(odd.what) + (atStart ? ", at the start" : ", while followed"));
      TestEnv env;
      const wxString log = AppLogPath();
      const wxString secret = env.Path("secret.txt");
      ASSERT_TRUE(WriteFileBytes(secret, "the secret\n"));
      LogPane pane;
      if (atStart) {
        ::unlink(log.fn_str());
        odd.make(log, secret);
      } else {
        ASSERT_TRUE(WriteFileBytes(log, "first\n"));
      }
      // A start that waits on the log is caught, and freed by a writer.
      bool started = false;
      const bool returned = ReturnsWithoutWaiting({log}, [&] { started = pane.Follow(); });
      ASSERT_TRUE(returned) << "the monitor's start waited on the log";
      ASSERT_TRUE(started);
      if (!atStart) {
        ASSERT_TRUE(pane.WaitFor([&] { return pane.All() == "first\n"; }));
        LogPane::BetweenPasses([&] {
          ::unlink(log.fn_str());
          odd.make(log, secret);
        });
      }
      ASSERT_TRUE(pane.WaitFor([&] { return pane.All().Contains(odd.says); })) << pane.All();
      EXPECT_TRUE(pane.All().Contains(log)) << pane.All();

      // View Transaction Log says the same, without waiting or reading through.
      wxString view;
      const bool viewReturned = ReturnsWithoutWaiting({log}, [&] { view = CLogMon::ViewXferLog(); });
      EXPECT_TRUE(viewReturned) << "View Transaction Log waited on the log";
      EXPECT_TRUE(view.Contains(odd.says)) << view;
      EXPECT_FALSE(view.Contains("secret\n")) << view;

      // A regular log in its place is followed from its start; the refusal
      // was said once.
      LogPane::BetweenPasses([&] {
        ::unlink(log.fn_str());
        ASSERT_TRUE(WriteFileBytes(log, "back\n"));
      });
      ASSERT_TRUE(pane.WaitFor([&] { return pane.All().EndsWith("back\n"); })) << pane.All();
      EXPECT_FALSE(pane.All().Contains("the secret")) << pane.All();
      EXPECT_EQ(pane.All().Freq('\n'), (size_t)(atStart ? 2 : 3)) << pane.All();
      EXPECT_TRUE(pane.Stop());
    }
  }
}

// Starting the user's mail program by kind, and stopping programs by name.
#include "clients/ClientsFixture.h"
#include "support/FakeProgram.h"
#include "support/Wait.h"

#include "clients/LaunchMail.h"
#include "clients/Process.h"
#include "core/Registry.h"
#include "core/Spawn.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process running under a name of our choosing: a link to sleep started by that name.
int StartNamed(const wxString& link, const std::vector<wxString>& args = {"600"}) {
  unlink(link.fn_str());
  if (symlink("/bin/sleep", link.fn_str()) != 0) return -1;
  std::vector<wxString> argv{link};
  argv.insert(argv.end(), args.begin(), args.end());
  return tlproc::SpawnDetached(argv);
}

// One process (a sleep) whose command line carries `marker` but whose name is
// neither the marker nor a path ending in it.
int StartShellWith(const wxString& marker) {
  return tlproc::SpawnDetached({"/bin/bash", "-c", "exec -a \"with $0 inside\" /bin/sleep 600", marker});
}

bool Gone(int pid) {
  return WaitUntil([pid] { return !tlproc::IsAlive(pid); });
}

}  // namespace

TEST_F(ClientsTest, LaunchKindsStartTheRightProgram) {
  WriteRecorder(App("Scribe/Scribe"));
  WriteRecorder(Bin("xdg-open"));
  WriteRecorder(Bin("my mail"));
  std::string client = std::string(App("Scribe/Scribe").utf8_str()) + "|-o" +
                       std::string(Data("ScribeOptions.xml").utf8_str());
  std::string desktop = std::string(Bin("xdg-open").utf8_str()) + "|mailto:";
  std::string own = std::string(Bin("my mail").utf8_str());
  CRegistry* reg = m_env->ctx().GetTheRegistry();
  reg->m_Mail.mailapp = Bin("my mail");

  // kind (the frame's Email command) or -1 (after a session) with runapptype and transread.
  struct Case { int kind; unsigned runapptype; bool transread; wxString program; std::string started; } cases[] = {
      {0, 0, false, "", client},
      {1, 0, false, "", ""},
      {2, 0, false, "", desktop},
      {3, 0, false, Bin("my mail"), own},
      {3, 0, false, "", ""},
      {4, 0, false, Bin("my mail"), ""},
      {-1, 0, false, "", ""},
      {-1, 1, false, "", desktop},
      {-1, 2, false, "", own},
      {-1, 3, false, "", client},
      {-1, 4, false, "", ""},
      {-1, 5, false, "", ""},
      {-1, 3, true, "", ""},
      {-1, 1, true, "", ""},
  };
  for (const Case& c : cases) {
    reg->m_Mail.runapptype = c.runapptype;
    reg->m_Mail.transread = c.transread;
    size_t before = Records().size();
    CLaunchMail launch(c.kind, c.program);
    EXPECT_TRUE(launch.Succeeded()) << c.kind << "/" << c.runapptype;
    std::vector<std::string> lines;
    if (c.started.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      lines = Records();
      EXPECT_EQ(before, lines.size()) << c.kind << "/" << c.runapptype << " started something";
    } else {
      lines = WaitForRecords(before + 1);
      ASSERT_EQ(before + 1, lines.size()) << c.kind << "/" << c.runapptype;
      EXPECT_EQ(c.started, lines.back()) << c.kind << "/" << c.runapptype;
    }
  }

  // runapptype 2 with no program starts nothing and reports nothing.
  reg->m_Mail.runapptype = 2;
  reg->m_Mail.transread = false;
  reg->m_Mail.mailapp = "";
  EXPECT_TRUE(CLaunchMail(-1, "").Succeeded());
  for (const wxString& m : m_log.Messages())
    EXPECT_FALSE(m.Contains("mail program") || m.Contains("mail client")) << "logged: " << m;
}

// The mail program, whichever kind starts it (the mail client in the
// application folder, the desktop's through its opener, the user's own), is
// a program of the user's: a session of its own, its output not ours.
TEST_F(ClientsTest, TheMailProgramRunsInASessionOfItsOwn) {
  const wxString where = TestEnv::Home() + "/where.txt";
  wxFileName::Mkdir(App("Scribe"), 0755, wxPATH_MKDIR_FULL);
  WhereItRuns(App("Scribe/Scribe"), where);
  WhereItRuns(Bin("xdg-open"), where);
  WhereItRuns(Bin("my mail"), where);
  const struct {
    const char* what;
    int kind;
    wxString program;
  } cases[] = {{"the mail client", 0, ""}, {"the desktop's", 2, ""}, {"the user's own", 3, Bin("my mail")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(where.fn_str());
    EXPECT_TRUE(CLaunchMail(c.kind, c.program).Succeeded());
    std::string line;
    ASSERT_TRUE(WaitUntil([&] { return !(line = ReadFileBytes(where)).empty() && line.back() == '\n'; }));
    line.pop_back();
    EXPECT_TRUE(RunsAsUsersProgram(line)) << line << " (this process's session " << getsid(0) << ")";
  }
}

TEST_F(ClientsTest, LaunchOfAMissingProgramIsReportedAsFailed) {
  wxSetEnv("PATH", Bin());  // no xdg-open either
  EXPECT_FALSE(CLaunchMail(3, Bin("nothing-here")).Succeeded());
  EXPECT_TRUE(m_log.Contains("Error: Unable to start the mail program " + Bin("nothing-here")));
  EXPECT_FALSE(CLaunchMail(2, "").Succeeded());
  EXPECT_FALSE(CLaunchMail(0, "").Succeeded());  // the client is not in the application folder
}

// What the callers found is what ends: another run of the same program, and
// a process that only names it, stay.
TEST_F(ClientsTest, KillProcessEndsOnlyTheProcessesItIsHanded) {
  int target = StartNamed(Bin("tlstandin"));
  int sameProgram = tlproc::SpawnDetached({Bin("tlstandin"), "600"});
  int mention = StartShellWith(Bin("tlstandin"));
  ASSERT_GT(target, 0);
  ASSERT_GT(sameProgram, 0);
  ASSERT_GT(mention, 0);
  const tlproc::ProcessRef found = tlproc::Identify(target);
  ASSERT_EQ(target, found.pid);

  EXPECT_TRUE(CKillProcess::KillProcess({found}));
  EXPECT_TRUE(Gone(target));
  EXPECT_TRUE(tlproc::IsAlive(sameProgram));
  EXPECT_TRUE(tlproc::IsAlive(mention));
  // Nothing found, or found and ended since: nothing to do.
  EXPECT_TRUE(CKillProcess::KillProcess({}));
  EXPECT_TRUE(CKillProcess::KillProcess({found}));
  EXPECT_TRUE(tlproc::IsAlive(sameProgram));
  SignalProcess(tlproc::Identify(sameProgram), SIGTERM);
  SignalProcess(tlproc::Identify(mention), SIGTERM);
  EXPECT_TRUE(Gone(sameProgram));
  EXPECT_TRUE(Gone(mention));
}

TEST_F(ClientsTest, ProcessSearchNeverFindsOrSignalsItselfOrAGroup) {
  wxString marker = wxString::Format("unique-marker-%d", (int)getpid());
  auto withMarker = [&] {
    std::vector<int> found;
    for (const tlproc::ProcessInfo& p : tlproc::OwnProcesses()) {
      EXPECT_NE(getpid(), p.ref.pid);
      for (const std::string& a : p.args)
        if (a.find(std::string(marker.utf8_str())) != std::string::npos) {
          found.push_back(p.ref.pid);
          break;
        }
    }
    return found;
  };
  EXPECT_TRUE(withMarker().empty());  // not this process, whose arguments hold nothing like it
  int child = StartShellWith(marker);
  ASSERT_GT(child, 0);
  std::vector<int> found;
  WaitUntil([&] { return !(found = withMarker()).empty(); });
  EXPECT_EQ(std::vector<int>{child}, found);
  // 0 is the process group, -1 every process: refused before any signal is sent.
  tlproc::ProcessRef group = tlproc::Identify(child), all = group;
  group.pid = 0;
  all.pid = -1;
  EXPECT_FALSE(SignalProcess(group, SIGTERM));
  EXPECT_FALSE(SignalProcess(all, SIGTERM));
  EXPECT_FALSE(SignalProcess(tlproc::Identify(getpid()), SIGTERM));
  EXPECT_EQ(-1, tlproc::Identify(0).pid);
  EXPECT_EQ(-1, tlproc::Identify(-1).pid);
  EXPECT_FALSE(tlproc::IsAlive(0));
  EXPECT_FALSE(tlproc::IsAlive(-1));
  EXPECT_TRUE(SignalProcess(tlproc::Identify(child), SIGTERM));
  EXPECT_TRUE(Gone(child));
}

// A process that has ended is neither alive nor running, also before it
// is reaped; while it runs it is both.
TEST_F(ClientsTest, AProcessThatHasEndedRunsNoMoreBeforeItIsReaped) {
  // The fixture's PATH holds only its stand-ins.
  const pid_t pid = SpawnProgram("/bin/sleep", {"sleep", "30"}, CSpawnOptions());
  ASSERT_GT(pid, 0);
  const tlproc::ProcessRef found = tlproc::Identify(pid);
  EXPECT_EQ(found.pid, pid);
  EXPECT_TRUE(tlproc::IsAlive(pid));
  EXPECT_TRUE(tlproc::IsRunning(found));
  kill(pid, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(tlproc::IsAlive(pid));
  EXPECT_FALSE(tlproc::IsRunning(found));
  EXPECT_EQ(tlproc::Identify(pid).pid, -1);
  waitpid(pid, nullptr, 0);
}

// A process found is known by its id and its start. An id the kernel has
// given to another process since (the one found ended) is never signalled:
// not by SIGTERM, not by the SIGKILL that follows a wait, and that process
// is not taken for the one found.
TEST_F(ClientsTest, AProcessThatTookTheIdOfOneFoundIsNeverSignalled) {
  const int holder = StartUserShell({"holder"});
  ASSERT_GT(holder, 0);
  const tlproc::ProcessRef now = tlproc::Identify(holder);
  ASSERT_EQ(holder, now.pid);
  EXPECT_TRUE(tlproc::IsRunning(now));
  // The process found earlier under this id: it started before this one.
  tlproc::ProcessRef earlier = now;
  earlier.start -= 1;
  EXPECT_FALSE(tlproc::IsRunning(earlier));
  EXPECT_FALSE(SignalProcess(earlier, SIGTERM));
  EXPECT_FALSE(SignalProcess(earlier, SIGKILL));
  EXPECT_TRUE(tlproc::EndProcesses({earlier}, 60000, true)) << "the process found runs no more";
  EXPECT_TRUE(tlproc::IsRunning(now));
  EXPECT_FALSE(HasRecord(holder, "|TERM")) << "the process that has the id now got SIGTERM";
  // The one that runs under the id now gets its signals.
  EXPECT_TRUE(SignalProcess(now, SIGTERM));
  EXPECT_TRUE(WaitUntil([&] { return HasRecord(holder, "|TERM"); }));
  EXPECT_TRUE(tlproc::EndProcesses({now}, 0, true)) << "it ignores SIGTERM: SIGKILL ends it";
  EXPECT_FALSE(tlproc::IsRunning(now));
}

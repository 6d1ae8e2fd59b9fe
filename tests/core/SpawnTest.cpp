// The one way the program starts others: argument vector, standard streams as
// asked, every other descriptor closed in the child, failures reported.
#include "core/Spawn.h"
#include "support/CpuTime.h"
#include "support/Deadline.h"
#include "support/ProcessGroup.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs argv with its standard output into a pipe; what it wrote.
std::string Output(const std::vector<std::string>& argv, int* error = nullptr) {
  int out[2];
  if (pipe(out) != 0) return "<no pipe>";
  CSpawnOptions options;
  options.out = out[1];
  pid_t pid = SpawnProgram(argv[0], argv, options, error);
  close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
  close(out[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return pid > 0 ? text : "<not started>";
}

}  // namespace

TEST(Spawn, TheChildKeepsOnlyItsStandardStreams) {
  // Descriptors of this process that nobody marked close-on-exec, as a
  // library's sockets and files may be.
  int leaked[2];
  ASSERT_EQ(0, pipe(leaked));
  ASSERT_EQ(0, fcntl(leaked[0], F_GETFD) & FD_CLOEXEC);
  const std::string probe = "for fd in 0 1 2 " + std::to_string(leaked[0]) + " " + std::to_string(leaked[1]) +
                            "; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done";
  EXPECT_EQ("0 1 2 ", Output({"sh", "-c", probe}));
  close(leaked[0]);
  close(leaked[1]);
}

TEST(Spawn, ArgumentsArriveWholeAndFailuresAreReported) {
  EXPECT_EQ("2|a b|$(id);", Output({"sh", "-c", "printf '%s|%s|%s' $# \"$1\" \"$2\"", "sh", "a b", "$(id);"}));
  int error = 0;
  EXPECT_EQ("<not started>", Output({"no-such-program-here"}, &error));
  EXPECT_EQ(ENOENT, error);
  char plain[] = "/tmp/tallora-spawn-XXXXXX";  // a file that is no program
  int fd = mkstemp(plain);
  ASSERT_GE(fd, 0);
  close(fd);
  error = 0;
  EXPECT_EQ("<not started>", Output({plain}, &error));
  EXPECT_EQ(EACCES, error);
  unlink(plain);
}

namespace {
struct Folder {
  Folder() {
    char name[] = "/tmp/tallora-watch-XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~Folder() {
    if (!path.empty()) Output({"rm", "-rf", path});
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
  bool Has(const std::string& name) const { return access(File(name).c_str(), F_OK) == 0; }
  std::string path;
};

CWatchedStart Watched(const std::string& script, int waitMs, bool* started = nullptr) {
  CWatchedStart result;
  const bool ok = SpawnWatched("sh", {"sh", "-c", script}, CSpawnOptions(), waitMs, nullptr, &result);
  if (started) *started = ok;
  return result;
}
}  // namespace

// A program started under watch: its own end, and the end of what it leaves
// running (as a launcher leaves the program it starts), each as it comes.
TEST(Spawn, AWatchedStartTellsWhatCameOfItAndOfWhatItLeft) {
  struct Case {
    const char* what;
    const char* script;
    int code;
    bool leftFailed;
    int leftCode;
  } cases[] = {
      {"it ends well, leaving nothing", "exit 0", 0, false, 0},
      {"it fails", "exit 3", 3, false, 0},
      {"it is killed", "kill -9 $$", -1, false, 0},
      {"what it leaves ends well", "(exit 0) & exit 0", 0, false, 0},
      {"what it leaves fails at once", "(exit 4) & exit 0", 0, true, 4},
      {"what it leaves is killed at once", "sh -c 'kill -9 $$' & exit 0", 0, true, -1},
      {"of two it leaves one fails", "(exit 0) & (exit 5) & exit 0", 0, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool started = false;
    // Everything ends: the watch ends with it, long before its limit.
    CWatchedStart r = Watched(c.script, 600000, &started);
    EXPECT_TRUE(started);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.leftFailed, c.leftFailed);
    if (c.leftFailed) {
      EXPECT_EQ(r.leftCode, c.leftCode);
    }
  }
  int error = 0;
  CWatchedStart r;
  EXPECT_FALSE(SpawnWatched("no-such-program-here", {"no-such-program-here"}, CSpawnOptions(), 60000, nullptr, &r,
                            &error));
  EXPECT_EQ(ENOENT, error);
}

// What is still running when the watch ends (or is stopped) is no failure
// and runs on, holding none of this process's descriptors.
TEST(Spawn, WhatAWatchedStartLeftRunningRunsOn) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  int leaked[2];
  ASSERT_EQ(0, pipe(leaked));
  const std::string held = "(for fd in 0 1 2 " + std::to_string(leaked[0]) + " " + std::to_string(leaked[1]) +
                           " 3 4 5 6 7 8 9; do [ -e /proc/self/fd/$fd ] && printf '%s ' $fd; done > '" +
                           dir.File("fds") + "'; while [ ! -e '" + dir.File("release") +
                           "' ]; do sleep 0.05; done; : > '" + dir.File("ended") + "'; exit 1) & exit 0";
  // Stopped at a look (0: never), as the program's end stops it. A watch
  // that ends at once ends before the program has even been started: the
  // program is started all the same, and runs on.
  const struct {
    const char* what;
    int limitMs, stopAtLook;
  } cases[] = {{"its time up", 200, 0},
               {"its time up at once", 0, 0},
               {"stopped", 600000, 2},
               {"stopped at its first look", 600000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Output({"rm", "-f", dir.File("release"), dir.File("ended"), dir.File("fds")});
    CWatchedStart r;
    int polls = 0;
    {
      // A stop that the watch does not heed would hold it for its whole limit.
      Deadline bound("a watch that was stopped or whose time was up");
      ASSERT_TRUE(SpawnWatched("sh", {"sh", "-c", held}, CSpawnOptions(), c.limitMs,
                               [&] { return c.stopAtLook && ++polls >= c.stopAtLook; }, &r));
    }
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.leftFailed);
    EXPECT_FALSE(dir.Has("ended"));
    ASSERT_EQ(0, close(open(dir.File("release").c_str(), O_CREAT | O_WRONLY, 0600)));
    EXPECT_TRUE(WaitUntil([&] { return dir.Has("ended"); })) << "what was left running was ended with the watch";
    std::string fds;
    FILE* f = fopen(dir.File("fds").c_str(), "r");
    if (f) {
      char buf[64] = {0};
      fds = fgets(buf, sizeof buf, f) ? buf : "";
      fclose(f);
    }
    EXPECT_EQ(fds, "0 1 2 ");
  }
  close(leaked[0]);
  close(leaked[1]);
}

namespace {
// The children of this thread, as the kernel lists them.
std::string ChildrenOfThisThread() {
  const std::string path = "/proc/self/task/" + std::to_string((long)gettid()) + "/children";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<unknown>";
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
  close(fd);
  return text;
}

}  // namespace

// A child that holds the link never outlives the process that started it:
// killed with SIGKILL, that process can end nothing, and the child's guard
// ends it with SIGTERM (so pppd hangs up). A child that ends by itself takes
// its guard with it, and nothing is signalled.
TEST(Spawn, AChildThatHoldsTheLinkEndsWithItsStarterEvenAfterSigkill) {
  char dir[] = "/tmp/tallora-guard-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string said = std::string(dir) + "/said";
  for (bool starterKilled : {true, false}) {
    SCOPED_TRACE(starterKilled ? "the starter is killed" : "the child ends by itself");
    unlink(said.c_str());
    unlink((said + ".ready").c_str());
    const std::string script =
        starterKilled ? "trap 'echo term > \"$0\"; exit 0' TERM; : > \"$0.ready\"; while :; do sleep 0.05 & wait $!; done"
                      : "trap 'echo term > \"$0\"; exit 0' TERM; exit 0";
    int report[2];
    ASSERT_EQ(0, pipe(report));
    pid_t starter = fork();
    if (starter == 0) {
      close(report[0]);
      CSpawnOptions options;
      options.place = SpawnPlace::kOwnGroup;
      options.endWithThisProcess = true;
      pid_t child = SpawnProgram("sh", {"sh", "-c", script, said}, options);
      if (child <= 0) _exit(2);
      if (write(report[1], &child, sizeof child) != sizeof child) _exit(3);
      if (starterKilled) {
        for (;;) pause();
      }
      int code = -1;
      if (!WaitForChild(child, 60000, &code)) _exit(4);
      // The guard goes with its child: this process is left with no child.
      _exit(WaitUntil([] { return ChildrenOfThisThread().empty(); }) ? 0 : 5);
    }
    ASSERT_GT(starter, 0);
    close(report[1]);
    pid_t child = 0;
    ASSERT_EQ(read(report[0], &child, sizeof child), (ssize_t)sizeof child);
    close(report[0]);
    int status = 0;
    if (starterKilled) {
      const unsigned long long started = ProcessStartTime(child);
      ASSERT_NE(started, 0u);
      // Once the child answers SIGTERM.
      ASSERT_TRUE(WaitUntil([&] { return access((said + ".ready").c_str(), F_OK) == 0; }));
      kill(starter, SIGKILL);
      ASSERT_EQ(waitpid(starter, &status, 0), starter);
      EXPECT_TRUE(WaitUntil([&] { return ProcessStartTime(child) != started; })) << "the child outlived its starter";
      char buf[16] = {0};
      int fd = open(said.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0) << "the child was not asked to end (SIGTERM)";
      EXPECT_GT(read(fd, buf, sizeof buf - 1), 0);
      close(fd);
      EXPECT_STREQ(buf, "term\n");
    } else {
      ASSERT_EQ(waitpid(starter, &status, 0), starter);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      EXPECT_NE(access(said.c_str(), F_OK), 0) << "a child that ended by itself was signalled";
    }
  }
  unlink(said.c_str());
  unlink((said + ".ready").c_str());
  rmdir(dir);
}

namespace {
// A number field of /proc/<pid>/stat after the name (5: the process group,
// 6: the session); -1 when it cannot be read.
long StatField(pid_t pid, int field) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char buf[1024] = {0};
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  const char* p = strrchr(buf, ')');
  if (!p || n == 0) return -1;
  for (int at = 2; at < field; ++at) {
    p = strchr(p + 1, ' ');
    if (!p) return -1;
  }
  return strtol(p + 1, nullptr, 10);
}

// Whether the process runs (not ended, reaped or not).
bool Runs(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char buf[1024] = {0};
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  const char* p = strrchr(buf, ')');
  return n > 0 && p && p[1] == ' ' && p[2] != 'Z' && p[2] != 'X';
}

std::string FileText(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return text;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

bool FileHas(const std::string& path, const std::string& text) { return FileText(path).find(text) != std::string::npos; }

// Reads n bytes from fd, waiting at most as long as anything in a test;
// false when they did not all come.
bool ReadWithin(int fd, void* to, size_t n) {
  size_t got = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (got < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0) return false;
    const ssize_t r = read(fd, static_cast<char*>(to) + got, n - got);
    if (r <= 0) return false;
    got += (size_t)r;
  }
  return true;
}

// Whether anything of group `pgid` still runs (an ended process not yet
// reaped runs no more).
bool GroupHasLiveMembers(pid_t pgid) { return !LiveMembersOfGroup(pgid).empty(); }

// A starter standing in for the program: a process forked from this one
// that starts argv as `options` say and then only waits to be killed. Its
// id; the started child's in *child (0 or less when none started).
pid_t StartFromStarter(const std::vector<std::string>& argv, const CSpawnOptions& options, pid_t* child) {
  *child = 0;
  int report[2];
  if (pipe(report) != 0) return -1;
  const pid_t starter = fork();
  if (starter == 0) {
    close(report[0]);
    const pid_t started = SpawnDetached(argv[0], argv, options);
    if (write(report[1], &started, sizeof started) != sizeof started) _exit(3);
    for (;;) pause();
  }
  close(report[1]);
  if (starter > 0 && read(report[0], child, sizeof *child) != sizeof *child) *child = 0;
  close(report[0]);
  return starter;
}
}  // namespace

// Where a started program runs: in this process's group, in a group of its
// own, or in a session of its own; a program of the user's in a session of
// its own with its output on /dev/null, so that a ^C or a hang-up of our
// terminal never reaches it and a reader of our output never waits for it.
TEST(Spawn, AProgramRunsWhereItsOptionsPlaceIt) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  CSpawnOptions group, session;
  group.place = SpawnPlace::kOwnGroup;
  session.place = SpawnPlace::kOwnSession;
  const struct {
    const char* what;
    CSpawnOptions options;
    bool ownGroup, ownSession, outputNull;
  } cases[] = {
      {"this process's group", CSpawnOptions(), false, false, false},
      {"a group of its own", group, true, false, false},
      {"a session of its own", session, true, true, false},
      {"a program of the user's", CSpawnOptions::UsersProgram(), true, true, true},
  };
  int out[2];
  ASSERT_EQ(0, pipe(out));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string said = dir.File("said");
    unlink(said.c_str());
    CSpawnOptions options = c.options;
    if (options.out == SPAWN_INHERIT) options.out = options.err = out[1];
    // It tells its group, its session and where its output and errors go.
    const std::string script = "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2); "
                               "g=$(cut -d' ' -f5,6 /proc/$$/stat); "
                               "printf '%s %s %s\\n' \"$g\" \"$o\" \"$e\" > \"$0.part\"; mv \"$0.part\" \"$0\"";
    int error = 0;
    const pid_t pid = SpawnProgram("sh", {"sh", "-c", script, said}, options, &error);
    ASSERT_GT(pid, 0) << strerror(error);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    std::string text = FileText(said);
    long pgrp = -1, sid = -1;
    char out1[256] = {0}, out2[256] = {0};
    ASSERT_EQ(4, sscanf(text.c_str(), "%ld %ld %255s %255s", &pgrp, &sid, out1, out2)) << text;
    EXPECT_EQ(c.ownGroup, pgrp == pid) << text;
    EXPECT_EQ(c.ownGroup, pgrp != getpgrp()) << text;
    EXPECT_EQ(c.ownSession, sid == pid) << text;
    EXPECT_EQ(c.ownSession, sid != getsid(0)) << text;
    EXPECT_EQ(c.outputNull, std::string(out1) == "/dev/null" && std::string(out2) == "/dev/null") << text;
  }
  close(out[0]);
  close(out[1]);
}

// A guarded child in a process group of its own (pppd with its connect
// script) never leaves the group behind when its starter is killed: a
// script in its group that ignores SIGTERM, after the child itself ended
// when asked, is killed after the grace; what the child left in its group
// when it ended by itself before (a connect script that holds the line) is
// asked to end first, and ends in order.
TEST(Spawn, AGuardedChildsWholeGroupEndsWithItsStarter) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  const struct {
    const char* what;
    const char* script;  // $0: a file it writes its helper's id into; "$0.ready" once the helper runs
    bool handsOver;      // it ends at once, its helper in its place, which writes "$0.term" when asked to end
  } cases[] = {
      {"a script in its group ignores SIGTERM",
       "(trap '' TERM HUP; while :; do sleep 0.05; done) & echo $! > \"$0\"; trap 'exit 0' TERM; : > \"$0.ready\"; "
       "while :; do sleep 0.05 & wait $!; done",
       false},
      {"it left a script in its group and ended",
       R"(sh -c 'trap "echo term > \"\$0.term\"; exit 0" TERM; : > "$0.ready"; while :; do sleep 0.05; done' )"
       R"("$0" & echo $! > "$0"; exit 0)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string helperFile = dir.File("helper");
    unlink(helperFile.c_str());
    unlink((helperFile + ".ready").c_str());
    unlink((helperFile + ".term").c_str());
    CSpawnOptions options;
    options.place = SpawnPlace::kOwnGroup;
    options.endWithThisProcess = true;
    pid_t child = 0;
    const pid_t starter = StartFromStarter({"sh", "-c", c.script, helperFile}, options, &child);
    ASSERT_GT(starter, 0);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitUntil([&] {
      return access((helperFile + ".ready").c_str(), F_OK) == 0 && atoi(FileText(helperFile).c_str()) > 0;
    }));
    const pid_t helper = (pid_t)atoi(FileText(helperFile).c_str());
    EXPECT_EQ(child, StatField(helper, 5)) << "the helper is not in the child's group";
    // A child that hands over has ended before its starter goes.
    if (c.handsOver) {
      EXPECT_TRUE(WaitUntil([&] { return !Runs(child); }));
    }
    kill(starter, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    // The guard's grace for SIGTERM, then its SIGKILL.
    EXPECT_TRUE(WaitUntil([&] { return !GroupHasLiveMembers(child); })) << "the group outlived its starter";
    if (c.handsOver) {
      EXPECT_EQ("term\n", FileText(helperFile + ".term")) << "what the child left was not asked to end";
    }
    if (GroupHasLiveMembers(child)) kill(-child, SIGKILL);
  }
}

namespace {
// The stand-in pppd (tests/peers/fake-pppd), its log in `dir`.
std::vector<std::string> FakePppd(const Folder& dir) {
  return {std::string(TALLORA_SOURCE_DIR) + "/tests/peers/fake-pppd", "call", "test", "nodetach", "logfile",
          dir.File("ppp.log")};
}

// How pppd is started: in a process group of its own, guarded; with `env`
// (this process's environment and more) when given.
CSpawnOptions AsPppd(const std::vector<std::string>* env = nullptr) {
  CSpawnOptions options;
  options.place = SpawnPlace::kOwnGroup;
  options.endWithThisProcess = true;
  options.env = env;
  return options;
}

// This process's environment with `more`.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& more) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// The signals that end a process which neither catches nor ignores them,
// SIGKILL aside (nothing outlives that one).
std::vector<int> EndingSignals() {
  std::vector<int> found;
  for (int sig = 1; sig <= SIGRTMAX; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP && sig != SIGCHLD && sig != SIGCONT && sig != SIGURG && sig != SIGWINCH &&
        sig != SIGTSTP && sig != SIGTTIN && sig != SIGTTOU)
      found.push_back(sig);
  return found;
}

// The lines of a file, sorted.
std::vector<std::string> SortedLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = FileText(path);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}
}  // namespace

// pppd's guard is a member of pppd's group, so every signal sent to the
// group reaches it too: pppd takes SIGUSR1 and SIGUSR2 for itself, and
// anyone may send the group anything. None of them (nor any sent to the
// guard alone) ends the guard, and when its starter is killed afterwards it
// still takes pppd down: SIGTERM first, so pppd hangs up.
TEST(Spawn, NoSignalToItsGroupEndsTheGuardOfPppd) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(0, mkdir(dir.File("record").c_str(), 0700));
  // To the group: every one the stand-in lives through, all but SIGTERM (its
  // hang-up) and the two the C library keeps for itself, which no program
  // can take. It takes SIGUSR1 and SIGUSR2 as pppd does, the others when told to.
  auto toTheGroup = [](int sig) { return sig != SIGTERM && !(sig >= 32 && sig < SIGRTMIN); };
  std::string livesOn;
  std::vector<std::string> expected;
  for (int sig : EndingSignals()) {
    if (!toTheGroup(sig)) continue;
    if (sig != SIGUSR1 && sig != SIGUSR2) livesOn += std::to_string(sig) + " ";
    expected.push_back(sig == SIGUSR1 ? "USR1" : sig == SIGUSR2 ? "USR2" : std::to_string(sig));
  }
  std::sort(expected.begin(), expected.end());
  const std::vector<std::string> env =
      EnvironmentWith({"FAKE_PPPD_RECORD=" + dir.File("record"), "FAKE_PPPD_LIVES_ON=" + livesOn});
  pid_t pppd = 0;
  const pid_t starter = StartFromStarter(FakePppd(dir), AsPppd(&env), &pppd);
  ASSERT_GT(starter, 0);
  ASSERT_GT(pppd, 0);
  std::vector<pid_t> guards;
  ASSERT_TRUE(WaitUntil([&] { return (guards = RunningChildrenNamed(starter, "tallora-guard")).size() == 1; }));
  ASSERT_EQ(pppd, StatField(guards[0], 5)) << "the guard is not in pppd's group";
  // Once pppd answers signals.
  ASSERT_TRUE(WaitUntil([&] { return FileHas(dir.File("ppp.log"), "local  IP address"); }));
  // One at a time, each once pppd has noted the one before (a shell may
  // miss one of several that come together): the group has had each once
  // pppd has noted it.
  size_t sent = 0;
  std::vector<std::string> noted;
  for (int sig : EndingSignals()) {
    if (!toTheGroup(sig)) continue;
    kill(-pppd, sig);
    ++sent;
    if (!WaitUntil([&] { return (noted = SortedLines(dir.File("record/signals"))).size() == sent; })) {
      ADD_FAILURE() << "signal " << sig << " was not noted: " << ::testing::PrintToString(noted);
      break;
    }
  }
  EXPECT_EQ(noted, expected);
  // And each of them to the guard alone.
  for (int sig : EndingSignals()) kill(guards[0], sig);
  kill(starter, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(starter, &status, 0), starter);
  EXPECT_TRUE(WaitUntil([&] { return !GroupHasLiveMembers(pppd); })) << "pppd outlived its starter";
  EXPECT_TRUE(FileHas(dir.File("ppp.log"), "Terminating on signal 15")) << "pppd was not asked to hang up";
  if (GroupHasLiveMembers(pppd)) kill(-pppd, SIGKILL);
}

namespace {
// Where a starter stops for good (GuardedStartStop), and where it says so.
GuardedStartStep g_stopAt = GuardedStartStep::kStarted;
int g_stoppedAt = -1;
void StopAtStep(GuardedStartStep step, pid_t child) {
  if (step == GuardedStartStep::kChildForked) {
    // The child's id, as soon as there is one.
    ssize_t ignored = write(g_stoppedAt, &child, sizeof child);
    (void)ignored;
  }
  if (step != g_stopAt && step != GuardedStartStep::kStarted) return;
  const char here = 1;
  ssize_t ignored = write(g_stoppedAt, &here, 1);
  (void)ignored;
  if (step == g_stopAt) {
    for (;;) pause();
  }
}

// A starter (the program) that starts argv as `options` say and stops for
// good after `step` of the guarded start (a value past kStarted: never). Its
// id; *told is read for what it tells: the child's id once there is one, then
// a byte once it stands at the step or has started the program.
pid_t StartGuardedStoppingAt(const std::vector<std::string>& argv, const CSpawnOptions& options,
                             GuardedStartStep step, int* told) {
  int report[2];
  if (pipe(report) != 0) return -1;
  const pid_t starter = fork();
  if (starter == 0) {
    close(report[0]);
    g_stopAt = step;
    g_stoppedAt = report[1];
    SetGuardedStartHook(&StopAtStep);
    SpawnDetached(argv[0], argv, options);
    for (;;) pause();
  }
  close(report[1]);
  *told = report[0];
  return starter;
}
}  // namespace

// A program that must not outlive its starter runs only once its guard is in
// place: the starter killed at any step of the start leaves nothing of the
// program running -- before the guard is in place the program never runs,
// after it the guard ends it.
TEST(Spawn, AGuardedStartKilledAtAnyStepLeavesNothingRunning) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(0, mkdir(dir.File("record").c_str(), 0700));
  const std::vector<std::string> env = EnvironmentWith({"FAKE_PPPD_RECORD=" + dir.File("record")});
  const CSpawnOptions options = AsPppd(&env);
  const struct {
    const char* what;
    GuardedStartStep step;
    bool mayRun;
  } cases[] = {
      {"the child made", GuardedStartStep::kChildForked, false},
      {"its guard made", GuardedStartStep::kGuardForked, false},
      {"its guard in place", GuardedStartStep::kGuardInPlace, false},
      {"the child let go", GuardedStartStep::kGateOpened, true},
      {"the program running", GuardedStartStep::kStarted, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(dir.File("record/pid").c_str());
    int told = -1;
    const pid_t starter = StartGuardedStoppingAt(FakePppd(dir), options, c.step, &told);
    ASSERT_GT(starter, 0);
    pid_t child = 0;
    char here = 0;
    ASSERT_TRUE(ReadWithin(told, &child, sizeof child));
    ASSERT_TRUE(ReadWithin(told, &here, 1));
    close(told);
    ASSERT_GT(child, 0);
    const unsigned long long started = ProcessStartTime(child);
    ASSERT_NE(0u, started);
    kill(starter, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    EXPECT_TRUE(WaitUntil([&] { return ProcessStartTime(child) != started && !GroupHasLiveMembers(child); }))
        << "the program outlived its starter";
    if (!c.mayRun) {
      EXPECT_FALSE(dir.Has("record/pid")) << "the program ran before its guard was in place";
    }
    if (GroupHasLiveMembers(child)) kill(-child, SIGKILL);
  }
}

// The same at whatever instant the kill comes: kills spread over the start,
// from the child's making to a while after the program runs.
TEST(Spawn, AGuardedStartKilledAtAnyInstantLeavesNothingRunning) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  const CSpawnOptions options = AsPppd();
  const std::vector<std::string> argv = FakePppd(dir);
  const GuardedStartStep never = (GuardedStartStep)((int)GuardedStartStep::kStarted + 1);
  // How long a start takes here and now, from the child's making to the
  // program running; the first round measures it.
  long spanUs = 0;
  unsigned seed = (unsigned)getpid();
  const int rounds = 40;
  for (int round = 0; round <= rounds; ++round) {
    SCOPED_TRACE(round);
    int told = -1;
    const pid_t starter = StartGuardedStoppingAt(argv, options, never, &told);
    ASSERT_GT(starter, 0);
    pid_t child = 0;
    ASSERT_TRUE(ReadWithin(told, &child, sizeof child));
    ASSERT_GT(child, 0);
    if (round == 0) {
      const auto forked = std::chrono::steady_clock::now();
      char started = 0;
      ASSERT_TRUE(ReadWithin(told, &started, 1));
      spanUs = std::max<long>(1, std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - forked).count());
    } else {
      usleep((useconds_t)(rand_r(&seed) % (2 * spanUs)));
    }
    kill(starter, SIGKILL);
    close(told);
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    // The child leads its group: once neither it nor the group runs, nothing of it does.
    EXPECT_TRUE(WaitUntil([&] { return !Runs(child) && !GroupHasLiveMembers(child); }))
        << "the program outlived its starter";
    if (GroupHasLiveMembers(child)) kill(-child, SIGKILL);
  }
}

// A group is signalled only while it is the one started: once another
// process holds its leader's id (the leader found earlier started before
// it), nothing is sent; while its leader has ended and is not yet reaped it
// is still its own; once the leader is reaped nothing is sent to it either,
// though a process of it still runs: its id may be any group's by then.
TEST(Spawn, AGroupIsSignalledOnlyWhileItIsTheOneStarted) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string helperFile = dir.File("helper");
  CSpawnOptions options;
  options.place = SpawnPlace::kOwnGroup;
  const pid_t leader = SpawnProgram(
      "sh", {"sh", "-c", "trap 'echo term >> \"$0.got\"' TERM; sleep 600 & echo $! > \"$0\"; wait $!; wait $!", helperFile},
      options);
  ASSERT_GT(leader, 0);
  ASSERT_TRUE(WaitUntil([&] { return atoi(FileText(helperFile).c_str()) > 0; }));
  const pid_t helper = (pid_t)atoi(FileText(helperFile).c_str());
  ProcessRef found;
  found.pid = leader;
  found.start = ProcessStartTime(leader);
  ProcessRef earlier = found;
  earlier.start -= 1;
  EXPECT_FALSE(SignalGroup(earlier, SIGTERM));
  EXPECT_FALSE(SignalProcess(earlier, SIGTERM));
  EXPECT_EQ("", FileText(helperFile + ".got")) << "a process that only has the id got the signal";
  // The leader ends; until it is reaped its group is its own.
  ASSERT_TRUE(SignalProcess(found, SIGKILL));
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, (id_t)leader, &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(SignalGroup(found, 0));
  int status = 0;
  ASSERT_EQ(leader, waitpid(leader, &status, 0));
  EXPECT_FALSE(SignalGroup(found, SIGKILL)) << "a group whose leader was reaped was signalled";
  EXPECT_TRUE(Runs(helper));
  kill(helper, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return !Runs(helper); }));
  // Refused outright: no group, every process, this process's own group.
  for (int pid : {0, -1, (int)getpid(), (int)getpgrp()}) {
    ProcessRef ref;
    ref.pid = pid;
    ref.start = ProcessStartTime(pid);
    EXPECT_FALSE(SignalGroup(ref, 0)) << pid;
  }
}

// A guarded program on a profile of its own (the session's browser), in a
// session of its own: when its starter is killed, the guard ends the child
// and, in the child's group, the program started again on that profile (in
// the child's place, or beside it), and nothing else the child started
// there: the program on another profile, another program it opened. These
// run on once the guard is gone, never signalled.
TEST(Spawn, AGuardedProgramOnItsProfileEndsWithItsStarterAndNothingElseItStarted) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(0, mkdir(dir.File("profile").c_str(), 0700));
  ASSERT_EQ(0, mkdir(dir.File("other").c_str(), 0700));
  char sleep[PATH_MAX];
  ASSERT_NE(nullptr, realpath(Output({"sh", "-c", "printf %s \"$(command -v sleep)\""}).c_str(), sleep));
  CSpawnOptions options = CSpawnOptions::UsersProgram();
  options.endWithThisProcess = true;
  options.onProfile.program = sleep;
  options.onProfile.profile = dir.File("profile");
  options.onProfile.variable = "TALLORA_TEST_PROFILE";
  options.onProfile.option = "profile";
  // $1: the folder. The program again on the profile (by its environment),
  // the program on another profile, another program: their ids in files.
  const std::string starts = "TALLORA_TEST_PROFILE=\"$1/profile\" sleep 600 & echo $! > \"$1/again\"; "
                             "TALLORA_TEST_PROFILE=\"$1/other\" sleep 600 & echo $! > \"$1/elsewhere\"; "
                             "sleep 601 & echo $! > \"$1/opened\"; : > \"$1/ready\"; ";
  const struct {
    const char* what;
    std::string script;
  } cases[] = {
      {"it started itself again and ended", starts + "while [ ! -e \"$1/go\" ]; do sleep 0.01; done; exit 0"},
      {"it runs beside them", starts + "while :; do sleep 0.05 & wait $!; done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"again", "elsewhere", "opened", "ready", "go"}) unlink(dir.File(f).c_str());
    pid_t child = 0;
    const pid_t starter = StartFromStarter({"sh", "-c", c.script, "sh", dir.path}, options, &child);
    ASSERT_GT(starter, 0);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitUntil([&] { return dir.Has("ready"); }));
    const pid_t again = atoi(FileText(dir.File("again")).c_str()), elsewhere = atoi(FileText(dir.File("elsewhere")).c_str()),
                opened = atoi(FileText(dir.File("opened")).c_str());
    ASSERT_TRUE(again > 0 && elsewhere > 0 && opened > 0);
    for (pid_t p : {again, elsewhere, opened}) EXPECT_EQ(child, StatField(p, 5)) << p << " is not in the child's group";
    // Each runs its program (it has started it) before the child goes.
    ASSERT_TRUE(WaitUntil([&] {
      for (pid_t p : {again, elsewhere, opened}) {
        char exe[PATH_MAX] = {0};
        if (readlink(("/proc/" + std::to_string(p) + "/exe").c_str(), exe, sizeof exe - 1) <= 0 || strcmp(exe, sleep))
          return false;
      }
      return true;
    }));
    ASSERT_EQ(0, close(open(dir.File("go").c_str(), O_CREAT | O_WRONLY, 0600)));
    if (c.what == std::string("it started itself again and ended")) {
      EXPECT_TRUE(WaitUntil([&] { return !Runs(child); }));
    }
    std::vector<pid_t> guards;
    ASSERT_TRUE(WaitUntil([&] { return (guards = RunningChildrenNamed(starter, "tallora-guard")).size() == 1; }));
    kill(starter, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    EXPECT_TRUE(WaitUntil([&] { return !Runs(child) && !Runs(again); })) << "the program on its profile outlived its starter";
    EXPECT_TRUE(WaitUntil([&] { return !Runs(guards[0]); })) << "the guard runs on";
    EXPECT_TRUE(Runs(elsewhere)) << "the program on another profile was ended";
    EXPECT_TRUE(Runs(opened)) << "another program was ended";
    for (pid_t p : {child, again, elsewhere, opened}) kill(p, SIGKILL);
  }
}

namespace {
// Whether process `pid` spends less than 0.5 % of a core over some window of
// two seconds (by its processor time, which a busy machine does not stretch)
// within a test's patience: what it does at once is done by then. What each
// window cost, in *costs.
bool GoesQuiet(pid_t pid, std::string* costs) {
  const auto window = std::chrono::seconds(2);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (std::chrono::steady_clock::now() < end) {
    const auto from = std::chrono::steady_clock::now();
    const std::chrono::microseconds before = ProcessCpuTime(pid);
    std::this_thread::sleep_for(window);
    const std::chrono::microseconds after = ProcessCpuTime(pid);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from);
    if (before.count() < 0 || after.count() < 0) {
      *costs += " gone";
      return false;
    }
    *costs += " " + std::to_string((after - before).count()) + " us in " + std::to_string(took.count() / 1000) + " ms;";
    if ((after - before) * 200 < took) return true;
  }
  return false;
}
}  // namespace

// Once the guarded child has ended and only other programs are left in its
// group -- a viewer the session's browser opened, which may run for hours,
// or what pppd left of its connect script -- the guard costs nothing while
// they run: it does not look through every process of the machine, time
// after time. It still does all it did: a browser on the profile that its
// group starts meanwhile ends with the starter, the viewer never does (what
// pppd left does); and the guard ends as soon as nothing is left.
TEST(Spawn, TheGuardOfAnEndedChildCostsNothingWhileWhatItLeftRuns) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(0, mkdir(dir.File("profile").c_str(), 0700));
  ASSERT_EQ(0, mkfifo(dir.File("go").c_str(), 0600));
  char sleep[PATH_MAX];
  ASSERT_NE(nullptr, realpath(Output({"sh", "-c", "printf %s \"$(command -v sleep)\""}).c_str(), sleep));
  CSpawnOptions browser = CSpawnOptions::UsersProgram();
  browser.endWithThisProcess = true;
  browser.onProfile.program = sleep;
  browser.onProfile.profile = dir.File("profile");
  browser.onProfile.variable = "TALLORA_TEST_PROFILE";
  CSpawnOptions pppd;
  pppd.place = SpawnPlace::kOwnGroup;
  pppd.endWithThisProcess = true;
  // $1: the folder. What it opened (its id in "opened"), and in the
  // browser's group what becomes the browser on its profile once told to
  // through the FIFO "go" (its id in "again"); then the child ends.
  const std::string opens = "sleep 601 & echo $! > \"$1/opened\"; ";
  const std::string later =
      "(read word < \"$1/go\"; exec env TALLORA_TEST_PROFILE=\"$1/profile\" sleep 600) & echo $! > \"$1/again\"; ";
  const struct {
    const char* what;
    const CSpawnOptions* options;
    std::string script;
    bool openedEnds;  // what the child left ends with the starter
  } cases[] = {{"the browser's", &browser, opens + later + ": > \"$1/ready\"; exit 0", false},
               {"pppd's", &pppd, opens + ": > \"$1/ready\"; exit 0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"opened", "again", "ready"}) unlink(dir.File(f).c_str());
    pid_t child = 0;
    const pid_t starter = StartFromStarter({"sh", "-c", c.script, "sh", dir.path}, *c.options, &child);
    ASSERT_GT(starter, 0);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitUntil([&] { return dir.Has("ready"); }));
    const pid_t opened = atoi(FileText(dir.File("opened")).c_str()), again = atoi(FileText(dir.File("again")).c_str());
    ASSERT_GT(opened, 0);
    EXPECT_TRUE(WaitUntil([&] { return !Runs(child); }));
    std::vector<pid_t> guards;
    ASSERT_TRUE(WaitUntil([&] { return (guards = RunningChildrenNamed(starter, "tallora-guard")).size() == 1; }));
    std::string costs;
    EXPECT_TRUE(GoesQuiet(guards[0], &costs)) << "the guard works on while only what its child left runs:" << costs;
    EXPECT_TRUE(Runs(guards[0])) << "the guard left what its child left";
    if (again > 0) {
      // Told once the FIFO has a reader.
      int go = -1;
      ASSERT_TRUE(WaitUntil([&] { return (go = open(dir.File("go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
      ASSERT_EQ(3, write(go, "go\n", 3));
      close(go);
      ASSERT_TRUE(WaitUntil([&] {
        char exe[PATH_MAX] = {0};
        return readlink(("/proc/" + std::to_string(again) + "/exe").c_str(), exe, sizeof exe - 1) > 0 && !strcmp(exe, sleep);
      }));
    }
    kill(starter, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    if (again > 0) {
      EXPECT_TRUE(WaitUntil([&] { return !Runs(again); })) << "the browser its group started outlived its starter";
    }
    if (c.openedEnds) {
      EXPECT_TRUE(WaitUntil([&] { return !Runs(opened); })) << "what pppd left outlived its starter";
    } else {
      // Once the guard has given up on it (its grace is over), nothing
      // ended it.
      EXPECT_TRUE(WaitUntil([&] { return !Runs(guards[0]); }, kGuardGraceMs + kPatienceMs)) << "the guard runs on";
      EXPECT_TRUE(Runs(opened)) << "the program the browser opened was ended";
      kill(opened, SIGKILL);
    }
    EXPECT_TRUE(WaitUntil([&] { return !Runs(guards[0]); })) << "the guard outlived everything it watched";
    for (pid_t p : {child, again, opened})
      if (p > 0) kill(p, SIGKILL);
  }
}

namespace {
// What came of a process group's id after its leader ended (TakeOver): the
// user's group took it and was never signalled; the kernel gave it to no
// one; the user's group took it and was signalled, or killed.
enum { kTakenNeverSignalled = 0, kHeld = 12, kTakenSignalled = 1, kTakenKilled = 2, kNoWorldOfItsOwn = 77 };

int g_signalled = -1;
void RecordSignal(int sig) {
  const char c = (char)sig;
  ssize_t ignored = write(g_signalled, &c, 1);
  (void)ignored;
}

// The first process of a process-id space of its own (with a /proc of its
// own), where the test chooses the id the next process gets. A starter (the
// program) starts a guarded leader as `options` say; the leader ends and is
// reaped, and at once a process of the user's is given the leader's id
// (where the kernel still lets it), makes a group of its own with that id,
// leaves a member in it and ends. Then the starter is killed and its guard
// does what it does. Ends with what came of the member. The guard is held
// stopped from before the leader ends until the starter is gone, as on a
// machine too busy to run it: it looks at its group only then.
[[noreturn]] void TakeOver(const CSpawnOptions& options) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    _exit(kNoWorldOfItsOwn);
  int told[2], signals[2];
  if (pipe(told) != 0 || pipe2(signals, O_NONBLOCK) != 0) _exit(3);
  const pid_t starter = fork();
  if (starter == 0) {
    close(told[0]);
    const pid_t leader = SpawnProgram("sleep", {"sleep", "600"}, options);
    if (leader <= 0) _exit(4);
    std::vector<pid_t> guards;
    if (!WaitUntil([&] { return (guards = RunningChildrenNamed(getpid(), "tallora-guard")).size() == 1; })) _exit(5);
    kill(guards[0], SIGSTOP);
    ProcessStat guard;
    if (!WaitUntil([&] { return ReadProcessStat(guards[0], &guard) && guard.state == 'T'; })) _exit(5);
    kill(leader, SIGKILL);
    waitpid(leader, nullptr, 0);
    const std::string last = std::to_string(leader - 1);
    const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, last.data(), last.size()) != (ssize_t)last.size()) _exit(6);
    close(fd);
    int made[2];
    if (pipe(made) != 0) _exit(7);
    const pid_t taker = fork();
    if (taker == 0) {
      // The user's process holds none of the program's descriptors.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != made[1] && fd != signals[1]) close(fd);
      setpgid(0, 0);
      const pid_t member = fork();
      if (member == 0) {
        g_signalled = signals[1];
        for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2}) signal(sig, RecordSignal);
        for (;;) pause();
      }
      _exit(write(made[1], &member, sizeof member) == sizeof member ? 0 : 1);
    }
    pid_t member = 0;
    if (read(made[0], &member, sizeof member) != sizeof member) _exit(8);
    waitpid(taker, nullptr, 0);
    const pid_t report[3] = {member, guards[0], taker == leader};
    if (write(told[1], report, sizeof report) != sizeof report) _exit(9);
    for (;;) pause();
  }
  close(told[1]);
  pid_t report[3];
  if (read(told[0], report, sizeof report) != sizeof report) _exit(10);
  kill(starter, SIGKILL);
  waitpid(starter, nullptr, 0);
  // The guard is this process's now (the first process takes in orphans):
  // its end is seen here, however it ends, within its grace and more.
  kill(report[1], SIGCONT);
  const bool guardEnded = WaitUntil(
      [&] {
        const pid_t r = waitpid(report[1], nullptr, WNOHANG);
        return r == report[1] || (r < 0 && errno == ECHILD);
      },
      kGuardGraceMs + kPatienceMs);
  char sig = 0;
  if (read(signals[0], &sig, 1) == 1) _exit(kTakenSignalled);
  if (waitpid(report[0], nullptr, WNOHANG) != 0) _exit(kTakenKilled);
  if (!guardEnded) _exit(11);
  _exit(report[2] ? kTakenNeverSignalled : kHeld);
}
}  // namespace

// A process group's id taken over by the user's own group after the leader
// of a guarded child ended is never signalled when the program is killed:
// for pppd's group its guard keeps the id, which the kernel then gives to no
// one; the browser's is taken, and nothing but the browser on its profile
// is followed in it.
TEST(Spawn, AGroupIdTakenOverAfterItsLeaderEndedIsNeverSignalled) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  char sleep[PATH_MAX];
  ASSERT_NE(nullptr, realpath(Output({"sh", "-c", "printf %s \"$(command -v sleep)\""}).c_str(), sleep));
  CSpawnOptions group;
  group.place = SpawnPlace::kOwnGroup;
  group.endWithThisProcess = true;
  CSpawnOptions browser = CSpawnOptions::UsersProgram();
  browser.endWithThisProcess = true;
  browser.onProfile.program = sleep;
  browser.onProfile.profile = dir.path;
  browser.onProfile.variable = "TALLORA_TEST_PROFILE";
  const struct {
    const char* what;
    const CSpawnOptions* options;
    int comes;
  } cases[] = {{"pppd's group", &group, kHeld}, {"the browser's", &browser, kTakenNeverSignalled}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t world = fork();
    if (world == 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID) == 0) {
        auto put = [](const char* path, const std::string& text) {
          const int fd = open(path, O_WRONLY | O_CLOEXEC);
          const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
          if (fd >= 0) close(fd);
          return ok;
        };
        put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
          _exit(kNoWorldOfItsOwn);
      } else if (geteuid() != 0 || unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
        _exit(kNoWorldOfItsOwn);
      }
      const pid_t first = fork();
      if (first == 0) TakeOver(*c.options);
      int status = 0;
      waitpid(first, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
    }
    ASSERT_GT(world, 0);
    int status = 0;
    ASSERT_EQ(world, waitpid(world, &status, 0));
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == kNoWorldOfItsOwn) GTEST_SKIP() << "no process-id space of the test's own here (user namespaces off)";
    EXPECT_NE(kTakenSignalled, code) << "the group that took the id was signalled";
    EXPECT_NE(kTakenKilled, code) << "the group that took the id was killed";
    EXPECT_EQ(c.comes, code);
  }
}

// A program run to its end: its exit code and output; at the end of its wait
// it runs on, or is ended with its group, as asked; a stop ends the wait at
// once.
TEST(Spawn, ARunProgramEndsAsItsWaitSays) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string helperFile = dir.File("helper");
  // It tells of its helper once it has said it started.
  const std::string lingers = "printf started; sleep 600 & echo $! > \"$0\"; exec sleep 600";
  struct Case {
    const char* what;
    std::string script;
    int limitMs;
    bool endAtLimit, stopAtOnce;
    int code;
    std::string output;
    bool runsOn;
  } cases[] = {
      {"it ends", "printf 'a b'; exit 3", 600000, true, false, 3, "a b", false},
      {"it is ended with its group", lingers, 300, true, false, -1, "started", false},
      {"it runs on", lingers, 300, false, false, 0, "started", true},
      {"the wait is stopped", lingers, 600000, true, true, -1, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(helperFile.c_str());
    CSpawnOptions options;
    options.place = SpawnPlace::kOwnGroup;
    CRunWait wait;
    wait.limitMs = c.limitMs;
    wait.endAtLimit = c.endAtLimit;
    // Stopped once it has started its helper.
    if (c.stopAtOnce) wait.stop = [&] { return access(helperFile.c_str(), F_OK) == 0; };
    // A short wait is counted from when the program has said it started
    // (a busy machine may take longer than the whole wait to start it).
    if (c.limitMs < 1000)
      wait.slice = [&](int ms) {
        WaitUntil([&] { return access(helperFile.c_str(), F_OK) == 0; });
        return ms;
      };
    std::string output;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(c.code, RunProgram("sh", {"sh", "-c", c.script, helperFile}, options, wait, &output));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(300));
    if (!c.stopAtOnce) {
      EXPECT_EQ(c.output, output);
    }
    const pid_t helper = (pid_t)atoi(FileText(helperFile).c_str());
    if (helper <= 0) continue;
    const pid_t group = (pid_t)StatField(helper, 5);
    if (c.runsOn) {
      EXPECT_GT(group, 0);
      EXPECT_TRUE(GroupHasLiveMembers(group));
      kill(-group, SIGKILL);
    } else {
      EXPECT_TRUE(WaitUntil([&] { return !Runs(helper); })) << "its helper runs on";
    }
  }
}

// A process is read as the kernel shows it: its parent, its group and its
// start while it runs; once it has ended, not yet reaped, it runs no more
// but is still itself (its id is not given to another); once reaped, the id
// no longer names it.
TEST(Spawn, AProcessIsReadAsTheKernelShowsIt) {
  CSpawnOptions options;
  options.place = SpawnPlace::kOwnGroup;
  const pid_t pid = SpawnProgram("sleep", {"sleep", "30"}, options);
  ASSERT_GT(pid, 0);
  ProcessStat running;
  ASSERT_TRUE(ReadProcessStat(pid, &running));
  EXPECT_FALSE(running.Ended());
  EXPECT_EQ(running.parent, (long)getpid());
  EXPECT_EQ(running.group, StatField(pid, 5));
  EXPECT_EQ(running.group, (long)pid);
  EXPECT_NE(running.start, 0u);
  const ProcessRef child = OwnChild(pid);
  EXPECT_EQ(child.start, running.start);
  EXPECT_EQ(ProcessStartTime(pid), running.start);

  kill(pid, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT), 0);
  ProcessStat ended;
  ASSERT_TRUE(ReadProcessStat(pid, &ended));
  EXPECT_TRUE(ended.Ended());
  EXPECT_EQ(ProcessStartTime(pid), 0u) << "a process that has ended runs no more";
  EXPECT_EQ(ProcessStartTime(pid, true), running.start) << "until it is reaped it is still itself";
  EXPECT_EQ(OwnChild(pid), child);
  EXPECT_FALSE(SignalProcess(child, SIGTERM)) << "a process that has ended is signalled no more";

  waitpid(pid, nullptr, 0);
  EXPECT_NE(ProcessStartTime(pid, true), running.start) << "a reaped id names another process, or none";

  // A process may name itself anything: its record is read after the name.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t named = fork();
  if (named == 0) {
    prctl(PR_SET_NAME, ") Z 1 1 1 1 1 1", 0, 0, 0);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    for (;;) pause();
  }
  ASSERT_GT(named, 0);
  char x;
  ASSERT_EQ(1, read(ready[0], &x, 1));
  close(ready[0]);
  close(ready[1]);
  ProcessStat spoofed;
  ASSERT_TRUE(ReadProcessStat(named, &spoofed));
  EXPECT_FALSE(spoofed.Ended());
  EXPECT_EQ(spoofed.parent, (long)getpid());
  EXPECT_EQ(spoofed.group, (long)getpgrp());
  EXPECT_EQ((long long)spoofed.start, StatField(named, 22));
  EXPECT_EQ(OwnChild(named).start, spoofed.start);
  kill(named, SIGKILL);
  waitpid(named, nullptr, 0);
}

// This process is never signalled: not by its own id, not through the id of
// one of its threads (which names the process to kill()).
TEST(Spawn, ThisProcessIsNeverSignalled) {
  ProcessRef self;
  self.pid = getpid();
  self.start = ProcessStartTime(self.pid);
  ASSERT_NE(0u, self.start);
  EXPECT_FALSE(SignalProcess(self, 0));
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread thread([&] {
    tid = gettid();
    while (!done) usleep(1000);
  });
  ASSERT_TRUE(WaitUntil([&] { return tid != 0; }));
  ProcessRef byThread;
  byThread.pid = tid;
  byThread.start = ProcessStartTime(tid);
  EXPECT_NE(0u, byThread.start);
  EXPECT_FALSE(SignalProcess(byThread, 0)) << "signalled through its thread's id";
  done = true;
  thread.join();
}

namespace {
// The processes whose descriptors (pidfds) process `pid` holds, sorted.
std::vector<pid_t> PidfdsHeldBy(pid_t pid) {
  std::vector<pid_t> held;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (!d) return held;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64] = {0};
    if (readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) <= 0 ||
        strcmp(target, "anon_inode:[pidfd]") != 0)
      continue;
    const std::string info = FileText("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
    const size_t at = info.find("Pid:");
    if (at != std::string::npos) held.push_back((pid_t)atoi(info.c_str() + at + 4));
  }
  closedir(d);
  std::sort(held.begin(), held.end());
  return held;
}

// pppd (the child, in a group of its own) leaves two programs in its group
// and ends; its guard holds each by a descriptor while its starter runs. The
// ids of the child, the two left ("one", "two"), and the guard.
struct LeftInTheGroup {
  pid_t starter = 0, child = 0, one = 0, two = 0, guard = 0;
};
::testing::AssertionResult LeaveTwo(const Folder& dir, const std::string& second, LeftInTheGroup* left) {
  const std::string script =
      "sleep 601 & echo $! > \"$1/one\"; " + second + " & echo $! > \"$1/two\"; : > \"$1/ready\"; exit 0";
  left->starter = StartFromStarter({"sh", "-c", script, "sh", dir.path}, AsPppd(), &left->child);
  if (left->starter <= 0 || left->child <= 0) return ::testing::AssertionFailure() << "not started";
  if (!WaitUntil([&] { return dir.Has("ready") && !Runs(left->child); }))
    return ::testing::AssertionFailure() << "the child did not end";
  left->one = atoi(FileText(dir.File("one")).c_str());
  left->two = atoi(FileText(dir.File("two")).c_str());
  std::vector<pid_t> guards;
  if (!WaitUntil([&] { return (guards = RunningChildrenNamed(left->starter, "tallora-guard")).size() == 1; }))
    return ::testing::AssertionFailure() << "no guard";
  left->guard = guards[0];
  std::vector<pid_t> both = {left->one, left->two};
  std::sort(both.begin(), both.end());
  if (!WaitUntil([&] { return PidfdsHeldBy(left->guard) == both; }))
    return ::testing::AssertionFailure() << "the guard does not hold what the child left";
  return ::testing::AssertionSuccess();
}
void EndAll(const LeftInTheGroup& left) {
  kill(left.starter, SIGKILL);
  waitpid(left.starter, nullptr, 0);
  for (pid_t p : {left.one, left.two})
    if (p > 0) kill(p, SIGKILL);
}
}  // namespace

// What pppd left in its group ends one at a time while the program runs:
// the end of one is not the end of the program, so the guard signals
// nothing and holds on to what is left.
TEST(Spawn, TheEndOfOneProgramPppdLeftIsNotTheEndOfTheProgram) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  LeftInTheGroup left;
  ASSERT_TRUE(LeaveTwo(dir, "sleep 602", &left));
  kill(left.one, SIGKILL);
  // The guard has seen it go (it holds the other alone), or has acted on it.
  EXPECT_TRUE(WaitUntil([&] {
    return PidfdsHeldBy(left.guard) == std::vector<pid_t>{left.two} || !Runs(left.two) || !Runs(left.guard);
  }));
  EXPECT_TRUE(Runs(left.two)) << "the guard ended what pppd left while the program runs";
  EXPECT_TRUE(Runs(left.guard)) << "the guard left what pppd left";
  EndAll(left);
}

// A program pppd left that makes a session of its own (a program started
// for the user) is in pppd's group no more: once the rest of the group is
// gone, the guard's watch is over, and it ends; the program runs on.
TEST(Spawn, AProgramThatLeftPppdsGroupIsNotWatchedFurther) {
  Folder dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(0, mkfifo(dir.File("go").c_str(), 0600));
  LeftInTheGroup left;
  ASSERT_TRUE(LeaveTwo(dir, "(read word < \"$1/go\"; exec setsid sleep 602)", &left));
  int go = -1;
  ASSERT_TRUE(WaitUntil([&] { return (go = open(dir.File("go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
  ASSERT_EQ(3, write(go, "go\n", 3));
  close(go);
  ASSERT_TRUE(WaitUntil([&] { return StatField(left.two, 5) == left.two; })) << "it made no session of its own";
  kill(left.one, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return !Runs(left.guard); })) << "the guard watches a program of another group";
  EXPECT_TRUE(Runs(left.two)) << "the program that left the group was ended";
  EndAll(left);
}

// The one way the program starts others: argument vector, standard streams as
// asked, every other descriptor closed in the child, failures reported.
#include "core/Spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <string>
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
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "its time up");
    Output({"rm", "-f", dir.File("release"), dir.File("ended"), dir.File("fds")});
    CWatchedStart r;
    int polls = 0;
    // Stopped: at its first look, as the program's end stops it.
    ASSERT_TRUE(SpawnWatched("sh", {"sh", "-c", held}, CSpawnOptions(), stopped ? 600000 : 200,
                             [&] { return stopped && ++polls > 1; }, &r));
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.leftFailed);
    EXPECT_FALSE(dir.Has("ended"));
    ASSERT_EQ(0, close(open(dir.File("release").c_str(), O_CREAT | O_WRONLY, 0600)));
    for (int i = 0; i < 600000 && !dir.Has("ended"); i += 10) usleep(10000);
    EXPECT_TRUE(dir.Has("ended")) << "what was left running was ended with the watch";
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

bool WaitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 60000 / 5; ++i) {
    if (cond()) return true;
    usleep(5000);
  }
  return cond();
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
      options.newProcessGroup = true;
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
      _exit(WaitFor([] { return ChildrenOfThisThread().empty(); }) ? 0 : 5);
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
      ASSERT_TRUE(WaitFor([&] { return access((said + ".ready").c_str(), F_OK) == 0; }));
      kill(starter, SIGKILL);
      ASSERT_EQ(waitpid(starter, &status, 0), starter);
      EXPECT_TRUE(WaitFor([&] { return ProcessStartTime(child) != started; })) << "the child outlived its starter";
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

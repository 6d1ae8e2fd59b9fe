// The one way the program starts others: argument vector, standard streams as
// asked, every other descriptor closed in the child, failures reported.
#include "core/Spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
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

/*
 * Runs the current test again in a child process of this program on an Xvfb of its own.
 * StartPrivateXvfb learns the free display number through a pipe that the server writes to.
 * RerunOnOwnDisplay gives that number to the child as DISPLAY and marks the child with the
 * variable that OnOwnDisplay checks. It then waits for the child and ends the server.
 */
#include "support/OwnDisplay.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
const char* kOwnDisplayVar = "TALLORA_OWN_DISPLAY";
}

bool OnOwnDisplay() { return std::getenv(kOwnDisplayVar) != nullptr; }

pid_t StartPrivateXvfb(std::string* display) {
  display->clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t xvfb = fork();
  if (xvfb == 0) {
    // -displayfd: Xvfb picks a free display and writes its number once it
    // accepts clients. -noreset: no reset between the test's connections.
    dup2(fds[1], 3);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
           (char*)nullptr);
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 once Xvfb exits, so a server that died ends
  // the loop at once.
  close(fds[1]);
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, kPatienceMs) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') *display += c;
  close(fds[0]);
  return xvfb;
}

int RerunOnOwnDisplay() {
  std::string display;
  pid_t xvfb = StartPrivateXvfb(&display);
  if (xvfb < 0) return -1;
  int rc = -1;
  if (!display.empty()) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    pid_t child = fork();
    if (child == 0) {
      setenv("DISPLAY", (":" + display).c_str(), 1);
      setenv(kOwnDisplayVar, "1", 1);
      execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), (char*)nullptr);
      _exit(127);
    }
    int st = 0;
    // A child killed by a signal yields 128 plus the signal's number.
    if (child > 0 && waitpid(child, &st, 0) == child) rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  return rc;
}

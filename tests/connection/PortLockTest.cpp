#include "connection/PortLock.h"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string UniqueName(const char* what) {
  return std::string("tallora-test-") + what + "-" + std::to_string(getpid());
}

// Another program sharing the port: a child process that takes the lock and
// then, on command, releases it ('u') or dies without releasing it ('k').
struct OtherProgram {
  pid_t pid = -1;
  int toChild[2], toParent[2];
  explicit OtherProgram(const std::string& name) {
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
    pid = fork();
    if (pid == 0) {
      CMutex m(false, name.c_str());
      char ok = m.Lock(0) ? 'L' : 'F';
      if (write(toParent[1], &ok, 1) != 1) _exit(2);
      char c = 0;
      if (read(toChild[0], &c, 1) != 1) _exit(3);
      if (c == 'u') {
        m.Unlock();
        if (write(toParent[1], &c, 1) != 1) _exit(2);
        if (read(toChild[0], &c, 1) != 1) _exit(3);
      }
      _exit(0);  // no destructor: a crash as far as the lock knows
    }
  }
  char WaitFor() {
    char c = 0;
    return read(toParent[0], &c, 1) == 1 ? c : 0;
  }
  void Tell(char c) { ASSERT_EQ(write(toChild[1], &c, 1), 1); }
  void Kill() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~OtherProgram() {
    Kill();
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
  }
};

}  // namespace

TEST(PortLock, TheSharedNameIsALockFileInTmp) {
  EXPECT_EQ(CMutex::PathFor(kPortLockName), "/tmp/SlvrpWhsmhvpGhjlt.sem");
}

TEST(PortLock, HeldByAnotherProcessUntilItReleases) {
  std::string name = UniqueName("release");
  OtherProgram other(name);
  ASSERT_EQ(other.WaitFor(), 'L');
  CMutex mine(false, name.c_str());
  ASSERT_TRUE(mine.IsOpen());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(mine.Lock(30));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
  EXPECT_FALSE(mine.IsLocked());
  EXPECT_FALSE(mine.Unlock()) << "never taken: nothing to release";
  other.Tell('u');
  ASSERT_EQ(other.WaitFor(), 'u');
  EXPECT_TRUE(mine.Lock(30));
  EXPECT_TRUE(mine.IsLocked());
  EXPECT_TRUE(mine.IsHeldBy(nullptr));
  EXPECT_TRUE(mine.Unlock());
  EXPECT_FALSE(mine.Unlock());
  unlink(CMutex::PathFor(name.c_str()).fn_str());
}

TEST(PortLock, ACrashedHolderDoesNotBlockThePort) {
  std::string name = UniqueName("crash");
  OtherProgram other(name);
  ASSERT_EQ(other.WaitFor(), 'L');
  CMutex mine(false, name.c_str());
  EXPECT_FALSE(mine.Lock(5));
  other.Kill();
  EXPECT_TRUE(mine.Lock(100));
  unlink(CMutex::PathFor(name.c_str()).fn_str());
}

TEST(PortLock, WaitingLockTakesItWhenFreed) {
  std::string name = UniqueName("wait");
  OtherProgram other(name);
  ASSERT_EQ(other.WaitFor(), 'L');
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other.Tell('u');
  });
  CMutex mine(false, name.c_str());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(mine.Lock(0));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
  release.join();
  unlink(CMutex::PathFor(name.c_str()).fn_str());
}

TEST(PortLock, DeletingTheHolderFreesItForOthers) {
  std::string name = UniqueName("delete");
  CMutex* holder = new CMutex(false, name.c_str());
  ASSERT_TRUE(holder->Lock(1));
  CMutex other(false, name.c_str());
  EXPECT_FALSE(other.Lock(1)) << "kept out within the process too";
  delete holder;
  EXPECT_TRUE(other.Lock(1));
  unlink(CMutex::PathFor(name.c_str()).fn_str());
}

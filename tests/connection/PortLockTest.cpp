#include "connection/PortLock.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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
  std::atomic<bool> released{false};
  std::thread release([&] {
    // Most likely the lock below is waiting by now; if not, it still must not
    // get the lock before the other program lets it go.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released = true;
    other.Tell('u');
  });
  CMutex mine(false, name.c_str());
  EXPECT_TRUE(mine.Lock(0));
  EXPECT_TRUE(released) << "taken while the other program held it";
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

// Inside this process the lock knows its holder: another holder is kept out
// as another program is, even on another thread, and only the holder (or the
// one it handed the lock to) frees it.
TEST(PortLock, InThisProcessOnlyItsHolderHasIt) {
  std::string name = UniqueName("holder");
  CMutex lock(false, name.c_str());
  int dial = 0, otherDial = 0, link = 0;
  ASSERT_TRUE(lock.Lock(1, &dial));
  EXPECT_TRUE(lock.Lock(1, &dial)) << "the holder takes it again";
  bool got = true;
  std::thread other([&] { got = lock.Lock(5, &otherDial); });
  other.join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(lock.Unlock(&otherDial)) << "not the holder: nothing freed";
  EXPECT_FALSE(lock.Transfer(&otherDial, &link));
  EXPECT_TRUE(lock.IsHeldBy(&dial));
  {
    CMutex probe(false, name.c_str());
    EXPECT_FALSE(probe.Lock(1));
  }
  EXPECT_TRUE(lock.Transfer(&dial, &link));
  EXPECT_FALSE(lock.Unlock(&dial));
  EXPECT_TRUE(lock.IsLocked());
  // A holder waiting on another thread gets it once the link lets go.
  std::thread waiter([&] { got = lock.Lock(kPatienceMs, &otherDial); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(lock.Unlock(&link));
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(lock.IsHeldBy(&otherDial));
  EXPECT_TRUE(lock.Unlock(&otherDial));
  unlink(CMutex::PathFor(name.c_str()).fn_str());
}

// A lock file that cannot be opened may be someone's lock: it counts as held,
// and the lock says why. A lock file replaced meanwhile (a clean-up of /tmp)
// is followed to the file that now has the name.
TEST(PortLock, ALockFileThatCannotBeOpenedCountsAsHeld) {
  std::string name = UniqueName("unopenable");
  std::string path = std::string(CMutex::PathFor(name.c_str()).fn_str());
  std::string target = path + ".target";

  // A link planted at the lock's name.
  ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
  {
    CMutex planted(false, name.c_str());
    EXPECT_FALSE(planted.IsOpen());
    EXPECT_FALSE(planted.Lock(5));
    EXPECT_NE(planted.OpenError().find(path), wxString::npos) << planted.OpenError();
  }
  EXPECT_NE(0, access(target.c_str(), F_OK)) << "a link is never followed";
  unlink(path.c_str());

  // The lock file of another user that this user may not read at all.
  if (geteuid() == 0) {
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    int pipeFd[2];
    ASSERT_EQ(0, pipe(pipeFd));
    pid_t pid = fork();
    if (pid == 0) {
      char r = 'x';
      if (setgid(65534) == 0 && setuid(65534) == 0) {
        CMutex theirs(false, name.c_str());
        r = theirs.Lock(5) ? 'L' : (theirs.OpenError().empty() ? 'e' : 'H');
      }
      if (write(pipeFd[1], &r, 1) != 1) _exit(2);
      _exit(0);
    }
    close(pipeFd[1]);
    char r = 0;
    EXPECT_EQ(1, read(pipeFd[0], &r, 1));
    close(pipeFd[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ('H', r) << "an unreadable lock file counts as held";
    unlink(path.c_str());
  }

  // Removed and made anew by another program while this one kept it open.
  CMutex mine(false, name.c_str());
  ASSERT_TRUE(mine.IsOpen());
  unlink(path.c_str());
  CMutex other(false, name.c_str());
  ASSERT_TRUE(other.Lock(1));
  EXPECT_FALSE(mine.Lock(5)) << "locked the file nobody else looks at any more";
  other.Unlock();
  EXPECT_TRUE(mine.Lock(5));
  mine.Unlock();
  unlink(path.c_str());
}

// A FIFO planted at the lock's name, in a private folder, by a user who may
// read it but not write it: the lock opens it without waiting for a writer
// and refuses it (its error says why), so a dial, a hang-up and the program's
// end never wait on it. The lock is tried in a child process (as another
// user when this one is root, who could write it), so a lock that waits for
// ever fails the test instead of holding it.
TEST(PortLock, APlantedFifoIsRefusedWithoutWaiting) {
  char tmpl[] = "/tmp/tallora-test-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string folder = tmpl;
  ASSERT_EQ(0, chmod(folder.c_str(), 0755));
  const std::string name = folder.substr(strlen("/tmp/")) + "/port";
  const std::string path = std::string(CMutex::PathFor(name.c_str()).fn_str());
  const bool root = geteuid() == 0;
  ASSERT_EQ(0, mkfifo(path.c_str(), root ? 0644 : 0444));
  int report[2];
  ASSERT_EQ(0, pipe(report));
  pid_t pid = fork();
  if (pid == 0) {
    char r = 'x';
    if (!root || (setgid(65534) == 0 && setuid(65534) == 0)) {
      CMutex planted(false, name.c_str());
      const bool refused = !planted.IsOpen() && !planted.Lock(5);
      r = refused && planted.OpenError() == wxString::FromUTF8(path.c_str()) + ": not a regular file" ? 'R' : 'L';
    }
    if (write(report[1], &r, 1) != 1) _exit(2);
    _exit(0);
  }
  close(report[1]);
  pollfd p{report[0], POLLIN, 0};
  char r = 0;
  const bool answered = poll(&p, 1, kPatienceMs) == 1 && read(report[0], &r, 1) == 1;
  close(report[0]);
  if (!answered) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(answered) << "the lock's open waited on the FIFO";
  EXPECT_EQ(r, 'R') << "a FIFO must be refused as no regular file";
  unlink(path.c_str());
  rmdir(folder.c_str());
}

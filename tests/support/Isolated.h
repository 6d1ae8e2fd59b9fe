// Running a piece of a test in a child process of its own, for code that may
// hang for ever or take memory without end when it is wrong (a reader meeting a
// FIFO or a link to /dev/zero): the child's memory is bounded, a child that
// does not end within the patience is killed, and the test program goes on
// either way. Children run side by side, each with a HOME folder of its own.
#pragma once

#include "support/Wait.h"

#include <wx/string.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

// A memory figure of this process from /proc/self/status ("VmSize", "VmHWM"), in bytes.
inline size_t ProcessMemory(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string name = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, name.size(), name) == 0)
      return (size_t)std::strtoull(line.c_str() + name.size(), nullptr, 10) * 1024;
  return 0;
}

// Starts the peak of the memory in use (VmHWM) afresh from what is in use now.
inline bool ResetPeakMemory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return (bool)out;
}

// How far the peak of the memory in use rose above what was in use before
// `f` ran, in bytes; none when the peak cannot be started afresh. A peak
// below the start (pages given back meanwhile) is no growth.
inline std::optional<size_t> PeakMemoryGrowth(const std::function<void()>& f) {
  const size_t before = ProcessMemory("VmRSS");
  if (!ResetPeakMemory()) return std::nullopt;
  f();
  const size_t peak = ProcessMemory("VmHWM");
  return peak > before ? peak - before : 0;
}

class IsolatedRun {
 public:
  // Runs `body` in a child with HOME set to a new folder below the current
  // HOME and at most `headroom` bytes of memory beyond what it maps at the
  // start. The body returns "" when all it checked held, else what failed.
  IsolatedRun(const std::function<std::string()>& body, size_t headroom = size_t(1) << 30) {
    static std::atomic<int> serial{0};
    const std::string home = std::string(wxGetHomeDir().fn_str()) + "/isolated-" + std::to_string(getpid()) + "-" +
                             std::to_string(serial++);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      m_report = "the pipe could not be made";  // the body never ran: that is no pass
      return;
    }
    m_pid = fork();
    if (m_pid == 0) {
      ::close(fds[0]);
      std::string report;
      rlimit limit{ProcessMemory("VmSize") + headroom, RLIM_INFINITY};
      if (mkdir(home.c_str(), 0700) != 0 || setenv("HOME", home.c_str(), 1) != 0 ||
          setrlimit(RLIMIT_AS, &limit) != 0) {
        report = "the child could not be set up";
      } else {
        try {
          report = body();
        } catch (...) {
          report = "an exception ended the body";
        }
      }
      report = report.substr(0, 4000);  // within the pipe's buffer: the write never waits
      if (!report.empty() && ::write(fds[1], report.data(), report.size()) < 0) _exit(3);
      _exit(report.empty() ? 0 : 1);
    }
    ::close(fds[1]);
    m_out = fds[0];
    if (m_pid < 0) m_report = "fork failed";
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  }
  ~IsolatedRun() {
    Finish();
    if (m_out >= 0) ::close(m_out);
  }

  // Waits for the child (killed, and so reported, when it outlasts the
  // patience from its start: children started together share it) and returns
  // "" when its body held, else what failed.
  std::string Finish() {
    if (m_pid <= 0 || m_done) return m_report;
    m_done = true;
    int status = 0;
    using namespace std::chrono;
    const int left = (int)std::max<long long>(0, duration_cast<milliseconds>(m_deadline - steady_clock::now()).count());
    bool ended = WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, left);
    if (!ended) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
      return m_report = "it did not end: it waits for ever";
    }
    char buf[4096];
    ssize_t n = ::read(m_out, buf, sizeof buf);
    if (n > 0) m_report.assign(buf, (size_t)n);
    if (WIFSIGNALED(status))
      m_report += "it was ended by signal " + std::to_string(WTERMSIG(status)) + " (out of memory, or a crash)";
    else if (m_report.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
      m_report = "it ended with code " + std::to_string(WEXITSTATUS(status));
    return m_report;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  bool m_done = false;
  std::string m_report;
  std::chrono::steady_clock::time_point m_deadline;
};

// A test's own bound on a call that hangs when the code is wrong (a dial that
// never gives up, a watch that never ends, a thread that is never joined):
// should it not be over when its bound passes, the test program says what
// hung and ends at once, failed, instead of waiting for ctest's time-out of
// ten minutes. Each test runs in a process of its own, so only that test
// fails. The bound is as long as a loaded machine needs; it costs nothing
// while the code is right.
#pragma once

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class Deadline {
 public:
  // Armed from now until the object goes; `what` names what may hang.
  explicit Deadline(std::string what, int ms = 2 * kPatienceMs) : m_what(std::move(what)), m_ms(ms) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test) m_test = std::string(test->test_suite_name()) + "." + test->name();
    m_watch = std::thread([this] {
      std::unique_lock<std::mutex> lock(m_mtx);
      if (m_cv.wait_for(lock, std::chrono::milliseconds(m_ms), [this] { return m_over; })) return;
      fprintf(stderr, "%s: %s did not end within %d seconds: the test has failed\n", m_test.c_str(), m_what.c_str(),
              (m_ms + 999) / 1000);
      fflush(nullptr);
      _exit(1);
    });
  }
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      m_over = true;
    }
    m_cv.notify_all();
    m_watch.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::string m_what, m_test;
  int m_ms;
  std::mutex m_mtx;
  std::condition_variable m_cv;
  bool m_over = false;
  std::thread m_watch;
};

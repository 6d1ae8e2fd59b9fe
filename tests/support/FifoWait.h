// A reader that must not wait on a FIFO planted where a file should be: the
// call runs on a thread of its own, and when it has not returned within the
// patience time a writer at the FIFOs frees it, so a fault fails its test
// rather than stopping the tests.
#pragma once

#include "support/Wait.h"

#include <gtest/gtest.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

// True when f returned by itself. When it did not, the FIFOs are opened until
// it ends; a call that still has not ended after a second patience time waits
// on something else, and the test program stops with a message rather than
// hang.
inline bool ReturnsWithoutWaiting(const std::vector<wxString>& fifos, const std::function<void()>& f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done = true;
  });
  const bool returned = WaitUntil([&] { return done.load(); });
  const bool freed = WaitUntil([&] {
    if (done) return true;
    // Both ends at once: frees a reader or a writer waiting in its open.
    for (const wxString& fifo : fifos) {
      int w = ::open(fifo.fn_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
    return done.load();
  });
  if (!freed) {
    ADD_FAILURE() << "the call waits on something other than its FIFOs";
    std::fflush(stdout);
    std::fprintf(stderr, "ReturnsWithoutWaiting: the call still waits after its FIFOs were opened; stopping\n");
    std::abort();
  }
  t.join();
  return returned;
}

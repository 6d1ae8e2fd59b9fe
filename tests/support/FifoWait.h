// A reader that must not wait on a FIFO planted where a file should be: the
// call runs on a thread of its own, and when it has not returned within the
// patience time a writer at the FIFO frees it, so a fault fails its test
// rather than stopping the tests.
#pragma once

#include "support/Wait.h"

#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

// True when f returned by itself.
inline bool ReturnsWithoutWaiting(const wxString& fifo, const std::function<void()>& f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done = true;
  });
  const bool returned = WaitUntil([&] { return done.load(); });
  while (!done) {
    // Both ends at once: frees a reader or a writer waiting in its open.
    int w = ::open(fifo.fn_str(), O_RDWR | O_NONBLOCK);
    if (w >= 0) ::close(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  t.join();
  return returned;
}

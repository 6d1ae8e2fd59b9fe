// Waiting in tests: for a condition, never for a time. A wait ends as soon as
// its condition holds, so its limit costs nothing when the test passes; the
// limit is long because a machine whose every core is busy with other builds
// may be many times slower than a quiet one.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// How long a test waits for something that must happen before it gives up.
constexpr int kPatienceMs = 60000;

// Checks `cond` until it holds or `ms` have passed, running `between` (for
// example the toolkit's pending events) before each check; true when it held.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = kPatienceMs,
                      const std::function<void()>& between = {}) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (between) between();
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

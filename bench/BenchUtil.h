// Helpers the hand-run benchmarks share.
#pragma once

#include "support/RunProgram.h"

#include <chrono>

// Seconds since t0.
inline double Seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

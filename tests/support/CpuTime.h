// What a piece of code costs in processor time on the calling thread (user
// and system): unlike the wall clock, a machine whose every core is busy with
// other work does not stretch it. For tests that a loop without end would
// fail ("reported at once, not read a billion times over").
#pragma once

#include <sys/resource.h>

#include <chrono>

// The calling thread's processor time so far.
inline std::chrono::microseconds ThreadCpuTime() {
  struct rusage used {};
  getrusage(RUSAGE_THREAD, &used);
  return std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
}

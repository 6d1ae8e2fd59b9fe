// What a piece of code costs in processor time on the calling thread, or
// what another process costs (user and system): unlike the wall clock, a
// machine whose every core is busy with other work does not stretch it. For
// tests that a loop without end would fail ("reported at once, not read a
// billion times over"), and that an idle process would pass.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>

// The calling thread's processor time so far.
inline std::chrono::microseconds ThreadCpuTime() {
  struct rusage used {};
  getrusage(RUSAGE_THREAD, &used);
  return std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
}

// The processor time process `pid` (all its threads) has used so far; less
// than zero when it cannot be read (the process is gone).
inline std::chrono::microseconds ProcessCpuTime(pid_t pid) {
  clockid_t clock;
  timespec used {};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) return std::chrono::microseconds(-1);
  return std::chrono::seconds(used.tv_sec) + std::chrono::microseconds(used.tv_nsec / 1000);
}

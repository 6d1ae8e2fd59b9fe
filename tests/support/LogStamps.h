// The program's own clock as its application log shows it: each line
// ("Tag[fd] hh:mm:ss text") carries the time it was written. A bound the
// program states is checked against these stamps, so the time a loaded
// machine takes to run the test itself (to see a file, to reap a process)
// never counts against the program.
#pragma once

#include <cstdlib>
#include <string>

// The second of the day of the first line at or after `from` that holds
// `text`; -1 when there is none.
inline int LogSecondOf(const std::string& log, const std::string& text, size_t from = 0) {
  const size_t at = log.find(text, from);
  if (at == std::string::npos) return -1;
  const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  const size_t stamp = log.find("] ", start);
  if (stamp == std::string::npos || stamp + 10 > at) return -1;
  const char* t = log.c_str() + stamp + 2;
  return atoi(t) * 3600 + atoi(t + 3) * 60 + atoi(t + 6);
}

// The whole seconds the log's clock moved from the first line holding
// `first` to the first line after it holding `then` (a midnight between
// them included); -1 when either is missing. A span of up to n seconds of
// real time shows as at most n.
inline int LogSecondsBetween(const std::string& log, const std::string& first, const std::string& then,
                             size_t from = 0) {
  const size_t at = log.find(first, from);
  if (at == std::string::npos) return -1;
  const int a = LogSecondOf(log, first, from), b = LogSecondOf(log, then, at);
  if (a < 0 || b < 0) return -1;
  return (b - a + 86400) % 86400;
}

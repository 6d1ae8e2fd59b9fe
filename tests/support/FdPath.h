// The path that an open descriptor names, as the system gives it back: how a
// test's stand-in for a system call (a failing flush or write) knows the file
// it is handed.
#pragma once

#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

inline std::string FdPath(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, (size_t)n) : std::string();
}

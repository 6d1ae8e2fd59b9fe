// What is left of a process group: the processes that still run in it, as
// /proc shows them (an ended process not yet reaped runs no more).
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// "<pid> <name>" of every process of group `pgid` that has not ended.
inline std::vector<std::string> LiveMembersOfGroup(pid_t pgid) {
  std::vector<std::string> found;
  if (pgid <= 0) return found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    const long pid = atol(e->d_name);
    if (pid <= 0) continue;
    // Read with plain calls: a process may end while it is read.
    std::string stat;
    if (FILE* f = fopen(("/proc/" + std::string(e->d_name) + "/stat").c_str(), "r")) {
      char buf[1024];
      const size_t n = fread(buf, 1, sizeof buf, f);
      stat.assign(buf, n);
      fclose(f);
    }
    // "pid (name) state ppid pgrp ...": the name may hold anything, the
    // fields follow its last ')'.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) continue;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X') continue;
    char* rest = nullptr;
    strtol(stat.c_str() + close + 3, &rest, 10);            // ppid
    const long group = rest ? strtol(rest, nullptr, 10) : 0;  // pgrp
    if (group == (long)pgid) found.push_back(std::to_string(pid) + " " + stat.substr(open + 1, close - open - 1));
  }
  closedir(d);
  return found;
}

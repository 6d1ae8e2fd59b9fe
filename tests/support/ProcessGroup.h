// What is left of a process group: the processes that still run in it, as
// /proc shows them (an ended process not yet reaped runs no more).
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// What /proc/<pid>/stat tells of a process: its name, its state, its
// parent and its group; false when it cannot be read.
struct ProcStat {
  std::string name;
  char state = 0;
  long parent = 0, group = 0;
  bool Runs() const { return state != 'Z' && state != 'X'; }  // an ended process not yet reaped runs no more
};
inline bool ReadProcStat(long pid, ProcStat* out) {
  // Read with plain calls: a process may end while it is read.
  std::string stat;
  if (FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
    char buf[1024];
    const size_t n = fread(buf, 1, sizeof buf, f);
    stat.assign(buf, n);
    fclose(f);
  }
  // "pid (name) state ppid pgrp ...": the name may hold anything, the
  // fields follow its last ')'.
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return false;
  out->name = stat.substr(open + 1, close - open - 1);
  out->state = stat[close + 2];
  char* rest = nullptr;
  out->parent = strtol(stat.c_str() + close + 3, &rest, 10);
  out->group = rest ? strtol(rest, nullptr, 10) : 0;
  return true;
}

// Whether process `pid` runs (is there and has not ended).
inline bool ProcessRuns(long pid) {
  ProcStat stat;
  return pid > 0 && ReadProcStat(pid, &stat) && stat.Runs();
}

// Calls visit(pid, stat) for every process /proc shows that has not ended.
template <typename Visit>
void ForEachRunningProcess(Visit visit) {
  DIR* d = opendir("/proc");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const long pid = atol(e->d_name);
    ProcStat stat;
    if (pid > 0 && ReadProcStat(pid, &stat) && stat.Runs()) visit(pid, stat);
  }
  closedir(d);
}

// "<pid> <name>" of every process of group `pgid` that has not ended.
inline std::vector<std::string> LiveMembersOfGroup(pid_t pgid) {
  std::vector<std::string> found;
  if (pgid <= 0) return found;
  ForEachRunningProcess([&](long pid, const ProcStat& stat) {
    if (stat.group == (long)pgid) found.push_back(std::to_string(pid) + " " + stat.name);
  });
  return found;
}

// The processes that `parent` started, named `name`, that run.
inline std::vector<pid_t> RunningChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  ForEachRunningProcess([&](long pid, const ProcStat& stat) {
    if (stat.parent == (long)parent && stat.name == name) found.push_back((pid_t)pid);
  });
  return found;
}

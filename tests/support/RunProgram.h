// Runs a program with an argument vector (no shell) and waits for it. Shared
// by the tests and the hand-run benchmarks, which compare against tools such
// as the bzip2 command.
#pragma once

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Its exit code, or -1.
inline int RunProgram(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

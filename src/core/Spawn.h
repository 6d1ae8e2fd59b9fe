// The one way this program starts other programs (pppd, nmcli, the Bonjour
// helper, the desktop opener, mail programs, browsers, viewers): an argument
// vector, never a shell. The child keeps only its standard streams: every
// other descriptor of this process (the listening ports, log files, sockets of
// the toolkit) is closed in it before the program runs, so a program that
// outlives us never holds our ports or files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

enum { SPAWN_DEVNULL = -1, SPAWN_INHERIT = -2 };

struct CSpawnOptions {
  // The descriptors that become the child's standard input, output and error,
  // or SPAWN_DEVNULL / SPAWN_INHERIT.
  int in = SPAWN_DEVNULL;
  int out = SPAWN_INHERIT;
  int err = SPAWN_INHERIT;
  // The child's environment ("NAME=value"); null: this process's own.
  const std::vector<std::string>* env = nullptr;
  // The child leads a process group of its own (so it can be stopped with its children).
  bool newProcessGroup = false;
  // The child holds what costs while it runs (the PPP link, paid by the
  // minute): it must not outlive this process. A guard process watches this
  // one and, should it end without ending the child (a crash, SIGKILL),
  // ends the child: SIGTERM, and SIGKILL (to its process group when it leads
  // one) if it is still there after kGuardGraceMs. The guard signals only
  // that same process (its id and start time) and ends once the child has.
  bool endWithThisProcess = false;
};

// How long a guard gives its child to end after SIGTERM (pppd hangs up the
// modem in that time).
constexpr int kGuardGraceMs = 10000;

// Starts program (a name without a slash is looked up on PATH) with argv
// (argv[0] included). Returns the child's process id once the program runs,
// or -1 with the error number in *error when it could not be started (not
// found, not executable, no resources).
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& argv,
                   const CSpawnOptions& options, int* error = nullptr);

// The start time of process `pid` (clock ticks since boot, as /proc gives it),
// which with its id tells the process from a later one that reuses the id;
// 0 when it is gone or a zombie. Safe between fork and exec.
unsigned long long ProcessStartTime(pid_t pid);

// Reaps a child that runs on its own, so that it leaves no zombie.
void ReapInBackground(pid_t pid);
// Waits up to waitMs for the child to end: true with its exit code in
// *exitCode (-1 when a signal ended it) once it has; false when it still runs
// then, and it is reaped in the background when it ends.
bool WaitForChild(pid_t pid, int waitMs, int* exitCode = nullptr);

// What a program started under watch (SpawnWatched) came to.
struct CWatchedStart {
  // Its exit code (-1: a signal ended it); 0 as well when it still ran at
  // the end of the watch.
  int code = 0;
  // It ended well, but everything it left running (a launcher's program)
  // ended within the watch, and one of them in failure: the program that
  // was to show something started and ended at once.
  bool leftFailed = false;
  int leftCode = 0;  // that one's exit code (-1: a signal)
};

// Starts program as SpawnProgram does, and watches it and every process it
// leaves behind for up to waitMs, or until `stop` (polled) says so. A
// launcher that starts a program and ends is watched on through that
// program: what it started runs under a watcher process of ours, which
// takes in whatever the launcher leaves (the kernel's child subreaper), and
// the watch ends as soon as everything has ended. False, with the error
// number in *error, when it could not be started; otherwise *result tells
// what came of it. What still runs at the end keeps running on its own.
bool SpawnWatched(const std::string& program, const std::vector<std::string>& argv, const CSpawnOptions& options,
                  int waitMs, const std::function<bool()>& stop, CWatchedStart* result, int* error = nullptr);

// The one way this program starts other programs (pppd, nmcli, the Bonjour
// helper, the desktop opener, mail programs, browsers, viewers) and the one
// way it signals a process: an argument vector, never a shell. The child
// keeps only its standard streams: every other descriptor of this process
// (the listening ports, log files, sockets of the toolkit) is closed in it
// before the program runs, so a program that outlives us never holds our
// ports or files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

enum { SPAWN_DEVNULL = -1, SPAWN_INHERIT = -2 };

// Where a started program runs, as far as signals reach it.
enum class SpawnPlace {
  // This process's process group and session: a tool of ours that ends
  // before we do (a terminal's ^C ends it with us).
  kThisGroup,
  // A process group of its own in our session: it is stopped together with
  // the programs it starts (pppd and its connect script).
  kOwnGroup,
  // A session of its own (and so a process group of its own): neither a ^C
  // nor a hang-up of the terminal that started us reaches it.
  kOwnSession,
};

// A program on a profile of its own (the web session's browser): the
// processes of this user that run `program` (the executable, by its real
// path) with `profile` as their profile folder (compared as the same
// folder, however the path is spelled; a relative one from the process's
// working folder). The profile is the one the environment variable
// `variable` names (where a program that started itself again names it;
// it holds over the command line), else the value of the option `option`
// (its name without dashes, in lower case; one or two dashes, any case,
// "-option value" or "-option=value", the first one counts). While it runs
// there, the program holds a write lock (fcntl) on the file `lock` of the
// profile folder (empty: it holds none).
struct CProgramOnProfile {
  std::string program;
  std::string profile;
  std::string variable;
  std::string option;
  std::string lock;
  bool Empty() const { return program.empty() || profile.empty(); }
};
// Whether process `pid` (of this user) runs that program on that profile.
// Safe between fork and exec.
bool RunsOnProfile(pid_t pid, const CProgramOnProfile& on);
// The process that holds the profile's lock, when it is this user's and
// reads that profile as its own (as RunsOnProfile reads it, whatever
// program it runs): its id, with the executable it runs in `exe` (room for
// `size` bytes; the path the program was started from, also once a new
// version was installed over it). -1 when no such process holds it: the
// program is known by what its process runs, not by a name that leads to
// it. Safe between fork and exec.
pid_t ProgramHoldingProfile(const CProgramOnProfile& on, char* exe, size_t size);

struct CSpawnOptions {
  // The descriptors that become the child's standard input, output and error,
  // or SPAWN_DEVNULL / SPAWN_INHERIT.
  int in = SPAWN_DEVNULL;
  int out = SPAWN_INHERIT;
  int err = SPAWN_INHERIT;
  // The child's environment ("NAME=value"); null: this process's own.
  const std::vector<std::string>* env = nullptr;
  SpawnPlace place = SpawnPlace::kThisGroup;
  // The child holds what costs while it runs (the PPP link, paid by the
  // minute; the web session's browser, which browses through the paid
  // proxy): it must not outlive this process. A guard process watches this
  // one and, should it end without ending the child (a crash, SIGKILL),
  // ends what of the child still runs: SIGTERM, then SIGKILL if anything of
  // it is still there after kGuardGraceMs. What is the child's:
  // - in a process group of its own (pppd and its connect script): the
  //   whole group, also once its leader is gone. The guard is a member of
  //   that group for as long as it watches it, so the kernel gives the
  //   group's id to no other group meanwhile;
  // - in a session of its own with `onProfile` set (the web session's
  //   browser): the child, and the processes of its group that run that
  //   program on that profile (the program started again in its place),
  //   never anything else it started there (a program it opened for the
  //   user, the program on another profile). The program is the executable
  //   the child runs once it holds the profile's lock (or one of its group
  //   that holds it), whatever `onProfile` named before: a script that
  //   hands over to it is followed;
  // - otherwise the child alone.
  // The guard signals each of them only while it is that same process (see
  // SignalProcess), and ends once nothing of the child runs. It is in place
  // before the program runs, and no signal but SIGKILL ends it: a start
  // whose guard could not be put in place fails, with nothing run.
  bool endWithThisProcess = false;
  CProgramOnProfile onProfile;

  // A program started for the user (a viewer, the mail program, the
  // desktop's opener and what it opens, the session's browser): a session of
  // its own, its standard streams on /dev/null, so that it is the user's
  // program, not a part of ours: a ^C or a hang-up of the terminal that
  // started us leaves it open, and whoever reads our output never waits
  // for it.
  static CSpawnOptions UsersProgram();
};

// How long a child that holds the link gets to end after SIGTERM before its
// group is killed (pppd hangs up the modem in that time): from its guard,
// and from an orderly hang-up (CPPPService::Release).
constexpr int kGuardGraceMs = 10000;

// Starts program (a name without a slash is looked up on PATH) with argv
// (argv[0] included). Returns the child's process id once the program runs,
// or -1 with the error number in *error when it could not be started (not
// found, not executable, no resources). The caller reaps it.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& argv,
                   const CSpawnOptions& options, int* error = nullptr);

// The steps of a guarded start (CSpawnOptions::endWithThisProcess), in order:
// the child made (it waits), its guard made, the guard in place, the child
// let go to run its program, the program running.
enum class GuardedStartStep { kChildForked, kGuardForked, kGuardInPlace, kGateOpened, kStarted };
// For tests: `hook` is called in the starting process after each step (null:
// none), so that a test can end that process there.
void SetGuardedStartHook(void (*hook)(GuardedStartStep step, pid_t child));

// The same for a program that runs on its own: it is reaped in the
// background when it ends.
pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& argv,
                    const CSpawnOptions& options, int* error = nullptr);

// How RunProgram waits for its program.
struct CRunWait {
  int limitMs = 10000;
  // Polled: true ends the wait at once (the program's end).
  std::function<bool()> stop;
  // A program still running when the wait ends is ended, with its process
  // group when it leads one, and counts as failed; otherwise it runs on (it
  // has started, and counts as such) and is reaped when it ends.
  bool endAtLimit = false;
  // How long one wait slice of the given length really waits (the dial
  // code's clock, which tests shorten); null: as long as said.
  std::function<int(int)> slice;
};

// Starts program as SpawnProgram does and waits for its end. With `output`,
// what it writes on its standard output is gathered there (its first 64
// KiB). Returns its exit code (-1 when a signal ended it); 0 when it still
// runs on after the wait; -1 when it could not be started (the error number
// in *error) or was ended because the wait ended.
int RunProgram(const std::string& program, const std::vector<std::string>& argv, const CSpawnOptions& options,
               const CRunWait& wait, std::string* output = nullptr, int* error = nullptr);

// One process as it was found: its id and its start (the kernel's clock
// ticks since boot). A process the kernel later gives the same id starts
// later, so the pair names that one process for good.
struct ProcessRef {
  int pid = -1;
  unsigned long long start = 0;
  bool operator==(const ProcessRef& o) const { return pid == o.pid && start == o.start; }
  bool operator!=(const ProcessRef& o) const { return !(*this == o); }
};

// What /proc/<pid>/stat tells of a process.
struct ProcessStat {
  char state = 0;  // 'Z' or 'X' once it has ended (not yet reaped)
  long parent = 0;
  long group = 0;
  unsigned long long start = 0;  // clock ticks since boot
  bool Ended() const { return state == 'Z' || state == 'X'; }
};
// Reads it; false when no process has the id. Safe between fork and exec.
bool ReadProcessStat(pid_t pid, ProcessStat* out);

// The start time of process `pid` (clock ticks since boot, as /proc gives it),
// which with its id tells the process from a later one that reuses the id;
// 0 when it is gone or (unless `endedToo`) has ended and is not yet reaped.
// Safe between fork and exec.
unsigned long long ProcessStartTime(pid_t pid, bool endedToo = false);

// A child of this process that is not yet reaped: its id is still its own,
// ended or not, so it is named with its start as it is now.
ProcessRef OwnChild(pid_t pid);

// Sends sig to that very process, held by a descriptor of the process (or,
// where the kernel has none, checked just before the signal): never to
// another that took its id since, never to a group (pid 0, -1 and below)
// and never to this process (nor to it through the id of one of its
// threads). False (errno ESRCH) when it runs no more.
// Safe between fork and exec.
bool SignalProcess(const ProcessRef& process, int sig);
// Sends sig to the whole process group that `leader` leads, while that
// leader is still there (running, or ended and not yet reaped: its id, and
// so its group's, is not given to another process meanwhile), as it is for
// a child of this process until it reaps it. Never once the id names another
// process or none (a group that took the number since is not ours), never
// to this process's own group. Safe between fork and exec.
bool SignalGroup(const ProcessRef& leader, int sig);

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
// what came of it. What still runs at the end keeps running on its own, in
// the place the options gave it.
bool SpawnWatched(const std::string& program, const std::vector<std::string>& argv, const CSpawnOptions& options,
                  int waitMs, const std::function<bool()>& stop, CWatchedStart* result, int* error = nullptr);

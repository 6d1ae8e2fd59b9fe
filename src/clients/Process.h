// Linux layer for the programs this subsystem starts and stops: started with an
// argument vector (never through a shell), found through /proc, and signalled
// only while each is still the process that was found.
#pragma once

#include "core/Spawn.h"

#include <wx/string.h>
#include <functional>
#include <string>
#include <vector>

namespace tlproc {

// Starts argv[0] (searched on PATH when it has no folder) with the given arguments
// and does not wait for it; the child is reaped in the background. Unless the
// options say otherwise it is a program of the user's (in a session of its
// own, its output not ours). Returns the process id, or -1 with the reason in
// *error when the program could not be run.
int SpawnDetached(const std::vector<wxString>& argv, wxString* error = nullptr,
                  const CSpawnOptions& options = CSpawnOptions::UsersProgram());

// True for a live process (pid > 0, present and not a zombie).
bool IsAlive(int pid);

// One process as it was found (core/Spawn.h); signalled by SignalProcess.
using ProcessRef = ::ProcessRef;
// The process that runs under the id now; pid -1 when none (or pid <= 0).
ProcessRef Identify(int pid);
// True while that very process runs (not a zombie, the same start).
bool IsRunning(const ProcessRef& process);

// A process of this user as /proc shows it, all read while it was the same
// process.
struct ProcessInfo {
  ProcessRef ref;
  std::vector<std::string> args;  // its command line
  std::string exe;                // its program's path ("" when it cannot be read)
  std::string cwd;                // its working folder ("" when it cannot be read)
  int ppid = 0;                   // the process that started it (or took it in)
  // An argument that is a path, as the process reads it: a relative one is
  // taken from its working folder.
  std::string PathArg(const std::string& arg) const;
  // Whether it runs the program at `path`: its executable, by real path
  // (also one that a new version of the program replaced since it started),
  // whatever its first argument says.
  bool Runs(const std::string& path) const;
  // The value of a variable of the environment it was started with; empty
  // when it has none, or is no longer the process found.
  std::string Environment(const std::string& name) const;
};
// Every process of this user but this one; with `wanted`, only those whose
// program (its path as /proc shows it, "" when it cannot be read) it takes:
// the others cost no more than that look at their program.
std::vector<ProcessInfo> OwnProcesses(const std::function<bool(const std::string& exe)>& wanted = nullptr);
// What /proc shows of that very process; false when it runs no more.
bool Describe(const ProcessRef& process, ProcessInfo* info);

// While one lives, the searches of this user's processes made on its thread
// (OwnProcesses) share one look at /proc, each process read once: the
// start-up and the identity update look for the mail client and the browser
// one after the other. What a search found is still checked at each signal
// (SignalProcess), so one that has ended since is left alone.
class OneLook {
 public:
  OneLook();
  ~OneLook();
  OneLook(const OneLook&) = delete;
  OneLook& operator=(const OneLook&) = delete;

 private:
  friend std::vector<ProcessInfo> OwnProcesses(const std::function<bool(const std::string&)>&);
  OneLook* m_outer;
  bool m_taken = false;
  std::vector<ProcessInfo> m_found;
};

// Whether two paths name one file or folder (their real paths are the same);
// paths that cannot be resolved are compared as written.
bool SamePath(const std::string& a, const std::string& b);

// Sends SIGTERM to each process and waits (real time, at most waitMs) until all
// have ended; with force, those still running then get SIGKILL and a short wait
// more. Each signal goes to the process found only (see SignalProcess). True when
// none of them runs any more.
bool EndProcesses(const std::vector<ProcessRef>& processes, int waitMs, bool force);

// The first executable file of that name in the folders of PATH (skipping the
// folder "skip" when given); empty when none.
wxString FindOnPath(const wxString& name, const wxString& skip = wxEmptyString);

// Sleeps through the sessions' injectable sleeper (CIPGlue::SetSleepHook).
void Sleep(unsigned ms);

}  // namespace tlproc

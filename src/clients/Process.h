// Linux layer for the programs this subsystem starts and stops: started with an
// argument vector (never through a shell), found and stopped through /proc by
// process id or exact name.
#pragma once

#include <wx/string.h>
#include <vector>

namespace tlproc {

// Starts argv[0] (searched on PATH when it has no folder) with the given arguments
// and does not wait for it; the child is reaped in the background. Returns the
// process id, or -1 with the reason in *error when the program could not be run.
int SpawnDetached(const std::vector<wxString>& argv, wxString* error = nullptr);

// True for a live process (pid > 0, present and not a zombie).
bool IsAlive(int pid);

// Sends sig to one process. Refuses pid 0, -1 and below (groups, every process)
// and this process itself.
bool Signal(int pid, int sig);

// Processes of this user that run under the exact name: the kernel's process name,
// or the file name of the first argument; a name with a folder matches the first
// argument or the executable exactly. Never this process.
std::vector<int> FindByName(const wxString& name);

// The first process (lowest id) whose command line, arguments joined by blanks,
// contains the text. Never this process. -1 when none.
int FindByCommandLine(const wxString& text);

// Processes of this user that have the text as one whole argument (a program
// started on a folder, e.g. a browser on its profile). Never this process.
std::vector<int> FindByArgument(const wxString& arg);

// Sends SIGTERM to each process and waits (real time, at most waitMs) until all
// have ended; with force, those still running then get SIGKILL and a short wait
// more. True when none of them runs any more.
bool EndProcesses(const std::vector<int>& pids, int waitMs, bool force);

// The first executable file of that name in the folders of PATH (skipping the
// folder "skip" when given); empty when none.
wxString FindOnPath(const wxString& name, const wxString& skip = wxEmptyString);

// Sleeps through the sessions' injectable sleeper (CIPGlue::SetSleepHook).
void Sleep(unsigned ms);

}  // namespace tlproc

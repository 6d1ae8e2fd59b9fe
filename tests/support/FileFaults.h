// One call on a chosen file fails with a chosen errno, as a passing refusal
// of the user's own file does (one open refused with EACCES or EPERM, one read
// failed with EIO, one call cut short by a signal with EINTR, one delete or
// one look at the entry refused); every other call goes to the system. The
// calls are those of the process itself: open(2) and openat(2) of the file as
// the code names it (its full path), read(2) of a descriptor opened on it,
// unlink(2) and unlinkat(2) of it, and lstat(2) of it.
//
// In a test program these replace the system's calls once this file's object
// is linked in (any use of the functions below links it). Built as a library
// of its own (tallora-file-faults), the same code is loaded into a program
// that a test starts, through LD_PRELOAD, and is told what to fail by its
// environment (see FileFaultEnvironment); it reports each failure it made by
// a line in the file TALLORA_FAULT_REPORT names.
#pragma once

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

enum class FileCall { Open, Read, Unlink, Lstat };
// The call's name, as the environment and the report give it.
inline const char* FileCallName(FileCall call) {
  switch (call) {
    case FileCall::Open: return "open";
    case FileCall::Read: return "read";
    case FileCall::Unlink: return "unlink";
    case FileCall::Lstat: return "lstat";
  }
  return "";
}

// A passing refusal of the user's own file, as the tests make it: one open
// refused, one read failed.
struct PassingRefusal {
  const char* what;
  FileCall call;
  int err;
};
constexpr PassingRefusal kPassingRefusals[] = {{"an open refused (EACCES)", FileCall::Open, EACCES},
                                               {"a read failed (EIO)", FileCall::Read, EIO}};
inline void PrintTo(const PassingRefusal& r, std::ostream* os) { *os << r.what; }

// The next `times` calls `call` on `path` fail with `err`, once `skip` more
// such calls have gone through.
void FailFileCall(const std::string& path, FileCall call, int err, int times = 1, int skip = 0);
// Runs `act` once, just before the first read(2) of a descriptor opened on
// `path` from now on whose offset is `offset` or more: a file that changes
// while a reader is inside it. `act` may use the file calls; its own are
// never acted on.
void ActAtFileRead(const std::string& path, long long offset, std::function<void()> act);
// How many of the failures (and acts) asked for have not been made yet;
// forgets them.
int TakeUnmadeFileFaults();

// The environment of a program started with the failure library that fails
// the first `times` calls `call` on `path` with `err`, and reports each one
// in `report`. (Inline: a test that only starts such a program links none of
// the replaced calls into itself.)
inline std::vector<std::string> FileFaultEnvironment(const std::string& library, const std::string& path,
                                                     FileCall call, int err, const std::string& report,
                                                     int times = 1) {
  return {"LD_PRELOAD=" + library,
          "TALLORA_FAULT_FILE=" + path,
          std::string("TALLORA_FAULT_CALL=") + FileCallName(call),
          "TALLORA_FAULT_ERRNO=" + std::to_string(err),
          "TALLORA_FAULT_TIMES=" + std::to_string(times),
          "TALLORA_FAULT_REPORT=" + report};
}

#ifndef TALLORA_FILE_FAULTS_CORE
#include <wx/string.h>
inline void FailFileCall(const wxString& path, FileCall call, int err, int times = 1, int skip = 0) {
  FailFileCall(std::string(path.fn_str()), call, err, times, skip);
}
inline void ActAtFileRead(const wxString& path, long long offset, std::function<void()> act) {
  ActAtFileRead(std::string(path.fn_str()), offset, std::move(act));
}
#endif

// Stand-in programs for the tests of what the program starts (the desktop
// opener, its type query and entry starter, helpers): each records its
// arguments, one per line, prints a fixed answer and exits with a fixed code.
#pragma once

#include "core/Platform.h"
#include "support/TestEnv.h"
#include "support/Wait.h"

#include <wx/filefn.h>
#include <wx/string.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The start of a stand-in's script: it appends its arguments to `record`, one per line.
inline std::string RecordingScript(const wxString& record) {
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + std::string(record.fn_str()) + "'\n";
}

// Writes the program `name` in the data folder; its arguments are appended to
// `name` + ".args". With `cases` (shell case items on its first argument, such
// as "broken*) exit 2;;"), those arguments choose their own end. Returns its path.
inline wxString FakeProgram(TestEnv& env, const wxString& name, int code, const std::string& prints = "",
                            const std::string& cases = "") {
  wxString path = env.Path(name);
  wxString record = env.Path(name + ".args");
  WriteFileBytes(path, RecordingScript(record) + (cases.empty() ? "" : "case \"$1\" in " + cases + " esac\n") +
                           "printf '%s' '" + prints + "'\nexit " + std::to_string(code) + "\n");
  chmod(path.fn_str(), 0755);
  return path;
}

// A stand-in for the desktop's type query ("xdg-mime query default TYPE",
// recorded in "xdg-mime.args"): it names `mailEntry` for "message/rfc822" and
// `textEntry` for "text/plain" (nothing: no such program), and ends with `code`.
inline wxString FakeTypeQuery(TestEnv& env, const std::string& mailEntry, const std::string& textEntry, int code = 0) {
  wxString path = env.Path("xdg-mime");
  wxString record = env.Path("xdg-mime.args");
  WriteFileBytes(path, RecordingScript(record) + "case \"$3\" in\nmessage/rfc822) printf '%s' '" +
                           mailEntry + "';;\ntext/plain) printf '%s' '" + textEntry + "';;\nesac\nexit " +
                           std::to_string(code) + "\n");
  chmod(path.fn_str(), 0755);
  return path;
}

// Waits for what a program started on its own records.
inline std::string WaitForRecord(const wxString& path, const std::string& want) {
  std::string got;
  WaitUntil([&] { return (got = ReadFileBytes(path)) == want; });
  return got;
}

// A stand-in that tells where it runs: it appends "<session>|<output>|<errors>"
// (its session's id; "/dev/null", else "other", for where its standard
// output and error go) to `record` and ends. Only the shell's own commands:
// PATH may hold nothing else. Written at `path`, which it returns.
inline wxString WhereItRuns(const wxString& path, const wxString& record) {
  WriteFileBytes(path, "#!/bin/sh\nread -r s < /proc/$$/stat\nset -- ${s##*) }\n"
                       "o=other; [ /proc/$$/fd/1 -ef /dev/null ] && o=/dev/null\n"
                       "e=other; [ /proc/$$/fd/2 -ef /dev/null ] && e=/dev/null\n"
                       "printf '%s|%s|%s\\n' \"$4\" \"$o\" \"$e\" >> '" +
                           std::string(record.fn_str()) + "'\n");
  chmod(path.fn_str(), 0755);
  return path;
}

// Whether a line of WhereItRuns tells of a program of the user's: a session
// other than this process's, its output and errors on /dev/null.
inline bool RunsAsUsersProgram(const std::string& line) {
  const size_t bar = line.find('|');
  return bar != std::string::npos && atol(line.c_str()) > 0 && atol(line.c_str()) != (long)getsid(0) &&
         line.substr(bar) == "|/dev/null|/dev/null";
}

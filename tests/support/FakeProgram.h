// Stand-in programs for the tests of what the program starts (the desktop
// opener, its text viewer, helpers): each records its arguments, one per line,
// prints a fixed answer and exits with a fixed code.
#pragma once

#include "core/Platform.h"
#include "support/TestEnv.h"
#include "support/Wait.h"

#include <wx/filefn.h>
#include <wx/string.h>

#include <sys/stat.h>

#include <string>

// Writes the program `name` in the data folder; its arguments are appended to
// `name` + ".args". Returns its path.
inline wxString FakeProgram(TestEnv& env, const wxString& name, int code, const std::string& prints = "") {
  wxString path = env.Path(name);
  wxString record = env.Path(name + ".args");
  WriteFileBytes(path, std::string("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '") +
                           std::string(record.fn_str()) + "'\nprintf '%s' '" + prints + "'\nexit " +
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

// A desktop like a plain Debian one: the opener knows no program for mail
// files (xdg-open ends with 3); the text viewer's tools are stand-ins, whose
// type query names `textEntry` (nothing: no program for plain text either).
struct PlainDesktop {
  PlainDesktop(TestEnv& env, const std::string& textEntry) : record(env.Path("gtk-launch.args")) {
    if (wxFileExists(record)) wxRemoveFile(record);
    PlatformSetOpener(FakeProgram(env, "opener", 3));
    PlatformSetTextViewerTools(FakeProgram(env, "xdg-mime", 0, textEntry), FakeProgram(env, "gtk-launch", 0));
  }
  ~PlainDesktop() {
    PlatformSetOpener("xdg-open");
    PlatformSetTextViewerTools("xdg-mime", "gtk-launch");
  }
  wxString record;  // what the text viewer was started with
};

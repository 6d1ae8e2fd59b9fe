// Starting the mail program the user chose, and stopping the processes found
// to be the program's own.
#pragma once

#include "clients/Process.h"

#include <wx/string.h>

#include <vector>

class CLaunchMail {
 public:
  // A negative kind: the launch after a successful mail session, as [Mail]
  // runapptype says. Otherwise the frame's Email command: kind and program.
  CLaunchMail(int kind, const wxString& program);
  virtual ~CLaunchMail();

  // 0 the mail client in the application folder, 1 nothing (the client's files are
  // still checked), 2 the system's mail program, 3 the given program, above: nothing.
  bool DoToolbarLaunch(int kind, const wxString& program);
  // Nothing when [Mail] transread is set; otherwise by [Mail] runapptype: 0 nothing,
  // 1 the system's mail program, 2 [Mail] mailapp, 3 the mail client, 4 nothing.
  bool DoLaunchAppAfterDownload();
  // The desktop's mail program ("xdg-open mailto:").
  bool DefaultApp();
  // Starts one program (a path, no arguments); an empty one starts nothing.
  bool LaunchProgram(const wxString& program);

  // Whether the last start that was tried succeeded (true when none was tried).
  bool Succeeded() const { return m_ok; }

 private:
  bool m_ok = true;
};

class CKillProcess {
 public:
  CKillProcess() {}
  ~CKillProcess() {}
  // Asks each of these processes (each only while it is the process found) to
  // end (SIGTERM) and waits a short while for them to go. Returns true; none
  // is no error. The callers find what is the program's own by its identity.
  static bool KillProcess(const std::vector<tlproc::ProcessRef>& found);
};

#include "clients/LaunchMail.h"

#include "clients/MailClientInit.h"
#include "clients/Process.h"
#include "core/AppContext.h"
#include "core/Registry.h"

#include <wx/log.h>

#include <csignal>

CLaunchMail::CLaunchMail(int kind, const wxString& program) {
  if (kind < 0)
    m_ok = DoLaunchAppAfterDownload();
  else
    m_ok = DoToolbarLaunch(kind, program);
}

CLaunchMail::~CLaunchMail() {}

bool CLaunchMail::DoToolbarLaunch(int kind, const wxString& program) {
  switch (kind) {
    case 0: {
      CMailClientInit client;
      return client.Launch(0);
    }
    case 1: {
      CMailClientInit client;
      return client.Launch(1);
    }
    case 2:
      return DefaultApp();
    case 3:
      return LaunchProgram(program);
    default:
      return true;
  }
}

bool CLaunchMail::DoLaunchAppAfterDownload() {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  if (reg->m_Mail.transread) return true;
  switch (reg->m_Mail.runapptype) {
    case 1:
      return DefaultApp();
    case 2:
      return LaunchProgram(reg->m_Mail.mailapp);
    case 3: {
      CMailClientInit client;
      return client.Launch(0);
    }
    case 4: {
      CMailClientInit client;
      return client.Launch(1);
    }
    default:
      return true;
  }
}

bool CLaunchMail::DefaultApp() {
  wxString error;
  if (tlproc::SpawnDetached({"xdg-open", "mailto:"}, &error) > 0) return true;
  wxLogMessage("Error: Unable to start the mail program (xdg-open): %s", error);
  return false;
}

bool CLaunchMail::LaunchProgram(const wxString& program) {
  if (program.empty()) return true;
  // The setting names one program; it is started as it is, never through a shell.
  wxString error;
  if (tlproc::SpawnDetached({program}, &error) > 0) return true;
  wxLogMessage("Error: Unable to start the mail program %s: %s", program, error);
  return false;
}

bool CKillProcess::KillProcess(const std::vector<tlproc::ProcessRef>& found) {
  // The callers rewrite the program's files next: let it go first, so what it
  // writes on its way out does not undo that.
  tlproc::EndProcesses(found, 3000, false);
  return true;
}

#include "app/ShellLinks.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/utils.h>

#include <atomic>

bool DefaultLaunch(const wxString& commandLine) {
  wxString line = commandLine;
  line.Trim(true).Trim(false);
  if (line.empty()) return false;
  wxString path = line;
  if (path.StartsWith("\"") && path.EndsWith("\"") && path.length() > 1) path = path.Mid(1, path.length() - 2);
  wxFileName fn(path);
  if (!fn.GetExt().empty() && fn.FileExists()) return wxLaunchDefaultApplication(fn.GetFullPath());
  // Started without a shell: the toolkit splits the line into its arguments.
  return wxExecute(line, wxEXEC_ASYNC) != 0;
}

void StartupClientSetup(const wxString&, const wxString&, const wxString&, const wxString&, const wxString&,
                        bool) {}
void ReconfigureClients(const wxString&, const wxString&, const wxString&) {}
void FactoryDefaultClients() {}
void LaunchMailProgram(int, const wxString&) {}
bool RestartBonjour() { return false; }

bool LinkHangUp() { return false; }
void LinkAbort() {}
void LinkRelease() {}

namespace {
std::atomic<t_DialerFactory> g_dialerFactory{nullptr};
}

IExternalDialer* CreateExternalDialer() {
  t_DialerFactory factory = g_dialerFactory.load();
  return factory ? factory() : nullptr;
}
void SetExternalDialerFactory(t_DialerFactory factory) { g_dialerFactory.store(factory); }

wxThread* StartPasswordRequest(int, const wxString&, const wxString&, const wxString&) {
  wxLogMessage("Password requests are not available in this build.");
  return nullptr;
}
void ShutdownPasswordRequest(wxThread*) {}

wxThread* StartWebSession(int) { return nullptr; }
void ResumeWebSession(wxThread*, long) {}

#include "app/ShellLinks.h"
#include "app/ShellContext.h"
#include "connection/ExternalDialerThread.h"
#include "connection/IPGlue.h"
#include "connection/IPPasswd.h"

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

bool LinkHangUp() {
  CIPGlue session(nullptr, false);
  return session.HangUp();
}

void LinkAbort() {
  CIPGlue session(nullptr, false);
  session.Abort();
}

void LinkRelease() { CIPGlue session(nullptr, false); }

namespace {
// The dial-command port's dialler: a server session held by an idle thread.
class CExternalDialerAdapter : public IExternalDialer {
 public:
  CExternalDialerAdapter() : m_pThread(new CExternalDialerThread) {}
  bool DialUp(wxString& error) override { return m_pThread->DialUp(error); }
  bool HangUp(wxString& error) override { return m_pThread->HangUp(error); }
  bool isNetworkUp() override { return m_pThread->isNetworkUp(); }
  void Abort() override { m_pThread->m_bAbort = true; }
  void Release() override {
    // Its thread ends and deletes the session (hang-up, UDP status 2).
    m_pThread->Delete();
    delete this;
  }

 private:
  CExternalDialerThread* m_pThread;
};

IExternalDialer* RealDialer() { return new CExternalDialerAdapter; }
}  // namespace

namespace {
std::atomic<t_DialerFactory> g_dialerFactory{&RealDialer};
}

IExternalDialer* CreateExternalDialer() {
  t_DialerFactory factory = g_dialerFactory.load();
  return factory ? factory() : nullptr;
}
void SetExternalDialerFactory(t_DialerFactory factory) { g_dialerFactory.store(factory); }

wxThread* StartPasswordRequest(int type, const wxString& account, const wxString& oldPassword,
                               const wxString& newPassword) {
  CShellContext* shell = CShellContext::Get();
  CIPPasswd* request = new CIPPasswd(shell ? shell->GetFrameHandler() : nullptr,
                                     type == 1 ? PW_RECOVER : PW_CHANGE, account, oldPassword, newPassword);
  return request;
}

void ShutdownPasswordRequest(wxThread* request) { static_cast<CIPPasswd*>(request)->Shutdown(); }

wxThread* StartWebSession(int) { return nullptr; }
void ResumeWebSession(wxThread*, long) {}

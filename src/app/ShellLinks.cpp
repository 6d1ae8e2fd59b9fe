#include "app/ShellLinks.h"
#include "app/ShellContext.h"
#include "connection/DUNDialUp.h"
#include "connection/ExternalDialerThread.h"
#include "connection/IPGlue.h"
#include "connection/LinkOwner.h"
#include "connection/IPPasswd.h"
#include "connection/PPPService.h"
#include "clients/Brisko.h"
#include "clients/Firefox.h"
#include "clients/LaunchMail.h"
#include "clients/MailClientInit.h"
#include "clients/Process.h"
#include "core/AppLog.h"
#include "core/Platform.h"
#include "core/Registry.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/utils.h>

#include <atomic>

bool DefaultLaunch(const std::vector<wxString>& argv) {
  if (argv.empty() || argv[0].empty()) return false;
  // A file or program alone goes to the platform's launcher (files to their
  // viewer) as one path: a blank in it never splits off arguments.
  if (argv.size() == 1) return LaunchPath(argv[0]);
  // A program with arguments runs as it is, each argument whole; success
  // means the program really started.
  wxString why;
  if (tlproc::SpawnDetached(argv, &why) > 0) return true;
  wxLogError("Cannot start %s: %s", argv[0], why);
  return false;
}

// The browser object rewrites its private profile when it is built; the
// thread around it is never run.
static void ResetBrowserProfile(bool factoryDefaults) {
  CBriskoThread* web = new CBriskoThread(nullptr, CBriskoThread::MODE_OFFLINE);
  if (factoryDefaults)
    web->FactoryDefaults();
  else
    web->Shutdown();
  delete web;
}

void StartupClientSetup(const wxString& programPath, const wxString& user, const wxString& password,
                        const wxString& realName, const wxString& appName, bool firstRun) {
  // The mail client and the browser are looked for in one look at /proc.
  tlproc::OneLook look;
  {
    CMailClientInit client;
    client.Shutdown();
    if (firstRun) client.SetAccountInfo(user, password);
    client.InitPaths(programPath, user, realName, appName);
  }
  ResetBrowserProfile(false);
}

void ReconfigureClients(const wxString& user, const wxString& password, const wxString& realName) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  wxString appName = reg->m_Agent.AppName.empty() ? wxString("Tallora") : reg->m_Agent.AppName;
  tlproc::OneLook look;
  {
    CMailClientInit client;
    client.Shutdown();
    client.SetAccountInfo(user, password);
    client.InitPaths(user, realName, appName);
  }
  ResetBrowserProfile(false);
}

void FactoryDefaultClients() {
  tlproc::OneLook look;
  {
    CMailClientBaseIScribe2 client;
    client.FactoryDefaults();
  }
  ResetBrowserProfile(true);
}

void LaunchMailProgram(int type, const wxString& program) { CLaunchMail launch(type, program); }
bool RestartBonjour() {
  CMacHelper::RestartBonjour();
  return true;
}

void LinkHangUp() { CLinkOwner::Get().ForceDown(); }

void LinkRelease() {
  CLinkOwner::Get().DropUnheld("the restart files were purged, and nothing holds it");
  GetAppContext().BroadcastUDPStatus(2);
}

void LinkEndAll() { CLinkOwner::Get().BeginEnd(); }

bool LinkGoingDown() { return CLinkOwner::Get().GoingDown(); }

bool LinkMayBeUp() { return CLinkOwner::Get().MayBeUp(); }

void LinkGiveUp(const wxString& why) { CLinkOwner::Get().GiveUp(why); }

int IExternalDialer::XferTimeout() { return GetAppContext().GetTheRegistry()->GetXferTimeout(); }

namespace {
// The dial-command port's dialler: a server session held by an idle thread.
class CExternalDialerAdapter : public IExternalDialer {
 public:
  explicit CExternalDialerAdapter(CExternalDialerThread* thread) : m_pThread(thread) {}
  bool DialUp(wxString& error) override { return m_pThread->DialUp(error); }
  bool HangUp(wxString& error) override { return m_pThread->HangUp(error); }
  bool isNetworkUp() override { return m_pThread->isNetworkUp(); }
  t_CallAnswer CallState() override { return m_pThread->CallState(); }
  bool LinkLost() override { return m_pThread->HoldsNothing(); }
  // As the session's reading of the network settings gave it.
  int XferTimeout() override { return m_pThread->m_nXferTimeout; }
  void Abort() override { m_pThread->m_bAbort.Cancel(CANCEL_PROGRAM_END); }
  void Release() override {
    // Its thread ends and deletes the session (hang-up, UDP status 2).
    m_pThread->Delete();
    delete this;
  }

 private:
  CExternalDialerThread* m_pThread;
};

IExternalDialer* RealDialer() {
  CExternalDialerThread* thread = CExternalDialerThread::Start();
  return thread ? new CExternalDialerAdapter(thread) : nullptr;
}
}  // namespace

namespace {
std::atomic<t_DialerFactory> g_dialerFactory{&RealDialer};
}

IExternalDialer* CreateExternalDialer() {
  t_DialerFactory factory = g_dialerFactory.load();
  return factory ? factory() : nullptr;
}
void SetExternalDialerFactory(t_DialerFactory factory) { g_dialerFactory.store(factory ? factory : &RealDialer); }

wxThread* StartPasswordRequest(int type, const wxString& account, const wxString& oldPassword,
                               const wxString& newPassword) {
  CShellContext* shell = CShellContext::Get();
  CIPPasswd* request = new CIPPasswd(shell ? shell->GetFrameHandler() : nullptr,
                                     type == 1 ? PW_RECOVER : PW_CHANGE, account, oldPassword, newPassword);
  if (request->IsStarted()) return request;
  // Its thread never ran: nothing reports for it, and it goes now.
  delete request;
  return nullptr;
}

void ShutdownPasswordRequest(wxThread* request, t_CancelReason why) {
  static_cast<CIPPasswd*>(request)->Shutdown(why);
}

wxThread* StartWebSession(int mode) {
  CShellContext* shell = CShellContext::Get();
  CBriskoThread* web = new CBriskoThread(shell ? shell->GetFrameHandler() : nullptr, mode);
  if (!web->IsInstalled() || web->Create() != wxTHREAD_NO_ERROR || web->Run() != wxTHREAD_NO_ERROR) {
    delete web;
    return nullptr;
  }
  return web;
}

std::vector<wxString> WebSessionCommand(wxThread* session, const wxString& command) {
  if (!session) return {command};
  return static_cast<CBriskoThread*>(session)->LaunchCommand(command);
}

CProgramOnProfile WebSessionBrowser(wxThread* session) {
  return session ? static_cast<CBriskoThread*>(session)->Browser()->OnProfile() : CProgramOnProfile();
}

void ResumeWebSession(wxThread* session, long pid) { static_cast<CBriskoThread*>(session)->Resume((int)pid); }

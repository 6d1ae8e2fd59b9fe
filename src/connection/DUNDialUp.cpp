#include "connection/DUNDialUp.h"
#include "connection/IPDialClock.h"
#include "connection/IPGlue.h"
#include "connection/PPPLogMon.h"
#include "connection/PPPService.h"
#include "core/AppContext.h"
#include "core/Init.h"
#include "core/Registry.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <string>

t_PPPParams params;

namespace {

CPPPConnection* Active() { return static_cast<CPPPConnection*>(CIPGlue::m_hActiveConnection); }

// The text of an error number. 89 is the cancelled-operation number of the
// messages (ECANCELED on the platform they come from).
wxString ErrText(int err) { return wxString::FromUTF8(strerror(err == 89 ? ECANCELED : err)); }

// A built-in dial-up credential, kept as a setting with the built-in default.
wxString BuiltIn(const char* key, const char* def) {
  return GetAppContext().GetTheRegistry()->tlGetProfileString("DialUpBuiltIn", key, def);
}

wxString g_portLockName = kPortLockName;

wxString g_bonjourHelper = "/usr/local/bin/tallorahelper";

void RunHelper(const char* word) {
  std::string path(g_bonjourHelper.fn_str());
  if (access(path.c_str(), X_OK) != 0) return;
  std::string arg(word);
  char* argv[] = {&path[0], &arg[0], nullptr};
  // Not waited for: a second fork leaves no child behind.
  pid_t pid = fork();
  if (pid == 0) {
    if (fork() == 0) {
      execv(argv[0], argv);
      _exit(127);
    }
    _exit(0);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// Upper bound of the dial poll (100 ms each): pppd has its own time-outs, but a
// dial must never wait without end.
const int kMaxDialPolls = 1800;

}  // namespace

void SetPortLockName(const wxString& name) { g_portLockName = name; }
wxString GetPortLockName() { return g_portLockName; }

void CPPPBonjour::SetHelperPath(const wxString& path) { g_bonjourHelper = path; }
void CPPPBonjour::StopBonjour() { RunHelper("stop"); }
void CPPPBonjour::StartBonjour() { RunHelper("start"); }
void CPPPBonjour::RestartBonjour() {
  StopBonjour();
  GetLinkClock().Sleep(1000);
  StartBonjour();
}

wxString StatusToString(int status) {
  switch (status) {
    case -1: return "Invalid";
    case 0: return "Disconnected";
    case 1: return "Connecting";
    case 2: return "Connection Connected";
    case 3: return "Connection Disconnecting";
    default: return "Unknown";
  }
}

wxString MinorStatusToString(int minor) {
  static const char* const names[] = {
      "PPP Disconnected",        "PPP Initializing",       "PPP Connecting Link",
      "PPP Dial On Traffic",     "PPP Negotiating Link",   "PPP Authenticating",
      "PPP Waiting For Call Back", "PPP Negotiating Network", "PPP Connected",
      "PPP Terminating",         "PPP Disconnecting Link", "PPP Holding Link Off",
      "PPP Suspended",           "PPP Waiting For Redial",
  };
  return minor >= 0 && minor <= 13 ? names[minor] : "unknown";
}

int GetMinorStatus(CPPPConnection* connection) {
  return connection ? CPPPService::Get().GetMinorStatus(connection) : -1;
}

void UseOldStaticDunSetup(int type, CInit& init, wxString& user, wxString& password, wxString& number) {
  t_Settings s = GetAppContext().GetTheRegistry()->GetCopy();
  auto overrideNumber = [&] {
    if (s.m_DUN.dialoveride) number = s.m_DUN.phonenum;
  };
  switch (type) {
    case 1: case 4: case 5: case 6: case 7: case 8:
      overrideNumber();
      break;
    case 2:
      if (user.empty()) user = BuiltIn("user2", "plekvor");
      if (password.empty()) password = BuiltIn("password2", "plekvor");
      overrideNumber();
      break;
    case 3:
      if (user.empty()) user = BuiltIn("user3", "dwoltreg");
      if (password.empty()) password = BuiltIn("password3", "dwoltreg");
      overrideNumber();
      break;
    case 9:
      user = s.m_Gateway.username + "@" + init.GetISPUser(type);
      password = s.m_Gateway.password;
      if (password.empty()) password = BuiltIn("password9", "4261tmz");
      number = init.GetISPNum(type);
      if (number.empty()) number = "JEBPFH";
      break;
    case 10:
      user = BuiltIn("user10", "havlo");
      password = BuiltIn("password10", "havlo");
      break;
    case 11:
      user = BuiltIn("user11", "zdu");
      password = BuiltIn("password11", "zdu");
      number = "#777";
      break;
    default:
      if (type >= 12 && type <= 23) {
        user = s.m_Gateway.username + "@" + init.GetISPUser(type);
        password = s.m_Gateway.password;
        number = init.GetISPNum(type);
      }
      break;
  }
}

bool DUNDialUp(CIPGlue& session, CInit& init) {
  t_Settings s = session.m_pRegistry->GetCopy();
  wxString user = s.m_DUN.username, password = s.m_DUN.password, number;
  wxString ispUser, ispPassword, ispNumber;
  bool allowOverride = false;
  if (init.GetISPVals(s.m_DUN.type, ispUser, ispPassword, ispNumber, allowOverride)) {
    if (user.empty()) user = ispUser;
    if (password.empty()) password = ispPassword;
    number = s.m_DUN.dialoveride && allowOverride ? s.m_DUN.phonenum : ispNumber;
  } else {
    UseOldStaticDunSetup(s.m_DUN.type, init, user, password, number);
  }

  CNetLocation::Switch(s.m_DUN.connection);

  CPPPService::Get().PrepareLog();
  if (session.m_pPPPLogMon) session.m_pPPPLogMon->Shutdown();
  session.m_pPPPLogMon = new CPPPLogMonThread(&session);
  session.m_bOwnsPortLock = false;
  if (!CIPGlue::m_pPortLock) {
    CIPGlue::m_pPortLock = new CMutex(false, g_portLockName.utf8_str());
    session.m_bOwnsPortLock = true;
  }
  GetAppContext().BroadcastUDPStatus(1);
  if (!CIPGlue::m_pPortLock || !CIPGlue::m_pPortLock->Lock(s.m_DUN.comtimeout * 1000)) {
    session.throwError("COM Device is busy. Try again later.");
    return false;
  }
  session.Log(wxString::Format("Dialing %s %s", s.m_DUN.connection,
                               number.empty() ? wxString() : "using " + number),
              wxEmptyString);
  return MacDialUp(session, user, password, number);
}

bool MacDialUp(CIPGlue& session, const wxString& user, const wxString& password,
               const wxString& number) {
  CPPPService& svc = CPPPService::Get();
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    if (Active()) return false;
  }
  int err = svc.CheckAvailable();
  wxString text;
  CPPPConnection* conn = nullptr;
  if (err) {
    session.Log("PPP daemon \"pppd\" not found: install the ppp package.", wxEmptyString);
  } else {
    params.lastMinorStatus = 0;
    conn = svc.Create();
    bool ours = conn->pid != 0;  // this program's earlier link, still running
    int status;
    {
      wxMutexLocker l(g_mtx_ActiveConnectionMutex);
      CIPGlue::m_hActiveConnection = conn;
      status = svc.GetStatus(conn);
    }
    if (status == PPP_STATUS_CONNECTING || status == PPP_STATUS_CONNECTED) {
      if (!ours) {
        // A link that another program brought up is used, never adopted: this
        // program will not take it down.
        wxMutexLocker l(g_mtx_ActiveConnectionMutex);
        CIPGlue::m_hActiveConnection = nullptr;
        delete conn;
      }
      return true;
    }
    if (status == PPP_STATUS_DISCONNECTING) {
      text = "Service is disconnecting.";
      err = 89;
    } else if (status == PPP_STATUS_INVALID) {
      text = "Service is invalid.  Weird.";
      err = 89;
    } else if (status != PPP_STATUS_DISCONNECTED) {
      text = "Unexpected status.";
      err = 89;
    }
    if (!err) err = svc.Start(conn, user, password, number);
    if (!err) {
      int lastStatus = -99, lastMinor = -99;
      for (int polls = 1;; polls++) {
        int status, minor;
        {
          wxMutexLocker l(g_mtx_ActiveConnectionMutex);
          if (Active() == conn) {
            status = svc.GetStatus(conn);
            minor = svc.GetMinorStatus(conn);
          } else {
            // Hung up from another thread meanwhile.
            status = PPP_STATUS_DISCONNECTED;
            minor = PPP_MINOR_DISCONNECTING_LINK;
          }
        }
        params.lastMinorStatus = minor;
        if (status != lastStatus) {
          session.Log(wxString::Format("%s (%ld)", StatusToString(status), (long)status), wxEmptyString);
          session.Log(wxString::Format("     %s (%ld)", MinorStatusToString(minor), (long)minor), wxEmptyString);
        } else if (minor != lastMinor) {
          session.Log(wxString::Format("     %s (%ld)", MinorStatusToString(minor), (long)minor), wxEmptyString);
        }
        lastStatus = status;
        lastMinor = minor;
        GetLinkClock().Sleep(100);
        if (session.m_bAbort) {
          text = "Connection canceled by user.";
          err = 89;
          break;
        }
        if (status != PPP_STATUS_DISCONNECTED && status != PPP_STATUS_CONNECTED) {
          if (polls < kMaxDialPolls) continue;
          text = "Connection timed out.";
          err = ETIMEDOUT;
          break;
        }
        if (params.lastMinorStatus == PPP_MINOR_CONNECTED) {
          err = 0;
        } else if (params.lastMinorStatus == PPP_MINOR_DISCONNECTING_LINK) {
          text = "Connection canceled by user.";
          err = 89;
        } else if (params.lastMinorStatus == PPP_MINOR_DISCONNECTED) {
          text = "Connection failed.";
          err = 89;
          if (conn->exited && conn->exitStatus >= 0)
            session.Log(wxString::Format("pppd ended: %s (exit status %d)",
                                         CPPPService::ExitStatusText(conn->exitStatus), conn->exitStatus),
                        wxEmptyString);
        } else {
          text = wxString::Format("Bad params.lastMinorStatus (%ld).", (long)params.lastMinorStatus);
          err = 22;
        }
        break;
      }
    }
    svc.ForgetSecrets(conn);
  }
  if (!err) {
    CPPPBonjour::StopBonjour();
    return true;
  }
  // A connection that another thread's hang-up took is no longer ours to free.
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    if (conn && Active() != conn) conn = nullptr;
  }
  if (conn) MacDialupCleanUp();
  else if (CIPGlue::m_pPortLock) CIPGlue::m_pPortLock->Unlock();
  session.ThrowError(wxString::Format("%s %d - %s", text, err, ErrText(err)));
  return false;
}

void MacDialupCleanUp() {
  CPPPConnection* conn;
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    conn = Active();
    CIPGlue::m_hActiveConnection = nullptr;
  }
  // Stopping a link this program started stops its pppd (bounded wait).
  CPPPService::Get().Release(conn);
  if (CIPGlue::m_pPortLock) CIPGlue::m_pPortLock->Unlock();
}

void CleanUpAfterDeathByBigHammer() {
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    CIPGlue::m_hActiveConnection = nullptr;
  }
  if (CIPGlue::m_pPortLock) {
    CIPGlue::m_pPortLock->Unlock();
    delete CIPGlue::m_pPortLock;
    CIPGlue::m_pPortLock = nullptr;
  }
  MacDialupCleanUp();
}

bool DUNHangUp(CIPGlue& session) { return MacHangUp(session); }

bool MacHangUp(CIPGlue& session) {
  CPPPConnection* conn;
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    conn = Active();
    if (!conn) return false;
    CIPGlue::m_hActiveConnection = nullptr;
  }
  CPPPService& svc = CPPPService::Get();
  int err = svc.Stop(conn);
  wxString text;
  int minor = svc.GetMinorStatus(conn);
  // Wait (bounded) for the link to leave its connected state.
  for (int i = 0; i < 100 && minor != 0 && minor != 9 && minor != 10; i++) {
    GetLinkClock().Sleep(100);
    minor = svc.GetMinorStatus(conn);
  }
  params.lastMinorStatus = minor;
  if (minor == 8) {
    text = "Disconnection failed";
    err = 89;
  } else if (minor != 0 && minor != 9 && minor != 10) {
    text = wxString::Format("Invalid state = %s", MinorStatusToString(minor));
    err = 22;
  }
  svc.Release(conn);
  MacDialupCleanUp();
  CPPPBonjour::RestartBonjour();
  if (err) {
    if (text.empty()) text = "Failed with error";
    session.ThrowError(wxString::Format("%s (%d).", text, err));
    return false;
  }
  GetLinkClock().Sleep(2000);
  return true;
}

bool IsPPPLinkUp() {
  wxMutexLocker l(g_mtx_ActiveConnectionMutex);
  CPPPConnection* conn = Active();
  return conn && CPPPService::Get().GetStatus(conn) == PPP_STATUS_CONNECTED;
}

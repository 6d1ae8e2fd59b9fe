#include "connection/DUNDialUp.h"
#include "connection/IPDialClock.h"
#include "connection/IPGlue.h"
#include "connection/LinkLayer.h"
#include "connection/PPPLogMon.h"
#include "connection/PPPService.h"
#include "core/AppContext.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "core/Spawn.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <string>

namespace {
// A dial ended from elsewhere: by the user's Stop, unless the session was
// stopped because the program ends.
wxString CanceledText(const CIPGlue& session) {
  return session.m_bAbort.Reason() == CANCEL_PROGRAM_END ? "Connection canceled: the program is ending."
                                                         : "Connection canceled by user.";
}
}  // namespace

t_PPPParams params;

namespace {

typedef std::shared_ptr<CPPPConnection> ConnPtr;

// The active link; read and written under g_mtx_ActiveConnectionMutex.
const ConnPtr& Active() { return CIPGlue::m_hActiveConnection; }

// Ends one link: its pppd stopped (bounded wait; at once once `giveUp` is
// set), its secrets removed, and the port lock it holds freed once pppd is gone.
void ReleaseLink(const ConnPtr& conn, const t_CancelFlag* giveUp = nullptr) {
  if (!conn) return;
  CPPPService::Get().Release(conn, giveUp);
  if (CMutex* lock = CIPGlue::PortLockIfAny()) lock->Unlock(conn.get());
}

// The text of an error number. 89 is the cancelled-operation number of the
// messages (ECANCELED on the platform they come from).
wxString ErrText(int err) { return wxString::FromUTF8(strerror(err == 89 ? ECANCELED : err)); }

// A built-in dial-up credential, kept as a setting with the built-in default.
wxString BuiltIn(const char* key, const char* def) {
  return GetAppContext().GetTheRegistry()->tlGetProfileString("DialUpBuiltIn", key, def);
}

wxString g_portLockName = kPortLockName;

wxString g_bonjourHelper = "/usr/local/bin/tallorahelper";

// The most the helper is waited for.
const int kHelperWaitMs = 10000;
// The most a hang-up waits for pppd to leave its connected state.
const int kStatusWaitMs = 10000;
// The pause after a hang-up, for the line to settle before the next dial.
const int kSettleMs = 2000;

// Runs the helper; with `waitForEnd`, returns once it has ended (10 s at
// most, or at once once `stop` is set), else at once (it is reaped when it ends).
void RunHelper(const char* word, bool waitForEnd = false, const t_CancelFlag* stop = nullptr) {
  std::string path(g_bonjourHelper.fn_str());
  if (access(path.c_str(), X_OK) != 0) return;
  if (waitForEnd) {
    CRunWait wait;
    wait.limitMs = kHelperWaitMs;
    if (stop) wait.stop = [stop] { return stop->load(); };
    RunProgram(path, {path, word}, CSpawnOptions(), wait);
  } else {
    SpawnDetached(path, {path, word}, CSpawnOptions());
  }
}

// Upper bound of the dial poll (100 ms each): pppd has its own time-outs, but a
// dial must never wait without end.
const int kMaxDialPolls = 1800;

// What became of a pppd that ended with `exitStatus`.
wxString PppdEndedText(int exitStatus) {
  return wxString::Format("pppd ended: %s (exit status %d)", CPPPService::ExitStatusText(exitStatus), exitStatus);
}

// Whether the pppd of `conn` has ended by itself: not stopped by a hang-up.
bool EndedByItself(CPPPConnection* conn, wxString& why) {
  CPPPService& svc = CPPPService::Get();
  // Read first: it notes an end since the last look.
  if (!conn || svc.GetMinorStatus(conn) != PPP_MINOR_DISCONNECTED) return false;
  int exitStatus = -1;
  if (!svc.Exited(conn, &exitStatus) || exitStatus < 0) return false;
  why = PppdEndedText(exitStatus);
  return true;
}

// Ends `conn` if it is still the active link: one that another thread's
// hang-up took is that hang-up's to end.
void ReleaseIfActive(const ConnPtr& conn) {
  bool owned;
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    owned = conn && Active() == conn;
    if (owned) CIPGlue::m_hActiveConnection.reset();
  }
  if (owned) ReleaseLink(conn);
}

}  // namespace

void SetPortLockName(const wxString& name) { g_portLockName = name; }
wxString GetPortLockName() { return g_portLockName; }

void CPPPBonjour::SetHelperPath(const wxString& path) { g_bonjourHelper = path; }
void CPPPBonjour::StopBonjour() { RunHelper("stop"); }
void CPPPBonjour::StartBonjour() { RunHelper("start"); }
void CPPPBonjour::RestartBonjour(const t_CancelFlag* giveUp) {
  // "start" follows the end of "stop", whatever the machine's load.
  RunHelper("stop", true, giveUp);
  if (giveUp && *giveUp) return;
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
  const int type = session.DialType();
  wxString user = s.m_DUN.username, password = s.m_DUN.password, number;
  wxString ispUser, ispPassword, ispNumber;
  bool allowOverride = false;
  if (init.GetISPVals(type, ispUser, ispPassword, ispNumber, allowOverride)) {
    if (user.empty()) user = ispUser;
    if (password.empty()) password = ispPassword;
    number = s.m_DUN.dialoveride && allowOverride ? s.m_DUN.phonenum : ispNumber;
  } else {
    UseOldStaticDunSetup(type, init, user, password, number);
  }

  // The link of this process is up, or its pppd still runs although an abort
  // forgot it: that link (which holds the port) is the link, nothing to dial.
  // One whose pppd has ended by itself (the modem hung up) is no link: what
  // is left of it goes, and the link is dialled anew.
  ConnPtr active;
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    active = Active();
  }
  if (active) {
    if (CPPPService::Get().GetStatus(active.get()) != PPP_STATUS_DISCONNECTED) return false;
    session.Log("The PPP link that was up has ended (its pppd is gone): it is dialled again.", wxEmptyString);
    ReleaseIfActive(active);
  }
  if (ConnPtr running = CPPPService::Get().Running()) {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    if (!Active()) CIPGlue::m_hActiveConnection = running;
    return true;
  }

  CNetLocation::Switch(s.m_DUN.connection);

  CPPPService::Get().PrepareLog();
  if (session.m_pPPPLogMon) session.m_pPPPLogMon->Shutdown();
  session.m_pPPPLogMon = new CPPPLogMonThread(&session);
  bool created = false;
  CMutex* lock = CIPGlue::GetPortLock(g_portLockName, &created);
  session.m_bOwnsPortLock = created;
  GetAppContext().BroadcastUDPStatus(1);
  if (!lock->Lock(s.m_DUN.comtimeout * 1000, &session)) {
    // Another dial of this process brought the link up meanwhile: use it.
    {
      wxMutexLocker l(g_mtx_ActiveConnectionMutex);
      if (Active()) return false;
    }
    wxString why = lock->OpenError();
    if (!why.empty())
      session.Log(wxString::Format("The serial-port lock cannot be opened (%s): the port counts as busy.", why),
                  wxEmptyString);
    // The port is busy: the lock's last try left no cause of its own.
    errno = 0;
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
  CMutex* lock = CIPGlue::PortLockIfAny();
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    if (Active()) {
      if (lock) lock->Unlock(&session);
      return false;
    }
  }
  int err = svc.CheckAvailable();
  wxString text;
  ConnPtr conn;
  if (err) {
    session.Log("PPP daemon \"pppd\" not found: install the ppp package.", wxEmptyString);
  } else {
    params.lastMinorStatus = 0;
    conn = svc.Create();
    bool ours = conn->pid != 0;  // this program's earlier link, still running
    int status;
    {
      wxMutexLocker l(g_mtx_ActiveConnectionMutex);
      if (Active()) {
        // Another dial of this process got there first: its link is the link.
        if (lock) lock->Unlock(&session);
        return false;
      }
      CIPGlue::m_hActiveConnection = conn;
      status = svc.GetStatus(conn.get());
      // A link this dial will start owns the port lock from the moment it is
      // published: a hang-up that takes it from here frees the lock with it.
      // Handed over later, a hang-up in between would leave the lock held by
      // a link already ended, and the port busy until the program ends.
      if (lock && status != PPP_STATUS_CONNECTING && status != PPP_STATUS_CONNECTED)
        lock->Transfer(&session, conn.get());
    }
    if (status == PPP_STATUS_CONNECTING || status == PPP_STATUS_CONNECTED) {
      if (!ours) {
        // A link that another program brought up is used, never adopted: this
        // program will not take it down, and does not hold the port for it.
        wxMutexLocker l(g_mtx_ActiveConnectionMutex);
        if (Active() == conn) CIPGlue::m_hActiveConnection.reset();
      }
      if (lock) lock->Unlock(&session);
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
    if (!err) {
      err = svc.Start(conn, user, password, number);
      if (err == ECANCELED) {
        // Hung up from another thread before pppd was started.
        text = CanceledText(session);
        err = 89;
      }
    }
    if (!err) {
      int lastStatus = -99, lastMinor = -99;
      for (int polls = 1;; polls++) {
        int status, minor;
        {
          wxMutexLocker l(g_mtx_ActiveConnectionMutex);
          if (Active() == conn) {
            status = svc.GetStatus(conn.get());
            minor = svc.GetMinorStatus(conn.get());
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
        if (session.m_bAbort || session.DialStopped()) {
          text = CanceledText(session);
          err = 89;
          break;
        }
        if (status != PPP_STATUS_DISCONNECTED && status != PPP_STATUS_CONNECTED) {
          if (polls < kMaxDialPolls) continue;
          text = "Connection timed out.";
          err = ETIMEDOUT;
          break;
        }
        if (minor == PPP_MINOR_CONNECTED) {
          err = 0;
        } else if (minor == PPP_MINOR_DISCONNECTING_LINK) {
          text = CanceledText(session);
          err = 89;
        } else if (minor == PPP_MINOR_DISCONNECTED) {
          text = "Connection failed.";
          err = 89;
          int exitStatus = -1;
          if (svc.Exited(conn.get(), &exitStatus) && exitStatus >= 0)
            session.Log(PppdEndedText(exitStatus), wxEmptyString);
        } else {
          text = wxString::Format("Bad params.lastMinorStatus (%ld).", (long)minor);
          err = 22;
        }
        break;
      }
    }
    svc.ForgetSecrets(conn.get());
  }
  if (!err) {
    CPPPBonjour::StopBonjour();
    return true;
  }
  // This dial ends only its own link.
  ReleaseIfActive(conn);
  if (lock) lock->Unlock(&session);
  // The text carries its number: the message says no other.
  errno = 0;
  session.ThrowError(wxString::Format("%s %d - %s", text, err, ErrText(err)));
  return false;
}

void MacDialupCleanUp() {
  ConnPtr conn;
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    conn = Active();
    CIPGlue::m_hActiveConnection.reset();
  }
  ReleaseLink(conn);
}

void CleanUpAfterDeathByBigHammer() {
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    CIPGlue::m_hActiveConnection.reset();
  }
  if (CMutex* lock = CIPGlue::PortLockIfAny()) lock->ForceUnlock();
  MacDialupCleanUp();
}

bool DUNHangUp(CLinkDown& down) { return MacHangUp(down); }

int DUNHangUpSeconds() {
  // Its steps: pppd leaving its connected state, pppd's grace after SIGTERM,
  // the Bonjour helper and the pause after it, the line's settling.
  return (kStatusWaitMs + kGuardGraceMs + kHelperWaitMs + 1000 + kSettleMs + 999) / 1000;
}

bool DUNLinkUp() {
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    if (Active()) return true;
  }
  return CPPPService::Get().Running() != nullptr;
}

bool DUNCallThere(wxString& why) {
  ConnPtr conn;
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    conn = Active();
  }
  CPPPService& svc = CPPPService::Get();
  if (!conn) conn = svc.Running();
  if (!conn) {
    why = "pppd does not run";
    return false;
  }
  const int status = svc.GetStatus(conn.get());
  if (status == PPP_STATUS_CONNECTED) return true;
  int exitStatus = -1;
  if (svc.Exited(conn.get(), &exitStatus) && exitStatus >= 0)
    why = PppdEndedText(exitStatus);
  else if (status == PPP_STATUS_DISCONNECTING)
    why = "pppd is ending its link";
  else
    why = "pppd's link is not up";
  return false;
}

bool DUNCallEnded(wxString& why) {
  ConnPtr conn;
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    conn = Active();
  }
  return EndedByItself(conn.get(), why);
}

void DUNForgetCall() {
  MacDialupCleanUp();
  CPPPBonjour::StartBonjour();
}

bool MacHangUp(CLinkDown& down) {
  ConnPtr conn;
  {
    wxMutexLocker l(g_mtx_ActiveConnectionMutex);
    conn = Active();
    CIPGlue::m_hActiveConnection.reset();
  }
  // A pppd of this program that a dial's clean-up forgot while it ran is
  // this link too: it never outlives its hang-up.
  if (!conn) conn = CPPPService::Get().Running();
  if (!conn) return false;
  // pppd that ended by itself has no link left to end: what is left of it
  // here goes, as for a call found gone.
  wxString ended;
  if (EndedByItself(conn.get(), ended)) {
    ReleaseLink(conn);
    CPPPBonjour::StartBonjour();
    down.NoteEnded(ended);
    return true;
  }
  const t_CancelFlag& giveUp = down.Cancel();
  CPPPService& svc = CPPPService::Get();
  int err = svc.Stop(conn.get());
  wxString text;
  int minor = svc.GetMinorStatus(conn.get());
  // Wait (bounded) for the link to leave its connected state.
  for (int waited = 0; waited < kStatusWaitMs && !giveUp && minor != 0 && minor != 9 && minor != 10; waited += 100) {
    GetLinkClock().Sleep(100);
    minor = svc.GetMinorStatus(conn.get());
  }
  params.lastMinorStatus = minor;
  if (minor == 8) {
    text = "Disconnection failed";
    err = 89;
  } else if (minor != 0 && minor != 9 && minor != 10) {
    text = wxString::Format("Invalid state = %s", MinorStatusToString(minor));
    err = 22;
  }
  // Only the link this hang-up took: a dial started meanwhile keeps its own.
  ReleaseLink(conn, &giveUp);
  CPPPBonjour::RestartBonjour(&giveUp);
  if (err) {
    if (text.empty()) text = "Failed with error";
    errno = 0;
    down.ThrowError(wxString::Format("%s (%d).", text, err));
    return false;
  }
  if (!giveUp) GetLinkClock().Sleep(kSettleMs);
  return true;
}

bool IsPPPLinkUp() {
  wxMutexLocker l(g_mtx_ActiveConnectionMutex);
  ConnPtr conn = Active();
  return conn && CPPPService::Get().GetStatus(conn.get()) == PPP_STATUS_CONNECTED;
}

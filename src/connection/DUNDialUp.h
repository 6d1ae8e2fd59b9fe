// PPP dial-up through the operating system's PPP service (pppd, PPPService.h):
// credentials and number, the network location, the serial-port lock, UDP
// status 1, the status polling with its log lines, the hang-up and the Bonjour
// pause. These act on the server session that dials (CIPGlue) and on the
// process-wide link state it holds.
#pragma once

#include "core/CancelFlag.h"

#include <wx/string.h>

#include <atomic>

class CIPGlue;
class CInit;
class CLinkDown;
class CPPPConnection;

bool DUNDialUp(CIPGlue& session, CInit& init);
// Built-in user, password and number for connection types without dial-up values
// in "Net.Ini".
void UseOldStaticDunSetup(int type, CInit& init, wxString& user, wxString& password, wxString& number);
bool MacDialUp(CIPGlue& session, const wxString& user, const wxString& password, const wxString& number);
// Takes the PPP link of this process down (pppd stopped, at once once the
// way down is given up); false when none is up.
bool DUNHangUp(CLinkDown& down);
bool MacHangUp(CLinkDown& down);
// The most DUNHangUp takes, in seconds: its steps' bounds added up.
int DUNHangUpSeconds();
// Whether a PPP link of this process (or its pppd) is there to hang up.
bool DUNLinkUp();
// Asks pppd whether the PPP link of this process is up; false with what
// became of it in `why` when it is not.
bool DUNCallThere(wxString& why);
// Whether the pppd of the PPP link of this process has ended by itself (no
// hang-up asked it to), with what became of it in `why`. Never waits.
bool DUNCallEnded(wxString& why);
// The PPP link of this process went by itself: its pppd's record and the
// serial port it held go (what of pppd still runs is stopped), and the
// Bonjour pause of its dial ends.
void DUNForgetCall();
// Ends whatever PPP link of this process is active.
void MacDialupCleanUp();
void CleanUpAfterDeathByBigHammer();
// The name of the serial-port lock (the one other programs share); tests give
// each process its own.
void SetPortLockName(const wxString& name);
wxString GetPortLockName();
// True while the PPP link that this process dialled is up.
bool IsPPPLinkUp();

int GetMinorStatus(CPPPConnection* connection);
wxString StatusToString(int status);
wxString MinorStatusToString(int minor);

// The last PPP minor status that the dial or hang-up saw.
struct t_PPPParams {
  std::atomic<int> lastMinorStatus{0};
};
extern t_PPPParams params;

// The Bonjour pause around a dial-up: the helper program, started with "stop"
// or "start" and not waited for, when it exists; nothing when it does not.
class CPPPBonjour {
 public:
  static void StopBonjour();
  static void StartBonjour();
  // "stop", waited for (not once `giveUp` is set), a pause, then "start".
  static void RestartBonjour(const t_CancelFlag* giveUp = nullptr);
  static void SetHelperPath(const wxString& path);  // default "/usr/local/bin/tallorahelper"
};

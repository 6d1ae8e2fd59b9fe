// The shell's calls into its neighbours (server connection, diallers, mail
// client and browser, platform helpers), gathered in one place.
#pragma once

#include "connection/CallAnswer.h"
#include "core/CancelFlag.h"
#include "core/Spawn.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <vector>

// Hands a file to its viewer, or starts a program with its arguments (each
// one argument, no shell involved). True when it started.
bool DefaultLaunch(const std::vector<wxString>& argv);

// Start-up configuration of the mail client and the browser profile.
void StartupClientSetup(const wxString& programPath, const wxString& user, const wxString& password,
                        const wxString& realName, const wxString& appName, bool firstRun);
// Re-configures the mail client and the browser after an identity change.
void ReconfigureClients(const wxString& user, const wxString& password, const wxString& realName);
// Factory defaults of the mail client and the browser.
void FactoryDefaultClients();
// The mail-program launch: type -1 and an empty program for the launch after
// a download, else the tool-bar launch with [Mail] toolbarmailapp and mailapp.
void LaunchMailProgram(int type, const wxString& program);
// The Bonjour helper: "stop", a pause, "start".
bool RestartBonjour();

// Break (Force Disconnect): the link goes down whoever holds it, on a thread
// of its owner's that the window never waits for; pressed again while that
// runs, the hang-up is given up.
void LinkHangUp();
// After the purge: a link that nobody holds goes down unless [Connection]
// leaveopen keeps it; UDP status 2 as a session's end sends it.
void LinkRelease();
// The program's end: every link it brought up goes down, kept open or not,
// the log saying so and how long it may take. Does not wait: LinkGoingDown
// tells while it runs.
void LinkEndAll();
bool LinkGoingDown();
// A call of the program's may be up whose device has not said it is up or
// over (its hang-up failed, a question went unanswered). Asks no device.
bool LinkMayBeUp();
// The end waits no longer (`why`): a hang-up under way is given up, the log
// saying what may be left up.
void LinkGiveUp(const wxString& why);

// The external dialler of the dial-command port: the link and the server login
// held for an outside program.
class IExternalDialer {
 public:
  virtual ~IExternalDialer() {}
  virtual bool DialUp(wxString& error) = 0;
  virtual bool HangUp(wxString& error) = 0;
  virtual bool isNetworkUp() = 0;
  // Whether the link it holds is up, over, or may be up (its device did not
  // say); asks the device.
  virtual t_CallAnswer CallState() { return isNetworkUp() ? CALL_ANSWER_UP : CALL_ANSWER_ENDED; }
  // It holds nothing (the link it took went by itself, Break took it down,
  // its dial failed, or it reached nothing): its "hangup" finds nothing held.
  virtual bool LinkLost() { return false; }
  // The time-out (seconds) of the session that holds the link, as the holder
  // is told it.
  virtual int XferTimeout();
  // Cuts a dial or login in progress short because the program ends (called
  // from another thread).
  virtual void Abort() {}
  // Ends it (its thread's Delete); the object goes away.
  virtual void Release() = 0;
};
using t_DialerFactory = IExternalDialer* (*)();
// Null when no dialler can be made.
IExternalDialer* CreateExternalDialer();
// Tests install their own dialler; null puts the program's own back.
void SetExternalDialerFactory(t_DialerFactory factory);

// A password change (type 0) or recovery (type 1) on its own thread; reports
// 70101 to the frame. Returns the running request (null when none started).
wxThread* StartPasswordRequest(int type, const wxString& account, const wxString& oldPassword,
                               const wxString& newPassword);
// Stops the request (`why` for its log).
void ShutdownPasswordRequest(wxThread* request, t_CancelReason why);

// The web-proxy session thread for the frame (mode 2 online, 8 offline).
// Null when the browser is not installed.
wxThread* StartWebSession(int mode);
// What the frame starts for the session's launch request of the command: the
// command and the session's arguments for it (the command alone without a session).
std::vector<wxString> WebSessionCommand(wxThread* session, const wxString& command);
// The session's browser: its program on its profile (empty without a session).
CProgramOnProfile WebSessionBrowser(wxThread* session);
// Hands the launched browser's process id to the waiting session thread.
void ResumeWebSession(wxThread* session, long pid);

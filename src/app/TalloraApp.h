// The application object: start-up, the single-instance link, the main frame,
// the task-bar icon, the automatic-transfer timer, help, and the orderly
// shutdown. It is also the engine's application context (CShellContext).
#pragma once

#include "app/ShellContext.h"
#include "core/Registry.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>

class CTalloraFrame;
class CTaskBarIcon;
class stServer;
class wxHtmlHelpController;
class wxSingleInstanceChecker;
class wxTaskBarIconEvent;
class wxWindow;

class TalloraApp : public wxApp, public CShellContext {
 public:
  TalloraApp();
  virtual ~TalloraApp();

  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;

  CTalloraFrame* GetFrame() { return CShellContext::GetFrame(); }
  bool IsFrameShown();
  void ShowFrame(bool show);
  bool DisplayHelp();
  bool DisplayHelpSection(const wxString& section) override;
  void ReLaunchAutomaticUpdateThread() override;
  // Exit: asks "Really Exit?" unless [Misc] exitsilently is set, then ends
  // in order (EndInOrder), `why` telling the log what asked for it.
  void Close(bool force, const wxString& why = wxString());
  // The shutdown itself; only where no modal window's loop is on the stack
  // (EndInOrder sees to that): it destroys the frame.
  void CloseUpShop(wxCommandEvent& event);
  void StartLogMon();
  void StopLogMon();
  void RefreshLogMon();
  void StartPOPnSMTP() {}
  void StopPOPnSMTP() {}
  void RestartPOPnSMTP() override {}
  void Init_IniPath(const wxString& programPath, const wxString& user, const wxString& password,
                    const wxString& realName, const wxString& domain, bool relay, const wxString& appName,
                    bool firstRun);
  // Why a start hands its word over: the single-instance lock is held, the
  // lock cannot be used (`detail` says why), or the link's port is taken.
  enum HandOver { kLockHeld, kLockUnusable, kPortTaken };
  // The second start's side: hands the word to the running instance, waiting
  // at most `seconds` for its answer. Returns the process's exit code: 0 when
  // the word was delivered, else 1 after a notice that says why (on standard
  // error, and in a box that closes by itself after kNoticeSeconds, so a
  // start from a script never waits for a click). With the path of the
  // single-instance lock: while nothing answers on the link but a running
  // program holds that lock (an instance still starting), it tries again for
  // up to `seconds`; when no running program holds it, the lock is removed
  // and kStartHere returned (this start runs), with *takenOver saying so for
  // the log.
  enum { kStartHere = -1 };
  enum { kNoticeSeconds = 20 };
  static int DoClient(const wxString& word, int seconds = 5, const wxString& instanceLock = wxString(),
                      wxString* takenOver = nullptr, HandOver why = kLockHeld, const wxString& detail = wxString());
  // This process becomes the running instance (kStartHere: it holds the
  // single-instance lock and the link's port), or hands its word to the one
  // that runs and returns the exit code. It never runs without both.
  int ClaimInstance(const wxString& word, wxString* takenOver);
  // Set-up mode: the settings sheet alone, with the gateway and connection
  // pages, behind the settings lock.
  static void RunSetupSheet();
  // Starts the single-instance link server; false when its port is taken.
  bool DoServer();

  // The application folder: "/usr/share/tallora" (systemFolder) when it
  // exists, else MYAPPDIR, else "share/tallora" beside the folder of the
  // executable (an install under any prefix), else the executable's folder.
  static wxString FindAppFolder(const wxString& argv0, const wxString& exePath,
                                const wxString& systemFolder = "/usr/share/tallora");
  // Makes the data folder when it is missing (mode 0750) and copies into it,
  // owner-only, whatever of the application folder's "spool" tree it lacks;
  // existing files are never replaced. Returns true on a first run: the
  // folder was made or lacked seed files. A missing seed tree or a failed
  // copy is described in *problem, in words for the user.
  static bool PrepareDataFolder(const wxFileName& dataPath, const wxFileName& appPath,
                                wxString* problem = nullptr);
  // Shows the help book's contents; a help window that opens now is centred
  // on `over` and kept on its display.
  static bool ShowHelpContents(wxHtmlHelpController& help, wxWindow* over);
  // The frame's title: "AppName - CompanyName" when both are set.
  static wxString FrameTitle(const t_Agent& agent);
  // The period of the automatic-transfer timer in ms; 0 when it stays off.
  static long AutomaticPeriodMs(const t_TrackingInfo& tracking);

  const wxTimer& GetGoTimer() const { return m_GoTimer; }

 private:
  void OnTaskBarMenuRestore(wxCommandEvent& event);
  void OnTaskBarMenuHide(wxCommandEvent& event);
  void OnTaskBarMenuExit(wxCommandEvent& event);
  void OnTaskBarLeftButtonClick(wxTaskBarIconEvent& event);
  void OnGoTimer(wxTimerEvent& event);
  void OnHelp(wxCommandEvent& event);
  static void OnTerminationSignal(int signal);
  // The display went away (a logout, the X server ended): the end in order
  // without any window, then the process ends. Never returns.
  static void OnDisplayLost(const char* display);
  [[noreturn]] void EndWithoutDisplay(const wxString& display);
  // The last of every end: the single-instance link and lock go, the local
  // servers stop, the remaining workers get what is left of the end's waits,
  // every link of the program goes down (the log saying how long that may
  // take; a further signal gives it up). Touches no window. False when a
  // worker or the hang-up still runs.
  bool EndWhatRemains();
  // Every way to end the program (Exit, "kill", a termination signal) ends
  // here: CloseUpShop once no modal window is open any more, open ones
  // cancelled first, innermost first. The first call logs `why`.
  void EndInOrder(const wxString& why = wxString());
  // Every wait of the end: while `busy` holds, for as long as a session
  // holds a wait that must not be cut (the log said how long), and else
  // within the end's one allowance (end_waits). A further termination signal
  // meanwhile ends the waiting. False when it stopped with `busy` still true.
  bool WaitWhile(const std::function<bool()>& busy);
  // The end's waits count from here (the first call).
  void BeginEndClock();
  void OnEndTimer(wxTimerEvent& event);
  // The word "kill" of a later start: ends as a termination signal does, an
  // open notice of the program's own cancelled first. While any other
  // dialog or box is open the link takes no word, so "kill" never reaches
  // it then (the later start says so).
  void OnKillWord(wxCommandEvent& event);

  wxTimer m_GoTimer;
  wxTimer m_EndTimer;
  CTaskBarIcon* m_pTaskBarIcon = nullptr;
  class CLogMon* m_pLogMon = nullptr;
  wxHtmlHelpController* m_pHelpController = nullptr;
  wxSingleInstanceChecker* m_pChecker = nullptr;
  stServer* m_pServer = nullptr;
  bool m_bFirstRun = false;
  bool m_bClosedUp = false;
  bool m_bEndSaid = false;       // the log said why the program ends
  bool m_bEndBegun = false;      // m_EndBegan is set
  bool m_bEndHarder = false;     // a further signal came while the end waited
  unsigned long m_nHeldWaitSaid = 0;  // the last held wait (end_waits) the log said the end waits for
  std::chrono::steady_clock::time_point m_EndBegan;
  int m_nHandOverExit = -1;  // a second start's exit code; -1 in the running instance
  bool m_bSetupOnly = false;  // set-up mode: the settings sheet ran alone and has closed

  wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(TalloraApp);

// The application object: start-up, the single-instance link, the main frame,
// the task-bar icon, the automatic-transfer timer, help, and the orderly
// shutdown. It is also the engine's application context (CShellContext).
#pragma once

#include "app/ShellContext.h"
#include "core/Registry.h"

#include <wx/app.h>
#include <wx/timer.h>

class CTalloraFrame;
class CTaskBarIcon;
class stServer;
class wxHtmlHelpController;
class wxSingleInstanceChecker;
class wxTaskBarIconEvent;

class TalloraApp : public wxApp, public CShellContext {
 public:
  TalloraApp();
  virtual ~TalloraApp();

  bool OnInit() override;
  int OnExit() override;

  CTalloraFrame* GetFrame() { return CShellContext::GetFrame(); }
  bool IsFrameShown();
  void ShowFrame(bool show);
  bool DisplayHelp();
  bool DisplayHelpSection(const wxString& section);
  void ReLaunchAutomaticUpdateThread();
  void Close(bool force);
  void CloseUpShop(wxCommandEvent& event);
  void StartLogMon();
  void StopLogMon();
  void RefreshLogMon();
  void StartPOPnSMTP() {}
  void StopPOPnSMTP() {}
  void RestartPOPnSMTP() {}
  void Init_IniPath(const wxString& programPath, const wxString& user, const wxString& password,
                    const wxString& realName, const wxString& domain, bool relay, const wxString& appName,
                    bool firstRun);
  void DoClient(const wxString& word);
  // Starts the single-instance link server; false when its port is taken.
  bool DoServer();

  // Makes the data folder on the first run (mode 0750) and seeds it from the
  // application folder's "spool" tree. Returns true on a first run.
  static bool PrepareDataFolder(const wxFileName& dataPath, const wxFileName& appPath);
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

  wxTimer m_GoTimer;
  CTaskBarIcon* m_pTaskBarIcon = nullptr;
  class CLogMon* m_pLogMon = nullptr;
  wxHtmlHelpController* m_pHelpController = nullptr;
  wxSingleInstanceChecker* m_pChecker = nullptr;
  stServer* m_pServer = nullptr;
  bool m_bFirstRun = false;
  bool m_bClosedUp = false;

  wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(TalloraApp);

// The task-bar icon (a mailbox whose flag blinks while mail or files wait) and
// the outbox monitor thread that drives it.
#pragma once

#include <wx/taskbar.h>
#include <wx/thread.h>
#include <wx/icon.h>

#include <atomic>
#include <functional>

class CTaskBarIcon;

// Whether the desktop shows task-bar (tray) icons now. Where it does not, a
// hidden main window would have no way back.
bool TrayAvailable();
// Tests replace the desktop's answer; an empty function restores it.
void SetTrayProbe(const std::function<bool()>& probe);

// Looks once a second into the outbox and the watched transfer folders. It is
// joinable: the icon waits for its end before it goes away, so no post can
// reach a deleted icon.
class COutBoxMonitorThread : public wxThread {
 public:
  COutBoxMonitorThread(CTaskBarIcon* icon, const wxString& outBoxPath);
  ExitCode Entry() override;

  // How long one tick sleeps (tests shorten it).
  static std::atomic<int> s_tickMs;

 private:
  // Sleeps one tick in short slices; false when asked to stop meanwhile.
  bool SleepTick();
  void Post(int id);

  wxString m_OutBoxPath;
  CTaskBarIcon* m_pIcon;
  bool m_bFlagToggling = false;
  // The file the log last said starts no session, and why (empty: none).
  wxString m_SaidHeld;
};

class CTaskBarIcon : public wxTaskBarIcon {
 public:
  enum {
    ID_MENU_RESTORE = 10001,
    ID_MENU_HIDE = 10002,
    ID_MENU_EXIT = 10003,
    ID_TOGGLE_ICONS = 10004,
    ID_RESET_ICONS = 10005,
  };

  CTaskBarIcon();
  virtual ~CTaskBarIcon();

  // Shows the flag-down icon and starts the outbox monitor on the folder.
  void Create(const wxString& outBoxPath);
  // Stops the outbox monitor and waits for its end.
  bool Shutdown();

  wxMenu* CreatePopupMenu() override;

  void OnMenuRestore(wxCommandEvent& event);
  void OnMenuHide(wxCommandEvent& event);
  void OnMenuExit(wxCommandEvent& event);
  void ToggleIcons(wxCommandEvent& event);
  void ResetIcons(wxCommandEvent& event);
  void OnLeftButtonClick(wxTaskBarIconEvent& event);

  // What the icon shows now: true for the flag-up mailbox.
  bool IsFlagUp() const { return m_bFlagUp; }
  // Blink and reset requests handled so far (for the window tests).
  int GetToggleCount() const { return m_nToggles; }
  int GetResetCount() const { return m_nResets; }

  static COutBoxMonitorThread* m_pOutBoxMonitorThread;

 private:
  void Show(bool flagUp);

  wxIcon m_iconFlagDown;
  wxIcon m_iconFlagUp;
  bool m_bFlagUp = false;
  int m_nToggles = 0;
  int m_nResets = 0;

  wxDECLARE_EVENT_TABLE();
};

// The engine's one view of the application: folder paths, the settings record and
// the few things it asks of the windows. The GUI application implements it on the
// main thread; tests implement it with a recorder, so the engine needs no display.
#pragma once

#include <wx/string.h>
#include <wx/filename.h>
#include <wx/event.h>

#include <atomic>

class CRegistry;

// Window message ids shared by the posting and the handling side.
enum {
  ID_MAIN_FRAME = 10000,
  ID_TOOL_START = 10033,
  ID_MENUITEM_VIEW_CLEAR = 10022,
  ID_TASKBAR_BLINK = 10004,
  ID_TASKBAR_STOP_BLINK = 10005,
  ID_TASKBAR_MENU_RESTORE = 10101,
  ID_TASKBAR_MENU_HIDE = 10102,
  ID_TASKBAR_MENU_EXIT = 10103,
  ID_CLOSE_UP_SHOP = 10104,
  ID_LOGMON_THREAD_MSG = 30101,
  ID_SEND_PROGRESS = 60101,
  ID_RECEIVE_PROGRESS = 60102,
  ID_MAIL_THREAD_MSG = 70101,
  ID_MAIL_THREAD_DONE = 70102,
  ID_MAIL_THREAD_FAILED = 70106,
  ID_BRISKO_THREAD_MSG = 90101,
  ID_BRISKO_THREAD_ENDED = 90102,
  ID_BRISKO_THREAD_LAUNCH = 90103,
  ID_BRISKO_THREAD_ERROR = 90104,
  ID_GUI_EXECUTE = 1000101,
};

// Where a worker's message goes.
enum t_PostTarget { POST_TO_FRAME, POST_TO_APP };

// The answer to a Yes/No question. ANSWER_NONE: nobody answered it (the
// program ended while it was open, or there is nobody to ask); that is
// neither Yes nor No.
enum t_Answer { ANSWER_NO, ANSWER_YES, ANSWER_NONE };

class CAppContext {
 public:
  CAppContext();
  virtual ~CAppContext();

  // Folder paths, set once at start-up and read without a lock afterwards.
  wxFileName m_ExePath;
  wxFileName m_AppPath;
  wxFileName m_DataPath;
  wxFileName m_PeersPath;
  wxFileName m_ScriptsPath;
  wxFileName m_IniPath;
  wxFileName m_NetIniPath;
  wxFileName m_SnapshotIniPath;

  // Sets every path member from an application folder and a data folder.
  void SetPaths(const wxString& appDir, const wxString& dataDir);

  // The one process-wide settings record, built on the first call.
  CRegistry* GetTheRegistry();

  // --- What workers ask of the windows. The defaults do nothing (no window). ---

  // Posts a message event (id, sub-code, text) to the frame or the application.
  // The GUI side turns it into its command event on the main thread.
  virtual void PostEvent(t_PostTarget target, int id, long extra = 0,
                         const wxString& text = wxEmptyString);
  // The event handler that receives posts for the frame; null when there is no frame.
  virtual wxEvtHandler* GetFrameHandler();

  virtual bool isTransferActive();
  virtual bool isExternalDialerRunning();
  // The program's end has begun (no window is left to care for).
  virtual bool IsEnding();
  virtual void BroadcastUDPStatus(int status);

  // A notice for the user (message box on the main thread); the caller goes on.
  virtual void ShowNotice(const wxString& text, const wxString& caption);
  // A Yes/No question; the caller waits for the answer.
  virtual t_Answer Ask(const wxString& text, const wxString& caption);
  // Ask, true only for Yes.
  bool AskYesNo(const wxString& text, const wxString& caption) { return Ask(text, caption) == ANSWER_YES; }
  // Launches a program on the main thread and waits for the result.
  virtual bool DoGUIwxExecute(const wxString& program, const wxString& args,
                              const wxString& workDir);
  // The identity update after a password change or settings import. The default
  // updates the settings and the local password file; the GUI also re-configures
  // the mail client and the browser.
  // False (and nothing changed, the log saying why) when a value holds a
  // line break or another control character.
  virtual bool UpdateMainIdentity(const wxString& oldUser, const wxString& newUser,
                                  const wxString& password, const wxString& realName);

  // --- What settings windows ask of the application. The defaults do nothing. ---

  // Re-arms the automatic-transfer timer from the current settings.
  virtual void ReLaunchAutomaticUpdateThread();
  // Restarts the local mail listeners after their settings changed.
  virtual void RestartPOPnSMTP();
  // Opens the help book at a section; false when there is no help to show.
  virtual bool DisplayHelpSection(const wxString& section);

  // True for the first transfer of this program run (it starts the
  // application log afresh), false for every later one.
  bool TakeFirstTransfer() { return !m_bTransferred.exchange(true); }

 private:
  std::atomic<bool> m_bTransferred{false};
};

// The application's context; set by the application object (or a test) at start.
CAppContext& GetAppContext();
void SetAppContext(CAppContext* context);

// What the user is told when a window refuses to change mail or restart state
// because a transfer runs (isTransferActive()).
extern const char kTransferBusyNotice[];

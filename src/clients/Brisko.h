// The web-browsing session through the provider's compressing web proxy: the
// session object (a server session that knows the proxy) and the thread that runs
// it. The browser is started on the main thread: the thread asks the frame
// (90101 with 90103) and waits until the frame hands back the process id.
#pragma once

#include "core/BriskoPort.h"
#include "clients/Process.h"
#include "connection/IPGlue.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <vector>

class CBriskoThread;
class CFirefox;

// Guards CBriskoThread's process id (the frame writes it, the thread reads it).
extern wxMutex g_mtx_CBriskoThread_mxPid;

class CBrisko : public CIPGlue {
 public:
  explicit CBrisko(CBriskoThread* thread);
  virtual ~CBrisko();

  // The proxy port of a compression level: 3119, 3120, 3121, -1 (no proxy), else 0.
  static int GetPortNum(t_brisko_compression_type level) { return BriskoPortNum(level); }
  static int GetPortNum(int level) { return BriskoPortNum(level); }

  // The browser-specific operations.
  virtual bool ExecuteOffLine(wxString& error) = 0;
  virtual bool SetOnline(bool online) = 0;
  virtual bool Execute(wxString& error) = 0;
  virtual bool IsInstalled() = 0;
  virtual void Shutdown() = 0;
  virtual void FactoryDefaults() = 0;

  // Before a session: ends a browser still running on the session's profile
  // (it would take the new start over, with its old settings) and sets the
  // profile up for the mode. False, with the reason in error (also in the log),
  // when the browser must not be started.
  virtual bool Prepare(bool online, wxString& error) { return true; }
  // A browser running on the session's profile (pid -1: none).
  virtual tlproc::ProcessRef RunningBrowser() { return tlproc::ProcessRef(); }
  // Looks at what the browser on the session's profile runs while it runs,
  // so that it is still known when it starts itself again.
  virtual void NoteBrowser() {}

  // The online session: link, login as a web session (99), the browser started
  // with the command, link and login kept alive while it runs, "BYE".
  bool Execute(const wxString& command, wxString& error);

  int GetProxyPort() const { return m_nProxyPort; }
  const wxString& GetProxyHost() const { return m_strProxyHost; }

  // The connection type that marks a web session at login.
  static const unsigned kWebSessionType = 99;
  // The web session's lines in the application log carry this tag.
  static constexpr const char* kLogTag = "Brisko";

 protected:
  // The owning thread asked to stop (false without a thread).
  bool StopRequested();
  // Hides the main window (through the application, on its own thread).
  void HideFrame();
  // The browser a session started, as it is now: the process that runs
  // under pid (a start that handed over and ended already keeps only pid).
  static tlproc::ProcessRef StartedBrowser(int pid);
  // The browser the session watches: `browser` while that very process runs,
  // else one still running on the profile (a start handed over to it), else
  // none (pid -1). Nothing once no browser of the session was started.
  tlproc::ProcessRef WatchedBrowser(const tlproc::ProcessRef& browser);

  // What the passes of an online session saw of its server connection.
  struct ConnectionWatch {
    bool lost = false;         // down since a pass found it so (the log says so once)
    bool refusalSaid = false;  // a login made again meanwhile was refused (said once)
    bool breakSaid = false;    // Break keeps it from being made again (said once)
  };
  // One pass's care of the server connection: a keep-alive while it is up;
  // once it is lost (the log says so), with persistent connections on, it is
  // made again and the session logs in again; not over a dialled link once
  // Break was pressed since the session began (that would dial it again).
  void KeepConnection(ConnectionWatch& watch);
  // The server's first reply line to the last login, without its line end.
  wxString ReplyLine() const;

  CBriskoThread* m_pThread;
  int m_nProxyPort;
  wxString m_strProxyHost;
};

class CBriskoThread : public wxThread {
 public:
  enum { MODE_ONLINE = 2, MODE_OFFLINE = 8 };

  // frame: the window that gets the thread's messages (null: nothing is posted).
  // Builds the browser object, which configures the browser's profile. Run() starts
  // the thread; an object that never ran is deleted with delete.
  CBriskoThread(wxEvtHandler* frame, int mode);
  virtual ~CBriskoThread();

  ExitCode Entry() override;

  // The launch hand-shake: asks the frame to start the command (with the
  // arguments) and waits for the process id it hands back; -1 when the browser
  // could not be found.
  int Execute(const wxString& command, const std::vector<wxString>& args = {});
  // What the frame starts for a launch request of this command: the command and
  // the arguments of that request.
  std::vector<wxString> LaunchCommand(const wxString& command);
  // The process id as the frame handed it back.
  int Pid();
  // Called by the frame on the main thread with the id of the process it started
  // (-1 when it does not know it, 0 when the start failed).
  void Resume(int pid);
  using wxThread::Resume;

  bool IsInstalled();
  void Shutdown();
  void FactoryDefaults();

  // Whether the thread was asked to stop (called on the session's own thread).
  bool StopRequested() { return TestDestroy(); }

  CFirefox* Browser() { return m_pBrowser; }

  static const int kPidWaiting = -99999;
  static const int kSearchAttempts = 75;

 private:
  void Post(int subCode, const wxString& text = wxEmptyString);

  wxEvtHandler* m_pFrame;
  int m_nPid;
  wxString m_launchCommand;            // guarded like the process id
  std::vector<wxString> m_launchArgs;
  int m_nMode;
  CFirefox* m_pBrowser;
};

// The GUI side of the engine's application context: turns workers' posts into
// the windows' events on the main thread, asks and tells the user on the main
// thread, launches programs for workers, and sends the UDP status datagrams.
// It never lets a worker reach a frame that is being destroyed.
#pragma once

#include "core/AppContext.h"

#include <wx/thread.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CTalloraFrame;
class wxDialog;
class wxModalDialogHook;
class wxSocketBase;

// The toolkit makes its sockets without close-on-exec: marks one, so that a
// program this one starts never holds its ports.
void SetCloseOnExec(wxSocketBase* socket);

class CShellContext : public CAppContext {
 public:
  CShellContext();
  virtual ~CShellContext();

  // The shell context in use, or null when the context is something else.
  static CShellContext* Get();

  // The handler of application-level posts (the application object, or a
  // test handler); it also serves launch requests and questions.
  void AttachAppHandler(wxEvtHandler* handler);
  wxEvtHandler* GetAppHandler() const { return m_pAppHandler; }

  void SetFrame(CTalloraFrame* frame);
  // Forgets the frame: from now on posts to it are dropped and the state
  // queries answer "nothing runs". Returns the frame it held.
  CTalloraFrame* DetachFrame();
  CTalloraFrame* GetFrame();

  // Shutdown begins: waiting launch requests give up (false), and questions
  // (nobody answered them).
  void BeginClosing();
  bool IsClosing() const;

  // Starts a worker thread while no worker can report, and records it as the
  // source of request `request`: its 70101 then carries that number in the
  // event's int, so a late result of an older request is recognised.
  wxThread* StartWorker(const std::function<wxThread*()>& start, long request);
  // Thread ids of workers whose result is still due.
  size_t PendingWorkers();
  // Runs f while the worker of `request` has not reported yet; the worker
  // cannot report (and so cannot end) while f runs. False when it had reported.
  bool RunIfPending(long request, const std::function<void()>& f);

  // True while a modal dialog or message box is open.
  bool IsModalOpen() const;
  // True while a modal dialog or box other than the program's own notices
  // (ShowNotice) is open: a notice holds no word of a later start.
  bool IsModalOpenBesidesNotices() const;
  // Whether `dialog` is one of those notices.
  bool IsNotice(wxDialog* dialog) const;
  // One of the program's notices opened at once on the main thread, the
  // caller waiting for its OK as for any box of its own (elsewhere as
  // ShowNotice): a later start's word is taken while it is open, and once the
  // end has begun it goes to the log instead.
  void ShowNoticeNow(const wxString& text, const wxString& caption);
  // Ends the innermost open modal dialog as its Cancel does (main thread only).
  void CancelInnermostModal();

  // How programs are launched: argv[0] is a file for its viewer or a program,
  // the rest its arguments, each one argument whatever blanks it holds (the
  // default starts programs without a shell); replaceable in tests.
  using t_Launcher = std::function<bool(const std::vector<wxString>& argv)>;
  void SetLauncher(const t_Launcher& launcher) { m_launcher = launcher; }

  // Sends the 4-byte little-endian status to host:port over UDP (best effort).
  void SendUDPStatus(int status, const wxString& host, int port);

  // --- CAppContext ---
  void PostEvent(t_PostTarget target, int id, long extra, const wxString& text) override;
  wxEvtHandler* GetFrameHandler() override;
  bool isTransferActive() override;
  bool isExternalDialerRunning() override;
  bool IsEnding() override { return IsClosing(); }
  void BroadcastUDPStatus(int status) override;
  void ShowNotice(const wxString& text, const wxString& caption) override;
  t_Answer Ask(const wxString& text, const wxString& caption) override;
  bool DoGUIwxExecute(const wxString& program, const wxString& args, const wxString& workDir) override;
  bool UpdateMainIdentity(const wxString& oldUser, const wxString& newUser, const wxString& password,
                          const wxString& realName) override;

  // The launch itself on the main thread (the handler of 1000101 calls it).
  void OnWxExecute(wxCommandEvent& event);

 private:
  struct Request;
  bool WaitFor(const std::shared_ptr<Request>& request);
  bool LaunchHere(const std::vector<wxString>& argv, const wxString& workDir);

  wxEvtHandler* m_pAppHandler = nullptr;
  mutable wxMutex m_frameMutex{wxMUTEX_RECURSIVE};
  CTalloraFrame* m_pFrame = nullptr;
  std::map<wxThreadIdType, long> m_workers;
  // Shared with the boxes queued for the main thread, which may run after
  // this context is gone (a test's).
  std::shared_ptr<std::atomic<bool>> m_pClosing = std::make_shared<std::atomic<bool>>(false);

  wxMutex m_launchSerial;  // one launch request at a time
  wxMutex m_requestMutex;
  std::shared_ptr<Request> m_pendingLaunch;
  t_Launcher m_launcher;

  int m_nUDPSocket = -1;
  wxModalDialogHook* m_pModalHook = nullptr;
};

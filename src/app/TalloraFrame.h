// The main window: menus, tool bar, gauges, log pane (the log target) and
// status bar; transfer control and the workers' messages; the dial-command
// port on 127.0.0.1:3020.
#pragma once

#include "app/AppIds.h"
#include "app/LocalClients.h"
#include "core/CancelFlag.h"

#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/msgqueue.h>
#include <wx/socket.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include <map>
#include <memory>
#include <string>

class IExternalDialer;
class CDialWorker;

extern wxMutex g_mtx_CTalloraFrame_mtxTalloraInProg;

class CTalloraFrame : public wxFrame {
  wxDECLARE_CLASS(CTalloraFrame);
  wxDECLARE_EVENT_TABLE();

 public:
  CTalloraFrame();
  CTalloraFrame(wxWindow* parent, wxWindowID id = ID_CTALLORAFRAME,
                const wxString& caption = _("Tallora Wireless Gateway"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(655, 400),
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxFRAME_NO_TASKBAR);
  virtual ~CTalloraFrame();

  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
              const wxSize& size, long style);
  void Init();
  void CreateControls();

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips() { return true; }
  void CleanUpGPSToolbar() {}

  // --- state queries (any thread) ---
  bool isTransferActive();
  bool isExternalDialerRunning();
  void BroadcastUDPStatus(int status);
  void BroadcastUDPStatus(int status, const wxString& host, int port);
  void BroadcastUDPStatusToTalloraServer(int status);

  // --- transfer control ---
  bool OnToolStartClickPremble();
  // Stops the transfer or password request; the transfer's log gives `why`
  // as the cause.
  void ShutDownMailThread(t_CancelReason why);
  // Before the program ends: stops the transfer or password request and asks
  // the web session to end (its browser, its login and its link with it).
  void ShutDownWorkers();
  // Before the program ends: ShutDownWorkers, then the dial-command port's
  // dials stopped and its hold on the link let go. Touches no window (the
  // display may be gone); the destructor runs it too.
  void EndWorkersAndLinks();
  void TransferDoneCleanUp();
  void PauseButtonHook();

  // --- dial-command port ---
  void OnDialupServerStart();
  void OnUDPStatusServerStart() {}
  // Answers one command line; the dial runs off the main thread, so the reply
  // reaches `reply` later. Used by the port and the tests.
  wxString OnDialParseCmd(wxString line);
  // A dial that succeeds gives its session's time-out in `xferTimeout`.
  bool sOnDialDialup(wxString& reply, int* xferTimeout = nullptr);
  bool sOnDialHangup(wxString& reply);
  bool sOnDialQuery(wxString& reply);

  // Accessors for the window tests.
  wxTextCtrl* GetLogText() const { return m_pLogText; }
  wxGauge* GetSendGauge() const { return m_pSendGauge; }
  wxGauge* GetReceiveGauge() const { return m_pReceiveGauge; }
  long GetCurrentRequest() const { return m_nCurrentRequest; }
  bool IsDialPortListening() const { return m_pDialupServer != nullptr; }
  // The port holds at most so many connections; one silent for the idle time
  // is closed, except while a command of its own runs or while the link it
  // dialled is up (closing it would hang up).
  enum { kDialMaxConnections = 8, kDialIdleMs = 5 * 60 * 1000 };
  void SetDialPortLimits(size_t maxConnections, int idleMs);
  size_t DialClientCount() const { return m_clients.size(); }
  // Appends log text as the log monitor's message does (the pane is cut from
  // its front so that it never holds more than 512 K characters; nothing while
  // hidden).
  void AppendLogText(const wxString& text);
  // The start hint that Clear Log writes.
  wxString StartHint() const;

  // Takes the window out of the way: hidden while a task-bar icon leads back
  // to it, else iconized, so the desktop's window list still reaches it.
  void HideWindow();
  // Shows the window, de-iconized and raised; the log pane stays as it is.
  void RevealWindow();

  // Handlers.
  void OnCloseWindow(wxCloseEvent& event);
  void OnDestroy(wxWindowDestroyEvent& event);
  void OnMenuitemFileHideClick(wxCommandEvent& event);
  void OnMenuitemFileRestoreClick(wxCommandEvent& event);
  void OnMenuitemTransferStartClick(wxCommandEvent& event);
  void OnMenuitemTransferStopClick(wxCommandEvent& event);
  void OnMenuitemTransferDisconnectClick(wxCommandEvent& event);
  void OnMenuitemPasswordChangeClick(wxCommandEvent& event);
  void OnMenuitemPasswordRecoverClick(wxCommandEvent& event);
  void OnMenuitemPasswordChangeEmailClick(wxCommandEvent& event);
  void OnMenuitemResetFactoryDefaultsClick(wxCommandEvent& event);
  void OnEXITClick(wxCommandEvent& event);
  void OnPREFERENCESClick(wxCommandEvent& event);
  void OnMenuitemOptionsFetchmailClick(wxCommandEvent& event);
  void OnMenuitemToolsExploremailClick(wxCommandEvent& event);
  void OnMenuitemToolsBriskolaunchClick(wxCommandEvent& event);
  void OnMenuitemToolsLaunchMailclientClick(wxCommandEvent& event);
  void OnMenuitemToolsPurgeClick(wxCommandEvent& event);
  void OnMenuitemBonjourClick(wxCommandEvent& event);
  void OnMenuitemFiltersConfigureClick(wxCommandEvent& event);
  void OnMenuitemFiltersManagebigmailClick(wxCommandEvent& event);
  void OnMenuitemViewClearClick(wxCommandEvent& event);
  void OnMenuitemViewTransactionsClick(wxCommandEvent& event);
  void OnHELPClick(wxCommandEvent& event);
  void OnABOUTClick(wxCommandEvent& event);
  void OnToolStartClick(wxCommandEvent& event);
  void OnToolStopClick(wxCommandEvent& event);
  void OnToolDisconnectClick(wxCommandEvent& event);
  void OnToolLaunchemailclientClick(wxCommandEvent& event);
  void OnToolLaunchbriskoClick(wxCommandEvent& event);
  void OnToolLaunchbriskoUpdate(wxUpdateUIEvent& event);
  void OnToolExploremailClick(wxCommandEvent& event);
  void OnToolBigmailClick(wxCommandEvent& event);
  void OnToolGpsGreyClick(wxCommandEvent& event);
  void OnLogMonThreadMsg(wxCommandEvent& event);
  void OnLogMonThreadEvent(wxThreadEvent& event);
  void UpdateSendProgress(wxCommandEvent& event);
  void UpdateReceiveProgress(wxCommandEvent& event);
  void OnMailThreadMsg(wxCommandEvent& event);
  void OnGPSThreadMsg(wxCommandEvent& event);
  void OnBriskoThreadMsg(wxCommandEvent& event);
  void OnDialDialup(wxCommandEvent& event);
  void OnDialHangup(wxCommandEvent& event);
  void OnDialQuery(wxCommandEvent& event);
  void OnDialupServerEvent(wxSocketEvent& event);
  void OnDialupServerSocketEvent(wxSocketEvent& event);
  void OnPauseTimer(wxTimerEvent& event);

  // A reply of the dial worker, on the main thread.
  void OnDialReply(unsigned long client, int kind, const wxString& reply);

 private:
  friend class CDialWorker;
  void PurgeRestartFiles();
  bool RefuseWhileTransfer();
  void StartDialWorker();
  void StopDialWorker();
  bool QueueDialJob(int kind, unsigned long client, const wxString& line);
  // Closes and forgets a client connection (lost, idle, or making room); the
  // link is not hung up for it here.
  void DropDialClient(wxSocketBase* socket);
  // Whether `client` is the one whose "dialup" the dialler in the slot
  // serves; it is no longer from now on.
  bool TakeDialClient(unsigned long client);
  void PasswordRequest(int type, const wxString& account, const wxString& oldPassword,
                       const wxString& newPassword);

  wxToolBar* m_pToolBar;
  wxStatusBar* m_pStatusBar;
  wxGauge* m_pSendGauge;
  wxGauge* m_pReceiveGauge;
  wxTextCtrl* m_pLogText;
  wxTimer m_PauseTimer;
  wxThread* m_pAuxThread;  // the web-proxy session (the dialler is m_pDialer)
  wxLog* m_pOldLogTarget;
  wxLog* m_pLogTarget;
  bool m_bTransferInProgress;
  wxThread* m_pMailThread;    // never dereferenced: the thread deletes itself
  wxThread* m_pPasswdThread;
  wxSocketServer* m_pDialupServer;

  // Which request (transfer or password) runs; a result tagged with another
  // number is a late report of a stopped one.
  long m_nRequestSeq = 0;
  long m_nCurrentRequest = 0;
  long m_nWebRequest = 0;  // the web session's number while it holds the slot
  bool m_bWebStarting = false;   // the slot is taken for a web session being started
  bool m_bDialerStarting = false;  // ... for an external dialler being made
  bool m_bStopDials = false;       // the frame is going: dials are cut short
  bool m_bWebStopAsked = false;  // the web session was asked to end

  // The auxiliary slot's dialler side, shared with the dial worker.
  wxMutex m_auxMutex;
  IExternalDialer* m_pDialer = nullptr;
  bool m_bDialling = false;
  // The client whose "dialup" put m_pDialer in the slot (0: a link word).
  unsigned long m_nDialClient = 0;
  // The client of the command line the dial worker runs (its thread only).
  unsigned long m_nJobClient = 0;
  CDialWorker* m_pDialWorker = nullptr;
  unsigned long m_nNextClient = 1;
  struct DialClient {
    wxSocketBase* socket;
    std::string buffer;
  };
  std::map<unsigned long, DialClient> m_clients;
  std::unique_ptr<CLocalClients> m_pDialClients;
  unsigned long m_nLinkHolder = 0;  // the client whose "dialup" brought the link up
  bool m_bDestroying = false;
};

// Follows the application log and the enabled local-server logs ("pop3.log",
// "smtp.log", "vsp.log") once a second and posts what was added to its target
// as a wxThreadEvent (wxEVT_THREAD, id 30101) whose string is the new text.
// It needs no display: the target is any wxEvtHandler.
#pragma once

#include <wx/file.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/event.h>

#include <atomic>
#include <condition_variable>
#include <string>

// Guards the four watch flags and the four read positions.
extern wxCriticalSection g_cs_InitLogFlags;

class CLogMon : public wxThread {
 public:
  static const char s_profileLogMon[];
  // What a NUL byte of a log shows as.
  static const wxString kNulMark;
  // True from the start of a monitor until its object is gone: once the owner,
  // polling it after Shutdown, sees it false, the thread touches nothing more.
  static std::atomic<bool> m_bIsRunning;

  // Opens the logs (a missing one is created empty), then creates and starts
  // the detached thread, which deletes the object when its loop ends. When
  // IsStarted() is false the thread never ran and the owner deletes the object.
  // intervalMs: the pause between passes (1000; tests pass less).
  explicit CLogMon(wxEvtHandler* target, unsigned intervalMs = 1000);
  ~CLogMon() override;

  bool IsStarted() const { return m_bStarted; }

  // Watch flags from the settings ([Mail] poplog, smtplog, [GPSRepeater]
  // LogVsp); the three server logs are read again from their start.
  void InitLogFlags();
  // Asks the loop to end and returns at once. Nothing is posted after it
  // returns. Does nothing when the loop has already ended.
  void Shutdown();

  static bool SafeOpen(wxFile*& file, const wxString& path);

  bool UpdateStat(wxFile* file, unsigned& pos);
  bool UpdateXFerStat();
  bool UpdatePopStat();
  bool UpdateSMTPStat();
  bool UpdateVspStat();

  // The whole file, each complete line followed by "\n"; an unfinished last
  // line is left out; an unreadable file gives "".
  static wxString ViewLog(const wxString& path);
  static wxString ViewXferLog();
  static wxString ViewPopLog();
  static wxString ViewSmtpLog();
  static wxString ViewVspLog();

 protected:
  ExitCode Entry() override;

 private:
  bool StopRequested();

  bool m_bPopLog = false;
  bool m_bSmtpLog = false;
  bool m_bXferLog = true;
  bool m_bVspLog = false;
  wxFile* m_pXferFile = nullptr;
  wxFile* m_pPopFile = nullptr;
  wxFile* m_pSmtpFile = nullptr;
  wxFile* m_pVspFile = nullptr;
  unsigned m_nXferPos = 0;
  unsigned m_nPopPos = 0;
  unsigned m_nSmtpPos = 0;
  unsigned m_nVspPos = 0;
  wxEvtHandler* m_pNotifyWindow;
  wxString m_strText;
  wxString m_strXferPath, m_strPopPath, m_strSmtpPath, m_strVspPath;

  unsigned m_intervalMs;
  bool m_bStarted = false;
  bool m_bStop = false;             // under the monitors' lock
  std::condition_variable m_wake;   // wakes the pause at Shutdown
};

// Follows the application log and the enabled local-server logs ("pop3.log",
// "smtp.log", "vsp.log") once a second and posts what was added to its target
// as a wxThreadEvent (wxEVT_THREAD, id 30101) whose string is the new text.
// It needs no display: the target is any wxEvtHandler.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>
#include <wx/event.h>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>

// Guards the four watch flags and the four read positions.
extern wxCriticalSection g_cs_InitLogFlags;

// The most characters the log pane holds, and so the most that View
// Transaction Log reads from the end of the log.
constexpr long kLogPaneChars = 524288;

class CLogMon : public wxThread {
 public:
  static const char s_profileLogMon[];
  // What a NUL byte of a log shows as.
  static const wxString kNulMark;
  // True from the start of a monitor until its object is gone: once the owner,
  // polling it after Shutdown, sees it false, the thread touches nothing more.
  static std::atomic<bool> m_bIsRunning;

  // One log as the monitor follows it: the file open now (found by its name
  // each pass, so a file put in its place is followed from its start), where
  // reading goes on, and how often the program had emptied it at the last read.
  struct t_Followed {
    wxString path;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t pos = 0;
    uint64_t emptyings = 0;
    wxString refused;  // why the name is not followed now, once said
  };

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

  // Opens `log` to be followed from its start: a missing one is created empty
  // (never through a link); only a regular file is opened, without following
  // a link and without waiting on a FIFO. False, fd -1 and `why` saying why,
  // when it cannot be.
  static bool Follow(t_Followed& log, wxString* why);

  // Appends what was added to one log since the last look to m_strText: the
  // whole log again when the program emptied it or another file took its
  // name since; a name that is no regular file is said once and not read.
  bool UpdateStat(t_Followed& log);
  bool UpdateXFerStat();
  bool UpdatePopStat();
  bool UpdateSMTPStat();
  bool UpdateVspStat();

  // The end of the log as text, at most `maxChars` characters of complete
  // lines, each followed by "\n" (an unfinished last line is left out): only
  // that end is read, whatever the log's size. A missing file gives ""; a
  // name that is no regular file gives a line that says so.
  static wxString ViewLog(const wxString& path, long maxChars = kLogPaneChars);
  static wxString ViewXferLog();
  static wxString ViewPopLog();
  static wxString ViewSmtpLog();
  static wxString ViewVspLog();

 protected:
  ExitCode Entry() override;

 private:
  bool StopRequested();
  // Reads on in the file open now; false when nothing was added.
  bool ReadOn(t_Followed& log);

  bool m_bPopLog = false;
  bool m_bSmtpLog = false;
  bool m_bXferLog = true;
  bool m_bVspLog = false;
  t_Followed m_Xfer, m_Pop, m_Smtp, m_Vsp;
  wxEvtHandler* m_pNotifyWindow;
  wxString m_strText;

  unsigned m_intervalMs;
  bool m_bStarted = false;
  bool m_bStop = false;             // under the monitors' lock
  std::condition_variable m_wake;   // wakes the pause at Shutdown
};

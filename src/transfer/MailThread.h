// The transfer thread: one whole mail session off the main thread. Up to
// [Connection] attempts tries with a pause between them, each with fresh
// transfer objects; the receive phase runs after the send phase on the same
// connection or, with [Mail] concurrency, meanwhile on a second connection in a
// CMailReaderThread. The result goes to the frame as exactly one
// ID_MAIL_THREAD_MSG (ID_MAIL_THREAD_DONE or ID_MAIL_THREAD_FAILED).
#pragma once

#include "core/CancelFlag.h"

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class CMail;
class CIniReading;

// Guards CMailThread's object pointers and its attempt flag.
extern wxCriticalSection g_cs_CMailThread_CritSec;

// The waits of the transfer threads (the pause between tries, the transparent
// mode's polling) go through here, so tests can make them fast. Without a hook
// they sleep for real.
void MailThreadSleep(int milliseconds);
void SetMailThreadSleepHook(std::function<void(int)> hook);

// The concurrent receive: a second connection over the link that the try's
// main transfer object brought up. Joinable; started by its constructor. Once
// its receive has ended and its connection is closed, it waits for the try
// to let go of the link (Join), then delivers what it received.
class CMailReaderThread : public wxThread {
 public:
  explicit CMailReaderThread(CMail* mail);
  virtual ~CMailReaderThread();

  ExitCode Entry() override;

  // The thread runs (create and run succeeded); only then may it be waited for.
  bool IsStarted() const { return m_bStarted; }
  // Waits until the receive has ended and its connection is closed; at once
  // when the thread does not run.
  void WaitReceived();
  // Stops the receive, saying why, while it runs; a receive that has ended
  // goes on to deliver what it received.
  void StopReceiving(t_CancelReason why);
  // The try has let go of the link: the thread delivers, and is waited for
  // to end; once, and only when it runs.
  void Join();
  // The receive ran to its end: connected, received for every user, said goodbye.
  bool Succeeded() const { return m_bSucceeded; }

  CMail* m_pMail;  // not owned

 private:
  bool m_bStarted;
  bool m_bJoined;
  std::atomic<bool> m_bSucceeded;
  std::mutex m_mtx;  // the two steps below
  std::condition_variable m_cv;
  bool m_bReceived = false;  // the receive has ended
  bool m_bLetGo = false;     // the try has let go of the link
};

class CMailThread : public wxThread {
 public:
  // The frame receives the progress events of the transfer objects (may be
  // null); the result goes through the application context. Starts at once.
  explicit CMailThread(wxEvtHandler* frame);
  virtual ~CMailThread();

  ExitCode Entry() override;
  // One try; true when it failed.
  bool DoThread(int attempt, int count, int pause);
  // Cancel, from the main thread: ends the try under way, the pause and the
  // loop of tries; the log says why it ended (the first reason given).
  // Returns null (no thread for the caller to kill).
  void* Shutdown(t_CancelReason why = CANCEL_BY_USER);

  // Transfer threads alive in the process: owners wait for 0 before they let
  // go of what the threads post to.
  static int GetLiveCount() { return s_nLive.load(); }
  // Shutdown of every transfer thread still alive: the one running and any
  // a Stop let go that still delivers what it received once off the link.
  static void ShutdownAll(t_CancelReason why);

  wxEvtHandler* m_pFrame;
  // The objects of the try under way, under g_cs_CMailThread_CritSec.
  CMail* m_pMail;
  CMail* m_pReaderMail;
  CMailReaderThread* m_pReaderThread;
  bool m_bAttemptRunning;
  t_CancelFlag m_bCancel;

 private:
  // The last lines of a run of tries that ended short: why, when a cancel
  // ended it, and what stays undone.
  void LogEndedShort(const wxArrayString& undone);
  // What the last try left undone, and whether its log ended with it (this
  // thread only).
  wxArrayString m_LastUndone;
  bool m_bLastWordsSaid = false;
  // Break as the run began (CLinkOwner::Breaks): once pressed since, a run
  // whose tries dial (no open network) makes no further attempt, and its
  // tries dial nothing.
  unsigned long m_nBreaks;
  bool m_bTriesDial = false;
  bool BreakEndsRun() const;

  // A new transfer object of the kind [Mail] blockrestart selects, on `ini`
  // (null: a reading of "Tallora.Ini" taken now).
  CMail* NewTransfer(bool blockRestart, bool firstOfRun, std::shared_ptr<const CIniReading> ini = nullptr);

  static std::atomic<int> s_nLive;
};

#include "transfer/MailThread.h"

#include "connection/IPGlue.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/RefusalLog.h"
#include "core/Registry.h"
#include "transfer/Mail.h"
#include "transfer/MailPro.h"
#include "transfer/MailRegular.h"

#include <chrono>
#include <climits>
#include <mutex>

wxCriticalSection g_cs_CMailThread_CritSec;

std::atomic<int> CMailThread::s_nLive{0};

namespace {
std::mutex g_sleepHookMutex;
std::function<void(int)> g_sleepHook;
// Held by a transfer thread for its whole run. A stopped session may still be
// winding down (unwinding an acknowledged batch, hanging up) when the next one
// starts; both on the outbox, the restart files and the link would send mail
// twice or cut the new call.
std::timed_mutex g_sessionMutex;
}  // namespace

void MailThreadSleep(int milliseconds) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> l(g_sleepHookMutex);
    hook = g_sleepHook;
  }
  if (hook)
    hook(milliseconds);
  else
    CIPGlue::IPGlueSleep(nullptr, milliseconds);
}

void SetMailThreadSleepHook(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> l(g_sleepHookMutex);
  g_sleepHook = std::move(hook);
}

// ------------------------------------------------------------ reader

CMailReaderThread::CMailReaderThread(CMail* mail)
    : wxThread(wxTHREAD_JOINABLE), m_pMail(mail), m_bStarted(false), m_bJoined(false), m_bSucceeded(false) {
  m_bStarted = Create() == wxTHREAD_NO_ERROR && Run() == wxTHREAD_NO_ERROR;
}

void CMailReaderThread::Join() {
  if (!m_bStarted || m_bJoined) return;
  m_bJoined = true;
  Wait();
}

CMailReaderThread::~CMailReaderThread() {}

wxThread::ExitCode CMailReaderThread::Entry() {
  if (!m_pMail) return 0;
  try {
    m_pMail->ConnectFast();
    m_pMail->ReceiveMail();
    m_pMail->Disconnect();
    // A cancelled receive returns early without a failure of its own.
    m_bSucceeded = !m_pMail->m_bAbort;
  } catch (CBlockingSocketException* e) {
    char buf[4096];
    e->GetErrorMessage(buf, sizeof buf);
    e->Delete();
    m_pMail->Log(wxString::From8BitData(buf));
  } catch (...) {
    // A refused login is logged where it happens.
  }
  return 0;
}

// ------------------------------------------------------------ transfer thread

CMailThread::CMailThread(wxEvtHandler* frame)
    : wxThread(wxTHREAD_DETACHED),
      m_pFrame(frame),
      m_pMail(nullptr),
      m_pReaderMail(nullptr),
      m_pReaderThread(nullptr),
      m_bAttemptRunning(false),
      m_bCancel(false) {
  ++s_nLive;
  if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) {
    // The frame waits for a result to clear its in-progress flag: it gets one.
    AppLogLine("CMail", 0, "Could not start the transfer thread");
    --s_nLive;
    GetAppContext().PostEvent(POST_TO_FRAME, ID_MAIL_THREAD_MSG, ID_MAIL_THREAD_FAILED);
  }
}

CMailThread::~CMailThread() { --s_nLive; }

namespace {
void AddShortfalls(wxArrayString& to, const wxArrayString& from) {
  for (const wxString& s : from)
    if (to.Index(s) == wxNOT_FOUND) to.Add(s);
}
wxString Joined(const wxArrayString& items) {
  wxString out;
  for (const wxString& s : items) out += (out.empty() ? "" : "; ") + s;
  return out;
}
}  // namespace

CMail* CMailThread::NewTransfer(bool blockRestart, bool firstOfRun) {
  if (blockRestart) return new CMailPro(m_pFrame, firstOfRun);
  return new CMailRegular(m_pFrame, firstOfRun);
}

wxThread::ExitCode CMailThread::Entry() {
  t_Settings settings = GetAppContext().GetTheRegistry()->GetCopy();
  long long count = 1, pause = 0;
  if (settings.m_DUN.persist) {
    count = std::min<long long>(settings.m_DUN.attempts, INT_MAX);
    pause = std::min<long long>(settings.m_DUN.secs, INT_MAX / 1000);
  }
  // m_bCancel is not cleared here: a cancel that came before the thread ran
  // still stops it.
  bool failed = true;
  long long n = 0;
  std::unique_lock<std::timed_mutex> session(g_sessionMutex, std::defer_lock);
  while (!m_bCancel && !session.try_lock_for(std::chrono::milliseconds(100))) {
  }
  if (!session.owns_lock()) count = 0;  // cancelled while an older session ended
  while (!m_bCancel && failed) {
    if (n >= count) break;
    ++n;
    {
      wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
      m_bAttemptRunning = true;
    }
    int p = n == count ? 0 : (int)pause;
    failed = DoThread((int)n, (int)count, p);
    if (failed && !m_bCancel && p > 0) {
      for (long long waited = 0; waited < (long long)p * 1000 && !m_bCancel; waited += 500)
        MailThreadSleep(500);
    }
  }
  GetAppContext().PostEvent(POST_TO_FRAME, ID_MAIL_THREAD_MSG,
                            failed ? ID_MAIL_THREAD_FAILED : ID_MAIL_THREAD_DONE);
  return 0;
}

bool CMailThread::DoThread(int attempt, int count, int pause) {
  CAppContext& app = GetAppContext();
  CRegistry* reg = app.GetTheRegistry();
  // These hold for the whole try, though connecting re-reads the settings file.
  t_Settings settings = reg->GetCopy();
  const bool blockRestart = settings.m_Mail.blockrestart;
  const wxString gateway = settings.m_Gateway.gateway;
  const bool network = reg->IsNetwork();
  const bool leaveOpen = settings.m_DUN.leaveopen;
  const wxString connection = settings.m_DUN.connection;
  const bool concurrency = settings.m_Mail.concurrency;
  const bool highPriority = settings.m_Misc.hiprioritymsg;

  const bool firstOfRun = app.TakeFirstTransfer();
  CMail* mail = NewTransfer(blockRestart, firstOfRun);
  {
    // A cancel that came while the object was being built reaches it here.
    wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
    m_pMail = mail;
    m_pReaderMail = nullptr;
    m_pReaderThread = nullptr;
    if (m_bCancel) mail->Shutdown();
  }

  bool failed = true;
  wxArrayString shortfalls;  // what the try could not do though it ran to its end
  try {
    mail->Log(wxString::Format("Attempt %d of %d", attempt, count));
    // This try's log names every data file that is still refused.
    NameRefusalsAgain(firstOfRun);
    mail->Log(wxString::Format("Opening connection to %s", gateway));
    if (!network) mail->Log(wxString::Format("Connecting to %s...", connection));
    mail->Connect();

    bool receiveOk = true;
    if (!concurrency || highPriority) {
      mail->SendMail();
      mail->ReceiveMail();
      reg->ResetHighPriorityMesg();
    } else {
      CMail* reader = NewTransfer(blockRestart, false);
      {
        wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
        m_pReaderMail = reader;
        if (m_bCancel) reader->Shutdown();
      }
      CMailReaderThread* readerThread = new CMailReaderThread(reader);
      {
        wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
        m_pReaderThread = readerThread;
      }
      // A failed send leaves the reader to the end of the try, which stops it.
      mail->SendMail();
      readerThread->Join();
      receiveOk = readerThread->IsStarted() && readerThread->Succeeded();
      if (!receiveOk) mail->Log("The mail could not be received on the second connection");
      AddShortfalls(shortfalls, reader->Shortfalls());
    }

    mail->Disconnect();
    AddShortfalls(shortfalls, mail->Shortfalls());
    if (shortfalls.empty())
      mail->Log("Mail transaction complete");
    else
      mail->Log("Mail transaction incomplete: " + Joined(shortfalls) + ".");
    if (!app.isExternalDialerRunning() && !network && !leaveOpen) {
      mail->Log("Hanging up...");
      mail->ipgCleanUp();
      reg->ResetHighPriorityMesg();
    }
    // A cancelled phase returns early rather than throwing: that try did not
    // transfer everything.
    failed = !receiveOk || mail->m_bAbort;
  } catch (CBlockingSocketException* e) {
    char buf[4096];
    e->GetErrorMessage(buf, sizeof buf);
    e->Delete();
    mail->Log(wxString::From8BitData(buf));
    failed = true;
  } catch (int code) {
    if (code != -1) mail->Log("Unknown exception");
    failed = true;
  } catch (...) {
    mail->Log("Unknown exception");
    failed = true;
  }

  reg->UpdateNumCrewAccount();
  const bool auxiliary = app.isExternalDialerRunning();
  if (auxiliary) mail->DontHangUpWhenDone();
  AddShortfalls(shortfalls, mail->Shortfalls());  // also when the try broke off
  if ((!failed || pause == 0) && !shortfalls.empty())
    mail->Log("Finished, but " + Joined(shortfalls) + ".");
  else if (!failed || pause == 0)
    mail->Log("Finished.");
  else
    mail->Log(wxString::Format("Sleeping %d seconds before next attempt", pause));
  mail->WriteConLog();

  // The pointers go under the lock, so Shutdown never reaches a deleted
  // object; the slow part (joining the reader, hanging up) runs outside it.
  CMail* reader;
  CMailReaderThread* readerThread;
  {
    wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
    reader = m_pReaderMail;
    readerThread = m_pReaderThread;
    m_pMail = nullptr;
    m_pReaderMail = nullptr;
    m_pReaderThread = nullptr;
    m_bAttemptRunning = false;
  }
  if (reader) {
    if (auxiliary) reader->DontHangUpWhenDone();
    reader->Shutdown();
    if (readerThread) readerThread->Join();
    delete reader;
  }
  delete mail;
  delete readerThread;
  return failed;
}

void* CMailThread::Shutdown() {
  bool running;
  {
    wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
    m_bCancel = true;
    running = m_bAttemptRunning;
    if (running) {
      if (m_pReaderMail) m_pReaderMail->Shutdown();
      if (m_pMail) m_pMail->Shutdown();
    }
  }
  if (running) {
    // Takes a dialled link down from outside the try.
    CIPGlue glue(nullptr, false);
    glue.Abort();
  }
  return nullptr;
}

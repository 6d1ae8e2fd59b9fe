#include "transfer/MailThread.h"

#include "connection/IPGlue.h"
#include "connection/LinkOwner.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/RefusalLog.h"
#include "core/Registry.h"
#include "transfer/Mail.h"
#include "transfer/MailPro.h"
#include "transfer/MailRegular.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <set>

wxCriticalSection g_cs_CMailThread_CritSec;

std::atomic<int> CMailThread::s_nLive{0};

namespace {
std::mutex g_sleepHookMutex;
std::function<void(int)> g_sleepHook;
// Held by a transfer thread for its whole run. A stopped session may still be
// winding down (unwinding an acknowledged batch, letting go of the link) when
// the next one starts; both on the outbox, the restart files and the link
// would send mail twice or cut the new call.
std::timed_mutex g_sessionMutex;
// The transfer threads alive, for ShutdownAll: each joins as it is built
// and leaves as it goes, under the lock, so none is reached once deleted.
struct LiveThreads {
  std::mutex mtx;
  std::set<CMailThread*> threads;
  static LiveThreads& Get() {
    static auto* live = new LiveThreads;  // threads may outlive static destruction
    return *live;
  }
  void Join(CMailThread* t) {
    std::lock_guard<std::mutex> lock(mtx);
    threads.insert(t);
  }
  void Leave(CMailThread* t) {
    std::lock_guard<std::mutex> lock(mtx);
    threads.erase(t);
  }
};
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

namespace {
// The line that tells why a transfer object's phase broke off: after a stop,
// the stop (the user's, the program's end), whatever the wire then said.
wxString BrokenOffText(const CMail& mail, const char* message) {
  if (mail.m_bAbort.Said()) return mail.m_bAbort.Text();
  return wxString::From8BitData(message);
}
}  // namespace

// ------------------------------------------------------------ reader

CMailReaderThread::CMailReaderThread(CMail* mail)
    : wxThread(wxTHREAD_JOINABLE), m_pMail(mail), m_bStarted(false), m_bJoined(false), m_bSucceeded(false) {
  m_bStarted = Create() == wxTHREAD_NO_ERROR && Run() == wxTHREAD_NO_ERROR;
}

void CMailReaderThread::WaitReceived() {
  if (!m_bStarted) return;
  std::unique_lock<std::mutex> lock(m_mtx);
  m_cv.wait(lock, [this] { return m_bReceived; });
}

void CMailReaderThread::StopReceiving(t_CancelReason why) {
  std::lock_guard<std::mutex> lock(m_mtx);
  if (!m_bReceived && m_pMail) m_pMail->Shutdown(why);
}

void CMailReaderThread::Join() {
  if (!m_bStarted || m_bJoined) return;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_bLetGo = true;
  }
  m_cv.notify_all();
  m_bJoined = true;
  Wait();
}

CMailReaderThread::~CMailReaderThread() {}

wxThread::ExitCode CMailReaderThread::Entry() {
  if (m_pMail) {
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
      m_pMail->Log(BrokenOffText(*m_pMail, buf));
    } catch (...) {
      // A refused login is logged where it happens.
    }
    // Its connection is done with; the link stays as long as the try holds it.
    try {
      m_pMail->ipgCleanUp();
    } catch (CBlockingSocketException* e) {
      e->Delete();
    } catch (...) {
    }
  }
  std::unique_lock<std::mutex> lock(m_mtx);
  m_bReceived = true;
  m_cv.notify_all();
  m_cv.wait(lock, [this] { return m_bLetGo; });
  lock.unlock();
  // What it received is delivered here, on the thread that received it (the
  // robot's look at the mails is this thread's), once the try has let go of
  // the link.
  if (m_pMail) m_pMail->DeliverReceivedQuietly();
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
      m_bCancel(false),
      m_nBreaks(CLinkOwner::Get().Breaks()) {
  ++s_nLive;
  LiveThreads::Get().Join(this);
  if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) {
    // The frame waits for a result to clear its in-progress flag: it gets one.
    AppLogLine("CMail", 0, "Could not start the transfer thread");
    LiveThreads::Get().Leave(this);
    --s_nLive;
    GetAppContext().PostEvent(POST_TO_FRAME, ID_MAIL_THREAD_MSG, ID_MAIL_THREAD_FAILED);
  }
}

CMailThread::~CMailThread() {
  LiveThreads::Get().Leave(this);
  --s_nLive;
}

void CMailThread::ShutdownAll(t_CancelReason why) {
  LiveThreads& live = LiveThreads::Get();
  std::lock_guard<std::mutex> lock(live.mtx);
  for (CMailThread* thread : live.threads) thread->Shutdown(why);
}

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
// A run's last line: what stays undone, when anything does.
wxString FinishedLine(const wxArrayString& undone) {
  return undone.empty() ? wxString("Finished.") : "Finished, but " + Joined(undone) + ".";
}
const char kNoFurtherAttempt[] = "Break (Force Disconnect) was pressed: this session makes no further attempt.";
}  // namespace

bool CMailThread::BreakEndsRun() const { return m_bTriesDial && CLinkOwner::Get().Breaks() != m_nBreaks; }

CMail* CMailThread::NewTransfer(bool blockRestart, bool firstOfRun, std::shared_ptr<const CIniReading> ini) {
  CMail* mail = blockRestart ? static_cast<CMail*>(new CMailPro(m_pFrame, firstOfRun, std::move(ini)))
                             : new CMailRegular(m_pFrame, firstOfRun, std::move(ini));
  mail->SessionBeganAt(m_nBreaks);
  return mail;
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
  bool failed = true, broken = false;
  long long n = 0;
  std::unique_lock<std::timed_mutex> session(g_sessionMutex, std::defer_lock);
  while (!m_bCancel && !session.try_lock_for(std::chrono::milliseconds(100))) {
  }
  if (!session.owns_lock()) count = 0;  // cancelled while an older session ended
  while (!m_bCancel && failed) {
    if (n >= count) break;
    // Break asked for the link to go down: a further try would dial it again.
    if (n > 0 && (broken = BreakEndsRun())) break;
    ++n;
    {
      wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
      m_bAttemptRunning = true;
    }
    int p = n == count ? 0 : (int)pause;
    failed = DoThread((int)n, (int)count, p);
    if (failed && !m_bCancel && p > 0) {
      for (long long waited = 0; waited < (long long)p * 1000 && !m_bCancel && !BreakEndsRun(); waited += 500)
        MailThreadSleep(500);
    }
  }
  if (!session.owns_lock()) {
    // Stopped before it began: the outbox and the server are as they were.
    LogEndedShort(CMail::UndoneBeforeAnyTry());
  } else if (failed && n > 0 && !m_bLastWordsSaid) {
    // A cancel or Break came after a failed try that was to be tried again:
    // its "Sleeping ..." line was not the run's last word.
    if (broken && !m_bCancel) AppLogLine("CMail", 0, kNoFurtherAttempt);
    LogEndedShort(m_LastUndone);
  }
  GetAppContext().PostEvent(POST_TO_FRAME, ID_MAIL_THREAD_MSG,
                            failed ? ID_MAIL_THREAD_FAILED : ID_MAIL_THREAD_DONE);
  return 0;
}

void CMailThread::LogEndedShort(const wxArrayString& undone) {
  if (m_bCancel.Said()) AppLogLine("CMail", 0, m_bCancel.Text());
  AppLogLine("CMail", 0, FinishedLine(undone));
}

bool CMailThread::DoThread(int attempt, int count, int pause) {
  CAppContext& app = GetAppContext();
  CRegistry* reg = app.GetTheRegistry();
  // These hold for the whole try, though connecting re-reads the settings file.
  t_Settings settings = reg->GetCopy();
  const bool blockRestart = settings.m_Mail.blockrestart;
  const wxString gateway = settings.m_Gateway.gateway;
  const bool leaveOpen = settings.m_DUN.leaveopen;
  const wxString connection = settings.m_DUN.connection;
  const bool concurrency = settings.m_Mail.concurrency;
  const bool highPriority = settings.m_Misc.hiprioritymsg;

  const bool firstOfRun = app.TakeFirstTransfer();
  CMail* mail = NewTransfer(blockRestart, firstOfRun);
  mail->DeliverAfterLink();
  // As the try's reading of "Net.Ini" has it.
  const bool network = mail->IsNetwork();
  m_bTriesDial = !network;
  {
    // A cancel that came while the object was being built reaches it here.
    wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
    m_pMail = mail;
    m_pReaderMail = nullptr;
    m_pReaderThread = nullptr;
    if (m_bCancel) mail->Shutdown(m_bCancel.Reason());
  }

  bool failed = true;
  CMail* reader = nullptr;  // the concurrent receive's transfer object, when there is one
  CMailReaderThread* readerThread = nullptr;
  wxArrayString shortfalls;  // what the try could not do though it ran to its end
  // What the try leaves undone: the outbox as the sending object left it, the
  // server as the receiving one did. Read only once the reader has ended.
  auto undone = [&]() {
    wxArrayString out = mail->OutboxUndone();
    AddShortfalls(out, (reader ? reader : mail)->ServerUndone());
    return out;
  };
  // The sent files' usage lines and deletes need no link: they come once the
  // session has let go of it, however the try ended. What they leave stays
  // in the outbox and is counted there.
  auto finishSent = [&]() { mail->FinishSentFilesQuietly(); };
  // What the receive acknowledged is delivered once the session has let go
  // of the link too, on the thread that received it (the second
  // connection's on its own), and before the try's last words, which count
  // what could not be.
  auto deliverReceived = [&]() {
    mail->DeliverReceivedQuietly();
    if (readerThread) readerThread->Join();
    if (reader) AddShortfalls(shortfalls, reader->Shortfalls());
  };
  try {
    mail->Log(wxString::Format("Attempt %d of %d", attempt, count));
    // This try's log names every data file that is still refused.
    NameRefusalsAgain();
    // Never a connection on settings that were not read, nor a call that
    // nobody could log in over.
    mail->RefuseUnreadSettings();
    wxString nobody;
    if (!mail->HasUserToLogIn(nobody)) {
      errno = 0;  // no call failed
      mail->ThrowError(nobody);
    }
    // What the send phase does that needs no link is done before there is one.
    mail->PrepareSend();
    mail->Log(wxString::Format("Opening connection to %s", gateway));
    if (!network) mail->Log(wxString::Format("Connecting to %s...", connection));
    mail->Connect();

    bool receiveOk = true;
    if (!concurrency || highPriority) {
      mail->SendMail();
      mail->ReceiveMail();
      reg->ResetHighPriorityMesg();
    } else {
      // The try's two connections run on one reading of each settings file.
      reader = NewTransfer(blockRestart, false, mail->IniReading());
      reader->DeliverAfterLink();
      // The second connection goes where the first went.
      reader->UseNetIni(mail->NetIni());
      {
        wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
        m_pReaderMail = reader;
        if (m_bCancel) reader->Shutdown(m_bCancel.Reason());
      }
      readerThread = new CMailReaderThread(reader);
      {
        wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
        m_pReaderThread = readerThread;
      }
      // A failed send leaves the reader to the end of the try, which stops it.
      mail->SendMail();
      readerThread->WaitReceived();
      receiveOk = readerThread->IsStarted() && readerThread->Succeeded();
      if (!receiveOk) mail->Log("The mail could not be received on the second connection");
    }
    // A phase that a cancel stopped returns early: the try ends here, and
    // says why (a time-out it was not).
    if (mail->m_bAbort || (reader && reader->m_bAbort)) {
      const t_CancelFlag& flag = mail->m_bAbort ? mail->m_bAbort : reader->m_bAbort;
      if (flag.Said()) mail->Log(flag.Text());
      failed = true;
    } else {
      mail->Disconnect(false);
      // The session lets go of the link: its owner hangs up unless another
      // holder (the dial-command port's program, the web session) or
      // [Connection] leaveopen keeps it up.
      mail->ipgCleanUp();
      if (!app.isExternalDialerRunning() && !network && !leaveOpen) reg->ResetHighPriorityMesg();
      // Before the try's last words count what stays in the outbox and
      // what could not be delivered.
      finishSent();
      deliverReceived();
      AddShortfalls(shortfalls, mail->Shortfalls());
      AddShortfalls(shortfalls, undone());
      if (shortfalls.empty())
        mail->Log("Mail transaction complete");
      else
        mail->Log("Mail transaction incomplete: " + Joined(shortfalls) + ".");
      failed = !receiveOk;
    }
  } catch (CBlockingSocketException* e) {
    char buf[4096];
    e->GetErrorMessage(buf, sizeof buf);
    e->Delete();
    mail->Log(BrokenOffText(*mail, buf));
    failed = true;
  } catch (int code) {
    if (code != -1) mail->Log("Unknown exception");
    failed = true;
  } catch (...) {
    mail->Log("Unknown exception");
    failed = true;
  }

  // Counted on the users of the try's own reading of "Tallora.Ini".
  reg->UpdateNumCrewAccount(mail->IniReading());
  // A receive still running on the second connection ends with the try,
  // before the link goes, and before its last lines, which tell what it left.
  if (readerThread) {
    if (failed) readerThread->StopReceiving(CANCEL_OTHER_CONNECTION_FAILED);
    readerThread->WaitReceived();
  }
  // The link goes (on its owner's word) before the try's last lines; what a
  // try that broke off left of the sent files' work and of the delivery
  // follows it.
  mail->ipgCleanUp();
  finishSent();
  deliverReceived();
  AddShortfalls(shortfalls, mail->Shortfalls());  // also when the try broke off
  if (failed) AddShortfalls(shortfalls, undone());
  m_LastUndone = shortfalls;
  // A stopped try is the last one, whatever pause was to follow it; so is
  // one that failed after Break, though more were to follow.
  const bool broken = failed && attempt < count && !m_bCancel && BreakEndsRun();
  if (broken) mail->Log(kNoFurtherAttempt);
  m_bLastWordsSaid = !failed || pause == 0 || m_bCancel || broken;
  if (m_bLastWordsSaid)
    mail->Log(FinishedLine(shortfalls));
  else
    mail->Log(wxString::Format("Sleeping %d seconds before next attempt", pause));
  mail->WriteConLog();

  // The pointers go under the lock, so Shutdown never reaches a deleted
  // object; the slow part (the link's hang-up) runs outside it.
  {
    wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
    m_pMail = nullptr;
    m_pReaderMail = nullptr;
    m_pReaderThread = nullptr;
    m_bAttemptRunning = false;
  }
  delete reader;
  delete mail;
  delete readerThread;
  return failed;
}

void* CMailThread::Shutdown(t_CancelReason why) {
  {
    wxCriticalSectionLocker lock(g_cs_CMailThread_CritSec);
    m_bCancel.Cancel(why);
    if (m_bAttemptRunning) {
      if (m_pReaderMail) m_pReaderMail->Shutdown(why);
      if (m_pMail) m_pMail->Shutdown(why);
    }
  }
  // The link goes as the try ends and lets go of it: never from here, on
  // the window's thread.
  return nullptr;
}

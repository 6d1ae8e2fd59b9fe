#include "app/ShellContext.h"
#include "app/LocalPorts.h"
#include "app/ShellLinks.h"
#include "app/TalloraFrame.h"
#include "app/base/MessageBox.h"
#include "core/AppLog.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>
#include <wx/utils.h>

#include <algorithm>
#include <set>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// What a window that did not open because the program was ending would have
// said, for the log.
wxString UnshownText(wxDialog* dialog) {
  wxString text = dialog->GetTitle();
  if (const wxMessageDialogBase* box = dynamic_cast<const wxMessageDialogBase*>(dialog)) {
    wxString message = box->GetMessage();
    message.Replace("\n\n", " ");
    message.Replace("\n", " ");
    text += (text.empty() ? "" : ": ") + message;
  }
  return "Tallora is ending, so this window was not opened: " + (text.empty() ? wxString("(untitled)") : text);
}

// Counts the modal dialogs and message boxes that are open, and keeps them
// innermost last (they open and close on the main thread only).
class CModalCounter : public wxModalDialogHook {
 public:
  explicit CModalCounter(std::shared_ptr<std::atomic<bool>> ending) : closing(std::move(ending)) {}
  std::atomic<int> open{0};
  std::vector<wxDialog*> stack;
  std::set<wxDialog*> notices;  // those of the stack that are the program's own notices
  std::shared_ptr<std::atomic<bool>> closing;  // the shell's: the end has begun
  int Enter(wxDialog* dialog) override {
    // Once the end has begun no window opens, whatever asks for it (a
    // worker's late report, a word handed over just before): the end has
    // cancelled the windows that were open and cancels no later one, so its
    // loop would hold the program. It counts as cancelled, and what it would
    // have said goes to the log.
    if (*closing) {
      AppLogLine("Tallora", 0, UnshownText(dialog));
      return wxID_CANCEL;
    }
    ++open;
    stack.push_back(dialog);
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    if (open > 0) --open;
    auto it = std::find(stack.rbegin(), stack.rend(), dialog);
    if (it != stack.rend()) stack.erase(std::next(it).base());
  }
};
}  // namespace

struct CShellContext::Request {
  wxMutex mutex;
  wxCondition cond{mutex};
  bool done = false;
  bool result = false;
  t_Answer answer = ANSWER_NONE;
  bool abandoned = false;  // the requester gave up waiting (the program is closing)
  wxString text, caption, workDir;
  std::vector<wxString> argv;
};

CShellContext::CShellContext() {
  m_nUDPSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_nUDPSocket < 0) m_nUDPSocket = -1;
  CModalCounter* hook = new CModalCounter(m_pClosing);
  hook->Register();
  m_pModalHook = hook;
  m_launcher = &DefaultLaunch;
}

CShellContext::~CShellContext() {
  BeginClosing();
  if (m_pModalHook) {
    m_pModalHook->Unregister();
    delete m_pModalHook;
  }
  if (m_nUDPSocket >= 0) ::close(m_nUDPSocket);
}

void SetCloseOnExec(wxSocketBase* socket) {
  if (socket && (int)socket->GetSocket() >= 0) fcntl((int)socket->GetSocket(), F_SETFD, FD_CLOEXEC);
}

CShellContext* CShellContext::Get() { return dynamic_cast<CShellContext*>(&GetAppContext()); }

void CShellContext::AttachAppHandler(wxEvtHandler* handler) {
  if (m_pAppHandler) m_pAppHandler->Unbind(wxEVT_COMMAND_MENU_SELECTED, &CShellContext::OnWxExecute, this, ID_GUI_EXECUTE);
  m_pAppHandler = handler;
  if (handler) handler->Bind(wxEVT_COMMAND_MENU_SELECTED, &CShellContext::OnWxExecute, this, ID_GUI_EXECUTE);
}

void CShellContext::SetFrame(CTalloraFrame* frame) {
  wxMutexLocker lock(m_frameMutex);
  m_pFrame = frame;
}

CTalloraFrame* CShellContext::DetachFrame() {
  wxMutexLocker lock(m_frameMutex);
  CTalloraFrame* frame = m_pFrame;
  m_pFrame = nullptr;
  return frame;
}

CTalloraFrame* CShellContext::GetFrame() {
  wxMutexLocker lock(m_frameMutex);
  return m_pFrame;
}

void CShellContext::BeginClosing() {
  {
    wxMutexLocker lock(m_frameMutex);
    *m_pClosing = true;
  }
  // Wake every waiting requester; they see the closing flag and give up.
  wxMutexLocker lock(m_requestMutex);
  if (m_pendingLaunch) {
    wxMutexLocker r(m_pendingLaunch->mutex);
    m_pendingLaunch->cond.Broadcast();
  }
}

bool CShellContext::IsClosing() const {
  wxMutexLocker lock(m_frameMutex);
  return *m_pClosing;
}

wxThread* CShellContext::StartWorker(const std::function<wxThread*()>& start, long request) {
  wxMutexLocker lock(m_frameMutex);
  wxThread* thread = start();
  if (thread) m_workers[thread->GetId()] = request;
  return thread;
}

size_t CShellContext::PendingWorkers() {
  wxMutexLocker lock(m_frameMutex);
  return m_workers.size();
}

bool CShellContext::RunIfPending(long request, const std::function<void()>& f) {
  wxMutexLocker lock(m_frameMutex);
  for (const auto& w : m_workers) {
    if (w.second == request) {
      f();
      return true;
    }
  }
  return false;
}

bool CShellContext::IsModalOpen() const {
  return static_cast<CModalCounter*>(m_pModalHook)->open.load() > 0;
}

bool CShellContext::IsModalOpenBesidesNotices() const {
  // A box may pass through the hook more than once: each window counts once.
  const CModalCounter* counter = static_cast<CModalCounter*>(m_pModalHook);
  for (wxDialog* dialog : counter->stack)
    if (!counter->notices.count(dialog)) return true;
  return false;
}

bool CShellContext::IsNotice(wxDialog* dialog) const {
  return static_cast<CModalCounter*>(m_pModalHook)->notices.count(dialog) > 0;
}

void CShellContext::CancelInnermostModal() {
  const std::vector<wxDialog*>& stack = static_cast<CModalCounter*>(m_pModalHook)->stack;
  // Only the innermost: an outer dialog's loop cannot end before the inner one's.
  // A native message box has no loop of ours to end; it is waited for.
  // The boxes the program opens are the toolkit's own for that reason.
  if (!stack.empty() && stack.back()->IsModal()) stack.back()->EndModal(wxID_CANCEL);
}

void CShellContext::PostEvent(t_PostTarget target, int id, long extra, const wxString& text) {
  wxCommandEvent* event = new wxCommandEvent(wxEVT_COMMAND_MENU_SELECTED, id);
  event->SetExtraLong(extra);
  event->SetString(text.Clone());
  wxMutexLocker lock(m_frameMutex);
  const bool finalReport = id == ID_MAIL_THREAD_MSG ||
                           (id == ID_BRISKO_THREAD_MSG &&
                            (extra == ID_BRISKO_THREAD_ENDED || extra == ID_BRISKO_THREAD_ERROR));
  if (finalReport && !wxThread::IsMain()) {
    // A worker's final report: tag it with the request that worker serves.
    auto it = m_workers.find(wxThread::GetCurrentId());
    if (it != m_workers.end()) {
      event->SetInt((int)it->second);
      m_workers.erase(it);
    }
  }
  if (target == POST_TO_APP) {
    if (m_pAppHandler && !*m_pClosing) {
      wxQueueEvent(m_pAppHandler, event);
      return;
    }
  } else if (m_pFrame) {
    wxQueueEvent(m_pFrame, event);
    return;
  }
  delete event;
}

wxEvtHandler* CShellContext::GetFrameHandler() {
  wxMutexLocker lock(m_frameMutex);
  return m_pFrame;
}

bool CShellContext::isTransferActive() {
  wxMutexLocker lock(m_frameMutex);
  return m_pFrame && !*m_pClosing && m_pFrame->isTransferActive();
}

bool CShellContext::isExternalDialerRunning() {
  wxMutexLocker lock(m_frameMutex);
  return m_pFrame && m_pFrame->isExternalDialerRunning();
}

void CShellContext::SendUDPStatus(int status, const wxString& host, int port) {
  if (m_nUDPSocket < 0) return;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host.utf8_str(), nullptr, &hints, &res) != 0 || !res) return;
  struct sockaddr_in to;
  std::memcpy(&to, res->ai_addr, sizeof to);
  freeaddrinfo(res);
  to.sin_port = htons((uint16_t)port);
  uint32_t v = (uint32_t)status;
  unsigned char bytes[4] = {(unsigned char)(v & 0xff), (unsigned char)((v >> 8) & 0xff),
                            (unsigned char)((v >> 16) & 0xff), (unsigned char)((v >> 24) & 0xff)};
  (void)::sendto(m_nUDPSocket, bytes, sizeof bytes, 0, (struct sockaddr*)&to, sizeof to);
}

void CShellContext::BroadcastUDPStatus(int status) { SendUDPStatus(status, "127.0.0.1", LocalPort(kStatusPort)); }

static int ShowBox(const wxString& text, const wxString& caption, long style,
                   std::set<wxDialog*>* notices = nullptr) {
  if (!notices) return ShowMessageBox(text, caption, style);
  wxDialog* shown = nullptr;
  return ShowMessageBox(text, caption, style, nullptr, [notices, &shown](wxDialog* box) {
    if (box)
      notices->insert(shown = box);
    else
      notices->erase(shown);
  });
}

void CShellContext::ShowNotice(const wxString& text, const wxString& caption) {
  // The caller goes on: the box opens later on the main thread.
  if (!m_pAppHandler || IsClosing()) {
    wxLogMessage("%s: %s", caption, text);
    return;
  }
  // Also on standard error: a start without a window (minimized, or no
  // desktop) still tells why.
  fprintf(stderr, "tallora: %s: %s\n", (const char*)caption.utf8_str(), (const char*)text.utf8_str());
  wxString t = text.Clone(), c = caption.Clone();
  std::set<wxDialog*>* notices = &static_cast<CModalCounter*>(m_pModalHook)->notices;
  std::shared_ptr<std::atomic<bool>> closing = m_pClosing;
  m_pAppHandler->CallAfter([closing, t, c, notices]() {
    // Once shutdown has begun no box opens: its loop would run under the
    // frame's destruction. The text is on standard error already.
    if (!*closing) ShowBox(t, c, wxOK | wxCENTRE, notices);
  });
}

void CShellContext::ShowNoticeNow(const wxString& text, const wxString& caption) {
  if (!wxThread::IsMain()) {
    ShowNotice(text, caption);
    return;
  }
  if (IsClosing()) {
    wxLogMessage("%s: %s", caption, text);
    return;
  }
  ShowBox(text, caption, wxOK | wxCENTRE, &static_cast<CModalCounter*>(m_pModalHook)->notices);
}

bool CShellContext::WaitFor(const std::shared_ptr<Request>& request) {
  wxMutexLocker lock(request->mutex);
  while (!request->done) {
    if (IsClosing()) {
      request->abandoned = true;
      return false;
    }
    request->cond.WaitTimeout(200);
  }
  return request->result;
}

namespace {
// A box's reply as an answer. A box ended by neither button while the program
// ends was cancelled by the end (every way to end cancels open boxes first):
// nobody answered it. Closed otherwise, it is the user's No.
t_Answer AnswerOf(int reply, bool closing) {
  if (reply == wxYES) return ANSWER_YES;
  if (reply != wxNO && closing) return ANSWER_NONE;
  return ANSWER_NO;
}
}  // namespace

t_Answer CShellContext::Ask(const wxString& text, const wxString& caption) {
  if (wxThread::IsMain()) {
    const int reply = ShowBox(text, caption, wxYES_NO | wxCENTRE);
    return AnswerOf(reply, IsClosing());
  }
  if (!m_pAppHandler || IsClosing()) return ANSWER_NONE;
  auto request = std::make_shared<Request>();
  request->text = text.Clone();
  request->caption = caption.Clone();
  std::shared_ptr<std::atomic<bool>> closing = m_pClosing;
  m_pAppHandler->CallAfter([closing, request]() {
    {
      // A question nobody waits for any more, or asked once shutdown has
      // begun (the asker gives up then), is not asked.
      if (*closing) return;
      wxMutexLocker lock(request->mutex);
      if (request->abandoned) return;
    }
    const int reply = ShowBox(request->text, request->caption, wxYES_NO | wxCENTRE);
    wxMutexLocker lock(request->mutex);
    request->answer = AnswerOf(reply, *closing);
    request->result = request->answer == ANSWER_YES;
    request->done = true;
    request->cond.Broadcast();
  });
  // Given up when shutdown begins: then nobody answered.
  WaitFor(request);
  wxMutexLocker lock(request->mutex);
  return request->done ? request->answer : ANSWER_NONE;
}

bool CShellContext::LaunchHere(const std::vector<wxString>& argv, const wxString& workDir) {
  wxString previous = wxGetCwd();
  if (!workDir.empty()) wxSetWorkingDirectory(workDir);
  bool ok = m_launcher ? m_launcher(argv) : false;
  if (!workDir.empty()) wxSetWorkingDirectory(previous);
  return ok;
}

bool CShellContext::DoGUIwxExecute(const wxString& program, const wxString& args, const wxString& workDir) {
  // The arguments are one argument (a report's path, blanks and all), never
  // a line to be split.
  std::vector<wxString> argv{program.Clone()};
  if (!args.empty()) argv.push_back(args.Clone());
  if (wxThread::IsMain()) return LaunchHere(argv, workDir);
  if (!m_pAppHandler || IsClosing()) return false;
  // One request at a time: a second worker waits for its turn.
  wxMutexLocker serial(m_launchSerial);
  auto request = std::make_shared<Request>();
  request->text = program.Clone();
  request->argv = argv;
  request->workDir = workDir.Clone();
  {
    wxMutexLocker lock(m_requestMutex);
    m_pendingLaunch = request;
  }
  wxCommandEvent* event = new wxCommandEvent(wxEVT_COMMAND_MENU_SELECTED, ID_GUI_EXECUTE);
  event->SetString(request->text.Clone());
  wxQueueEvent(m_pAppHandler, event);
  bool result = WaitFor(request);
  wxMutexLocker lock(m_requestMutex);
  if (m_pendingLaunch == request) m_pendingLaunch.reset();
  return result;
}

void CShellContext::OnWxExecute(wxCommandEvent&) {
  std::shared_ptr<Request> request;
  {
    wxMutexLocker lock(m_requestMutex);
    request = m_pendingLaunch;
  }
  if (!request) return;
  bool ok = LaunchHere(request->argv, request->workDir);
  wxMutexLocker lock(request->mutex);
  request->result = ok;
  request->done = true;
  request->cond.Broadcast();
}

bool CShellContext::UpdateMainIdentity(const wxString& oldUser, const wxString& newUser,
                                       const wxString& password, const wxString& realName) {
  if (!CAppContext::UpdateMainIdentity(oldUser, newUser, password, realName)) return false;
  ReconfigureClients(newUser, password, realName);
  return true;
}

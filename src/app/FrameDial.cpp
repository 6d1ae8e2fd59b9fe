// The dial-command port (127.0.0.1:3020) and the link words "dialup",
// "hangup", "status". Commands run one after another on a worker thread, so a
// dial that takes minutes leaves the window responsive; replies go back to the
// main thread, which writes them to the client that asked.
#include "app/LocalPorts.h"
#include "app/base/MessageBox.h"
#include "app/ShellContext.h"
#include "app/ShellLinks.h"
#include "app/TalloraFrame.h"
#include "core/MailDate.h"
#include "core/Registry.h"

#include <wx/msgdlg.h>

#include <atomic>

#include <sys/socket.h>

namespace {
enum DialJobKind { JOB_LINE, JOB_DIAL, JOB_HANGUP, JOB_QUERY, JOB_LOST, JOB_QUIT };
const size_t kLineRoom = 255;

// A reply is one line: a text that comes with line ends of its own (a
// server's reply keeps its CR or CR LF) loses them at its end, and one inside
// it becomes a blank, so the port's "\r\n" ends it exactly once.
wxString OneLine(wxString text) {
  while (!text.empty() && (text.Last() == '\r' || text.Last() == '\n')) text.RemoveLast();
  return OneHeaderLine(text);
}
}  // namespace

struct DialJob {
  int kind = JOB_QUIT;
  unsigned long client = 0;
  wxString line;
};

class CDialWorker : public wxThread {
 public:
  explicit CDialWorker(CTalloraFrame* frame) : wxThread(wxTHREAD_JOINABLE), m_pFrame(frame) {}
  wxMessageQueue<DialJob> m_queue;
  std::atomic<bool> m_bStopping{false};

  ExitCode Entry() override {
    for (;;) {
      DialJob job;
      if (m_queue.Receive(job) != wxMSGQUEUE_NO_ERROR) break;
      if (job.kind == JOB_QUIT || m_bStopping) break;
      wxString reply;
      switch (job.kind) {
        case JOB_LINE:
          m_pFrame->m_nJobClient = job.client;
          reply = m_pFrame->OnDialParseCmd(job.line);
          m_pFrame->m_nJobClient = 0;
          break;
        case JOB_DIAL:
          m_pFrame->sOnDialDialup(reply);
          break;
        case JOB_HANGUP:
        case JOB_LOST:
          m_pFrame->sOnDialHangup(reply);
          break;
        case JOB_QUERY:
          m_pFrame->sOnDialQuery(reply);
          break;
      }
      if (m_bStopping) break;
      CTalloraFrame* frame = m_pFrame;
      unsigned long client = job.client;
      int kind = job.kind;
      wxString text = reply.Clone();
      frame->CallAfter([frame, client, kind, text]() { frame->OnDialReply(client, kind, text); });
    }
    return 0;
  }

 private:
  CTalloraFrame* m_pFrame;
};

void CTalloraFrame::StartDialWorker() {
  CDialWorker* worker = new CDialWorker(this);
  if (worker->Run() != wxTHREAD_NO_ERROR) {
    delete worker;
    return;
  }
  m_pDialWorker = worker;
}

void CTalloraFrame::StopDialWorker() {
  if (!m_pDialWorker) return;
  m_pDialWorker->m_bStopping = true;
  {
    // A dial under way is cut short rather than waited for (and one whose
    // dialler is being made, as soon as it is there).
    wxMutexLocker lock(m_auxMutex);
    m_bStopDials = true;
    if (m_pDialer && m_bDialling) m_pDialer->Abort();
  }
  DialJob quit;
  quit.kind = JOB_QUIT;
  m_pDialWorker->m_queue.Post(quit);
  m_pDialWorker->Wait();
  delete m_pDialWorker;
  m_pDialWorker = nullptr;
}

bool CTalloraFrame::QueueDialJob(int kind, unsigned long client, const wxString& line) {
  if (!m_pDialWorker || m_bDestroying) return false;
  DialJob job;
  job.kind = kind;
  job.client = client;
  job.line = line.Clone();
  return m_pDialWorker->m_queue.Post(job) == wxMSGQUEUE_NO_ERROR;
}

void CTalloraFrame::OnDialReply(unsigned long client, int kind, const wxString& reply) {
  if (m_bDestroying) return;
  // The link's holder stays exempt from the idle time only while it is up.
  bool linkUp;
  {
    wxMutexLocker lock(m_auxMutex);
    linkUp = m_pDialer != nullptr;
  }
  if (m_nLinkHolder && !linkUp) {
    auto holder = m_clients.find(m_nLinkHolder);
    if (holder != m_clients.end() && m_pDialClients) m_pDialClients->SetBusy(holder->second.socket, false);
    m_nLinkHolder = 0;
  }
  if (kind == JOB_LINE) {
    auto it = m_clients.find(client);
    if (it == m_clients.end()) return;  // the client has gone meanwhile
    wxSocketBase* socket = it->second.socket;
    if (m_pDialClients) {
      m_pDialClients->SetBusy(socket, false);
      if (linkUp && !m_nLinkHolder && reply.StartsWith("connected")) {
        m_pDialClients->SetBusy(socket, true);
        m_nLinkHolder = client;
      }
    }
    wxScopedCharBuffer bytes = reply.To8BitData();
    socket->Write(bytes.data(), bytes.length());
  } else if (kind == JOB_QUERY) {
    ShowMessageBox(OneLine(reply), "Message", wxOK | wxCENTRE);
  }
}

void CTalloraFrame::SetDialPortLimits(size_t maxConnections, int idleMs) {
  if (m_pDialClients) m_pDialClients->SetLimits(maxConnections, idleMs);
}

bool CTalloraFrame::TakeDialClient(unsigned long client) {
  wxMutexLocker lock(m_auxMutex);
  if (client == 0 || client != m_nDialClient) return false;
  m_nDialClient = 0;
  return true;
}

void CTalloraFrame::DropDialClient(wxSocketBase* socket) {
  unsigned long key = reinterpret_cast<unsigned long>(socket->GetClientData());
  // However a client goes (the port closing it, idle or to make room, as
  // well as its connection lost), the hold its "dialup" took goes with it.
  if (TakeDialClient(key)) QueueDialJob(JOB_LOST, 0, wxEmptyString);
  m_clients.erase(key);
  socket->Notify(false);
  socket->Destroy();
}

void CTalloraFrame::OnDialupServerStart() {
  wxIPV4address addr;
  addr.Hostname("127.0.0.1");
  addr.Service(LocalPort(kDialCommandPort));
  wxSocketServer* server = new wxSocketServer(addr, wxSOCKET_REUSEADDR);
  if (!server->IsOk()) {
    server->Destroy();
    return;
  }
  m_pDialupServer = server;
  // Connections wait in the system's queue while the window is busy, rather
  // than being refused and retried a second later.
  ::listen((int)server->GetSocket(), SOMAXCONN);
  m_pDialClients.reset(new CLocalClients([this](wxSocketBase* socket) { DropDialClient(socket); },
                                         kDialMaxConnections, kDialIdleMs));
  SetCloseOnExec(server);
  server->SetEventHandler(*this, ID_DIALUP_SERVER);
  server->SetNotify(wxSOCKET_CONNECTION_FLAG);
  server->Notify(true);
}

void CTalloraFrame::OnDialupServerEvent(wxSocketEvent&) {
  if (!m_pDialupServer) return;
  wxSocketBase* socket = m_pDialupServer->Accept(false);
  if (!socket) return;
  SetCloseOnExec(socket);
  // When the port is full, the connection that has waited longest makes room.
  if (!m_pDialClients->MakeRoom()) {
    socket->Destroy();
    return;
  }
  socket->SetFlags(wxSOCKET_NOWAIT);
  unsigned long key = m_nNextClient++;
  socket->SetClientData(reinterpret_cast<void*>(key));
  socket->SetEventHandler(*this, ID_DIALUP_SERVER_SOCKET);
  socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
  socket->Notify(true);
  m_clients[key] = DialClient{socket, std::string()};
  m_pDialClients->Add(socket);
}

void CTalloraFrame::OnDialupServerSocketEvent(wxSocketEvent& event) {
  wxSocketBase* socket = event.GetSocket();
  unsigned long key = reinterpret_cast<unsigned long>(socket->GetClientData());
  auto it = m_clients.find(key);
  if (it == m_clients.end()) return;
  if (event.GetSocketEvent() == wxSOCKET_LOST) {
    // A lost client lets go of the link that the external dialler holds,
    // whoever it holds it for.
    TakeDialClient(key);
    QueueDialJob(JOB_LOST, 0, wxEmptyString);
    m_pDialClients->Remove(socket);
    DropDialClient(socket);
    return;
  }
  if (event.GetSocketEvent() != wxSOCKET_INPUT) return;
  m_pDialClients->Touch(socket);
  // Each client collects its own line, so two clients never mix their bytes.
  std::string& buffer = it->second.buffer;
  char data[kLineRoom + 1];
  size_t room = kLineRoom - buffer.size();
  socket->Read(data, room);
  size_t got = socket->LastCount();
  if (got == 0) return;
  buffer.append(data, got);
  char last = data[got - 1];
  if (last == '\r' || last == '\n') {
    std::string line = buffer.substr(0, buffer.find('\0'));
    buffer.clear();
    // Busy until its reply.
    if (QueueDialJob(JOB_LINE, key, wxString::From8BitData(line.data(), line.size())))
      m_pDialClients->SetBusy(socket, true);
  } else if (buffer.size() >= kLineRoom) {
    // A full line without an end: answered as invalid and dropped.
    buffer.clear();
    if (QueueDialJob(JOB_LINE, key, wxEmptyString)) m_pDialClients->SetBusy(socket, true);
  }
}

wxString CTalloraFrame::OnDialParseCmd(wxString line) {
  wxString reply = "invalid";
  line.MakeLower();
  if (line.Contains("dialup")) {
    int xferTimeout = 0;
    if (sOnDialDialup(reply, &xferTimeout)) reply = wxString::Format("%s %d", "connected", xferTimeout);
  }
  if (line.Contains("hangup")) sOnDialHangup(reply);
  if (line.Contains("status")) sOnDialQuery(reply);
  return OneLine(reply) + "\r\n";
}

bool CTalloraFrame::sOnDialDialup(wxString& reply, int* xferTimeout) {
  {
    wxMutexLocker lock(m_auxMutex);
    if (m_pAuxThread || m_pDialer || m_bWebStarting || m_bDialerStarting) {
      reply = "warning: already connected";
      return false;
    }
    m_bDialerStarting = true;
  }
  // Made without the frame's lock: making a session may reach the shell,
  // whose lock comes first.
  IExternalDialer* dialer = CreateExternalDialer();
  {
    wxMutexLocker lock(m_auxMutex);
    m_bDialerStarting = false;
    if (!dialer) {
      reply = "error: no memory";
      return false;
    }
    m_pDialer = dialer;
    m_nDialClient = m_nJobClient;
    m_bDialling = true;
    if (m_bStopDials) dialer->Abort();
  }
  bool ok = dialer->DialUp(reply);
  {
    wxMutexLocker lock(m_auxMutex);
    m_bDialling = false;
  }
  if (ok) reply = "connected";
  if (ok && xferTimeout) *xferTimeout = dialer->XferTimeout();
  return ok;
}

bool CTalloraFrame::sOnDialHangup(wxString& reply) {
  IExternalDialer* dialer;
  {
    wxMutexLocker lock(m_auxMutex);
    dialer = m_pDialer;
  }
  // The web session may hold the slot: it is no dialler and is left alone.
  if (!dialer) {
    reply = "warning: previously disconnected";
    return false;
  }
  // A call that went by itself (said in the log), or that Break took down,
  // is held for it no longer: nothing is left to disconnect.
  const bool lost = dialer->LinkLost();
  bool ok = dialer->HangUp(reply);
  {
    wxMutexLocker lock(m_auxMutex);
    m_pDialer = nullptr;
    m_nDialClient = 0;
  }
  dialer->Release();
  if (lost) {
    reply = "warning: previously disconnected";
    return false;
  }
  if (ok) reply = "disconnected";
  return ok;
}

bool CTalloraFrame::sOnDialQuery(wxString& reply) {
  reply = "network down";
  IExternalDialer* dialer;
  {
    wxMutexLocker lock(m_auxMutex);
    dialer = m_pDialer;
  }
  // The one answer to whether the call is up: the link held for the
  // program asked of its device; else a call whose end its device has not
  // said may be up, whoever held it.
  const t_CallAnswer state =
      dialer ? dialer->CallState() : LinkMayBeUp() ? CALL_ANSWER_UNKNOWN : CALL_ANSWER_ENDED;
  if (state == CALL_ANSWER_UP) reply = "network up";
  if (state == CALL_ANSWER_UNKNOWN) reply = "warning: network may be up";
  return dialer != nullptr;
}

void CTalloraFrame::OnDialDialup(wxCommandEvent&) { QueueDialJob(JOB_DIAL, 0, wxEmptyString); }
void CTalloraFrame::OnDialHangup(wxCommandEvent&) { QueueDialJob(JOB_HANGUP, 0, wxEmptyString); }
void CTalloraFrame::OnDialQuery(wxCommandEvent&) { QueueDialJob(JOB_QUERY, 0, wxEmptyString); }

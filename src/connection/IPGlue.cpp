#include "connection/IPGlue.h"
#include "connection/LinkLayer.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/Init.h"
#include "core/Registry.h"

#include <wx/datetime.h>
#include <wx/utils.h>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

wxMutex g_mtx_ActiveConnectionMutex;

CMutex* CIPGlue::m_pPortLock = nullptr;
t_ActiveConnection CIPGlue::m_hActiveConnection;
std::atomic<int> CIPGlue::s_nLive{0};

namespace {
std::mutex g_sleepHookMutex;
std::function<void(int)> g_sleepHook;
std::mutex g_portLockMutex;  // guards CIPGlue::m_pPortLock
}  // namespace

CMutex* CIPGlue::GetPortLock(const wxString& name, bool* created) {
  std::lock_guard<std::mutex> l(g_portLockMutex);
  if (created) *created = false;
  // Another name (tests give each process its own) makes a new lock once the
  // old one is free; a held one stays until its holder lets go.
  if (m_pPortLock && m_pPortLock->GetName() != name && !m_pPortLock->IsLocked()) {
    delete m_pPortLock;
    m_pPortLock = nullptr;
  }
  if (!m_pPortLock) {
    m_pPortLock = new CMutex(false, name.utf8_str());
    if (created) *created = true;
  }
  return m_pPortLock;
}

CMutex* CIPGlue::PortLockIfAny() {
  std::lock_guard<std::mutex> l(g_portLockMutex);
  return m_pPortLock;
}

CIPGlue::CIPGlue(wxWindow*, bool truncateLog, std::shared_ptr<const CIniReading> ini)
    : m_pRegistry(GetAppContext().GetTheRegistry()),
      m_bAbort(false),
      m_pSocket(nullptr),
      m_bOwnsPortLock(false),
      m_pPPPLogMon(nullptr),
      m_nXferTimeout(60),
      m_nBreaksAtStart(CLinkOwner::Get().Breaks()),
      m_NetIni(std::make_shared<const CNetIni>(GetAppContext().m_NetIniPath)),
      m_Ini(ini ? std::move(ini) : std::make_shared<const CIniReading>(GetAppContext().m_IniPath)) {
  ++s_nLive;
  memset(&m_ServerAddr, 0, sizeof m_ServerAddr);
  m_pSocket = new CHttpBlockingSocket(m_bAbort);
  CInit init(m_NetIni, m_Ini);
  wxString path = init.GetAppLogPath().GetFullPath();
  int fd, err = 0;
  {
    wxMutexLocker lock(g_mtx_CIPGlue_CMailLog);
    fd = OpenFileToWrite(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) err = errno;
    // Emptied where it stands and counted, so the log pane starts again at
    // its first line whatever length it has by the monitor's next look; what
    // this run logged before (its start) stays.
    if (fd >= 0 && truncateLog) BeginRunLog(fd);
  }
  if (fd < 0)
    GetAppContext().ShowNotice("Failed to create application log.\n\n" + RefusedFileText(path, err, 0, "written") + ".",
                               "Message");
  else
    m_LogFile.Attach(fd);
  m_nXferTimeout = m_pRegistry->GetXferTimeout(init);
}

CIPGlue::~CIPGlue() {
  try {
    ipgCleanUp();
  } catch (CBlockingSocketException* e) {
    e->Delete();
  } catch (...) {
  }
  // The port lock is one process-wide object: a session's end frees only what
  // this session itself still holds, never what another dial or a link holds.
  if (CMutex* lock = PortLockIfAny()) lock->Unlock(this);
  m_bOwnsPortLock = false;
  GetAppContext().BroadcastUDPStatus(2);
  if (m_pPPPLogMon) {
    m_pPPPLogMon->Shutdown();
    m_pPPPLogMon = nullptr;
  }
  delete m_pSocket;
  m_pSocket = nullptr;
  if (m_LogFile.IsOpened()) m_LogFile.Close();
  --s_nLive;
}

// ---------------------------------------------------------------------------
// Link and connection

wxString CIPGlue::InitConnection() {
  if (!Connect()) ContactServer();
  return m_strDialInfo;
}

void CIPGlue::InitConnectionFast() {
  RefuseUnreadSettings();
  // Connected without a dial: a link this session no longer holds is none
  // of its own.
  m_bTookLink = CLinkOwner::Get().Holds(this);
  m_pRegistry->Create(m_NetIni, m_Ini);
  ContactServer();
}

wxString CIPGlue::NoAccountText() {
  return "ERROR: No account is set, so nobody could log in: nothing is dialled and no server is reached. Enter "
         "the user name and password the provider assigned you (\"Assigned User Name:\" and \"Password:\") on "
         "the Gateway page of Options, Settings..., then start again.";
}

bool CIPGlue::HasUserToLogIn(wxString& why) {
  if (!m_pRegistry->GetCopy().m_Gateway.username.empty()) return true;
  why = NoAccountText();
  return false;
}

bool CIPGlue::Connect() {
  RefuseUnreadSettings();
  // A link this session took before and lost meanwhile (Break, gone by
  // itself) is none of its own any more: an open network used now is read
  // as such, and a dial takes the link afresh.
  m_bTookLink = CLinkOwner::Get().Holds(this);
  m_pRegistry->Create(m_NetIni, m_Ini);
  // A call that nobody can use is not paid for.
  wxString nobody;
  if (!HasUserToLogIn(nobody)) {
    errno = 0;  // no call failed
    ThrowError(nobody);
  }
  if (m_pRegistry->m_DUN.useifopen) {
    try {
      ContactServer();
      Log("Using preexisting open network connection", "");
      return true;
    } catch (CBlockingSocketException* e) {
      e->Delete();
    }
  }
  if (IsNetwork()) return false;
  DialUp();
  return false;
}

void CIPGlue::ContactServer() {
  RefuseUnreadSettings();
  if (m_pSocket->IsOpen()) m_pSocket->Close();
  // Bytes of an earlier connection never belong to the new one.
  m_pSocket->m_nReadAhead = 0;
  CInit init(m_NetIni, m_Ini);
  m_pSocket->Create(SOCK_STREAM, init.GetISPIPBufSz());
  t_Settings s = m_pRegistry->GetCopy();
  wxString host = init.GetHost(s.m_Gateway.gateway);
  m_ServerAddr = CBlockingSocket::GetHostByName(host.utf8_str(), (unsigned short)s.m_Gateway.xport);
  m_pSocket->Connect(m_ServerAddr, m_pRegistry->GetConnectTimeout(init));
}

bool CIPGlue::DialUp() {
  RefuseUnreadSettings();
  ILinkLayer* layer = GetLinkLayer();
  if (!layer) ThrowError("ERROR: No dial-up support installed.");
  CLinkOwner& owner = CLinkOwner::Get();
  const int type = m_pRegistry->GetCopy().m_DUN.type;
  // Only this session's stop ends the wait for a hang-up or a dial under way.
  const CLinkOwner::t_Taken taken = owner.Take(this, m_eHolder, m_NetIni, type, m_bAbort, m_nBreaksAtStart);
  // Refusals of the owner's, with no call's error number.
  if (taken.afterBreak || taken.unknown) errno = 0;
  if (taken.afterBreak) ThrowError("ERROR: Break (Force Disconnect) was pressed: this session dials the link no more.");
  if (taken.unknown) ThrowError(taken.unknownWhy);
  if (!taken.taken) ThrowError(m_bAbort.Text());
  m_bTookLink = true;
  if (!taken.dial) return false;
  struct Dialling {
    CIPGlue& session;
    ~Dialling() {
      session.m_pDialStop.reset();
      session.m_nDialType = -1;
    }
  } dialling{*this};
  m_nDialType = type;
  m_pDialStop = taken.stop;
  bool dialled;
  try {
    CInit init(m_NetIni, m_Ini);
    dialled = init.IsIPDial(type) ? layer->IPDialUp(*this, init) : layer->DUNDialUp(*this);
  } catch (CBlockingSocketException* e) {
    // What the failed dial left goes down; this session holds nothing.
    const bool byBreak = owner.Dialled(this, false);
    // A dial that a stop cut short says so: its last state line ("PPP
    // Initializing") is not what became of it.
    if (m_bAbort) {
      Log("The dial was given up: " + m_bAbort.Text().Lower() + ".", "");
      throw;
    }
    // Nor is what a dial that Break ended said last.
    if (byBreak) {
      e->Delete();
      errno = 0;
      throw new CBlockingSocketException("ERROR: The dial was ended: Break (Force Disconnect) was pressed.");
    }
    throw;
  } catch (...) {
    owner.Dialled(this, false);
    throw;
  }
  owner.Dialled(this, true);
  return dialled;
}

bool CIPGlue::BreakSinceStart() const { return CLinkOwner::Get().Breaks() != m_nBreaksAtStart; }

int CIPGlue::DialType() const { return m_nDialType >= 0 ? m_nDialType : m_pRegistry->GetCopy().m_DUN.type; }

void CIPGlue::UseNetIni(std::shared_ptr<const CNetIni> net) {
  m_NetIni = std::move(net);
  CInit init(m_NetIni, m_Ini);
  m_nXferTimeout = m_pRegistry->GetXferTimeout(init);
}

bool CIPGlue::IsNetwork() {
  CInit init(m_NetIni, m_Ini);
  return m_pRegistry->IsNetwork(init);
}

void CIPGlue::ipgCleanUp() {
  if (m_pSocket->IsOpen()) m_pSocket->Close();
  m_pSocket->m_nReadAhead = 0;
  ReleaseLink();
}

void CIPGlue::ReleaseLink() { CLinkOwner::Get().Release(this); }

bool CIPGlue::IsNetworkUp() {
  if (!m_pSocket->IsOpen()) return false;
  // The link this session took was hung up (Break) or lost, or is going down.
  CLinkOwner& owner = CLinkOwner::Get();
  if (m_bTookLink && !owner.Holds(this)) return false;
  if (owner.Holds(this) && !owner.IsUp()) return false;
  bool dialled;
  {
    wxMutexLocker lock(g_mtx_ActiveConnectionMutex);
    dialled = m_hActiveConnection != nullptr;
  }
  ILinkLayer* layer = GetLinkLayer();
  if (dialled && layer) return layer->IsDialledLinkUp();
  return m_pSocket->IsOk();
}

t_CallAnswer CIPGlue::LinkThere() {
  if (m_bTookLink) return CLinkOwner::Get().LinkThere(this);
  return IsNetworkUp() ? CALL_ANSWER_UP : CALL_ANSWER_ENDED;
}

bool CIPGlue::LinkLost() { return m_bTookLink && !CLinkOwner::Get().Holds(this); }

// ---------------------------------------------------------------------------
// Protocol

bool CIPGlue::Login(const wxString& user, const wxString& password, unsigned int type) {
  bool concurrency = m_pRegistry->GetCopy().m_Mail.concurrency;
  // The password travels as typed; it is never logged.
  std::string cmd = "login " + MailBytes(user) + " " + MailBytes(password) + " m" +
                    tallora_defaults::kVersion + " " + std::to_string(type) + " " +
                    (concurrency ? "1" : "0") + "\r\n";
  ServerWrite(cmd);
  char buf[4096];
  int n = ServerReadHead(buf, sizeof buf);
  std::string first(buf, n);
  if (!first.empty()) first.pop_back();
  m_strLoginReply = BytesToWx(first);
  ServerReadHead(buf, sizeof buf);
  return first.find("ERROR") == std::string::npos;
}

bool CIPGlue::Login(const wxString& user, const wxString& password) {
  return Login(user, password, (unsigned)m_pRegistry->GetCopy().m_DUN.type);
}

bool CIPGlue::Login(unsigned int type) {
  t_Settings s = m_pRegistry->GetCopy();
  return Login(s.m_Gateway.username, s.m_Gateway.password, type);
}

bool CIPGlue::Login() {
  t_Settings s = m_pRegistry->GetCopy();
  return Login(s.m_Gateway.username, s.m_Gateway.password, (unsigned)s.m_DUN.type);
}

void CIPGlue::Bye() {
  ServerWrite("BYE\r\n");
  char buf[10];
  ServerReadHead(buf, sizeof buf, 10);
}

void CIPGlue::HeartBeat() {
  static std::atomic<unsigned> cnt{0};
  if (cnt++ % 80 == 0) ServerWrite("hrtb\r\n");
}

// ---------------------------------------------------------------------------
// Input and output

int CIPGlue::ServerWrite(const char* data, int count) {
  try {
    return m_pSocket->Write(data, count, m_nXferTimeout);
  } catch (CBlockingSocketException* e) {
    GetErrMesgAndThrow(e);
  }
  return 0;
}

int CIPGlue::ServerWrite(const char* text) { return ServerWrite(text, (int)strlen(text)); }

int CIPGlue::ServerRead(char* buffer, int count, int seconds) {
  try {
    return m_pSocket->ReadHttpResponse(buffer, count, seconds);
  } catch (CBlockingSocketException* e) {
    GetErrMesgAndThrow(e);
  }
  return 0;
}

int CIPGlue::ServerRead(char* buffer, int count) { return ServerRead(buffer, count, m_nXferTimeout); }

int CIPGlue::ServerRead(wxString& out, int count, int seconds) {
  if (count <= 0) return 0;
  std::vector<char> buf(count);
  int n = ServerRead(buf.data(), count, seconds);
  if (n) out = BytesToWx(buf.data(), n);
  return n;
}

int CIPGlue::ServerRead(wxString& out, int count) { return ServerRead(out, count, m_nXferTimeout); }

int CIPGlue::ServerReadHead(char* buffer, int size, int seconds) {
  try {
    return m_pSocket->ReadHttpHeaderLine(buffer, size, seconds);
  } catch (CBlockingSocketException* e) {
    GetErrMesgAndThrow(e);
  }
  return 0;
}

int CIPGlue::ServerReadHead(char* buffer, int size) { return ServerReadHead(buffer, size, m_nXferTimeout); }

int CIPGlue::ServerReadHead(wxString& out, int seconds) {
  char buf[4096];
  int n = ServerReadHead(buf, sizeof buf, seconds);
  if (n) out = BytesToWx(buf, n);
  return n;
}

int CIPGlue::ServerReadHead(wxString& out) { return ServerReadHead(out, m_nXferTimeout); }

// ---------------------------------------------------------------------------
// Errors and logging

void CIPGlue::throwError(const char* message) {
  std::string text = message ? message : "";
  // The message's number is its cause's, not one the clean-up left.
  const int err = errno;
  ipgCleanUp();
  errno = err;
  throw new CBlockingSocketException(text.c_str());
}

void CIPGlue::throwError(const wxString& message) { throwError(WxToBytes(message).c_str()); }

void CIPGlue::ThrowError(const wxString& message) {
  throw new CBlockingSocketException(message.Left(4096));
}

void CIPGlue::RefuseUnreadSettings() {
  wxString why;
  if (m_pRegistry->SettingsUnread(&why) || m_NetIni->Unread(&why) || CInit(m_NetIni, m_Ini).IniUnread(&why))
    ThrowError(why);
}

void CIPGlue::GetErrMesgAndThrow(CBlockingSocketException* e) {
  char buf[4096];
  e->GetErrorMessage(buf, sizeof buf);
  e->Delete();
  ipgCleanUp();
  // The message carries the socket's error number already (none for a stop):
  // not one of the clean-up's.
  errno = 0;
  throw new CBlockingSocketException(buf);
}

void CIPGlue::Log(const wxString& text, wxString tag) { Log(std::vector<wxString>{text}, tag); }

void CIPGlue::Log(const std::vector<wxString>& texts, wxString tag) {
  if (texts.empty()) return;
  const int err = errno;  // as AppLogLine: the caller's cause stays
  int fd = m_pSocket && m_pSocket->IsOpen() ? m_pSocket->m_hSocket.load() : 0;
  std::string line = AppLogFormat(tag, fd, texts);
  wxMutexLocker lock(g_mtx_CIPGlue_CMailLog);
  // Opened for appending: every write lands at the end, after other sessions' lines.
  if (m_LogFile.IsOpened()) m_LogFile.Write(line.data(), line.size());
  errno = err;
}

void CIPGlue::IPGlueSleep(CIPGlue* session, int milliseconds) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> l(g_sleepHookMutex);
    hook = g_sleepHook;
  }
  if (hook) {
    hook(milliseconds);
    return;
  }
  if (!session || wxThread::IsMain())
    wxMilliSleep(milliseconds);
  else
    wxThread::Sleep(milliseconds);
}

void CIPGlue::SetSleepHook(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> l(g_sleepHookMutex);
  g_sleepHook = std::move(hook);
}

#include "app/SingleInstance.h"
#include "app/base/MessageBox.h"
#include "app/AppIds.h"
#include "app/LocalPorts.h"
#include "app/ShellContext.h"
#include "core/AppContext.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

const char kLinkService[] = "3021";
const char kLinkTopic[] = "ZentharHub";

wxString LinkService() { return wxString::Format("%d", LocalPort(kLinkPort)); }

namespace {
const int ID_LINK_SERVER = 1000401;
const int ID_LINK_SOCKET = 1000402;
const size_t kMaxLine = 256;

void PostTo(wxEvtHandler* target, int id, const wxString& text = wxString()) {
  if (!target) return;
  wxCommandEvent event(wxEVT_COMMAND_MENU_SELECTED, id);
  event.SetString(text);
  target->AddPendingEvent(event);
}
}  // namespace

bool DispatchLinkWord(const wxString& word) {
  struct Entry {
    const char* word;
    int id;
    bool toFrame;
  };
  static const Entry table[] = {
      {"", ID_TASKBAR_MENU_RESTORE, false},  {"exit", ID_TASKBAR_MENU_EXIT, false},
      {"minimized", ID_TASKBAR_MENU_HIDE, false}, {"kill", ID_CLOSE_UP_SHOP, false},
      {"go", ID_TOOL_START, true},           {"setup", wxID_PREFERENCES, true},
      {"brisko", ID_TOOL_LAUNCHBRISKO, true}, {"xmail", ID_TOOL_LAUNCHEMAILCLIENT, true},
      {"dialup", ID_DIAL_DIALUP, true},      {"hangup", ID_DIAL_HANGUP, true},
      {"status", ID_DIAL_QUERY, true},
  };
  for (const Entry& e : table) {
    if (word != e.word) continue;
    if (e.toFrame) {
      PostTo(GetAppContext().GetFrameHandler(), e.id);
    } else {
      // Where the program ends on it, its log says which word ended it.
      PostTo(wxTheApp, e.id, wxString::Format("a later start handed it the word \"%s\"", word));
    }
    if (word == "dialup") {
      ShowMessageBox("Dialing...", "Message", wxOK | wxCENTRE);
    }
    return true;
  }
  return false;
}

wxString InstanceLockPath() { return wxFileName::DirName(wxGetHomeDir()).GetPathWithSep() + kLinkService; }

bool ReadsAsInstanceLock(const std::string& text) {
  // The toolkit writes the number and its NUL in one write; a run cut short
  // as it made the file leaves it empty.
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return text.empty();
  if (text[0] == '0' || digits > 10) return false;
  return digits == text.size() || (digits + 1 == text.size() && text[digits] == '\0');
}

namespace {

// The text of the regular file open at fd when it is short enough to be a
// lock; false for a longer one or a failed read.
bool LockText(int fd, std::string& text) {
  char buf[16];
  const ssize_t n = pread(fd, buf, sizeof buf, 0);
  if (n < 0 || n == (ssize_t)sizeof buf) return false;
  text.assign(buf, (size_t)n);
  return true;
}

// Whether the file open at fd reads as no lock of the toolkit's.
bool HoldsOtherText(int fd) {
  std::string text;
  return !LockText(fd, text) || !ReadsAsInstanceLock(text);
}

// The rights the toolkit gives its lock, which it makes with O_EXCL: a file
// of the user's with any others is his own, never a lock left over.
constexpr unsigned kLockRights = 0600;

bool HasLockRights(const struct stat& st) { return (st.st_mode & 07777) == kLockRights; }

}  // namespace

bool LockNameHoldsAnotherFile(const wxString& path) {
  const wxCharBuffer name = path.fn_str();
  if (!name.data()) return false;
  struct stat st;
  if (lstat(name.data(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;
  if (!S_ISREG(st.st_mode) || st.st_uid != getuid()) return false;
  if (!HasLockRights(st)) return true;
  const int fd = ::open(name.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;  // what cannot be read here, the toolkit cannot read either
  struct stat open;
  const bool other = fstat(fd, &open) == 0 && open.st_dev == st.st_dev && open.st_ino == st.st_ino &&
                     HoldsOtherText(fd);
  ::close(fd);
  return other;
}

bool RemoveLeftOverInstanceLock(const wxString& path, wxString* note) {
  const wxCharBuffer name = path.fn_str();
  if (!name.data()) return false;
  // A file of the user's that is no lock is left as it is, rights and all.
  if (LockNameHoldsAnotherFile(path)) return false;
  const int fd = ::open(name.data(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // A running instance holds its write lock until it ends: taking the lock
  // shows that none does. Held meanwhile, no other start removes the file.
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  struct stat open{}, named{};
  bool left = fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && open.st_uid == getuid() && HasLockRights(open) &&
              fcntl(fd, F_SETLK, &lock) == 0 && lstat(name.data(), &named) == 0 && named.st_dev == open.st_dev &&
              named.st_ino == open.st_ino;
  // Only what reads as the lock the toolkit writes (read again under the
  // lock) is taken over; anything else stays as it is.
  std::string text;
  left = left && LockText(fd, text) && ReadsAsInstanceLock(text);
  if (left) left = ::unlink(name.data()) == 0;
  ::close(fd);
  if (left && note && text.empty())
    *note = wxString::Format(
        "The single-instance lock %s was empty (the run that made it was cut short) and no running Tallora held "
        "it: this start took it over.",
        path);
  else if (left && note)
    *note = wxString::Format(
        "The single-instance lock %s named process %ld, which is no running Tallora (the run that made it did not "
        "end in order): this start took it over.",
        path, strtol(text.c_str(), nullptr, 10));
  return left;
}

bool InstanceLockHeld(const wxString& path) {
  const wxCharBuffer name = path.fn_str();
  if (!name.data()) return false;
  int fd = ::open(name.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_GETLK, &lock) == 0 &&
                    lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

wxString InstanceLockProblem(const wxString& path) {
  struct stat st;
  if (lstat(path.fn_str(), &st) != 0) {
    if (errno != ENOENT) return wxString::Format("cannot be looked at: %s", wxString(strerror(errno)));
    const wxString folder = wxFileName(path).GetPath();
    if (::access(folder.fn_str(), W_OK | X_OK) != 0)
      return wxString::Format("cannot be made in %s: %s", folder, wxString(strerror(errno)));
    return "was removed by another start each time this start made it";
  }
  if (S_ISLNK(st.st_mode)) return "is a symbolic link, not a file";
  if (!S_ISREG(st.st_mode)) return "is no regular file (a folder, a FIFO or a device)";
  if (st.st_uid != getuid()) return "belongs to another user";
  if (!HasLockRights(st))
    return wxString::Format(
        "has the rights %04o, not owner read and write only as every lock of the toolkit's: it is no lock but a "
        "file of yours, left as it is",
        (unsigned)(st.st_mode & 07777));
  if (LockNameHoldsAnotherFile(path))
    return "holds other text than a process number: it is no lock but a file of yours, left as it is";
  return "holds no running program's number, and a running program holds it";
}

bool stConnection::OnExecute(const wxString&, const wxString& word) { return DispatchLinkWord(word); }

long LoopbackPeerUid(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t len = sizeof local;
  if (getsockname(fd, (sockaddr*)&local, &len) != 0 || local.sin_family != AF_INET) return -1;
  len = sizeof peer;
  if (getpeername(fd, (sockaddr*)&peer, &len) != 0 || peer.sin_family != AF_INET) return -1;
  // The kernel's table of TCP sockets names each by its own address and its
  // peer's (the address as stored, the port in host order) and its owner: the
  // other end's socket is the one whose own address is our peer's.
  char wantLocal[16], wantRemote[16];
  snprintf(wantLocal, sizeof wantLocal, "%08X:%04X", (unsigned)peer.sin_addr.s_addr, (unsigned)ntohs(peer.sin_port));
  snprintf(wantRemote, sizeof wantRemote, "%08X:%04X", (unsigned)local.sin_addr.s_addr,
           (unsigned)ntohs(local.sin_port));
  FILE* table = fopen("/proc/net/tcp", "re");
  if (!table) return -1;
  char line[512];
  long uid = -1;
  while (uid < 0 && fgets(line, sizeof line, table)) {
    char own[64], other[64];
    unsigned long owner;
    if (sscanf(line, " %*d: %63s %63s %*x %*s %*s %*s %lu", own, other, &owner) != 3) continue;
    if (strcmp(own, wantLocal) == 0 && strcmp(other, wantRemote) == 0) uid = (long)owner;
  }
  fclose(table);
  return uid;
}

stServer::stServer() : m_clients([this](wxSocketBase* socket) { Forget(socket); }, kMaxConnections, kIdleMs) {
  Bind(wxEVT_SOCKET, &stServer::OnServerEvent, this, ID_LINK_SERVER);
  Bind(wxEVT_SOCKET, &stServer::OnSocketEvent, this, ID_LINK_SOCKET);
}

stServer::~stServer() {
  for (auto& c : m_connections) {
    c.first->Destroy();
    delete c.second;
  }
  m_connections.clear();
  if (m_pServer) m_pServer->Destroy();
}

bool stServer::Create(const wxString& service) {
  wxIPV4address addr;
  addr.Hostname("127.0.0.1");
  addr.Service(service);
  wxSocketServer* server = new wxSocketServer(addr, wxSOCKET_REUSEADDR | wxSOCKET_NOWAIT);
  if (!server->IsOk()) {
    server->Destroy();
    return false;
  }
  SetCloseOnExec(server);
  server->SetEventHandler(*this, ID_LINK_SERVER);
  server->SetNotify(wxSOCKET_CONNECTION_FLAG);
  server->Notify(true);
  m_pServer = server;
  return true;
}

bool stServer::OnAcceptConnection(const wxString& topic) {
  if (topic != kLinkTopic) return false;
  // The program's own notices hold nothing: a word is taken while they are open.
  CShellContext* shell = CShellContext::Get();
  for (wxWindowList::const_iterator it = wxTopLevelWindows.begin(); it != wxTopLevelWindows.end(); ++it) {
    wxDialog* dialog = wxDynamicCast(*it, wxDialog);
    if (dialog && dialog->IsModal() && !(shell && shell->IsNotice(dialog))) return false;
  }
  // A native message box is modal too but is no wxDialog in the list.
  if (shell) return !shell->IsModalOpenBesidesNotices();
  return true;
}

void stServer::OnServerEvent(wxSocketEvent&) {
  if (!m_pServer) return;
  wxSocketBase* socket = m_pServer->Accept(false);
  if (!socket) return;
  SetCloseOnExec(socket);
  // Another user's program is closed at once; when the port is full, the
  // connection that has waited longest makes room.
  if (LoopbackPeerUid((int)socket->GetSocket()) != (long)getuid() || !m_clients.MakeRoom()) {
    socket->Destroy();
    return;
  }
  socket->SetFlags(wxSOCKET_NOWAIT);
  socket->SetEventHandler(*this, ID_LINK_SOCKET);
  socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
  socket->Notify(true);
  m_connections[socket] = new stConnection(socket);
  m_clients.Add(socket);
}

void stServer::Drop(wxSocketBase* socket) {
  m_clients.Remove(socket);
  Forget(socket);
}

void stServer::Forget(wxSocketBase* socket) {
  auto it = m_connections.find(socket);
  if (it != m_connections.end()) {
    delete it->second;
    m_connections.erase(it);
  }
  socket->Notify(false);
  socket->Destroy();
}

void stServer::OnSocketEvent(wxSocketEvent& event) {
  wxSocketBase* socket = event.GetSocket();
  auto it = m_connections.find(socket);
  if (it == m_connections.end()) return;
  stConnection* conn = it->second;
  if (event.GetSocketEvent() == wxSOCKET_LOST) {
    Drop(socket);
    return;
  }
  if (event.GetSocketEvent() != wxSOCKET_INPUT) return;
  char data[256];
  socket->Read(data, sizeof data);
  size_t n = socket->LastCount();
  conn->m_buffer.append(data, n);
  size_t eol;
  while ((eol = conn->m_buffer.find('\n')) != std::string::npos) {
    std::string line = conn->m_buffer.substr(0, eol);
    conn->m_buffer.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    wxString text = wxString::FromUTF8(line.c_str());
    if (!conn->m_bTopicAccepted) {
      bool ok = OnAcceptConnection(text);
      socket->Write(ok ? "OK\n" : "NO\n", 3);
      if (!ok) {
        Drop(socket);
        return;
      }
      conn->m_bTopicAccepted = true;
    } else {
      // One word per connection; the client disconnects afterwards.
      Drop(socket);
      stConnection::OnExecute(kLinkTopic, text);
      return;
    }
  }
  if (conn->m_buffer.size() > kMaxLine) Drop(socket);
}

bool stClient::Execute(const wxString& word, int timeoutSeconds, Failure* failure) {
  Failure scratch;
  Failure& why = failure ? *failure : scratch;
  wxIPV4address addr;
  addr.Hostname("localhost");
  addr.Service(LinkService());
  wxSocketClient client(wxSOCKET_BLOCK);
  client.SetTimeout(timeoutSeconds);
  why = LINK_UNREACHABLE;
  if (!client.Connect(addr, true)) return false;
  // A blocking socket of the toolkit waits in the system call without its
  // time-out: an instance that accepts but never answers (its window hangs)
  // would keep this start waiting for ever. The system's own time-outs bound it.
  timeval limit{timeoutSeconds > 0 ? timeoutSeconds : 1, 0};
  setsockopt((int)client.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt((int)client.GetSocket(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // The word is for this user's instance only, never another user's.
  if (LoopbackPeerUid((int)client.GetSocket()) != (long)getuid()) return false;
  why = LINK_NO_ANSWER;
  const std::string topic = std::string(kLinkTopic) + "\n";
  client.Write(topic.data(), topic.size());
  if (client.Error()) return false;
  // The answer within the time-out as a whole (the toolkit's blocking read
  // would wait its own time-out after the system's).
  const int fd = (int)client.GetSocket();
  const wxLongLong until = wxGetLocalTimeMillis() + (timeoutSeconds > 0 ? timeoutSeconds : 1) * 1000;
  std::string answer;
  char c;
  while (answer.size() < 8) {
    const long left = (until - wxGetLocalTimeMillis()).ToLong();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, (int)left) <= 0 || ::recv(fd, &c, 1, 0) != 1) break;
    if (c == '\n') break;
    answer += c;
  }
  if (answer == "NO") why = LINK_REFUSED;
  if (answer != "OK") return false;
  const std::string line = word.utf8_string() + "\n";
  client.Write(line.data(), line.size());
  bool ok = !client.Error();
  client.Close();
  return ok;
}

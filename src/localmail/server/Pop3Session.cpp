#include "localmail/server/Pop3Server.h"

#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/Platform.h"
#include "core/Registry.h"
#include "localmail/LocalConfig.h"
#include "localmail/SpoolDir.h"
#include "localmail/DataFile.h"
#include "transfer/SubAccounts.h"
#include "transfer/Transparent.h"

#include <wx/arrimpl.cpp>
#include <wx/dir.h>
#include <wx/log.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

WX_DEFINE_OBJARRAY(ArrayOfFdata);

namespace {

const size_t kRecord = 1036;

fdata MakeRecord(const std::string& name, int32_t size) {
  fdata d;
  memset(&d, 0, sizeof d);
  memcpy(d.name, name.data(), std::min(name.size(), sizeof d.name - 1));
  d.size = size;
  return d;
}

// A name that can only be a mail file directly in the spool folder.
bool IsSpoolMailName(const std::string& name) {
  return name.size() > 5 && name.size() < 1024 && name.compare(name.size() - 5, 5, ".Mail") == 0 &&
         name[0] != '.' && IsSafeSpoolName(BytesToWx(name));
}

void PutLE32(std::string& out, int32_t v) {
  uint32_t u = (uint32_t)v;
  for (int i = 0; i < 4; ++i) out += (char)((u >> (8 * i)) & 0xFF);
}

// The decimal number at the start of `text` (after blanks); `found` tells
// whether there were digits. Out-of-range values count as not found.
long ReadNumber(const char*& text, bool& found) {
  while (*text == ' ' || *text == '\t') ++text;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  found = end != text && errno == 0 && v >= INT_MIN && v <= INT_MAX;
  text = end;
  return found ? v : 0;
}

// The message number that a command names, read from `text` (after blanks):
// 0 when none is given, -1 when the argument is no message number at all.
// Only digits, ended by a blank or the line's end, count: "1x" or "+1" names
// no message, and neither does a number too large to be one.
long MessageNumber(const char*& text) {
  auto ends = [](char ch) { return ch == '\0' || ch == '\r' || ch == '\n'; };
  while (*text == ' ' || *text == '\t') ++text;
  if (ends(*text)) return 0;
  long v = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) return -1;
  }
  if (p == text || !(ends(*p) || *p == ' ' || *p == '\t')) return -1;
  text = p;
  return v == 0 ? -1 : v;
}

const char kNoSuchMessage[] = "-ERR no such message\r\n";

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  char buf[1200];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// The message's size as RETR sends it: every line ended by CRLF (LF, CRLF and
// CR each end a line; a last line without one gets one), without the dots
// that byte-stuffing adds. -1 when the file cannot be read.
long long OctetsAsSent(int fd) {
  long long octets = 0;
  bool afterCR = false, lineStart = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ReadSome(fd, buf, sizeof buf);
    if (n < 0) return -1;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char ch = buf[i];
      if (afterCR && ch == '\n') {
        afterCR = false;
        continue;
      }
      afterCR = ch == '\r';
      if (ch == '\r' || ch == '\n') {
        octets += 2;
        lineStart = true;
      } else {
        ++octets;
        lineStart = false;
      }
    }
  }
  return lineStart ? octets : octets + 2;
}

// Maildrops in the transaction state, by their folder: one session at a time.
std::mutex g_mtxMaildrops;
std::set<std::string>& LockedMaildrops() {
  static std::set<std::string>* drops = new std::set<std::string>;
  return *drops;
}

}  // namespace

bool CSpawnPop3Thread::LockMaildrop() {
  std::string key = PathBytes(m_spool);
  char* real = realpath(key.c_str(), nullptr);
  if (real) {
    key = real;
    free(real);
  }
  std::lock_guard<std::mutex> lock(g_mtxMaildrops);
  if (!LockedMaildrops().insert(key).second) return false;
  m_locked = key;
  return true;
}

void CSpawnPop3Thread::UnlockMaildrop() {
  if (m_locked.empty()) return;
  std::lock_guard<std::mutex> lock(g_mtxMaildrops);
  LockedMaildrops().erase(m_locked);
  m_locked.clear();
}

CSpawnPop3Thread::CSpawnPop3Thread(int sock, const wxFileName& ini, std::shared_ptr<CServerLog> log)
    : CLocalSession(sock, std::move(log), LocalServerLimits().popIdleMs),
      m_pConfig(new CPop3Config(ini)),
      m_bDetailLog(m_pConfig->m_bDetailLog) {}

CSpawnPop3Thread::~CSpawnPop3Thread() { delete m_pConfig; }

int CSpawnPop3Thread::Reply(const std::string& text) { return Send(text.data(), text.size()); }

void CSpawnPop3Thread::doPOP(int sock) {
  signal(SIGPIPE, SIG_IGN);
  std::string domain(m_pConfig->m_Domain.utf8_str());
  if (m_bDetailLog) m_pLog->Write("POP: Sending 'service ready' to receiver on socket [%d]..\n", sock);
  int state = 1, left = 0;
  wxString user;
  ArrayOfFdata list;
  bool go = Reply("+OK " + domain + " Tallora Pop3 " + tallora_defaults::kVersion + " POP3 service ready\r\n") == 0;
  while (go) {
    std::string line;
    bool tooLong = false;
    int rc = m_reader.ReadCommand(line, tooLong);
    if (rc == kIdleTimeOut) {
      // Closed without a reply and without the update: nothing is deleted.
      m_pLog->Write("POP: No command for too long on socket [%d], closing..\n", sock);
      break;
    }
    if (rc != 0) {
      m_pLog->Write("POP: Error waiting for response (%d) on socket [%d]..\n", rc, sock);
      break;
    }
    const char* c = line.c_str();
    // The password never reaches the log, whatever the state.
    const char* shown = StartsNoCase(line, "PASS") ? "PASS\n" : c;
    std::string reply;
    bool quit = false;
    if (tooLong) {
      reply = "-ERR Line too long.\r\n";
    } else if (StartsNoCase(line, "QUIT")) {
      if (state == 2) {
        if (m_bDetailLog) m_pLog->Write("POP: Entering UPDATE state..\n");
        bool marked = false;
        for (size_t i = 0; i < list.size(); ++i) {
          if (!list[i].deleted) {
            ++left;
            continue;
          }
          marked = true;
          wxString path = m_spool + BytesToWx(list[i].name, strlen(list[i].name));
          std::string p = PathBytes(path);
          if (m_bDetailLog) m_pLog->Write("POP: deleting %s..\n", p.c_str());
          if (::unlink(p.c_str()) != 0) {
            m_pLog->Write("POP: Error deleting: %s..\n", p.c_str());
            ++left;
          }
        }
        if (!list.empty() && !marked && m_bDetailLog) m_pLog->Write("POP: Nothing to delete.. :-)\n");
        if (m_bDetailLog) m_pLog->Write("POP: Leaving UPDATE state..\n");
        state = 3;
      }
      UnlockMaildrop();
      if (m_bDetailLog) m_pLog->Write("POP: (State=%d) on socket [%d] Got QUIT\n", state, sock);
      reply = Fmt("+OK %s POP3 service closing (%d msgs left), thank you.\r\n", domain.c_str(), left);
      quit = true;
    } else if (StartsNoCase(line, "NOOP")) {
      if (m_bDetailLog) m_pLog->Write("POP: (State=%d) on socket [%d] Got NOOP\n", state, sock);
      reply = "+OK\r\n";
    } else if (state == 1) {
      if (m_bDetailLog) m_pLog->Write("POP: (State=%d) on socket [%d] Got %s", state, sock, shown);
      const char* arg = line.size() > 5 ? c + 5 : "";
      if (StartsNoCase(line, "USER")) {
        if (!user.empty()) {
          m_pLog->Write("POP: sent ERR to USER on socket [%d]..\n", sock);
          reply = "-ERR Command invalid in this state.\r\n";
        } else if (isPOPUserLocal(arg, user)) {
          std::string u(user.utf8_str());
          if (m_bDetailLog) m_pLog->Write("POP: sent OK to USER %s on socket [%d]..\n", u.c_str(), sock);
          reply = "+OK Username " + u + " accepted, send PASS.\r\n";
        } else {
          m_pLog->Write("POP: sent ERR to USER on socket [%d]..\n", sock);
          reply = "-ERR No such user here.\r\n";
        }
      } else if (StartsNoCase(line, "PASS")) {
        if (user.empty()) {
          m_pLog->Write("POP: sent ERR to PASS on socket [%d]..\n", sock);
          reply = "-ERR Must send USER first.\r\n";
        } else if (!isPOPUserOkay(user.utf8_str(), arg) ||
                   (m_spool = CSubAccounts::GetUserDir(m_pConfig->m_MailPath, user)) == "") {
          m_pLog->Write("POP: sent ERR to PASS on socket [%d]..\n", sock);
          user.clear();
          reply = "-ERR PASS not valid for USER.\r\n";
        } else if (!LockMaildrop()) {
          // Another session holds this maildrop in its transaction state.
          m_pLog->Write("POP: maildrop locked, sent ERR to PASS on socket [%d]..\n", sock);
          user.clear();
          m_spool.clear();
          reply = "-ERR maildrop already locked\r\n";
        } else {
          if (m_bDetailLog) m_pLog->Write("POP: sent OK to PASS on socket [%d]..\n", sock);
          if (Reply("+OK maildrop " + std::string(user.utf8_str()) + " accepted.\r\n") != 0) break;
          // Fresh mail from the provider first, when the transparent mode is on.
          CTransparent().FetchMail();
          // The maildrop is the spool as it is now, for the whole session.
          updateFileList(list, user.utf8_str(), sock);
          state = 2;
          continue;
        }
      } else {
        reply = "-ERR Command invalid in this state.\r\n";
      }
    } else {
      // Transaction state.
      if (m_bDetailLog) m_pLog->Write("POP: (State=%d) on socket [%d] Got %s", state, sock, shown);
      std::string u(user.utf8_str());
      bool isTop = StartsNoCase(line, "TOP");
      const char* arg = line.size() > (isTop ? 4u : 5u) ? c + (isTop ? 4 : 5) : "";
      // 0: no number given; -1: an argument that names no message.
      long n = MessageNumber(arg);
      const int count = (int)list.size();
      const bool known = n >= 1 && n <= count;
      const char* logForm = nullptr;
      if (StartsNoCase(line, "STAT")) {
        long count = 0, total = 0;
        for (size_t i = 0; i < list.size(); ++i)
          if (!list[i].deleted) ++count, total += list[i].size;
        reply = Fmt("+OK %ld %ld\r\n", count, total);
        logForm = "POP: STAT result on socket[%d]=%s";
      } else if (StartsNoCase(line, "RSET")) {
        for (size_t i = 0; i < list.size(); ++i) list[i].deleted = 0;
        reply = Fmt("+OK maildrop has %d message%s.\r\n", (int)list.size(), list.size() == 1 ? "" : "s");
        logForm = "POP: RSET result on socket[%d]=%s";
      } else if (StartsNoCase(line, "DELE")) {
        if (!known)
          reply = kNoSuchMessage;
        else if (list[n - 1].deleted)
          reply = Fmt("-ERR message %ld already deleted.\r\n", n);
        else {
          list[n - 1].deleted = 1;
          reply = Fmt("+OK message %ld deleted.\r\n", n);
        }
        logForm = "POP: DELE result on socket [%d]=%s";
      } else if (StartsNoCase(line, "LIST") || StartsNoCase(line, "UIDL")) {
        bool uidl = StartsNoCase(line, "UIDL");
        logForm = uidl ? "POP: UIDL result on socket [%d]=%s" : "POP: LIST result on socket [%d]=%s";
        auto entry = [&](long i) {
          const fdata& d = list[i - 1];
          if (!uidl) return Fmt("%ld %ld\r\n", i, (long)d.size);
          std::string name(d.name);
          return Fmt("%ld %s\r\n", i, name.substr(0, name.size() - 5).c_str());
        };
        if (n == 0) {
          std::string all = "+OK scan listing follows.\r\n";
          if (m_bDetailLog) m_pLog->Write(logForm, sock, all.c_str());
          for (long i = 1; i <= count; ++i) {
            if (list[i - 1].deleted) continue;
            std::string e = entry(i);
            if (m_bDetailLog) m_pLog->Write(logForm, sock, e.c_str());
            all += e;
          }
          all += ".\r\n";
          if (m_bDetailLog) m_pLog->Write(logForm, sock, ".\r\n");
          if (Reply(all) != 0) break;
          continue;
        }
        // A command about one message gets one line, whatever the maildrop
        // holds: a listing here would put every later reply one step late.
        if (!known)
          reply = kNoSuchMessage;
        else if (list[n - 1].deleted)
          reply = Fmt("-ERR message %ld is deleted.\r\n", n);
        else
          reply = "+OK " + entry(n);
      } else if (StartsNoCase(line, "RETR") || isTop) {
        logForm = isTop ? "POP: TOP result on socket [%d]=%s" : "POP: RETR result on socket [%d]=%s";
        bool hasLines = false;
        long lines = 0;
        if (isTop) {
          // The line count follows the first blank after the number.
          const char* rest = arg;
          if (*rest == ' ' || *rest == '\t') lines = ReadNumber(rest, hasLines);
        }
        if (!known)
          reply = kNoSuchMessage;
        else if (isTop && (!hasLines || lines < 0))
          reply = "-ERR TOP needs a message number and a line count.\r\n";
        else if (list[n - 1].deleted)
          reply = Fmt("-ERR message %ld deleted.\r\n", n);
        else {
          int src = isTop ? sendTOPMailTCP(sock, list[n - 1].name, u.c_str(), (int)lines)
                          : sendMailTCP(sock, list[n - 1].name, u.c_str());
          if (src != 0) break;
          continue;
        }
      } else {
        if (m_bDetailLog) m_pLog->Write("POP: (State=%d) on socket [%d] Got %s", state, sock, shown);
        reply = "-ERR Invalid Command.\r\n";
      }
      if (logForm && m_bDetailLog) m_pLog->Write(logForm, sock, reply.c_str());
    }
    if (Reply(reply) != 0 || quit) break;
  }
  UnlockMaildrop();  // a dropped connection releases it too
  if (m_bDetailLog) m_pLog->Write("POP: Closing connection on socket [%d]..\n", sock);
  CloseConnection();
  m_pLog->Write("POP: Exiting thread for socket [%d]..\n", sock);
}

bool CSpawnPop3Thread::isPOPUserLocal(const char* name, wxString& user) {
  wxString n = TextFromBytes(TrimRight(name));
  bool ok = !n.empty() && m_pConfig->IsListedUser(n);
  if (!ok && !n.empty()) {
    CSubAccounts subs;
    subs.Read();
    ok = subs.isValidUser(n);
  }
  if (ok) user = n;
  return ok;
}

bool CSpawnPop3Thread::isPOPUserOkay(const char* user, const char* password) {
  wxString u = TextFromBytes(user), pw = TextFromBytes(TrimRight(password));
  // Only a user with a password entry logs in with it; a missing entry is no
  // password anyone may type. The entry's name may differ in letter case.
  if (m_pConfig->m_pPasswords) {
    wxArrayString names = m_pConfig->m_pPasswords->ListSection("Passwords");
    int i = names.Index(u, true);
    if (i == wxNOT_FOUND) i = names.Index(u, false);
    if (i != wxNOT_FOUND && m_pConfig->m_pPasswords->GetString("Passwords", names[i], "") == pw) return true;
  }
  CSubAccounts subs;
  subs.Read();
  wxString stored;
  return subs.Lookup(u, stored) && stored == pw;
}

wxString CSpawnPop3Thread::StateFilePath(const wxString& user, int sock) {
  if (!IsSafeSpoolName(user)) return "";
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  char ip[INET_ADDRSTRLEN] = "0.0.0.0";
  if (getpeername(sock, (sockaddr*)&addr, &len) == 0 && addr.sin_family == AF_INET)
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return m_pConfig->m_TmpPath + user + "." + ip + ".pop.st";
}

int CSpawnPop3Thread::updateFileList(ArrayOfFdata& list, const char* user, int sock) {
  // Never from the state file of an earlier session: mail deleted since then
  // would be listed, and mail arrived since then would not.
  wxString stateFile = StateFilePath(TextFromBytes(user), sock);
  if (!stateFile.empty() && wxFileExists(stateFile)) wxRemoveFile(stateFile);
  if (getFileList(list, m_spool + "*.Mail") > 0 && !stateFile.empty()) {
    WriteStateFile(list, stateFile);
    if (m_bDetailLog) m_pLog->Write("POP: Creating state file with %d records\n", (int)list.size());
  }
  return (int)list.size();
}

void CSpawnPop3Thread::WriteStateFile(const ArrayOfFdata& list, const wxString& path) {
  std::string out;
  PutLE32(out, (int32_t)list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    std::string rec(kRecord, '\0');
    memcpy(&rec[2], list[i].name, strnlen(list[i].name, 1023));
    std::string tail;
    PutLE32(tail, list[i].size);
    PutLE32(tail, 0);
    rec.replace(1028, 8, tail);
    out += rec;
  }
  {
    wxLogNull quiet;
    wxString dir = wxFileName(path).GetPath();
    if (!wxDirExists(dir)) wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
  }
  wxString why;
  if (!WriteFileWhole(path, out, &why))
    m_pLog->Write("POP: State file %s not written: %s\n", (const char*)path.utf8_str(), (const char*)why.utf8_str());
}

int CSpawnPop3Thread::getFileList(ArrayOfFdata& list, const wxString& pattern) {
  if (m_bDetailLog) m_pLog->Write("POP: Collecting file list from %s..\n", (const char*)pattern.utf8_str());
  list.Clear();
  wxFileName pat(pattern);
  wxArrayString names;
  {
    wxLogNull quiet;
    wxDir dir(pat.GetPath());
    wxString name;
    if (dir.IsOpened())
      for (bool more = dir.GetFirst(&name, pat.GetFullName(), wxDIR_FILES); more; more = dir.GetNext(&name))
        names.Add(name);
  }
  names.Sort();  // oldest first: names begin with their time
  for (const wxString& name : names) {
    std::string n = WxToBytes(name);
    if (!IsSpoolMailName(n)) continue;
    wxString path = pat.GetPathWithSep() + name;
    // A mail of the spool: a regular file, never through a link.
    int fd = OpenDataFile(path, "POP3", kMailFileLimit);
    if (fd < 0) continue;
    long long octets = OctetsAsSent(fd);
    ::close(fd);
    if (octets >= 0 && octets <= INT32_MAX) list.Add(MakeRecord(n, (int32_t)octets));
  }
  return (int)list.size();
}

int CSpawnPop3Thread::sendMailTCP(int sock, const char* file, const char* user) {
  if (m_bDetailLog) m_pLog->Write("POP: Sending +OK to start mail for remote on socket [%d]..\n", sock);
  return SendLines(sock, file, -1, "");
}

int CSpawnPop3Thread::sendTOPMailTCP(int sock, const char* file, const char* user, int lines) {
  if (m_bDetailLog) m_pLog->Write("POP: Sending +OK to start (TOP) mail for remote on socket [%d]..\n", sock);
  return SendLines(sock, file, lines, "(TOP) ");
}

int CSpawnPop3Thread::SendLines(int sock, const char* file, long bodyLines, const char* what) {
  // A message that cannot be read is refused before "+OK": an empty or cut
  // answer would be taken as the whole message, and the client would then
  // delete the mail it never got.
  const wxString path = m_spool + BytesToWx(file, strlen(file));
  int fd = OpenDataFile(path, "POP3", kMailFileLimit);
  if (fd < 0) {
    const wxString why = RefusedFileText(path, errno, kMailFileLimit);
    m_pLog->Write("POP: Cannot open %s for %s on socket [%d]: %s\n", file, what, sock, (const char*)why.utf8_str());
    static const char refused[] = "-ERR message cannot be read.\r\n";
    return Reply(refused);
  }
  std::string out = "+OK mail data follows.\r\n";
  int rc = 0;
  auto flush = [&] {
    if (rc == 0 && !out.empty()) rc = Reply(out);
    out.clear();
    return rc == 0;
  };
  if (m_bDetailLog) m_pLog->Write("POP: Sending mail data [%s] to remote on socket [%d]..\n", file, sock);
  // Every line ends in CRLF (LF, CRLF and CR all end a line), a line that
  // begins with "." gets one more; a TOP stops after the header, its empty
  // line and the requested number of body lines.
  bool lineStart = true, afterCR = false, inHeader = true, done = false;
  long sent = 0;
  char buf[65536];
  while (!done) {
    ssize_t n = ReadSome(fd, buf, sizeof buf);
    if (n < 0) {
      // Part of the message is out: without its final "." the client sees a
      // broken answer, never a whole message. The session ends here.
      m_pLog->Write("POP: Read error on %s, socket [%d]: %s\n", file, sock, strerror(errno));
      ::close(fd);
      flush();
      return rc != 0 ? rc : -1;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n && !done; ++i) {
      char ch = buf[i];
      if (afterCR && ch == '\n') {  // the LF of a CRLF
        afterCR = false;
        continue;
      }
      afterCR = false;
      if (ch == '\r' || ch == '\n') {
        afterCR = ch == '\r';
        bool empty = lineStart;
        out += "\r\n";
        lineStart = true;
        if (inHeader) {
          if (empty) {
            inHeader = false;
            done = bodyLines == 0;
          }
        } else if (bodyLines >= 0 && ++sent >= bodyLines) {
          done = true;
        }
        continue;
      }
      if (lineStart && ch == '.') out += '.';
      lineStart = false;
      out += ch;
    }
    if (out.size() >= sizeof buf && !flush()) break;
  }
  ::close(fd);
  if (!lineStart) out += "\r\n";  // a last line without its line end
  out += ".\r\n";
  flush();
  if (m_bDetailLog) m_pLog->Write("POP: EOD sent to remote on socket [%d], sendTCP() RC=%d..\n", sock, rc);
  return rc;
}

#include "localmail/server/SMTPSession.h"

#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/Platform.h"
#include "core/Registry.h"
#include "localmail/LocalConfig.h"
#include "localmail/NewMailFile.h"
#include "localmail/SMTPServer.h"
#include "transfer/MailTools.h"
#include "transfer/SubAccounts.h"
#include "transfer/Transparent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <strings.h>

namespace {

const size_t kPiece = 65536;  // message data moves in pieces of at most this size
// Recipients of one message: far more than a mail program sends (the SMTP
// standard asks for at least 100), and a bound on what a session holds.
const size_t kMaxRecipients = 1000;

std::string Lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Buffered writes to a descriptor; remembers the first failure.
class CFileSink {
 public:
  explicit CFileSink(int fd) : m_fd(fd) {}
  void Put(const char* p, size_t n) {
    if (m_fd < 0 || !m_ok) return;
    if (m_buf.size() + n > kPiece) Flush();
    if (n > kPiece) {
      m_ok = m_ok && WriteAll(m_fd, p, n);
    } else {
      m_buf.append(p, n);
    }
  }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
  void Flush() {
    if (m_ok && !m_buf.empty()) m_ok = WriteAll(m_fd, m_buf.data(), m_buf.size());
    m_buf.clear();
  }
  // Flushes and closes; false when anything failed.
  bool Close() {
    Flush();
    if (m_fd >= 0 && ::close(m_fd) != 0) m_ok = false;
    m_fd = -1;
    return m_ok;
  }
  bool Ok() const { return m_ok; }

 private:
  int m_fd;
  bool m_ok = true;
  std::string m_buf;
};

int OpenNew(const wxString& path) {
  std::string p = PathBytes(path);
  ::unlink(p.c_str());
  return OpenFileToWrite(path, O_WRONLY | O_CREAT | O_TRUNC);
}

void Unlink(const wxString& path) { ::unlink(PathBytes(path).c_str()); }

// The path of "RCPT TO:" (from the ninth byte on) or of the sender: from the
// first "<" to the last ">"; "" when there is none.
std::string RecipientText(const std::string& cmd, size_t from = 8) {
  size_t lt = cmd.find('<', from);
  if (lt == std::string::npos) return "";
  size_t gt = cmd.rfind('>');
  if (gt == std::string::npos || gt < lt) return "";
  return cmd.substr(lt, gt - lt + 1);
}

// Put between the Forward-Path line and a mail whose first line begins with a
// blank, so that the fold continues this line and never the recipients.
const char kFoldStop[] = "X-Tallora-Note: the next line began the mail as it was sent\n";

const char kStoreFailed[] = "451 Requested action aborted: local error in processing\r\n";

// The one mailbox of a path "<...>" exactly as written: false when the text is
// not one address, or when the address parsed from it differs from what
// stands between the brackets (a byte that the lexer drops, such as ")", "\"
// or one above 0x7F, would otherwise name another mailbox). A source route
// ("<@relay:jo@hub>") is ignored: `mailbox` is the final address, its local
// part the mailbox it names ("\"bob\"" is "bob").
bool ExactMailbox(const std::string& path, rfc822address& mailbox) {
  if (path.size() < 3 || path.front() != '<' || path.back() != '>') return false;
  CRFC822Parser parser;
  ArrayOfRFC822address& parsed = parser.Parse(BytesToWx(path));
  if (parsed.size() != 1) return false;
  const rfc822address& a = parsed[0];
  // A route-addr keeps its canonical text with the brackets, a plain one without.
  bool routed = !a.address.empty() && a.address[0] == '<';
  if ((routed ? a.address : "<" + a.address + ">") != path) return false;
  mailbox = a;
  mailbox.localpart = mailbox.final_local = PlainLocalPart(a.final_local);
  mailbox.domain = a.final_domain;
  mailbox.address = mailbox.localpart + "@" + mailbox.domain;
  return true;
}

// Leaves every Forward-Path field out of the sender's header, wherever a
// header reader could find one: at the start of a line, with the lines that
// fold it, and after a lone CR, where readers that end a line there see a
// field too, with the pieces that continue it. Header lines end at LF (after
// CR LF, the CR is part of the end); a lone CR splits a line into pieces.
// What stays keeps its bytes. A piece left out takes the lone CR before it,
// so the text around it stays on one line for every reader, and a line that
// would be left empty goes whole: the header never ends earlier than it did.
class SenderHeaderCopy {
 public:
  explicit SenderHeaderCopy(CFileSink& sink) : m_sink(sink) {}

  void Feed(const char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
      if (m_body) {
        Emit(p + i, n - i);
        return;
      }
      // A kept piece goes on up to its line break in one run.
      if (!m_lineDrop && !m_pendingCR && m_piece == Piece::kKept) {
        size_t end = i;
        while (end < n && p[end] != '\r' && p[end] != '\n') ++end;
        if (end > i) {
          m_lineBytes += end - i;
          Content(p + i, end - i);
          i = end;
          continue;
        }
      }
      Byte(p[i++]);
    }
  }

  // At the end of the data: a header without its end keeps what it has.
  void Finish() {
    if (m_body || m_lineDrop) return;
    if (m_pendingCR) {
      m_pendingCR = false;
      EndPiece();
      BeginPiece(m_pieceIndex + 1);
    }
    if (m_lineBytes == 0 && m_pieceIndex == 0) return;
    EndLine("", 0);
  }

 private:
  enum class Piece { kUndecided, kKept, kDropped };
  static constexpr char kName[] = "forward-path";
  static const size_t kNameLength = sizeof kName - 1;
  // A name followed by more blanks than this before its colon is taken for a field.
  static const size_t kMaxPrefix = 4096;

  static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

  void Byte(char c) {
    if (m_lineDrop) {
      if (c == '\n') NewLine();
      return;
    }
    if (m_pendingCR) {
      m_pendingCR = false;
      if (c == '\n') {
        EndLine("\r\n", 2);
        return;
      }
      EndPiece();  // a lone CR
      BeginPiece(m_pieceIndex + 1);
    }
    if (c == '\n') {
      EndLine("\n", 1);
      return;
    }
    if (c == '\r') {
      m_pendingCR = true;
      return;
    }
    ++m_lineBytes;
    if (m_piece == Piece::kKept) {
      Content(&c, 1);
      return;
    }
    if (m_piece == Piece::kDropped) return;
    if (m_prefix.empty() && IsBlank(c)) {
      Decide(false, true);
      if (!m_lineDrop && m_piece == Piece::kKept) Content(&c, 1);
      return;
    }
    m_prefix += c;
    const size_t k = m_prefix.size() - 1;
    if (k < kNameLength) {
      if (tolower((unsigned char)c) != kName[k]) Decide(false, false);
    } else if (c == ':' || (IsBlank(c) && m_prefix.size() > kMaxPrefix)) {
      Decide(true, false);
    } else if (!IsBlank(c)) {
      Decide(false, false);
    }
  }

  void Decide(bool field, bool blank) {
    if (m_pieceIndex == 0) {
      if (m_strictRun && blank) {  // a folded line of a field left out
        m_lineDrop = true;
        return;
      }
      m_strictRun = false;
      if (field) {
        m_lineDrop = m_strictRun = m_looseRun = true;
        return;
      }
    }
    if ((m_looseRun && blank) || field) {
      m_piece = Piece::kDropped;
      m_droppedAny = true;
      m_looseRun = true;
      m_prefix.clear();
      return;
    }
    m_piece = Piece::kKept;
    m_looseRun = false;
    if (m_pieceIndex > 0) ++m_heldCRs;
    std::string prefix;
    prefix.swap(m_prefix);
    Content(prefix.data(), prefix.size());
  }

  void BeginPiece(size_t index) {
    m_pieceIndex = index;
    m_piece = Piece::kUndecided;
    m_prefix.clear();
  }

  void EndPiece() {
    if (m_piece == Piece::kUndecided) Decide(false, false);
  }

  void EndLine(const char* lineEnd, size_t n) {
    if (m_lineBytes == 0 && m_pieceIndex == 0) {
      // The empty line that ends the header.
      Emit(lineEnd, n);
      m_body = true;
      return;
    }
    EndPiece();
    if (m_emittedContent || !m_droppedAny) {
      FlushHeld();
      Emit(lineEnd, n);
    }
    NewLine();
  }

  void NewLine() {
    m_lineDrop = false;
    m_lineBytes = 0;
    m_emittedContent = m_droppedAny = false;
    m_heldCRs = 0;
    BeginPiece(0);
  }

  void Content(const char* p, size_t n) {
    if (n == 0) return;
    FlushHeld();
    m_emittedContent = true;
    Emit(p, n);
  }

  void FlushHeld() {
    for (; m_heldCRs > 0; --m_heldCRs) Emit("\r", 1);
  }

  void Emit(const char* p, size_t n) {
    if (n == 0) return;
    if (!m_anyEmitted && IsBlank(p[0])) m_sink.Put(kFoldStop);
    m_anyEmitted = true;
    m_sink.Put(p, n);
  }

  CFileSink& m_sink;
  bool m_body = false;         // past the header: copied as it is
  bool m_anyEmitted = false;
  bool m_pendingCR = false;    // a CR whose next byte tells CR LF from a lone CR
  bool m_strictRun = false;    // inside a field left out, as lines ending at LF read it
  bool m_looseRun = false;     // inside a field left out, as lines ending at a lone CR too read it
  bool m_lineDrop = false;     // the line goes whole
  size_t m_lineBytes = 0;      // bytes of the line before its end, lone CRs aside
  size_t m_pieceIndex = 0;     // the piece of the line after this many lone CRs
  Piece m_piece = Piece::kUndecided;
  std::string m_prefix;        // the start of an undecided piece: the name so far
  bool m_emittedContent = false, m_droppedAny = false;
  size_t m_heldCRs = 0;        // lone CRs of the line waiting for kept text after them
};

}  // namespace

CSpawnSMTPThread::CSpawnSMTPThread(int sock, const wxFileName& ini, std::shared_ptr<CServerLog> log)
    : CLocalSession(sock, std::move(log), LocalServerLimits().smtpIdleMs),
      m_pConfig(new CSMTPConfig(ini)),
      m_bDetailLog(m_pConfig->m_bDetailLog) {}

CSpawnSMTPThread::~CSpawnSMTPThread() { delete m_pConfig; }

int CSpawnSMTPThread::Reply(const char* text, bool mayBeClosed) { return Send(text, strlen(text), mayBeClosed); }

void CSpawnSMTPThread::doSMTP(int sock) {
  signal(SIGPIPE, SIG_IGN);
  int relay = m_pConfig->m_pIni->tlGetPrivateProfileInt("SMTP", "Relay", 0);
  std::string domain(m_pConfig->m_Domain.utf8_str());
  if (m_bDetailLog) m_pLog->Write("SMTP: Sending 'service ready' to receiver on socket [%d]..\n", sock);
  std::string greeting =
      "220 " + domain + " Tallora Smtp " + tallora_defaults::kVersion + " SMTP service ready\r\n";
  int state = 1;
  std::string helo, sender, recipients;
  // Greeted, with no transaction begun.
  auto newTransaction = [&] {
    sender.clear();
    recipients.clear();
    m_rcpts.clear();
    state = 2;
  };
  bool go = Reply(greeting.c_str()) == 0;
  while (go) {
    std::string cmd;
    bool tooLong = false;
    int rc = m_reader.ReadCommand(cmd, tooLong);
    if (rc == kIdleTimeOut) {
      m_pLog->Write("SMTP: No command for too long on socket [%d], closing..\n", sock);
      Reply(("421 " + domain + " SMTP idle too long, closing connection\r\n").c_str());
      break;
    }
    if (rc != 0) {
      m_pLog->Write("SMTP: Error waiting for response (%d) on socket [%d]..\n", rc, sock);
      break;
    }
    const char* c = cmd.c_str();
    std::string reply;
    bool quit = false;
    if (tooLong) {
      reply = "500 Line too long\r\n";
    } else if (StartsNoCase(cmd, "QUIT")) {
      if (m_bDetailLog) m_pLog->Write("SMTP: (State=%d) on socket [%d] Got QUIT\n", state, sock);
      reply = "221 " + domain + " SMTP service closing, thank you.\r\n";
      quit = true;
    } else if (StartsNoCase(cmd, "NOOP")) {
      if (m_bDetailLog) m_pLog->Write("SMTP: (State=%d) on socket [%d] Got NOOP\n", state, sock);
      reply = "250 Ok\r\n";
    } else if (StartsNoCase(cmd, "RSET")) {
      if (state >= 2) newTransaction();
      if (m_bDetailLog) m_pLog->Write("SMTP: (State=%d) on socket [%d] Got RSET\n", state, sock);
      reply = "250 Ok\r\n";
    } else if (StartsNoCase(cmd, "HELO") || StartsNoCase(cmd, "EHLO")) {
      std::string name = cmd.size() > 5 ? cmd.substr(5) : "";
      if (m_bDetailLog) m_pLog->Write("SMTP: (State=%d) on socket [%d] Got HELO %s", state, sock, name.c_str());
      // A client may greet again: the greeting is answered and the
      // transaction starts anew, as after RSET.
      wxString peer;
      bool allowed = state >= 2 || isRelayOK(sock, peer);
      if (relay == 0 || allowed) {
        helo = TrimRight(name);
        newTransaction();
        reply = "250 Ok\r\n";
      } else {
        if (m_bDetailLog)
          m_pLog->Write("SMTP: (State=%d) on socket [%d] not relaying for %s\n", state, sock,
                        (const char*)peer.utf8_str());
        reply = "550 relay denied\r\n";
      }
    } else if (state == 1) {
      if (m_bDetailLog)
        m_pLog->Write("SMTP: (State=%d) Didn't get HELO on socket [%d], command=\"%s\"\n", state, sock,
                      TrimRight(cmd).c_str());
      reply = "502 SMTP expecting HELO, try again\r\n";
    } else if (state == 2) {
      if (StartsNoCase(cmd, "MAIL FROM:")) {
        if (m_bDetailLog) m_pLog->Write("SMTP: (State=%d) on socket [%d] Got %s", state, sock, c);
        recipients.clear();
        m_rcpts.clear();
        sender = TrimRight(cmd.substr(10));
        state = 3;
        reply = "250 Ok\r\n";
      } else {
        if (m_bDetailLog) m_pLog->Write("SMTP: Sender command out of sequence on socket [%d].. Command: %s", sock, c);
        reply = "503 SMTP expecting MAIL FROM, try again\r\n";
      }
    } else if (StartsNoCase(cmd, "RCPT TO:")) {
      if (m_bDetailLog) m_pLog->Write("SMTP: (State=%d) on socket [%d] Got %s", state, sock, c);
      std::string text = RecipientText(cmd);
      // Only a recipient that is exactly one address is taken, so that every
      // accepted recipient is delivered or forwarded to the mailbox named.
      rfc822address mailbox;
      bool exact = ExactMailbox(text, mailbox);
      std::string path = exact ? "<" + mailbox.address + ">" : "";
      bool printable = std::none_of(text.begin(), text.end(), [](char ch) { return (unsigned char)ch < 0x20; });
      rfc822address from;
      std::string senderPath = RecipientText(sender, 0);
      bool localSender = ExactMailbox(senderPath, from) && isRCPTOkay(("<" + from.address + ">").c_str());
      if (m_rcpts.size() >= kMaxRecipients) {
        reply = "452 Too many recipients\r\n";
      } else if (!exact || !printable) {
        reply = "501 Syntax error in recipient address\r\n";
      } else if (isRCPTOkay(path.c_str()) || relay != 0 || localSender) {
        if (!recipients.empty()) recipients += ",";
        recipients += path;
        m_rcpts.push_back(mailbox);
        state = 4;
        reply = "250 Ok\r\n";
      } else {
        if (m_bDetailLog)
          m_pLog->Write("SMTP: (State=%d) on socket [%d] not relaying to %s\n", state, sock, text.c_str());
        reply = "550 no such user here\r\n";
      }
    } else if (StartsNoCase(cmd, "DATA")) {
      if (m_bDetailLog) m_pLog->Write("SMTP: (State=%d) on socket [%d] Got %s", state, sock, c);
      if (state == 3) {
        reply = "501 Receiver list empty, please send RCPT TO\r\n";
      } else {
        if (Reply("354 Start mail input, end with <CRLF>.<CRLF>\r\n") != 0) break;
        if (getMailTCP(sock, sender.c_str(), recipients.c_str(), helo.c_str()) != 0) break;
        newTransaction();
        continue;  // getMailTCP has answered
      }
    } else {
      if (m_bDetailLog) m_pLog->Write("SMTP: Sender command out of sequence on socket [%d].. Command: %s", sock, c);
      reply = "503 SMTP expecting RCPT TO or DATA, try again\r\n";
    }
    if (Reply(reply.c_str()) != 0 || quit) break;
  }
  if (m_bDetailLog) m_pLog->Write("SMTP: Closing connection on socket [%d]..\n", sock);
  CloseConnection();
  m_pLog->Write("SMTP: Exiting thread for socket [%d]..\n", sock);
}

bool CSpawnSMTPThread::isRelayOK(int sock, wxString& peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getpeername(sock, (sockaddr*)&addr, &len) != 0 || addr.sin_family != AF_INET) return false;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  peer = text;
  if (peer == "127.0.0.1") return true;
  wxString allowed = m_pConfig->m_pIni->GetString("SMTP", "RelayNetAddr", "");
  if (allowed.empty() || allowed == "0.0.0.0") return false;
  unsigned p[4] = {0, 0, 0, 0}, a[4] = {0, 0, 0, 0};
  sscanf(text, "%u.%u.%u.%u", &p[0], &p[1], &p[2], &p[3]);
  sscanf((const char*)allowed.utf8_str(), "%u.%u.%u.%u", &a[0], &a[1], &a[2], &a[3]);
  // From the last octet to the first: trailing zeros of the allowed network
  // match anything; from its first non-zero octet on every octet must match.
  bool significant = false;
  for (int i = 3; i >= 0; --i) {
    if (a[i] != 0) significant = true;
    if (significant && a[i] != p[i]) return false;
  }
  return true;
}

bool CSpawnSMTPThread::isRCPTOkay(const char* address) {
  CRFC822Parser parser;
  ArrayOfRFC822address& list = parser.Parse(BytesToWx(address, strlen(address)));
  if (list.empty()) return false;
  wxString local = BytesToWx(list[0].localpart), domain = BytesToWx(list[0].domain);
  wxString domain0 = m_pConfig->m_pIni->GetString("All", "Domain0", "");
  if (domain.CmpNoCase(domain0) == 0) {
    CSubAccounts subs;
    subs.Read();
    // RCPT and delivery both ask the same: a recipient is accepted exactly
    // when it is delivered.
    if (!subs.LocalMailbox(BytesToWx(Lower(list[0].localpart))).empty()) return true;
  }
  wxString alias = m_pConfig->GetAlias(local);
  if (!alias.empty()) {
    m_pLog->Write("SMTP: %s is an alias for %s..\n", list[0].localpart.c_str(), (const char*)alias.utf8_str());
    return true;
  }
  if (m_pConfig->IsMailingList(local)) {
    m_pLog->Write("SMTP: %s is a mailing list..\n", list[0].localpart.c_str());
    return true;
  }
  return false;
}

int CSpawnSMTPThread::ReceiveData(int fd, bool& written) {
  CFileSink sink(fd);
  // Only CRLF "." CRLF ends the data: a "." line after a bare LF, or one with
  // anything but CRLF after the dot, is data, or a client could hide a second
  // mail with a sender of its choosing inside the first. A line (up to an LF)
  // keeps every byte but its end, CRLF or LF, which is stored as LF; the
  // pieces of a long line are parts of one line, and a CR at the end of a
  // piece waits for the next one's LF.
  bool lineStart = true;  // the last piece ended a line
  bool afterCRLF = true;  // ... with CRLF (the DATA command's, at first)
  bool heldCR = false;
  for (;;) {
    std::string piece;
    bool whole = false;
    int rc = m_reader.ReadLine(piece, kPiece, whole);
    if (rc != 0) {
      sink.Close();
      written = false;
      return rc;
    }
    if (afterCRLF && piece == ".\r\n") break;
    if (lineStart && piece[0] == '.') piece.erase(0, 1);  // the dot that transparency added
    if (heldCR) piece.insert(0, 1, '\r');
    heldCR = false;
    bool crlf = whole && piece.size() >= 2 && piece[piece.size() - 2] == '\r';
    if (crlf) {
      piece.erase(piece.size() - 2, 1);
    } else if (!whole && !piece.empty() && piece.back() == '\r') {
      heldCR = true;
      piece.pop_back();
    }
    sink.Put(piece);
    lineStart = whole;
    afterCRLF = crlf;
  }
  written = fd >= 0 && sink.Close();
  return 0;
}

int CSpawnSMTPThread::getMailTCP(int sock, const char* sender, const char* recipients, const char* helo) {
  // A missing outbox is made here, its entry on disk before any "250"; a
  // failure shows when the file is created.
  MakeFolderOnDisk(m_pConfig->m_OutBoxPath, 0700, true);
  wxString stored = CSMTPServer::mkMailFileName(m_pConfig->m_OutBoxPath, (unsigned)sock);
  // The data goes to a name the transfer engine does not read ("*.Mail" only).
  wxString temp = stored + ".In";
  int fd = OpenNew(temp);
  int openErr = errno;
  bool written = false;
  int rc = ReceiveData(fd, written);
  if (rc != 0) {
    m_pLog->Write("SMTP: Error getting mail from %s on socket [%d]..\n", helo, sock);
    Unlink(temp);
    return rc;
  }
  std::string tempB = std::string(temp.utf8_str());
  bool stored_ok = false;
  if (fd < 0) {
    m_pLog->Write("SMTP: could not create %s for mail from %s on socket [%d]: %s\n", tempB.c_str(), helo, sock,
                  strerror(openErr));
  } else if (!written) {
    m_pLog->Write("SMTP: failed to write mail from %s into %s on socket [%d]\n", helo, tempB.c_str(), sock);
  } else {
    stored_ok = DoMTA(temp, stored);
    if (!stored_ok)
      m_pLog->Write("SMTP: failed to store mail from %s on socket [%d]; nothing was kept\n", helo, sock);
  }
  if (!stored_ok) {
    Unlink(temp);
    AppLogLine("SMTP", sock,
               wxString::Format("ERROR: mail from %s to %s not stored; the mail program was told to retry.",
                                BytesToWx(sender, strlen(sender)), BytesToWx(recipients, strlen(recipients))));
    return Reply(kStoreFailed) == 0 ? 0 : -1;
  }
  if (m_bDetailLog) m_pLog->Write("SMTP: Got mail OK from %s on socket [%d]..\n", helo, sock);
  // Past the end of the data, the session is no longer idle: the mail is
  // stored, and its "250" is never lost to make room for another client.
  if (Reply("250 Ok\r\n", false) != 0) return -1;
  CTransparent().SendMail();
  return 0;
}

bool CSpawnSMTPThread::DoMTA(const wxString& data, const wxString& stored) {
  std::string localDomain = Lower(std::string(m_pConfig->m_pIni->GetString("All", "Domain0", "").utf8_str()));
  t_Forward forward;
  std::vector<std::string> localNames;
  for (const rfc822address& a : m_rcpts) {
    std::pair<std::string, std::string> r(Lower(a.localpart), Lower(a.domain));
    if (std::find(forward.begin(), forward.end(), r) == forward.end()) {
      forward.push_back(r);
      if (r.second == localDomain) localNames.push_back(r.first);
    }
  }
  CSubAccounts subs;
  subs.Read();
  if (!localNames.empty() && subs.Unread()) {
    // A sub-account's mail would land in its main account's spool: the
    // client tries again later.
    m_pLog->Write("SMTP: the sub-account list %s could not be read; the mail is not stored\n",
                  (const char*)subs.GetSubAccFilePath().GetFullPath().utf8_str());
    return false;
  }
  const wxString name = wxFileName(stored).GetFullName();
  // Every copy is written whole and flushed under a hidden name before the
  // first one is named: a failure on the way leaves none that POP3 or the
  // transfer engine could have taken.
  std::vector<std::unique_ptr<CNewMailFile>> copies;
  auto failed = [&](const CNewMailFile& copy) {
    m_pLog->Write("SMTP: %s\n", (const char*)copy.Why().utf8_str());
    return false;
  };
  for (const std::string& local : localNames) {
    bool known = true;
    wxString target = subs.LocalMailbox(BytesToWx(local), &known), folder;
    if (!known) {
      // A crew member the damaged list lost would get no copy, his main
      // user one: the client tries again later.
      m_pLog->Write("SMTP: the mail for %s is not stored: %s\n", local.c_str(),
                    (const char*)subs.DamageText().utf8_str());
      return false;
    }
    if (target.empty()) continue;  // stays a recipient for the provider
    if (!CSMTPServer::GetUserSpool(target, folder)) return false;
    forward.erase(std::remove(forward.begin(), forward.end(), std::make_pair(local, localDomain)), forward.end());
    // One copy per mailbox, however many of the recipients lead there.
    if (std::any_of(copies.begin(), copies.end(), [&](const std::unique_ptr<CNewMailFile>& c) {
          return c->Folder() == folder;
        }))
      continue;
    copies.emplace_back(new CNewMailFile(folder, name, (unsigned)m_sock));
    if (!copies.back()->Copy(data) || !copies.back()->Finish()) return failed(*copies.back());
  }
  if (!forward.empty()) {
    copies.emplace_back(new CNewMailFile(wxFileName(stored).GetPath(), name, (unsigned)m_sock));
    if (!RewriteHdr(forward, data, *copies.back())) return failed(*copies.back());
  }
  // Named, and the folders' new entries flushed: "250" tells the client it
  // may forget the mail. A failure now takes every copy away again.
  std::vector<wxString> folders;
  bool ok = true;
  for (size_t i = 0; ok && i < copies.size(); ++i) {
    ok = copies[i]->Name() || failed(*copies[i]);
    if (std::find(folders.begin(), folders.end(), copies[i]->Folder()) == folders.end())
      folders.push_back(copies[i]->Folder());
  }
  for (size_t i = 0; ok && i < folders.size(); ++i) {
    if (!SyncFolder(folders[i])) {
      m_pLog->Write("SMTP: could not flush %s to disk: %s\n", (const char*)folders[i].utf8_str(), strerror(errno));
      ok = false;
    }
  }
  if (!ok) {
    for (auto& c : copies) c->Withdraw();
    return false;
  }
  Unlink(data);
  return true;
}

bool CSpawnSMTPThread::RewriteHdr(const t_Forward& forward, const wxString& data, CNewMailFile& out) {
  std::string line = "Forward-Path: ";
  for (size_t i = 0; i < forward.size(); ++i)
    line += (i ? ",<" : "<") + forward[i].first + "@" + forward[i].second + ">";
  line += "\n";
  int in = OpenDataFile(data, "SMTP", kMailFileLimit);
  if (in < 0 || out.Fd() < 0) {
    if (in >= 0) ::close(in);
    return out.Finish(false);
  }
  CFileSink sink(out.Fd());
  sink.Put(line);
  SenderHeaderCopy copy(sink);
  std::string buf(kPiece, '\0');
  bool ok = true;
  for (;;) {
    ssize_t n = ReadSome(in, &buf[0], buf.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    copy.Feed(buf.data(), (size_t)n);
  }
  copy.Finish();
  ::close(in);
  sink.Flush();
  return out.Finish(ok && sink.Ok());
}

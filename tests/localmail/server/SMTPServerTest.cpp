// The local SMTP server over loopback: delivery into spools, sub-accounts and
// the outbox, relay rules, command handling across TCP segments, and what a
// broken or refused message leaves behind (nothing).
#include "ServerFixture.h"

#include "transfer/MailThread.h"
#include "transfer/MailTools.h"
#include "transfer/SubAccounts.h"

#include "core/Bytes.h"
#include "core/FileIO.h"
#include "localmail/NewMailFile.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <fstream>
#include <map>
#include <mutex>

namespace {

// A message as a client sends it (CRLF, dot-stuffed) and as it is stored (LF,
// stuffing undone).
struct Message {
  std::string wire, stored;
};

Message Sample() {
  Message m;
  const std::vector<std::string> lines = {
      "From: friend@shore.example",
      "To: skipper@zenthar-sat.example",
      "Subject: caf\xE9 \xFF bytes",
      "",
      "first line",
      ".",
      "..two dots",
      ". dot blank",
      "tab\tinside",
      "",
      "last"};
  for (const std::string& l : lines) {
    m.wire += (!l.empty() && l[0] == '.' ? "." : "") + l + "\r\n";
    m.stored += l + "\n";
  }
  return m;
}

class SMTPServer : public ServerFixture {};

// What happens to the folders of a delivery, in order: each flush of a file
// or folder to disk ("flush <path relative to the data folder>"), each mail
// file name that appears in a watched folder ("name <folder>/<name>"), and
// the moment the reply to the data reached the client ("reply", see SendUnread).
class StoreLog {
 public:
  StoreLog(const wxString& root, const std::vector<std::string>& folders) : m_root(root.ToStdString()) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const std::string& f : folders) {
      wxFileName::Mkdir(root + f, 0700, wxPATH_MKDIR_FULL);
      m_folders[inotify_add_watch(m_fd, (root + f).fn_str(), IN_CREATE | IN_MOVED_TO)] = f;
    }
    SetSyncObserver(Flushed, this);
  }
  ~StoreLog() {
    SetSyncObserver(nullptr, nullptr);
    close(m_fd);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(m_mtx);
    Drain();
    return m_events;
  }
  // From now on each flush first looks whether a reply waits, unread, for
  // the client at `fd` (-1: no more).
  void WatchReplies(int fd) { m_client = fd; }
  // The client has read the reply: "reply" when no flush saw it before.
  void ReplyRead() {
    std::lock_guard<std::mutex> lock(m_mtx);
    Drain();
    Replied();
  }

 private:
  static void Flushed(const wxString& path, void* data) {
    StoreLog* self = static_cast<StoreLog*>(data);
    std::lock_guard<std::mutex> lock(self->m_mtx);
    self->Drain();
    int waiting = 0;
    if (self->m_client >= 0 && ioctl(self->m_client, FIONREAD, &waiting) == 0 && waiting > 0) self->Replied();
    std::string p = path.ToStdString();
    self->m_events.push_back("flush " + (p.compare(0, self->m_root.size(), self->m_root) == 0
                                             ? p.substr(self->m_root.size())
                                             : p));
  }
  void Replied() {
    if (std::find(m_events.begin(), m_events.end(), "reply") == m_events.end()) m_events.push_back("reply");
  }
  // The names that appeared so far; a name appears in the moment it is given.
  void Drain() {
    alignas(inotify_event) char buf[65536];
    ssize_t n;
    while ((n = read(m_fd, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
        std::string name = e->len ? e->name : "";
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".Mail") == 0)
          m_events.push_back("name " + m_folders[e->wd] + "/" + name);
        p += sizeof(inotify_event) + e->len;
      }
    }
  }

  std::string m_root;
  int m_fd;
  std::atomic<int> m_client{-1};
  std::map<int, std::string> m_folders;
  std::mutex m_mtx;
  std::vector<std::string> m_events;
};

// Sends one mail and QUIT at once, and reads no reply until the session has
// answered both, so the reply to the data waits in the client's buffer from
// the moment it is sent: the log notes it at the first flush that comes after
// it. Returns the reply to the data.
std::string SendUnread(int port, const std::vector<std::string>& to, const std::string& wire, StoreLog& log) {
  Client c(port);
  c.Line();
  c.Cmd("HELO me");
  c.Cmd("MAIL FROM:<a@b.example>");
  for (const std::string& r : to) c.Cmd("RCPT TO:<" + r + ">");
  if (c.Cmd("DATA").compare(0, 4, "354 ") != 0) return "no 354";
  log.WatchReplies(c.Fd());
  c.Send(wire + ".\r\nQUIT\r\n");
  EXPECT_TRUE(WaitUntil([&] {
    char buf[512];
    ssize_t n = recv(c.Fd(), buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 && std::string(buf, (size_t)n).find("\n221 ") != std::string::npos;
  }));
  log.WatchReplies(-1);
  std::string reply = c.Line();
  log.ReplyRead();
  return reply;
}

}  // namespace

TEST_F(SMTPServer, LocalMailLandsInTheSpoolAndComesBackOverPop3) {
  int port = StartSMTP(), popPort = StartPOP();
  Message m = Sample();
  EXPECT_EQ(SendMail(port, "friend@shore.example", {"Skipper@Zenthar-Sat.Example"}, m.wire), "250 Ok\r\n");

  std::vector<std::string> spool = Files("Skipper", "*.Mail");
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_EQ(ReadFileBytes(env.Path("Skipper/" + spool[0])), m.stored);
  EXPECT_TRUE(Files("OutBox").empty());  // every recipient was local: nothing to send

  auto c = PopLogin(popPort, "skipper", "sea pw");
  // The size as RETR carries it: each stored LF becomes CRLF.
  size_t octets = m.stored.size() + (size_t)std::count(m.stored.begin(), m.stored.end(), '\n');
  EXPECT_EQ(c->Cmd("STAT"), "+OK 1 " + std::to_string(octets) + "\r\n");
  EXPECT_EQ(c->Cmd("UIDL 1"), "+OK 1 " + spool[0].substr(0, spool[0].size() - 5) + "\r\n");
  EXPECT_EQ(c->Cmd("RETR 1"), "+OK mail data follows.\r\n");
  EXPECT_EQ(c->Multi(), m.wire);  // byte for byte, stuffing included
  EXPECT_EQ(c->Cmd("QUIT"), "+OK " + domain + " POP3 service closing (1 msgs left), thank you.\r\n");
}

TEST_F(SMTPServer, RemoteRecipientsWaitInTheOutboxAsOneWholeMail) {
  int port = StartSMTP();
  Message m = Sample();
  // A Forward-Path line of the sender's own never steers the mail.
  std::string wire = "Forward-Path: <elsewhere@evil.example>\r\n" + m.wire;
  EXPECT_EQ(SendMail(port, "skipper@" + domain, {"mate@" + domain, "Friend@Shore.Example", "b@c.example"}, wire),
            "250 Ok\r\n");

  std::vector<std::string> out = Files("OutBox");
  ASSERT_EQ(out.size(), 1u);  // no ".In" or ".tmp" left beside it
  EXPECT_EQ(out[0].substr(out[0].size() - 5), ".Mail");
  EXPECT_EQ(ReadFileBytes(env.Path("OutBox/" + out[0])),
            "Forward-Path: <friend@shore.example>,<b@c.example>\n" + m.stored);
  // The local recipient has the message as sent, under the same name.
  EXPECT_EQ(ReadFileBytes(env.Path("mate/" + out[0])), "Forward-Path: <elsewhere@evil.example>\n" + m.stored);
}

// The outbox file's Forward-Path line names exactly the recipients RCPT
// accepted, whatever the mail's header holds: no Forward-Path field of the
// sender's stays beside it, and a first line that begins
// with a blank would otherwise continue it for the program's header reader,
// and the outgoing filter would read a recipient never accepted.
TEST_F(SMTPServer, TheMailNeverContinuesTheForwardPathLine) {
  int port = StartSMTP();
  const std::string note = "X-Tallora-Note: the next line began the mail as it was sent\n";
  const std::string evil = "Forward-Path: <evil@far.example>";
  struct Case {
    std::string wire, stored;  // the data as sent; the outbox file after the Forward-Path line
  } cases[] = {
      {"\t<friend+bigmail@allowed.example>\r\nSubject: x\r\n\r\nbody\r\n",
       note + "\t<friend+bigmail@allowed.example>\nSubject: x\n\nbody\n"},
      {" Forward-Path: <friend+bigmail@allowed.example>\r\nSubject: x\r\n\r\nbody\r\n",
       note + " Forward-Path: <friend+bigmail@allowed.example>\nSubject: x\n\nbody\n"},
      // The sender's own Forward-Path field goes whole, its folded lines too.
      {"Forward-Path: <a@b.example>\r\n\t<friend+bigmail@allowed.example>\r\n ,<c@d.example>\r\nSubject: x\r\n\r\n",
       "Subject: x\n\n"},
      {"Forward-Path\t: <a@b.example>\r\n\t<friend+bigmail@allowed.example>\r\nSubject: x\r\n\r\n", "Subject: x\n\n"},
      {"forward-path: <a@b.example>\r\n \r\n\tx\r\n", ""},
      {"forward-path: <a@b.example>\r\n\r\n\tbody\r\n", "\n\tbody\n"},
      {"Subject: plain\r\n\r\n\tbody\r\n", "Subject: plain\n\n\tbody\n"},
      {"\r\n\tbody only\r\n", "\n\tbody only\n"},
      // Every Forward-Path field of the sender goes: further down the header,
      // and after a lone CR, where readers that end lines there find a field
      // too (with the lone CR before it, so that no line is joined or left empty).
      {"Subject: x\r\n" + evil + "\r\n\t<more@far.example>\r\nTo: y@z.example\r\n\r\nbody\r\n",
       "Subject: x\nTo: y@z.example\n\nbody\n"},
      {"Subject: x\r" + evil + "\r\nTo: y@z.example\r\n\r\n", "Subject: x\nTo: y@z.example\n\n"},
      {"Subject: x\r" + evil + "\r\n <more@far.example>\r\nTo: y@z.example\r\n\r\n",
       "Subject: x\nTo: y@z.example\n\n"},
      {"\r" + evil + "\r\nTo: y@z.example\r\n\r\n", "To: y@z.example\n\n"},
      {"X-A: a\r\r" + evil + "\r\n\r\n", "X-A: a\r\n\n"},
      {evil + "\rTo: y@z.example\r\nSubject: s\r\n\r\n", "Subject: s\n\n"},
      {"X-A: a\rFORWARD-PATH \t: <evil@far.example>\r <more@far.example>\rTo: y@z.example\r\n\r\n",
       "X-A: a\rTo: y@z.example\n\n"},
      // Neither a field of that name nor one in the header.
      {"X-A: a\rForward-Pathway: b\r\n\r\n", "X-A: a\rForward-Pathway: b\n\n"},
      {"Subject: x\r\n\r\n" + evil + "\r\n", "Subject: x\n\n" + evil + "\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.wire);
    ASSERT_EQ(SendMail(port, "skipper@" + domain, {"blocked@far.example"}, k.wire), "250 Ok\r\n");
    std::vector<std::string> out = Files("OutBox");
    ASSERT_EQ(out.size(), 1u);
    const wxString path = env.Path("OutBox/" + out[0]);
    EXPECT_EQ(ReadFileBytes(path), "Forward-Path: <blocked@far.example>\n" + k.stored);
    EXPECT_EQ(CMailTools().GetHdrItem("Forward-Path: ", path), "<blocked@far.example>");
    // One Forward-Path field, for readers that end lines at LF or CR LF only
    // and for those that end them at a lone CR too.
    size_t strict = 0, loose = 0;
    {
      CMailHeaderReader fields(path);
      std::string name, value;
      while (fields.Next(name, value)) strict += CMailHeaderReader::NameIs(name, "Forward-Path");
    }
    CMailLineReader lines(path, LineEnds::AnyBreak);
    std::string line;
    while (lines.ReadLine(line) && !line.empty())
      loose += CMailHeaderReader::NameIs(CMailHeaderReader::FieldName(line), "Forward-Path");
    EXPECT_EQ(strict, 1u);
    EXPECT_EQ(loose, 1u);
    ASSERT_TRUE(wxRemoveFile(path));
  }
}

// A quoted local part names the same mailbox as its plain form: "mate" at the
// local domain is the local user mate, from outside and from a local sender,
// and never leaves over the satellite link.
TEST_F(SMTPServer, AQuotedLocalPartIsTheSameMailbox) {
  SetIni("SMTP", "Relay", "0");
  int port = StartSMTP();
  Message m = Sample();
  EXPECT_EQ(SendMail(port, "friend@shore.example", {"\"mate\"@" + domain}, m.wire), "250 Ok\r\n");
  EXPECT_EQ(Files("mate", "*.Mail").size(), 1u);
  EXPECT_EQ(SendMail(port, "skipper@" + domain, {"\"mate\"@" + domain, "Mate@" + domain}, m.wire), "250 Ok\r\n");
  EXPECT_EQ(Files("mate", "*.Mail").size(), 2u);  // one copy for the two spellings
  EXPECT_TRUE(Files("OutBox").empty());
  // A quoted local sender is a local sender.
  EXPECT_EQ(SendMail(port, "\"Skipper\"@" + domain, {"far@away.example"}, m.wire), "250 Ok\r\n");
  std::vector<std::string> out = Files("OutBox");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ReadFileBytes(env.Path("OutBox/" + out[0])), "Forward-Path: <far@away.example>\n" + m.stored);
  // A quoted text that is no plain local part names no local user.
  EXPECT_EQ(SendMail(port, "friend@shore.example", {"\"mate x\"@" + domain}, m.wire),
            "RCPT 550 no such user here\r\n");
  EXPECT_EQ(SendMail(port, "friend@shore.example", {"\"ma\\te\"@" + domain}, m.wire), "250 Ok\r\n");
  EXPECT_EQ(Files("mate", "*.Mail").size(), 3u);
}

// An outbox name that cannot serve (empty, a parent or a root) is replaced by
// the default one, as the transfer engine replaces it: the mail is stored
// where the next session sends from, never beside or above the data folder.
TEST_F(SMTPServer, AnUnusableOutboxNameStoresWhereTheTransferSendsFrom) {
  int port = StartSMTP();
  const wxString above = wxFileName::DirName(env.DataDir() + "..").GetAbsolutePath();
  size_t sent = 0;
  for (const char* bad : {"", "..", "/"}) {
    SCOPED_TRACE(bad);
    SetIni("All", "InboxName", bad);
    EXPECT_EQ(SendMail(port, "skipper@" + domain, {"friend@shore.example"}, Sample().wire), "250 Ok\r\n");
    EXPECT_EQ(Files("OutBox", "*.Mail").size(), ++sent);
    EXPECT_TRUE(Files("", "*.Mail").empty());
    wxArrayString stray;
    wxDir::GetAllFiles(above, &stray, "*.Mail", wxDIR_FILES);
    EXPECT_TRUE(stray.empty());
  }
}

TEST_F(SMTPServer, SubAccountsAliasesAndTagsReachTheirSpools) {
  CSubAccounts subs;
  ASSERT_TRUE(subs.Add("skipper", "cook", "c00k"));
  ASSERT_TRUE(subs.Write());
  SetIni("All", "Alias", "alias.ini");
  ASSERT_TRUE(WriteFileBytes(env.Path("alias.ini"), "[Alias]\ncaptain=Skipper\n"));
  int port = StartSMTP(), popPort = StartPOP();

  struct Case {
    std::string to, folder;
  } cases[] = {
      {"skipper+cook@" + domain, "Skipper/cook"},
      {"SKIPPER+COOK@" + domain, "Skipper/cook"},
      {"skipper+news@" + domain, "Skipper"},  // a tag of a local user: the main spool
      {"captain@" + domain, "Skipper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    size_t before = Files(c.folder, "*.Mail").size();
    EXPECT_EQ(SendMail(port, "friend@shore.example", {c.to}, "Subject: x\r\n\r\nhi\r\n"), "250 Ok\r\n");
    EXPECT_EQ(Files(c.folder, "*.Mail").size(), before + 1);
  }
  EXPECT_TRUE(Files("OutBox").empty());

  // The sub-account collects from its own folder.
  auto c = PopLogin(popPort, "skipper+cook", "c00k");
  EXPECT_EQ(c->Cmd("STAT"), "+OK 2 36\r\n");
  c->Cmd("QUIT");
}

// A sub-account list cut short (the account stored last lost) is known only
// as far as it was read whole: a mail for a tag it may have lost is not
// stored in the main user's spool but refused for now, the client told to
// try again; the accounts read whole and the main user get theirs. Saved
// again, the list is whole and the account gets its mail.
TEST_F(SMTPServer, ADamagedSubAccountListStoresNoMailItCannotPlace) {
  const wxString list = CSubAccounts().GetSubAccFilePath().GetFullPath();
  {
    CSubAccounts subs;
    ASSERT_TRUE(subs.Add("skipper", "cook", "c00k"));
    ASSERT_TRUE(subs.Add("skipper", "deck", "d3ck"));
    ASSERT_TRUE(subs.Write());
  }
  const std::string whole = ReadFileBytes(list);
  ASSERT_TRUE(WriteFileBytes(list, whole.substr(0, whole.size() - 3)));
  int port = StartSMTP();
  const std::string retry = "451 Requested action aborted: local error in processing\r\n";
  struct Case {
    std::string to, reply, folder;
  } cases[] = {
      {"skipper+deck@" + domain, retry, ""},
      {"skipper+news@" + domain, retry, ""},
      {"skipper+cook@" + domain, "250 Ok\r\n", "Skipper/cook"},
      {"skipper@" + domain, "250 Ok\r\n", "Skipper"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.to);
      EXPECT_EQ(SendMail(port, "friend@shore.example", {c.to}, "Subject: x\r\n\r\nhi\r\n"), c.reply);
    }
  }
  EXPECT_EQ(Files("Skipper", "*.Mail").size(), 2u);
  EXPECT_EQ(Files("Skipper/cook", "*.Mail").size(), 2u);
  EXPECT_TRUE(Files("Skipper/deck", "*.Mail").empty());
  EXPECT_TRUE(Files("OutBox").empty());
  const std::string log = ReadFileBytes(env.Path("smtp.log"));
  EXPECT_NE(log.find("the mail for skipper+deck is not stored: the sub-account list " + WxToBytes(list) +
                     " was damaged and set aside as " + WxToBytes(list) + ".damaged"),
            std::string::npos)
      << log;
  {
    CSubAccounts subs;
    subs.Read();
    ASSERT_TRUE(subs.Add("skipper", "deck", "d3ck"));
    ASSERT_TRUE(subs.Write());
  }
  EXPECT_EQ(SendMail(port, "friend@shore.example", {"skipper+deck@" + domain}, "Subject: x\r\n\r\nhi\r\n"),
            "250 Ok\r\n");
  EXPECT_EQ(Files("Skipper/deck", "*.Mail").size(), 1u);
  EXPECT_EQ(SendMail(port, "friend@shore.example", {"skipper+news@" + domain}, "Subject: x\r\n\r\nhi\r\n"),
            "250 Ok\r\n");
  EXPECT_EQ(Files("Skipper", "*.Mail").size(), 3u);
}

TEST_F(SMTPServer, RelayRules) {
  SetIni("SMTP", "Relay", "0");
  SetIni("All", "MailingList", "lists.ini");
  ASSERT_TRUE(WriteFileBytes(env.Path("lists.ini"), "[MailingList]\ncrew=all\n"));
  int port = StartSMTP();
  struct Case {
    std::string from, to, reply;
  } cases[] = {
      {"friend@shore.example", "<Skipper@" + domain + ">", "250 Ok\r\n"},
      // Whatever delivery delivers is accepted: any letter case, a "+tag".
      {"friend@shore.example", "<skipper@" + domain + ">", "250 Ok\r\n"},
      {"friend@shore.example", "<SKIPPER@ZENTHAR-SAT.EXAMPLE>", "250 Ok\r\n"},
      {"friend@shore.example", "<skipper+typo@" + domain + ">", "250 Ok\r\n"},
      {"friend@shore.example", "<nobody+typo@" + domain + ">", "550 no such user here\r\n"},
      {"friend@shore.example", "<other@shore.example>", "550 no such user here\r\n"},
      {"friend@shore.example", "<nobody@" + domain + ">", "550 no such user here\r\n"},
      {"friend@shore.example", "<crew@" + domain + ">", "250 Ok\r\n"},
      {"mate@" + domain, "<other@shore.example>", "250 Ok\r\n"},  // a local sender may send out
      {"mate@" + domain, "<bob>", "501 Syntax error in recipient address\r\n"},
      {"mate@" + domain, "bob@shore.example", "501 Syntax error in recipient address\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    auto r = Converse(port, {"HELO me", "MAIL FROM:<" + c.from + ">", "RCPT TO:" + c.to, "QUIT"});
    EXPECT_EQ(r[3], c.reply);
  }
  // ... and delivered where RCPT said.
  for (const std::string& to : {"SKIPPER@" + domain, "skipper+typo@" + domain}) {
    size_t before = Files("Skipper", "*.Mail").size();
    EXPECT_EQ(SendMail(port, "friend@shore.example", {to}, "Subject: x\r\n\r\nhi\r\n"), "250 Ok\r\n") << to;
    EXPECT_EQ(Files("Skipper", "*.Mail").size(), before + 1) << to;
  }
  EXPECT_TRUE(Files("OutBox").empty());

  // With relaying on, anything goes, but only for permitted peers.
  SetIni("SMTP", "Relay", "1");
  EXPECT_EQ(Converse(port, {"HELO me", "MAIL FROM:<a@b.example>", "RCPT TO:<c@d.example>"})[3], "250 Ok\r\n");
  struct Peer {
    const char* from;
    const char* net;
    std::string reply;
  } peers[] = {
      {"127.0.0.2", "0.0.0.0", "550 relay denied\r\n"},
      {"127.0.0.2", "127.0.0.0", "250 Ok\r\n"},
      {"127.0.0.2", "127.0.5.0", "550 relay denied\r\n"},
      {"127.0.5.9", "127.0.5.0", "250 Ok\r\n"},
  };
  for (const Peer& p : peers) {
    SCOPED_TRACE(std::string(p.from) + " in " + p.net);
    SetIni("SMTP", "RelayNetAddr", p.net);
    Client c(port, p.from);
    ASSERT_TRUE(c.Connected());
    c.Line();
    EXPECT_EQ(c.Cmd("HELO me"), p.reply);
    EXPECT_EQ(c.Cmd("MAIL FROM:<a@b.example>").substr(0, 3), p.reply == "250 Ok\r\n" ? "250" : "502");
    c.Cmd("QUIT");
  }
}

TEST_F(SMTPServer, CommandsFollowTheSessionStates) {
  int port = StartSMTP();
  // A second greeting is answered and starts the transaction anew.
  std::vector<std::string> r =
      Converse(port, {"MAIL FROM:<a@b.example>", "ehlo me", "RCPT TO:<Skipper@" + domain + ">", "MAIL FROM:<a@b>",
                      "DATA", "HELO again", "RCPT TO:<Skipper@" + domain + ">", "MAIL FROM:<a@b>",
                      "RCPT TO:<Skipper@" + domain + ">", "EHLO third", "DATA", "RSET", "RCPT TO:<x@y>", "NOOP",
                      "QUIT"});
  std::vector<std::string> want = {"220 " + domain + " Tallora Smtp 2.84 SMTP service ready\r\n",
                                   "502 SMTP expecting HELO, try again\r\n",
                                   "250 Ok\r\n",
                                   "503 SMTP expecting MAIL FROM, try again\r\n",
                                   "250 Ok\r\n",
                                   "501 Receiver list empty, please send RCPT TO\r\n",
                                   "250 Ok\r\n",
                                   "503 SMTP expecting MAIL FROM, try again\r\n",
                                   "250 Ok\r\n",
                                   "250 Ok\r\n",
                                   "250 Ok\r\n",
                                   "503 SMTP expecting MAIL FROM, try again\r\n",
                                   "250 Ok\r\n",
                                   "503 SMTP expecting MAIL FROM, try again\r\n",
                                   "250 Ok\r\n",
                                   "221 " + domain + " SMTP service closing, thank you.\r\n"};
  EXPECT_EQ(r, want);
  EXPECT_TRUE(Files("Skipper", "*.Mail").empty());

  // Commands are lines, however the bytes arrive: split across writes, or
  // several in one write.
  Client c(port);
  c.Line();
  c.Send("HE");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.Send("LO split\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.Send("\n");
  EXPECT_EQ(c.Line(), "250 Ok\r\n");
  c.Send("NOOP\r\nMAIL FROM:<a@b.example>\r\nRCPT TO:<Skipper@" + domain + ">\r\n");
  EXPECT_EQ(c.Line() + c.Line() + c.Line(), "250 Ok\r\n250 Ok\r\n250 Ok\r\n");
  c.Send(std::string(3000, 'X') + "\r\n");
  EXPECT_EQ(c.Line(), "500 Line too long\r\n");
  EXPECT_EQ(c.Cmd("QUIT").substr(0, 4), "221 ");
}

// The recipients of one message are bounded, so a client cannot grow the
// session's memory without end; the ones accepted still get the mail.
TEST_F(SMTPServer, RecipientsOfOneMessageAreBounded) {
  int port = StartSMTP();
  Client c(port);
  c.Line();
  c.Cmd("HELO me");
  c.Cmd("MAIL FROM:<Skipper@" + domain + ">");
  std::string rcpts;
  for (int i = 0; i < 1001; ++i) rcpts += "RCPT TO:<crew" + std::to_string(i) + "@shore.example>\r\n";
  c.Send(rcpts);
  int accepted = 0;
  std::string last;
  for (int i = 0; i < 1001; ++i) {
    last = c.Line();
    if (last == "250 Ok\r\n") ++accepted;
  }
  EXPECT_EQ(accepted, 1000);
  EXPECT_EQ(last, "452 Too many recipients\r\n");
  EXPECT_EQ(c.Cmd("DATA").substr(0, 3), "354");
  c.Send("Subject: many\r\n\r\nhi\r\n.\r\n");
  EXPECT_EQ(c.Line(), "250 Ok\r\n");
  EXPECT_EQ(c.Cmd("QUIT").substr(0, 4), "221 ");
  std::vector<std::string> out = Files("OutBox", "*.Mail");
  ASSERT_EQ(out.size(), 1u);
  std::string stored = ReadFileBytes(env.Path("OutBox/" + out[0]));
  std::string forward = stored.substr(0, stored.find('\n'));
  EXPECT_NE(forward.find("<crew999@shore.example>"), std::string::npos);
  EXPECT_EQ(forward.find("<crew1000@shore.example>"), std::string::npos);
}

// A mailbox gets one copy of a message, however many of its recipients lead
// there: the same address again, in other letter case, or through an alias.
TEST_F(SMTPServer, AMailboxGetsOneCopyHoweverOftenItIsNamed) {
  SetIni("All", "Alias", "alias.ini");
  ASSERT_TRUE(WriteFileBytes(env.Path("alias.ini"), "[Alias]\nfirstmate=mate\n"));
  int port = StartSMTP();
  StoreLog log(env.DataDir(), {"mate", "OutBox"});
  Client c(port);
  c.Line();
  c.Cmd("HELO me");
  c.Cmd("MAIL FROM:<friend@shore.example>");
  const std::string spellings[] = {"mate@" + domain, "MATE@" + domain, "mate@Zenthar-Sat.Example",
                                   "firstmate@" + domain};
  std::string rcpts;
  for (int i = 0; i < 1000; ++i) rcpts += "RCPT TO:<" + spellings[i % 4] + ">\r\n";
  c.Send(rcpts);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(c.Line(), "250 Ok\r\n") << i;
  EXPECT_EQ(c.Cmd("DATA").substr(0, 4), "354 ");
  c.Send(Sample().wire + ".\r\n");
  EXPECT_EQ(c.Line(), "250 Ok\r\n");
  c.Cmd("QUIT");
  std::vector<std::string> spool = Files("mate");
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_EQ(ReadFileBytes(env.Path("mate/" + spool[0])), Sample().stored);
  // One copy written and flushed, one name given, one folder flushed.
  std::vector<std::string> events = log.Events();
  EXPECT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
  EXPECT_EQ(std::count(events.begin(), events.end(), "name mate/" + spool[0]), 1);
  EXPECT_TRUE(Files("OutBox").empty());
}

TEST_F(SMTPServer, LongLinesAndLargeMessagesArriveWhole) {
  int port = StartSMTP();
  // Lines far longer than the pieces the server moves, blanks at piece borders.
  std::string longLine(300000, 'a');
  for (size_t i = 65530; i < longLine.size(); i += 65536) longLine.replace(i, 10, "          ");
  std::string body = "Subject: big\n\n" + longLine + "\n" + ".hidden dot\n" + std::string(200000, ' ') + "x  \n";
  for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + "\n";
  std::string wire, stored;
  size_t start = 0;
  while (start < body.size()) {
    size_t lf = body.find('\n', start);
    std::string l = body.substr(start, lf - start);
    wire += (l[0] == '.' ? "." : "") + l + "  \r\n";
    stored += l + "  \n";
    start = lf + 1;
  }
  // A CR that ends one piece of a line: a CRLF split across pieces still
  // ends the line; a CR that no LF follows stays.
  wire += std::string(65535, 'c') + "\r\n" + std::string(65535, 'd') + "\rX\r\n";
  stored += std::string(65535, 'c') + "\n" + std::string(65535, 'd') + "\rX\n";
  ASSERT_EQ(SendMail(port, "a@b.example", {"mate@" + domain}, wire), "250 Ok\r\n");
  std::vector<std::string> spool = Files("mate", "*.Mail");
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_TRUE(ReadFileBytes(env.Path("mate/" + spool[0])) == stored);
}

// A message line keeps every byte but its CRLF: a flowed paragraph's soft
// breaks, a signature's separator and a signed part depend on trailing blanks.
TEST_F(SMTPServer, MessageLinesKeepTheirTrailingBlanks) {
  int port = StartSMTP(), popPort = StartPOP();
  const std::string wire =
      "Subject: flowed\r\nContent-Type: text/plain; format=flowed\r\n\r\n"
      "A flowed line \r\ncontinues here.\r\n\r\n"
      "-- \r\nSkipper\t\r\n"
      "signed text ends in a tab\t \t\r\n";
  std::string stored = wire;
  for (size_t at; (at = stored.find("\r\n")) != std::string::npos;) stored.erase(at, 1);
  ASSERT_EQ(SendMail(port, "a@b.example", {"mate@" + domain}, wire), "250 Ok\r\n");
  std::vector<std::string> spool = Files("mate", "*.Mail");
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_EQ(ReadFileBytes(env.Path("mate/" + spool[0])), stored);
  auto c = PopLogin(popPort, "mate", "m8");
  EXPECT_EQ(c->Cmd("RETR 1"), "+OK mail data follows.\r\n");
  EXPECT_EQ(c->Multi(), wire);
  c->Cmd("QUIT");
}

// Only CRLF "." CRLF ends the data. A "." line after a bare LF, or one with
// anything else before its CRLF, is part of the message: the commands after
// it never start a second mail under a sender that did not send it.
TEST_F(SMTPServer, OnlyCrlfDotCrlfEndsTheData) {
  int port = StartSMTP();
  const std::string smuggled = "MAIL FROM:<Skipper@" + domain + ">\r\nRCPT TO:<Skipper@" + domain +
                               ">\r\nDATA\r\nSubject: SMUGGLED\r\n\r\nevil\r\n";
  const char* fakeEnds[] = {"\n.\n", "\n.\r\n", "\r\n.\n", "\r\n. \r\n", "\r\n.\r\r\n"};
  size_t mails = 0;
  for (const char* fake : fakeEnds) {
    SCOPED_TRACE(::testing::PrintToString(std::string(fake)));
    Client c(port);
    c.Line();
    c.Cmd("HELO me");
    c.Cmd("MAIL FROM:<friend@shore.example>");
    c.Cmd("RCPT TO:<mate@" + domain + ">");
    EXPECT_EQ(c.Cmd("DATA").substr(0, 4), "354 ");
    c.Send("Subject: real\r\n\r\nhello" + std::string(fake) + smuggled + ".\r\n");
    EXPECT_EQ(c.Line(), "250 Ok\r\n");
    // The next reply is QUIT's: no other reply was owed.
    EXPECT_EQ(c.Cmd("QUIT"), "221 " + domain + " SMTP service closing, thank you.\r\n");
    std::vector<std::string> spool = Files("mate", "*.Mail");
    ASSERT_EQ(spool.size(), ++mails);
    // The whole attempt is one mail's text.
    for (const std::string& name : spool) {
      std::string text = ReadFileBytes(env.Path("mate/" + name));
      EXPECT_EQ(text.rfind("Subject: real\n\nhello", 0), 0u);
      EXPECT_NE(text.find("Subject: SMUGGLED\n\nevil\n"), std::string::npos);
    }
  }
  EXPECT_TRUE(Files("Skipper").empty());
}

TEST_F(SMTPServer, BrokenOrRefusedMailLeavesNothingBehind) {
  int port = StartSMTP();
  // A client that goes away in the middle of the data.
  {
    Client c(port);
    c.Line();
    c.Cmd("HELO me");
    c.Cmd("MAIL FROM:<a@b.example>");
    c.Cmd("RCPT TO:<far@away.example>");
    EXPECT_EQ(c.Cmd("DATA").substr(0, 4), "354 ");
    c.Send("Subject: cut\r\n\r\npart of it\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
  EXPECT_TRUE(Files("OutBox").empty());
  EXPECT_NE(ReadFileBytes(env.Path("smtp.log")).find("Error getting mail from me"), std::string::npos);

  // A spool copy that cannot be made: the message is refused whole, the
  // client is told to try again, and the remote part is not sent either.
  ASSERT_TRUE(WriteFileBytes(env.Path("mate"), "a file where the spool folder belongs"));
  {
    Client c(port);
    c.Line();
    c.Cmd("HELO me");
    c.Cmd("MAIL FROM:<a@b.example>");
    c.Cmd("RCPT TO:<far@away.example>");
    c.Cmd("RCPT TO:<mate@" + domain + ">");
    c.Cmd("DATA");
    c.Send("Subject: x\r\n\r\ny\r\n.\r\n");
    EXPECT_EQ(c.Line(), "451 Requested action aborted: local error in processing\r\n");
    // The session goes on with the next message.
    EXPECT_EQ(c.Cmd("MAIL FROM:<a@b.example>"), "250 Ok\r\n");
    c.Cmd("RCPT TO:<far@away.example>");
    c.Cmd("DATA");
    c.Send("Subject: x\r\n\r\ny\r\n.\r\n");
    EXPECT_EQ(c.Line(), "250 Ok\r\n");
    c.Cmd("QUIT");
  }
  EXPECT_EQ(Files("OutBox").size(), 1u);
  EXPECT_NE(ReadFileBytes(env.Path("tallora.log")).find("not stored"), std::string::npos);

  // An outbox that cannot be written: the data is read to its end and refused.
  wxFileName::Rmdir(env.Path("OutBox"), wxPATH_RMDIR_RECURSIVE);
  ASSERT_TRUE(WriteFileBytes(env.Path("OutBox"), "not a folder"));
  EXPECT_EQ(SendMail(port, "a@b.example", {"far@away.example"}, "Subject: x\r\n\r\ny\r\n"),
            "451 Requested action aborted: local error in processing\r\n");
}

// A killed run leaves its unfinished mails in the outbox ("<name>.Mail.In")
// and its hidden copies (".<name>.Mail.In") in the outbox, in the users'
// spools and in their sub-accounts' folders, where nothing reads them: a
// listener's start removes them, but never the one that a session still
// running from before that start is writing, nor a copy into a spool that
// this process is writing now. Files of other names, files of the same look
// in the data folder's other folders (the provider names the restart
// folder's mails, a user's own folders hold what the user keeps there) and
// whatever a link leads to stay.
TEST_F(SMTPServer, AStartRemovesWhatAKilledRunLeftUnfinished) {
  const std::string kept = "0000000300A000003.Mail";
  CSubAccounts subs;
  ASSERT_TRUE(subs.Add("skipper", "cook", "c00k"));
  ASSERT_TRUE(subs.Add("skipper", "mess", "m3ss"));
  ASSERT_TRUE(subs.Write());
  struct Left {
    std::string folder, name;
    bool stays;
  } files[] = {
      {"OutBox", "0000000100A000001.Mail.In", false},
      {"OutBox", ".0000000200A000002.Mail.In", false},
      {"OutBox", kept, true},
      {"OutBox", "Notes.In", true},
      {"OutBox", ".Notes.In", true},
      {"mate", ".0000000400A000004.Mail.In", false},
      {"mate", "0000000500A000005.Mail", true},
      {"mate", ".Notes.In", true},
      {"mate", ".Mail.In", true},
      {"mate", "0000000700A000007.Mail.In", true},
      {"mate/sub1", ".w.Mail.In", true},
      {"mate/sub1", ".w.In", true},
      {"Skipper/cook", ".welcome-1.Mail.In", false},
      {"Skipper/cook", "0000000600A000006.Mail", true},
      {"Skipper/cook", ".Notes.In", true},
      {"tmp", ".note.In", true},
      {"tmp/refused", ".block.In", true},
      {"Folders.mail3", ".kept.Mail.In", true},
      {"Folders.mail3/Kept", ".draft.In", true},
      {"stranger", ".own.Mail.In", true},
  };
  // Folders outside the data folder, reached through links from a spool and
  // from a sub-account's place: what they hold stays.
  const wxString outside = TestEnv::Home() + "/outside", elsewhere = TestEnv::Home() + "/elsewhere";
  for (const wxString& folder : {outside, elsewhere}) {
    wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    ASSERT_TRUE(WriteFileBytes(folder + "/.draft.Mail.In", "Subject: mine\n\n"));
  }
  wxFileName::Mkdir(env.Path("mate"), 0700, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(env.Path("Skipper"), 0700, wxPATH_MKDIR_FULL);
  ASSERT_EQ(::symlink(outside.fn_str(), env.Path("mate/archive").fn_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.fn_str(), env.Path("Skipper/mess").fn_str()), 0);
  std::map<std::string, std::vector<std::string>> staying;
  for (const Left& f : files) {
    wxFileName::Mkdir(env.Path(f.folder), 0700, wxPATH_MKDIR_FULL);
    ASSERT_TRUE(WriteFileBytes(env.Path(f.folder + "/" + f.name), "Subject: left\n\n"));
    // The mail client's tree holds files of its own: only what the table names is looked at there.
    if (f.stays && f.folder.find(".mail3") == std::string::npos) staying[f.folder].push_back(f.name);
  }
  CNewMailFile copying(env.Path("Skipper"), "copying.Mail", 0);
  ASSERT_GE(copying.Fd(), 0);
  staying["Skipper"] = {".copying.Mail.In"};
  int port = StartSMTP();
  for (auto& folder : staying) {
    std::sort(folder.second.begin(), folder.second.end());
    EXPECT_EQ(Files(folder.first), folder.second) << folder.first;
  }
  for (const Left& f : files)
    EXPECT_EQ(wxFileExists(env.Path(f.folder + "/" + f.name)), f.stays) << f.folder << "/" << f.name;
  for (const wxString& folder : {outside, elsewhere}) EXPECT_TRUE(wxFileExists(folder + "/.draft.Mail.In")) << folder;
  EXPECT_TRUE(copying.Finish() && copying.Name()) << copying.Why();
  EXPECT_EQ(Files("Skipper"), std::vector<std::string>{"copying.Mail"});

  Client c(port);
  c.Line();
  c.Cmd("HELO me");
  c.Cmd("MAIL FROM:<a@b.example>");
  c.Cmd("RCPT TO:<far@away.example>");
  ASSERT_EQ(c.Cmd("DATA").substr(0, 4), "354 ");
  c.Send("Subject: across\r\n\r\npart one\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Files("OutBox", "*.Mail.In").size() == 1; }));
  delete smtp;
  smtp = nullptr;
  StartSMTP();
  EXPECT_EQ(Files("OutBox", "*.Mail.In").size(), 1u);
  c.Send("part two\r\n.\r\n");
  EXPECT_EQ(c.Line(), "250 Ok\r\n");
  c.Cmd("QUIT");
  std::vector<std::string> out = Files("OutBox", "*.Mail");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], kept);
  EXPECT_EQ(ReadFileBytes(env.Path("OutBox/" + out[1])),
            "Forward-Path: <far@away.example>\nSubject: across\n\npart one\npart two\n");
  EXPECT_EQ(Files("OutBox", "*.In"), (std::vector<std::string>{".Notes.In", "Notes.In"}));
}

TEST_F(SMTPServer, ListensOnLoopbackOnlyAndItsLogOutlivesTheListener) {
  int port = StartSMTP();
  // /proc/net/tcp lists the listening socket with its local address.
  std::ifstream tcp("/proc/net/tcp");
  std::string line, want = ":" + std::string(wxString::Format("%04X", port).ToStdString()) + " ";
  bool found = false;
  while (std::getline(tcp, line))
    if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos) {
      EXPECT_NE(line.find("0100007F" + want), std::string::npos) << line;
      found = true;
    }
  EXPECT_TRUE(found);

  Client c(port);
  c.Line();
  EXPECT_EQ(c.Cmd("HELO me"), "250 Ok\r\n");
  smtp->Shutdown();
  ASSERT_FALSE(CSMTPServer::IsRunning());
  EXPECT_FALSE(Client(port).Connected());
  // The session still runs and still logs.
  EXPECT_EQ(c.Cmd("NOOP"), "250 Ok\r\n");
  EXPECT_EQ(c.Cmd("QUIT").substr(0, 4), "221 ");
  c.Close();
  ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
  std::string log = ReadFileBytes(env.Path("smtp.log"));
  EXPECT_EQ(log.rfind("SMTP Server v2.84  Servicing domain: " + domain + "\n", 0), 0u);
  size_t end = log.find("SMTP: Server process terminated.");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(log.find("Got NOOP", end), std::string::npos);
  EXPECT_NE(log.find("SMTP: Exiting thread for socket", end), std::string::npos);
}

TEST_F(SMTPServer, TransparentModeStartsASessionForEachStoredMailAndLogin) {
  reg->m_Mail.transread = reg->m_Mail.transwrite = reg->m_Mail.transsilent = true;
  SetMailThreadSleepHook([](int) {});
  int port = StartSMTP(), popPort = StartPOP();
  auto starts = [&] {
    int n = 0;
    for (const RecordedPost& p : env.ctx().Posts()) n += p.target == POST_TO_FRAME && p.id == ID_TOOL_START;
    return n;
  };
  EXPECT_EQ(SendMail(port, "a@b.example", {"far@away.example"}, "Subject: x\r\n\r\ny\r\n"), "250 Ok\r\n");
  EXPECT_EQ(starts(), 1);
  ASSERT_TRUE(WriteFileBytes(env.Path("mate"), "a file where the spool folder belongs"));
  EXPECT_EQ(SendMail(port, "a@b.example", {"mate@" + domain}, "Subject: x\r\n\r\ny\r\n").substr(0, 4), "451 ");
  EXPECT_EQ(starts(), 1);  // nothing stored, nothing to send
  PopLogin(popPort, "Skipper", "sea pw")->Cmd("QUIT");
  EXPECT_EQ(starts(), 2);
  SetMailThreadSleepHook(nullptr);
}

// A recipient is taken only when the address parsed from it is exactly what
// stands between its brackets: a byte that the address lexer drops would
// otherwise deliver the mail to another mailbox, or send it to another address.
TEST_F(SMTPServer, ARecipientIsTakenOnlyExactlyAsWritten) {
  SetIni("SMTP", "Relay", "0");
  int port = StartSMTP();
  struct Case {
    std::string from, to, reply;
  } cases[] = {
      {"friend@shore.example", "<mate\xE4@" + domain + ">", "501 Syntax error in recipient address\r\n"},
      {"friend@shore.example", "<mate)@" + domain + ">", "501 Syntax error in recipient address\r\n"},
      {"friend@shore.example", "<mate\\@" + domain + ">", "501 Syntax error in recipient address\r\n"},
      {"friend@shore.example", "<mate@" + domain + "]>", "501 Syntax error in recipient address\r\n"},
      {"friend@shore.example", "<mate @" + domain + ">", "501 Syntax error in recipient address\r\n"},
      {"friend@shore.example", "<mate(x)@" + domain + ">", "501 Syntax error in recipient address\r\n"},
      {"mate@" + domain, "<bob\xF6@away.example>", "501 Syntax error in recipient address\r\n"},
      {"friend@shore.example", "<mate@" + domain + ">", "250 Ok\r\n"},
      {"mate)@" + domain, "<bob@away.example>", "550 no such user here\r\n"},  // no local sender either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    auto r = Converse(port, {"HELO me", "MAIL FROM:<" + c.from + ">", "RCPT TO:" + c.to, "DATA"});
    EXPECT_EQ(r[3], c.reply);  // an accepted one's DATA is cut off: nothing is stored
  }
  // Nothing refused was delivered or queued for sending.
  EXPECT_TRUE(Files("mate", "*.Mail").empty());
  EXPECT_TRUE(Files("OutBox", "*.Mail").empty());
}

// A source route is ignored: the mail goes to the final address, local or not.
TEST_F(SMTPServer, ASourceRouteIsIgnoredForTheFinalAddress) {
  int port = StartSMTP();
  Message m = Sample();
  EXPECT_EQ(SendMail(port, "friend@shore.example", {"@relay.example:mate@" + domain}, m.wire), "250 Ok\r\n");
  std::vector<std::string> spool = Files("mate", "*.Mail");
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_EQ(ReadFileBytes(env.Path("mate/" + spool[0])), m.stored);
  EXPECT_TRUE(Files("OutBox").empty());

  EXPECT_EQ(SendMail(port, "@hop.example:mate@" + domain, {"@r1.example,@[10.0.0.1]:Bob@Away.example"}, m.wire),
            "250 Ok\r\n");
  std::vector<std::string> out = Files("OutBox");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ReadFileBytes(env.Path("OutBox/" + out[0])), "Forward-Path: <bob@away.example>\n" + m.stored);
}

// "250" after the data comes only once every copy is whole on disk under a
// hidden name, then named, and its folder's entries flushed: the client
// forgets the mail on that reply, and POP3 or the transfer engine may take a
// copy the moment it has its name. A failure before then shows no name at all.
TEST_F(SMTPServer, AMailIsOnDiskBeforeItHasANameAndNamedBeforeTheReply) {
  int port = StartSMTP();
  const std::vector<std::string> folders = {"mate", "Skipper", "OutBox"};
  const std::vector<std::string> to = {"mate@" + domain, "Skipper@" + domain, "far@away.example"};
  {
    StoreLog log(env.DataDir(), folders);
    ASSERT_EQ(SendUnread(port, to, Sample().wire, log), "250 Ok\r\n");
    std::vector<std::string> events = log.Events();
    SCOPED_TRACE(::testing::PrintToString(events));
    // Nothing comes after the reply.
    EXPECT_EQ(events.back(), "reply");
    size_t firstName = events.size(), fileFlushes = 0, names = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      const std::string& e = events[i];
      if (e == "reply") continue;
      if (e.compare(0, 5, "name ") == 0) {
        firstName = std::min(firstName, i);
        ++names;
        // Its folder is flushed after it.
        std::string folder = "flush " + e.substr(5, e.rfind('/') - 5 + 1);
        EXPECT_NE(std::find(events.begin() + (long)i, events.end(), folder), events.end()) << e;
      } else if (e.back() != '/') {
        // A file flushed under its hidden name, before any name appeared.
        EXPECT_LT(i, firstName) << e;
        EXPECT_NE(e.find("/."), std::string::npos) << e;
        ++fileFlushes;
      }
    }
    EXPECT_EQ(names, 3u);
    EXPECT_EQ(fileFlushes, 3u);
  }
  for (const std::string& f : folders) {
    SCOPED_TRACE(f);
    std::vector<std::string> all = Files(f);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].substr(all[0].size() - 5), ".Mail");
  }

  // A copy that cannot be made (Skipper's spool is a file): no name ever
  // appears, nothing is left, and the client is told to try again.
  wxFileName::Rmdir(env.Path("Skipper"), wxPATH_RMDIR_RECURSIVE);
  ASSERT_TRUE(WriteFileBytes(env.Path("Skipper"), "a file where the spool folder belongs"));
  {
    StoreLog log(env.DataDir(), {"mate", "OutBox"});
    EXPECT_EQ(SendMail(port, "a@b.example", to, Sample().wire),
              "451 Requested action aborted: local error in processing\r\n");
    for (const std::string& e : log.Events()) EXPECT_NE(e.compare(0, 5, "name "), 0) << e;
  }
  EXPECT_EQ(Files("mate").size(), 1u);
  EXPECT_EQ(Files("OutBox").size(), 1u);
}

// A folder made for a mail (a user's first spool, a sub-account's inside
// its user's, the outbox) has its own entry flushed in its parent before the
// reply, as the mail's entry is flushed in it: after a power loss the
// acknowledged mail is there, and so is its folder.
TEST_F(SMTPServer, AFolderMadeForAMailIsOnDiskBeforeTheReply) {
  CSubAccounts subs;
  ASSERT_TRUE(subs.Add("skipper", "cook", "c00k"));
  ASSERT_TRUE(subs.Write());
  wxFileName::Mkdir(env.Path("Skipper"), 0700, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(env.Path("OutBox"), 0700, wxPATH_MKDIR_FULL);
  int port = StartSMTP();
  struct Case {
    std::string to, made, parent;
  } cases[] = {
      {"mate@" + domain, "mate", ""},
      {"skipper+cook@" + domain, "Skipper/cook", "Skipper/"},
      {"far@away.example", "OutBox", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    if (c.made == "OutBox") {
      ASSERT_TRUE(wxFileName::Rmdir(env.Path("OutBox")));
    }
    ASSERT_FALSE(wxDirExists(env.Path(c.made)));
    StoreLog log(env.DataDir(), {});
    ASSERT_EQ(SendUnread(port, {c.to}, Sample().wire, log), "250 Ok\r\n");
    std::vector<std::string> events = log.Events();
    auto reply = std::find(events.begin(), events.end(), "reply");
    EXPECT_NE(std::find(events.begin(), reply, "flush " + c.parent), reply) << ::testing::PrintToString(events);
    EXPECT_EQ(Files(c.made, "*.Mail").size(), 1u);
  }
}

// A new mail never takes the name of a file that is there: a run started
// again within the same second names its mails as the run before it did.
// The fixture leaves, in the outbox and in mate's spool, files under the
// names the session takes next (this second's and the next one's).
TEST_F(SMTPServer, ANewMailNeverReplacesAnother) {
  int port = StartSMTP();
  Client c(port);
  c.Line();
  c.Cmd("HELO me");
  c.Cmd("MAIL FROM:<a@b.example>");
  c.Cmd("RCPT TO:<mate@" + domain + ">");
  c.Cmd("RCPT TO:<far@away.example>");
  // The session names the mail after DATA: "%08X%03X%06X" with the time,
  // its socket and the next number of this process's sequence.
  std::string log = ReadFileBytes(env.Path("smtp.log"));
  size_t at = log.rfind("Spawning server thread for socket [");
  ASSERT_NE(at, std::string::npos);
  unsigned sock = (unsigned)atoi(log.c_str() + at + 35);
  std::string probe = wxFileName(CSMTPServer::mkMailFileName(env.DataDir(), sock)).GetName().ToStdString();
  unsigned long now = std::stoul(probe.substr(0, 8), nullptr, 16);
  unsigned long next = std::stoul(probe.substr(probe.size() - 6), nullptr, 16) + 1;
  std::vector<std::string> earlier;
  for (unsigned long t : {now, now + 1}) {
    std::string name = wxString::Format("%08lX%03X%06lX.Mail", t, sock, next).ToStdString();
    for (const char* folder : {"OutBox/", "mate/"}) {
      wxFileName::Mkdir(env.Path(folder), 0700, wxPATH_MKDIR_FULL);
      ASSERT_TRUE(WriteFileBytes(env.Path(folder + name), "Subject: earlier\n\n" + name + "\n"));
      earlier.push_back(folder + name);
    }
  }
  ASSERT_EQ(c.Cmd("DATA").substr(0, 4), "354 ");
  c.Send(Sample().wire + ".\r\n");
  ASSERT_EQ(c.Line(), "250 Ok\r\n");
  c.Cmd("QUIT");
  for (const std::string& e : earlier)
    EXPECT_EQ(ReadFileBytes(env.Path(e)), "Subject: earlier\n\n" + e.substr(e.find('/') + 1) + "\n") << e;
  EXPECT_EQ(Files("OutBox", "*.Mail").size(), 3u);
  std::vector<std::string> spool = Files("mate", "*.Mail");
  ASSERT_EQ(spool.size(), 3u);
  size_t found = 0;
  for (const std::string& n : spool) found += ReadFileBytes(env.Path("mate/" + n)) == Sample().stored;
  EXPECT_EQ(found, 1u);
}

namespace {
// From now on the calling thread, and every thread it starts, finds the
// rename that never replaces unsupported and links refused, as on some FUSE
// file systems. False where this cannot be arranged.
bool RefuseNoReplaceRenameAndLinks() {
#if defined(__x86_64__)
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{(unsigned short)(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}
}  // namespace

// On a file system that refuses both ways of naming a file that never replace
// another, the log says which calls failed on which folder. The spools and
// the outbox are written by this process alone, so a rename checked under
// its lock stores the mail there, still never over another file; a folder
// that others may write gets no name at all.
TEST_F(SMTPServer, WithoutNoReplaceRenameOrLinksTheLogSaysWhyAndMailIsStillStored) {
  bool refused = false;
  std::thread([&] {
    refused = RefuseNoReplaceRenameAndLinks();
    if (refused) smtp = new CSMTPServer(env.ctx().m_IniPath);
  }).join();
  if (!refused) GTEST_SKIP() << "no seccomp filter here";
  ASSERT_TRUE(WaitUntil([] { return CSMTPServer::GetBoundPort() != 0; }));
  int port = CSMTPServer::GetBoundPort();
  EXPECT_EQ(SendMail(port, "a@b.example", {"mate@" + domain, "far@away.example"}, Sample().wire), "250 Ok\r\n");
  std::vector<std::string> spool = Files("mate");
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_EQ(ReadFileBytes(env.Path("mate/" + spool[0])), Sample().stored);
  EXPECT_EQ(Files("OutBox", "*.Mail").size(), 1u);
  std::string log = ReadFileBytes(env.Path("tallora.log"));
  for (const char* folder : {"mate", "OutBox"}) {
    std::string said = "the file system of " + wxFileName::DirName(env.Path(folder)).GetPath().ToStdString() +
                       " refuses the rename that never replaces a file (renameat2: Invalid argument) and links "
                       "(link: Operation not permitted)";
    EXPECT_NE(log.find(said), std::string::npos) << log;
  }

  // The checked rename never replaces a file; elsewhere nothing is named.
  ASSERT_TRUE(WriteFileBytes(env.Path("new"), "new"));
  ASSERT_TRUE(WriteFileBytes(env.Path("there"), "there"));
  std::thread([&] {
    ASSERT_TRUE(RefuseNoReplaceRenameAndLinks());
    EXPECT_FALSE(RenameNoReplace(env.Path("new"), env.Path("there"), true));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(RenameNoReplace(env.Path("new"), env.Path("free"), false));
    EXPECT_EQ(errno, EPERM);
  }).join();
  EXPECT_EQ(ReadFileBytes(env.Path("there")), "there");
  EXPECT_EQ(ReadFileBytes(env.Path("new")), "new");
  EXPECT_FALSE(wxFileExists(env.Path("free")));
  EXPECT_NE(ReadFileBytes(env.Path("tallora.log")).find("cannot be named without risk of replacing another file"),
            std::string::npos);
}

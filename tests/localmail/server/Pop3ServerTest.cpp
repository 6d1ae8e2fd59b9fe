// The local POP3 server over loopback: logins, the session's maildrop as it is
// at login, DELE and QUIT, RETR and TOP framing, and the state file.
#include "ServerFixture.h"

#include "transfer/SubAccounts.h"

namespace {

class Pop3Server : public ServerFixture {
 protected:
  // Three mails in Skipper's spool, oldest first.
  std::vector<std::string> names = {"0000000A00000001.Mail", "0000000B00000002.Mail", "0000000C00000003.Mail"};

  void FillSpool() {
    wxFileName::Mkdir(env.Path("Skipper"), 0700, wxPATH_MKDIR_FULL);
    for (size_t i = 0; i < names.size(); ++i)
      ASSERT_TRUE(WriteFileBytes(env.Path("Skipper/" + names[i]), "Subject: " + std::to_string(i + 1) + "\n\nbody\n"));
  }
  std::string StatePath() { return env.Path("tmp/Skipper.127.0.0.1.pop.st").ToStdString(); }
};

std::string LE32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string Record(const std::string& name, uint32_t size) {
  std::string r(1036, '\0');
  r.replace(2, name.size(), name);
  r.replace(1028, 4, LE32(size));
  return r;
}

}  // namespace

TEST_F(Pop3Server, Logins) {
  CSubAccounts subs;
  ASSERT_TRUE(subs.Add("skipper", "cook", "c00k"));
  ASSERT_TRUE(subs.Write());
  // Listed as a user, but without a password entry.
  ASSERT_TRUE(WriteFileBytes(env.Path("users.ini"), "[User]\nCount=3\nUser0=Skipper\nUser1=mate\nUser2=ghost\n"));
  int port = StartPOP();
  struct Case {
    std::string user, password;
    std::string userReply, passReply;
  } cases[] = {
      {"Skipper", "sea pw", "+OK Username Skipper accepted, send PASS.\r\n", "+OK maildrop Skipper accepted.\r\n"},
      {"SKIPPER", "sea pw  ", "+OK Username SKIPPER accepted, send PASS.\r\n", "+OK maildrop SKIPPER accepted.\r\n"},
      {"Skipper", "Sea pw", "+OK Username Skipper accepted, send PASS.\r\n", "-ERR PASS not valid for USER.\r\n"},
      {"Skipper", "", "+OK Username Skipper accepted, send PASS.\r\n", "-ERR PASS not valid for USER.\r\n"},
      {"ghost", "...", "+OK Username ghost accepted, send PASS.\r\n", "-ERR PASS not valid for USER.\r\n"},
      {"ghost", "", "+OK Username ghost accepted, send PASS.\r\n", "-ERR PASS not valid for USER.\r\n"},
      {"skipper+cook", "c00k", "+OK Username skipper+cook accepted, send PASS.\r\n",
       "+OK maildrop skipper+cook accepted.\r\n"},
      {"skipper+cook", "sea pw", "+OK Username skipper+cook accepted, send PASS.\r\n",
       "-ERR PASS not valid for USER.\r\n"},
      {"nobody", "x", "-ERR No such user here.\r\n", "-ERR Must send USER first.\r\n"},
      {"Postmaster", "", "-ERR No such user here.\r\n", "-ERR Must send USER first.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    Client p(port);
    p.Line();
    EXPECT_EQ(p.Cmd("STAT"), "-ERR Command invalid in this state.\r\n");
    EXPECT_EQ(p.Cmd("USER " + c.user), c.userReply);
    EXPECT_EQ(p.Cmd("PASS " + c.password), c.passReply);
    if (c.passReply[0] == '-' && c.userReply[0] == '+') {  // a refused PASS forgets the user
      EXPECT_EQ(p.Cmd("PASS " + c.password), "-ERR Must send USER first.\r\n");
    }
    p.Cmd("QUIT");
  }
  Client p(port);
  p.Line();
  EXPECT_EQ(p.Cmd("USER mate"), "+OK Username mate accepted, send PASS.\r\n");
  EXPECT_EQ(p.Cmd("USER Skipper"), "-ERR Command invalid in this state.\r\n");
  EXPECT_EQ(p.Cmd("QUIT"), "+OK " + domain + " POP3 service closing (0 msgs left), thank you.\r\n");

  // The password is never written to the log, in any state.
  auto s = PopLogin(port, "mate", "m8");
  s->Cmd("PASS again-secret");
  s->Cmd("QUIT");
  ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
  std::string log = ReadFileBytes(env.Path("pop3.log"));
  EXPECT_EQ(log.rfind("POP3 Server v2.84  Servicing domain: " + domain + "\n", 0), 0u);
  EXPECT_NE(log.find("Got PASS\n"), std::string::npos);
  for (const char* secret : {"sea pw", "c00k", "m8", "again-secret"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
}

TEST_F(Pop3Server, DeleThenQuitRemovesExactlyTheChosenMails) {
  FillSpool();
  int port = StartPOP();
  auto c = PopLogin(port, "Skipper", "sea pw");
  EXPECT_EQ(c->Cmd("LIST"), "+OK scan listing follows.\r\n");
  EXPECT_EQ(c->Multi(), "1 20\r\n2 20\r\n3 20\r\n");  // the octets RETR sends: CRLF line ends
  // Mail that arrives during the session is not part of it.
  ASSERT_TRUE(WriteFileBytes(env.Path("Skipper/0000000D00000004.Mail"), "Subject: new\n\nx\n"));
  EXPECT_EQ(c->Cmd("DELE 2"), "+OK message 2 deleted.\r\n");
  EXPECT_EQ(c->Cmd("DELE 2"), "-ERR message 2 already deleted.\r\n");
  EXPECT_EQ(c->Cmd("DELE 4"), "-ERR no such message\r\n");
  // Numbers stay: the listing and STAT leave the marked message out.
  EXPECT_EQ(c->Cmd("STAT"), "+OK 2 40\r\n");
  EXPECT_EQ(c->Cmd("LIST 2"), "-ERR message 2 is deleted.\r\n");
  EXPECT_EQ(c->Cmd("RETR 2"), "-ERR message 2 deleted.\r\n");
  EXPECT_EQ(c->Cmd("UIDL"), "+OK scan listing follows.\r\n");
  EXPECT_EQ(c->Multi(), "1 0000000A00000001\r\n3 0000000C00000003\r\n");
  EXPECT_EQ(c->Cmd("RSET"), "+OK maildrop has 3 messages.\r\n");
  EXPECT_EQ(c->Cmd("LIST 2"), "+OK 2 20\r\n");
  EXPECT_EQ(c->Cmd("DELE 3"), "+OK message 3 deleted.\r\n");
  EXPECT_EQ(c->Cmd("DELE 1"), "+OK message 1 deleted.\r\n");
  EXPECT_EQ(c->Cmd("NOOP"), "+OK\r\n");
  EXPECT_EQ(c->Cmd("XTND"), "-ERR Invalid Command.\r\n");
  EXPECT_EQ(c->Cmd("QUIT"), "+OK " + domain + " POP3 service closing (1 msgs left), thank you.\r\n");
  EXPECT_EQ(Files("Skipper", "*.Mail"), (std::vector<std::string>{names[1], "0000000D00000004.Mail"}));

  // A session that ends without QUIT deletes nothing.
  auto d = PopLogin(port, "Skipper", "sea pw");
  EXPECT_EQ(d->Cmd("DELE 1"), "+OK message 1 deleted.\r\n");
  d->Close();
  ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
  EXPECT_EQ(Files("Skipper", "*.Mail").size(), 2u);
}

TEST_F(Pop3Server, RetrAndTopAlwaysEndWithADot) {
  wxFileName::Mkdir(env.Path("Skipper"), 0700, wxPATH_MKDIR_FULL);
  // CRLF and bare CR line ends, a dotted header line, no line end at the end.
  ASSERT_TRUE(WriteFileBytes(env.Path("Skipper/01.Mail"),
                             "Subject: a\r\n.Odd: header\rX: y\n\n.one\n..two\nthree\n.\nlast"));
  ASSERT_TRUE(WriteFileBytes(env.Path("Skipper/02.Mail"), "Subject: no body\n"));
  int port = StartPOP();
  auto c = PopLogin(port, "Skipper", "sea pw");
  // RETR works as the first command: the maildrop is made at login.
  EXPECT_EQ(c->Cmd("RETR 1"), "+OK mail data follows.\r\n");
  EXPECT_EQ(c->Multi(), "Subject: a\r\n..Odd: header\r\nX: y\r\n\r\n..one\r\n...two\r\nthree\r\n..\r\nlast\r\n");
  struct Case {
    std::string cmd, first, rest;
  } cases[] = {
      {"TOP 1 0", "+OK mail data follows.\r\n", "Subject: a\r\n..Odd: header\r\nX: y\r\n\r\n"},
      {"TOP 1 2", "+OK mail data follows.\r\n", "Subject: a\r\n..Odd: header\r\nX: y\r\n\r\n..one\r\n...two\r\n"},
      {"TOP 1 99", "+OK mail data follows.\r\n",
       "Subject: a\r\n..Odd: header\r\nX: y\r\n\r\n..one\r\n...two\r\nthree\r\n..\r\nlast\r\n"},
      {"TOP 2 5", "+OK mail data follows.\r\n", "Subject: no body\r\n"},
      {"TOP 1", "-ERR TOP needs a message number and a line count.\r\n", ""},
      {"TOP 1 -3", "-ERR TOP needs a message number and a line count.\r\n", ""},
      {"TOP 3 1", "-ERR no such message\r\n", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cmd);
    EXPECT_EQ(c->Cmd(k.cmd), k.first);
    if (k.first[0] == '+') {
      EXPECT_EQ(c->Multi(), k.rest);
    }
  }
  // A message that vanished after the listing, or that is no longer a file,
  // is refused whole: an empty answer would pass for the message, and the
  // client would then delete mail it never got.
  wxRemoveFile(env.Path("Skipper/02.Mail"));
  EXPECT_EQ(c->Cmd("RETR 2"), "-ERR message cannot be read.\r\n");
  EXPECT_EQ(c->Cmd("TOP 2 1"), "-ERR message cannot be read.\r\n");
  wxRemoveFile(env.Path("Skipper/01.Mail"));
  ASSERT_TRUE(wxMkdir(env.Path("Skipper/01.Mail")));
  EXPECT_EQ(c->Cmd("RETR 1"), "-ERR message cannot be read.\r\n");
  EXPECT_EQ(c->Cmd("NOOP"), "+OK\r\n");
  EXPECT_EQ(c->Cmd("QUIT").substr(0, 4), "+OK ");
}

TEST_F(Pop3Server, EmptySpool) {
  int port = StartPOP();
  auto c = PopLogin(port, "mate", "m8");
  EXPECT_EQ(c->Cmd("STAT"), "+OK 0 0\r\n");
  EXPECT_EQ(c->Cmd("LIST"), "+OK scan listing follows.\r\n");
  EXPECT_EQ(c->Line(), ".\r\n");
  EXPECT_EQ(c->Cmd("QUIT"), "+OK " + domain + " POP3 service closing (0 msgs left), thank you.\r\n");
  EXPECT_FALSE(wxFileExists(env.Path("tmp/mate.127.0.0.1.pop.st")));
}

// A command about one message answers in one line when the maildrop has no
// such message, 0 and numbers too large included: a listing there would put
// every later reply one step late.
TEST_F(Pop3Server, ANumberNotInTheMaildropGetsOneLine) {
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty maildrop" : "three messages");
    if (!empty) FillSpool();
    int port = StartPOP();
    auto c = PopLogin(port, empty ? "mate" : "Skipper", empty ? "m8" : "sea pw");
    for (const char* cmd : {"LIST 0", "UIDL 0", "RETR 0", "TOP 0 1", "DELE 0", "LIST 4", "UIDL 1x", "RETR 9",
                            "TOP 4 0", "DELE 99999999999", "LIST 99999999999999999999", "UIDL -1", "LIST +1",
                            "RETR", "DELE", "UIDL 4"}) {
      SCOPED_TRACE(cmd);
      EXPECT_EQ(c->Cmd(cmd), "-ERR no such message\r\n");
      EXPECT_EQ(c->Cmd("NOOP"), "+OK\r\n");  // the next reply is the next command's
    }
    EXPECT_EQ(c->Cmd("STAT"), empty ? "+OK 0 0\r\n" : "+OK 3 60\r\n");
    EXPECT_EQ(c->Cmd("QUIT").substr(0, 4), "+OK ");
    c->Close();
    ASSERT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
  }
}

// A session's maildrop is the spool as it is at login: it never lists a mail
// that is gone, and it sees every mail there, whatever an earlier session
// from the same address left in its state file.
TEST_F(Pop3Server, EachSessionSeesTheSpoolAsItIsAtLogin) {
  FillSpool();
  int port = StartPOP();
  {
    auto a = PopLogin(port, "Skipper", "sea pw");
    EXPECT_EQ(a->Cmd("LIST"), "+OK scan listing follows.\r\n");
    EXPECT_EQ(a->Multi(), "1 20\r\n2 20\r\n3 20\r\n");
    EXPECT_EQ(a->Cmd("DELE 1"), "+OK message 1 deleted.\r\n");
    EXPECT_EQ(a->Cmd("QUIT"), "+OK " + domain + " POP3 service closing (2 msgs left), thank you.\r\n");
  }
  ASSERT_TRUE(WriteFileBytes(env.Path("Skipper/0000000D00000004.Mail"), "Subject: new\n\nx\n"));
  for (const char* first : {"TOP 1 0", "DELE 3"}) {
    SCOPED_TRACE(first);
    auto b = PopLogin(port, "Skipper", "sea pw");
    if (first[0] == 'T') {
      EXPECT_EQ(b->Cmd(first), "+OK mail data follows.\r\n");
      EXPECT_EQ(b->Multi(), "Subject: 2\r\n\r\n");
      EXPECT_EQ(b->Cmd("STAT"), "+OK 3 59\r\n");
      EXPECT_EQ(b->Cmd("UIDL"), "+OK scan listing follows.\r\n");
      EXPECT_EQ(b->Multi(), "1 0000000B00000002\r\n2 0000000C00000003\r\n3 0000000D00000004\r\n");
      EXPECT_EQ(b->Cmd("QUIT"), "+OK " + domain + " POP3 service closing (3 msgs left), thank you.\r\n");
    } else {
      // The new mail is the third: the one deleted.
      EXPECT_EQ(b->Cmd(first), "+OK message 3 deleted.\r\n");
      EXPECT_EQ(b->Cmd("QUIT"), "+OK " + domain + " POP3 service closing (2 msgs left), thank you.\r\n");
    }
  }
  EXPECT_EQ(Files("Skipper", "*.Mail"), (std::vector<std::string>{names[1], names[2]}));
}

TEST_F(Pop3Server, StateFileIsWrittenAndNeverTrusted) {
  FillSpool();
  int port = StartPOP();
  {
    auto c = PopLogin(port, "Skipper", "sea pw");
    c->Cmd("STAT");
    c->Cmd("QUIT");
  }
  EXPECT_TRUE(ReadFileBytes(StatePath()) ==
              LE32(3) + Record(names[0], 20) + Record(names[1], 20) + Record(names[2], 20));

  // What a state file says never steers a session: the list comes from the spool.
  ASSERT_TRUE(WriteFileBytes(env.Path("victim.Mail"), "not in any spool"));
  std::string longName(1024, 'a');
  std::string bad[] = {
      LE32(1) + Record("../victim.Mail", 19),
      LE32(1) + Record("Skipper.127.0.0.1.pop.st", 19),
      LE32(1) + Record(".hidden.Mail", 19),
      LE32(1) + Record("x.Mail", 19).replace(2, 1024, longName),
      LE32(0x7FFFFFFF) + Record(names[0], 19),
      LE32(2) + Record(names[0], 19),
      LE32(0xFFFFFFFF),
      "ab",
  };
  for (const std::string& b : bad) {
    ASSERT_TRUE(WriteFileBytes(StatePath(), b));
    auto c = PopLogin(port, "Skipper", "sea pw");
    EXPECT_EQ(c->Cmd("DELE 1"), "+OK message 1 deleted.\r\n");
    EXPECT_EQ(c->Cmd("RSET"), "+OK maildrop has 3 messages.\r\n");
    c->Cmd("QUIT");
  }
  EXPECT_TRUE(wxFileExists(env.Path("victim.Mail")));
  EXPECT_EQ(Files("Skipper", "*.Mail").size(), 3u);
}

// STAT and LIST give each message's size in octets as RETR carries it: every
// line ended by CRLF, the dots of byte-stuffing not counted. Clients decide
// by these sizes what to fetch, and check what they got against them.
TEST_F(Pop3Server, SizesAreTheOctetsThatRetrCarries) {
  wxFileName::Mkdir(env.Path("Skipper"), 0700, wxPATH_MKDIR_FULL);
  const std::string files[] = {
      "Subject: lf\n\nbody\n",
      "Subject: crlf\r\n\r\nbody\r\n",
      "Subject: cr\r\rbody\r",
      "Subject: dots\n\n.\n..\n.x\n",
      "Subject: no end\n\nlast",
      "",
      "Subject: mixed\r\n\nCR LF\n\rtext\r\n",
  };
  for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i)
    ASSERT_TRUE(WriteFileBytes(env.Path("Skipper/" + std::to_string(10 + i) + ".Mail"), files[i]));
  int port = StartPOP();
  auto c = PopLogin(port, "Skipper", "sea pw");
  long total = 0;
  for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
    SCOPED_TRACE(files[i]);
    int n = (int)i + 1;
    EXPECT_EQ(c->Cmd("RETR " + std::to_string(n)), "+OK mail data follows.\r\n");
    std::string sent = c->Multi(), unstuffed;
    for (size_t pos = 0; pos < sent.size();) {
      size_t end = sent.find("\r\n", pos) + 2;
      std::string line = sent.substr(pos, end - pos);
      unstuffed += line.compare(0, 2, "..") == 0 ? line.substr(1) : line;
      pos = end;
    }
    EXPECT_EQ(c->Cmd("LIST " + std::to_string(n)), "+OK " + std::to_string(n) + " " +
                                                       std::to_string(unstuffed.size()) + "\r\n");
    total += (long)unstuffed.size();
  }
  EXPECT_EQ(c->Cmd("STAT"), "+OK 7 " + std::to_string(total) + "\r\n");
  c->Cmd("QUIT");
}

// A maildrop in use by one session is locked for every other: a second PASS
// is refused until the first session ends, by QUIT or by a dropped connection.
TEST_F(Pop3Server, AMaildropServesOneSessionAtATime) {
  FillSpool();
  int port = StartPOP();
  auto first = PopLogin(port, "Skipper", "sea pw");
  EXPECT_EQ(first->Cmd("DELE 1"), "+OK message 1 deleted.\r\n");
  Client second(port);
  second.Line();
  EXPECT_EQ(second.Cmd("USER skipper").substr(0, 3), "+OK");
  EXPECT_EQ(second.Cmd("PASS sea pw"), "-ERR maildrop already locked\r\n");
  EXPECT_EQ(second.Cmd("STAT"), "-ERR Command invalid in this state.\r\n");
  PopLogin(port, "mate", "m8")->Cmd("QUIT");  // other maildrops are free
  EXPECT_EQ(first->Cmd("QUIT"), "+OK " + domain + " POP3 service closing (2 msgs left), thank you.\r\n");
  // Released at QUIT: the second session sees the maildrop as the first left it.
  EXPECT_EQ(second.Cmd("USER Skipper").substr(0, 3), "+OK");
  EXPECT_EQ(second.Cmd("PASS sea pw"), "+OK maildrop Skipper accepted.\r\n");
  EXPECT_EQ(second.Cmd("STAT"), "+OK 2 40\r\n");

  // Released when the connection drops, without QUIT.
  Client third(port);
  third.Line();
  EXPECT_EQ(third.Cmd("USER Skipper").substr(0, 3), "+OK");
  EXPECT_EQ(third.Cmd("PASS sea pw"), "-ERR maildrop already locked\r\n");
  second.Close();
  EXPECT_TRUE(WaitUntil([&] {
    third.Cmd("USER Skipper");
    return third.Cmd("PASS sea pw") == "+OK maildrop Skipper accepted.\r\n";
  }));
  EXPECT_EQ(third.Cmd("STAT"), "+OK 2 40\r\n");
  EXPECT_EQ(third.Cmd("QUIT"), "+OK " + domain + " POP3 service closing (2 msgs left), thank you.\r\n");
}

// The per-file strategy against the test provider: upload batches of
// [Mail] writepipe files, download batches of [Mail] readpipe files, mails
// deleted only after the server took their batch, "ACK" only for a batch that
// arrived and decompressed whole, and every message sent or delivered once.
#include "transfer/MailSessionFixture.h"

#include "core/RestartFolder.h"
#include "peers/RegularProvider.h"
#include "support/FifoWait.h"
#include "support/FullDisk.h"
#include "support/PlantedFiles.h"
#include "transfer/MailRegular.h"
#include "transfer/SubAccounts.h"

#include "support/Wait.h"
#include "core/EndWaits.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

class Regular : public MailSession {
 protected:
  ~Regular() override { StopProvider(); }  // before `files` goes
  RegularProvider files{server};
  std::map<std::string, std::string> sent;  // outbox name -> bytes
  std::atomic<CMailRegular*> current{nullptr};  // the session under way, for cancel hooks

  void Pipes(unsigned write, unsigned read) {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.writepipe = write;
    reg->m_Mail.readpipe = read;
    reg->m_Mail.blockrestart = false;
    reg->WriteSatInfo();  // the writer that keeps these four [Mail] keys
  }

  void FillOutbox(int count) {
    for (int i = 0; i < count; ++i) {
      std::string name = "R" + std::to_string(100 + i) + ".Mail";
      std::string text = MailText("skipper@sat.example", "shore" + std::to_string(i) + "@land.example",
                                  "Noon " + std::to_string(i), "Position and news " + std::to_string(i) + " \xFE\n");
      PutOutbox(name, text);
      sent[name] = text;
    }
  }

  static std::string Incoming(int i) {
    return MailText("friend@land.example", "alice@sat.example", "Letter " + std::to_string(i),
                    "Body of letter " + std::to_string(i) + "\n");
  }
  // Drops a user's record of the files delivered before their "ACK".
  void ForgetDelivered(const std::string& user) {
    wxRemoveFile(Tmp() + user + restart_files::kDeliveredSuffix);
  }
  void QueueForAlice(int count) {
    for (int i = 0; i < count; ++i) files.Queue("alice", "F" + std::to_string(i), Incoming(i));
  }

  bool Run(bool send, bool receive, std::string* failure = nullptr) {
    CMailRegular m(nullptr, false);
    current = &m;
    bool ok = true;
    try {
      m.Connect();
      if (send) m.SendMail();
      if (receive) m.ReceiveMail();
      m.Disconnect();
    } catch (CBlockingSocketException* e) {
      if (failure) *failure = WxToBytes(e->GetErrorMessage());
      e->Delete();
      ok = false;
    } catch (int) {
      ok = false;
    }
    current = nullptr;
    return ok;
  }

  std::vector<std::string> Kinds() {
    std::vector<std::string> out;
    for (const std::string& e : files.Events()) out.push_back(e.substr(0, e.find(' ')));
    return out;
  }

  // Every outbox mail reached the server exactly once, byte for byte.
  void ExpectEachSentOnce() {
    std::map<std::string, int> seen;
    for (const RegularProvider::Upload& u : files.Uploaded()) {
      ASSERT_GT(u.name.size(), 4u);
      std::string mailName = u.name.substr(0, u.name.size() - 4);
      ++seen[mailName];
      EXPECT_EQ(u.plain, sent[mailName]) << u.name;
    }
    for (const auto& s : sent) EXPECT_EQ(seen[s.first], 1) << s.first;
    EXPECT_EQ(OutboxCount(), 0u);
    for (const auto& s : sent) EXPECT_FALSE(wxFileExists(Tmp() + s.first + ".bz2"));
  }

  // Alice's spool holds exactly letters first..last, once each.
  void ExpectAliceHas(int count) {
    std::map<std::string, std::string> spool = Spool("alice");
    EXPECT_EQ(spool.size(), (size_t)count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(spool["F" + std::to_string(i) + ".Mail"], Incoming(i)) << i;
  }
};

struct PipeCase {
  unsigned writepipe;
  int mails;
  std::vector<std::string> events;
};

TEST_F(Regular, UploadBatchesFollowWritepipe) {
  const std::vector<PipeCase> cases = {
      {1, 3, {"wp", "send", "reply", "wp", "send", "reply", "wp", "send", "reply"}},
      {0, 3, {"wp", "send", "send", "send", "reply"}},
      {2, 5, {"wp", "send", "send", "reply", "wp", "send", "send", "reply", "wp", "send", "reply"}},
  };
  for (const PipeCase& c : cases) {
    TestProvider srv;
    srv.UseForSessions(5, 5);
    srv.AddAccount("skipper", "sk1pper");
    RegularProvider prov(srv);
    Pipes(c.writepipe, 1);
    sent.clear();
    FillOutbox(c.mails);
    CMailRegular m(nullptr, false);
    m.Connect();
    m.SendMail();
    m.Disconnect();
    std::vector<std::string> kinds;
    for (const std::string& e : prov.Events()) kinds.push_back(e.substr(0, e.find(' ')));
    EXPECT_EQ(kinds, c.events) << "writepipe " << c.writepipe;
    // The announced size is the compressed copy's and every batch was taken.
    for (const std::string& e : prov.Events()) {
      if (e.rfind("reply", 0) == 0) {
        EXPECT_EQ(e, "reply ACK");
      }
    }
    ASSERT_EQ(prov.Uploaded().size(), (size_t)c.mails);
    for (const RegularProvider::Upload& u : prov.Uploaded())
      EXPECT_EQ(u.plain, sent[u.name.substr(0, u.name.size() - 4)]);
    EXPECT_EQ(OutboxCount(), 0u);
  }
  std::string log = AppLogText();
  EXPECT_NE(log.find("send R100.Mail.bz2 "), std::string::npos);
  EXPECT_NE(log.find("ACK - R100.Mail.bz2"), std::string::npos);
}

TEST_F(Regular, ARefusedBatchKeepsItsMailsAndTheNextSessionSendsThemOnce) {
  Pipes(2, 1);
  FillOutbox(3);
  RegularProvider::Faults f;
  f.refuseNextBatch = true;
  files.SetFaults(f);
  ASSERT_TRUE(Run(true, false));
  EXPECT_EQ(OutboxCount(), 3u);
  EXPECT_TRUE(files.Uploaded().empty());
  EXPECT_NE(AppLogText().find("Server msg: NACK server busy"), std::string::npos);
  EXPECT_TRUE(UsageLines("Send").empty());
  ASSERT_TRUE(Run(true, false));
  ExpectEachSentOnce();
  EXPECT_EQ(UsageLines("Send").size(), 3u);
}

TEST_F(Regular, ADropInTheSecondBatchKeepsOnlyItsMails) {
  Pipes(1, 1);
  FillOutbox(3);
  // The first batch goes whole; the connection drops inside the second file.
  files.OnUploadReply([this] {
    RegularProvider::Faults f;
    f.dropUploadAfter = 10;
    files.SetFaults(f);
    files.OnUploadReply(nullptr);
  });
  std::string failure;
  EXPECT_FALSE(Run(true, false, &failure));
  EXPECT_EQ(files.Uploaded().size(), 1u);
  EXPECT_EQ(OutboxCount(), 2u);
  EXPECT_FALSE(wxFileExists(OutBox() + "R100.Mail"));
  ASSERT_TRUE(Run(true, false));
  ExpectEachSentOnce();
}

// The cancel comes with the first batch's answer. The second batch may already
// be on its way; either way a mail is in the outbox exactly when the server did
// not take it, and no batch starts after the cancel.
TEST_F(Regular, ACancelBetweenUploadBatchesKeepsTheRest) {
  Pipes(1, 1);
  FillOutbox(3);
  files.OnUploadReply([this] {
    if (CMailRegular* m = current.load()) m->Shutdown();
    files.OnUploadReply(nullptr);
  });
  Run(true, false);
  std::set<std::string> taken;
  for (const RegularProvider::Upload& u : files.Uploaded()) taken.insert(u.name);
  EXPECT_GE(taken.size(), 1u);
  EXPECT_LE(taken.size(), 2u) << AppLogText();
  for (const auto& s : sent)
    EXPECT_NE(taken.count(s.first + ".bz2") != 0, wxFileExists(OutBox() + s.first)) << s.first;
  EXPECT_EQ(CountOf(ReadFileBytes(AppLogPath()), "ACK - "), taken.size());
  // What is left goes once with the next session.
  ASSERT_TRUE(Run(true, false));
  ExpectEachSentOnce();
}

// The server's answer for files that went out whole is waited for through a
// Stop, within the transfer time-out: one bound for the whole answer, however
// the server trickles it. Given a byte at a time, so slowly that each byte
// alone would come within the bound, the answer ends at that bound, and so
// does the wait that keeps the program's end; the mail stays in the outbox
// and goes again at the next session.
TEST_F(Regular, AnAnswerTrickledAByteAtATimeEndsAtTheHoldsBound) {
  const int bound = 2;  // seconds: the transfer time-out
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Gateway.xfer_timeout = bound;
  reg->WriteGatewayInfo();
  Pipes(1, 1);
  FillOutbox(1);
  RegularProvider::Faults f;
  f.trickleReplyMs = 250;  // its 31 bytes take 7.75 seconds, each within the bound
  files.SetFaults(f);
  // The user's Stop comes once the server has the files whole.
  std::atomic<bool> stopped{false};
  std::chrono::steady_clock::time_point answering;  // the server has the files and begins its answer
  std::thread stop([&] {
    WaitUntil([&] {
      const std::vector<std::string> events = files.Events();
      return std::find(events.begin(), events.end(), "reply ACK") != events.end();
    });
    answering = std::chrono::steady_clock::now();
    if (CMailRegular* m = current.load()) m->Shutdown(CANCEL_BY_USER);
    stopped = true;
  });
  std::atomic<int> heldMost{0};
  std::atomic<bool> running{true};
  std::thread watch([&] {
    while (running) {
      heldMost = std::max(heldMost.load(), end_waits::OpenHeldWaits());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::string failure;
  EXPECT_FALSE(Run(true, false, &failure));
  const auto ended = std::chrono::steady_clock::now();
  running = false;
  watch.join();
  stop.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(failure.rfind("Receive timeout", 0), 0u) << failure;
  // The answer had its bound and the second the end gives a held wait to close.
  EXPECT_LT(ended - answering, std::chrono::seconds(bound + end_waits::kCloseSeconds)) << AppLogText();
  EXPECT_EQ(heldMost.load(), 1) << "the program's end was not held for the answer";
  EXPECT_EQ(end_waits::OpenHeldWaits(), 0);
  EXPECT_NE(AppLogText().find("Stopped by the user; the session waits for the server's answer for the files "
                              "already sent (at most 2 seconds)"),
            std::string::npos)
      << AppLogText();
  EXPECT_EQ(OutboxCount(), 1u) << "no answer came: the mail waits";
  ASSERT_TRUE(Run(true, false));
  EXPECT_EQ(OutboxCount(), 0u);
}

// A FIFO or a link left among the outbox mails is passed over, never waited
// on or read through, in per-file mode too; the mails beside it go.
TEST_F(Regular, AFifoOrALinkInTheOutboxIsPassedOverAndTheMailsBesideItGo) {
  Pipes(0, 1);
  FillOutbox(2);
  ASSERT_TRUE(Plant(OutBox() + "fifo.Mail", Planted::Fifo));
  ASSERT_TRUE(Plant(OutBox() + "zero.Mail", Planted::LinkToZero));
  ASSERT_TRUE(Run(true, false));
  ASSERT_EQ(files.Uploaded().size(), sent.size());
  for (const RegularProvider::Upload& u : files.Uploaded())
    EXPECT_EQ(u.plain, sent[u.name.substr(0, u.name.size() - 4)]) << u.name;
}

TEST_F(Regular, DownloadAcksEachReadpipeBatch) {
  struct Case {
    unsigned readpipe;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {2, {"get", "file", "file", "ACK", "file", "file", "ACK", "file", "ACK"}},
      {0, {"get", "file", "file", "file", "file", "file", "ACK"}},
  };
  for (const Case& c : cases) {
    TestProvider srv;
    srv.UseForSessions(5, 5);
    srv.AddAccount("alice", "alice-pw");
    srv.AddAccount("bob", "bob-pw");
    srv.AddAccount("carol", "carol-pw");
    RegularProvider prov(srv);
    for (int i = 0; i < 5; ++i) prov.Queue("alice", "F" + std::to_string(i), Incoming(i));
    Pipes(1, c.readpipe);
    wxFileName::Rmdir(env.Path("alice"), wxPATH_RMDIR_RECURSIVE);
    ForgetDelivered("alice");  // a new server: its files are new
    CMailRegular m(nullptr, false);
    m.Connect();
    m.ReceiveMail();
    m.Disconnect();
    std::vector<std::string> kinds;
    for (const std::string& e : prov.Events()) kinds.push_back(e.substr(0, e.find(' ')));
    EXPECT_EQ(kinds, c.events) << "readpipe " << c.readpipe;
    EXPECT_EQ(prov.Events()[0], "get " + std::to_string(c.readpipe));
    EXPECT_EQ(prov.Waiting("alice"), 0u);
    ExpectAliceHas(5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_FALSE(wxFileExists(Tmp() + "F" + std::to_string(i) + ".bz2"));
      EXPECT_FALSE(wxFileExists(Tmp() + "F" + std::to_string(i)));
    }
  }
  EXPECT_NE(AppLogText().find("Uncompressing F4.bz2"), std::string::npos);
}

// A batch that does not arrive whole or does not decompress is neither
// delivered nor acknowledged; the next session gets it, and nothing twice.
TEST_F(Regular, ABrokenDownloadBatchStaysOnTheServer) {
  struct Case {
    const char* what;
    RegularProvider::Faults faults;
  };
  RegularProvider::Faults corrupt, drop;
  corrupt.corruptDownloadFile = 2;
  drop.dropDownloadFile = 3;
  for (const Case& c : {Case{"damaged", corrupt}, Case{"dropped", drop}}) {
    TestProvider srv;
    srv.UseForSessions(5, 5);
    for (const std::string& u : users) srv.AddAccount(u, u + "-pw");
    RegularProvider prov(srv);
    for (int i = 0; i < 5; ++i) prov.Queue("alice", "F" + std::to_string(i), Incoming(i));
    Pipes(1, 2);
    wxFileName::Rmdir(env.Path("alice"), wxPATH_RMDIR_RECURSIVE);
    ForgetDelivered("alice");  // a new server: its files are new
    prov.SetFaults(c.faults);
    {
      CMailRegular m(nullptr, false);
      m.Connect();
      EXPECT_THROW(
          {
            try {
              m.ReceiveMail();
            } catch (CBlockingSocketException* e) {
              e->Delete();
              throw 1;
            }
          },
          int)
          << c.what;
    }
    std::vector<std::string> events = prov.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "ACK"), 1) << c.what;
    EXPECT_EQ(prov.Waiting("alice"), 3u) << c.what;
    EXPECT_EQ(Spool("alice").size(), 2u) << c.what;
    for (int i = 2; i < 5; ++i) {
      EXPECT_FALSE(wxFileExists(Tmp() + "F" + std::to_string(i) + ".bz2")) << c.what;
      EXPECT_FALSE(wxFileExists(Tmp() + "F" + std::to_string(i))) << c.what;
    }
    {
      CMailRegular m(nullptr, false);
      m.Connect();
      m.ReceiveMail();
      m.Disconnect();
    }
    EXPECT_EQ(prov.Waiting("alice"), 0u) << c.what;
    ExpectAliceHas(5);
  }
}

TEST_F(Regular, ACancelBetweenDownloadBatchesSendsNoFurtherAck) {
  Pipes(1, 2);
  QueueForAlice(5);
  files.OnDownloadAck([this] {
    if (CMailRegular* m = current.load()) m->Shutdown();
  });
  Run(false, true);
  std::vector<std::string> kinds = Kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "ACK"), 1);
  EXPECT_EQ(files.Waiting("alice"), 3u);
  std::map<std::string, std::string> spool = Spool("alice");
  EXPECT_EQ(spool.size(), 2u);
  EXPECT_EQ(spool.count("F2.Mail"), 0u);
}

TEST_F(Regular, LeftoversAndHostileNamesStayInsideTheRestartFolder) {
  Pipes(1, 0);
  // A broken earlier session left part of a file of the same name.
  wxFileName::Mkdir(Tmp(), 0777, wxPATH_MKDIR_FULL);
  WriteFileBytes(Tmp() + "F0.bz2", "stale partial bytes");
  files.Queue("alice", "F0", Incoming(0));
  files.QueueRaw("alice", "../../escaped.bz2", MailProvider::Compress(Incoming(1)));
  files.QueueRaw("alice", "plainname", MailProvider::Compress(Incoming(2)));
  ASSERT_TRUE(Run(false, true));
  std::map<std::string, std::string> spool = Spool("alice");
  EXPECT_EQ(spool["F0.Mail"], Incoming(0));
  EXPECT_EQ(spool["escaped.Mail"], Incoming(1));
  EXPECT_EQ(spool["plainname.Mail"], Incoming(2));
  EXPECT_EQ(spool.size(), 3u);
  EXPECT_FALSE(wxFileExists(env.DataDir() + "../escaped.bz2"));
  EXPECT_FALSE(wxFileExists(env.DataDir() + "../escaped"));
  EXPECT_FALSE(wxFileExists(env.DataDir() + "escaped"));
  EXPECT_EQ(files.Waiting("alice"), 0u);
}

TEST_F(Regular, AnAbsurdAnnouncedSizeEndsTheDownload) {
  Pipes(1, 1);
  server.Script("get", TestProvider::Reply::Lines("huge.bz2 99999999999\r\n\r\n"));
  files.QueueRaw("alice", "huge.bz2", "x");
  std::string failure;
  EXPECT_FALSE(Run(false, true, &failure));
  EXPECT_NE(failure.find("download refused"), std::string::npos) << failure;
  EXPECT_FALSE(wxFileExists(Tmp() + "huge.bz2"));
}

// A message whose delivery is refused is not lost with the "ACK" of its batch:
// it waits in the journal and arrives, once, at the next session, also when
// that session's download brings a message of the same name.
TEST_F(Regular, ARefusedDeliveryArrivesAtTheNextSession) {
  Pipes(1, 2);
  QueueForAlice(2);
  WriteFileBytes(env.Path("alice"), "not a folder");  // every copy for alice fails
  ASSERT_TRUE(Run(false, true));
  EXPECT_EQ(files.Waiting("alice"), 0u) << "the batch was acknowledged";
  EXPECT_NE(AppLogText().find("ERROR: Mail Delivery failed"), std::string::npos);
  ASSERT_TRUE(wxRemoveFile(env.Path("alice")));
  files.Queue("alice", "F0", Incoming(7));  // a new message of a kept one's name
  ASSERT_TRUE(Run(false, true));
  std::map<std::string, std::string> spool = Spool("alice");
  std::multiset<std::string> held;
  for (const auto& f : spool) held.insert(f.second);
  EXPECT_EQ(held, (std::multiset<std::string>{Incoming(0), Incoming(1), Incoming(7)}));
  EXPECT_EQ(spool["F0.Mail"], Incoming(0));
  EXPECT_EQ(UsageLines("Recv").size(), 3u);
  ASSERT_TRUE(Run(false, true));
  EXPECT_EQ(Spool("alice").size(), 3u) << "delivered twice";
}

}  // namespace

namespace {

// One of two recipients cannot get its copy: the message is kept and tried at
// the next session, but only for the recipient that missed it; the one that
// got it (and whose client has taken it since) does not get it again.
TEST_F(Regular, ARetryOfAKeptMessageServesOnlyTheRecipientsThatMissedIt) {
  Pipes(1, 1);
  {
    CSubAccounts subs;
    subs.Add("alice", "crew", "crewpw");
    ASSERT_TRUE(subs.Write());
  }
  std::string text = MailText("a@land.example", "alice@sat.example, alice+crew@sat.example", "both", "hi\n");
  files.Queue("alice", "m1", text);
  wxFileName::Mkdir(env.Path("alice"), 0777, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(env.Path("alice/crew"), "not a folder"));
  ASSERT_TRUE(Run(false, true));
  ASSERT_EQ(ReadFileBytes(env.Path("alice/m1.Mail")), text);
  wxRemoveFile(env.Path("alice/m1.Mail"));  // the mail client took it
  ASSERT_TRUE(wxRemoveFile(env.Path("alice/crew")));
  ASSERT_TRUE(Run(false, true));
  EXPECT_EQ(ReadFileBytes(env.Path("alice/crew/m1.Mail")), text);
  EXPECT_FALSE(wxFileExists(env.Path("alice/m1.Mail"))) << "alice got the message twice";
  EXPECT_EQ(UsageLines("Recv").size(), 2u);
}

// Per-file mode delivers a batch before its "ACK"; when the "ACK" is lost the
// server sends the same files again, and a mail the spool holds already is not
// delivered a second time. A different mail under a taken name still gets a
// name of its own, where its repeat is found too.
TEST_F(Regular, AMailSentAgainAfterALostAckIsDeliveredOnce) {
  Pipes(1, 2);
  QueueForAlice(3);
  wxFileName::Mkdir(env.Path("alice"), 0777, wxPATH_MKDIR_FULL);
  const std::string older = MailText("crew@sat.example", "alice@sat.example", "Older", "not yet read\n");
  ASSERT_TRUE(WriteFileBytes(env.Path("alice/F1.Mail"), older));
  for (int lost = 0; lost < 2; ++lost) {
    RegularProvider::Faults f;
    f.loseDownloadAck = true;
    files.SetFaults(f);
    EXPECT_FALSE(Run(false, true));
    EXPECT_EQ(files.Waiting("alice"), 3u) << "nothing was let go";
  }
  ASSERT_TRUE(Run(false, true));
  EXPECT_EQ(files.Waiting("alice"), 0u);
  const std::map<std::string, std::string> expected = {
      {"F0.Mail", Incoming(0)}, {"F1.Mail", older}, {"F1-1.Mail", Incoming(1)}, {"F2.Mail", Incoming(2)}};
  EXPECT_EQ(Spool("alice"), expected);
  EXPECT_EQ(UsageLines("Recv").size(), 3u);
  std::string log = AppLogText();
  EXPECT_EQ(CountOf(log, "was delivered at an earlier session; it is not delivered again"), 4u) << log;
  EXPECT_EQ(CountOf(log, "F1.Mail holds another mail; this one was delivered as "), 1u) << log;
}

// Two identical mails in one download, in different batches: both are let go
// on the server, one lands, and the log names the other and why.
TEST_F(Regular, ARepeatedMailInOneDownloadLandsOnceAndTheLogSaysSo) {
  Pipes(1, 1);
  files.Queue("alice", "F0", Incoming(0));
  files.Queue("alice", "F1", Incoming(0));
  files.Queue("alice", "F2", Incoming(2));
  ASSERT_TRUE(Run(false, true));
  EXPECT_EQ(files.Waiting("alice"), 0u);
  EXPECT_EQ(Spool("alice"), (std::map<std::string, std::string>{{"F0.Mail", Incoming(0)}, {"F2.Mail", Incoming(2)}}));
  EXPECT_EQ(UsageLines("Recv").size(), 2u);
  ExpectOneRepeatLogged("F1", "Letter 0", "friend@land.example", "F0");
}

// The mail client fetches (and so removes) the spool copies between the
// session that lost the "ACK" and the next one: the files the server sends
// again are still known and land once, beside the new ones of that batch.
TEST_F(Regular, AMailTheClientTookBeforeTheResendIsNotDeliveredAgain) {
  Pipes(1, 2);
  QueueForAlice(4);
  RegularProvider::Faults f;
  f.loseDownloadAck = true;
  files.SetFaults(f);
  EXPECT_FALSE(Run(false, true));
  ASSERT_EQ(files.Waiting("alice"), 4u) << "nothing was let go";
  ASSERT_EQ(Spool("alice").size(), 2u);
  for (const auto& mail : Spool("alice")) ASSERT_TRUE(wxRemoveFile(env.Path("alice/" + mail.first)));
  ASSERT_TRUE(Run(false, true));
  EXPECT_EQ(files.Waiting("alice"), 0u);
  EXPECT_EQ(Spool("alice"), (std::map<std::string, std::string>{{"F2.Mail", Incoming(2)}, {"F3.Mail", Incoming(3)}}));
  EXPECT_EQ(UsageLines("Recv").size(), 4u);
  std::string log = AppLogText();
  EXPECT_EQ(CountOf(log, "F0.bz2 was delivered at an earlier session; it is not delivered again"), 1u) << log;
  EXPECT_EQ(CountOf(log, "F1.bz2 was delivered at an earlier session; it is not delivered again"), 1u) << log;
}

// A batch whose kept message cannot be stored is not acknowledged, nor taken
// into the record: when it comes again it is delivered.
TEST_F(Regular, ABatchThatCouldNotBeStoredIsDeliveredWhenItComesAgain) {
  Pipes(1, 1);
  QueueForAlice(1);
  ASSERT_TRUE(WriteFileBytes(env.Path("alice"), "not a folder"));  // the copy fails: the message is kept
  wxFileName::Mkdir(Tmp(), 0777, wxPATH_MKDIR_FULL);
  {
    FullDisk disk(Tmp() + ".alice" + restart_files::kJournalSuffix, 0);  // and its journal finds no room
    std::string failure;
    EXPECT_FALSE(Run(false, true, &failure));
    EXPECT_NE(failure.find("could not be stored; it stays on the server"), std::string::npos) << failure;
  }
  EXPECT_EQ(files.Waiting("alice"), 1u);
  ASSERT_TRUE(wxRemoveFile(env.Path("alice")));
  ASSERT_TRUE(Run(false, true));
  EXPECT_EQ(files.Waiting("alice"), 0u);
  EXPECT_EQ(Spool("alice"), (std::map<std::string, std::string>{{"F0.Mail", Incoming(0)}}));
  EXPECT_EQ(UsageLines("Recv").size(), 1u);
}

// A journal of kept messages that its reader refuses (here larger than any
// journal gets) is never written over with only the new ones, which would
// lose what it keeps: it is set aside whole, and a new journal takes the
// message that cannot be delivered now, so that mail flows again.
TEST_F(Regular, AJournalThatCannotBeReadIsSetAsideNeverWrittenOver) {
  Pipes(1, 1);
  QueueForAlice(1);
  ASSERT_TRUE(WriteFileBytes(env.Path("alice"), "not a folder"));  // the copy fails: the message is kept
  wxFileName::Mkdir(Tmp(), 0777, wxPATH_MKDIR_FULL);
  const wxString journal = Tmp() + "alice" + restart_files::kJournalSuffix;
  ASSERT_TRUE(WriteFileBytes(journal, "M Earlier.bz2\n"));
  ASSERT_EQ(::truncate(journal.fn_str(), restart_files::kJournalLimit + 1), 0);  // sparse: no disk
  std::string failure;
  EXPECT_TRUE(Run(false, true, &failure)) << failure;
  EXPECT_EQ(files.Waiting("alice"), 0u) << failure;
  const wxString aside = journal + ".damaged";
  EXPECT_EQ(CMail::GetSize64(aside), restart_files::kJournalLimit + 1);
  char head[14] = {0};
  std::ifstream(std::string(aside.fn_str()), std::ios::binary).read(head, sizeof head);
  EXPECT_EQ(std::string(head, sizeof head), "M Earlier.bz2\n");
  restart_files::Journal kept;
  ASSERT_TRUE(restart_files::ReadJournal(journal, kept));
  EXPECT_EQ(kept.names.size(), 1u);
}

// A mail whose first delivery got another local name than its name (a kept
// message of the restart folder held it) comes again after its lost "ACK"
// under its own name: it is still known, and lands once.
class RegularRenamed : public Regular {
 protected:
  const std::string first = MailText("a@land.example", "alice@sat.example", "First", "one\n");
  const std::string second = MailText("b@land.example", "alice@sat.example", "Second", "two\n");

  // The second session, after the one that lost the "ACK": alice's spool
  // holds `expected`, every mail once, with one "Recv" line each.
  void ExpectOnceAfterTheResend(const std::map<std::string, std::string>& expected) {
    ASSERT_EQ(Spool("alice"), expected);
    ASSERT_TRUE(Run(false, true));
    EXPECT_EQ(files.Waiting("alice"), 0u);
    EXPECT_EQ(Spool("alice"), expected);
    size_t alices = 0;
    for (const std::string& l : UsageLines("Recv")) alices += l.find(",\"Recv\",\"alice\",") != std::string::npos;
    EXPECT_EQ(alices, expected.size());
    EXPECT_EQ(CountOf(AppLogText(), "Same.bz2 was delivered at an earlier session; it is not delivered again"), 1u)
        << AppLogText();
  }
};

// Two different mails under one name: the second is "Same~1", its "ACK" is
// lost, and it comes again alone.
TEST_F(RegularRenamed, TwoMailsUnderOneNameTheSecondsAckLost) {
  Pipes(1, 1);
  files.Queue("alice", "Same", first);
  files.Queue("alice", "Same", second);
  files.OnDownloadAck([this] {
    RegularProvider::Faults f;
    f.loseDownloadAck = true;
    files.SetFaults(f);
  });
  EXPECT_FALSE(Run(false, true));
  files.OnDownloadAck({});
  ASSERT_EQ(files.Waiting("alice"), 1u);
  ExpectOnceAfterTheResend({{"Same.Mail", first}, {"Same~1.Mail", second}});
}

// Another user's message kept in the restart folder holds the name at the
// first delivery, and is delivered before the resend.
TEST_F(RegularRenamed, AnotherUsersKeptMessageHeldTheName) {
  Pipes(1, 1);
  wxFileName::Mkdir(Tmp(), 0777, wxPATH_MKDIR_FULL);
  const std::string bobs = MailText("c@land.example", "bob@sat.example", "Kept", "for bob\n");
  ASSERT_TRUE(WriteFileBytes(Tmp() + "Same", bobs));
  ASSERT_TRUE(WriteFileBytes(Tmp() + "bob" + restart_files::kJournalSuffix, "M Same\n"));
  files.Queue("alice", "Same", first);
  RegularProvider::Faults f;
  f.loseDownloadAck = true;
  files.SetFaults(f);
  EXPECT_FALSE(Run(false, true));
  {
    CMailRegular m(nullptr, false);
    m.m_User = "bob";
    wxString why;
    ASSERT_TRUE(m.DeliverPending(why)) << why;
  }
  ASSERT_EQ(Spool("bob"), (std::map<std::string, std::string>{{"Same.Mail", bobs}}));
  ExpectOnceAfterTheResend({{"Same~1.Mail", first}});
}

// A FIFO at a spool name, or at the hidden name a copy is made under, is
// never opened: the transfer goes on, the mail takes a free name, and the
// FIFO at the spool name stays as it is.
TEST_F(Regular, AFifoInTheSpoolNeverStopsTheTransfer) {
  Pipes(1, 0);
  QueueForAlice(2);
  wxFileName::Mkdir(env.Path("alice"), 0777, wxPATH_MKDIR_FULL);
  const std::string atName = WxToBytes(env.Path("alice/F0.Mail"));
  const std::string atPart = WxToBytes(env.Path("alice/.F1.Mail.part"));
  ASSERT_TRUE(Plant(env.Path("alice/F0.Mail"), Planted::Fifo));
  ASSERT_TRUE(Plant(env.Path("alice/.F1.Mail.part"), Planted::Fifo));
  bool ok = false;
  if (!ReturnsWithoutWaiting({env.Path("alice/F0.Mail"), env.Path("alice/.F1.Mail.part")},
                             [&] { ok = Run(false, true); }))
    ADD_FAILURE() << "the transfer is stuck on a FIFO";
  EXPECT_TRUE(ok);
  EXPECT_EQ(files.Waiting("alice"), 0u);
  struct stat st;
  ASSERT_EQ(::lstat(atName.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::unlink(atName.c_str()), 0);  // the spool's reader below would block on it
  EXPECT_NE(::lstat(atPart.c_str(), &st), 0);
  EXPECT_EQ(Spool("alice"), (std::map<std::string, std::string>{{"F0-1.Mail", Incoming(0)}, {"F1.Mail", Incoming(1)}}));
  EXPECT_EQ(UsageLines("Recv").size(), 2u);
}

// A full disk during a download is named as such, where and how much room
// the step needs, and is no damaged file: the server keeps the file. First
// there is no room to receive it, then none to unpack it, then room: the next
// session delivers it once.
TEST_F(Regular, AFullDiskIsNamedAndTheMailStaysOnTheServer) {
  Pipes(1, 1);
  std::string body;
  for (int i = 0; body.size() < 60000; ++i) body += "Weather report line " + std::to_string(i) + "\n";
  const std::string big = MailText("met@land.example", "alice@sat.example", "Forecast", body);
  const int64_t packed = (int64_t)MailProvider::Compress(big).size();
  files.Queue("alice", "Big", big);
  const std::string where = FullRestartFolderTail();
  struct Stage {
    const char* what;
    int64_t room;
    std::string failure;
    std::string logged;
  } stages[] = {
      {"no room to receive it", packed / 2, "Big.bz2 could not be stored here; it stays on the server",
       "The disk is full: receiving Big.bz2 needs " + std::to_string(packed) + where},
      {"no room to unpack it", packed + 1000, "Big.bz2 could not be unpacked here; it stays on the server",
       "The disk is full: unpacking Big.bz2 for alice needs " + std::to_string(big.size()) + where},
  };
  for (const Stage& c : stages) {
    AppLogTruncate();
    {
      FullDisk disk(Tmp(), c.room);
      std::string failure;
      EXPECT_FALSE(Run(false, true, &failure)) << c.what;
      EXPECT_NE(failure.find(c.failure), std::string::npos) << c.what << ": " << failure;
      EXPECT_GT(disk.Refused(), 0) << c.what;
    }
    std::string log = AppLogText();
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(log.find("damaged"), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(files.Waiting("alice"), 1u) << c.what;
    EXPECT_FALSE(wxFileExists(Tmp() + "Big")) << c.what;
    EXPECT_FALSE(wxFileExists(Tmp() + "Big.bz2")) << c.what;
  }
  ASSERT_TRUE(Run(false, true));
  EXPECT_EQ(Spool("alice"), (std::map<std::string, std::string>{{"Big.Mail", big}}));
  EXPECT_EQ(files.Waiting("alice"), 0u);
}

}  // namespace

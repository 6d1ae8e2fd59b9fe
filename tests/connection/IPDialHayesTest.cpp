// The modem dialler against the test modem on loopback.
#include "IPDialTestSupport.h"
#include "support/Deadline.h"
#include "support/FullListener.h"
#include "support/Wait.h"
#include "connection/IPDialHayes.h"
#include "core/Init.h"
#include "peers/TestModem.h"

#include <chrono>
#include <thread>

#include <sys/ioctl.h>

namespace {

class HayesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reg()->m_DUN.type = 2;
    Reg()->m_DUN.ipdialoverride = false;
    Reg()->m_DUN.dialoveride = false;
    Reg()->m_Gateway.password = "";
  }
  void TearDown() override {
    CIPDialBase::CloseDeviceConnection();
  }
  void NetIni(const std::string& chat, const std::string& dischat = "+++ OK ATH OK") {
    WriteLoopbackNetIni(env, modem.Port(), 1, chat, dischat);
  }
  // Dials (for the given owner, else the fixture's); returns the thrown
  // message, or "" on success.
  std::string Dial(RecordingOwner* as = nullptr) {
    CInit init;
    CIPDialHayes d(as ? as : &owner, abort);
    try {
      EXPECT_TRUE(d.DialUp(init));
      return "";
    } catch (DialFailure& f) {
      return f.message;
    }
  }
  TestEnv env;
  FastClock clock;
  RecordingOwner owner;
  TestModem modem;
  t_CancelFlag abort{false};
};

struct ChatCase {
  const char* name;
  std::string chat;
  std::vector<std::pair<std::string, std::vector<std::string>>> rules;
  bool ok;
  std::vector<std::string> sent;
  std::vector<std::string> logged;  // lines that must be in the log
};

TEST_F(HayesTest, ChatTable) {
  const std::vector<ChatCase> cases = {
      {"expectations met", "ATZ OK ATDT$dialno CONNECT",
       {{"ATZ", {"OK"}}, {"ATDT", {"CONNECT 9600"}}}, true, {"ATZ", "ATDT5551234"},
       {"Sending \"ATZ\" Expecting \"OK\"", "Got \"OK\"",
        "Sending \"ATDT5551234\" Expecting \"CONNECT\"", "Got \"CONNECT 9600\""}},
      {"ERROR ends the chat", "ATZ OK ATDT$dialno CONNECT",
       {{"ATZ", {"OK"}}, {"ATDT", {"NO DIALTONE\r\nERROR\r\n"}}}, false, {"ATZ", "ATDT5551234"},
       {"Got \"NO DIALTONE ERROR\""}},
      {"expectation in a later reply", "ATZ OK",
       {{"ATZ", {"ATZ\r\n", "OK\r\n"}}}, true, {"ATZ"}, {"Got \"ATZ\"", "Got \"OK\""}},
      {"expectation split over two reads is not found", "ATDT1 CONNECT",
       {{"ATDT", {"CONN", "ECT", "ERROR"}}}, false, {"ATDT1"},
       {"Got \"CONN\"", "Got \"ECT\"", "Got \"ERROR\""}},
      {"expectation wins over ERROR in one reply", "ATZ OK", {{"ATZ", {"ERROR OK"}}}, true, {"ATZ"}, {}},
      {"odd token count accepts any reply", "ATZ OK ATH", {{"ATZ", {"OK"}}, {"ATH", {"whatever"}}},
       true, {"ATZ", "ATH"}, {"Sending \"ATH\" Expecting \"\""}},
      {"runs of blanks separate like one", "ATZ    OK", {{"ATZ", {"OK"}}}, true, {"ATZ"}, {}},
      {"empty chat sends nothing", "", {}, true, {}, {}},
  };
  for (const ChatCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestModem m;
    for (auto& r : c.rules) m.On(r.first, r.second);
    // Pieces of one reply arrive well apart: after the pause that follows a write.
    m.SetChunkPause(150);
    WriteLoopbackNetIni(env, m.Port(), 1, c.chat, "+++ OK ATH OK", 25);
    owner.lines.clear();
    std::string err = Dial();
    EXPECT_EQ(c.ok ? "" : "ERROR: Dialup failed", err);
    EXPECT_EQ(c.sent, m.Received());
    for (const std::string& line : c.logged) EXPECT_TRUE(owner.Has(line)) << line;
    CIPDialBase::CloseDeviceConnection();
  }
}

TEST_F(HayesTest, BannerBeforeTheChatIsDiscarded) {
  modem.SetBanner("WELCOME\r\nERROR\r\n");
  // On loopback a banner that is out has arrived: the pause after connecting
  // ends only then, as a real second would on a quiet line.
  clock.OnPause([this] { WaitUntil([this] { return modem.BannersSent() > 0; }); });
  modem.On("ATZ", {"OK"});
  NetIni("ATZ OK");
  EXPECT_EQ("", Dial());
  std::vector<std::string> got;
  for (const std::string& l : owner.Lines())
    if (l.rfind("Got", 0) == 0) got.push_back(l);
  EXPECT_EQ(std::vector<std::string>{"Got \"OK\""}, got);
  // The one-second pause after connecting and after each write go through the clock.
  EXPECT_GE(clock.Sleeps().size(), 2u);
  EXPECT_EQ(1000, clock.Sleeps()[0]);
}

TEST_F(HayesTest, PasswordNeverInTheLog) {
  Reg()->m_Gateway.password = "s3cr&t";
  modem.On("LOGIN", {"PASSWORD?"});
  modem.On("s3cr&t", {"echo s3cr&t WELCOME"});
  NetIni("LOGIN PASSWORD $password WELCOME");
  EXPECT_EQ("", Dial());
  EXPECT_EQ((std::vector<std::string>{"LOGIN", "s3cr&t"}), modem.Received());
  for (const std::string& l : owner.Lines()) EXPECT_EQ(std::string::npos, l.find("s3cr&t")) << l;
  EXPECT_TRUE(owner.Has("Sending \"********\" Expecting \"WELCOME\""));
}

// The script is split at blanks, so a password that holds blanks is sent in
// pieces; none of them, and nothing the modem echoes of them, reaches the log.
TEST_F(HayesTest, APasswordWithBlanksIsMaskedPieceByPiece) {
  struct Case {
    const char* password;
    std::string chat;
    std::vector<std::string> sent;
    std::vector<std::string> secrets;  // texts that must never be logged
    std::vector<std::string> logged;
  } cases[] = {
      {"open sesame", "LOGIN PASSWORD $password WELCOME", {"LOGIN", "open", "WELCOME"}, {"open", "sesame"},
       {"Sending \"********\" Expecting \"********\"", "Got \"echo ******** WELCOME\""}},
      {"  tiger   lily ", "LOGIN PASSWORD $password WELCOME", {"LOGIN", "tiger", "WELCOME"}, {"tiger", "lily"},
       {"Sending \"********\" Expecting \"********\""}},
      // Glued to the script's own text, and pieces inside one another.
      {"ab abcd x9", "LOGIN OK PW=$password", {"LOGIN", "PW=ab", "x9"}, {"ab", "cd", "x9"},
       {"Sending \"PW=********\" Expecting \"********\"", "Got \"PW=******** ********\"",
        "Sending \"********\" Expecting \"\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    Reg()->m_Gateway.password = c.password;
    TestModem m;
    m.On("LOGIN", {"PASSWORD? OK"});
    m.On("open", {"echo open sesame WELCOME"});
    m.On("tiger", {"tiger\r\nlily"});
    m.On("PW=", {"PW=ab abcd"});
    m.On("x9", {"OK"});
    m.On("WELCOME", {"OK"});
    WriteLoopbackNetIni(env, m.Port(), 1, c.chat);
    owner.lines.clear();
    EXPECT_EQ("", Dial());
    EXPECT_EQ(c.sent, m.Received());
    for (const std::string& l : owner.Lines())
      for (const std::string& secret : c.secrets) EXPECT_EQ(std::string::npos, l.find(secret)) << l;
    for (const std::string& line : c.logged) EXPECT_TRUE(owner.Has(line)) << line;
    CIPDialBase::CloseDeviceConnection();
  }
}

TEST_F(HayesTest, LogsTheDialAndConnectsToTheConfiguredDevice) {
  modem.On("ATZ", {"OK"});
  NetIni("ATZ OK");
  EXPECT_EQ("", Dial());
  EXPECT_TRUE(owner.Has("Dialing Zenthar Modem over IP at 127.0.0.1:" + std::to_string(modem.Port())));
  EXPECT_TRUE(CIPDialBase::IsDeviceConnected());
}

TEST_F(HayesTest, OverrideAddressReplacesNetIni) {
  modem.On("ATZ", {"OK"});
  WriteLoopbackNetIni(env, 1, 1, "ATZ OK");  // Net.Ini names a closed port
  Reg()->m_DUN.ipdialoverride = true;
  Reg()->m_DUN.ipdialaddr = "127.0.0.1";
  Reg()->m_DUN.ipdialport = modem.Port();
  EXPECT_EQ("", Dial());
  EXPECT_EQ(std::vector<std::string>{"ATZ"}, modem.Received());
}

TEST_F(HayesTest, RefusedConnectionThrowsWithAddress) {
  int port;
  {
    TestModem closed;
    port = closed.Port();
  }
  WriteLoopbackNetIni(env, port, 1, "ATZ OK");
  EXPECT_EQ("ERROR: Failed Connection to 127.0.0.1:" + std::to_string(port), Dial());
  EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
  // A hang-up after the failed dial has no connection: false, nothing sent.
  CInit init;
  CIPDialHayes d(&owner, abort);
  EXPECT_FALSE(d.HangUp(init));
}

TEST_F(HayesTest, SilentModemFailsAtTheTimeout) {
  NetIni("ATZ OK");  // no rule: the modem never answers; the time-out is 3 waits
  auto t0 = std::chrono::steady_clock::now();
  {
    Deadline bound("the dial of a modem that never answers");
    EXPECT_EQ("ERROR: Dialup failed", Dial());
  }
  EXPECT_EQ(std::vector<std::string>{"ATZ"}, modem.Received());
  // After the command and the pause that follows it, three one-second waits
  // for the reply and no more: the dial gives up, it does not hang.
  std::vector<std::string> timeline = clock.Timeline();
  ASSERT_GE(timeline.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(timeline.end() - 4, timeline.end()),
            (std::vector<std::string>{"sleep 1000", "wait 1000", "wait 1000", "wait 1000"}));
  // Each of them waits its second.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
}

TEST_F(HayesTest, DroppedConnectionFailsAtOnce) {
  modem.CloseAfter("ATZ");
  NetIni("ATZ OK");
  EXPECT_EQ("ERROR: Dialup failed", Dial());
}

TEST_F(HayesTest, CancelDuringTheChatEndsTheDial) {
  // A time-out of a thousand waits: only the cancel can end the dial early.
  WriteLoopbackNetIni(env, modem.Port(), 1, "ATZ OK", "+++ OK ATH OK", 1000);
  // The cancel comes during the first wait for the reply (the first wait
  // after the pause that follows the command).
  clock.CancelWhen([&] { return clock.Sleeps().size() >= 2; }, abort, CANCEL_BY_USER);
  // A stopped dial says what stopped it: it did not fail.
  EXPECT_EQ("Stopped by the user", Dial());
  EXPECT_EQ(std::vector<std::string>{"ATZ"}, modem.Received());
  // The wait under way when the cancel came was the last one.
  ASSERT_GT(clock.CancelledAt(), 0u);
  EXPECT_EQ(clock.Timeline().size(), clock.CancelledAt());
  EXPECT_EQ(clock.Timeline().back(), "wait 1000");
}

// A device that never answers the connection itself (its queue full): the
// dial tries three one-second waits, and a cancel ends the tries at once.
TEST_F(HayesTest, ACancelEndsTheTriesToReachTheDevice) {
  FullListener device;
  ASSERT_TRUE(device.Full());
  WriteLoopbackNetIni(env, device.Port(), 1, "ATZ OK", "+++ OK ATH OK", 1000);
  clock.CancelWhen([&] { return clock.Waits() >= 1; }, abort, CANCEL_BY_USER);
  EXPECT_EQ("Stopped by the user", Dial());
  ASSERT_GT(clock.CancelledAt(), 0u);
  EXPECT_EQ(clock.Timeline().size(), clock.CancelledAt()) << "the tries went on after the cancel";
  EXPECT_FALSE(owner.AnyContains("Attempting to connect"));
  EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
}

TEST_F(HayesTest, HangUpRunsTheHangUpChatAndCloses) {
  modem.On("ATZ", {"OK"});
  modem.On("+++", {"OK"});
  modem.On("ATH", {"OK"});
  NetIni("ATZ OK");
  ASSERT_EQ("", Dial());
  CInit init;
  CIPDialHayes d(&owner, abort);
  EXPECT_TRUE(d.HangUp(init));
  EXPECT_EQ((std::vector<std::string>{"ATZ", "+++", "ATH"}), modem.Received());
  EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
  EXPECT_FALSE(d.HangUp(init));
}

// A device link that is up (held for another program, or left open) is the
// link: a new dial uses it and never closes it to dial again. One that the
// device has closed, or whose call the modem said had ended, is dialled
// anew; one to another device is refused and left as it is.
TEST_F(HayesTest, ADeviceLinkThatIsUpIsUsedNotDialledAgain) {
  struct Case {
    const char* name;
    bool deviceCloses, noCarrier, otherDevice;
    std::string err;
    int connections;
    std::vector<std::string> received;
  } cases[] = {
      {"held link", false, false, false, "", 1, {"ATZ"}},
      {"closed by the device", true, false, false, "", 2, {"ATZ", "ATZ"}},
      {"call ended", false, true, false, "", 2, {"ATZ", "ATZ"}},
      {"another device", false, false, true,
       "ERROR: Another device link is up; hang it up before dialling this one.", 1, {"ATZ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestModem m;
    m.On("ATZ", {"OK"});
    if (c.deviceCloses) m.CloseAfter("ATZ");
    WriteLoopbackNetIni(env, m.Port(), 1, "ATZ OK");
    ASSERT_EQ("", Dial());
    if (c.deviceCloses) {
      ASSERT_TRUE(WaitUntil([&] { return m.Closed() >= 1; }));
    }
    if (c.noCarrier) {
      ASSERT_TRUE(m.Say("\r\nNO CARRIER\r\n"));
    }
    if (c.otherDevice) {
      Reg()->m_DUN.ipdialoverride = true;
      Reg()->m_DUN.ipdialaddr = "127.0.0.1";
      Reg()->m_DUN.ipdialport = modem.Port();
    }
    owner.lines.clear();
    EXPECT_EQ(c.err, Dial());
    EXPECT_EQ(c.connections, m.Connections());
    EXPECT_EQ(c.received, m.Received());
    EXPECT_EQ(c.connections == 1 && c.err.empty(), owner.Has("The device link is up already; it is used as it is."));
    EXPECT_EQ(c.noCarrier, owner.Has("The device's call is gone (the modem said \"NO CARRIER\"): it is dialled again."));
    EXPECT_TRUE(CIPDialBase::IsDeviceConnected());
    EXPECT_TRUE(modem.Received().empty());
    Reg()->m_DUN.ipdialoverride = false;
    CIPDialBase::CloseDeviceConnection();
  }
}

namespace {
// The device connection as the modem dialler sees it: how many of the bytes
// the modem sent are still unread.
struct ModemLine : CIPDialHayes {
  using CIPDialHayes::CIPDialHayes;
  static int Unread() {
    wxMutexLocker l(g_mtx_pIPDialSocketMutex);
    int n = -1;
    if (m_pIPDialSocket && ::ioctl(m_pIPDialSocket->fd, FIONREAD, &n) != 0) n = -1;
    return n;
  }
};
}  // namespace

// The modem's "NO CARRIER" may come in pieces that are read one at a time
// (each look at the line reads what has come): the call is over once the
// words are whole, however they were split, and not before.
TEST_F(HayesTest, ANoCarrierSplitOverTwoReadsEndsTheCall) {
  const std::vector<std::vector<std::string>> splits = {
      {"\r\nNO CAR", "RIER\r\n"},
      {"\r\nN", "O CARRIER\r\n"},
      {"\r\nNO CARRIE", "R\r\n"},
      {"\r\nRING\r\nNO", " ", "CARRIER\r\n"},
  };
  for (const std::vector<std::string>& pieces : splits) {
    SCOPED_TRACE(pieces.front() + "|" + pieces.back());
    TestModem m;
    m.On("ATZ", {"OK"});
    WriteLoopbackNetIni(env, m.Port(), 1, "ATZ OK");
    ASSERT_EQ("", Dial());
    ModemLine line(&owner, abort);
    for (size_t i = 0; i < pieces.size(); ++i) {
      ASSERT_TRUE(m.Say(pieces[i]));
      // The piece has come whole, and the look reads all of it.
      ASSERT_TRUE(WaitUntil([&] { return ModemLine::Unread() >= (int)pieces[i].size(); }));
      wxString why;
      const t_CallAnswer answer = line.AskCall(why);
      EXPECT_EQ(ModemLine::Unread(), 0);
      if (i + 1 < pieces.size()) {
        EXPECT_EQ(answer, CALL_ANSWER_UP) << "ended at piece " << i;
      } else {
        EXPECT_EQ(answer, CALL_ANSWER_ENDED) << "the split words were never heard";
        EXPECT_EQ(why.ToStdString(), "the modem said \"NO CARRIER\"");
      }
    }
    CIPDialBase::CloseDeviceConnection();
  }
}

// Two threads dial the same device at once: the second waits for the first
// and then uses its link; it never takes the device from under it.
TEST_F(HayesTest, ADialWaitsForTheDialOfAnotherThread) {
  modem.On("ATZ", {"OK"});
  modem.On("ATDT", {"RINGING\r\n", "CONNECT 9600\r\n"});
  modem.SetChunkPause(400);
  WriteLoopbackNetIni(env, modem.Port(), 1, "ATZ OK ATDT$dialno CONNECT", "+++ OK ATH OK", 25);
  std::string first = "running";
  std::thread a([&] { first = Dial(); });
  ASSERT_TRUE(modem.WaitForLines(1, kPatienceMs));
  RecordingOwner other;
  std::string err = Dial(&other);
  a.join();
  EXPECT_EQ("", first);
  EXPECT_EQ("", err);
  EXPECT_EQ(1, modem.Connections());
  EXPECT_EQ((std::vector<std::string>{"ATZ", "ATDT5551234"}), modem.Received());
  EXPECT_TRUE(other.Has("The device link is up already; it is used as it is."));
}

// The settings page may save while a dial runs on a worker thread: the dial
// reads its settings as one copy taken under the settings lock, so it never
// reads them half-written, and it sees what the save left.
TEST_F(HayesTest, ADialReadsItsSettingsUnderTheSettingsLock) {
  modem.On("ATZ", {"OK"});
  modem.On("ATDT", {"CONNECT"});
  WriteLoopbackNetIni(env, 1, 1, "ATZ OK ATDT$dialno CONNECT");
  Reg()->m_DUN.ipdialoverride = true;
  Reg()->m_DUN.ipdialaddr = "127.0.0.1";
  Reg()->m_DUN.ipdialport = 1;  // a closed port, until the save below
  std::string err;
  std::atomic<bool> done{false};
  std::thread dialler;
  {
    wxCriticalSectionLocker saving(g_CRegistry_CS);
    dialler = std::thread([&] {
      err = Dial();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the dial read the settings while they were being saved";
    EXPECT_EQ(0, modem.Connections());
    Reg()->m_DUN.ipdialport = modem.Port();
    Reg()->m_DUN.phonenum = "5557777";
    Reg()->m_DUN.dialoveride = true;
  }
  dialler.join();
  EXPECT_EQ("", err);
  EXPECT_EQ(1, modem.Connections());
  EXPECT_EQ((std::vector<std::string>{"ATZ", "ATDT5557777"}), modem.Received());
}

TEST(IPDialBaseTest, StripNewline) {
  const std::pair<const char*, const char*> cases[] = {
      {"  OK\r\n", "OK"}, {"a\r\nb\nc\rd", "a b c d"}, {"\r\n\r\n", ""}, {"x\n\ny", "x  y"}};
  for (auto& c : cases) {
    wxString s = c.first;
    CIPDialBase::StripNewline(s);
    EXPECT_EQ(c.second, s.ToStdString()) << c.first;
  }
}

}  // namespace

#include "ConnTestUtil.h"
#include "core/AppContext.h"
#include "core/Registry.h"
#include "peers/TestProvider.h"
#include "support/FullListener.h"
#include "support/RecordingClock.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

// A socket connected to the test provider, which answers "go" with a script.
struct Wire {
  TestEnv env;
  TestProvider server;
  t_CancelFlag abort{false};
  CHttpBlockingSocket sock{abort};

  Wire() {
    server.UseForSessions(2, 2);
    sock.Create();
    wxString err;
    sockaddr_in a = CBlockingSocket::GetHostByName("127.0.0.1", server.Port());
    EXPECT_TRUE(sock._connect(a, 2, err)) << err;
  }
  ~Wire() {
    server.Release();
    sock.Close();
  }
  void Go(TestProvider::Reply r) {
    server.Script("go", r);
    sock.Write("go\r\n", 4, 2);
  }
  // Waits until the kernel holds at least n unread bytes for the socket.
  bool Arrived(int n) {
    return WaitUntil([&] {
      int queued = 0;
      return ioctl(sock.m_hSocket, FIONREAD, &queued) == 0 && queued >= n;
    });
  }
  std::string Line(int size = 1000) {
    std::string buf(size, '\0');
    int n = sock.ReadHttpHeaderLine(&buf[0], size, 2);
    EXPECT_EQ(buf[n], '\0');
    return buf.substr(0, n);
  }
};

TestProvider::Reply Chunked(std::string bytes, std::vector<size_t> chunks, int delay = 20) {
  TestProvider::Reply r;
  r.bytes = std::move(bytes);
  r.chunks = std::move(chunks);
  r.delayMs = delay;
  return r;
}

}  // namespace

// Reply lines may arrive cut anywhere or several to a segment: each call
// returns exactly one whole line, through its "\n".
TEST(HttpBlockingSocket, LinesSplitOverAndPackedIntoSegments) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<size_t> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"split in three", "chk 1 2 3\r\n", {2, 5, 3}, {"chk 1 2 3\r\n"}},
      {"CR and LF apart", "ACK\r\n", {4}, {"ACK\r\n"}},
      {"packed", "one\r\ntwo\r\nthree\r\n", {}, {"one\r\n", "two\r\n", "three\r\n"}},
      {"packed and split", "a\r\nbb\r\nccc", {7}, {"a\r\n", "bb\r\n"}},
      {"bare LF, binary bytes", std::string("x\0\xff\n", 4), {1}, {std::string("x\0\xff\n", 4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    w.Go(Chunked(c.bytes, c.chunks));
    for (const std::string& expected : c.lines) EXPECT_EQ(w.Line(), expected);
  }
}

TEST(HttpBlockingSocket, SecondPackedLineNeedsNoReceive) {
  Wire w;
  TestProvider::Reply r = TestProvider::Reply::Lines("first\r\nsecond\r\n");
  r.closeAfter = true;  // a receive now would read the close
  w.Go(r);
  // Wait for both lines, then read: the second comes from the read-ahead.
  ASSERT_TRUE(w.Arrived(15));
  EXPECT_EQ(w.Line(), "first\r\n");
  EXPECT_EQ(w.sock.m_nReadAhead, 8);
  EXPECT_EQ(w.Line(), "second\r\n");
  EXPECT_EQ(w.sock.m_nReadAhead, 0);
  EXPECT_EQ(ThrownMessage([&] { w.Line(); }), "Remote host closed connection");
}

TEST(HttpBlockingSocket, LineLongerThanTheBufferIsCutAndItsRestDropped) {
  Wire w;
  std::string longLine = std::string(698, 'L') + "\r\n";
  w.Go(TestProvider::Reply::Lines(longLine + "next\r\n"));
  EXPECT_EQ(w.Line(256), std::string(255, 'L'));
  EXPECT_EQ(w.Line(256), "next\r\n");
}

TEST(HttpBlockingSocket, LineLongerThanTheReadAheadFails) {
  Wire w;
  w.Go(TestProvider::Reply::Lines(std::string(1200, 'x') + "\r\n"));
  EXPECT_EQ(ThrownMessage([&] { w.Line(); }), "Remote host closed connection");
}

// A block announced by a reply line often arrives in the same segment as the
// line: the raw read must hand out the read-ahead first, then receive the rest.
TEST(HttpBlockingSocket, RawReadStartsInTheReadAhead) {
  Wire w;
  std::string block;
  for (int i = 0; i < 3000; ++i) block += (char)(i * 7 + 1);
  w.Go(Chunked("file 3000\r\n" + block.substr(0, 200), {}, 0));
  ASSERT_TRUE(w.Arrived(211));
  EXPECT_EQ(w.Line(), "file 3000\r\n");
  EXPECT_EQ(w.sock.m_nReadAhead, 200);
  // The server sends the rest when asked, in pieces.
  w.server.Script("more", Chunked(block.substr(200), {1000, 700}, 10));
  w.sock.Write("more\r\n", 6, 2);
  std::string got(3000, '\0');
  EXPECT_EQ(w.sock.ReadHttpResponse(&got[0], 3000, 2), 3000);
  EXPECT_EQ(got, block);
  EXPECT_EQ(w.sock.m_nReadAhead, 0);
}

TEST(HttpBlockingSocket, RawReadShortWhenThePeerCloses) {
  Wire w;
  TestProvider::Reply r = TestProvider::Reply::Lines("12345");
  r.closeAfter = true;
  w.Go(r);
  char buf[100];
  EXPECT_EQ(w.sock.ReadHttpResponse(buf, 100, 2), 5);
  EXPECT_EQ(std::string(buf, 5), "12345");
}

TEST(HttpBlockingSocket, PeerCloseMidLine) {
  Wire w;
  TestProvider::Reply r = TestProvider::Reply::Lines("chk 1 2");
  r.closeAfter = true;
  w.Go(r);
  EXPECT_EQ(ThrownMessage([&] { w.Line(); }), "Remote host closed connection");
}

namespace {
// Each reason a session is stopped for, and the words a failure it causes says.
struct StopCase {
  t_CancelReason why;
  const char* says;
};
const StopCase kStops[] = {
    {CANCEL_BY_USER, "Stopped by the user"},
    {CANCEL_PROGRAM_END, "Stopped because the program is ending"},
    {CANCEL_UNSAID, "Cancelled"},
};
}  // namespace

// A cancel ends the wait within its slice, and the failure says why the
// session was stopped: no time-out and no error number, as no call failed.
TEST(BlockingSocket, CancelFromAnotherThreadEndsTheWaitQuicklySayingWhy) {
  for (const StopCase& c : kStops) {
    SCOPED_TRACE(c.says);
    Wire w;
    TestProvider::Reply r;
    r.stall = true;
    w.Go(r);
    RecordingClock clock;
    // The cancel comes during the third slice of the read's wait of a minute.
    clock.CancelWhen([&] { return clock.Waits() == 3; }, w.abort, c.why);
    errno = EAGAIN;  // a stale error number of an earlier call
    std::string msg = ThrownMessage([&] {
      char buf[16];
      w.sock.ReadHttpHeaderLine(buf, sizeof buf, 60);
    });
    EXPECT_EQ(msg, c.says);
    EXPECT_NE(clock.CancelledAt(), 0u) << "the wait ended before the cancel";
    // The slice under way when the cancel came was the last of the 601.
    EXPECT_EQ(clock.Waits(), 3);
  }
}

// A wait of n seconds is n * 10 + 1 slices of 100 ms, each a real wait; a
// cancel already set allows one.
TEST(BlockingSocket, WaitsAreCutIntoSlices) {
  struct Case {
    const char* what;
    bool cancelled;
    int seconds, slices;
    const char* says;  // how the failure begins
  } cases[] = {
      {"cancel already set", true, 60, 1, "Stopped by the user"},
      {"a wait of 0 seconds", false, 0, 1, "Receive timeout"},
      {"a wait of 1 second", false, 1, 11, "Receive timeout"},
  };
  Wire w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w.abort = false;
    if (c.cancelled) w.abort.Cancel(CANCEL_BY_USER);
    RecordingClock clock;
    char buf[4];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ThrownMessage([&] { w.sock.Receive(buf, 4, c.seconds); }).rfind(c.says, 0), 0u);
    EXPECT_EQ(clock.Waits(), c.slices);
    EXPECT_EQ(clock.Timeline().front(), "wait 100");
    EXPECT_GE(MillisSince(t0), c.slices * 100 - 10) << "no shorter";
  }
}

// A reply line has one bound, however its peer trickles it: the waits of all
// the receives it takes add up to the line's n * 10 + 1 slices, each byte
// taking one at least, and then it fails as a time-out.
TEST(BlockingSocket, ALineTrickledAByteAtATimeHasOneBoundForTheWhole) {
  Wire w;
  // 400 bytes 60 ms apart: each of them well within a second of the last,
  // and far more of them than 11 slices could take in, however late each
  // slice comes on a busy machine.
  w.Go(Chunked("ACK 1 " + std::string(392, 'x') + "\r\n", std::vector<size_t>(399, 1), 60));
  RecordingClock clock;
  std::string msg = ThrownMessage([&] {
    char buf[64];
    w.sock.ReadHttpHeaderLine(buf, sizeof buf, 1);
  });
  EXPECT_EQ(msg.rfind("Receive timeout", 0), 0u) << msg;
  EXPECT_EQ(clock.Waits(), 11) << "the line's waits went past its bound";
}

// A write that a stop ends says so as well, whichever reason stopped it.
TEST(BlockingSocket, AStoppedWriteSaysWhatStoppedIt) {
  Wire w;
  w.abort.Cancel(CANCEL_PROGRAM_END);
  w.abort.Cancel(CANCEL_BY_USER);  // the first reason given stays
  EXPECT_EQ(ThrownMessage([&] { w.sock.Write("x", 1, 60); }), "Stopped because the program is ending");
}

TEST(BlockingSocket, IsOkNoticesThePeerClosing) {
  Wire w;
  EXPECT_TRUE(w.sock.IsOk());
  TestProvider::Reply r = TestProvider::Reply::Lines("data\r\n");
  w.Go(r);
  ASSERT_TRUE(w.Arrived(6));
  EXPECT_TRUE(w.sock.IsOk()) << "unread data is not a close";
  w.Line();
  w.Go([] {
    TestProvider::Reply c;
    c.closeAfter = true;
    return c;
  }());
  ASSERT_TRUE(w.server.WaitForCommands(2, kPatienceMs));
  EXPECT_TRUE(WaitUntil([&] { return !w.sock.IsOk(); })) << "the close was not seen";
  w.sock.Close();
  EXPECT_FALSE(w.sock.IsOpen());
  EXPECT_FALSE(w.sock.IsOk());
  EXPECT_FALSE(w.sock.Close()) << "closing twice reports no socket";
}

// A stop while a connection is under way (the server's queue is full: it
// neither answers nor refuses) ends the connect within its slice and says
// what stopped it: never a time-out, and no error number.
TEST(BlockingSocket, AStopWhileConnectingSaysWhatStoppedIt) {
  TestEnv env;
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Gateway.bTimeOutOverride = true;
  reg->m_Gateway.connection_timeout = 600;  // a stop that did not work would wait this long
  reg->WriteGatewayInfo();
  FullListener full;
  ASSERT_TRUE(full.Full());
  const sockaddr_in a = CBlockingSocket::GetHostByName("127.0.0.1", full.Port());
  for (const StopCase& c : kStops) {
    SCOPED_TRACE(c.says);
    t_CancelFlag abort{false};
    CBlockingSocket s(abort);
    s.Create();
    RecordingClock clock;
    clock.CancelWhen([&] { return clock.Waits() == 2; }, abort, c.why);
    errno = EAGAIN;  // a stale error number of an earlier call
    EXPECT_EQ(ThrownMessage([&] { s.Connect(a, reg->GetConnectTimeout()); }), c.says);
    EXPECT_NE(clock.CancelledAt(), 0u) << "the connect ended before the stop";
    EXPECT_EQ(clock.Waits(), 2);
    s.Close();
  }
}

TEST(BlockingSocket, ConnectRefusedGivesTheErrorText) {
  TestEnv env;
  // A port that nothing listens on: bind one, read it, close it.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, (sockaddr*)&a, sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(probe, (sockaddr*)&a, &len);
  ::close(probe);

  t_CancelFlag abort{false};
  CBlockingSocket s(abort);
  s.Create();
  std::string msg = ThrownMessage([&] { s.Connect(a, 5); });
  // Its number said once.
  EXPECT_EQ(msg, "Connect error Connection refused - Error #111");
  s.Close();
}

TEST(BlockingSocket, UnknownHostFailsToResolve) {
  EXPECT_EQ(ThrownMessage([] { CBlockingSocket::GetHostByName("no-such-host.invalid", 443); })
                .rfind("GetHostByName", 0),
            0u);
  sockaddr_in a = CBlockingSocket::GetHostByName("127.0.0.1", 443);
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(ntohs(a.sin_port), 443);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7F000001u);
}

TEST(BlockingSocketException, MessageWithAndWithoutErrorNumber) {
  errno = 0;
  CBlockingSocketException plain("Receive timeout");
  EXPECT_EQ(WxToBytes(plain.GetErrorMessage()), "Receive timeout");
  errno = 104;
  CBlockingSocketException* e = new CBlockingSocketException("Receive");
  EXPECT_EQ(e->m_nError, 104);
  char buf[64];
  e->GetErrorMessage(buf, sizeof buf);
  EXPECT_STREQ(buf, "Receive error #104");
  char small[10];
  memset(small, 'z', sizeof small);
  e->GetErrorMessage(small, sizeof small);
  EXPECT_STREQ(small, "Receive ");  // at most size - 2 characters
  e->Delete();
}

// The status broadcast to local programs: one datagram of 4 bytes, little-endian.
TEST(UDPStatusSocket, SendsFourLittleEndianBytesToLoopback) {
  int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(rx, (sockaddr*)&a, sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(rx, (sockaddr*)&a, &len);
  timeval tv = {kPatienceMs / 1000, 0};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  CUDPStatusSocket udp;
  EXPECT_FALSE(udp.Send(2, ntohs(a.sin_port))) << "not open: nothing sent";
  ASSERT_TRUE(udp.Open());
  struct {
    int status;
    unsigned char bytes[4];
  } cases[] = {{2, {2, 0, 0, 0}}, {1, {1, 0, 0, 0}}, {0x01020304, {4, 3, 2, 1}}};
  for (auto& c : cases) {
    ASSERT_TRUE(udp.Send(c.status, ntohs(a.sin_port)));
    unsigned char buf[16];
    sockaddr_in from;
    socklen_t fl = sizeof from;
    ssize_t n = ::recvfrom(rx, buf, sizeof buf, 0, (sockaddr*)&from, &fl);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(memcmp(buf, c.bytes, 4), 0) << c.status;
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7F000001u);
  }
  ::close(rx);
}

// Descriptor 0 is a socket like any other (a daemon may start with stdin closed).
TEST(BlockingSocket, DescriptorZeroIsAValidSocket) {
  TestEnv env;
  TestProvider server;
  server.UseForSessions(2, 2);
  server.Script("go", TestProvider::Reply::Lines("ok\r\n"));
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  t_CancelFlag abort{false};
  CHttpBlockingSocket s(abort);
  EXPECT_FALSE(s.IsOpen());
  s.Create();
  EXPECT_EQ(s.m_hSocket, 0);
  EXPECT_TRUE(s.IsOpen());
  s.Connect(CBlockingSocket::GetHostByName("127.0.0.1", server.Port()), 2);
  EXPECT_TRUE(s.IsOk());
  s.Write("go\r\n", 4, 2);
  char buf[16];
  EXPECT_EQ(s.ReadHttpHeaderLine(buf, sizeof buf, 2), 4);
  EXPECT_TRUE(s.Close());
  EXPECT_FALSE(s.IsOpen());
  dup2(saved, 0);
  close(saved);
}

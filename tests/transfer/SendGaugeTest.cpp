// The Send gauge against the test provider: it shows what left the machine,
// not what was handed to the socket. While the provider reads nothing and the
// upload waits in the client's socket, the gauge stays below 100 %; it reaches
// 100 % as those bytes leave, while the session waits for the server's answer.
#include "transfer/MailSessionFixture.h"

#include "support/RecordingClock.h"
#include "support/Wait.h"

#include <wx/dir.h>

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

class SendGauge : public MailSession {
 protected:
  std::vector<std::string> names;  // the outgoing mails, in the order they were made

  // Room for the whole upload in the client's socket, as on a link whose
  // system send buffer is large; the provider takes a few kilobytes only
  // before it must read.
  void SetUp() override {
    MailSession::SetUp();
    server.UseForSessions(30, 5);
    server.SetReceiveBuffer(4096);
    const wxString netIni = GetAppContext().m_NetIniPath.GetFullPath();
    std::string text = ReadFileBytes(netIni);
    const std::string section = "[Local Network]\n";
    const size_t at = text.find(section);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + section.size(), "ipbufsz=200000\n");
    ASSERT_TRUE(WriteFileBytes(netIni, text));
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.writepipe = 0;  // every mail in one "wp"
    reg->WriteSatInfo();
  }

  void FillOutbox(int count, size_t size) {
    for (int i = 0; i < count; ++i) {
      std::string name = "G" + std::to_string(100 + i) + ".Mail";
      PutOutbox(name, MailText("skipper@sat.example", "shore@land.example", "Chart " + std::to_string(i),
                               IncompressibleText(size, 7 + i)));
      names.push_back(name);
    }
  }

  // The bytes that follow the upload command line: the batch's for "xsend",
  // each file's "send" line and compressed copy for "wp".
  size_t PayloadOf(const std::string& line) {
    std::istringstream words(line);
    std::string command, name;
    long n = -1;
    words >> command;
    if (command == "xsend") {
      words >> name >> n;
      return n > 0 ? (size_t)n : 0;
    }
    // Each mail's compressed copy is the restart folder's ".send-<n>.bz2";
    // the server is told the mail's own name.
    std::vector<long> sizes;
    wxDir tmp(Tmp());
    wxString copy;
    for (bool more = tmp.IsOpened() && tmp.GetFirst(&copy, ".send-*.bz2", wxDIR_FILES | wxDIR_HIDDEN); more;
         more = tmp.GetNext(&copy))
      sizes.push_back((long)CMail::GetSize64(Tmp() + copy));
    EXPECT_EQ(sizes.size(), names.size());
    size_t total = 0;
    for (size_t i = 0; i < names.size() && i < sizes.size(); ++i)
      total += ("send " + names[i] + ".bz2 " + std::to_string(sizes[i]) + "\r\n").size() + (size_t)std::max(sizes[i], 0L);
    return total;
  }

  long LastSendGauge() {
    long last = -1;
    for (const RecordedPost& p : env.ctx().Posts())
      if (p.id == ID_SEND_PROGRESS) last = p.extra;
    return last;
  }
  std::vector<long> SendGauges() {
    std::vector<long> out;
    for (const RecordedPost& p : env.ctx().Posts())
      if (p.id == ID_SEND_PROGRESS) out.push_back(p.extra);
    return out;
  }
};

struct GaugeCase {
  const char* what;
  bool perFile;
  bool resume;  // the batch resumes at the offset an earlier session reached
};
void PrintTo(const GaugeCase& c, std::ostream* os) { *os << c.what; }

class SendGaugeModes : public SendGauge, public ::testing::WithParamInterface<GaugeCase> {};

// The provider stops reading when the upload begins. Once the session has
// handed every byte to its socket and waits, the gauge is below 100 % while
// the socket still holds bytes; the provider then reads them all and holds
// its answer until the gauge says 100 %, which the session must find out
// while it waits for that answer.
TEST_P(SendGaugeModes, FollowsTheBytesThatLeftNotThoseHandedToTheSocket) {
  const GaugeCase& c = GetParam();
  FillOutbox(2, 40000);
  if (c.resume) {
    MailProvider::Faults f;
    f.dropUploadAfter = 20000;
    mail.SetFaults(f);
    ASSERT_FALSE(RunSession(true, false));
    ASSERT_EQ(mail.PartialUpload("skipper"), 20000);
  }

  struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false, open = false, checked = false;
    size_t start = 0, total = 0;
    long gaugeHeld = -1;
    int unsentHeld = -1;
    bool hundredBeforeAnswer = false;
  } hold;
  const std::thread::id sessionThread = std::this_thread::get_id();
  std::atomic<CMail*> session{nullptr};

  // At a wait of the session once every byte of the upload is in its
  // socket or beyond: the gauge as it stands then, and the bytes still in
  // the socket. Then the provider reads.
  RecordingClock clock;
  clock.OnWait([&] {
    if (std::this_thread::get_id() != sessionThread || !session) return;
    size_t start, total;
    {
      std::lock_guard<std::mutex> l(hold.m);
      if (!hold.armed || hold.checked) return;
      start = hold.start;
      total = hold.total;
    }
    // What the session handed to its socket: what the provider's side
    // acknowledged (its count takes the connection's SYN as one byte) and
    // what the socket still holds, read in that order, so that an
    // acknowledgement between the two never counts a byte twice.
    const int fd = session.load()->m_pSocket->m_hSocket.load();
    tcp_info info;
    memset(&info, 0, sizeof info);
    socklen_t len = sizeof info;
    int unsent = 0;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked ||
        ::ioctl(fd, SIOCOUTQ, &unsent) != 0)
      return;
    if (info.tcpi_bytes_acked - 1 + (uint64_t)unsent < start + total) return;  // still handing over
    const long gauge = LastSendGauge();
    std::lock_guard<std::mutex> l(hold.m);
    hold.checked = true;
    hold.gaugeHeld = gauge;
    hold.unsentHeld = unsent;
    hold.open = true;
    hold.cv.notify_all();
  });

  const std::string command = c.perFile ? "wp" : "xsend";
  TestProvider::Handler original = server.HandlerFor(command);
  ASSERT_TRUE(original);
  PeerHandlers provider(server);
  provider.On(command, [&, original](TestProvider::Conn& conn, const std::string& line) {
    const std::string got = server.ReceivedOn(conn.id);
    const size_t at = got.find(line);
    const size_t total = PayloadOf(line);
    {
      std::lock_guard<std::mutex> l(hold.m);
      hold.start = at == std::string::npos ? got.size() : at + line.size();
      hold.total = total;
      hold.armed = true;
    }
    {
      std::unique_lock<std::mutex> l(hold.m);
      hold.cv.wait_for(l, std::chrono::milliseconds(kPatienceMs), [&] { return hold.open; });
    }
    conn.Await(total);  // every byte of the upload read: nothing waits in the client's socket
    const bool hundred = WaitUntil([&] { return LastSendGauge() == 100; }, 20000);
    {
      std::lock_guard<std::mutex> l(hold.m);
      hold.hundredBeforeAnswer = hundred;
    }
    original(conn, line);
  });

  wxEvtHandler frame;
  std::unique_ptr<CMail> m(c.perFile ? static_cast<CMail*>(new CMailRegular(&frame, false))
                                     : new CMailPro(&frame, false));
  session = m.get();
  std::string failure;
  const bool ok = RunAttempt(*m, true, false, &failure);
  session = nullptr;
  provider.End();
  clock.OnWait(nullptr);
  EXPECT_TRUE(ok) << failure;

  std::lock_guard<std::mutex> l(hold.m);
  ASSERT_TRUE(hold.checked) << "the session never waited with its upload handed over";
  EXPECT_GT(hold.unsentHeld, 0) << "the provider's reading held, the client's socket still holds bytes";
  EXPECT_GE(hold.gaugeHeld, 0);
  EXPECT_LT(hold.gaugeHeld, 100) << "the gauge says sent what is still in the socket";
  EXPECT_TRUE(hold.hundredBeforeAnswer) << "the gauge did not reach 100 % while the session waited";
  const std::vector<long> gauges = SendGauges();
  ASSERT_FALSE(gauges.empty());
  EXPECT_EQ(gauges.back(), 100);
  EXPECT_EQ(OutboxCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, SendGaugeModes,
                         ::testing::Values(GaugeCase{"batch", false, false}, GaugeCase{"perFile", true, false},
                                           GaugeCase{"resumedBatch", false, true}),
                         [](const ::testing::TestParamInfo<GaugeCase>& i) { return std::string(i.param.what); });

}  // namespace

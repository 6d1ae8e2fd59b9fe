// What a session sends and deletes follows the outgoing files as they stand
// when it acts, in both transfer modes: a mail corrected after its
// acknowledgement stays to go again, a mail written during the dial goes in
// that session, two mails of one name both go, a mail still being written
// never goes cut short, and a mail's usage line outlives a kill after its
// acknowledgement, written once.
#include "transfer/SentOnceFixture.h"

#include "connection/IPDialClock.h"
#include "core/QuietPeriod.h"
#include "support/RefusedDeletes.h"
#include "support/Wait.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace sent_once;

namespace {

class SentAsItStands : public SentOnce {
 protected:
  std::unique_ptr<CMail> NewSession() {
    if (batch) return std::unique_ptr<CMail>(new CMailPro(nullptr, false));
    return std::unique_ptr<CMail>(new CMailRegular(nullptr, false));
  }

  // One session as the transfer thread runs it, with `afterSend` done once
  // the send phase is over (the mails acknowledged) and `beforeConnect`
  // once the work before the link is; true when nothing was thrown.
  bool Session(const std::function<void()>& beforeConnect, const std::function<void()>& afterSend) {
    std::unique_ptr<CMail> session = NewSession();
    bool ok = true;
    try {
      session->PrepareSend();
      if (beforeConnect) beforeConnect();
      session->Connect();
      session->SendMail();
      if (afterSend) afterSend();
      session->ReceiveMail();
      session->Disconnect();
    } catch (CBlockingSocketException* e) {
      e->Delete();
      ok = false;
    }
    return ok;
  }

  // The usage log's lines for mails sent with the subject `subject`.
  size_t SendLines(const std::string& subject) {
    size_t n = 0;
    for (const std::string& l : UsageLines("Send")) n += l.find("\"" + subject + "\"") != std::string::npos;
    return n;
  }
};

class EachMode : public SentAsItStands, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    SentAsItStands::SetUp();
    UseMode(GetParam().batch);
  }
};

std::string Corrected() {
  return "From: skipper@sat.example\nTo: shore1@land.example\nSubject: Noon 1\n\nPosition and news, corrected\n";
}

// --- A mail corrected between its acknowledgement and the session's end ---

struct Correction {
  const char* name;
  // Corrects the mail at `path`, sent as `sent`; what it holds then.
  std::string (*act)(const wxString& path, const std::string& sent);
};
void PrintTo(const Correction& c, std::ostream* os) { *os << c.name; }

const Correction kCorrections[] = {
    {"RewrittenInPlace",
     [](const wxString& path, const std::string&) {
       EXPECT_TRUE(WriteFileBytes(path, Corrected()));
       return Corrected();
     }},
    // One letter, its length and time kept: only its entry's change time tells.
    {"OneLetterKeepingItsTime",
     [](const wxString& path, const std::string& sent) {
       std::string now = sent;
       now[now.size() - 2] = 'X';
       RewriteKeepingItsTime(path, now);
       return now;
     }},
    {"SavedOverThroughARename",
     [](const wxString& path, const std::string&) {
       const wxString temp = wxFileName(path).GetPath() + "/.R101.Mail.new";
       EXPECT_TRUE(WriteFileBytes(temp, Corrected()));
       EXPECT_EQ(::rename(PathBytes(temp).c_str(), PathBytes(path).c_str()), 0);
       return Corrected();
     }},
    {"DeletedAndWrittenAgain",
     [](const wxString& path, const std::string&) {
       EXPECT_TRUE(wxRemoveFile(path));
       EXPECT_TRUE(WriteFileBytes(path, Corrected()));
       return Corrected();
     }},
};

class CorrectedAfterItsAcknowledgement
    : public SentAsItStands,
      public ::testing::WithParamInterface<std::tuple<Mode, Correction, bool /*acknowledgement lost first*/>> {};

// The deletes come after "BYE", minutes after the acknowledgement on a long
// download (or after the settle of a batch whose acknowledgement was lost):
// the corrected mail stays, the log says so, and it goes at the next
// session; the others are deleted as sent.
TEST_P(CorrectedAfterItsAcknowledgement, StaysAndGoes) {
  const bool lost = std::get<2>(GetParam());
  for (int i = 0; i < 3; ++i) PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i));
  if (lost) LoseTheAcknowledgement();
  UseMode(std::get<0>(GetParam()).batch);
  const wxString path = OutBox() + "R101.Mail";
  std::string now;
  AppLogTruncate();
  ASSERT_TRUE(Session(nullptr, [&] { now = std::get<1>(GetParam()).act(path, Letter(1)); }));
  const std::string log = AppLogText();
  if (lost) {
    EXPECT_NE(log.find("its acknowledgement was lost"), std::string::npos) << log;
  }
  EXPECT_EQ(Got()["R101.Mail"], std::vector<std::string>{Letter(1)});
  ASSERT_TRUE(wxFileExists(path)) << log;
  EXPECT_EQ(ReadFileBytes(path), now);
  EXPECT_EQ(OutboxCount(), 1u);
  EXPECT_EQ(CountOf(log, WxToBytes(path) + " changed after it was sent; it stays to go again"), 1u) << log;
  EXPECT_EQ(OutboxStays(), "1 mail stays in the outbox");
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["R101.Mail"], (std::vector<std::string>{Letter(1), now}));
  for (int i : {0, 2}) EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"].size(), 1u) << i;
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_FALSE(wxFileExists(RecordPath()));
}

INSTANTIATE_TEST_SUITE_P(, CorrectedAfterItsAcknowledgement,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kCorrections),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Mode, Correction, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                  (std::get<2>(info.param) ? "_AfterALostAcknowledgement" : "");
                         });

// A transfer file written anew under its fixed name after the batch went:
// the new one stays, and goes at the next session.
TEST_F(SentAsItStands, ATransferFileWrittenAnewAfterItsAcknowledgementStaysAndGoes) {
  UseMode(true);
  const wxString folder = TransferFolder();
  const wxString path = folder + "/noon.txt";
  ASSERT_TRUE(WriteFileBytes(path, "position 1\n"));
  ASSERT_TRUE(Session(nullptr, [&] {
    ASSERT_TRUE(wxRemoveFile(path));
    ASSERT_TRUE(WriteFileBytes(path, "position 2, later\n"));
  }));
  EXPECT_EQ(Got()["noon.txt"], std::vector<std::string>{"position 1\n"});
  ASSERT_TRUE(wxFileExists(path)) << AppLogText();
  EXPECT_EQ(CountOf(AppLogText(), WxToBytes(path) + " changed after it was sent; it stays to go again"), 1u);
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["noon.txt"], (std::vector<std::string>{"position 1\n", "position 2, later\n"}));
  EXPECT_FALSE(wxFileExists(path));
}

// --- The outbox as it stands once logged in ---

// A mail written while the link comes up goes in that session, and one
// deleted meanwhile is not looked for; the session's last words name none.
TEST_P(EachMode, AMailWrittenDuringTheDialGoesInThatSession) {
  PutOutbox("R100.Mail", Letter(0));
  PutOutbox("R101.Mail", Letter(1));
  ASSERT_TRUE(Session(
      [&] {
        PutOutbox("R102.Mail", Letter(2));
        ASSERT_TRUE(wxRemoveFile(OutBox() + "R101.Mail"));
      },
      nullptr));
  EXPECT_EQ(Got()["R100.Mail"], std::vector<std::string>{Letter(0)});
  EXPECT_EQ(Got()["R102.Mail"], std::vector<std::string>{Letter(2)});
  EXPECT_EQ(Got().count("R101.Mail"), 0u);
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_EQ(OutboxStays(), "");
}

// The outbox empty before the dial: the mail written during it calls for
// the login, and goes.
TEST_P(EachMode, AMailWrittenDuringTheDialIntoAnEmptyOutboxGoes) {
  ASSERT_TRUE(Session([&] { PutOutbox("R102.Mail", Letter(2)); }, nullptr));
  EXPECT_EQ(Got()["R102.Mail"], std::vector<std::string>{Letter(2)});
  EXPECT_EQ(OutboxCount(), 0u);
}

// A mail sent at an earlier session whose delete failed, and failed again
// at this one, is put there anew during the dial: the new mail goes in this
// session, and the log says why.
TEST_P(EachMode, AMailPutAnewDuringTheDialOverOneSentBeforeGoes) {
  const wxString path = SentButNotDeleted(1);
  RefusedDeletes refuse;
  refuse.Refuse("R101.Mail", 2);
  AppLogTruncate();
  ASSERT_TRUE(Session([&] { ASSERT_TRUE(WriteFileBytes(path, Corrected())); }, nullptr));
  const std::string log = AppLogText();
  EXPECT_EQ(CountOf(log, WxToBytes(path) + " was put there anew since it was sent at an earlier session: it is a new "
                                           "file, sent as any other"),
            1u)
      << log;
  EXPECT_EQ(Got()["R101.Mail"], (std::vector<std::string>{Letter(1), Corrected()}));
}

// --- Two outbox mails of one name ---

// One in the outbox, one in a folder of it: each goes once, as it is,
// under the name the protocol gives it; the batch mode sends the second at
// the next session.
TEST_P(EachMode, TwoMailsOfOneNameBothGoOnce) {
  PutOutbox("00000001.Mail", Letter(1));
  wxFileName::Mkdir(OutBox() + "crew", 0700, wxPATH_MKDIR_FULL);
  PutOutbox("crew/00000001.Mail", Letter(2));
  ASSERT_TRUE(Send());
  if (GetParam().batch) {
    ASSERT_TRUE(Send());
  }
  std::vector<std::string> got = Got()["00000001.Mail"];
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{Letter(1), Letter(2)}));
  EXPECT_EQ(OutboxCount(), 0u);
  // No compressed copy is left behind.
  wxArrayString left;
  wxDir::GetAllFiles(Tmp(), &left, "*.bz2", wxDIR_FILES | wxDIR_HIDDEN);
  EXPECT_TRUE(left.empty()) << left[0];
}

// --- A mail still being written ---

// The link clock of these tests: its pauses take no time, and the first
// ones each let the writer write on.
class WriterClock : public CLinkClock {
 public:
  explicit WriterClock(std::function<void(int)> onSleep) : m_onSleep(std::move(onSleep)) { SetLinkClock(this); }
  ~WriterClock() override { SetLinkClock(nullptr); }
  void Sleep(int ms) override {
    m_now += std::chrono::milliseconds(ms);
    ++m_sleeps;
    if (m_onSleep) m_onSleep(m_sleeps);
  }
  std::chrono::steady_clock::time_point Now() override { return m_now; }
  int Sleeps() const { return m_sleeps; }

 private:
  std::function<void(int)> m_onSleep;
  std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
  int m_sleeps = 0;
};

// A mail program writes a long mail in place in pieces of 8,192 bytes while
// sessions run: it never goes cut short. A session that finds it changed
// lately waits (saying how long, at most the quiet period) and sends it
// once it stayed as it was; one during whose wait it changed leaves it for
// the next session. It goes whole, once.
TEST_P(EachMode, AMailStillBeingWrittenNeverGoesCutShort) {
  // Long beside what a loaded machine may take from the writes to the
  // session's look (the waits themselves pass on the test's clock).
  quiet_period::SetMs(30000);
  std::string whole = Letter(5);
  while (whole.size() < 40950) whole += "More of the long report, line " + std::to_string(whole.size()) + ".\n";
  whole.resize(40950);
  size_t written = 8192;
  const wxString path = PutOutbox("LONG.Mail", whole.substr(0, written));
  PutOutbox("R100.Mail", Letter(0));
  auto writeOn = [&] {
    written = std::min(whole.size(), written + 8192);
    FILE* f = fopen(PathBytes(path).c_str(), "r+");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    const size_t at = (size_t)ftell(f);
    fwrite(whole.data() + at, 1, written - at, f);
    fclose(f);
  };
  {
    // The writer writes on while the session waits.
    WriterClock clock([&](int) { writeOn(); });
    AppLogTruncate();
    ASSERT_TRUE(Send());
    EXPECT_GT(clock.Sleeps(), 0);
  }
  const std::string log = AppLogText();
  // The wait said is what is left of the quiet period since the writes.
  const std::string said = "LONG.Mail, R100.Mail changed within the last 30 s and may still be being written; the "
                           "session waits ",
                    tail = " s at most for them to stay as they are";
  const size_t at = log.find(said), end = at == std::string::npos ? at : log.find(tail, at);
  ASSERT_NE(end, std::string::npos) << log;
  const double wait = std::stod(log.substr(at + said.size(), end - at - said.size()));
  EXPECT_GT(wait, 0.0) << log;
  EXPECT_LE(wait, 30.0) << log;
  EXPECT_NE(log.find(WxToBytes(path) + " changed while the session waited for it: it is still being written, and "
                                       "waits in the outbox for the next session"),
            std::string::npos)
      << log;
  EXPECT_EQ(Got().count("LONG.Mail"), 0u) << "a cut-short copy went";
  EXPECT_EQ(Got()["R100.Mail"], std::vector<std::string>{Letter(0)});
  ASSERT_TRUE(wxFileExists(path));
  while (written < whole.size()) writeOn();
  {
    // Written whole a moment ago, it stays as it is through the wait.
    WriterClock clock(nullptr);
    ASSERT_TRUE(Send());
    EXPECT_GT(clock.Sleeps(), 0);
  }
  EXPECT_EQ(Got()["LONG.Mail"], std::vector<std::string>{whole});
  EXPECT_EQ(OutboxCount(), 0u);
}

// --- A kill after the acknowledgement ---

// Runs `session` in a child process that ends right after it, as a kill
// would end it: no destructor runs, nothing queued is written. True when
// the child ran to that end.
bool InChildKilledAfter(const std::function<void()>& session) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    session();
    _exit(0);
  }
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program dies after the provider acknowledged the mails and before
// the session's end: each mail's usage line is owed in the record of sent
// files, and the next session, which deletes the mails as sent, writes it
// once.
TEST_P(EachMode, AKillAfterTheAcknowledgementKeepsEachUsageLineOnce) {
  for (int i = 0; i < 3; ++i) PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i));
  ASSERT_TRUE(InChildKilledAfter([&] {
    std::unique_ptr<CMail> session = NewSession();
    try {
      session->Connect();
      session->SendMail();
    } catch (...) {
      _exit(1);
    }
    _exit(session->m_SendList.empty() ? 0 : 2);
  }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"].size(), 1u) << i;
  ASSERT_EQ(OutboxCount(), 3u) << "the kill came before the deletes";
  AppLogTruncate();
  ASSERT_TRUE(Send());
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_EQ(CountOf(AppLogText(), "was sent at an earlier session; it is deleted now, not sent again"), 3u)
      << AppLogText();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"].size(), 1u) << i;
    EXPECT_EQ(SendLines("Noon " + std::to_string(i)), 1u) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(, EachMode, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace

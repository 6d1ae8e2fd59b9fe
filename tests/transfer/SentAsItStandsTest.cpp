// What a session sends and deletes follows the outgoing files as they stand
// when it acts, in both transfer modes: a mail corrected after its
// acknowledgement stays to go again, a mail written during the dial goes in
// that session, two mails of one name both go, a mail still being written
// never goes cut short, and a mail's usage line outlives a kill after its
// acknowledgement, written once.
#include "transfer/SentOnceFixture.h"

#include "connection/IPDialClock.h"
#include "core/QuietPeriod.h"
#include "localmail/NewMailFile.h"
#include "transfer/MailBot.h"
#include "support/RefusedDeletes.h"
#include "support/Wait.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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

// --- Mails and files of one name ---

// Mail programs number their files per folder: the first mail of the user
// and of each crew member are all "00000001.Mail". All go in one session,
// each once, as it is; the batch gives each an entry name of its own, and
// the log says which name each went under.
TEST_P(EachMode, MailsOfOneNameInThreeFoldersGoInOneSession) {
  PutOutbox("00000001.Mail", Letter(1));
  for (const char* crew : {"skipper+crew1", "skipper+crew2"})
    wxFileName::Mkdir(OutBox() + crew, 0700, wxPATH_MKDIR_FULL);
  PutOutbox("skipper+crew1/00000001.Mail", Letter(2));
  PutOutbox("skipper+crew2/00000001.Mail", Letter(3));
  AppLogTruncate();
  ASSERT_TRUE(Send());
  EXPECT_EQ(OutboxCount(), 0u);
  std::vector<std::string> got, names;
  for (const MailProvider::Entry& e : mail.Uploaded()) {
    got.push_back(e.data);
    names.push_back(e.name);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{Letter(1), Letter(2), Letter(3)}));
  if (GetParam().batch) {
    EXPECT_EQ(mail.UploadBatches(), 1);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "two entries of one name";
    const std::string log = AppLogText();
    EXPECT_EQ(CountOf(log, " in this upload: "), 2u) << log;
    for (const std::string& name : names) {
      if (name != "00000001.Mail") {
        EXPECT_NE(log.find(" goes as " + name + " in this upload: "), std::string::npos) << log;
      }
    }
  }
  // No compressed copy is left behind.
  wxArrayString left;
  wxDir::GetAllFiles(Tmp(), &left, "*.bz2", wxDIR_FILES | wxDIR_HIDDEN);
  EXPECT_TRUE(left.empty()) << left[0];
}

// The name of a file sent from a transfer folder is the name its recipient
// is given: of two files of one name in the folder's tree, the second waits
// for the next session, and the log says which and why.
TEST_F(SentAsItStands, TwoTransferFilesOfOneNameGoOneASessionAndTheLogSaysWhy) {
  GetAppContext().GetTheRegistry()->m_FileXfer.bEnable = true;
  const wxString folder = TransferFolder();
  wxFileName::Mkdir(folder + "/older", 0700, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(folder + "/log.txt", "today\n"));
  ASSERT_TRUE(WriteFileBytes(folder + "/older/log.txt", "yesterday\n"));
  AppLogTruncate();
  ASSERT_TRUE(Send());
  const std::string log = AppLogText();
  EXPECT_EQ(Got()["log.txt"].size(), 1u);
  const std::string waits = WxToBytes(folder) + "/log.txt waits for the next session: " + WxToBytes(folder) +
                            "/older/log.txt goes in this upload under its name, log.txt, which the file's "
                            "recipient is given";
  EXPECT_NE(log.find(waits), std::string::npos) << log;
  ASSERT_TRUE(Send());
  std::vector<std::string> got = Got()["log.txt"];
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"today\n", "yesterday\n"}));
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

// Waits until the file at `path` has stayed as it is longer than the quiet
// period `ms`, as a dial longer than that would let it.
bool QuietFor(const wxString& path, int ms) { return WaitUntilSettled(path, ms + 50); }

// Runs `session`, which must succeed, and expects that it waited for no file
// still being written: its log says of none that it may be, and the link's
// clock never paused.
void ExpectNoWait(const std::function<bool()>& session) {
  WriterClock clock(nullptr);
  AppLogTruncate();
  ASSERT_TRUE(session());
  const std::string log = ReadFileBytes(AppLogPath());
  EXPECT_EQ(log.find("may still be being written"), std::string::npos) << log;
  EXPECT_EQ(clock.Sleeps(), 0) << "the session waited on the link";
}

// A mail saved a moment before Start, whose dial takes longer than the
// quiet period: at login it has been quiet that long, and the session sends
// it without a wait (the question is asked at login, not at the listing
// before the dial, which found it changed a moment before).
TEST_P(EachMode, AMailSavedJustBeforeALongDialGoesWithoutAWait) {
  quiet_period::SetMs(2000);
  const wxString path = PutOutbox("R100.Mail", Letter(0));
  ASSERT_TRUE(WaitUntilSettled(path));
  ExpectNoWait([&] { return Session([&] { ASSERT_TRUE(QuietFor(path, 2000)); }, nullptr); });
  EXPECT_EQ(Got()["R100.Mail"], std::vector<std::string>{Letter(0)});
}

// The program's own mails, written whole under another name and then named
// a moment before the session: the crew report that Start writes, and a
// mail the program hands over whole (the local mail server's, the spool
// manager's). No session waits for them. One changed since by another
// program is that program's writing, and is waited for.
TEST_P(EachMode, TheProgramsOwnMailsAreNeverWaitedFor) {
  quiet_period::SetMs(30000);
  CRegistry* reg = GetAppContext().GetTheRegistry();
  wxFileName::Mkdir(OutBox(), 0700, wxPATH_MKDIR_FULL);
  struct Writer {
    const char* name;
    std::function<wxString()> write;  // the mail's path; empty when none was written
  } writers[] = {
      {"the crew report",
       [&] {
         reg->m_Misc.numcrew = 1;  // the count changed: a report is due
         CMailBot bot;
         bot.CrewAcct();
         wxArrayString made;
         wxDir::GetAllFiles(OutBox(), &made, "*SM.Mail", wxDIR_FILES);
         return made.size() == 1 ? made[0] : wxString();
       }},
      {"a mail handed over whole",
       [&] {
         CNewMailFile mail(OutBox(), "Handed.Mail", 0);
         const std::string bytes = Letter(7);
         const bool ok = ::write(mail.Fd(), bytes.data(), bytes.size()) == (ssize_t)bytes.size() &&
                         mail.Finish() && mail.Name();
         return ok ? mail.Path() : wxString();
       }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const wxString first = w.write();
    ASSERT_FALSE(first.empty());
    const std::string bytes = ReadFileBytes(first);
    ExpectNoWait([&] { return Send(); });
    EXPECT_EQ(Got()[WxToBytes(wxFileName(first).GetFullName())].back(), bytes);
    EXPECT_FALSE(wxFileExists(first));
    const wxString second = w.write();
    ASSERT_FALSE(second.empty());
    {
      std::ofstream more(PathBytes(second).c_str(), std::ios::app);
      more << "Added by another program.\n";
    }
    WriterClock clock(nullptr);
    AppLogTruncate();
    ASSERT_TRUE(Send());
    EXPECT_NE(AppLogText().find(WxToBytes(wxFileName(second).GetFullName()) +
                                " changed within the last 30 s and may still be being written"),
              std::string::npos)
        << AppLogText();
    EXPECT_GT(clock.Sleeps(), 0);
    EXPECT_FALSE(wxFileExists(second));
  }
}

// A time that anyone can set (cp -p, unzip, a camera whose clock runs ahead)
// says nothing of writing: a mail or a transfer file dated an hour or a day
// ahead, or a day back, goes in the next session, without a wait, once its
// entry has been quiet the quiet period.
TEST_F(SentAsItStands, AFileDatedAheadOrBackGoesInTheNextSessionWithoutAWait) {
  quiet_period::SetMs(1000);
  GetAppContext().GetTheRegistry()->m_FileXfer.bEnable = true;
  const wxString folder = TransferFolder();
  struct Case {
    const char* name;
    bool mail;
    long long shift;  // seconds
  } cases[] = {
      {"HourAhead.Mail", true, 3600},  {"DayAhead.Mail", true, 86400},  {"DayBack.Mail", true, -86400},
      {"hour-ahead.txt", false, 3600}, {"day-ahead.txt", false, 86400}, {"day-back.txt", false, -86400},
  };
  wxString last;
  for (const Case& c : cases) {
    last = c.mail ? PutOutbox(c.name, Letter(1)) : folder + "/" + c.name;
    if (!c.mail) {
      ASSERT_TRUE(WriteFileBytes(last, std::string("log of ") + c.name + "\n"));
    }
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[1] = times[0];
    times[1].tv_sec += c.shift;
    ASSERT_EQ(::utimensat(AT_FDCWD, PathBytes(last).c_str(), times, 0), 0);
  }
  ASSERT_TRUE(QuietFor(last, 1000));
  ExpectNoWait([&] { return Send(); });
  for (const Case& c : cases) EXPECT_EQ(Got()[c.name].size(), 1u) << c.name;
  EXPECT_EQ(OutboxCount(), 0u);
}

// The watch over the outgoing folders and the batch build agree on what
// goes: a folder whose only file may still be being written holds a file
// that waits, none that goes now (the watch names it), and a session then
// sends nothing of it; once it has stayed as it is the quiet period, the
// folder holds one that goes, and a session sends it.
TEST_F(SentAsItStands, TheWatchAndTheBatchBuildAgreeOnWhatGoes) {
  quiet_period::SetMs(1000);
  GetAppContext().GetTheRegistry()->m_FileXfer.bEnable = true;
  const wxString folder = TransferFolder();
  const wxString path = folder + "/slow.txt";
  ASSERT_TRUE(WriteFileBytes(path, "first half\n"));
  wxArrayString folders, masks;
  folders.Add(folder);
  masks.Add("*.txt");
  CWaitingFiles watch(Tmp());
  bool goes = true;
  wxString writing;
  ASSERT_EQ(watch.FirstHolding(folders, masks, &goes, &writing), 0);
  EXPECT_FALSE(goes);
  EXPECT_EQ(writing, path);
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got().count("slow.txt"), 0u);
  ASSERT_TRUE(wxFileExists(path));

  ASSERT_TRUE(QuietFor(path, 1000));
  ASSERT_EQ(watch.FirstHolding(folders, masks, &goes, &writing), 0);
  EXPECT_TRUE(goes);
  EXPECT_TRUE(writing.empty());
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["slow.txt"], std::vector<std::string>{"first half\n"});
  EXPECT_EQ(watch.FirstHolding(folders, masks, &goes, &writing), -1);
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
// the session's end: each mail's usage line is there all the same, and the
// next session, which deletes the mails as sent, does not write it again.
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
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"].size(), 1u) << i;
    EXPECT_EQ(SendLines("Noon " + std::to_string(i)), 1u) << i;
  }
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

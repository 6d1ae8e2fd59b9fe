// What a session sends and deletes follows the outgoing files as they stand
// when it acts, in both transfer modes: a mail corrected after its
// acknowledgement, even while that is recorded, stays to go again, while one
// saved again with the same bytes or moved within the outbox is what went; a
// batch broken off is resumed only while the outbox holds what went into it;
// a mail written during the dial or the login goes in that session, two mails
// of one name both go, a mail still being written never goes cut short, and a
// mail's usage line outlives a kill at any moment after its acknowledgement,
// written once.
#include "transfer/SentOnceFixture.h"

#include "connection/IPDialClock.h"
#include "core/QuietPeriod.h"
#include "core/FileIO.h"
#include "core/RestartFolder.h"
#include "localmail/NewMailFile.h"
#include "support/FdPath.h"
#include "transfer/MailBot.h"
#include "support/RefusedDeletes.h"
#include "support/Wait.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// ---- A child process killed right after a flush to disk: every flush the
// program makes goes through the file layer's flushes, which tell a sync
// observer, or through fdatasync(2), replaced here.
namespace {
// The exit code of a child killed so.
const int kKilled = 3;
std::atomic<int> g_killAfterFlushes{0};  // the flushes still to make before the kill; 0: none
void Flushed() {
  if (g_killAfterFlushes.load() > 0 && g_killAfterFlushes.fetch_sub(1) == 1) _exit(kKilled);
}
void ObserveFlush(const wxString&, void*) { Flushed(); }
// From now on, the process ends right after its `n`-th flush.
void KillAfterFlushes(int n) {
  g_killAfterFlushes = n;
  SetSyncObserver(&ObserveFlush, nullptr);
}
}  // namespace

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  const int r = real(fd);
  const int err = errno;
  Flushed();
  errno = err;
  return r;
}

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
  std::vector<std::string> SendLinesOf(const std::string& subject) {
    std::vector<std::string> out;
    for (const std::string& l : UsageLines("Send"))
      if (l.find("\"" + subject + "\"") != std::string::npos) out.push_back(l);
    return out;
  }
  size_t SendLines(const std::string& subject) { return SendLinesOf(subject).size(); }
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
                           return CaseName(info.param, "_AfterALostAcknowledgement");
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
  // Quiet as a user's outbox is when a session starts: nothing but the mail
  // itself tells the take at login that it changed.
  ASSERT_TRUE(WaitUntilSettled(OutBox()));
  ASSERT_TRUE(WaitUntilSettled(path));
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
  wxString held, cannot;
  ASSERT_EQ(watch.FirstHolding(folders, masks, &goes, &held, &cannot), 0);
  EXPECT_FALSE(goes);
  EXPECT_EQ(held, path);
  EXPECT_TRUE(cannot.empty()) << cannot;
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got().count("slow.txt"), 0u);
  ASSERT_TRUE(wxFileExists(path));

  ASSERT_TRUE(QuietFor(path, 1000));
  ASSERT_EQ(watch.FirstHolding(folders, masks, &goes, &held), 0);
  EXPECT_TRUE(goes);
  EXPECT_TRUE(held.empty());
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["slow.txt"], std::vector<std::string>{"first half\n"});
  EXPECT_EQ(watch.FirstHolding(folders, masks, &goes, &held), -1);

  // A file larger than an upload's entry can carry (a sparse one: no disk
  // is used) never goes as it stands: the watch holds it as the batch build
  // does, and the log says why.
  const wxString huge = folder + "/huge.txt";
  {
    const int fd = ::open(PathBytes(huge).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t)3 << 30), 0);
    ::close(fd);
  }
  ASSERT_TRUE(QuietFor(huge, 1000));
  ASSERT_EQ(watch.FirstHolding(folders, masks, &goes, &held, &cannot), 0);
  EXPECT_FALSE(goes);
  EXPECT_EQ(held, huge);
  EXPECT_NE(cannot.find("3221225472 bytes, more than an upload can carry of one file"), wxString::npos) << cannot;
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got().count("huge.txt"), 0u);
  EXPECT_TRUE(wxFileExists(huge));
  EXPECT_EQ(CountOf(AppLogText(), WxToBytes(huge) + " cannot go in an upload as it stands (it is 3221225472 bytes"),
            1u)
      << AppLogText();
}

// --- A kill after the acknowledgement ---

// Runs `session` in a child process that ends right after it, as a kill
// would end it: no destructor runs, nothing queued is written. The child's
// exit code; -1 when it did not end by itself.
int InChild(const std::function<void()>& session) {
  pid_t child = fork();
  if (child < 0) return -1;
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
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when the child ran to that end.
bool InChildKilledAfter(const std::function<void()>& session) { return InChild(session) == 0; }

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

// --- A correction saved while the acknowledgement is recorded ---

// Acts once, right after the first flush to disk of the record of sent files
// (its own file, or the one that replaces it): the moment the acknowledgement
// is being recorded.
class AtTheRecordsFlush {
 public:
  explicit AtTheRecordsFlush(std::function<void()> act) : m_act(std::move(act)) { SetSyncObserver(&Observe, this); }
  ~AtTheRecordsFlush() { SetSyncObserver(nullptr, nullptr); }
  bool Acted() const { return m_acted; }

 private:
  static void Observe(const wxString& path, void* self) {
    AtTheRecordsFlush* me = static_cast<AtTheRecordsFlush*>(self);
    if (me->m_acted || !path.AfterLast('/').Contains(restart_files::kSentRecordName)) return;
    me->m_acted = true;
    me->m_act();
  }
  std::function<void()> m_act;
  bool m_acted = false;
};

// Two ways a mail program saves a mail: in place (here at its length, its
// time given back: one letter corrected), or a new file given the mail's name
// (here with another subject).
struct Saving {
  const char* name;
  void (*save)(const wxString& path, const std::string& bytes);
  bool sameLength;
};
void PrintTo(const Saving& s, std::ostream* os) { *os << s.name; }

const Saving kSavings[] = {
    {"InPlace", [](const wxString& path, const std::string& bytes) { RewriteKeepingItsTime(path, bytes); }, true},
    {"ThroughARename",
     [](const wxString& path, const std::string& bytes) {
       const wxString temp = wxFileName(path).GetPath() + "/.saving.new";
       ASSERT_TRUE(WriteFileBytes(temp, bytes));
       ASSERT_EQ(::rename(PathBytes(temp).c_str(), PathBytes(path).c_str()), 0);
     },
     false},
};

class CorrectedWhileRecorded : public SentAsItStands, public ::testing::WithParamInterface<std::tuple<Mode, Saving>> {};

// The provider took the mail; while the session records that, the user saves
// a correction of it: the entry kept for the delete is the one the read that
// found the bytes that went left, so the correction is never taken for what
// went: it stays, the log says so, and it goes at the next session. The usage
// line of what went names what went.
TEST_P(CorrectedWhileRecorded, StaysAndGoes) {
  const Saving& saving = std::get<1>(GetParam());
  UseMode(std::get<0>(GetParam()).batch);
  for (int i = 0; i < 3; ++i) PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i));
  const wxString path = OutBox() + "R101.Mail";
  std::string fixed = Letter(1);
  fixed[fixed.size() - 2] = 'X';
  if (!saving.sameLength)
    fixed = MailText("skipper@sat.example", "shore1@land.example", "Noon 1, corrected", "Position and news, longer\n");
  AppLogTruncate();
  {
    AtTheRecordsFlush correct([&] { saving.save(path, fixed); });
    ASSERT_TRUE(Send());
    ASSERT_TRUE(correct.Acted()) << "the acknowledgement was never recorded";
  }
  const std::string log = AppLogText();
  EXPECT_EQ(Got()["R101.Mail"], std::vector<std::string>{Letter(1)});
  ASSERT_TRUE(wxFileExists(path)) << "the correction was deleted unsent\n" << log;
  EXPECT_EQ(ReadFileBytes(path), fixed);
  EXPECT_EQ(CountOf(log, WxToBytes(path) + " changed after it was sent; it stays to go again"), 1u) << log;
  const std::vector<std::string> lines = SendLinesOf("Noon 1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(",\"" + std::to_string(Letter(1).size()) + "\","), std::string::npos) << lines[0];
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["R101.Mail"], (std::vector<std::string>{Letter(1), fixed}));
  EXPECT_EQ(SendLines("Noon 1"), saving.sameLength ? 2u : 1u);
  EXPECT_EQ(SendLines("Noon 1, corrected"), saving.sameLength ? 0u : 1u);
  for (int i : {0, 2}) EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"].size(), 1u) << i;
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_FALSE(wxFileExists(RecordPath()));
}

INSTANTIATE_TEST_SUITE_P(, CorrectedWhileRecorded,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kSavings)),
                         [](const ::testing::TestParamInfo<CorrectedWhileRecorded::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// --- The same bytes, touched or saved again, after the acknowledgement ---

struct SavedAgain {
  const char* name;
  // Done to the mail at `path`, which holds `sent`: its bytes stay.
  void (*act)(const wxString& path, const std::string& sent);
};
void PrintTo(const SavedAgain& s, std::ostream* os) { *os << s.name; }

const SavedAgain kSavedAgain[] = {
    {"Touched", [](const wxString& path, const std::string&) { Touch(path); }},
    {"WrittenAgainInPlace",
     [](const wxString& path, const std::string& sent) {
       Touch(path);
       ASSERT_TRUE(WriteFileBytes(path, sent));
     }},
    {"SavedAgainThroughARename", [](const wxString& path, const std::string& sent) { kSavings[1].save(path, sent); }},
};

class SavedAgainAfterItsAcknowledgement
    : public SentAsItStands,
      public ::testing::WithParamInterface<std::tuple<Mode, SavedAgain, bool /*acknowledgement lost first*/>> {};

// Its bytes are what went, whatever its time or its entry: it is deleted as
// sent, and it goes once.
TEST_P(SavedAgainAfterItsAcknowledgement, IsDeletedAsSentAndGoesOnce) {
  for (int i = 0; i < 3; ++i) PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i));
  if (std::get<2>(GetParam())) LoseTheAcknowledgement();
  UseMode(std::get<0>(GetParam()).batch);
  const wxString path = OutBox() + "R101.Mail";
  AppLogTruncate();
  ASSERT_TRUE(Session(nullptr, [&] { std::get<1>(GetParam()).act(path, Letter(1)); }));
  const std::string log = AppLogText();
  EXPECT_FALSE(wxFileExists(path)) << log;
  EXPECT_EQ(log.find("changed after it was sent"), std::string::npos) << log;
  ASSERT_TRUE(Send());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"], std::vector<std::string>{Letter(i)}) << i;
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_FALSE(wxFileExists(RecordPath()));
}

INSTANTIATE_TEST_SUITE_P(, SavedAgainAfterItsAcknowledgement,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kSavedAgain),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<SavedAgainAfterItsAcknowledgement::ParamType>& info) {
                           return CaseName(info.param, "_AfterALostAcknowledgement");
                         });

// --- A mail moved within the outbox after its acknowledgement ---

struct Moving {
  const char* name;
  const char* to;  // inside the outbox
};
void PrintTo(const Moving& m, std::ostream* os) { *os << m.name; }
const Moving kMovings[] = {{"IntoAFolder", "crew/R101.Mail"}, {"Renamed", "R101-kept.Mail"}};

// When it is moved: before the session that went ends; after a session
// whose delete of it failed, before the next; during that next session's
// dial, when the failed delete failed once more at its start.
enum class MovedWhen { BeforeTheSessionsEnd, BeforeTheNextSession, DuringTheNextDial };

class MovedAfterItsAcknowledgement
    : public SentAsItStands,
      public ::testing::WithParamInterface<std::tuple<Mode, Moving, MovedWhen>> {};

// The bytes of a mail acknowledged and not yet deleted stand at another path
// of the outbox, its own path gone: it is that mail, deleted as sent, and the
// log says so. It goes once.
TEST_P(MovedAfterItsAcknowledgement, IsThatMailAndGoesOnce) {
  UseMode(std::get<0>(GetParam()).batch);
  const MovedWhen when = std::get<2>(GetParam());
  for (int i = 0; i < 3; ++i) PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i));
  const wxString path = OutBox() + "R101.Mail", moved = OutBox() + std::get<1>(GetParam()).to;
  auto move = [&] {
    wxFileName::Mkdir(OutBox() + "crew", 0700, wxPATH_MKDIR_FULL);
    ASSERT_EQ(::rename(PathBytes(path).c_str(), PathBytes(moved).c_str()), 0);
  };
  {
    RefusedDeletes refuse;
    if (when != MovedWhen::BeforeTheSessionsEnd) refuse.Refuse("R101.Mail");
    AppLogTruncate();
    ASSERT_TRUE(Session(nullptr, when == MovedWhen::BeforeTheSessionsEnd ? std::function<void()>(move) : nullptr));
  }
  if (when == MovedWhen::BeforeTheNextSession) {
    move();
    AppLogTruncate();
    ASSERT_TRUE(Send());
  } else if (when == MovedWhen::DuringTheNextDial) {
    RefusedDeletes refuse;
    refuse.Refuse("R101.Mail");
    AppLogTruncate();
    ASSERT_TRUE(Session(move, nullptr));
  }
  const std::string log = AppLogText();
  EXPECT_EQ(CountOf(log, WxToBytes(moved) + " holds what was sent as " + WxToBytes(path) +
                             ", whose own path is gone: it is that file, moved or renamed since it was sent"),
            1u)
      << log;
  EXPECT_FALSE(wxFileExists(moved)) << log;
  ASSERT_TRUE(Send());
  std::vector<std::string> got = Got()["R101.Mail"];
  const std::vector<std::string> underItsNewName = Got()["R101-kept.Mail"];
  got.insert(got.end(), underItsNewName.begin(), underItsNewName.end());
  EXPECT_EQ(got, std::vector<std::string>{Letter(1)});
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_FALSE(wxFileExists(RecordPath()));
}

std::string MovedName(const ::testing::TestParamInfo<MovedAfterItsAcknowledgement::ParamType>& info) {
  const char* when[] = {"BeforeTheSessionsEnd", "BeforeTheNextSession", "DuringTheNextDial"};
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name + "_" +
         when[(int)std::get<2>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(, MovedAfterItsAcknowledgement,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kMovings),
                                            ::testing::Values(MovedWhen::BeforeTheSessionsEnd,
                                                              MovedWhen::BeforeTheNextSession,
                                                              MovedWhen::DuringTheNextDial)),
                         MovedName);

// A copy the user writes while the original still stands keeps its own
// life: the original is deleted as sent, the copy goes as a mail of its own.
TEST_P(EachMode, ACopyWrittenWhileTheSentMailStandsGoesAsAMailOfItsOwn) {
  for (int i = 0; i < 3; ++i) PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i));
  const wxString copy = OutBox() + "R101-copy.Mail";
  ASSERT_TRUE(Session(nullptr, [&] { ASSERT_TRUE(WriteFileBytes(copy, Letter(1))); }));
  EXPECT_FALSE(wxFileExists(OutBox() + "R101.Mail"));
  EXPECT_TRUE(wxFileExists(copy));
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["R101.Mail"], std::vector<std::string>{Letter(1)});
  EXPECT_EQ(Got()["R101-copy.Mail"], std::vector<std::string>{Letter(1)});
  EXPECT_EQ(OutboxCount(), 0u);
}

// --- A kept batch that is no longer what the outbox holds ---

// The upload breaks midway; before the next session the user deletes one
// mail of the batch and corrects another. The kept batch is not resumed: the
// batch is built afresh from the outbox as it stands, the log saying why and
// what it costs. The deleted mail never reaches the provider, the corrected
// one reaches it in its corrected version only.
TEST_F(SentAsItStands, ABatchBrokenOffGoesAsTheOutboxHoldsItNow) {
  UseMode(true);
  std::vector<std::string> letters;
  for (int i = 0; i < 3; ++i) {
    letters.push_back(Letter(i) + IncompressibleText(3000, (unsigned)i));
    PutOutbox("R10" + std::to_string(i) + ".Mail", letters.back());
  }
  MailProvider::Faults f;
  f.dropUploadAfter = 2000;
  mail.SetFaults(f);
  EXPECT_FALSE(Send());
  ASSERT_TRUE(mail.Uploaded().empty());
  ASSERT_TRUE(wxRemoveFile(OutBox() + "R100.Mail"));
  std::string fixed = letters[1];
  fixed[100] = fixed[100] == 'X' ? 'Y' : 'X';
  ASSERT_TRUE(WriteFileBytes(OutBox() + "R101.Mail", fixed));
  AppLogTruncate();
  ASSERT_TRUE(Send());
  const std::string log = AppLogText();
  EXPECT_NE(log.find("The upload kept from an earlier session is not resumed, as it is no longer what the outbox "
                     "holds: " +
                     WxToBytes(OutBox()) + "R100.Mail is gone. It is built afresh from the outbox as it stands, and "
                                           "the 2000 bytes of it that the server holds go again."),
            std::string::npos)
      << log;
  EXPECT_EQ(Got().count("R100.Mail"), 0u);
  EXPECT_EQ(Got()["R101.Mail"], std::vector<std::string>{fixed});
  EXPECT_EQ(Got()["R102.Mail"], std::vector<std::string>{letters[2]});
  EXPECT_EQ(OutboxCount(), 0u);
  ASSERT_TRUE(Send());
  EXPECT_EQ(mail.Uploaded().size(), 2u);
}

// --- A kill right after any flush to disk ---

// The child session dies right after the `n`-th flush to disk (any file or
// folder, fsync or fdatasync) it makes: what it flushed is on disk, nothing
// after it is done.
TEST_P(EachMode, AKillAfterAnyFlushLeavesEachMailSentOnceWithOneUsageLine) {
  int n = 1;
  for (;; ++n) {
    ASSERT_LE(n, 60) << "a session of three mails flushed more than 60 times";
    const std::string tag = "K" + std::to_string(n);
    for (int i = 0; i < 3; ++i)
      PutOutbox(tag + "-" + std::to_string(i) + ".Mail",
                MailText("skipper@sat.example", "shore@land.example", tag + " " + std::to_string(i), "news\n"));
    const int status = InChild([&] {
      KillAfterFlushes(n);
      std::unique_ptr<CMail> session = NewSession();
      try {
        session->PrepareSend();
        session->Connect();
        session->SendMail();
        session->Disconnect();
      } catch (...) {
        _exit(1);
      }
      session.reset();
      _exit(0);
    });
    ASSERT_TRUE(status == 0 || status == kKilled) << "the session of kill " << n << " failed: " << status;
    // The user writes anew, under a name of its own, a mail of the same bytes
    // as one of them: a mail of its own, whatever the kill left of the record
    // (a delete done, its entry still there, is no move). It also gives the
    // next session an upload of its own, beside whatever batch the kill kept.
    PutOutbox(tag + "-again.Mail", MailText("skipper@sat.example", "shore@land.example", tag + " 0", "news\n"));
    // The next session settles what the kill left.
    ASSERT_TRUE(Send());
    EXPECT_EQ(Got()[tag + "-again.Mail"].size(), 1u) << tag << "\n" << AppLogText();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Got()[tag + "-" + std::to_string(i) + ".Mail"].size(), 1u) << tag << " mail " << i;
      EXPECT_EQ(SendLines(tag + " " + std::to_string(i)), i == 0 ? 2u : 1u) << tag << " mail " << i;
    }
    EXPECT_EQ(OutboxCount(), 0u) << tag;
    EXPECT_FALSE(wxFileExists(RecordPath())) << tag;
    if (status == 0) break;
  }
  EXPECT_GT(n, 3) << "killed at too few moments";
}

// --- The per-file mode's copies that a killed session left ---

// Swept in either mode: a switch to the batch mode leaves none for ever. A
// file of another name there stays.
TEST_P(EachMode, CopiesAKilledPerFileSessionLeftAreSwept) {
  wxFileName::Mkdir(Tmp(), 0700, wxPATH_MKDIR_FULL);
  const wxString copies[] = {Tmp() + ".send-3.bz2", Tmp() + ".send-17.bz2"};
  const wxString others[] = {Tmp() + ".send-x.bz2", Tmp() + "send-3.bz2", Tmp() + ".send-3.bz2.keep"};
  for (const wxString& path : copies) ASSERT_TRUE(WriteFileBytes(path, IncompressibleText(124000, 1)));
  for (const wxString& path : others) ASSERT_TRUE(WriteFileBytes(path, "the user's\n"));
  PutOutbox("R100.Mail", Letter(0));
  ASSERT_TRUE(Send());
  for (const wxString& path : copies) EXPECT_FALSE(wxFileExists(path)) << path;
  for (const wxString& path : others) EXPECT_TRUE(wxFileExists(path)) << path;
  EXPECT_EQ(Got()["R100.Mail"], std::vector<std::string>{Letter(0)});
}

// --- The outbox taken once logged in ---

// A mail written while the session logs in goes in that session: the outbox
// is taken again once the login is answered.
TEST_P(EachMode, AMailWrittenDuringTheLoginGoesInThatSession) {
  PutOutbox("R100.Mail", Letter(0));
  const TestProvider::Handler login = server.HandlerFor("login");
  bool written = false;
  server.On("login", [&](TestProvider::Conn& c, const std::string& line) {
    if (!written) {
      written = true;
      PutOutbox("R102.Mail", Letter(2));
    }
    login(c, line);
  });
  ASSERT_TRUE(Send());
  EXPECT_TRUE(written);
  EXPECT_EQ(Got()["R100.Mail"], std::vector<std::string>{Letter(0)});
  EXPECT_EQ(Got()["R102.Mail"], std::vector<std::string>{Letter(2)});
  EXPECT_EQ(OutboxCount(), 0u);
}

// A mail the mail program starts writing again in place between the take at
// login and the batch's build (here: cut to its first half) waits for the
// next batch, which sends it whole once it is written: a half never goes.
TEST_F(SentAsItStands, AMailChangedAfterTheTakeWaitsForTheNextBatch) {
  UseMode(true);
  PutOutbox("R100.Mail", Letter(0));
  const std::string whole = Letter(1) + IncompressibleText(3000, 1);
  const wxString path = PutOutbox("R101.Mail", whole);
  struct Gate {
    wxString path;
    size_t size;
    bool done = false;
    // At the batch's first write: R101.Mail's turn has not come yet.
    static bool Pass(int fd, size_t, void* self) {
      Gate* g = static_cast<Gate*>(self);
      if (!g->done && wxString(FdPath(fd)).EndsWith("/client.x")) {
        g->done = true;
        EXPECT_EQ(::truncate(PathBytes(g->path).c_str(), (off_t)g->size), 0);
      }
      return true;
    }
  } gate{path, whole.size() / 2};
  SetWriteGate(&Gate::Pass, &gate);
  AppLogTruncate();
  const bool sent = Send();
  SetWriteGate(nullptr, nullptr);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(gate.done);
  EXPECT_NE(AppLogText().find(WxToBytes(path) + " changed since the outbox was taken and may still be being written; "
                                                "it waits for the next session"),
            std::string::npos)
      << AppLogText();
  EXPECT_EQ(Got().count("R101.Mail"), 0u) << "a mail still being written went";
  EXPECT_EQ(Got()["R100.Mail"], std::vector<std::string>{Letter(0)});
  ASSERT_TRUE(WriteFileBytes(path, whole));
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["R101.Mail"], std::vector<std::string>{whole});
  EXPECT_EQ(OutboxCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(, EachMode, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace

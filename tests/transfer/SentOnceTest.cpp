// Outgoing files the provider acknowledged go exactly once, in both transfer
// modes, even when their delete fails: what was acknowledged is recorded as
// sent before it is deleted, a later session deletes it instead of sending it
// again and says so, and a new file put under the same name is sent.
#include "transfer/SentOnceFixture.h"

#include "core/RestartFolder.h"
#include "support/FileFaults.h"
#include "support/PlantedFiles.h"
#include "support/RefusedDeletes.h"
#include "support/Wait.h"
#include "transfer/MailRegular.h"
#include "transfer/SentRecord.h"

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <thread>
#include <ostream>

using namespace sent_once;

namespace {

// --- One mail's delete refused once, and what happens before the next session ---

struct Between {
  const char* name;
  // Done to the mail "R101.Mail" (at `path`, whose bytes were `sent`) before
  // the second session; `refuse` refuses deletes.
  std::function<void(const wxString& path, const std::string& sent, RefusedDeletes& refuse)> act;
  // What the provider holds of R101.Mail after the second session: the
  // first send, and what the second added.
  std::vector<std::string> (*expected)(const std::string& sent);
  const char* logged;  // what the second session's log says of it
};

std::vector<std::string> Once(const std::string& sent) { return {sent}; }
std::string Rewritten() { return "From: skipper@sat.example\nTo: shore1@land.example\nSubject: Later\n\nNew\n"; }

void PrintTo(const Between& b, std::ostream* os) { *os << b.name; }

const Between kBetween[] = {
    {"Nothing", [](const wxString&, const std::string&, RefusedDeletes&) {}, Once,
     "R101.Mail was sent at an earlier session; it is deleted now, not sent again"},
    {"PurgedRestartFiles", [](const wxString&, const std::string&, RefusedDeletes&) { CInit().PurgeRestartFiles(); },
     Once, "R101.Mail was sent at an earlier session; it is deleted now, not sent again"},
    // A command mail to the robot that asks for a purge of the restart files.
    {"PriorityCommandMail",
     [](const wxString&, const std::string&, RefusedDeletes&) {
       ASSERT_TRUE(CInit().CreateOutBoundEMail("To: mailbot@sat.example\nSubject: urgent\n\nhelp\n", 1));
     },
     Once, "R101.Mail was sent at an earlier session; it is deleted now, not sent again"},
    {"RefusedAgain", [](const wxString&, const std::string&, RefusedDeletes& refuse) { refuse.Refuse("R101.Mail"); },
     Once, "R101.Mail was sent at an earlier session and still cannot be deleted: Permission denied. It is not sent "
           "again."},
    {"RewrittenWithOtherBytes",
     [](const wxString& path, const std::string&, RefusedDeletes&) { ASSERT_TRUE(WriteFileBytes(path, Rewritten())); },
     [](const std::string& sent) { return std::vector<std::string>{sent, Rewritten()}; },
     "R101.Mail holds other bytes than the file sent under that name at an earlier session: it is a new file, sent "
     "as any other"},
    // The same bytes saved again, or touched: what went, whatever its time.
    {"TheSameBytesPutThereAnew",
     [](const wxString& path, const std::string& sent, RefusedDeletes&) {
       ASSERT_TRUE(wxRemoveFile(path));
       ASSERT_TRUE(WriteFileBytes(path, sent));
       Touch(path);
     },
     Once, "R101.Mail was sent at an earlier session; it is deleted now, not sent again"},
    {"Touched", [](const wxString& path, const std::string&, RefusedDeletes&) { Touch(path); }, Once,
     "R101.Mail was sent at an earlier session; it is deleted now, not sent again"},
    {"DeletedByTheUser", [](const wxString& path, const std::string&, RefusedDeletes&) { wxRemoveFile(path); }, Once,
     nullptr},
};

class SentDeleteRefusedOnce : public SentOnce, public ::testing::WithParamInterface<std::tuple<Mode, Between>> {};

TEST_P(SentDeleteRefusedOnce, TheMailGoesOnceAndTheNextSessionDeletesIt) {
  const Mode mode = std::get<0>(GetParam());
  const Between& between = std::get<1>(GetParam());
  UseMode(mode.batch);
  RefusedDeletes refuse;
  for (int i = 0; i < 3; ++i) PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i));
  const wxString path = OutBox() + "R101.Mail";
  refuse.Refuse("R101.Mail");

  ASSERT_TRUE(Send());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"], std::vector<std::string>{Letter(i)}) << i;
  EXPECT_EQ(refuse.Refused("R101.Mail"), 1);
  ASSERT_EQ(OutboxCount(), 1u);
  EXPECT_TRUE(wxFileExists(path));
  std::string log = AppLogText();
  EXPECT_EQ(CountOf(log, "Could not delete the sent file " + WxToBytes(path) +
                             ": Permission denied. It is recorded as sent: it is not sent again, and the next "
                             "session deletes it."),
            1u)
      << log;
  // Sent already, it waits for nothing.
  EXPECT_EQ(OutboxStays(), "");

  between.act(path, Letter(1), refuse);
  AppLogTruncate();
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["R101.Mail"], between.expected(Letter(1)));
  for (int i : {0, 2}) EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"].size(), 1u) << i;
  log = AppLogText();
  if (between.logged) {
    EXPECT_EQ(CountOf(log, WxToBytes(OutBox()) + between.logged), 1u) << log;
  }
  if (std::string(between.name) == "RefusedAgain") {
    EXPECT_TRUE(wxFileExists(path));
    EXPECT_EQ(Logins(), 1u) << "nothing to send: no login";
    EXPECT_EQ(OutboxStays(), "");
    AppLogTruncate();
    ASSERT_TRUE(Send());
    EXPECT_EQ(Got()["R101.Mail"].size(), 1u);
    EXPECT_EQ(CountOf(AppLogText(), "R101.Mail was sent at an earlier session; it is deleted now, not sent again"),
              1u);
  }
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_FALSE(wxFileExists(RecordPath())) << "an entry goes with its file";

  // A new mail under the same name later goes as any other.
  const std::vector<std::string> before = Got()["R101.Mail"];
  PutOutbox("R101.Mail", Rewritten());
  ASSERT_TRUE(Send());
  std::vector<std::string> after = before;
  after.push_back(Rewritten());
  EXPECT_EQ(Got()["R101.Mail"], after);
  EXPECT_EQ(OutboxCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(, SentDeleteRefusedOnce, ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kBetween)),
                         [](const ::testing::TestParamInfo<std::tuple<Mode, Between>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// --- Every delete refused: the mails, a command mail to the robot, a transfer file ---

class EveryDeleteRefused : public SentOnce, public ::testing::WithParamInterface<Mode> {};

TEST_P(EveryDeleteRefused, NothingGoesTwice) {
  UseMode(GetParam().batch);
  RefusedDeletes refuse;
  std::map<std::string, std::string> sent;
  std::vector<wxString> paths;
  for (int i = 0; i < 2; ++i) {
    const std::string name = "R10" + std::to_string(i) + ".Mail";
    paths.push_back(PutOutbox(name, Letter(i)));
    sent[name] = Letter(i);
  }
  CInit init;
  ASSERT_TRUE(init.CreateOutBoundEMail("To: mailbot@sat.example\nSubject: account\n\nnew crew account\n", 0));
  paths.push_back(init.GetLastOutBoundPath());
  sent[WxToBytes(wxFileName(paths.back()).GetFullName())] = ReadFileBytes(paths.back());
  if (batch) {
    // The batch mode also sends the files of an outgoing transfer folder.
    paths.push_back(TransferFolder() + "/noon.txt");
    ASSERT_TRUE(WriteFileBytes(paths.back(), "12N 34W\n"));
    sent["noon.txt"] = "12N 34W\n";
  }
  for (const wxString& p : paths) refuse.Refuse(WxToBytes(wxFileName(p).GetFullName()));

  ASSERT_TRUE(Send());
  for (const wxString& p : paths) EXPECT_TRUE(wxFileExists(p)) << p;
  EXPECT_EQ(OutboxStays(), "");
  AppLogTruncate();
  ASSERT_TRUE(Send());
  std::map<std::string, std::vector<std::string>> got = Got();
  EXPECT_EQ(got.size(), sent.size());
  for (const auto& s : sent) EXPECT_EQ(got[s.first], std::vector<std::string>{s.second}) << s.first;
  const std::string log = AppLogText();
  for (const wxString& p : paths) {
    EXPECT_FALSE(wxFileExists(p)) << p;
    EXPECT_EQ(CountOf(log, WxToBytes(p) + " was sent at an earlier session; it is deleted now, not sent again"), 1u)
        << log;
  }
  EXPECT_FALSE(wxFileExists(RecordPath()));
}

// A transfer file sent whose delete is refused at two sessions: the second
// has nothing to send, and calls for nothing; the third deletes it.
TEST_F(SentOnce, ATransferFileSentAlreadyCallsNoSession) {
  UseMode(true);
  const wxString file = TransferFolder() + "/noon.txt";
  ASSERT_TRUE(WriteFileBytes(file, "12N 34W\n"));
  RefusedDeletes refuse;
  refuse.Refuse("noon.txt", 2);
  ASSERT_TRUE(Send());
  ASSERT_EQ(Logins(), 1u);
  ASSERT_TRUE(Send());
  EXPECT_EQ(refuse.Refused("noon.txt"), 2);
  EXPECT_EQ(Logins(), 1u);
  EXPECT_NE(AppLogText().find("No files to send"), std::string::npos);
  ASSERT_TRUE(Send());
  EXPECT_FALSE(wxFileExists(file));
  EXPECT_EQ(Got()["noon.txt"], std::vector<std::string>{"12N 34W\n"});
}

// --- The acknowledgement lost, its batch settled at the next session, a delete refused then ---

TEST_P(EveryDeleteRefused, ABatchSettledAfterItsLostAcknowledgementGoesOnce) {
  UseMode(GetParam().batch);
  for (int i = 0; i < 3; ++i) PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i));
  MailProvider::Faults f;
  f.closeBeforeUploadAck = true;
  mail.SetFaults(f);
  EXPECT_FALSE(Send(1));
  ASSERT_EQ(OutboxCount(), 3u);

  RefusedDeletes refuse;
  refuse.Refuse("R101.Mail");
  ASSERT_TRUE(Send());
  EXPECT_EQ(refuse.Refused("R101.Mail"), 1);
  ASSERT_TRUE(Send());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"], std::vector<std::string>{Letter(i)}) << i;
  EXPECT_EQ(OutboxCount(), 0u);
}

// --- The home folder moved, with the whole data folder, between two sessions ---

// A mail sent whose delete failed, and a batch whose acknowledgement was
// lost: the restart files name their mails inside the data folder, so the
// next session, after the move, still knows them: nothing goes twice.
TEST_P(EveryDeleteRefused, NothingGoesTwiceAfterTheHomeFolderMoved) {
  UseMode(GetParam().batch);
  const wxString moved = TestEnv::Home() + "/moved-" + GetParam().name;
  auto moveHome = [&] {
    ASSERT_TRUE(wxFileName::Mkdir(moved, 0700, wxPATH_MKDIR_FULL));
    const wxString from = env.DataDir().BeforeLast('/'), to = moved + "/.Tallora.d";
    ASSERT_EQ(::rename(PathBytes(from).c_str(), PathBytes(to).c_str()), 0);
    env.ctx().SetPaths(TestEnv::SourceDir() + "/resources", to);
  };
  for (int i = 0; i < 3; ++i) PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i));
  {
    // Its delete refused at this session and the next.
    RefusedDeletes refuse;
    refuse.Refuse("R101.Mail", 2);
    ASSERT_TRUE(Send());
    ASSERT_EQ(OutboxCount(), 1u);
    // Its acknowledgement lost, a batch of two more waits to be settled.
    for (int i = 3; i < 5; ++i) PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i));
    MailProvider::Faults f;
    f.closeBeforeUploadAck = true;
    mail.SetFaults(f);
    EXPECT_FALSE(Send(1));
    mail.SetFaults(MailProvider::Faults());
    EXPECT_EQ(refuse.Refused("R101.Mail"), 2);
  }
  ASSERT_EQ(OutboxCount(), 3u);
  moveHome();
  if (HasFatalFailure()) return;
  AppLogTruncate();
  ASSERT_TRUE(Send());
  ASSERT_TRUE(Send());
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"], std::vector<std::string>{Letter(i)}) << i;
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_EQ(CountOf(AppLogText(), WxToBytes(OutBox()) +
                                      "R101.Mail was sent at an earlier session; it is deleted now, not sent again"),
            1u)
      << AppLogText();
  EXPECT_FALSE(wxFileExists(RecordPath()));
  wxFileName::Rmdir(moved, wxPATH_RMDIR_RECURSIVE);
}

INSTANTIATE_TEST_SUITE_P(, EveryDeleteRefused, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });


// --- A sent mail's time before 1970, which a user's file can carry ---

// Its delete refused, a mail dated 1965 is recorded as sent with its time
// and read back so: the next session deletes it and never sends it again, in
// both modes.
TEST_P(EveryDeleteRefused, AMailDatedBefore1970GoesOnce) {
  UseMode(GetParam().batch);
  const wxString path = PutOutbox("R101.Mail", Letter(1));
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = -141004800;  // 1965-07-13
  times[0].tv_nsec = times[1].tv_nsec = 250000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, PathBytes(path).c_str(), times, 0), 0);
  RefusedDeletes refuse;
  refuse.Refuse("R101.Mail");
  ASSERT_TRUE(Send());
  ASSERT_TRUE(wxFileExists(path));
  EXPECT_EQ(OutboxStays(), "");
  NextSessionDeletesIt(path, Letter(1));
}

// --- A delete the system refuses, not the tests' hook ---

// The delete of a sent mail fails in the system call itself: the failure is
// said, the mail is recorded as sent, and the next session deletes it
// instead of sending it again.
TEST_P(EveryDeleteRefused, ADeleteTheSystemRefusesIsNeverTakenForDone) {
  UseMode(GetParam().batch);
  const wxString path = PutOutbox("R101.Mail", Letter(1));
  FailFileCall(path, FileCall::Unlink, EACCES);
  ASSERT_TRUE(Send());
  EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the mail's delete was never tried";
  ASSERT_TRUE(wxFileExists(path));
  EXPECT_EQ(CountOf(AppLogText(), "Could not delete the sent file " + WxToBytes(path) +
                                      ": Permission denied. It is recorded as sent"),
            1u)
      << AppLogText();
  EXPECT_EQ(OutboxStays(), "");
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["R101.Mail"], std::vector<std::string>{Letter(1)});
  EXPECT_FALSE(wxFileExists(path));
}

// --- A mail changed after the upload read it ---

// The provider holds the upload until the mail was rewritten with other bytes
// of the same length and time: what it acknowledges is what was read, so the
// mail as it is now stays, to go at the next session; nothing is lost.
TEST_P(EveryDeleteRefused, AMailRewrittenBeforeTheAcknowledgementStaysToGoAgain) {
  UseMode(GetParam().batch);
  const wxString path = PutOutbox("R101.Mail", Letter(1));
  std::string rewritten = Letter(1);
  rewritten[rewritten.size() - 2] = 'X';
  ASSERT_TRUE(SendWhileHeld([&] {
    struct stat st;
    EXPECT_EQ(::stat(PathBytes(path).c_str(), &st), 0);
    EXPECT_TRUE(WriteFileBytes(path, rewritten));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    EXPECT_EQ(::utimensat(AT_FDCWD, PathBytes(path).c_str(), times, 0), 0);
  }));
  EXPECT_EQ(Got()["R101.Mail"], std::vector<std::string>{Letter(1)});
  EXPECT_EQ(ReadFileBytes(path), rewritten);
  EXPECT_NE(AppLogText().find(WxToBytes(path) + " changed after it was sent; it stays to go again"), std::string::npos)
      << AppLogText();
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["R101.Mail"], (std::vector<std::string>{Letter(1), rewritten}));
  EXPECT_EQ(OutboxCount(), 0u);
}

// --- A sent mail recorded from the read that sent it ---

// What the acknowledgement records of a mail is what the upload read of it,
// not a second read: with every open of the mail refused from the upload on
// (a passing refusal of the user's file), and its delete refused, the mail is
// recorded as sent all the same, and the next session deletes it instead of
// sending it again.
TEST_P(EveryDeleteRefused, AnAcknowledgedMailIsRecordedWithoutBeingReadAgain) {
  UseMode(GetParam().batch);
  const wxString path = PutOutbox("R101.Mail", Letter(1));
  ASSERT_TRUE(WaitUntilSettled(path));
  RefusedDeletes refuse;
  refuse.Refuse("R101.Mail");
  const bool sent = SendWhileHeld([&] { FailFileCall(path, FileCall::Open, EACCES, 1000); });
  TakeUnmadeFileFaults();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(wxFileExists(path));
  EXPECT_EQ(AppLogText().find("to record it as sent"), std::string::npos) << AppLogText();
  // Named inside the data folder.
  EXPECT_NE(ReadFileBytes(RecordPath()).find(" " + ToHex("OutBox/R101.Mail") + "\n"), std::string::npos);
  NextSessionDeletesIt(path, Letter(1));
}

// --- The record's flushes ---

namespace {
struct FlushOrder {
  wxString outbox, record, mail;
  size_t recordFlushes = 0, outboxFlushes = 0;
  std::string report;
  static void OnSync(const wxString& path, void* self) {
    FlushOrder* o = static_cast<FlushOrder*>(self);
    if (path == o->record) ++o->recordFlushes;
    if (path != o->outbox) return;
    ++o->outboxFlushes;
    // The outbox's deletes reach the disk while the record still names them.
    if (ReadFileBytes(o->record).find(ToHex(restart_files::InDataFolder(PathBytes(o->mail)))) == std::string::npos)
      o->report += "the outbox was flushed after its mail's entry went\n";
  }
};
}  // namespace

// An acknowledged mail's entry goes from the record only once its delete is
// on disk, in both modes; per-file mode flushes the record once for each
// acknowledgement, and the outbox once for the send phase.
TEST_P(EveryDeleteRefused, AnEntryGoesOnlyOnceItsDeleteIsOnDisk) {
  UseMode(GetParam().batch);
  GetAppContext().GetTheRegistry()->m_Mail.writepipe = 1;  // per-file: one acknowledgement a mail
  GetAppContext().GetTheRegistry()->WriteSatInfo();
  std::vector<wxString> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i)));
  FlushOrder order;
  order.outbox = wxFileName(paths.back()).GetPath();
  order.record = RecordPath();
  order.mail = paths.back();
  SetSyncObserver(&FlushOrder::OnSync, &order);
  const bool ok = Send();
  SetSyncObserver(nullptr, nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(order.report, "");
  EXPECT_EQ(order.outboxFlushes, 1u);
  EXPECT_EQ(order.recordFlushes, batch ? 1u : paths.size());
  EXPECT_EQ(OutboxCount(), 0u);
  EXPECT_FALSE(wxFileExists(RecordPath()));
}

// --- A record of sent files that cannot be read whole ---

struct Damage {
  const char* name;
  // Done to the record at `record` (which names R101.Mail as sent).
  std::function<void(const wxString& record)> act;
  bool needsRoot = false;
  // Whether the entry of R101.Mail can still be read: then it is not sent
  // again, though the record is damage all the same.
  bool entryRead = false;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// The record cut `n` bytes before the end of its last entry (0: right at it).
void CutBeforeTheEndOfTheLastEntry(const wxString& record, size_t n) {
  std::string text = ReadFileBytes(record);
  const size_t end = text.rfind('\n', text.size() - 2);  // the last entry's line break
  ASSERT_NE(end, std::string::npos);
  ASSERT_TRUE(WriteFileBytes(record, text.substr(0, end + 1 - n)));
}

const Damage kDamages[] = {
    {"CutToHalf",
     [](const wxString& record) {
       std::string text = ReadFileBytes(record);
       ASSERT_TRUE(WriteFileBytes(record, text.substr(0, text.size() / 2)));
     }},
    // The end mark cut: the entry is whole.
    {"CutByOneByte",
     [](const wxString& record) {
       std::string text = ReadFileBytes(record);
       ASSERT_TRUE(WriteFileBytes(record, text.substr(0, text.size() - 1)));
     },
     false, true},
    {"CutAtTheEndOfItsLastEntry", [](const wxString& record) { CutBeforeTheEndOfTheLastEntry(record, 0); }, false,
     true},
    {"CutInsideItsLastEntry", [](const wxString& record) { CutBeforeTheEndOfTheLastEntry(record, 1); }},
    {"Garbage", [](const wxString& record) { ASSERT_TRUE(WriteFileBytes(record, std::string(300, '\x93') + "\n")); }},
    {"Huge", [](const wxString& record) { ASSERT_TRUE(Plant(record, Planted::Oversize)); }},
    {"LinkToACopy",
     [](const wxString& record) {
       const wxString copy = record + ".copy";
       ASSERT_EQ(::rename(PathBytes(record).c_str(), PathBytes(copy).c_str()), 0);
       ASSERT_EQ(::symlink(PathBytes(copy).c_str(), PathBytes(record).c_str()), 0);
     }},
    {"Fifo", [](const wxString& record) { ASSERT_TRUE(Plant(record, Planted::Fifo)); }},
    {"AnotherUsersRecord",
     [](const wxString& record) { ASSERT_EQ(::lchown(PathBytes(record).c_str(), 65534, 65534), 0); }, true},
};

class SentRecordDamaged : public SentOnce, public ::testing::WithParamInterface<std::tuple<Mode, Damage>> {};

// A mail whose delete failed is recorded as sent; then its record is
// damaged or replaced by what is no record of the user's. The next session
// sets it aside, and nothing goes a second time without the user being told:
// the log and the session's last words name the mail that may go again,
// never a mail newer than the record.
TEST_P(SentRecordDamaged, NothingGoesTwiceUnsaid) {
  const Mode mode = std::get<0>(GetParam());
  const Damage& damage = std::get<1>(GetParam());
  if (damage.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root: the record must belong to another user";
  UseMode(mode.batch);
  const wxString path = SentButNotDeleted(1);
  damage.act(RecordPath());
  // A mail written after the record is not one it may have named.
  const wxString later = PutOutbox("R102.Mail", Letter(2));
  Touch(later);
  Touch(later);

  AppLogTruncate();
  wxArrayString shortfalls;
  ASSERT_TRUE(Send(-1, &shortfalls));
  const std::string log = AppLogText();
  if (damage.entryRead)
    EXPECT_EQ(Got()["R101.Mail"], std::vector<std::string>{Letter(1)});
  else
    EXPECT_EQ(Got()["R101.Mail"], (std::vector<std::string>{Letter(1), Letter(1)}));
  EXPECT_EQ(Got()["R102.Mail"], std::vector<std::string>{Letter(2)});
  EXPECT_EQ(OutboxCount(), 0u);
  const std::string record = WxToBytes(RecordPath());
  EXPECT_NE(log.find("ERROR: " + record + " is damaged ("), std::string::npos) << log;
  EXPECT_NE(log.find("It was set aside as " + record + ".damaged"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: What " + record + " recorded of the files sent at earlier sessions is lost"),
            std::string::npos)
      << log;
  wxString said;
  for (const wxString& s : shortfalls) said += s + "\n";
  if (damage.entryRead) {
    EXPECT_NE(log.find("No outgoing file is older than it: none goes twice."), std::string::npos) << log;
    EXPECT_TRUE(shortfalls.empty()) << said;
  } else {
    EXPECT_NE(log.find("may go a second time now: " + WxToBytes(path) + "."), std::string::npos) << log;
    EXPECT_TRUE(said.Contains("outgoing files that may have been sent at an earlier session go again") &&
                said.Contains(path) && !said.Contains(later))
        << said;
  }
  EXPECT_FALSE(wxFileExists(RecordPath())) << "a new record names what went since";
  if (std::string(damage.name) == "LinkToACopy") {
    EXPECT_NE(ReadFileBytes(RecordPath() + ".copy").find(" " + ToHex("OutBox/R101.Mail") + "\n"), std::string::npos)
        << "what the link led to is kept as it was";
  }

  // The next session has nothing to say of it.
  AppLogTruncate();
  ASSERT_TRUE(Send(-1, &shortfalls));
  EXPECT_TRUE(shortfalls.empty());
  EXPECT_EQ(AppLogText().find("lost"), std::string::npos) << AppLogText();
}

INSTANTIATE_TEST_SUITE_P(, SentRecordDamaged,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kDamages)),
                         [](const ::testing::TestParamInfo<std::tuple<Mode, Damage>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A record damaged while no outgoing file is older than it loses nothing
// that could go: the log says so, and the session's last words are clean.
TEST_F(SentOnce, ADamagedRecordThatNamesNothingLeftIsToldButCostsNothing) {
  UseMode(true);
  wxFileName::Mkdir(Tmp(), 0700, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(RecordPath(), "garbage\n"));
  const wxString later = PutOutbox("R102.Mail", Letter(2));
  Touch(later);
  AppLogTruncate();
  wxArrayString shortfalls;
  ASSERT_TRUE(Send(-1, &shortfalls));
  EXPECT_TRUE(shortfalls.empty());
  EXPECT_NE(AppLogText().find("No outgoing file is older than it: none goes twice."), std::string::npos)
      << AppLogText();
  EXPECT_EQ(Got()["R102.Mail"], std::vector<std::string>{Letter(2)});
}

// The record names a file by any bytes its name may hold, and tells a file
// from a later one under its name by its bytes, whatever its time.
TEST(SentRecord, NamesAnyFileAndToldApartByItsBytes) {
  TestEnv env;
  const wxString folder = env.Path("sent-record"), files = env.Path("out");
  wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(files, 0700, wxPATH_MKDIR_FULL);
  const std::string names[] = {"plain.Mail", "with blank.Mail", "line\nbreak.Mail", "caf\xE9.Mail", "%41.Mail"};
  std::vector<wxString> paths;
  {
    CSentRecord record(folder);
    for (const std::string& n : names) {
      const wxString path = files + "/" + wxString(n.c_str(), *wxConvFileName);
      ASSERT_TRUE(WriteFileBytes(path, "bytes of " + n));
      CSentRecord::Identity id;
      ASSERT_EQ(CSentRecord::IdentityOf(path, id), 0) << n;
      record.Add(path, id);
      paths.push_back(path);
    }
    wxString why;
    ASSERT_TRUE(record.Save(&why)) << why;
  }
  CSentRecord again(folder);
  ASSERT_TRUE(again.Read());
  EXPECT_EQ(again.Entries().size(), paths.size());
  for (const wxString& p : paths) EXPECT_TRUE(again.SentAlready(p)) << p;

  // Other bytes of the same length are another file; the same bytes at a
  // later time, or written again, are the file that went.
  ASSERT_TRUE(WriteFileBytes(paths[0], "BYTES of plain.Mail"));
  Touch(paths[1]);
  ASSERT_TRUE(WriteFileBytes(paths[2], "bytes of " + names[2]));
  EXPECT_FALSE(again.SentAlready(paths[0]));
  EXPECT_TRUE(again.SentAlready(paths[1]));
  EXPECT_TRUE(again.SentAlready(paths[2]));
  EXPECT_TRUE(again.SentAlready(paths[3]));

  // No entry left: the file goes.
  for (const wxString& p : paths) again.Drop(p);
  wxString why;
  ASSERT_TRUE(again.Save(&why)) << why;
  EXPECT_FALSE(wxFileExists(again.Path()));
}

}  // namespace

namespace {

// --- What the record costs ---

// The idle watch's look at a sent file whose delete failed reads nothing
// while the record and the file stay as they were: the record is read again
// only once it changed, the file only once its entry changed.
TEST(SentRecord, TheIdleWatchReadsNothingForASentFileThatStays) {
  TestEnv env;
  const wxString folder = env.Path("sent-record"), out = env.Path("out"), path = out + "/stuck.Mail";
  wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(out, 0700, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(path, "To: shore@land.example\n\nsent\n"));
  CSentRecord::Taker taker;
  {
    const int fd = OpenRegularFile(path);
    ASSERT_GE(fd, 0);
    taker.Opened(fd);
    const std::string bytes = ReadFileBytes(path);
    taker.Read(bytes.data(), bytes.size());
    taker.Ended(fd);
    ::close(fd);
  }
  CSentRecord::Reading reading;
  ASSERT_TRUE(taker.Take(reading));
  auto recordIt = [&](bool named) {
    CSentRecord record(folder);
    if (named) record.Add(path, reading.id);
    wxString why;
    ASSERT_TRUE(record.Save(&why)) << why;
  };
  recordIt(true);
  // As the upload's read of a mail written well before its session is.
  reading.readAt.tv_sec += 60;
  CSentRecord::Remember(path, reading);

  wxArrayString folders, masks;
  folders.Add(out);
  masks.Add("*.?ail");
  CWaitingFiles watch(folder);
  EXPECT_EQ(watch.FirstHolding(folders, masks), -1);
  FailFileCall(path, FileCall::Open, EACCES, 1000);
  FailFileCall(RecordPathIn(folder), FileCall::Open, EACCES, 1000);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(watch.FirstHolding(folders, masks), -1);
  EXPECT_EQ(TakeUnmadeFileFaults(), 2000) << "the idle look opened the record or the file";

  // The record written since without it: read again, the mail waits.
  recordIt(false);
  EXPECT_EQ(watch.FirstHolding(folders, masks), 0);
  recordIt(true);
  EXPECT_EQ(watch.FirstHolding(folders, masks), -1);
  // Other bytes of the same length, at the same time: its entry changed, it
  // is read again, and it waits.
  struct stat st;
  ASSERT_EQ(::stat(PathBytes(path).c_str(), &st), 0);
  ASSERT_TRUE(WriteFileBytes(path, "To: shore@land.example\n\nSENT\n"));
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, PathBytes(path).c_str(), times, 0), 0);
  EXPECT_EQ(watch.FirstHolding(folders, masks), 0);
}

}  // namespace

namespace {

// A record larger than its reader takes is never written: its writers say
// so and keep the record as it was.
TEST(SentRecord, ARecordBeyondItsReadersBoundIsNeverWritten) {
  TestEnv env;
  const wxString folder = env.Path("sent-record");
  wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  CSentRecord::Identity id;
  id.size = 1000;
  id.digest = std::string(64, 'a');
  {
    CSentRecord small(folder);
    small.Add(env.Path("out/one.Mail"), id);
    wxString why;
    ASSERT_TRUE(small.Save(&why)) << why;
  }
  const std::string before = ReadFileBytes(RecordPathIn(folder));
  // Entries of long names, each line some 8 KB: more than 64 MB in all.
  const std::string longName(4000, 'n');
  std::vector<std::pair<wxString, CSentRecord::Identity>> many;
  for (int i = 0; i < 8400; ++i)
    many.emplace_back(env.Path("out/") + wxString::Format("%05d", i) + wxString(longName.c_str(), *wxConvFileName), id);
  CSentRecord record(folder);
  ASSERT_TRUE(record.Read());
  wxString why;
  EXPECT_FALSE(record.Append(many, &why));
  EXPECT_TRUE(why.Contains("more than its reader takes")) << why;
  EXPECT_EQ(record.Entries().size(), 1u);
  EXPECT_EQ(ReadFileBytes(RecordPathIn(folder)), before);
  for (const auto& e : many) record.Add(e.first, e.second);
  why.clear();
  EXPECT_FALSE(record.Save(&why));
  EXPECT_TRUE(why.Contains("more than its reader takes")) << why;
  EXPECT_EQ(ReadFileBytes(RecordPathIn(folder)), before);
}

}  // namespace

namespace {

// A record the last release wrote (the time in nanoseconds alone) is read as
// it was written: what it names as sent is not sent again after an update.
TEST(SentRecord, ARecordOfTheLastReleaseIsReadAsItWasWritten) {
  TestEnv env;
  const wxString folder = env.Path("sent-record"), path = env.Path("out/stuck.Mail");
  wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(env.Path("out"), 0700, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(path, "To: shore@land.example\n\nsent\n"));
  CSentRecord::Identity id;
  ASSERT_EQ(CSentRecord::IdentityOf(path, id), 0);
  ASSERT_TRUE(WriteFileBytes(RecordPathIn(folder),
                             std::to_string(id.size) + " " + std::to_string(id.mtimeSec * 1000000000 + id.mtimeNsec) +
                                 " " + id.digest + " " + ToHex(PathBytes(path)) + "\n"));
  CSentRecord record(folder);
  ASSERT_TRUE(record.Read());
  EXPECT_EQ(record.Damage(), "");
  EXPECT_TRUE(record.SentAlready(path));
}

}  // namespace

namespace {

// Entries that name three files, their identities made up.
std::vector<std::pair<wxString, CSentRecord::Identity>> ThreeEntries(const TestEnv& env) {
  std::vector<std::pair<wxString, CSentRecord::Identity>> out;
  for (int i = 0; i < 3; ++i) {
    CSentRecord::Identity id;
    id.size = 100 + i;
    id.mtimeSec = 1700000000 + i;
    id.mtimeNsec = 250000000;
    id.digest = std::string(64, (char)('a' + i));
    out.emplace_back(env.Path("out/") + wxString::Format("R10%d.Mail", i), id);
  }
  return out;
}

// The record tells its own end, and every write renews it: the record cut
// after any of its bytes, at an entry's end too, is damage, whether it was
// written whole or added to.
TEST(SentRecord, ACutAnywhereIsDamage) {
  TestEnv env;
  const wxString folder = env.Path("sent-record");
  wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  const auto entries = ThreeEntries(env);
  for (bool appended : {false, true}) {
    wxString why;
    {
      CSentRecord record(folder);
      ASSERT_TRUE(record.Read());
      if (appended) {
        ASSERT_TRUE(record.Append({entries[0]}, &why)) << why;
        ASSERT_TRUE(record.Append({entries[1], entries[2]}, &why)) << why;
      } else {
        for (const auto& e : entries) record.Add(e.first, e.second);
        ASSERT_TRUE(record.Save(&why)) << why;
      }
    }
    const std::string text = ReadFileBytes(RecordPathIn(folder));
    CSentRecord whole(folder);
    ASSERT_TRUE(whole.Read());
    EXPECT_EQ(whole.Damage(), "") << appended;
    EXPECT_EQ(whole.Entries().size(), 3u) << appended;
    for (size_t n = 0; n < text.size(); ++n) {
      ASSERT_TRUE(WriteFileBytes(RecordPathIn(folder), text.substr(0, n)));
      CSentRecord cut(folder);
      ASSERT_TRUE(cut.Read());
      EXPECT_NE(cut.Damage(), "") << "cut after " << n << " of " << text.size() << " bytes, appended " << appended;
    }
    ASSERT_TRUE(wxRemoveFile(RecordPathIn(folder)));
  }
}

// A record the earlier release wrote (no head, no end) is read as it was
// written; the first write gives it its head and end.
TEST(SentRecord, ARecordOfTheEarlierReleaseIsWrittenAnewWithItsEnd) {
  TestEnv env;
  const wxString folder = env.Path("sent-record");
  wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  const auto entries = ThreeEntries(env);
  std::map<std::string, CSentRecord::Identity> first;
  first[PathBytes(entries[0].first)] = entries[0].second;
  std::string earlier = CSentRecord::Text(first);
  earlier = earlier.substr(earlier.find('\n') + 1);  // without the head
  earlier = earlier.substr(0, earlier.find('\n') + 1);  // and the end
  ASSERT_TRUE(WriteFileBytes(RecordPathIn(folder), earlier));
  CSentRecord record(folder);
  ASSERT_TRUE(record.Read());
  EXPECT_EQ(record.Damage(), "");
  ASSERT_EQ(record.Entries().size(), 1u);
  wxString why;
  ASSERT_TRUE(record.Append({entries[1]}, &why)) << why;
  const std::string text = ReadFileBytes(RecordPathIn(folder));
  std::map<std::string, CSentRecord::Identity> both = first;
  both[PathBytes(entries[1].first)] = entries[1].second;
  EXPECT_EQ(text, CSentRecord::Text(both));
  CSentRecord again(folder);
  ASSERT_TRUE(again.Read());
  EXPECT_EQ(again.Damage(), "");
  EXPECT_EQ(again.Entries().size(), 2u);
}

}  // namespace

namespace {

// What was read of a file stays known however many files are read after it
// (far more than 4,096): with 5,000 sent mails whose deletes failed, a look
// at them all reads none of them again while they stay as they were.
TEST(SentRecord, AReadingIsKeptHoweverManyFilesAreReadAfterIt) {
  TestEnv env;
  const wxString out = env.Path("out");
  wxFileName::Mkdir(out, 0700, wxPATH_MKDIR_FULL);
  const int kFiles = 5000;
  std::vector<wxString> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(out + wxString::Format("/S%05d.Mail", i));
    ASSERT_TRUE(WriteFileBytes(paths.back(), "To: shore@land.example\n\nsent " + std::to_string(i) + "\n"));
  }
  // As a user's mails are when they are read.
  ASSERT_TRUE(WaitUntilSettled(paths.back()));
  std::vector<CSentRecord::Identity> first(kFiles);
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(CSentRecord::IdentityOf(paths[i], first[i]), 0) << i;
  for (const int i : {0, 1, kFiles / 2, kFiles - 1}) FailFileCall(paths[i], FileCall::Read, EIO, 10);
  for (int i = 0; i < kFiles; ++i) {
    CSentRecord::Identity again;
    ASSERT_EQ(CSentRecord::IdentityOf(paths[i], again), 0) << i;
    EXPECT_TRUE(CSentRecord::SameBytes(again, first[i])) << i;
  }
  EXPECT_EQ(TakeUnmadeFileFaults(), 40) << "a file read before was read again";
}

}  // namespace

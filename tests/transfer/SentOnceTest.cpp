// Outgoing files the provider acknowledged go exactly once, in both transfer
// modes, even when their delete fails: what was acknowledged is recorded as
// sent before it is deleted, a later session deletes it instead of sending it
// again and says so, and a new file put under the same name is sent.
#include "transfer/MailSessionFixture.h"

#include "core/RestartFolder.h"
#include "support/RefusedDeletes.h"
#include "transfer/MailRegular.h"
#include "transfer/SentRecord.h"

#include <sys/stat.h>

#include <functional>
#include <ostream>

namespace {

struct Mode {
  const char* name;
  bool batch;
};
const Mode kModes[] = {{"Batch", true}, {"PerFile", false}};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class SentOnce : public MailSession {
 protected:
  bool batch = true;

  void UseMode(bool batchMode) {
    batch = batchMode;
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.writepipe = 2;  // per-file: several upload batches
    reg->m_Mail.blockrestart = batchMode;
    reg->WriteSatInfo();
  }

  // One sending session of the mode in use (or of the one asked).
  bool Send(int mode = -1) {
    const bool pro = mode < 0 ? batch : mode == 1;
    if (pro) return RunSession(true, false);
    CMailRegular regular(nullptr, false);
    return RunAttempt(regular, true, false);
  }

  // The bytes of every upload of a mail or file, by name, in order.
  std::map<std::string, std::vector<std::string>> Got() {
    std::map<std::string, std::vector<std::string>> out;
    for (const MailProvider::Entry& e : mail.Uploaded()) out[e.name].push_back(e.data);
    return out;
  }

  static std::string Letter(int i) {
    return MailText("skipper@sat.example", "shore" + std::to_string(i) + "@land.example", "Noon " + std::to_string(i),
                    "Position and news " + std::to_string(i) + "\n");
  }

  wxString RecordPath() { return Tmp() + restart_files::kSentRecordName; }

  size_t Logins() {
    size_t n = 0;
    for (const std::string& c : server.Commands()) n += c.rfind("login", 0) == 0;
    return n;
  }

  // An outgoing transfer folder, which the batch mode sends.
  wxString TransferFolder() {
    const wxString out = env.Path("send-files");
    wxFileName::Mkdir(out, 0777, wxPATH_MKDIR_FULL);
    EXPECT_TRUE(Store(Outgoing(out)));
    return out;
  }

  // What the session's last line would say stays in the outbox.
  static std::string OutboxStays() {
    std::string out;
    for (const wxString& s : CMail::UndoneBeforeAnyTry())
      if (s.Contains("outbox")) out += WxToBytes(s);
    return out;
  }
};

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

// The file's time moved on by a second: a file put there anew, which a
// coarse clock could give the same time.
void Touch(const wxString& path) {
  struct stat st;
  ASSERT_EQ(::stat(PathBytes(path).c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, PathBytes(path).c_str(), times, 0), 0);
}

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
    {"TheSameBytesPutThereAnew",
     [](const wxString& path, const std::string& sent, RefusedDeletes&) {
       ASSERT_TRUE(wxRemoveFile(path));
       ASSERT_TRUE(WriteFileBytes(path, sent));
       Touch(path);
     },
     [](const std::string& sent) { return std::vector<std::string>{sent, sent}; },
     // What differs is said: its time, not its bytes.
     "R101.Mail holds the same bytes as the file sent under that name at an earlier session, but it was put there "
     "anew (modified "},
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

INSTANTIATE_TEST_SUITE_P(, EveryDeleteRefused, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });


// The record names a file by any bytes its name may hold, and tells a file
// from a later one under its name.
TEST(SentRecord, NamesAnyFileAndToldApartByBytesAndTime) {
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

  // Other bytes of the same length, or the same bytes at a later time, are another file.
  ASSERT_TRUE(WriteFileBytes(paths[0], "BYTES of plain.Mail"));
  Touch(paths[1]);
  EXPECT_FALSE(again.SentAlready(paths[0]));
  EXPECT_FALSE(again.SentAlready(paths[1]));
  EXPECT_TRUE(again.SentAlready(paths[2]));

  // No entry left: the file goes.
  for (const wxString& p : paths) again.Drop(p);
  wxString why;
  ASSERT_TRUE(again.Save(&why)) << why;
  EXPECT_FALSE(wxFileExists(again.Path()));
}

}  // namespace

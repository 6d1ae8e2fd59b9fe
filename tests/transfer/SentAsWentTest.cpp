// A mail counts as sent only as the bytes that went, in both transfer modes:
// at the acknowledgement and when a later session settles a batch whose
// acknowledgement was lost, its bytes decide, not its length or its time; a
// mail that cannot be read then is never deleted; a mail that changes while
// it is packed never goes torn. And what tells what went (the record of sent
// files, the kept batch, its map) tells its own damage.
#include "transfer/SentOnceFixture.h"

#include "support/FileFaults.h"
#include "support/PlantedFiles.h"
#include "support/RefusedDeletes.h"
#include "support/Wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace sent_once;

namespace {

// The mail's bytes with its last letter changed: other bytes, the same length.
std::string OtherBytes(std::string bytes) {
  bytes[bytes.size() - 2] = bytes[bytes.size() - 2] == 'X' ? 'Y' : 'X';
  return bytes;
}

// The file's time set a day back, as a restore from a backup or "touch -d" does.
void SetTimeBack(const wxString& path) {
  struct stat st;
  ASSERT_EQ(::stat(PathBytes(path).c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec -= 86400;
  ASSERT_EQ(::utimensat(AT_FDCWD, PathBytes(path).c_str(), times, 0), 0);
}

class SentAsWent : public SentOnce {
 protected:
  // The kept batch's map as the earlier release wrote it: its pairs alone.
  void MakeTheMapTheEarlierReleases() {
    CMailPro pro(nullptr, false);
    CMapStringToString map;
    ASSERT_TRUE(pro.ReadMapStateFile(map, Tmp() + "client.x.map"));
    ASSERT_TRUE(pro.WriteMapStateFile(map, Tmp() + "client.x.map"));
  }

  wxString LastSessionsSaid(const wxArrayString& shortfalls) {
    wxString said;
    for (const wxString& s : shortfalls) said += s + "\n";
    return said;
  }
};

// --- A batch whose acknowledgement was lost, settled at the next session ---

struct BeforeTheSettle {
  const char* name;
  // Done to R101.Mail (sent as `sent`) before the next session; what it
  // holds then.
  std::function<std::string(const wxString& path, const std::string& sent)> act;
  bool goesAgain;      // what it holds then reaches the provider as well
  const char* logged;  // what the settling session's log says of it
};
void PrintTo(const BeforeTheSettle& b, std::ostream* os) { *os << b.name; }

const BeforeTheSettle kBeforeTheSettle[] = {
    {"Nothing", [](const wxString&, const std::string& sent) { return sent; }, false, nullptr},
    // Other bytes of the same length: the new version must go.
    {"RewrittenAtTheSameLength",
     [](const wxString& path, const std::string& sent) {
       EXPECT_TRUE(WriteFileBytes(path, OtherBytes(sent)));
       return OtherBytes(sent);
     },
     true, " changed after it was sent; it stays to go again"},
    {"RewrittenAtTheSameLengthAndTime",
     [](const wxString& path, const std::string& sent) {
       RewriteKeepingItsTime(path, OtherBytes(sent));
       return OtherBytes(sent);
     },
     true, " changed after it was sent; it stays to go again"},
    // The same bytes with their time set back: they went.
    {"TimeSetBack",
     [](const wxString& path, const std::string& sent) {
       SetTimeBack(path);
       return sent;
     },
     false, nullptr},
    // Gone: it went all the same.
    {"Deleted",
     [](const wxString& path, const std::string&) {
       EXPECT_TRUE(wxRemoveFile(path));
       return std::string();
     },
     false, nullptr},
};

class LostAcknowledgement
    : public SentAsWent,
      public ::testing::WithParamInterface<std::tuple<Mode, BeforeTheSettle, bool /*the earlier release's map*/>> {};

TEST_P(LostAcknowledgement, TheBatchSettlesAsTheBytesThatWent) {
  const Mode mode = std::get<0>(GetParam());
  const BeforeTheSettle& before = std::get<1>(GetParam());
  UseMode(true);
  for (int i = 0; i < 3; ++i) PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i));
  LoseTheAcknowledgement();
  if (std::get<2>(GetParam())) MakeTheMapTheEarlierReleases();
  const wxString path = OutBox() + "R101.Mail";
  const std::string now = before.act(path, Letter(1));

  UseMode(mode.batch);
  AppLogTruncate();
  ASSERT_TRUE(Send());
  const std::string log = AppLogText();
  EXPECT_NE(log.find("its acknowledgement was lost"), std::string::npos) << log;
  std::vector<std::string> expected{Letter(1)};
  if (before.goesAgain) expected.push_back(now);
  EXPECT_EQ(Got()["R101.Mail"], expected) << log;
  for (int i : {0, 2}) EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"].size(), 1u) << i;
  if (before.logged) {
    EXPECT_EQ(CountOf(log, WxToBytes(path) + before.logged), 1u) << log;
  }
  // Each mail that went has its usage line, naming what went, once; what
  // goes again has its own.
  for (int i = 0; i < 3; ++i) {
    size_t lines = 0;
    for (const std::string& l : UsageLines("Send"))
      lines += l.find("\"Noon " + std::to_string(i) + "\"") != std::string::npos &&
               l.find(",\"" + std::to_string(Letter(i).size()) + "\",") != std::string::npos;
    EXPECT_EQ(lines, i == 1 && before.goesAgain ? 2u : 1u) << i << "\n" << ReadFileBytes(env.Path("usage.csv"));
  }
  EXPECT_EQ(OutboxCount(), 0u);
  // Nothing is left to go.
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["R101.Mail"], expected);
  EXPECT_EQ(mail.Uploaded().size(), 3u + (before.goesAgain ? 1u : 0u));
}

INSTANTIATE_TEST_SUITE_P(, LostAcknowledgement,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kBeforeTheSettle),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<LostAcknowledgement::ParamType>& info) {
                           return CaseName(info.param, "_EarlierMap");
                         });

// --- What a mail became between its upload and the acknowledgement ---

struct AtTheAcknowledgement {
  const char* name;
  bool otherBytes;     // rewritten with other bytes of the same length
  bool timeSetBack;    // its time set back (its bytes as they went)
  bool rightsChanged;  // its rights changed and given back (its bytes as they went)
  // Its reads refused from then on to the session's end (null: none).
  const PassingRefusal* refused;
};
void PrintTo(const AtTheAcknowledgement& a, std::ostream* os) { *os << a.name; }

const AtTheAcknowledgement kAtTheAcknowledgement[] = {
    {"TimeSetBack", false, true, false, nullptr},
    {"OtherBytesOpenRefused", true, false, false, &kPassingRefusals[0]},
    {"OtherBytesReadFailed", true, false, false, &kPassingRefusals[1]},
    {"SameBytesOpenRefused", false, false, true, &kPassingRefusals[0]},
    {"SameBytesReadFailed", false, false, true, &kPassingRefusals[1]},
};

class ChangedBeforeItsAcknowledgement
    : public SentAsWent,
      public ::testing::WithParamInterface<std::tuple<Mode, AtTheAcknowledgement>> {};

// What holds the bytes that went is sent, whatever its time; what holds
// other bytes goes again; what cannot be read is never deleted: it stays,
// recorded as what went, so that a later session that can read it deletes it
// when it still holds that and sends it when not. Nothing is lost and
// nothing goes twice.
TEST_P(ChangedBeforeItsAcknowledgement, CountsAsSentOnlyAsTheBytesThatWent) {
  const Mode mode = std::get<0>(GetParam());
  const AtTheAcknowledgement& at = std::get<1>(GetParam());
  UseMode(mode.batch);
  const wxString path = PutOutbox("R101.Mail", Letter(1));
  PutOutbox("R102.Mail", Letter(2));
  const std::string now = at.otherBytes ? OtherBytes(Letter(1)) : Letter(1);
  ASSERT_TRUE(SendWhileHeld([&] {
    if (at.otherBytes) RewriteKeepingItsTime(path, now);
    if (at.timeSetBack) SetTimeBack(path);
    if (at.rightsChanged) {
      EXPECT_EQ(::chmod(PathBytes(path).c_str(), 0400), 0);
      EXPECT_EQ(::chmod(PathBytes(path).c_str(), 0600), 0);
    }
    if (at.refused) FailFileCall(path, at.refused->call, at.refused->err, 1000);
  }));
  TakeUnmadeFileFaults();
  const std::string log = AppLogText();
  EXPECT_EQ(Got()["R101.Mail"], std::vector<std::string>{Letter(1)});
  EXPECT_EQ(Got()["R102.Mail"], std::vector<std::string>{Letter(2)});
  if (at.refused) {
    ASSERT_TRUE(wxFileExists(path)) << "a mail that could not be read was deleted as sent";
    EXPECT_EQ(ReadFileBytes(path), now);
    EXPECT_EQ(CountOf(log, WxToBytes(path) + " cannot be read now to tell whether it still holds what was sent (" +
                               strerror(at.refused->err) + "); it is not deleted. It is recorded as what was sent"),
              1u)
        << log;
    EXPECT_EQ(log.find("to record it as sent"), std::string::npos) << log;
  } else {
    EXPECT_FALSE(wxFileExists(path)) << log;
  }

  AppLogTruncate();
  ASSERT_TRUE(Send());
  std::vector<std::string> expected{Letter(1)};
  if (at.otherBytes) expected.push_back(now);
  EXPECT_EQ(Got()["R101.Mail"], expected) << AppLogText();
  EXPECT_EQ(Got()["R102.Mail"].size(), 1u);
  EXPECT_EQ(OutboxCount(), 0u);
  if (at.refused && !at.otherBytes) {
    EXPECT_EQ(CountOf(AppLogText(),
                      WxToBytes(path) + " was sent at an earlier session; it is deleted now, not sent again"),
              1u)
        << AppLogText();
  }
  EXPECT_FALSE(wxFileExists(RecordPath()));
}

INSTANTIATE_TEST_SUITE_P(, ChangedBeforeItsAcknowledgement,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kAtTheAcknowledgement)),
                         [](const ::testing::TestParamInfo<ChangedBeforeItsAcknowledgement::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// --- A mail that changes while it is packed ---

class ChangedWhilePacked : public SentAsWent, public ::testing::WithParamInterface<Mode> {};

// Rewritten in place, at its length and with its time given back, while the
// upload reads it: the batch or the compressed copy would carry a torn copy,
// neither what it held nor what it holds. It waits for the next session,
// which sends it as it is then, once.
TEST_P(ChangedWhilePacked, NeverGoesTorn) {
  UseMode(GetParam().batch);
  std::string before = Letter(7) + std::string(150000, 'a') + "\n";  // within the outgoing limit
  std::string after = before;
  for (size_t i = 100; i < after.size(); i += 1000) after[i] = 'b';
  const wxString path = PutOutbox("BIG.Mail", before);
  PutOutbox("R102.Mail", Letter(2));
  // Past the first piece the reader takes: the read that packs it.
  ActAtFileRead(path, 65536, [&] { RewriteKeepingItsTime(path, after); });
  ASSERT_TRUE(Send());
  EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the mail was never read past its first piece";
  const std::vector<std::string> big = Got()["BIG.Mail"];
  for (const std::string& got : big) EXPECT_TRUE(got == after) << "a torn copy went";
  EXPECT_EQ(Got()["R102.Mail"], std::vector<std::string>{Letter(2)});
  ASSERT_TRUE(wxFileExists(path)) << AppLogText();
  ASSERT_TRUE(Send());
  EXPECT_EQ(Got()["BIG.Mail"], std::vector<std::string>{after});
  EXPECT_EQ(OutboxCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(, ChangedWhilePacked, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// --- The record of sent files refused for a moment ---

class SentRecordRefused : public SentAsWent, public ::testing::WithParamInterface<std::tuple<Mode, PassingRefusal>> {};

// A mail sent whose delete failed is named in the record; at the next
// session the record cannot be read (the user's own file, refused for a
// moment): nothing is sent, as nothing tells which files went already, and
// the session after it deletes the mail instead of sending it again.
TEST_P(SentRecordRefused, NothingIsSentUntilItIsRead) {
  const Mode mode = std::get<0>(GetParam());
  const PassingRefusal refusal = std::get<1>(GetParam());
  UseMode(mode.batch);
  const wxString path = SentButNotDeleted(1);
  const wxString later = PutOutbox("R102.Mail", Letter(2));
  const std::string record = ReadFileBytes(RecordPath());

  AppLogTruncate();
  FailFileCall(RecordPath(), refusal.call, refusal.err);
  ASSERT_TRUE(Send());
  EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the record was never read";
  const std::string log = AppLogText();
  EXPECT_NE(log.find("Nothing is sent in this session: " + WxToBytes(RecordPath()) +
                     ", which tells which outgoing files were sent already, cannot be read now"),
            std::string::npos)
      << log;
  EXPECT_EQ(Logins(), 1u) << "a session sent while the record could not be read";
  EXPECT_TRUE(wxFileExists(path));
  EXPECT_TRUE(wxFileExists(later));
  EXPECT_EQ(ReadFileBytes(RecordPath()), record);

  NextSessionDeletesIt(path, Letter(1));
  EXPECT_EQ(Got()["R102.Mail"], std::vector<std::string>{Letter(2)});
}

INSTANTIATE_TEST_SUITE_P(, SentRecordRefused,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kPassingRefusals)),
                         [](const ::testing::TestParamInfo<SentRecordRefused::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param).call == FileCall::Open ? "_OpenRefused" : "_ReadFailed");
                         });

// --- A record of sent files cut at an entry's end ---

class SentRecordCut : public SentAsWent, public ::testing::WithParamInterface<Mode> {};

// Three sent mails whose deletes failed, and the record cut right after its
// first entry: the cut is damage, named and set aside; the first mail is not
// sent again, and the two whose entries were lost are named as mails that
// may go a second time.
TEST_P(SentRecordCut, AtAnEntrysEndIsDamageAndSaid) {
  UseMode(GetParam().batch);
  std::vector<wxString> paths;
  RefusedDeletes refuse;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i)));
    refuse.Refuse("R10" + std::to_string(i) + ".Mail");
  }
  ASSERT_TRUE(Send());
  for (const wxString& p : paths) ASSERT_TRUE(wxFileExists(p));
  const std::string text = ReadFileBytes(RecordPath());
  // The entries are the lines that name the mails; keep up to the end of the first.
  const size_t first = text.find(ToHex(restart_files::InDataFolder(PathBytes(paths[0]))));
  ASSERT_NE(first, std::string::npos);
  ASSERT_TRUE(WriteFileBytes(RecordPath(), text.substr(0, text.find('\n', first) + 1)));

  AppLogTruncate();
  wxArrayString shortfalls;
  ASSERT_TRUE(Send(-1, &shortfalls));
  const std::string log = AppLogText();
  const std::string record = WxToBytes(RecordPath());
  EXPECT_NE(log.find("ERROR: " + record + " is damaged ("), std::string::npos) << log;
  EXPECT_NE(log.find("It was set aside as " + record + ".damaged"), std::string::npos) << log;
  EXPECT_NE(log.find("may go a second time now: " + WxToBytes(paths[1]) + ", " + WxToBytes(paths[2]) + "."),
            std::string::npos)
      << log;
  const wxString said = LastSessionsSaid(shortfalls);
  EXPECT_TRUE(said.Contains(paths[1]) && said.Contains(paths[2]) && !said.Contains(paths[0])) << said;
  EXPECT_EQ(Got()["R100.Mail"].size(), 1u);
  EXPECT_EQ(Got()["R101.Mail"].size(), 2u);
  EXPECT_EQ(Got()["R102.Mail"].size(), 2u);
  EXPECT_EQ(OutboxCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(, SentRecordCut, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// --- A kept batch damaged after its acknowledgement was lost ---

struct KeptDamage {
  const char* name;
  const char* file;  // of the restart folder
  std::function<void(const wxString& path)> act;
  bool earlierMap;  // the map holds its pairs alone
  // Whether mails of the batch go a second time (then the log names them).
  bool mayGoTwice;
};
void PrintTo(const KeptDamage& d, std::ostream* os) { *os << d.name; }

void CutToHalf(const wxString& path) {
  const std::string bytes = ReadFileBytes(path);
  ASSERT_TRUE(WriteFileBytes(path, bytes.substr(0, bytes.size() / 2)));
}
void CutBy100(const wxString& path) {
  const std::string bytes = ReadFileBytes(path);
  ASSERT_GT(bytes.size(), 100u);
  ASSERT_TRUE(WriteFileBytes(path, bytes.substr(0, bytes.size() - 100)));
}
void ALinkToACopy(const wxString& path) {
  ASSERT_EQ(::rename(PathBytes(path).c_str(), PathBytes(path + ".copy").c_str()), 0);
  ASSERT_EQ(::symlink(PathBytes(path + ".copy").c_str(), PathBytes(path).c_str()), 0);
}
void AFifo(const wxString& path) { ASSERT_TRUE(Plant(path, Planted::Fifo)); }

const KeptDamage kKeptDamages[] = {
    // The map tells what went, and the sum of the batch as it went.
    {"BatchCutToHalf", "client.x", CutToHalf, false, false},
    {"BatchALink", "client.x", ALinkToACopy, false, false},
    {"BatchAFifo", "client.x", AFifo, false, false},
    {"CompressedCutBy100", "client.x.bz2", CutBy100, false, false},
    {"CompressedAFifo", "client.x.bz2", AFifo, false, false},
    // A map of the earlier release: the batch's copies tell it.
    {"BatchCutToHalfEarlierMap", "client.x", CutToHalf, true, true},
    {"BatchALinkEarlierMap", "client.x", ALinkToACopy, true, true},
    {"CompressedCutBy100EarlierMap", "client.x.bz2", CutBy100, true, true},
};

class KeptBatchDamaged : public SentAsWent, public ::testing::WithParamInterface<std::tuple<Mode, KeptDamage>> {};

// The damaged file is named and set aside; where the map and the sum it
// keeps settle the batch, no mail goes twice; where nothing can, the mails
// that may go a second time are named in the log and the session's last
// words. No mail is lost.
TEST_P(KeptBatchDamaged, IsNamedAndCostsNoDoubleWhereTheMapAllows) {
  const Mode mode = std::get<0>(GetParam());
  const KeptDamage& damage = std::get<1>(GetParam());
  UseMode(true);
  std::vector<wxString> paths;
  for (int i = 0; i < 3; ++i) {
    std::string body = Letter(i) + std::string(3000, (char)('a' + i)) + "\n";
    paths.push_back(PutOutbox("R10" + std::to_string(i) + ".Mail", body));
  }
  std::map<std::string, std::string> sent;
  for (const wxString& p : paths) sent[WxToBytes(wxFileName(p).GetFullName())] = ReadFileBytes(p);
  LoseTheAcknowledgement();
  if (damage.earlierMap) MakeTheMapTheEarlierReleases();
  const wxString damaged = Tmp() + damage.file;
  damage.act(damaged);

  UseMode(mode.batch);
  AppLogTruncate();
  wxArrayString shortfalls;
  ASSERT_TRUE(Send(-1, &shortfalls));
  const std::string log = AppLogText();
  EXPECT_NE(log.find("ERROR: " + WxToBytes(damaged) + " is damaged ("), std::string::npos) << log;
  EXPECT_TRUE(wxFileExists(damaged + ".damaged") || wxFileName::Exists(damaged + ".damaged", wxFILE_EXISTS_ANY))
      << "not set aside";
  const wxString said = LastSessionsSaid(shortfalls);
  for (const auto& s : sent) {
    const std::vector<std::string> got = Got()[s.first];
    ASSERT_FALSE(got.empty()) << s.first << " was lost";
    for (const std::string& g : got) EXPECT_EQ(g, s.second) << s.first;
    if (!damage.mayGoTwice) {
      EXPECT_EQ(got.size(), 1u) << s.first << " went twice\n" << log;
    }
    if (got.size() > 1) {
      const std::string path = WxToBytes(OutBox()) + s.first;
      EXPECT_NE(log.find("may go a second time now: "), std::string::npos) << log;
      EXPECT_NE(log.substr(log.find("may go a second time now: ")).find(path), std::string::npos) << log;
      EXPECT_TRUE(said.Contains(wxString::FromUTF8(path.c_str()))) << said;
    }
  }
  if (!damage.mayGoTwice) {
    EXPECT_TRUE(shortfalls.empty()) << said;
  }
  EXPECT_EQ(OutboxCount(), 0u);
  // The next session has nothing left of it.
  AppLogTruncate();
  const size_t uploads = mail.Uploaded().size();
  ASSERT_TRUE(Send(-1, &shortfalls));
  EXPECT_EQ(mail.Uploaded().size(), uploads);
  EXPECT_TRUE(shortfalls.empty());
  EXPECT_EQ(AppLogText().find("damaged"), std::string::npos) << AppLogText();
}

INSTANTIATE_TEST_SUITE_P(, KeptBatchDamaged,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kKeptDamages)),
                         [](const ::testing::TestParamInfo<KeptBatchDamaged::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// --- A kept batch's map damaged after its acknowledgement was lost ---

struct MapDamage {
  const char* name;
  std::function<void(const wxString& path)> act;
};
void PrintTo(const MapDamage& d, std::ostream* os) { *os << d.name; }

const MapDamage kMapDamages[] = {
    {"Garbage", [](const wxString& path) { ASSERT_TRUE(WriteFileBytes(path, std::string(200, '\x93'))); }},
    {"CutBy7",
     [](const wxString& path) {
       const std::string bytes = ReadFileBytes(path);
       ASSERT_TRUE(WriteFileBytes(path, bytes.substr(0, bytes.size() - 7)));
     }},
};

class KeptMapDamaged : public SentAsWent, public ::testing::WithParamInterface<std::tuple<Mode, MapDamage>> {};

// A map read and found damaged is damage, not a refusal for a moment: it is
// named and set aside, the user is told which mails may go a second time, and
// mail flows again at once.
TEST_P(KeptMapDamaged, IsNamedAndMailFlowsAgain) {
  const Mode mode = std::get<0>(GetParam());
  UseMode(true);
  std::vector<wxString> paths;
  for (int i = 0; i < 3; ++i) paths.push_back(PutOutbox("R10" + std::to_string(i) + ".Mail", Letter(i)));
  LoseTheAcknowledgement();
  const wxString map = Tmp() + "client.x.map";
  std::get<1>(GetParam()).act(map);
  const wxString late = PutOutbox("R103.Mail", Letter(3));
  Touch(late);
  Touch(late);

  UseMode(mode.batch);
  AppLogTruncate();
  wxArrayString shortfalls;
  ASSERT_TRUE(Send(-1, &shortfalls));
  const std::string log = AppLogText();
  EXPECT_NE(log.find("ERROR: " + WxToBytes(map) + " is damaged ("), std::string::npos) << log;
  EXPECT_TRUE(wxFileExists(map + ".damaged")) << "not set aside";
  EXPECT_EQ(log.find("Nothing is sent"), std::string::npos) << log;
  EXPECT_NE(log.find("may go a second time now: " + WxToBytes(paths[0]) + ", " + WxToBytes(paths[1]) + ", " +
                     WxToBytes(paths[2]) + "."),
            std::string::npos)
      << log;
  const wxString said = LastSessionsSaid(shortfalls);
  EXPECT_TRUE(said.Contains(paths[0]) && !said.Contains(late)) << said;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Got()["R10" + std::to_string(i) + ".Mail"].size(), 2u) << i;
  EXPECT_EQ(Got()["R103.Mail"], std::vector<std::string>{Letter(3)});
  EXPECT_EQ(OutboxCount(), 0u);
  AppLogTruncate();
  ASSERT_TRUE(Send(-1, &shortfalls));
  EXPECT_TRUE(shortfalls.empty());
  EXPECT_EQ(mail.Uploaded().size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(, KeptMapDamaged,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kMapDamages)),
                         [](const ::testing::TestParamInfo<KeptMapDamaged::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

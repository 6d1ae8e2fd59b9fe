// Batch upload against the test provider: one compressed batch, resumed at the
// server's offset after a drop, lost acknowledgements detected, mails deleted
// only after "ACK" and sent exactly once.
#include "transfer/MailSessionFixture.h"

#include "core/Archive.h"
#include "core/MailText.h"
#include "localmail/AddressHeader.h"
#include "support/CpuTime.h"
#include "support/FileFaults.h"
#include "support/FullDisk.h"
#include "support/PlantedFiles.h"
#include "transfer/MailBot.h"
#include "transfer/MailRegular.h"

#include <wx/wfstream.h>

namespace {

class Upload : public MailSession {
 protected:
  std::map<std::string, std::string> sent;  // outbox name -> bytes

  void FillOutbox(int count, size_t bodySize = 700) {
    for (int i = 0; i < count; ++i) {
      std::string body;
      for (size_t j = 0; body.size() < bodySize; ++j)
        body += "line " + std::to_string(i) + "." + std::to_string(j) + " of the crew's news \xE9\n";
      std::string name = "M" + std::to_string(1000 + i) + ".Mail";
      std::string text = MailText("skipper@sat.example", "friend" + std::to_string(i) + "@shore.example",
                                  "Report " + std::to_string(i), body);
      PutOutbox(name, text);
      sent[name] = text;
    }
  }

  // The length of the compressed batch that the outbox gives now.
  long BatchSize() {
    CMailPro pro(nullptr, false);
    pro.BuildSendFileList();
    wxString b = Tmp() + "client.x";
    EXPECT_TRUE(pro.Compress(b, b + ".bz2", b + ".map"));
    long n = (long)CMail::GetSize64(b + ".bz2");
    wxRemoveFile(b);
    wxRemoveFile(b + ".bz2");
    wxRemoveFile(b + ".map");
    return n;
  }

  // A session whose connection drops halfway through the batch; the batch's
  // compressed length.
  long BreakUploadHalfway() {
    long n = BatchSize();
    MailProvider::Faults f;
    f.dropUploadAfter = n / 2;
    mail.SetFaults(f);
    EXPECT_FALSE(RunSession(true, false));
    return n;
  }

  // Every outbox mail reached the server exactly once, byte for byte.
  void ExpectEachSentOnce() {
    std::map<std::string, int> seen;
    for (const MailProvider::Entry& e : mail.Uploaded()) {
      ++seen[e.name];
      auto it = sent.find(e.name);
      ASSERT_NE(it, sent.end()) << e.name;
      EXPECT_EQ(e.data, it->second) << e.name;
    }
    for (const auto& s : sent) EXPECT_EQ(seen[s.first], 1) << s.first;
    EXPECT_EQ(OutboxCount(), 0u);
    EXPECT_FALSE(wxFileExists(Tmp() + "client.x"));
    EXPECT_FALSE(wxFileExists(Tmp() + "client.x.bz2"));
    EXPECT_FALSE(wxFileExists(Tmp() + "client.x.map"));
    EXPECT_EQ(UsageLines("Send").size(), sent.size());
  }
};

TEST_F(Upload, SeveralMailsGoAsOneBatchAndLeaveTheOutbox) {
  FillOutbox(5);
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(mail.UploadBatches(), 1);
  ExpectEachSentOnce();
  // Each entry's header is its name and size; nothing else in a mail entry.
  for (const MailProvider::Entry& e : mail.Uploaded())
    EXPECT_EQ(e.header, e.name + " " + std::to_string(e.data.size()));
  std::string log = AppLogText();
  EXPECT_NE(log.find("Sending 5 email(s)"), std::string::npos);
  EXPECT_NE(log.find("ACK - M1000.Mail"), std::string::npos);
  EXPECT_NE(log.find("Done Sending Mail"), std::string::npos);
  // The usage lines carry the headers, quotes and all fields.
  std::vector<std::string> lines = UsageLines("Send");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(",\"Send\",\"skipper@sat.example\",\"friend"), std::string::npos) << lines[0];
}

TEST_F(Upload, EmptyOutboxSendsNoLogin) {
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_NE(AppLogText().find("No files to send"), std::string::npos);
  for (const std::string& c : server.Commands()) EXPECT_NE(c.rfind("login", 0), 0u) << c;
}

// A drop after k payload bytes, then a session that finishes the job.
class UploadDrop : public Upload, public ::testing::WithParamInterface<const char*> {};

TEST_P(UploadDrop, ResumesAtTheServersOffsetAndSendsEachMailOnce) {
  FillOutbox(12, 1500);
  long n = BatchSize();
  ASSERT_GT(n, 600);
  std::string which = GetParam();
  long k = which == "half" ? n / 2 : which == "n-1" ? n - 1 : which == "n" ? n : atol(which.c_str());

  MailProvider::Faults f;
  f.dropUploadAfter = k;
  mail.SetFaults(f);
  EXPECT_FALSE(RunSession(true, false));
  if (k < n) {
    EXPECT_EQ(mail.PartialUpload("skipper"), k);
    EXPECT_EQ(OutboxCount(), sent.size()) << "nothing leaves the outbox before ACK";
    EXPECT_EQ(mail.UploadBatches(), 0);
    EXPECT_TRUE(UsageLines("Send").empty());
  } else {
    EXPECT_EQ(mail.UploadBatches(), 1);  // taken whole, acknowledgement lost
  }

  ASSERT_TRUE(RunSession(true, false));
  std::vector<long> resumes = mail.XsendResumes();
  if (k > 0 && k < n) {
    ASSERT_EQ(resumes.size(), 2u);
    EXPECT_EQ(resumes[1], k);
    std::string xsend;
    for (const std::string& c : server.Commands())
      if (c.rfind("xsend", 0) == 0) xsend = c;
    EXPECT_EQ(xsend, "xsend client.x.bz2 " + std::to_string(n - k) + " 1\r\n");
  } else if (k == n) {
    EXPECT_EQ(resumes.size(), 1u) << "the lost ACK is detected: nothing goes again";
  }
  ExpectEachSentOnce();
  EXPECT_EQ(mail.UploadBatches(), 1);
}

INSTANTIATE_TEST_SUITE_P(K, UploadDrop,
                         ::testing::Values("0", "1", "255", "256", "257", "half", "n-1", "n"));

// With [Mail] autorestart off the user is asked whether to resume; the
// program's end with that question open is no answer: the session stops,
// nothing fresh goes up, the server keeps what it holds, and the next
// session, answered Yes, resumes it. No starts afresh.
TEST_F(Upload, AResumeQuestionLeftOpenAtTheProgramsEndKeepsTheUpload) {
  FillOutbox(6, 1500);
  const long n = BreakUploadHalfway();
  AskBeforeResuming();
  EXPECT_EQ(RunUnanswered(true), "SendMail: Stopped because the program is ending.");
  EXPECT_EQ(mail.XsendResumes(), std::vector<long>{-1}) << "a fresh upload went up";
  EXPECT_EQ(mail.PartialUpload("skipper"), n / 2);
  EXPECT_EQ(OutboxCount(), sent.size());
  EXPECT_TRUE(wxFileExists(Tmp() + "client.x.bz2"));
  EXPECT_NE(AppLogText().find("The program is ending while the question whether to resume the previous send "
                              "transfer is open; that transfer is kept for the next session"),
            std::string::npos)
      << AppLogText();
  bool asked = false;
  for (const wxString& q : env.ctx().Notices()) asked = asked || q.Contains("A previous send transfer has been detected.");
  EXPECT_TRUE(asked);

  env.ctx().answer = true;
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(mail.XsendResumes(), (std::vector<long>{-1, n / 2}));
  ExpectEachSentOnce();
}

TEST_F(Upload, AResumeAnsweredNoStartsAfresh) {
  FillOutbox(6, 1500);
  BreakUploadHalfway();
  AskBeforeResuming();
  env.ctx().answer = false;
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(mail.XsendResumes(), (std::vector<long>{-1, -1}));
  EXPECT_NE(AppLogText().find("The previous send transfer is not resumed (answered No); it starts afresh"),
            std::string::npos)
      << AppLogText();
  ExpectEachSentOnce();
}

TEST_F(Upload, LostAckIsDetectedBySumAndTheMailsAreNotSentTwice) {
  FillOutbox(3);
  MailProvider::Faults f;
  f.closeBeforeUploadAck = true;
  mail.SetFaults(f);
  EXPECT_FALSE(RunSession(true, false));
  EXPECT_EQ(OutboxCount(), 3u);
  // A new mail arrives before the next session: it goes, the old ones do not.
  PutOutbox("LATE.Mail", MailText("skipper@sat.example", "x@shore.example", "late", "late body\n"));
  sent["LATE.Mail"] = ReadFileBytes(OutBox() + "LATE.Mail");
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(mail.UploadBatches(), 2);
  ExpectEachSentOnce();
  EXPECT_NE(AppLogText().find("acknowledgement was lost"), std::string::npos);
}

// A switch to the per-file mode ([Mail] blockrestart=0) settles the batch the
// batch mode kept: taken whole by the server with its "ACK" lost, its mails
// leave the outbox unsent; broken off halfway, they go file by file. Either
// way the batch's files go, so a switch back never resumes it, and every mail
// reaches the server once.
class SwitchToPerFile : public Upload, public ::testing::WithParamInterface<bool> {
 protected:
  void PerFile(bool on) {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.blockrestart = !on;
    reg->WriteSatInfo();
  }
  void PutLate(const std::string& name) {
    PutOutbox(name, MailText("skipper@sat.example", "x@shore.example", name, name + " body\n"));
    sent[name] = ReadFileBytes(OutBox() + name);
  }
};

TEST_P(SwitchToPerFile, SettlesTheKeptBatchAndSendsEachMailOnce) {
  const bool ackLost = GetParam();
  FillOutbox(3, 2000);
  if (ackLost) {
    MailProvider::Faults f;
    f.closeBeforeUploadAck = true;
    mail.SetFaults(f);
    EXPECT_FALSE(RunSession(true, false));
    EXPECT_EQ(mail.UploadBatches(), 1);
  } else {
    BreakUploadHalfway();
    EXPECT_GT(mail.PartialUpload("skipper"), 0);
  }
  EXPECT_EQ(OutboxCount(), 3u);
  ASSERT_TRUE(wxFileExists(Tmp() + "client.x.bz2"));

  PerFile(true);
  PutLate("LATE.Mail");
  {
    CMailRegular perFile(nullptr, false);
    ASSERT_TRUE(RunAttempt(perFile, true, false));
  }
  ExpectEachSentOnce();
  if (ackLost) {
    EXPECT_NE(AppLogText().find("acknowledgement was lost"), std::string::npos);
  }

  // Back to the batch mode with a new mail: only that one goes.
  PerFile(false);
  PutLate("LATER.Mail");
  ASSERT_TRUE(RunSession(true, false));
  ExpectEachSentOnce();
}

INSTANTIATE_TEST_SUITE_P(Batch, SwitchToPerFile, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "AckLost" : "DroppedHalfway";
                         });

// A lost acknowledgement leaves the batch kept, and the next session settles
// it by the server's sum. One refused open or read of a file it needs there
// (the user's own file, refused for a moment) is no missing batch: that
// session sends nothing and says so, naming the file; the batch stays whole,
// and the session after it settles the batch, in either mode. Every mail
// reaches the provider once. The map keeps the sum of the batch as it went
// and what each mail held: the settle needs the map and the sum last
// acknowledged; a map the earlier release wrote holds only its pairs, and the
// batch's two copies are needed too.
struct KeptBatchRefusal {
  const char* file;
  FileCall call;
  int err;
  bool perFile;
  bool earlierMap;
};
void PrintTo(const KeptBatchRefusal& c, std::ostream* os) {
  *os << c.file << (c.call == FileCall::Open ? " open " : " read ") << strerror(c.err)
      << (c.perFile ? ", per file" : ", batch") << (c.earlierMap ? ", the earlier release's map" : "");
}

class KeptBatch : public Upload {
 protected:
  // A batch whose acknowledgement was lost, after one that was acknowledged
  // (its sum is the one the kept batch is told from); what it kept, by name.
  std::map<std::string, std::string> KeepABatch(bool earlierMap) {
    PutOutbox("FIRST.Mail", MailText("skipper@sat.example", "x@shore.example", "first", "first body\n"));
    sent["FIRST.Mail"] = ReadFileBytes(OutBox() + "FIRST.Mail");
    EXPECT_TRUE(RunSession(true, false));
    EXPECT_TRUE(wxFileExists(Tmp() + "client.x.acked"));
    FillOutbox(3, 2000);
    MailProvider::Faults f;
    f.closeBeforeUploadAck = true;
    mail.SetFaults(f);
    EXPECT_FALSE(RunSession(true, false));
    EXPECT_EQ(mail.UploadBatches(), 2);
    EXPECT_EQ(OutboxCount(), 3u);
    if (earlierMap) {
      // The same pairs, and nothing after them.
      CMailPro pro(nullptr, false);
      CMapStringToString map;
      EXPECT_TRUE(pro.ReadMapStateFile(map, Tmp() + "client.x.map"));
      EXPECT_TRUE(pro.WriteMapStateFile(map, Tmp() + "client.x.map"));
    }
    std::map<std::string, std::string> kept;
    for (const char* name : {"client.x", "client.x.bz2", "client.x.map", "client.x.acked"})
      kept[name] = ReadFileBytes(Tmp() + name);
    return kept;
  }
  bool Session(bool perFile) {
    if (!perFile) return RunSession(true, false);
    CMailRegular regular(nullptr, false);
    return RunAttempt(regular, true, false);
  }
};

class KeptBatchRefused : public KeptBatch, public ::testing::WithParamInterface<KeptBatchRefusal> {};

TEST_P(KeptBatchRefused, NothingIsSentUntilTheBatchIsReadAndEachMailGoesOnce) {
  const KeptBatchRefusal& c = GetParam();
  const std::map<std::string, std::string> kept = KeepABatch(c.earlierMap);
  const wxString refused = Tmp() + c.file;
  const auto session = [&] { return Session(c.perFile); };
  AppLogTruncate();
  FailFileCall(refused, c.call, c.err);
  ASSERT_TRUE(session());
  EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the file was never read";
  EXPECT_EQ(mail.Uploaded().size(), 4u) << "a mail went again";
  EXPECT_EQ(OutboxCount(), 3u);
  for (const auto& k : kept) EXPECT_EQ(ReadFileBytes(Tmp() + k.first), k.second) << k.first << " was not kept";
  const std::string log = AppLogText();
  EXPECT_NE(log.find("Nothing is sent in this session: the upload batch kept from an earlier session cannot be "
                     "read now (\"" + WxToBytes(refused) + "\" cannot be read: " + strerror(c.err) + ")"),
            std::string::npos)
      << log;

  ASSERT_TRUE(session());
  ExpectEachSentOnce();
  EXPECT_NE(AppLogText().find("acknowledgement was lost"), std::string::npos);
}

std::vector<KeptBatchRefusal> KeptBatchRefusals(bool needed) {
  std::vector<KeptBatchRefusal> out;
  for (bool earlierMap : {false, true})
    for (bool perFile : {false, true})
      for (const char* file : {"client.x.map", "client.x.bz2", "client.x", "client.x.acked"}) {
        // The map of this release tells what the copies would.
        const bool copy = std::string(file) == "client.x" || std::string(file) == "client.x.bz2";
        if (needed != (earlierMap || !copy)) continue;
        for (const KeptBatchRefusal& r : {KeptBatchRefusal{file, FileCall::Open, EACCES, perFile, earlierMap},
                                          KeptBatchRefusal{file, FileCall::Open, EPERM, perFile, earlierMap},
                                          KeptBatchRefusal{file, FileCall::Read, EIO, perFile, earlierMap}})
          // A batch session after the settle opens the copies anew, to
          // write the next batch.
          if (needed || perFile || r.call == FileCall::Read) out.push_back(r);
      }
  return out;
}

std::string RefusalName(const ::testing::TestParamInfo<KeptBatchRefusal>& i) {
  std::string name = i.param.file;
  for (char& ch : name)
    if (ch == '.') ch = '_';
  return name + (i.param.call == FileCall::Open ? "_open_" : "_read_") +
         (i.param.err == EIO ? "EIO" : i.param.err == EPERM ? "EPERM" : "EACCES") +
         (i.param.perFile ? "_PerFile" : "_Batch") + (i.param.earlierMap ? "_EarlierMap" : "");
}

INSTANTIATE_TEST_SUITE_P(EachFile, KeptBatchRefused, ::testing::ValuesIn(KeptBatchRefusals(true)), RefusalName);

// The map of this release settles the batch alone: the batch's copies are
// not read, and their refusal keeps nothing waiting.
class KeptCopiesRefused : public KeptBatchRefused {};

TEST_P(KeptCopiesRefused, AreNotReadAndTheBatchIsSettledAtOnce) {
  const KeptBatchRefusal& c = GetParam();
  KeepABatch(false);
  AppLogTruncate();
  FailFileCall(Tmp() + c.file, c.call, c.err);
  ASSERT_TRUE(Session(c.perFile));
  EXPECT_EQ(TakeUnmadeFileFaults(), 1) << "the copy was read";
  ExpectEachSentOnce();
  const std::string log = AppLogText();
  EXPECT_NE(log.find("acknowledgement was lost"), std::string::npos) << log;
  EXPECT_EQ(log.find("Nothing is sent"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(EachCopy, KeptCopiesRefused, ::testing::ValuesIn(KeptBatchRefusals(false)), RefusalName);

// A request to the mail robot (a held big mail to retrieve, the held list to
// synchronize) purges the restart files so that it goes at once. After a
// batch the server took whole with its acknowledgement lost, that purge keeps
// what settles the batch: the next session, in either mode, sends the command
// and no mail a second time. An upload broken off halfway is not resumed: the
// command goes in a fresh batch with the rest.
struct PriorityAfterLoss {
  const char* what;
  bool (*ask)(CMailBot& bot);
  bool halfway;  // the upload broke off halfway, rather than losing its acknowledgement
  bool perFile;
  bool earlierMap;
};
void PrintTo(const PriorityAfterLoss& c, std::ostream* os) { *os << c.what; }

class PriorityCommand : public KeptBatch, public ::testing::WithParamInterface<PriorityAfterLoss> {};

TEST_P(PriorityCommand, SendsTheCommandAndNoMailTwice) {
  const PriorityAfterLoss& c = GetParam();
  if (c.halfway) {
    FillOutbox(3, 2000);
    BreakUploadHalfway();
    ASSERT_GT(mail.PartialUpload("skipper"), 0);
  } else {
    KeepABatch(c.earlierMap);
  }
  {
    CMailBot bot;
    ASSERT_TRUE(c.ask(bot));
  }
  wxArrayString commands;
  wxDir::GetAllFiles(OutBox(), &commands, "*SM.Mail", wxDIR_FILES);
  ASSERT_EQ(commands.size(), 1u);
  sent[WxToBytes(wxFileName(commands[0]).GetFullName())] = ReadFileBytes(commands[0]);
  AppLogTruncate();
  ASSERT_TRUE(Session(c.perFile));
  ExpectEachSentOnce();
  if (!c.halfway) {
    EXPECT_NE(AppLogText().find("acknowledgement was lost"), std::string::npos) << AppLogText();
  } else if (!c.perFile) {
    EXPECT_EQ(mail.XsendResumes().back(), -1) << "the broken upload was resumed";
  }
}

bool AskRetrieve(CMailBot& bot) { return bot.Retrieve("skipper", "123-4567-89"); }
bool AskSync(CMailBot& bot) { return bot.SyncBigMail("skipper"); }

INSTANTIATE_TEST_SUITE_P(
    AfterALostAck, PriorityCommand,
    ::testing::Values(PriorityAfterLoss{"Retrieve_Batch", AskRetrieve, false, false, false},
                      PriorityAfterLoss{"Retrieve_PerFile", AskRetrieve, false, true, false},
                      PriorityAfterLoss{"Sync_Batch", AskSync, false, false, false},
                      PriorityAfterLoss{"Sync_PerFile", AskSync, false, true, false},
                      PriorityAfterLoss{"Retrieve_Batch_EarlierMap", AskRetrieve, false, false, true},
                      PriorityAfterLoss{"Sync_PerFile_EarlierMap", AskSync, false, true, true},
                      PriorityAfterLoss{"Retrieve_Batch_Halfway", AskRetrieve, true, false, false},
                      PriorityAfterLoss{"Sync_PerFile_Halfway", AskSync, true, true, false}),
    [](const ::testing::TestParamInfo<PriorityAfterLoss>& i) { return std::string(i.param.what); });

// The server acknowledges the batch: what went of each mail is in the map,
// and the batch is not read again to take the mails out of the outbox. With
// its next open or read refused (the user's own file, refused for a moment)
// the mails leave at once and go once.
struct UnwindRefusal {
  const char* what;
  FileCall call;
  int err;
  int skip;  // the batch's opens or reads before the unwinding's
};
void PrintTo(const UnwindRefusal& c, std::ostream* os) { *os << c.what; }

class UnwindRefused : public Upload, public ::testing::WithParamInterface<UnwindRefusal> {};

TEST_P(UnwindRefused, TheBatchIsNotReadAgainAndItsMailsLeaveAtOnce) {
  const UnwindRefusal& c = GetParam();
  FillOutbox(3);
  AppLogTruncate();
  FailFileCall(Tmp() + "client.x", c.call, c.err, 1, c.skip);
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(TakeUnmadeFileFaults(), 1) << "the batch was read after its acknowledgement";
  ExpectEachSentOnce();
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(mail.UploadBatches(), 1);
}

// The batch is opened to be written and to be compressed, and read by the
// compressor.
INSTANTIATE_TEST_SUITE_P(AfterTheAck, UnwindRefused,
                         ::testing::Values(UnwindRefusal{"OpenRefused", FileCall::Open, EACCES, 2},
                                           UnwindRefusal{"ReadFailed", FileCall::Read, EIO, 1}),
                         [](const ::testing::TestParamInfo<UnwindRefusal>& i) { return i.param.what; });

// A batch the earlier release kept, resumed: its map holds only its pairs,
// and the batch's own bytes tell what went. With that read refused after the
// acknowledgement, the batch is kept rather than dropped, and the next
// session settles it by the server's sum, so no mail goes twice.
TEST_F(Upload, AResumedBatchOfTheEarlierReleaseThatCannotBeReadAfterItsAckIsSettledNextSession) {
  FillOutbox(3, 2000);
  BreakUploadHalfway();
  {
    CMailPro pro(nullptr, false);
    CMapStringToString map;
    ASSERT_TRUE(pro.ReadMapStateFile(map, Tmp() + "client.x.map"));
    ASSERT_TRUE(pro.WriteMapStateFile(map, Tmp() + "client.x.map"));
  }
  AppLogTruncate();
  // Opened once to tell whether the outbox still holds what went into it,
  // then for the walk after the acknowledgement.
  FailFileCall(Tmp() + "client.x", FileCall::Open, EACCES, 1, 1);
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the batch was never read";
  ASSERT_EQ(mail.XsendResumes().size(), 2u);
  EXPECT_GT(mail.XsendResumes()[1], 0) << "the upload was not resumed";
  EXPECT_EQ(OutboxCount(), 3u);
  EXPECT_NE(AppLogText().find("The server took the upload, but the batch cannot be read now"), std::string::npos)
      << AppLogText();
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_NE(AppLogText().find("acknowledgement was lost"), std::string::npos);
  ExpectEachSentOnce();
}

// A full disk while the batch is made is named as such, the step that failed
// and the system's reason, and costs no mail: the outbox stays whole, nothing
// goes to the server, and it all goes once when there is room again.
TEST_F(Upload, AFullDiskWhileTheBatchIsMadeNamesTheStepAndKeepsTheOutbox) {
  FillOutbox(3);
  wxFileName::Mkdir(Tmp(), 0777, wxPATH_MKDIR_FULL);
  const std::string batch = WxToBytes(Tmp()) + "client.x";
  const std::string batchFull = "Could not write the upload batch " + batch +
                                ": No space left on device. The mails stay in the outbox.";
  struct Case {
    const char* what;
    std::string prefix;  // of the files that find no room
    int64_t room;
    std::string logged;
  } cases[] = {
      {"no room for the first mail", batch, 0, batchFull},
      {"room for the first mail only", batch, 1000, batchFull},
      {"no room for the map", batch + ".map", 0,
       "Could not write the upload batch's map " + batch + ".map: No space left on device. The mails stay "
       "in the outbox."},
  };
  for (const Case& c : cases) {
    AppLogTruncate();
    {
      FullDisk disk(BytesToWx(c.prefix), c.room);
      RunSession(true, false);
      EXPECT_GT(disk.Refused(), 0) << c.what;
    }
    std::string log = AppLogText();
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(log.find("Can't create"), std::string::npos) << c.what;
    EXPECT_EQ(log.find("No files to send"), std::string::npos) << c.what;
    EXPECT_EQ(OutboxCount(), 3u) << c.what;
    EXPECT_TRUE(mail.Uploaded().empty()) << c.what;
  }
  ASSERT_TRUE(RunSession(true, false));
  ExpectEachSentOnce();
}

TEST_F(Upload, ARefusalKeepsEveryFileForTheNextSession) {
  FillOutbox(2);
  MailProvider::Faults f;
  f.refuseNextUpload = true;
  mail.SetFaults(f);
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(OutboxCount(), 2u);
  EXPECT_TRUE(wxFileExists(Tmp() + "client.x.bz2"));
  EXPECT_NE(AppLogText().find("Server msg: NACK server busy"), std::string::npos);
  ASSERT_TRUE(RunSession(true, false));
  ExpectEachSentOnce();
}

TEST_F(Upload, AServerOffsetBeyondTheKeptBatchStartsOver) {
  FillOutbox(6, 2000);
  long n = BreakUploadHalfway();
  // The kept batch is shorter than what the server holds: not the same batch.
  std::string kept = ReadFileBytes(Tmp() + "client.x.bz2");
  WriteFileBytes(Tmp() + "client.x.bz2", kept.substr(0, (size_t)(n / 4)));
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(mail.XsendResumes().back(), -1);
  ExpectEachSentOnce();
  // And the session after it has nothing left to do.
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(mail.UploadBatches(), 1);
}

// The ACK is turned into deletions through the batch file: without it a
// resumed batch would be acknowledged and every mail in it sent again.
TEST_F(Upload, AResumeNeedsTheWholeKeptBatch) {
  FillOutbox(5, 2000);
  BreakUploadHalfway();
  wxRemoveFile(Tmp() + "client.x");
  ASSERT_TRUE(RunSession(true, false));
  ASSERT_TRUE(RunSession(true, false));
  ExpectEachSentOnce();
}

TEST_F(Upload, CancelDuringTheBlockThrowsAndKeepsTheBatch) {
  FillOutbox(4, 20000);
  CMailPro pro(nullptr, false);
  pro.Connect();
  pro.BuildSendFileList();
  wxString b = Tmp() + "client.x";
  ASSERT_TRUE(pro.Compress(b, b + ".bz2", b + ".map"));
  pro.m_bAbort = true;
  wxString c = b + ".bz2";
  std::string message;
  try {
    pro.SendFile(c, 0);
  } catch (CBlockingSocketException* e) {
    message = WxToBytes(e->GetErrorMessage());
    e->Delete();
  }
  EXPECT_NE(message.find("SendMail: Transfer canceled by user."), std::string::npos);
  EXPECT_TRUE(wxFileExists(c));
  EXPECT_EQ(OutboxCount(), 4u);
}

TEST_F(Upload, MapStateRoundTripsAndAShortMapIsRefused) {
  CMailPro pro(nullptr, false);
  CMapStringToString map, back;
  map["A B.Mail"] = "/tmp/x/A B.Mail";
  map[wxString::From8BitData("\xE9t\xE9.Mail")] = wxString::From8BitData("/tmp/\xE9t\xE9.Mail");
  wxString path = Tmp() + "client.x.map";
  ASSERT_TRUE(pro.WriteMapStateFile(map, path));
  // The stream starts with the empty header and version 1, then the count.
  std::string bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes.substr(0, 13), std::string("\0\0\0\0\0\0\0\x01l\0\0\0\x02", 13));
  ASSERT_TRUE(pro.ReadMapStateFile(back, path));
  ASSERT_EQ(back.size(), map.size());
  for (const auto& kv : map) EXPECT_EQ(back[kv.first], kv.second);
  WriteFileBytes(path, bytes.substr(0, bytes.size() - 3));
  EXPECT_FALSE(pro.ReadMapStateFile(back, path));
  EXPECT_FALSE(pro.ReadMapStateFile(back, path + ".missing"));
}

TEST_F(Upload, BatchEntriesAreExactAndNamesWithBlanksAreUnderscored) {
  PutOutbox("with blank.Mail", "Subject: a\n\nx");
  PutOutbox("plain.Mail", std::string("Subject: b\n\n\0\r\n\xff", 16));
  CMailPro pro(nullptr, false);
  ASSERT_EQ(pro.BuildSendFileList(), 2);
  wxString b = Tmp() + "client.x";
  ASSERT_TRUE(pro.Compress(b, b + ".bz2", b + ".map"));
  std::string batch = ReadFileBytes(b);
  std::string plain;
  ASSERT_TRUE(MailProvider::Decompress(ReadFileBytes(b + ".bz2"), plain));
  EXPECT_EQ(plain, batch);
  EXPECT_NE(batch.find("with_blank.Mail 13\nSubject: a\n\nx"), std::string::npos);
  EXPECT_NE(batch.find(std::string("plain.Mail 16\nSubject: b\n\n\0\r\n\xff", 27)), std::string::npos);
  EXPECT_EQ(batch.size(), std::string("with_blank.Mail 13\n").size() + 13 + std::string("plain.Mail 16\n").size() + 16);
  CMapStringToString map;
  ASSERT_TRUE(pro.ReadMapStateFile(map, b + ".map"));
  EXPECT_EQ(map["with_blank.Mail"], OutBox() + "with blank.Mail");
}

// A source whose name holds characters beyond one byte each ("–", "’",
// Cyrillic) or a tab: after "ACK" it leaves like any other and is not sent again.
TEST_F(Upload, NamesBeyondLatin1AreUnwoundAfterTheAck) {
  const char* names[] = {"Log \xE2\x80\x93 day 1.Mail", "Captain\xE2\x80\x99s.Mail",
                         "\xD0\x9C\xD0\xBE\xD1\x80\xD0\xB5.Mail", "caf\xC3\xA9.Mail", "tab\there.Mail"};
  for (const char* n : names) {
    wxString path = OutBox() + wxString::FromUTF8(n);
    if (!wxDirExists(OutBox())) wxFileName::Mkdir(OutBox(), 0777, wxPATH_MKDIR_FULL);
    ASSERT_TRUE(WriteFileBytes(path, MailText("skipper@sat.example", "x@shore.example", n, "body\n")));
  }
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(mail.UploadBatches(), 1);
  EXPECT_EQ(mail.Uploaded().size(), 5u);
  EXPECT_EQ(OutboxCount(), 0u) << "sent mails stay in the outbox and go again";
  EXPECT_EQ(UsageLines("Send").size(), 5u);
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_EQ(mail.UploadBatches(), 1);
  EXPECT_EQ(mail.Uploaded().size(), 5u);
}

// A mail still being written when the batch was built (here: empty then)
// and finished before the next session: the kept batch is no longer what
// the outbox holds, so it is not resumed; the batch built afresh carries the
// finished mail, once, and the empty one never goes.
TEST_F(Upload, AMailThatChangedAfterItWasBatchedGoesAsItIsNow) {
  FillOutbox(2);
  wxString late = PutOutbox("B0000.Mail", "");
  MailProvider::Faults f;
  f.dropUploadAfter = 1;
  mail.SetFaults(f);
  EXPECT_FALSE(RunSession(true, false));
  std::string text = MailText("skipper@sat.example", "x@shore.example", "finished", "now complete\n");
  ASSERT_TRUE(WriteFileBytes(late, text));
  AppLogTruncate();
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_NE(AppLogText().find("The upload kept from an earlier session is not resumed, as it is no longer what the "
                              "outbox holds: " +
                              WxToBytes(late) + " changed since it went into it."),
            std::string::npos)
      << AppLogText();
  std::vector<std::string> got;
  for (const MailProvider::Entry& e : mail.Uploaded())
    if (e.name == "B0000.Mail") got.push_back(e.data);
  EXPECT_EQ(got, std::vector<std::string>{text});
  EXPECT_EQ(mail.Uploaded().size(), 3u);
  EXPECT_EQ(OutboxCount(), 0u);
}

TEST_F(Upload, FoldedByteSum) {
  struct Case {
    std::string bytes;
    unsigned sum;
  } cases[] = {
      {"abc", 294},
      {"", 0},
      {std::string(1, '\xff'), 255},
      {std::string(300000, '\xff'), 0},  // computed below
  };
  // 300000 * 255 = 76,500,000 = 0x48F4C20 -> 0x4C20 + 0x48F = 0x50AF
  cases[3].sum = 0x50AF;
  wxFileName::Mkdir(Tmp(), 0777, wxPATH_MKDIR_FULL);
  for (const Case& c : cases) {
    wxString path = Tmp() + "sum.bin";
    WriteFileBytes(path, c.bytes);
    unsigned sum = 1, count = 0;
    ASSERT_TRUE(CMail::csum2(path, &sum, &count));
    EXPECT_EQ(sum, c.sum) << c.bytes.size();
    EXPECT_EQ(count, c.bytes.size());
    EXPECT_EQ(MailProvider::FoldedSum(c.bytes), c.sum);
  }
  unsigned sum = 7;
  EXPECT_FALSE(CMail::do_csum2(Tmp() + "none", &sum));
  EXPECT_EQ(CMail::GetSize(Tmp() + "none"), -1);
}

// A resume whose map is gone cannot turn the "ACK" into deletions: the
// upload ends as corrupted state, the three upload files go and the outbox
// stays for the next session, which sends every mail once.
TEST_F(Upload, AResumeWithoutItsMapEndsAndTheNextSessionStartsOver) {
  FillOutbox(5, 2000);
  BreakUploadHalfway();
  ASSERT_TRUE(wxRemoveFile(Tmp() + "client.x.map"));
  AppLogTruncate();
  ASSERT_TRUE(RunSession(true, false));
  EXPECT_NE(AppLogText().find("State files are corrupted. Try purging restart files if error persists."),
            std::string::npos);
  EXPECT_FALSE(wxFileExists(Tmp() + "client.x"));
  EXPECT_FALSE(wxFileExists(Tmp() + "client.x.bz2"));
  EXPECT_EQ(OutboxCount(), 5u);
  EXPECT_EQ(mail.UploadBatches(), 0);
  ASSERT_TRUE(RunSession(true, false));
  ExpectEachSentOnce();
}

// A marker byte where the map's first name belongs: reported at once, never
// read a billion times over and then taken as good.
TEST_F(Upload, ADamagedMapIsRefusedAtOnce) {
  CMailPro pro(nullptr, false);
  wxString path = Tmp() + "client.x.map";
  WriteFileBytes(path, std::string("\0\0\0\0\0\0\0\x01l\x3C\x3C\x3C\x3C\x3C", 14));
  CMapStringToString map;
  const auto start = ThreadCpuTime();
  EXPECT_FALSE(pro.ReadMapStateFile(map, path));
  EXPECT_LT(ThreadCpuTime() - start, std::chrono::seconds(1));
  EXPECT_TRUE(map.empty());
}

}  // namespace

// The test provider program lists each mail it takes as a reader sees it:
// headers unfolded and encoded words decoded, so a To and a Subject that
// Tallora folded and encoded show whole, and a header is found whatever its
// letter case, in the header section only.
TEST_F(Upload, TheProvidersListingShowsEachHeaderWholeAndDecoded) {
  std::string to;
  ASSERT_TRUE(AddressHeader("To", wxString::FromUTF8("Zo\xC3\xAB A. Smith <zoe@example.org>, J\xC3\xB6rg <jorg@example.org>"),
                            to));
  const std::string subject = mail_text::Header(
      "Subject", wxString::FromUTF8("Crew report for Zo\xC3\xAB: the whole passage from the harbour to the strait"));
  ASSERT_NE(to.find('\n'), std::string::npos) << to;
  ASSERT_NE(subject.find('\n'), std::string::npos) << subject;
  const std::string text = "From: skipper@sat.example\n" + to + "\n" + subject + "\n\nhello\n";
  PutOutbox("M1000.Mail", text);
  ASSERT_TRUE(RunSession(true, false));
  ASSERT_EQ(mail.Uploaded().size(), 1u);
  EXPECT_EQ(MailProvider::Listing(mail.Uploaded()[0].data),
            "received: to Zo\xC3\xAB A. Smith <zoe@example.org>, J\xC3\xB6rg <jorg@example.org>, subject \"Crew "
            "report for Zo\xC3\xAB: the whole passage from the harbour to the strait\" (" +
                std::to_string(text.size()) + " bytes)");

  struct Case {
    std::string message, listing;
  } cases[] = {
      {"TO: a@b.example,\r\n\tc@d.example\r\nsubject: one\r\n two\r\n\r\nTo: body@x.example\r\n",
       "received: to a@b.example, c@d.example, subject \"one two\" (74 bytes)"},
      {"From: x@y.example\n\nTo: body@x.example\nSubject: in the body\n",
       "received: to , subject \"\" (59 bytes)"},
      {"Subject: =?ISO-8859-1?Q?caf=E9?= =?UTF-8?B?w6k=?=\nTo-Do: not a To\n\n",
       "received: to , subject \"caf\xC3\xA9\xC3\xA9\" (67 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(MailProvider::Listing(c.message), c.listing);
  }
}

// The send list is every "*.Mail" of the outbox, those of its sub-folders and
// the hidden ones included (the mail client may file mail there); other files
// stay out.
TEST_F(Upload, TheSendListTakesMailsOfSubFoldersAndHiddenOnes) {
  const std::string text = MailText("skipper@sat.example", "friend@shore.example", "s", "x\n");
  wxFileName::Mkdir(OutBox() + "sub", 0777, wxPATH_MKDIR_FULL);
  for (const char* name : {"top.Mail", "sub/below.Mail", ".hidden.Mail", "note.txt", "sub/.Mail.txt"})
    PutOutbox(name, text);
  CMailPro pro(nullptr, false);
  ASSERT_EQ(pro.BuildSendFileList(), 3);
  std::vector<wxString> listed(pro.m_SendList.begin(), pro.m_SendList.end());
  std::sort(listed.begin(), listed.end());
  const std::vector<wxString> want{OutBox() + ".hidden.Mail", OutBox() + "sub/below.Mail", OutBox() + "top.Mail"};
  EXPECT_EQ(listed, want);
}

// A FIFO or a link that sync tools leave among the outbox mails is passed
// over, never waited on or read through; the mails beside it go.
TEST_F(Upload, AFifoOrALinkInTheOutboxIsPassedOverAndTheMailsBesideItGo) {
  FillOutbox(2);
  ASSERT_TRUE(Plant(OutBox() + "fifo.Mail", Planted::Fifo));
  ASSERT_TRUE(Plant(OutBox() + "zero.Mail", Planted::LinkToZero));
  ASSERT_TRUE(RunSession(true, false));
  ASSERT_EQ(mail.Uploaded().size(), sent.size());
  for (const MailProvider::Entry& e : mail.Uploaded()) EXPECT_EQ(e.data, sent[e.name]) << e.name;
  struct stat st;
  EXPECT_EQ(::lstat((OutBox() + "fifo.Mail").fn_str(), &st), 0);
  EXPECT_EQ(::lstat((OutBox() + "zero.Mail").fn_str(), &st), 0);
}

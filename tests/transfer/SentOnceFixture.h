// Sessions that send mail against the test provider in either transfer
// mode, and what the provider got of each mail: for the tests of outgoing
// files that count as sent exactly once.
#pragma once

#include "transfer/MailSessionFixture.h"

#include "core/RestartFolder.h"
#include "support/RefusedDeletes.h"
#include "support/Wait.h"
#include "transfer/MailRegular.h"
#include "transfer/SentRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace sent_once {

struct Mode {
  const char* name;
  bool batch;
};
const Mode kModes[] = {{"Batch", true}, {"PerFile", false}};
inline void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }
// The name of a test's case of a mode, a case with a name and a flag:
// "<mode>_<case>", and `flagged` after it when the flag is set.
template <typename Case>
std::string CaseName(const std::tuple<Mode, Case, bool>& param, const char* flagged) {
  return std::string(std::get<0>(param).name) + "_" + std::get<1>(param).name + (std::get<2>(param) ? flagged : "");
}

inline wxString RecordPathIn(const wxString& folder) { return CSentRecord(folder).Path(); }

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

  // One sending session of the mode in use (or of the one asked); what it
  // could not do, as its last words say, goes to `shortfalls`.
  bool Send(int mode = -1, wxArrayString* shortfalls = nullptr) {
    const bool pro = mode < 0 ? batch : mode == 1;
    std::unique_ptr<CMail> session;
    if (pro)
      session.reset(new CMailPro(nullptr, false));
    else
      session.reset(new CMailRegular(nullptr, false));
    const bool ok = RunAttempt(*session, true, false);
    if (shortfalls) *shortfalls = session->Shortfalls();
    return ok;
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

  // The next session deletes `path`, sent at an earlier one as `sent` and
  // recorded so, instead of sending it again, and says so.
  void NextSessionDeletesIt(const wxString& path, const std::string& sent) {
    AppLogTruncate();
    ASSERT_TRUE(Send());
    EXPECT_EQ(Got()[WxToBytes(wxFileName(path).GetFullName())], std::vector<std::string>{sent});
    EXPECT_FALSE(wxFileExists(path));
    const std::string log = AppLogText();
    EXPECT_EQ(CountOf(log, WxToBytes(path) + " was sent at an earlier session; it is deleted now, not sent again"), 1u)
        << log;
  }

  // "R10<i>.Mail" sent at a session that could not delete it: it stays in
  // the outbox, recorded as sent. Its path.
  wxString SentButNotDeleted(int i) {
    const std::string name = "R10" + std::to_string(i) + ".Mail";
    const wxString path = PutOutbox(name, Letter(i));
    RefusedDeletes refuse;
    refuse.Refuse(name);
    EXPECT_TRUE(Send());
    EXPECT_TRUE(wxFileExists(path));
    EXPECT_NE(ReadFileBytes(RecordPath()).find(" " + ToHex(restart_files::InDataFolder(PathBytes(path))) + "\n"),
              std::string::npos);
    return path;
  }

  // A session whose upload the provider holds, taken whole, until `between`
  // was done: the mails went, and their acknowledgement has not come yet.
  // True when it was held and ended well.
  bool SendWhileHeld(const std::function<void()>& between) {
    server.UseForSessions(60, 60);  // the held upload waits for the test
    MailProvider::Faults f;
    f.stallUploadAfter = 0;
    mail.SetFaults(f);
    bool sent = false;
    std::thread session([&] { sent = Send(); });
    const bool stalled = mail.WaitForUploadStall(kPatienceMs);
    if (stalled) between();
    mail.ReleaseUpload();
    session.join();
    EXPECT_TRUE(stalled) << "the upload never reached the provider";
    return stalled && sent;
  }

  // A batch session whose acknowledgement is lost: the provider holds the
  // batch, the outbox and the kept batch hold its mails.
  void LoseTheAcknowledgement() {
    MailProvider::Faults f;
    f.closeBeforeUploadAck = true;
    mail.SetFaults(f);
    EXPECT_FALSE(Send(1));
    ASSERT_EQ(mail.UploadBatches(), 1);
  }

  // What the session's last line would say stays in the outbox.
  static std::string OutboxStays() {
    std::string out;
    for (const wxString& s : CMail::UndoneBeforeAnyTry())
      if (s.Contains("outbox")) out += WxToBytes(s);
    return out;
  }
};

// Waits until the file at `path` was last changed longer ago than `ms` by
// the clock: by default a tick of the file system's clock (200 ms, far more
// than one), as a user's mail is when a session starts: its entry then tells
// it unchanged.
inline bool WaitUntilSettled(const wxString& path, int ms = 200) {
  struct stat st;
  if (::stat(PathBytes(path).c_str(), &st) != 0) return false;
  const int64_t written = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
  return WaitUntil([&] {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec > written + ms * 1000000LL;
  });
}

// Writes `bytes` over the file in place and gives it back its time: only
// its entry's change time tells.
inline void RewriteKeepingItsTime(const wxString& path, const std::string& bytes) {
  struct stat st;
  ASSERT_EQ(::stat(PathBytes(path).c_str(), &st), 0);
  const int fd = ::open(PathBytes(path).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
  ::close(fd);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, PathBytes(path).c_str(), times, 0), 0);
}

// The file's time moved on by a second: a file put there anew, which a
// coarse clock could give the same time.
inline void Touch(const wxString& path) {
  struct stat st;
  ASSERT_EQ(::stat(PathBytes(path).c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, PathBytes(path).c_str(), times, 0), 0);
}

}  // namespace sent_once

// Each received mail lands once whatever stops the program, in both transfer
// modes: a session killed with SIGKILL at a chosen step of its deliveries, a
// switch of mode after a lost acknowledgement, and files planted where a
// delivery keeps what it did.
#include "transfer/MailSessionFixture.h"

#include "core/FileIO.h"
#include "core/RestartFolder.h"
#include "support/PlantedFiles.h"
#include "support/FdPath.h"
#include "support/FileFaults.h"
#include "support/Wait.h"
#include "transfer/MailRegular.h"
#include "transfer/MailThread.h"
#include "transfer/SubAccounts.h"

#include <wx/dir.h>

#include <dlfcn.h>
#include <ftw.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

// ---- The step that names a spool copy (renameat2(2), or link(2) where the
// file system has no rename that never replaces) as a forked session sees
// it: a child can stop itself at a chosen copy and be killed there.
namespace {
int g_stopAtLink = 0;          // in a child: the spool copy (counted from 1) where it stops
bool g_stopAfterLink = false;  // whether that copy takes its name before it stops
int g_spoolLinks = 0;

bool IsSpoolName(const char* path) {
  size_t n = strlen(path);
  return n > 5 && strcmp(path + n - 5, ".Mail") == 0;
}

template <typename Call>
int NamingStep(const char* to, Call real) {
  if (g_stopAtLink <= 0 || !IsSpoolName(to) || ++g_spoolLinks != g_stopAtLink) return real();
  if (!g_stopAfterLink) raise(SIGSTOP);  // killed here: the copy never took its name
  int r = real();
  int err = errno;
  raise(SIGSTOP);  // killed here: the copy is in the spool, nothing after it was done
  errno = err;
  return r;
}
}  // namespace

extern "C" int link(const char* from, const char* to) {
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "link"));
  return NamingStep(to, [&] { return real(from, to); });
}

// ---- The flush of one file fails (fsync(2) reports EIO) while a test asks
// for it.
namespace {
std::atomic<const char*> g_failFsyncOf{nullptr};  // the file's path as the system names it
}  // namespace

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  const char* failing = g_failFsyncOf.load();
  if (failing && FdPath(fd) == failing) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static auto real =
      reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned)>(dlsym(RTLD_NEXT, "renameat2"));
  return NamingStep(to, [&] { return real(fromDir, from, toDir, to, flags); });
}

namespace {

class DeliveredOnce : public MailSession {
 protected:
  std::map<std::string, std::string> expected;  // alice's mails: name -> bytes
  int queued = 0;
  bool crew = false;  // each mail goes to alice's crew sub-account too

  void WithCrew() {
    CSubAccounts subs;
    subs.Add("alice", "crew", "crewpw");
    ASSERT_TRUE(subs.Write());
    crew = true;
  }

  void Mode(bool perFile, unsigned readpipe) {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.blockrestart = !perFile;
    reg->m_Mail.readpipe = readpipe;
    reg->WriteSatInfo();
  }

  void QueueForAlice(int count) {
    for (int i = 0; i < count; ++i, ++queued) {
      std::string name = "N" + std::to_string(100 + queued);
      std::string to = crew ? "alice@sat.example\nCc: alice+crew@sat.example" : "alice@sat.example";
      std::string text = MailText("friend@land.example", to, "Letter " + name, "Body of " + name + "\n");
      mail.Queue("alice", name, text);
      expected[name] = text;
    }
  }

  // One receive session of the mode, as the transfer thread runs it.
  bool Receive(bool perFile) {
    if (!perFile) return RunSession(false, true);
    CMailRegular m(nullptr, false);
    return RunAttempt(m, false, true);
  }

  // The same, handing back what the session said it could not do.
  bool Receive(bool perFile, wxArrayString& shortfalls) { return ReceiveSession(perFile, &shortfalls); }

  // The files of the restart folder set aside as damaged.
  std::vector<std::string> SetAside() {
    std::vector<std::string> out;
    for (const wxString& n : restart_files::FolderNames(Tmp()))
      if (n.Contains(kDamagedSuffix)) out.push_back(WxToBytes(n));
    return out;
  }

  std::vector<std::string> Folders() const {
    return crew ? std::vector<std::string>{"alice", "alice/crew"} : std::vector<std::string>{"alice"};
  }
  size_t Copies() {
    size_t n = 0;
    for (const std::string& folder : Folders()) n += Spool(folder).size();
    return n;
  }

  // What the mail client took from each spool folder: folder -> the bytes.
  std::map<std::string, std::vector<std::string>> fetched;

  // The mail client fetches every mail of alice's spool (and her crew's):
  // read, then deleted.
  void FetchAll() {
    for (const std::string& folder : Folders())
      for (const auto& f : Spool(folder)) {
        fetched[folder].push_back(f.second);
        ASSERT_EQ(::unlink(WxToBytes(env.Path(folder) + "/" + BytesToWx(f.first)).c_str()), 0);
      }
  }

  // Alice's spool (and her crew's) held every mail queued for her exactly
  // once, counting what the mail client fetched, and the server holds none
  // of them.
  void ExpectEachOnce() {
    for (const std::string& folder : Folders()) {
      std::map<std::string, int> copies;  // bytes -> spool files holding them, or fetched
      std::map<std::string, std::string> spool = Spool(folder);
      for (const auto& f : spool) ++copies[f.second];
      for (const std::string& bytes : fetched[folder]) ++copies[bytes];
      for (const auto& e : expected) EXPECT_EQ(copies[e.second], 1) << folder << ": " << e.first;
      EXPECT_EQ(spool.size() + fetched[folder].size(), expected.size()) << folder;
    }
    EXPECT_EQ(mail.Waiting("alice"), 0u);
  }

  // No hidden copy is left in alice's spool folders.
  void ExpectNoHiddenCopy() {
    for (const std::string& folder : Folders()) {
      wxArrayString hidden;
      if (wxDirExists(env.Path(folder)))
        wxDir::GetAllFiles(env.Path(folder), &hidden, "*.part", wxDIR_FILES | wxDIR_HIDDEN);
      EXPECT_TRUE(hidden.empty()) << folder << ": " << (hidden.empty() ? wxString() : hidden[0]);
    }
  }

  // Runs `session` in a child process and waits until it has stopped itself
  // (SIGSTOP) or ended; true when it stopped. `usage` receives what the child
  // used once it has ended (it is killed when it stopped or never ends).
  // Then the provider has read to the end what the child sent it on each of
  // its connections (an "ACK" written just before the child stopped
  // included), as a server whose client died would before its next login.
  bool InChild(const std::function<void()>& session, int* exitCode = nullptr, struct rusage* usage = nullptr) {
    const int connections = server.Connections();
    const bool stopped = RunChild(session, exitCode, usage);
    for (int c = connections; c < server.Connections(); ++c)
      if (!server.WaitForEnded(c, kPatienceMs)) ADD_FAILURE() << "the provider still reads connection " << c;
    return stopped;
  }
  static bool RunChild(const std::function<void()>& session, int* exitCode, struct rusage* usage) {
    pid_t child = fork();
    if (child < 0) {
      ADD_FAILURE() << "fork: " << strerror(errno);
      return false;
    }
    if (child == 0) {
      session();
      _exit(0);
    }
    int status = 0;
    struct rusage ru;
    bool settled = WaitUntil([&] { return wait4(child, &status, WNOHANG | WUNTRACED, &ru) == child; });
    bool stopped = settled && WIFSTOPPED(status);
    if (!settled) ADD_FAILURE() << "the session neither stopped nor ended";
    if (!settled || stopped) {
      kill(child, SIGKILL);
      wait4(child, &status, 0, &ru);
    }
    if (exitCode) *exitCode = settled && !stopped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (usage) *usage = ru;
    return stopped;
  }
};

// ---- A session killed at a chosen spool copy, then a clean session.

struct KillCase {
  const char* what;
  bool perFile;
  unsigned readpipe;
  int mails;
  int stopAtLink;  // the spool copy where the session is killed
  bool after;      // just after the copy took its name, or just before
  bool crew;       // two copies of each mail: alice's and her crew's
  bool fetch;      // the mail client fetches the spool's mails before the clean session
};

class KilledDuringDelivery : public DeliveredOnce, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledDuringDelivery, EveryMailLandsOnce) {
  const KillCase& c = GetParam();
  if (c.crew) WithCrew();
  Mode(c.perFile, c.readpipe);
  QueueForAlice(c.mails);
  bool stopped = InChild([&] {
    g_stopAtLink = c.stopAtLink;
    g_stopAfterLink = c.after;
    Receive(c.perFile);
  });
  ASSERT_TRUE(stopped) << "the session never came to spool copy " << c.stopAtLink;
  EXPECT_EQ(Copies(), (size_t)(c.after ? c.stopAtLink : c.stopAtLink - 1));
  if (c.fetch) FetchAll();
  ASSERT_TRUE(Receive(c.perFile));
  ExpectEachOnce();
  // The session that settled the killed one's copies left no hidden copy.
  ExpectNoHiddenCopy();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledDuringDelivery,
    ::testing::Values(
        KillCase{"per-file, 20 files in one batch, killed after the tenth delivery", true, 0, 20, 11, false, false,
                 false},
        KillCase{"per-file, 20 files in one batch, killed between the tenth copy and its entry", true, 0, 20, 10,
                 true, false, false},
        KillCase{"per-file, one file per batch, killed between a copy and its entry", true, 1, 3, 2, true, false,
                 false},
        KillCase{"per-file, between the two copies of a mail for alice and her crew", true, 1, 3, 3, true, true,
                 false},
        KillCase{"batch, killed between a copy and the note of its id", false, 1, 3, 2, true, false, false},
        KillCase{"batch, 20 messages, killed after the tenth delivery", false, 1, 20, 11, false, false, false},
        KillCase{"batch, between the two copies of a mail for alice and her crew", false, 1, 3, 1, true, true,
                 false},
        // The mail client takes the copies between the kill and the next session.
        KillCase{"per-file, a copy fetched before its entry", true, 1, 3, 2, true, false, true},
        KillCase{"per-file, 20 files in one batch, fetched after the tenth copy", true, 0, 20, 10, true, false,
                 true},
        KillCase{"per-file, fetched before a copy took its name", true, 1, 3, 2, false, false, true},
        KillCase{"per-file, alice's copy fetched before her crew's was made", true, 1, 3, 3, true, true, true},
        KillCase{"per-file, both copies fetched before the entry", true, 1, 3, 4, true, true, true},
        KillCase{"batch, a copy fetched before the note of its id", false, 1, 3, 2, true, false, true},
        KillCase{"batch, 20 messages, fetched after the tenth copy", false, 1, 20, 10, true, false, true},
        KillCase{"batch, fetched before a copy took its name", false, 1, 3, 2, false, false, true},
        KillCase{"batch, alice's copy fetched before her crew's was made", false, 1, 3, 1, true, true, true},
        KillCase{"batch, both copies fetched before the note of the id", false, 1, 3, 4, true, true, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) {
      return std::string(info.param.perFile ? "PerFile" : "Batch") + std::to_string(info.param.mails) + "At" +
             std::to_string(info.param.stopAtLink) + (info.param.after ? "After" : "Before") +
             (info.param.crew ? "WithCrew" : "") + (info.param.fetch ? "Fetched" : "");
    });

// ---- A session killed once it has let go of the link, before any mail of the
// block it acknowledged landed: the provider had its "ACK" and its "BYE", and
// the next session delivers each mail once. On one connection, and on the
// second connection of [Mail] concurrency.
TEST_F(DeliveredOnce, ASessionKilledBetweenTheAckAndTheDeliveryLosesAndDoublesNothing) {
  for (bool concurrency : {false, true}) {
    SCOPED_TRACE(concurrency ? "on the second connection" : "on one connection");
    Mode(false, 1);
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_DUN.persist = false;
    reg->WriteDUNInfo();
    reg->m_Mail.concurrency = concurrency;
    reg->WriteMailInfo();
    QueueForAlice(3);
    const int first = server.Connections();
    const size_t copies = Copies();
    ASSERT_TRUE(InChild([&] {
      g_stopAtLink = 1;
      g_stopAfterLink = false;
      new CMailThread(nullptr);
      WaitUntil([] { return CMailThread::GetLiveCount() == 0; });
    })) << "the session delivered nothing";
    ASSERT_EQ(Copies(), copies);
    EXPECT_EQ(mail.Waiting("alice"), 0u) << "the block was not acknowledged";
    ASSERT_GT(server.Connections(), first);
    for (int c = first; c < server.Connections(); ++c)
      EXPECT_NE(server.ReceivedOn(c).find("BYE\r\n"), std::string::npos)
          << "connection " << c << " was held while the mail was delivered";
    ASSERT_TRUE(Receive(false));
    ExpectEachOnce();
    ExpectNoHiddenCopy();
  }
}

// ---- A delivery kept (the crew's copy could not be made) or killed (just
// after alice's first copy took its name), whose copies the mail client
// fetched; then alice's spool is moved to another place behind a link, or
// the home folder moves with the whole data folder: the next session still
// knows which folders have the mail, and alice gets no second copy.
struct MovedCase {
  const char* name;
  bool perFile;
  bool killed;     // else kept
  bool wholeHome;  // else alice's spool moved behind a link
};

class MovedAfterDelivery : public DeliveredOnce, public ::testing::WithParamInterface<MovedCase> {
 protected:
  const wxString elsewhere = TestEnv::Home() + "/elsewhere";
  ~MovedAfterDelivery() override {
    if (wxDirExists(elsewhere)) wxFileName::Rmdir(elsewhere, wxPATH_RMDIR_RECURSIVE);
  }
};

TEST_P(MovedAfterDelivery, NoSecondCopyAfterTheFetch) {
  const MovedCase& c = GetParam();
  WithCrew();
  Mode(c.perFile, 1);
  QueueForAlice(2);
  if (c.killed) {
    ASSERT_TRUE(InChild([&] {
      g_stopAtLink = 1;
      g_stopAfterLink = true;
      Receive(c.perFile);
    }));
    ASSERT_EQ(Copies(), 1u);
  } else {
    ASSERT_TRUE(wxFileName::Mkdir(env.Path("alice"), 0700, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(WriteFileBytes(env.Path("alice/crew"), "a file where the crew's folder belongs"));
    ASSERT_TRUE(Receive(c.perFile));
    ASSERT_EQ(Spool("alice").size(), 2u);
    ASSERT_EQ(mail.Waiting("alice"), 0u);
    ASSERT_TRUE(wxRemoveFile(env.Path("alice/crew")));
  }
  FetchAll();
  ASSERT_TRUE(wxFileName::Mkdir(elsewhere, 0700, wxPATH_MKDIR_FULL));
  if (c.wholeHome) {
    const wxString from = env.DataDir().BeforeLast('/'), to = elsewhere + "/.Tallora.d";
    ASSERT_EQ(::rename(WxToBytes(from).c_str(), WxToBytes(to).c_str()), 0);
    env.ctx().SetPaths(TestEnv::SourceDir() + "/resources", to);
  } else {
    const wxString spool = env.Path("alice"), to = elsewhere + "/alice";
    ASSERT_EQ(::rename(WxToBytes(spool).c_str(), WxToBytes(to).c_str()), 0);
    ASSERT_EQ(::symlink(WxToBytes(to).c_str(), WxToBytes(spool).c_str()), 0);
  }
  ASSERT_TRUE(Receive(c.perFile));
  ExpectEachOnce();
  ExpectNoHiddenCopy();
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MovedAfterDelivery,
    ::testing::Values(MovedCase{"BatchKeptSpoolBehindALink", false, false, false},
                      MovedCase{"BatchKeptHomeMoved", false, false, true},
                      MovedCase{"BatchKilledSpoolBehindALink", false, true, false},
                      MovedCase{"BatchKilledHomeMoved", false, true, true},
                      MovedCase{"PerFileKeptSpoolBehindALink", true, false, false},
                      MovedCase{"PerFileKeptHomeMoved", true, false, true},
                      MovedCase{"PerFileKilledSpoolBehindALink", true, true, false},
                      MovedCase{"PerFileKilledHomeMoved", true, true, true}),
    [](const ::testing::TestParamInfo<MovedCase>& info) { return std::string(info.param.name); });

// ---- Batch delivery marks a message handled (its id in the ids file) only
// once its spool copies are on disk: at every flush of the session, the ids
// file names no more messages than the copies that earlier flushes of alice's
// spool took to disk.
namespace {
struct FlushWatch {
  wxString data, spool, ids, report;
  size_t onDisk = 0;

  static size_t Lines(const wxString& path) {
    std::string text = ReadFileBytes(path);
    return (size_t)std::count(text.begin(), text.end(), '\n');
  }
  static void OnSync(const wxString& path, void* self) {
    FlushWatch* w = static_cast<FlushWatch*>(self);
    const size_t marked = Lines(w->ids);
    if (marked > w->onDisk)
      w->report += wxString::Format("at the flush of %s: %zu ids, %zu copies on disk\n", path, marked, w->onDisk);
    if (path == w->data || path == w->spool || path.StartsWith(w->spool + "/")) {
      wxArrayString copies;
      wxDir::GetAllFiles(w->spool, &copies, "*.Mail", wxDIR_FILES);
      w->onDisk = std::max(w->onDisk, copies.size());
    }
  }
};
}  // namespace

TEST_F(DeliveredOnce, BatchMarksAMailHandledOnlyOnceItsCopyIsOnDisk) {
  Mode(false, 1);
  QueueForAlice(5);
  const wxString report = env.Path("flush-report.txt");
  int exitCode = -1;
  EXPECT_FALSE(InChild(
      [&] {
        FlushWatch w;
        w.data = wxFileName::DirName(env.DataDir()).GetPath();
        w.spool = env.Path("alice");
        w.ids = Tmp() + "alice" + restart_files::kIdsSuffix;
        SetSyncObserver(&FlushWatch::OnSync, &w);
        bool ok = Receive(false);
        SetSyncObserver(nullptr, nullptr);
        WriteFileBytes(report, WxToBytes(w.report));
        _exit(ok ? 0 : 1);
      },
      &exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(ReadFileBytes(report), "");
  ExpectEachOnce();
}

// ---- Per-file delivery names the copies made of a message it keeps (the
// "T" lines of the ids file, which keep those recipients from getting it
// again) only once the copies are on disk: at every flush of the session,
// each copy that a "T" line names was flushed before; and when its flush
// fails, no "T" line names it.
namespace {
struct CopyFlushWatch {
  wxString ids, copy;
  bool copyFlushed = false;
  std::string report;

  static void OnSync(const wxString& path, void* self) {
    CopyFlushWatch* w = static_cast<CopyFlushWatch*>(self);
    if (ReadFileBytes(w->ids).find("T ") != std::string::npos && !w->copyFlushed)
      w->report += WxToBytes("a T line before the copy was flushed, at the flush of " + path + "\n");
    if (path == w->copy) w->copyFlushed = true;
  }
};
}  // namespace

TEST_F(DeliveredOnce, PerFileNamesTheCopiesOfAKeptMailOnlyOnceTheyAreOnDisk) {
  WithCrew();
  Mode(true, 1);
  // The crew's folder cannot be made: alice's copy lands, the crew's fails,
  // and the mail is kept for the next session.
  wxFileName::Mkdir(env.Path("alice"), 0700, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(env.Path("alice/crew"), "a file where the crew's folder belongs"));
  for (bool flushFails : {false, true}) {
    // Each case from a restart folder of its own: nothing kept before.
    if (wxDirExists(Tmp())) {
      ASSERT_TRUE(wxFileName::Rmdir(Tmp(), wxPATH_RMDIR_RECURSIVE));
    }
    QueueForAlice(1);
    const std::string name = "N" + std::to_string(100 + queued - 1);
    CopyFlushWatch w;
    w.ids = Tmp() + "alice" + restart_files::kIdsSuffix;
    w.copy = env.Path("alice/" + name + ".Mail");
    // The copy's path as the system gives it back for its descriptor.
    char real[PATH_MAX];
    ASSERT_NE(realpath(WxToBytes(env.Path("alice")).c_str(), real), nullptr);
    const std::string failing = std::string(real) + "/" + name + ".Mail";
    if (flushFails) g_failFsyncOf = failing.c_str();
    SetSyncObserver(&CopyFlushWatch::OnSync, &w);
    bool ok = Receive(true);
    SetSyncObserver(nullptr, nullptr);
    g_failFsyncOf = nullptr;
    ASSERT_TRUE(ok) << flushFails;
    ASSERT_EQ(ReadFileBytes(w.copy), expected[name]) << flushFails;
    const std::string ids = ReadFileBytes(w.ids);
    EXPECT_EQ(w.report, "") << flushFails;
    EXPECT_EQ(ids.find("T "), flushFails ? std::string::npos : 0u) << flushFails << ": " << ids;
  }
}

// ---- Per-file mode with one "ACK" per file: a mail kept in the journal by
// an earlier batch of the session (its crew copy could not be made, and the
// flush of alice's copy failed, so only its intents tell that alice has it)
// keeps its intents when a later batch's are cleared: alice's copy, fetched
// by the mail client, is not made again once the crew's spool is mended.
TEST_F(DeliveredOnce, AMailKeptByAnEarlierBatchKeepsItsIntents) {
  WithCrew();
  Mode(true, 1);
  wxFileName::Mkdir(env.Path("alice"), 0700, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(env.Path("alice/crew"), "a file where the crew's folder belongs"));
  QueueForAlice(3);
  char real[PATH_MAX];
  ASSERT_NE(realpath(WxToBytes(env.Path("alice")).c_str(), real), nullptr);
  const std::string failing = std::string(real) + "/N100.Mail";
  g_failFsyncOf = failing.c_str();
  wxArrayString shortfalls;
  const bool ok = Receive(true, shortfalls);
  g_failFsyncOf = nullptr;
  ASSERT_TRUE(ok);
  EXPECT_EQ(Spool("alice").size(), 3u);
  EXPECT_EQ(mail.Waiting("alice"), 0u);
  FetchAll();
  ASSERT_TRUE(wxRemoveFile(env.Path("alice/crew")));
  ASSERT_TRUE(Receive(true));
  ExpectEachOnce();
  ExpectNoHiddenCopy();
}

// ---- Two mails under one hidden name in alice's spool: the first one's copy
// fails once its intent is written, and the mail is kept; the second one's
// copy is made under the same hidden name. What stays of the kept mail's
// intents never takes the second mail's copy for its own: the next session
// delivers the kept mail to alice.
TEST_F(DeliveredOnce, AKeptMailNeverTakesAnotherMailsCopyUnderItsHiddenNameForItsOwn) {
  struct Pro : CMailPro {
    Pro() : CMailPro(nullptr, false) { m_User = "alice"; }
    using CMail::DeliverMessage;
  };
  ASSERT_TRUE(wxFileName::Mkdir(Tmp(), 0700, wxPATH_MKDIR_FULL));
  const std::string kept = MailText("pump@boat.example", "alice@sat.example", "kept", "one\n");
  const std::string other = MailText("pump@boat.example", "alice@sat.example", "other", "two\n");
  const wxString keptPath = Tmp() + "kept", otherPath = Tmp() + "other";
  ASSERT_TRUE(WriteFileBytes(keptPath, kept));
  ASSERT_TRUE(WriteFileBytes(otherPath, other));
  {
    Pro pro;
    ASSERT_TRUE(pro.SettleIntents());
    wxString keptId, otherId;
    FailFileCall(pro.GetUserDir("alice").GetPathWithSep() + ".N.Mail.part", FileCall::Open, EIO);
    EXPECT_FALSE(pro.DeliverMessage(keptPath, "alice", "N", BIGMAIL_NOTIFY_ALL, keptId));
    ASSERT_TRUE(pro.DeliverMessage(otherPath, "alice", "N", BIGMAIL_NOTIFY_ALL, otherId));
    pro.ClearIntents({keptId});
  }
  ASSERT_EQ(Spool("alice"), (std::map<std::string, std::string>{{"N.Mail", other}}));
  Pro next;
  ASSERT_TRUE(next.SettleIntents());
  wxString id;
  ASSERT_TRUE(next.DeliverMessage(keptPath, "alice", "N", BIGMAIL_NOTIFY_ALL, id));
  EXPECT_EQ(Spool("alice"), (std::map<std::string, std::string>{{"N.Mail", other}, {"N-1.Mail", kept}}));
}

// The same for a mail kept by an earlier session, handed out again from the
// journal as the session begins: its intents stay through the batches that
// follow.
TEST_F(DeliveredOnce, AMailRetriedFromTheJournalKeepsItsIntentsThroughTheBatches) {
  WithCrew();
  Mode(true, 1);
  // Alice's spool cannot be made: the mail is kept whole.
  ASSERT_TRUE(WriteFileBytes(env.Path("alice"), "a file where alice's folder belongs"));
  QueueForAlice(1);
  ASSERT_TRUE(Receive(true));
  ASSERT_TRUE(wxRemoveFile(env.Path("alice")));
  // Now alice's copy of it lands but not the crew's, and the flush of
  // alice's folder fails; a new mail comes in a batch after it.
  wxFileName::Mkdir(env.Path("alice"), 0700, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(env.Path("alice/crew"), "a file where the crew's folder belongs"));
  QueueForAlice(1);
  char real[PATH_MAX];
  ASSERT_NE(realpath(WxToBytes(env.Path("alice")).c_str(), real), nullptr);
  const std::string failing = real;
  g_failFsyncOf = failing.c_str();
  const bool ok = Receive(true);
  g_failFsyncOf = nullptr;
  ASSERT_TRUE(ok);
  EXPECT_EQ(Spool("alice").size(), 2u);
  FetchAll();
  ASSERT_TRUE(wxRemoveFile(env.Path("alice/crew")));
  ASSERT_TRUE(Receive(true));
  ExpectEachOnce();
  ExpectNoHiddenCopy();
}

// ---- One refused open of a restart file that is alice's own (her journal
// or intents after a killed session, her record after a lost acknowledgement
// whose mails the mail client fetched) is a passing failure: the file stays
// as it is, nothing of alice's is delivered or fetched, new mail stays on the
// server, the session says so, and the next session delivers every mail once.
namespace {
struct RefusedCase {
  const char* name;
  const char* suffix;  // of alice's file whose open is refused
  int err;
  bool killed;   // a batch session was killed at its second spool copy; else a per-file one lost its "ACK"
  bool perFile;  // the mode of the sessions after it
  bool fresh;    // new mail waits on the server then
};
}  // namespace

class RefusedOnce : public DeliveredOnce, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOnce, KeepsTheFileAndDeliversEveryMailOnce) {
  const RefusedCase& c = GetParam();
  WithCrew();
  Mode(!c.killed, 1);
  QueueForAlice(4);
  if (c.killed) {
    ASSERT_TRUE(InChild([&] {
      g_stopAtLink = 2;
      Receive(false);
    }));
  } else {
    MailProvider::Faults lose;
    lose.loseDownloadAck = true;
    mail.SetFaults(lose);
    EXPECT_FALSE(Receive(true));
    mail.SetFaults(MailProvider::Faults());
  }
  const size_t copies = Copies();
  if (c.fresh) QueueForAlice(2);
  const size_t waiting = mail.Waiting("alice");
  const wxString refused = Tmp() + "alice" + c.suffix;
  const std::string before = ReadFileBytes(refused);
  ASSERT_FALSE(before.empty());
  Mode(c.perFile, 1);
  AppLogTruncate();
  // One open of the file fails, as a passing refusal of alice's own file does.
  FailFileCall(refused, FileCall::Open, c.err);
  wxArrayString shortfalls;
  EXPECT_TRUE(Receive(c.perFile, shortfalls));
  EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the file was never opened";
  EXPECT_EQ(ReadFileBytes(refused), before);
  EXPECT_EQ(SetAside(), std::vector<std::string>());
  EXPECT_EQ(Copies(), copies);
  EXPECT_EQ(mail.Waiting("alice"), waiting);
  const std::string log = AppLogText();
  EXPECT_NE(log.find("\"" + WxToBytes(refused) + "\" cannot be read: " + strerror(c.err)), std::string::npos) << log;
  EXPECT_EQ(log.find("is damaged"), std::string::npos) << log;
  EXPECT_EQ(shortfalls.size(), 1u);
  if (!shortfalls.empty()) {
    EXPECT_TRUE(shortfalls[0].StartsWith(c.fresh ? "the mail of alice stays on the server"
                                                 : "the mail received for alice stays in " + Tmp().BeforeLast('/')))
        << shortfalls[0];
  }
  FetchAll();
  ASSERT_TRUE(Receive(c.perFile));
  ASSERT_TRUE(Receive(c.perFile));
  ExpectEachOnce();
  ExpectNoHiddenCopy();
  EXPECT_EQ(SetAside(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedOnce,
    ::testing::Values(RefusedCase{"JournalEaccesBatch", restart_files::kJournalSuffix, EACCES, true, false, true},
                      RefusedCase{"JournalEpermPerFile", restart_files::kJournalSuffix, EPERM, true, true, true},
                      RefusedCase{"JournalEaccesPerFile", restart_files::kJournalSuffix, EACCES, true, true, true},
                      RefusedCase{"JournalEpermBatch", restart_files::kJournalSuffix, EPERM, true, false, true},
                      RefusedCase{"JournalEaccesNothingNew", restart_files::kJournalSuffix, EACCES, true, false,
                                  false},
                      RefusedCase{"IntentsEaccesBatch", restart_files::kIntentSuffix, EACCES, true, false, true},
                      RefusedCase{"RecordEaccesPerFile", restart_files::kDeliveredSuffix, EACCES, false, true, true},
                      RefusedCase{"RecordEpermPerFile", restart_files::kDeliveredSuffix, EPERM, false, true, true},
                      RefusedCase{"RecordEaccesBatch", restart_files::kDeliveredSuffix, EACCES, false, false, true},
                      RefusedCase{"IntentsEpermPerFile", restart_files::kIntentSuffix, EPERM, true, true, true}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---- What a journal set aside named stays in the restart folder: no later
// message takes its name, the purge keeps it and the set-aside journal, and
// the session names it among what stays undone. A set-aside journal that is
// alice's own and can be read gives its messages back, each delivered once,
// but never one that another journal names.
TEST_F(DeliveredOnce, WhatASetAsideJournalNamedIsNeverOverwrittenOrLost) {
  const std::string alices = MailText("a@shore.example", "alice@sat.example", "Stranded", "for alice\n");
  const std::string bobs = MailText("b@shore.example", "bob@sat.example", "New", "for bob\n");
  const wxString journal = Tmp() + "alice" + restart_files::kJournalSuffix, aside = journal + kDamagedSuffix;
  for (int c = 0; c < 4; ++c) {
    const bool perFile = c & 1, now = c & 2;  // the session itself sets the journal aside
    SCOPED_TRACE(std::string(perFile ? "per file" : "batch") + (now ? ", set aside now" : ""));
    if (wxDirExists(Tmp())) {
      ASSERT_TRUE(wxFileName::Rmdir(Tmp(), wxPATH_RMDIR_RECURSIVE));
    }
    wxFileName::Rmdir(env.Path("bob"), wxPATH_RMDIR_RECURSIVE);
    wxFileName::Mkdir(Tmp(), 0700, wxPATH_MKDIR_FULL);
    Mode(perFile, 1);
    // A journal that is no file of alice's (a link) is, or was, set aside; it
    // named "SAME.1", which waits in the restart folder (a name with a dot,
    // which the purge would take).
    ASSERT_TRUE(WriteFileBytes(env.Path("elsewhere"), "M SAME.1\n"));
    ASSERT_EQ(::symlink(WxToBytes(env.Path("elsewhere")).c_str(), WxToBytes(now ? journal : aside).c_str()), 0);
    ASSERT_TRUE(WriteFileBytes(Tmp() + "SAME.1", alices));
    mail.Queue("bob", "SAME.1", bobs);
    wxArrayString shortfalls;
    ASSERT_TRUE(Receive(perFile, shortfalls));
    EXPECT_EQ(ReadFileBytes(Tmp() + "SAME.1"), alices);
    std::vector<std::string> bobsSpool;
    for (const auto& f : Spool("bob")) bobsSpool.push_back(f.second);
    EXPECT_EQ(bobsSpool, std::vector<std::string>{bobs});
    // The session's last lines name it, and where it waits.
    bool named = false;
    for (const wxString& s : shortfalls)
      named = named || (s.Contains(aside) && s.Contains(Tmp().BeforeLast('/')) && s.EndsWith(": SAME.1"));
    EXPECT_TRUE(named) << (shortfalls.empty() ? wxString() : shortfalls[0]);
    CInit().PurgeRestartFiles();
    EXPECT_EQ(ReadFileBytes(Tmp() + "SAME.1"), alices);
    EXPECT_EQ(SetAside(), std::vector<std::string>{WxToBytes(wxFileName(aside).GetFullName())});
    ASSERT_TRUE(wxRemoveFile(aside));
  }
  // Alice's own set-aside journal that can be read: "A2" comes back to her;
  // "SAME.1", which bob's journal names, is bob's.
  ASSERT_TRUE(wxFileName::Rmdir(Tmp(), wxPATH_RMDIR_RECURSIVE));
  wxFileName::Rmdir(env.Path("bob"), wxPATH_RMDIR_RECURSIVE);
  wxFileName::Mkdir(Tmp(), 0700, wxPATH_MKDIR_FULL);
  const std::string second = MailText("a@shore.example", "alice@sat.example", "Second", "also for alice\n");
  ASSERT_TRUE(WriteFileBytes(Tmp() + "SAME.1", bobs));
  ASSERT_TRUE(WriteFileBytes(Tmp() + "bob" + restart_files::kJournalSuffix, "M SAME.1\n"));
  ASSERT_TRUE(WriteFileBytes(Tmp() + "A2", second));
  ASSERT_TRUE(WriteFileBytes(aside, "M SAME.1\nM A2\n"));
  for (int session = 0; session < 2; ++session) {
    wxArrayString shortfalls;
    ASSERT_TRUE(Receive(false, shortfalls));
    EXPECT_TRUE(shortfalls.empty()) << shortfalls[0];
    EXPECT_EQ(Spool("alice"), (std::map<std::string, std::string>{{"A2.Mail", second}}));
    EXPECT_EQ(Spool("bob"), (std::map<std::string, std::string>{{"SAME.1.Mail", bobs}}));
    EXPECT_EQ(SetAside(), std::vector<std::string>());
    EXPECT_FALSE(wxFileExists(Tmp() + "SAME.1"));
    EXPECT_FALSE(wxFileExists(Tmp() + "A2"));
  }
}

// ---- A journal that its reader refuses and that is not this user's (far
// larger than a journal gets, or another user's) is set aside and a new one
// begins: the mail received from then on flows, and nothing lands twice.
namespace {
int ChownToNobody(const char* path, const struct stat*, int, struct FTW*) {
  return lchown(path, 65534, 65534) == 0 ? 0 : 1;
}
}  // namespace

TEST_F(DeliveredOnce, ARefusedJournalIsSetAsideAndMailFlowsAgain) {
  Mode(false, 1);
  wxFileName::Mkdir(Tmp(), 0700, wxPATH_MKDIR_FULL);
  const wxString journal = Tmp() + "alice" + restart_files::kJournalSuffix;
  const std::string at = WxToBytes(journal);
  for (bool sparse : {true, false}) {
    const char* what = sparse ? "a 4 GB sparse journal" : "another user's journal";
    // The session runs as another user (nobody), whose data folder it is;
    // the journal stays root's, which nobody may not read. (This user's own
    // journal that one open refuses stays: see RefusedOnce.)
    const bool asOther = !sparse;
    if (asOther && getuid() != 0) continue;
    QueueForAlice(3);
    AppLogTruncate();
    if (asOther) {
      ASSERT_EQ(nftw(WxToBytes(TestEnv::Home()).c_str(), ChownToNobody, 16, FTW_PHYS), 0);
    }
    int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << what;
    if (sparse) {
      ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0) << what;
    } else {
      ASSERT_EQ(::write(fd, "M N0\n", 5), 5);
    }
    ::close(fd);
    int exitCode = -1;
    EXPECT_FALSE(InChild(
        [&] {
          if (asOther && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
          _exit(Receive(false) ? 0 : 1);
        },
        &exitCode))
        << what;
    EXPECT_EQ(exitCode, 0) << what;
    const std::string log = AppLogText();
    EXPECT_NE(log.find(at + " is damaged"), std::string::npos) << what << "\n" << log;
    struct stat st;
    ASSERT_EQ(::lstat((at + ".damaged").c_str(), &st), 0) << what;
    EXPECT_EQ(st.st_size, sparse ? off_t(4) << 30 : off_t(5)) << what;
    ::unlink((at + ".damaged").c_str());
    EXPECT_EQ(Copies(), expected.size()) << what;
    EXPECT_EQ(mail.Waiting("alice"), 0u) << what;
  }
  ASSERT_TRUE(Receive(false));
  ExpectEachOnce();
}

// ---- A journal larger than its reader takes is never written: the
// messages that would make it so stay on the server.
TEST_F(DeliveredOnce, AJournalIsNeverWrittenPastItsReadersBound) {
  CMailPro pro(nullptr, false);
  pro.m_User = "alice";
  wxFileName::Mkdir(Tmp(), 0700, wxPATH_MKDIR_FULL);
  // "B" lines are read back and written again alike: this journal is read
  // whole, and one line more is past the bound.
  const std::string line = "B 4294967295 999999999999999999\n";
  const size_t lines = (size_t)(restart_files::kJournalLimit / (int64_t)line.size());
  ASSERT_EQ(lines * line.size(), (size_t)restart_files::kJournalLimit);
  {
    std::string text;
    text.reserve(lines * line.size());
    for (size_t i = 0; i < lines; ++i) text += line;
    ASSERT_TRUE(WriteFileBytes(pro.JournalPath(), text));
  }
  ASSERT_TRUE(WriteFileBytes(Tmp() + "new-1", MailText("a@shore.example", "alice@sat.example", "new", "b\n")));
  const std::pair<unsigned, int64_t> block(7, 70);
  wxString error;
  EXPECT_FALSE(pro.AddToJournal({"new-1"}, &block, error));
  EXPECT_NE(error.find("the messages received stay on the server"), wxNOT_FOUND) << error;
  EXPECT_EQ(CMail::GetSize64(pro.JournalPath()), restart_files::kJournalLimit);
  EXPECT_FALSE(wxFileExists(pro.JournalPath() + ".damaged"));
  wxRemoveFile(pro.JournalPath());
}

// ---- A block split here whose acknowledgement was lost and whose sum is not
// known any more: it comes again file by file, after the mail client fetched
// what the batch session delivered. The record of delivered mail, written
// as the block was taken, knows each of its messages.
TEST_F(DeliveredOnce, ABlockThatComesAgainFileByFileIsKnownByTheRecord) {
  Mode(false, 1);
  QueueForAlice(3);
  MailProvider::Faults lose;
  lose.loseDownloadAck = true;
  mail.SetFaults(lose);
  EXPECT_FALSE(Receive(false));
  mail.SetFaults(MailProvider::Faults());
  ASSERT_EQ(Copies(), 3u);
  ASSERT_TRUE(wxRemoveFile(Tmp() + "alice" + restart_files::kAckSuffix));
  FetchAll();
  Mode(true, 1);
  const size_t from = server.Commands().size();
  ASSERT_TRUE(Receive(true));
  std::vector<std::string> cmds = server.Commands();
  for (size_t i = from; i < cmds.size(); ++i) EXPECT_NE(cmds[i].rfind("xack ", 0), 0u) << "settled by its sum";
  ExpectEachOnce();
}

// ---- A month between two sessions (a boat laid up, or a clock a month
// behind put right) after a download whose acknowledgement was lost, and
// the mail client took the copies meanwhile: what the server sends again
// lands nowhere a second time. The record kept by this release counts
// sessions, not days; one an earlier release kept (times) is read too.
struct MonthCase {
  const char* name;
  bool perFile;
  bool earlierRecord;  // the record as an earlier release wrote it
};
void PrintTo(const MonthCase& c, std::ostream* os) { *os << c.name; }

class MonthBetweenSessions : public DeliveredOnce, public ::testing::WithParamInterface<MonthCase> {
 protected:
  // A month passes for alice's record: each time it holds goes back 31 days;
  // an earlier release's record holds the times its entries came, a month
  // ago.
  void AMonthPasses(bool earlierRecord) {
    const wxString record = Tmp() + "alice" + restart_files::kDeliveredSuffix;
    const long long month = 31LL * 24 * 3600, monthAgo = (long long)time(nullptr) - month;
    std::string aged;
    for (const std::string& line : Lines(ReadFileBytes(record))) {
      if (line.empty()) continue;
      const size_t blank = line.find(' ');
      const std::string first = line.substr(0, blank);
      if (first == "S") {
        if (!earlierRecord) aged += line + "\n";
        continue;
      }
      const long long stamp = std::stoll(first);
      const long long now = stamp >= 1000000000 ? stamp - month : earlierRecord ? monthAgo : stamp;
      aged += std::to_string(now) + line.substr(blank) + "\n";
    }
    ASSERT_FALSE(aged.empty());
    ASSERT_TRUE(WriteFileBytes(record, aged));
  }
};

TEST_P(MonthBetweenSessions, AMailSentAgainLandsOnce) {
  const MonthCase& c = GetParam();
  Mode(c.perFile, 1);
  QueueForAlice(3);
  MailProvider::Faults lose;
  lose.loseDownloadAck = true;
  mail.SetFaults(lose);
  EXPECT_FALSE(Receive(c.perFile));
  mail.SetFaults(MailProvider::Faults());
  ASSERT_EQ(Copies(), c.perFile ? 1u : 3u);
  FetchAll();
  AMonthPasses(c.earlierRecord);
  AppLogTruncate();
  ASSERT_TRUE(Receive(c.perFile));
  EXPECT_EQ(mail.Waiting("alice"), 0u);
  ExpectEachOnce();
  if (c.perFile) {
    EXPECT_EQ(CountOf(AppLogText(), "N100.bz2 was delivered at an earlier session; it is not delivered again"), 1u)
        << AppLogText();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MonthBetweenSessions,
                         ::testing::Values(MonthCase{"PerFile", true, false}, MonthCase{"Batch", false, false},
                                           MonthCase{"PerFileEarlierRecord", true, true},
                                           MonthCase{"BatchEarlierRecord", false, true}),
                         [](const ::testing::TestParamInfo<MonthCase>& info) { return std::string(info.param.name); });

// ---- A switch of mode after a lost acknowledgement.

struct Step {
  bool perFile;
  bool loseAck;  // the acknowledgement of the session's first download is lost
};

struct SwitchCase {
  const char* name;
  std::vector<Step> steps;  // three new mails wait before each
};

class ModeSwitch : public DeliveredOnce, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ModeSwitch, EveryMailLandsOnce) {
  bool blockLeft = false;  // the last session left a block split here but not let go
  for (const Step& s : GetParam().steps) {
    Mode(s.perFile, 1);
    QueueForAlice(3);
    MailProvider::Faults f;
    f.loseDownloadAck = s.loseAck;
    mail.SetFaults(f);
    const size_t from = server.Commands().size();
    EXPECT_EQ(Receive(s.perFile), !s.loseAck);
    if (s.perFile && blockLeft) {
      // That block is acknowledged before anything is fetched file by file.
      std::vector<std::string> cmds = server.Commands();
      std::vector<std::string> kinds;
      for (size_t i = from; i < cmds.size(); ++i)
        if (cmds[i].rfind("xack ", 0) == 0 || cmds[i].rfind("get ", 0) == 0) kinds.push_back(cmds[i].substr(0, 4));
      ASSERT_FALSE(kinds.empty());
      EXPECT_EQ(kinds[0], "xack");
    }
    blockLeft = !s.perFile && s.loseAck;
  }
  ExpectEachOnce();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ModeSwitch,
    ::testing::Values(SwitchCase{"BatchLostThenPerFileThenBatch", {{false, true}, {true, false}, {false, false}}},
                      SwitchCase{"PerFileLostThenBatchThenPerFile", {{true, true}, {false, false}, {true, false}}},
                      SwitchCase{"BatchLostThenPerFileLostThenBatch", {{false, true}, {true, true}, {false, false}}},
                      SwitchCase{"PerFileLostThenBatchLostThenPerFile", {{true, true}, {false, true}, {true, false}}}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// ---- Files planted where a delivery reads and writes: the record of
// delivered mail, the ids file, the usage and connection logs.

struct PlantCase {
  const char* name;
  bool perFile;
  bool restart;      // a file of alice's in the restart folder, else of the data folder
  const char* file;  // its suffix after "alice", or its name
  bool fifo;         // else a link to /dev/zero
};

class PlantedFile : public DeliveredOnce, public ::testing::WithParamInterface<PlantCase> {};

// The session ends, the log names the file and sets it aside, memory stays
// within the reader's bound, and every mail lands once.
TEST_P(PlantedFile, NeverHangsOrFloodsTheSession) {
  const PlantCase& c = GetParam();
  Mode(c.perFile, 1);
  QueueForAlice(3);
  wxFileName::Mkdir(Tmp(), 0777, wxPATH_MKDIR_FULL);
  const wxString planted = c.restart ? Tmp() + "alice" + c.file : env.DataDir() + c.file;
  const std::string at = WxToBytes(planted);
  ASSERT_TRUE(Plant(planted, c.fifo ? Planted::Fifo : Planted::LinkToZero));
  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  int exitCode = -1;
  struct rusage used;
  EXPECT_FALSE(InChild([&] { Receive(c.perFile); }, &exitCode, &used));
  EXPECT_EQ(exitCode, 0) << "the session did not end";
  EXPECT_LT(used.ru_maxrss, before.ru_maxrss + kDataFileLimit / 1024) << "kilobytes";
  std::string log = AppLogText();
  EXPECT_NE(log.find(at + " is damaged"), std::string::npos) << log;
  struct stat st;
  ASSERT_EQ(::lstat((at + ".damaged").c_str(), &st), 0) << "set aside";
  EXPECT_TRUE(c.fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
  // A new file begins in its place (the ids file goes once nothing is pending).
  if (::lstat(at.c_str(), &st) == 0) {
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  ASSERT_TRUE(Receive(c.perFile));
  ExpectEachOnce();
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlantedFile,
    ::testing::Values(PlantCase{"PerFileRecordFifo", true, true, restart_files::kDeliveredSuffix, true},
                      PlantCase{"PerFileRecordLinkToZero", true, true, restart_files::kDeliveredSuffix, false},
                      PlantCase{"BatchRecordFifo", false, true, restart_files::kDeliveredSuffix, true},
                      PlantCase{"BatchRecordLinkToZero", false, true, restart_files::kDeliveredSuffix, false},
                      PlantCase{"BatchIdsFifo", false, true, restart_files::kIdsSuffix, true},
                      PlantCase{"BatchIdsLinkToZero", false, true, restart_files::kIdsSuffix, false},
                      PlantCase{"PerFileIntentsFifo", true, true, restart_files::kIntentSuffix, true},
                      PlantCase{"BatchIntentsLinkToZero", false, true, restart_files::kIntentSuffix, false},
                      PlantCase{"PerFileUsageLogFifo", true, false, "usage.csv", true},
                      PlantCase{"BatchConnectionLogFifo", false, false, "connection.csv", true}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return std::string(info.param.name); });

}  // namespace

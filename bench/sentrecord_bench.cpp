// What the record of sent files costs, measured by hand (not a test):
//  1. the outbox watch while the program idles, with one sent mail (default
//     54 MB) whose delete failed: the bytes the process read and its CPU time
//     at the first look (which reads the record) and over the N-1 looks after
//     it (default 20 in all; the program looks once a second);
//  2. two sessions with nothing to send but such a mail: the bytes each read
//     (the mail was read whole once, when it was recorded: a program started
//     anew reads it once more, at its first look at it);
//  3. one per-file session sending N mails (default 200; one acknowledgement
//     a mail) to the test provider on 127.0.0.1, then one batch session of
//     as many: the flushes to disk the process asked for (fsync, fdatasync,
//     syncfs), those of the record of sent files apart, per mail, and the
//     session's time;
//  4. whole sessions (send, then receive for the local user) of 20, 1,000
//     and 10,000 mails of 3 KB in each mode: how long the link is held per
//     mail, from the connect to the end of "BYE", and where: before the
//     first login, from it to the last answer to the upload, from there to
//     the second login (the receive's), and from that to "BYE"; with the
//     times each mail was read whole (the bytes the process read, less the
//     provider's, over the outbox's bytes), and the process's peak memory
//     after each (TALLORA_BENCH_MODE=batch or =per-file runs one mode alone,
//     so that the peak is that mode's own);
//  5. the settle of a kept batch whose acknowledgement was lost, at the next
//     session, for as many mails: its time, CPU and reads per mail, and the
//     link time of that session per mail;
//  6. with 3,000, 5,000 and 10,000 sent mails of 3 KB whose deletes failed:
//     the idle watch's looks (bytes read and CPU each), and a batch session
//     that sends 20 new mails beside them (its CPU per such mail).
//  7. whole receive sessions of 1,000 and 8,000 mails of 3 KB in each mode:
//     how long the link is held per mail and where, from the last "ACK" to
//     "BYE" among it, and the delivery once the link is let go;
//  8. empty sessions beside 0, 3,000 and 10,000 sent mails whose deletes
//     failed: how long the link is held, and from the connect to the login;
//  9. sessions of 1,000 and 10,000 mails in each mode: the time from an
//     upload's acknowledgement to the next command, while the link waits;
// 10. empty sessions (nothing to send, nothing waiting on the server) of
//     the local user with no record of received mail and with one of 8,000
//     and 50,000 entries: the link held from the connect to the link let
//     go (the median of 20 sessions, and the slowest), and the bytes the
//     process wrote meanwhile.
// Usage: sentrecord_bench [mail-MB] [looks] [mails] [link-mails...]
#include "BenchUtil.h"

#include "core/FileIO.h"
#include "core/FolderWalk.h"
#include "core/QuietPeriod.h"
#include "core/Registry.h"
#include "core/RestartFolder.h"
#include "peers/MailProvider.h"
#include "peers/TestProvider.h"
#include "transfer/MailPro.h"
#include "transfer/MailRegular.h"
#include "transfer/SentRecord.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <mutex>
#include <vector>
#include <algorithm>
#include <utility>

// Every flush the process asks the system for is counted here, whatever
// part of the program asks.
namespace {
std::atomic<long> g_flushes{0}, g_recordFlushes{0};
template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
// Counts a flush of `fd`, and whether it is the record of sent files'.
void Count(int fd) {
  ++g_flushes;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return;
  target[n] = 0;
  const char* name = strrchr(target, '/');
  if (name && strcmp(name + 1, restart_files::kSentRecordName) == 0) ++g_recordFlushes;
}
}  // namespace

extern "C" int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  Count(fd);
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  Count(fd);
  return real(fd);
}
extern "C" int syncfs(int fd) {
  static auto real = Real<int (*)(int)>("syncfs");
  Count(fd);
  return real(fd);
}

namespace {

// Bytes the process has read (rchar) or written (wchar) through read(2),
// write(2) and their kinds so far, and its CPU seconds.
long long BytesMoved(const char* which) {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == which) return value;
  return -1;
}
long long BytesRead() { return BytesMoved("rchar:"); }
double CpuSeconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string MailOf(size_t size, int n) {
  std::string m = "From: skipper@sat.example\nTo: shore" + std::to_string(n) +
                  "@land.example\nSubject: Noon report " + std::to_string(n) + "\n\n";
  unsigned seed = 7u + (unsigned)n;
  while (m.size() < size) m += "Position " + std::to_string(rand_r(&seed) % 100000) + " wind and sea.\n";
  m.resize(size);
  return m;
}

// Writes a mail of `megabytes` at `path` and records it in the record of
// `restart` as sent, as a session records a mail whose delete failed.
bool StuckMail(const std::string& path, const std::string& restart, int megabytes) {
  WriteText(path, MailOf((size_t)megabytes << 20, 0));
  // Written well before the session that sent it, as a user's mail is.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  CSentRecord record(wxString::FromUTF8(restart));
  CSentRecord::Identity id;
  if (CSentRecord::IdentityOf(wxString::FromUTF8(path), id) != 0) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  wxString why;
  if (!record.Read(&why)) {
    fprintf(stderr, "cannot read the record: %s\n", (const char*)why.utf8_str());
    return false;
  }
  record.Add(wxString::FromUTF8(path), id);
  if (!record.Save(&why)) {
    fprintf(stderr, "cannot write the record: %s\n", (const char*)why.utf8_str());
    return false;
  }
  return true;
}

// The idle watch's looks at `outbox` with the record of `restart`: what the
// first read and cost, what the `looks` - 1 after it read and cost in all,
// and how many found a file waiting.
struct Looks {
  long long firstRead = 0, laterRead = 0;
  double firstCpu = 0, laterCpu = 0;
  int waiting = 0;
};
Looks LookAt(const std::string& outbox, const std::string& restart, int looks) {
  wxArrayString folders, masks;
  folders.Add(wxString::FromUTF8(outbox));
  masks.Add("*.?ail");
  CWaitingFiles watch(wxString::FromUTF8(restart));
  Looks out;
  // What reading the process's own count costs is not the watch's.
  const long long probe0 = BytesRead(), probe = BytesRead() - probe0;
  long long read0 = BytesRead();
  double cpu0 = CpuSeconds();
  out.waiting = watch.FirstHolding(folders, masks) >= 0;
  out.firstRead = BytesRead() - read0 - probe;
  out.firstCpu = CpuSeconds() - cpu0;
  read0 = BytesRead();
  cpu0 = CpuSeconds();
  for (int i = 1; i < looks; ++i) out.waiting += watch.FirstHolding(folders, masks) >= 0;
  out.laterRead = BytesRead() - read0 - probe;
  out.laterCpu = CpuSeconds() - cpu0;
  return out;
}

void IdleWatch(const std::string& data, int megabytes, int looks) {
  // Folders of their own: the sessions below find nothing of this.
  const std::string outbox = data + "/idle/OutBox", restart = data + "/idle/tmp";
  wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(restart, 0700, wxPATH_MKDIR_FULL);
  if (!StuckMail(outbox + "/stuck.Mail", restart, megabytes)) return;
  const Looks l = LookAt(outbox, restart, looks);
  printf("idle watch, one sent %d MB mail whose delete failed: the first look read %lld bytes (the record), "
         "%.3f s CPU\n",
         megabytes, l.firstRead, l.firstCpu);
  printf("  the %d looks after it: %lld bytes read, %.3f s CPU; %d of all %d looks found it waiting\n", looks - 1,
         l.laterRead, l.laterCpu, l.waiting, looks);
}

// When the provider saw each command of a session, by its first word, and
// the bytes its handlers read off the line.
struct Wire {
  std::mutex mtx;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> seen;
  std::vector<double> cpu;  // the process's CPU seconds at each of `seen`
  void Watch(TestProvider& server, const char* command) {
    TestProvider::Handler inner = server.HandlerFor(command);
    const std::string name = command;
    server.On(command, [this, inner, name](TestProvider::Conn& c, const std::string& line) {
      {
        std::lock_guard<std::mutex> l(mtx);
        seen.emplace_back(name, std::chrono::steady_clock::now());
        cpu.push_back(CpuSeconds());
      }
      if (inner) inner(c, line);
      std::lock_guard<std::mutex> l(mtx);
      seen.emplace_back(name + " answered", std::chrono::steady_clock::now());
      cpu.push_back(CpuSeconds());
    });
  }
  // The time of the n-th (0: first; -1: last) entry named `what`.
  bool At(const std::string& what, int n, std::chrono::steady_clock::time_point& t) {
    std::lock_guard<std::mutex> l(mtx);
    std::vector<std::chrono::steady_clock::time_point> all;
    for (const auto& s : seen)
      if (s.first == what) all.push_back(s.second);
    if (all.empty()) return false;
    if (n < 0) n = (int)all.size() + n;
    if (n < 0 || n >= (int)all.size()) return false;
    t = all[(size_t)n];
    return true;
  }
};

// The test provider on 127.0.0.1 with the accounts "skipper" (the main
// identity) and "bench" (the local user), the settings pointed at it, in the
// mode asked; `watched` commands are timed.
struct ProviderWorld {
  TestProvider server;
  MailProvider provider{server};
  Wire wire;
  ProviderWorld(bool batch, const std::vector<const char*>& watched = {}) {
    for (const char* c : watched) wire.Watch(server, c);
    server.UseForSessions(600, 60);
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Gateway.username = "skipper";
    reg->m_Gateway.password = "pw";
    reg->WriteGatewayInfo();
    reg->m_Sat.domain = "sat.example";
    reg->m_Mail.blockrestart = batch;
    reg->m_Mail.writepipe = 50;
    reg->WriteSatInfo();
    server.AddAccount("skipper", "pw");
    server.AddAccount("bench", "pw");
  }
  ~ProviderWorld() {
    provider.ReleaseUpload();
    server.Stop();
  }
};

// Refuses the delete of one file, as a file the system will not delete is.
int RefuseOne(const std::string& path, void* stuck) {
  return path == *static_cast<std::string*>(stuck) ? EPERM : 0;
}

void Sessions(int megabytes, int mails) {
  ProviderWorld world(true);
  CRegistry* reg = GetAppContext().GetTheRegistry();
  {
    // Sessions with nothing to send but a sent mail the system will not delete.
    reg->m_Mail.blockrestart = true;
    reg->WriteSatInfo();
    const std::string outbox = std::string(CInit().GetInBoxPath().GetPath().utf8_str()),
                      restart = std::string(CInit().GetTmpPath().GetPath().utf8_str());
    wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(restart, 0700, wxPATH_MKDIR_FULL);
    std::string stuck = outbox + "/stuck.Mail";
    if (!StuckMail(stuck, restart, megabytes)) return;
    SetUnlinkGate(&RefuseOne, &stuck);
    for (int i = 1; i <= 2; ++i) {
      CMailPro session(nullptr, false);
      const long long read0 = BytesRead();
      const double cpu0 = CpuSeconds();
      try {
        session.Connect();
        session.SendMail();
        session.Disconnect();
      } catch (...) {
      }
      printf("session %d with nothing to send but the %d MB mail: %lld bytes read, %.3f s CPU\n", i, megabytes,
             BytesRead() - read0, CpuSeconds() - cpu0);
    }
    SetUnlinkGate(nullptr, nullptr);
    (void)::unlink(stuck.c_str());
    (void)::unlink((restart + "/" + restart_files::kSentRecordName).c_str());
  }
  for (bool perFile : {true, false}) {
    reg->m_Mail.blockrestart = !perFile;
    reg->m_Mail.writepipe = 1;  // per-file: one acknowledgement a mail
    reg->WriteSatInfo();
    const wxString outbox = CInit().GetInBoxPath().GetPathWithSep();
    wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
    for (int i = 0; i < mails; ++i)
      WriteText(std::string(outbox.utf8_str()) + "M" + std::to_string(100000 + i) + ".Mail", MailOf(3000, i));
    // Written a moment before the session, as a user's mails are.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::unique_ptr<CMail> session(perFile ? static_cast<CMail*>(new CMailRegular(nullptr, false))
                                           : static_cast<CMail*>(new CMailPro(nullptr, false)));
    const long flushes0 = g_flushes, recordFlushes0 = g_recordFlushes;
    const long long read0 = BytesRead();
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    try {
      session->Connect();
      session->SendMail();
      session->Disconnect();
    } catch (...) {
      ok = false;
    }
    const double seconds = Seconds(t0), cpu = CpuSeconds() - cpu0;
    // The test provider runs in this process: what it reads of the line counts too.
    const long long read = BytesRead() - read0;
    const long flushes = g_flushes - flushes0, recordFlushes = g_recordFlushes - recordFlushes0;
    const size_t left = RegularFilesBelow(outbox, "*.Mail").size();
    printf("%s session, %d mails of 3 KB: %ld flushes of the record of sent files (%.2f a mail), %ld in all "
           "(%.2f a mail), %.2f s, %.3f s CPU, %lld bytes read (with the provider's)%s\n",
           perFile ? "per-file" : "batch", mails, recordFlushes, (double)recordFlushes / mails, flushes,
           (double)flushes / mails, seconds, cpu, read,
           ok && left == 0 ? "" : " (the session failed or mails stayed)");
  }
}


double Between(const std::chrono::steady_clock::time_point& a, const std::chrono::steady_clock::time_point& b) {
  return std::chrono::duration<double>(b - a).count();
}

void FillOutbox(const wxString& outbox, int mails, int first) {
  wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
  for (int i = 0; i < mails; ++i)
    WriteText(std::string(outbox.utf8_str()) + "L" + std::to_string(100000 + first + i) + ".Mail",
              MailOf(3000, first + i));
  // Written a moment before the session, as a user's mails are: quiet
  // longer than a mail still being written is.
  std::this_thread::sleep_for(std::chrono::milliseconds(quiet_period::Ms() + 500));
}

// One whole session as the transfer thread runs it: the send phase's work
// that needs no link first, then connect, send, receive and "BYE", when the
// link is let go, then the sent files' usage lines and deletes and the
// delivery of the mail received. False when it broke off. `local` gets the
// seconds before the connect and after the link, `held` from the connect to
// the link let go; `connect` and `letGo` (when given) those moments.
bool WholeSession(CMail& session, double& local, double& held,
                  std::chrono::steady_clock::time_point* connect = nullptr,
                  std::chrono::steady_clock::time_point* letGo = nullptr) {
  bool ok = true;
  const auto t0 = std::chrono::steady_clock::now();
  session.DeliverAfterLink();
  session.PrepareSend();
  const auto t1 = std::chrono::steady_clock::now();
  if (connect) *connect = t1;
  try {
    session.Connect();
    session.SendMail();
    session.ReceiveMail();
    session.Disconnect(false);
  } catch (...) {
    ok = false;
  }
  session.ipgCleanUp();
  const auto t2 = std::chrono::steady_clock::now();
  if (letGo) *letGo = t2;
  session.FinishSentFiles();
  session.DeliverReceived();
  local = Between(t0, t1) + Seconds(t2);
  held = Between(t1, t2);
  return ok;
}

double PeakMB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

void LinkHeld(const std::vector<int>& counts) {
  const char* only = getenv("TALLORA_BENCH_MODE");
  const std::string mode = only ? only : "";
  for (bool perFile : {false, true}) {
    if ((mode == "batch" && perFile) || (mode == "per-file" && !perFile)) continue;
    for (int mails : counts) {
      ProviderWorld world(!perFile, {"login", "xsend", "wp", "BYE"});
      Wire& wire = world.wire;
      const wxString outbox = CInit().GetInBoxPath().GetPathWithSep();
      FillOutbox(outbox, mails, 0);
      std::unique_ptr<CMail> session(perFile ? static_cast<CMail*>(new CMailRegular(nullptr, false))
                                             : static_cast<CMail*>(new CMailPro(nullptr, false)));
      const long long read0 = BytesRead();
      const double cpu0 = CpuSeconds();
      double local = 0, held = 0;
      std::chrono::steady_clock::time_point start, end;
      const bool ok = WholeSession(*session, local, held, &start, &end);
      const double cpu = CpuSeconds() - cpu0;
      const long long read = BytesRead() - read0;
      std::chrono::steady_clock::time_point login1, login2, upload, bye;
      const bool timed = wire.At("login", 0, login1) && wire.At("login", 1, login2) &&
                         wire.At(perFile ? "wp answered" : "xsend answered", -1, upload) &&
                         wire.At("BYE answered", -1, bye);
      const size_t left = RegularFilesBelow(outbox, "*.Mail").size();
      // The provider in this process reads what goes on the line (the
      // compressed mails, about a third of their bytes) and the client's
      // reads of the mails count too.
      const double outboxBytes = 3000.0 * mails;
      printf("%s, %5d mails: link held %.3f s (%.3f ms a mail): from the connect to the login %.3f s, to the "
             "upload's answer %.3f s, to the second login %.3f s, to BYE %.3f s, after BYE %.3f s; without the "
             "link %.3f s; %.3f s CPU (%.3f ms a mail); %.1f reads of each mail's bytes; peak memory %.1f MB%s\n",
             perFile ? "per-file" : "batch   ", mails, held, held * 1000 / mails,
             timed ? Between(start, login1) : -1, timed ? Between(login1, upload) : -1,
             timed ? Between(upload, login2) : -1, timed ? Between(login2, bye) : -1,
             timed ? Between(bye, end) : -1, local, cpu,
             cpu * 1000 / mails, read / outboxBytes, PeakMB(), ok && timed && left == 0 ? "" : " (the session failed or mails stayed)");
      session.reset();
    }
  }
}

// The settle of a kept batch whose acknowledgement was lost: a batch session
// of `mails` mails loses its "ACK", and the next session finds the batch
// taken by the server's sum and takes its mails out of the outbox.
void SettleKept(const std::vector<int>& counts) {
  for (int mails : counts) {
    ProviderWorld world(true, {"login", "BYE"});
    Wire& wire = world.wire;
    const wxString outbox = CInit().GetInBoxPath().GetPathWithSep();
    FillOutbox(outbox, mails, 0);
    MailProvider::Faults f;
    f.closeBeforeUploadAck = true;
    world.provider.SetFaults(f);
    {
      CMailPro lost(nullptr, false);
      double local, held;
      WholeSession(lost, local, held);
    }
    const size_t kept = RegularFilesBelow(outbox, "*.Mail").size();
    // Written a moment before, as a kept batch's mails were.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CMailPro session(nullptr, false);
    const long long read0 = BytesRead();
    const double cpu0 = CpuSeconds();
    double local = 0, held = 0;
    const bool ok = WholeSession(session, local, held);
    const double cpu = CpuSeconds() - cpu0;
    const long long read = BytesRead() - read0;
    std::chrono::steady_clock::time_point login1, login2;
    const bool timed = wire.At("login", -2, login1) && wire.At("login", -1, login2);
    const size_t left = RegularFilesBelow(outbox, "*.Mail").size();
    const double all = local + held;
    printf("settle of a kept batch of %5d mails whose acknowledgement was lost: %.3f s (%.3f ms a mail), %.3f s "
           "CPU (%.3f ms a mail), %.1f reads of each mail's bytes; link held %.3f s (%.3f ms a mail), of it from "
           "the login to the second %.3f s%s\n",
           mails, all, all * 1000 / mails, cpu, cpu * 1000 / mails, read / (3000.0 * mails), held,
           held * 1000 / mails, timed ? Between(login1, login2) : -1,
           ok && timed && kept == (size_t)mails && left == 0 ? "" : " (the session failed or mails stayed)");
  }
}

// Whole receive sessions of `mails` received mails of 3 KB for the local
// user in each mode, as the transfer thread runs them: how long the link is
// held per mail, from the connect to the link let go, and where: to the
// login, to the download's start ("xget" or "get"), to the last "ACK" (the
// batch mode's block received, split and kept; the per-file mode's last
// files received and delivered), from there to "BYE" (the work still done
// with the link held once the last byte moved), and after "BYE"; then the
// delivery that waits for the link to be let go.
void ReceiveLinkHeld(const std::vector<int>& counts) {
  for (bool perFile : {false, true}) {
    for (int mails : counts) {
      // Each count begins with an empty spool and restart folder: the record
      // of delivered mail would take the same mails for repeats.
      const wxString spool = GetAppContext().m_DataPath.GetPathWithSep() + "bench";
      wxFileName::Rmdir(spool, wxPATH_RMDIR_RECURSIVE);
      wxFileName::Rmdir(CInit().GetTmpPath().GetPath(), wxPATH_RMDIR_RECURSIVE);
      ProviderWorld world(!perFile, {"login", "xget", "get", "ACK", "BYE"});
      CRegistry* reg = GetAppContext().GetTheRegistry();
      reg->m_Mail.readpipe = 50;
      reg->WriteSatInfo();
      for (int i = 0; i < mails; ++i) {
        std::string m = MailOf(3000, i);
        const size_t to = m.find("To: ");
        m.replace(to, m.find('\n', to) - to, "To: bench@sat.example");
        world.provider.Queue("bench", "R" + std::to_string(100000 + i), m);
      }
      Wire& wire = world.wire;
      std::unique_ptr<CMail> session(perFile ? static_cast<CMail*>(new CMailRegular(nullptr, false))
                                             : static_cast<CMail*>(new CMailPro(nullptr, false)));
      const double cpu0 = CpuSeconds();
      double local = 0, held = 0;
      std::chrono::steady_clock::time_point start, end;
      const bool ok = WholeSession(*session, local, held, &start, &end);
      const double cpu = CpuSeconds() - cpu0;
      std::chrono::steady_clock::time_point login, fetch, ack, bye;
      const bool timed = wire.At("login", 0, login) && wire.At(perFile ? "get" : "xget", 0, fetch) &&
                         wire.At(perFile ? "get answered" : "ACK", -1, ack) && wire.At("BYE", -1, bye);
      const size_t landed = RegularFilesBelow(spool, "*.Mail").size();
      const bool whole = ok && timed && landed == (size_t)mails && world.provider.Waiting("bench") == 0;
      const std::string failed =
          " (the session failed or mails were not delivered: " + std::to_string(landed) + " landed)";
      printf("%s, %5d mails received: link held %.3f s (%.3f ms a mail): to the login %.3f s, to the download "
             "%.3f s, to the last ACK %.3f s, from it to BYE %.3f s, after BYE %.3f s; without the link %.3f s; "
             "%.3f s CPU%s\n",
             perFile ? "per-file" : "batch   ", mails, held, held * 1000 / mails, timed ? Between(start, login) : -1,
             timed ? Between(login, fetch) : -1, timed ? Between(fetch, ack) : -1, timed ? Between(ack, bye) : -1,
             timed ? Between(bye, end) : -1, local, cpu, whole ? "" : failed.c_str());
      session.reset();
    }
  }
}

// Refuses the deletes of the files whose names begin with "stuck-".
int RefuseStuck(const std::string& path, void*) {
  return path.find("/stuck-") != std::string::npos ? EPERM : 0;
}

// `count` mails of 3 KB in `outbox`, recorded as sent in the record of
// `restart` as a session records those whose deletes failed.
bool ManyStuck(const std::string& outbox, const std::string& restart, int count) {
  wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(restart, 0700, wxPATH_MKDIR_FULL);
  std::vector<wxString> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back(wxString::FromUTF8(outbox + "/stuck-" + std::to_string(100000 + i) + ".Mail"));
    WriteText(std::string(paths.back().utf8_str()), MailOf(3000, i));
  }
  // Written well before the session that sent them, as a user's mails are.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  CSentRecord record(wxString::FromUTF8(restart));
  wxString why;
  if (!record.Read(&why)) return false;
  for (const wxString& path : paths) {
    CSentRecord::Identity id;
    if (CSentRecord::IdentityOf(path, id) != 0) return false;
    record.Add(path, id);
  }
  if (!record.Save(&why)) {
    fprintf(stderr, "cannot write the record: %s\n", (const char*)why.utf8_str());
    return false;
  }
  return true;
}

void ManyStuckMails(const std::string& data, const std::vector<int>& counts, int looks) {
  for (int count : counts) {
    const std::string outbox = data + "/many" + std::to_string(count) + "/OutBox",
                      restart = data + "/many" + std::to_string(count) + "/tmp";
    if (!ManyStuck(outbox, restart, count)) return;
    const Looks l = LookAt(outbox, restart, looks);
    const int after = std::max(1, looks - 1);
    printf("idle watch, %5d sent mails of 3 KB whose deletes failed: the first look read %lld bytes, %.3f s CPU; "
           "the %d after it %.0f bytes and %.4f s CPU each; %d looks found one waiting\n",
           count, l.firstRead, l.firstCpu, looks - 1, (double)l.laterRead / after, l.laterCpu / after, l.waiting);
  }
  // A session that sends 20 new mails beside as many stuck ones.
  for (int count : counts) {
    ProviderWorld world(true);
    const wxString outbox = CInit().GetInBoxPath().GetPathWithSep();
    const std::string restart = std::string(CInit().GetTmpPath().GetPath().utf8_str());
    if (!ManyStuck(std::string(CInit().GetInBoxPath().GetPath().utf8_str()), restart, count)) return;
    FillOutbox(outbox, 20, 0);
    SetUnlinkGate(&RefuseStuck, nullptr);
    CMailPro session(nullptr, false);
    const double cpu0 = CpuSeconds();
    double local = 0, held = 0;
    const bool ok = WholeSession(session, local, held);
    const double cpu = CpuSeconds() - cpu0;
    SetUnlinkGate(nullptr, nullptr);
    const size_t uploaded = world.provider.Uploaded().size();
    printf("batch session of 20 new mails beside %5d sent mails whose deletes failed: %.3f s CPU (%.1f us for each "
           "sent mail), %.3f s without the link, link held %.3f s%s\n",
           count, cpu, cpu * 1e6 / count, local, held,
           ok && uploaded == 20 ? "" : " (the session failed, or sent other than the 20 new mails)");
    // The next count begins from an empty outbox and record.
    for (const wxString& path : RegularFilesBelow(outbox, "*.Mail")) (void)::unlink(path.utf8_str());
    (void)::unlink((restart + "/" + restart_files::kSentRecordName).c_str());
  }
}

// Empty sessions of the local user with a record of received mail of
// `entries` entries (none: no record): the link held and the bytes written
// while it was.
void EmptySessionsWithRecord(const std::vector<int>& sizes) {
  const int sessions = 20;
  for (int entries : sizes) {
    ProviderWorld world(true);
    const std::string record = std::string(CInit().GetTmpPath().GetPathWithSep().utf8_str()) + "bench" +
                               restart_files::kDeliveredSuffix;
    (void)::unlink(record.c_str());
    if (entries > 0) {
      wxFileName::Mkdir(CInit().GetTmpPath().GetPath(), 0700, wxPATH_MKDIR_FULL);
      std::string text = "S 1\n";
      for (int i = 0; i < entries; ++i)
        text += "1 " + std::string(64, "0123456789abcdef"[i % 16]) + " m" + std::to_string(i) + ".bz2\n";
      WriteText(record, text);
    }
    std::vector<double> held;
    long long written = 0;
    bool ok = true;
    for (int n = 0; n < sessions; ++n) {
      CMailPro session(nullptr, false);
      double local = 0, link = 0;
      const long long wrote0 = BytesMoved("wchar:");
      ok = WholeSession(session, local, link) && ok;
      written += BytesMoved("wchar:") - wrote0;
      held.push_back(link);
    }
    std::sort(held.begin(), held.end());
    printf("empty session, record of received mail with %5d entries: link held %.4f s (median of %d; slowest "
           "%.4f s); %lld bytes written a session%s\n",
           entries, held[held.size() / 2], sessions, held.back(), written / sessions,
           ok ? "" : " (a session failed)");
    (void)::unlink(record.c_str());
  }
}

// Empty sessions (nothing new to send, a receive with nothing waiting)
// beside `count` sent mails of 3 KB whose deletes failed, three of each: how
// long the link is held, and of it from the connect to the first login.
void EmptyBesideStuck(const std::vector<int>& counts) {
  for (int count : counts) {
    ProviderWorld world(true, {"login", "BYE"});
    const wxString outbox = CInit().GetInBoxPath().GetPathWithSep();
    const std::string restart = std::string(CInit().GetTmpPath().GetPath().utf8_str());
    if (!ManyStuck(std::string(CInit().GetInBoxPath().GetPath().utf8_str()), restart, count)) return;
    SetUnlinkGate(&RefuseStuck, nullptr);
    for (int run = 1; run <= 3; ++run) {
      CMailPro session(nullptr, false);
      double local = 0, held = 0;
      std::chrono::steady_clock::time_point start, end, login;
      const bool ok = WholeSession(session, local, held, &start, &end);
      const bool timed = world.wire.At("login", -1, login);
      printf("empty session %d beside %5d sent mails whose deletes failed: link held %.4f s, of it from the "
             "connect to the login %.4f s; %.3f s without the link%s\n",
             run, count, held, timed ? Between(start, login) : -1, local,
             ok && timed && world.provider.Uploaded().empty() ? "" : " (the session failed, or sent something)");
    }
    SetUnlinkGate(nullptr, nullptr);
    for (const wxString& path : RegularFilesBelow(outbox, "*.Mail")) (void)::unlink(path.utf8_str());
    (void)::unlink((restart + "/" + restart_files::kSentRecordName).c_str());
  }
}

// The time from an upload's acknowledgement to the session's next command,
// while the link waits: a batch session of `mails` mails of 3 KB (from the
// answer to "xsend" to the receive's login), and a per-file session of as
// many, one acknowledgement a mail as the default [Mail] writepipe asks
// (from each answer to "wp" to the next "wp" or the login, the mean and the
// longest).
void AckToNext(const std::vector<int>& counts) {
  for (bool perFile : {false, true}) {
    for (int mails : counts) {
      ProviderWorld world(!perFile, {"login", "xsend", "wp"});
      CRegistry* reg = GetAppContext().GetTheRegistry();
      reg->m_Mail.writepipe = 1;
      reg->WriteSatInfo();
      Wire& wire = world.wire;
      FillOutbox(CInit().GetInBoxPath().GetPathWithSep(), mails, 0);
      std::unique_ptr<CMail> session(perFile ? static_cast<CMail*>(new CMailRegular(nullptr, false))
                                             : static_cast<CMail*>(new CMailPro(nullptr, false)));
      double local = 0, held = 0;
      const bool ok = WholeSession(*session, local, held);
      std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> seen;
      std::vector<double> cpu;
      {
        std::lock_guard<std::mutex> l(wire.mtx);
        seen = wire.seen;
        cpu = wire.cpu;
      }
      double sum = 0, longest = 0, cpuSum = 0;
      int acks = 0;
      const std::string answered = perFile ? "wp answered" : "xsend answered";
      for (size_t i = 0; i + 1 < seen.size(); ++i) {
        if (seen[i].first != answered) continue;
        const double gap = Between(seen[i].second, seen[i + 1].second);
        sum += gap;
        cpuSum += cpu[i + 1] - cpu[i];
        longest = std::max(longest, gap);
        ++acks;
      }
      // The provider waits for the next command meanwhile: the CPU is the
      // session's, which a loaded machine's other work leaves as it is.
      printf("%s, %5d mails: from an acknowledgement to the next command %.4f s, %.4f s CPU (mean of %d; longest "
             "%.4f s); link held %.3f s%s\n",
             perFile ? "per-file" : "batch   ", mails, acks ? sum / acks : -1, acks ? cpuSum / acks : -1, acks,
             longest, held, ok && acks > 0 ? "" : " (the session failed)");
      session.reset();
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? atoi(argv[1]) : 54;
  const int looks = argc > 2 ? atoi(argv[2]) : 20;
  const int mails = argc > 3 ? atoi(argv[3]) : 200;
  if (megabytes <= 0 || looks <= 0 || mails <= 0) {
    fprintf(stderr, "usage: sentrecord_bench [mail-MB] [looks] [mails] [link-mails...]\n");
    return 2;
  }
  CBenchEnv env(argc, argv,
                "[All]\nTmpDir=tmp\nInboxName=OutBox\nAppLog=tallora.log\nUsers=users.ini\n"
                "[POP3]\nPasswords=passwords.ini\n");
  if (!env.Ok()) return 1;
  std::vector<int> linkMails;
  for (int i = 4; i < argc; ++i) linkMails.push_back(atoi(argv[i]));
  if (linkMails.empty()) linkMails = {20, 1000, 10000};
  // TALLORA_BENCH_ONLY=sessions, =link, =settle, =stuck, =receive, =empty,
  // =ack or =record runs that part alone.
  const char* only = getenv("TALLORA_BENCH_ONLY");
  const std::string part = only ? only : "";
  if (part.empty()) IdleWatch(env.data, megabytes, looks);
  if (part.empty() || part == "sessions") Sessions(megabytes, mails);
  if (part.empty() || part == "link") LinkHeld(linkMails);
  if (part.empty() || part == "settle") SettleKept(linkMails);
  if (part.empty() || part == "stuck") ManyStuckMails(env.data, {3000, 5000, 10000}, looks);
  if (part.empty() || part == "receive") ReceiveLinkHeld({1000, 8000});
  if (part.empty() || part == "empty") EmptyBesideStuck({0, 3000, 10000});
  if (part.empty() || part == "ack") AckToNext({1000, 10000});
  if (part.empty() || part == "record") EmptySessionsWithRecord({0, 8000, 50000});
  return 0;
}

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
//     session's time.
// Usage: sentrecord_bench [mail-MB] [looks] [mails]
#include "BenchUtil.h"

#include "core/FileIO.h"
#include "core/FolderWalk.h"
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

// Bytes the process has read through read(2) and its kind so far, and its
// CPU seconds.
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}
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

void IdleWatch(const std::string& data, int megabytes, int looks) {
  // Folders of their own: the sessions below find nothing of this.
  const std::string outbox = data + "/idle/OutBox", restart = data + "/idle/tmp";
  wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(restart, 0700, wxPATH_MKDIR_FULL);
  if (!StuckMail(outbox + "/stuck.Mail", restart, megabytes)) return;
  wxArrayString folders, masks;
  folders.Add(wxString::FromUTF8(outbox));
  masks.Add("*.?ail");
  CWaitingFiles watch(wxString::FromUTF8(restart));
  // What reading the process's own count costs is not the watch's.
  const long long probe0 = BytesRead(), probe = BytesRead() - probe0;
  long long read0 = BytesRead();
  double cpu0 = CpuSeconds();
  int waiting = watch.FirstHolding(folders, masks) >= 0;
  printf("idle watch, one sent %d MB mail whose delete failed: the first look read %lld bytes (the record), "
         "%.3f s CPU\n",
         megabytes, BytesRead() - read0 - probe, CpuSeconds() - cpu0);
  read0 = BytesRead();
  cpu0 = CpuSeconds();
  for (int i = 1; i < looks; ++i) waiting += watch.FirstHolding(folders, masks) >= 0;
  printf("  the %d looks after it: %lld bytes read, %.3f s CPU; %d of all %d looks found it waiting\n", looks - 1,
         BytesRead() - read0 - probe, CpuSeconds() - cpu0, waiting, looks);
}

// Refuses the delete of one file, as a file the system will not delete is.
int RefuseOne(const std::string& path, void* stuck) {
  return path == *static_cast<std::string*>(stuck) ? EPERM : 0;
}

void Sessions(int megabytes, int mails) {
  TestProvider server;
  MailProvider provider(server);
  server.UseForSessions(60, 60);
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Gateway.username = "bench";
  reg->m_Gateway.password = "pw";
  reg->WriteGatewayInfo();
  reg->m_Sat.domain = "sat.example";
  server.AddAccount("bench", "pw");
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

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? atoi(argv[1]) : 54;
  const int looks = argc > 2 ? atoi(argv[2]) : 20;
  const int mails = argc > 3 ? atoi(argv[3]) : 200;
  if (megabytes <= 0 || looks <= 0 || mails <= 0) {
    fprintf(stderr, "usage: sentrecord_bench [mail-MB] [looks] [mails]\n");
    return 2;
  }
  CBenchEnv env(argc, argv,
                "[All]\nTmpDir=tmp\nInboxName=OutBox\nAppLog=tallora.log\nUsers=users.ini\n"
                "[POP3]\nPasswords=passwords.ini\n");
  if (!env.Ok()) return 1;
  IdleWatch(env.data, megabytes, looks);
  Sessions(megabytes, mails);
  return 0;
}

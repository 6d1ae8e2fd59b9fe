// The transfer engine's two streaming paths, measured by hand (not a test):
//  1. building and compressing the upload batch from an outbox of N mails
//     (default 10,000 mails, 100 MB), against the bzip2 command (-9) on the
//     same batch bytes, with the process's peak memory;
//  2. splitting and delivering a downloaded block of N messages;
//  3. handing one received file of the per-file download on (its record
//     looked up, then delivered), into an empty spool and into one that
//     holds 10,000 files of its name, each of its size;
//  4. naming the messages of a block's index: 8,000 all under one name,
//     against 8,000 named apart.
// Usage: transfer_bench [mails] [total-MB]
#include "BenchUtil.h"
#include "core/AppContext.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "transfer/MailPro.h"
#include "transfer/MailRegular.h"

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

double PeakMB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

// Mail-like text: headers, words from a small vocabulary, quoted lines, some 8-bit bytes.
std::string MakeMail(unsigned& seed, size_t size, int n) {
  static const char* words[] = {"wind",   "sea",    "north",  "position", "crew",  "engine", "fuel",
                                "watch",  "harbour", "weather", "sail",    "anchor", "report", "the",
                                "and",    "of",     "to",     "we",       "will",  "arrive", "tomorrow",
                                "caf\xE9", "na\xEFve", "knots", "degrees",  "bearing"};
  std::string m = "From: skipper@sat.example\nTo: friend" + std::to_string(n % 97) +
                  "@shore.example\nSubject: Daily report " + std::to_string(n) +
                  "\nDate: Mon, 1 Jan 2024 12:00:00 +0000\n\n";
  while (m.size() < size) {
    if (rand_r(&seed) % 9 == 0) m += "> ";
    int len = 6 + rand_r(&seed) % 10;
    for (int i = 0; i < len; ++i) {
      m += words[rand_r(&seed) % (sizeof words / sizeof *words)];
      m += (i + 1 < len) ? " " : "";
    }
    if (rand_r(&seed) % 4 == 0) m += " " + std::to_string(rand_r(&seed) % 100000);
    m += ".\n";
  }
  m.resize(size);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int mails = argc > 1 ? atoi(argv[1]) : 10000;
  int totalMB = argc > 2 ? atoi(argv[2]) : 100;
  if (mails <= 0 || totalMB <= 0) {
    fprintf(stderr, "usage: transfer_bench [mails] [total-MB]\n");
    return 2;
  }
  CBenchEnv env(argc, argv,
                "[All]\nTmpDir=tmp\nInboxName=OutBox\nAppLog=tallora.log\nUsers=users.ini\n"
                "[POP3]\nPasswords=passwords.ini\n");
  if (!env.Ok()) return 1;
  const std::string& data = env.data;
  CRegistry* reg = env.ctx.GetTheRegistry();
  reg->m_Filt.outcutoffsize = "100000";
  reg->WriteFiltInfo();
  reg->m_FileXfer.bEnable = false;

  std::string outbox = data + "/OutBox/";
  wxFileName::Mkdir(outbox, 0777, wxPATH_MKDIR_FULL);
  size_t each = (size_t)totalMB * 1024 * 1024 / (size_t)mails;
  unsigned seed = 4711;
  for (int i = 0; i < mails; ++i) {
    char name[32];
    snprintf(name, sizeof name, "%08X.Mail", i);
    WriteText(outbox + name, MakeMail(seed, each, i));
  }
  double peakBefore = PeakMB();
  printf("outbox: %d mails, %.1f MB; peak memory before: %.1f MB\n", mails,
         (double)each * mails / 1048576.0, peakBefore);

  // 1. Batch: list and filter the outbox, build the batch, compress it.
  std::string batch = data + "/tmp/client.x";
  double listSecs, buildSecs;
  {
    CMailPro pro(nullptr, false);
    auto t0 = std::chrono::steady_clock::now();
    pro.BuildSendFileList();
    listSecs = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    if (!pro.Compress(batch, batch + ".bz2", batch + ".map")) {
      fprintf(stderr, "Compress failed\n");
      return 1;
    }
    buildSecs = Seconds(t0);
  }
  double peakBatch = PeakMB();
  std::string ref = data + "/tmp/reference.x";
  RunProgram({"cp", batch, ref});
  auto t0 = std::chrono::steady_clock::now();
  int rc = RunProgram({"bzip2", "-9", "-k", "-f", ref});
  double bzipSecs = Seconds(t0);
  if (rc != 0) {
    fprintf(stderr, "bzip2 command failed (%d)\n", rc);
    return 1;
  }
  bool same = RunProgram({"cmp", "-s", batch + ".bz2", ref + ".bz2"}) == 0;
  printf("\nbatch build + compression: %.2f s (outbox listing and filter %.2f s more)\n", buildSecs, listSecs);
  printf("  reference bzip2 -9 on the same %lld bytes: %.2f s\n", (long long)CMail::GetSize64(batch),
         bzipSecs);
  printf("  ratio %.2f (limit 1.20)%s\n", buildSecs / bzipSecs, buildSecs <= 1.2 * bzipSecs ? "" : "  OVER");
  printf("  peak memory %.1f MB (limit 64 MB)%s\n", peakBatch, peakBatch < 64 ? "" : "  OVER");
  printf("  compressed output identical to bzip2 -9: %s\n", same ? "yes" : "no");

  // 2. Block: the outbox mails as one downloaded block, split and delivered.
  std::string block = data + "/tmp/bench.server.x.bz2";
  {
    std::string plain = data + "/tmp/bench.plain";
    std::ofstream out(plain, std::ios::binary | std::ios::trunc);
    wxArrayString files;
    wxDir::GetAllFiles(outbox, &files, "*.Mail");
    files.Sort();
    for (const wxString& f : files)
      out << wxFileName(f).GetName().ToStdString() << " " << CMail::GetSize64(f) << "\n";
    out << "\n";
    for (const wxString& f : files) {
      std::ifstream in(f.ToStdString(), std::ios::binary);
      out << in.rdbuf();
    }
    out.close();
    wxString error;
    BZipCompressFile(plain, block, nullptr, error);
    wxRemoveFile(plain);
  }
  double splitSecs, deliverSecs;
  {
    CMailPro pro(nullptr, false);
    pro.m_User = "bench";
    wxString error;
    t0 = std::chrono::steady_clock::now();
    if (!pro.UnpackBlock(block, mails, error) || !pro.SplitBlock(error) || !pro.CommitBlock(error)) {
      fprintf(stderr, "block: %s\n", (const char*)error.utf8_str());
      return 1;
    }
    splitSecs = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    pro.DeliverJournal();
    deliverSecs = Seconds(t0);
  }
  wxArrayString delivered;
  wxDir::GetAllFiles(data + "/bench", &delivered, "*.Mail");
  printf("\nblock of %d messages: unpack and split %.2f s, delivery %.2f s\n", mails, splitSecs, deliverSecs);
  printf("  per thousand messages: %.3f s split, %.3f s delivery; %zu delivered\n", splitSecs * 1000 / mails,
         deliverSecs * 1000 / mails, delivered.size());
  printf("  peak memory %.1f MB\n", PeakMB());

  // 3. Per-file delivery of mails all announced as "Crowd.bz2".
  const int crowd = 10000, rounds = 200;
  const size_t size = 4000;
  auto perFile = [&](const std::string& user, int held) {
    std::string spool = data + "/" + user + "/";
    wxFileName::Mkdir(spool, 0777, wxPATH_MKDIR_FULL);
    unsigned s = 99;
    for (int n = 0; n < held; ++n)
      WriteText(spool + (n ? "Crowd-" + std::to_string(n) : std::string("Crowd")) + ".Mail", MakeMail(s, size, n));
    CMailRegular m(nullptr, false);
    m.m_User = user;
    m.LoadRecord();
    std::vector<wxString> kept;
    std::string copies;
    std::vector<CMailRegular::Handled> handled;
    std::set<wxString> unrecorded;
    double secs = 0;
    for (int i = 0; i < rounds; ++i) {
      std::string plain = data + "/tmp/Crowd";
      WriteText(plain, MakeMail(s, size, crowd + i));
      auto t = std::chrono::steady_clock::now();
      m.HandOn("Crowd.bz2", plain, kept, copies, handled, unrecorded);
      secs += Seconds(t);
    }
    wxString error;
    if (!m.AddToRecord(handled, error)) fprintf(stderr, "record: %s\n", (const char*)error.utf8_str());
    wxArrayString files;
    wxDir::GetAllFiles(spool, &files, "*.Mail");
    if (files.size() != (size_t)(held + rounds) || !kept.empty())
      fprintf(stderr, "%s: %zu files, %zu kept\n", user.c_str(), files.size(), kept.size());
    return secs * 1000 / rounds;
  };
  double empty = perFile("empty", 0);
  double crowded = perFile("crowded", crowd);
  printf("\nper-file delivery of a %zu-byte mail, %d times:\n", size, rounds);
  printf("  into an empty spool: %.3f ms each\n", empty);
  printf("  into a spool holding %d files of its name: %.3f ms each\n", crowd, crowded);

  // 4. The index of a block whose messages all carry one name, against one
  //    whose messages are named apart: each message gets its restart-folder
  //    name before the first is delivered.
  const int alike = 8000;
  auto indexSecs = [&](bool sameName) {
    std::string unpacked = data + "/tmp/bench.alike";
    {
      std::ofstream out(unpacked, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < alike; ++i)
        out << (sameName ? std::string("Crowd") : "Crowd" + std::to_string(i)) << " 10\n";
      out << "\n" << std::string((size_t)alike * 10, 'x');
    }
    CMailPro pro(nullptr, false);
    pro.m_User = "bench";
    pro.m_UnpackedPath = unpacked;
    wxString error;
    std::clock_t c0 = std::clock();
    bool ok = pro.IndexUnpacked(alike, error);
    double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    if (!ok || pro.m_ReadFiles.size() != (size_t)alike)
      fprintf(stderr, "index: %s\n", (const char*)error.utf8_str());
    wxRemoveFile(unpacked);
    return cpu;
  };
  double apart = indexSecs(false), oneName = indexSecs(true);
  printf("\nindex of a block of %d messages (CPU):\n", alike);
  printf("  named apart: %.3f s\n", apart);
  printf("  all under one name: %.3f s\n", oneName);

  return 0;
}

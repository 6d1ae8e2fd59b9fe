// Benchmark: delivery of one downloaded block of received mails (default
// 2,000) as a session delivers them, with the mail robot's hook installed:
// ordinary mail to the user, to a crew sub-account and to others, a few names
// and Cc lines. Prints the CPU time of the delivery and the most memory it
// held, per mail. On a busy machine, count instructions instead, which repeat
// (callgrind, collecting in CMail::DeliverJournal() only):
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='CMail::DeliverJournal()' delivery_bench
// Usage: delivery_bench [mails]
#include "BenchUtil.h"

#include "core/Registry.h"
#include "transfer/MailBot.h"
#include "transfer/MailPro.h"
#include "transfer/RobotHook.h"
#include "transfer/SubAccounts.h"

#include <wx/dir.h>

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The installed robot hook, passed through, that looks at the memory in use
// as each mail reaches it: what the delivery holds grows with the mails.
class CMemoryWatch : public IMailRobotHook {
 public:
  explicit CMemoryWatch(IMailRobotHook* hook) : m_hook(hook), m_peak(mallinfo2().uordblks) {}
  int BigMailHook(const wxString& path) override {
    m_peak = std::max(m_peak, mallinfo2().uordblks);
    return m_hook->BigMailHook(path);
  }
  void SessionReceived() override { m_hook->SessionReceived(); }
  size_t Peak() const { return std::max(m_peak, mallinfo2().uordblks); }

 private:
  IMailRobotHook* m_hook;
  size_t m_peak;
};

// The settings of a data folder as the program lays it out.
const char kTalloraIni[] =
    "; Tallora's own settings: paths of the data folder, the local mail users'\n"
    "; files, local ports and the dealer block. Written back by the program.\n"
    "[All]\nDomain0=sat.example\nMailPath=\nTmpDir=tmp\nInboxName=OutBox\nAppLog=tallora.log\nUsers=users.ini\n"
    "[SMTP]\nRelay=1\nRelayNetAddr=0.0.0.0\nPort=2500\nSMTPLog=smtp.log\n"
    "[POP3]\nPort=1100\nPasswords=passwords.ini\nPopLog=pop3.log\n"
    "[VSP]\nVSPLog=vsp.log\n"
    "[Agent]\nAgent=\nTier1Dealer=\nAppName=\nCompanyName=\nDomain=\nSupEmail=support@dealer.example\nSupFax=\n"
    "SupTel=\nSupUrl=\n";

// The header fields of mail `n`: most to the user, some to the crew member,
// some with names and copies to others.
std::string Header(int n) {
  static const char* const to[] = {
      "To: bench@sat.example\n",
      "To: Bench <bench@sat.example>\n",
      "To: bench+crew@sat.example\n",
      "To: \"Crew, Deck\" <bench+crew@sat.example>, friend@shore.example\n",
      "To: list@lists.example\nCc: bench@sat.example, Mate <mate@shore.example>\n",
  };
  return "From: Friend " + std::to_string(n % 31) + " <friend" + std::to_string(n % 31) +
         "@shore.example>\n" + to[n % 5] + "Subject: Daily report " + std::to_string(n) +
         "\nDate: Mon, 1 Jan 2024 12:00:00 +0000\nMessage-ID: <" + std::to_string(n) + "@shore.example>\n\n";
}

std::string Body(unsigned& seed, size_t size) {
  static const char* const words[] = {"wind", "sea", "north", "position", "crew", "engine", "fuel", "watch",
                                      "harbour", "weather", "the", "and", "of", "we", "will", "arrive"};
  std::string b;
  while (b.size() < size) {
    b += words[rand_r(&seed) % (sizeof words / sizeof *words)];
    b += rand_r(&seed) % 12 == 0 ? ".\n" : " ";
  }
  return b + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int mails = argc > 1 ? atoi(argv[1]) : 2000;
  if (mails <= 0) {
    fprintf(stderr, "usage: delivery_bench [mails]\n");
    return 2;
  }
  CBenchEnv env(argc, argv, kTalloraIni);
  if (!env.Ok()) return 1;
  const std::string& data = env.data;
  CRegistry* reg = env.ctx.GetTheRegistry();
  reg->m_Sat.domain = "sat.example";
  reg->m_Gateway.username = "bench";
  reg->m_FileXfer.bEnable = false;
  {
    CSubAccounts subs;
    subs.Add("bench", "crew", "crewpw");
    subs.Write();
  }
  InstallMailRobot();
  wxFileName::Mkdir(data + "/tmp", 0700, wxPATH_MKDIR_FULL);

  // The block: its index, then the mails one after the other.
  const std::string block = data + "/tmp/bench.server.x.bz2";
  {
    std::string index, mailsText;
    unsigned seed = 4711;
    for (int i = 0; i < mails; ++i) {
      const std::string mail = Header(i) + Body(seed, 1000 + rand_r(&seed) % 3000);
      index += "m" + std::to_string(i) + " " + std::to_string(mail.size()) + "\n";
      mailsText += mail;
    }
    const std::string plain = data + "/tmp/bench.plain";
    WriteText(plain, index + "\n" + mailsText);
    wxString error;
    if (!BZipCompressFile(plain, block, nullptr, error)) {
      fprintf(stderr, "block: %s\n", (const char*)error.utf8_str());
      return 1;
    }
    wxRemoveFile(plain);
  }

  CMailPro pro(nullptr, false);
  pro.m_User = "bench";
  wxString error;
  if (!pro.UnpackBlock(block, mails, error) || !pro.SplitBlock(error) || !pro.CommitBlock(error)) {
    fprintf(stderr, "block: %s\n", (const char*)error.utf8_str());
    return 1;
  }
  const size_t inUse = mallinfo2().uordblks;
  CMemoryWatch watch(GetMailRobotHook());
  SetMailRobotHook(&watch);
  const std::clock_t c0 = std::clock();
  pro.DeliverJournal();
  const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
  const double held = (double)(watch.Peak() - inUse) / mails;

  wxArrayString main, crew;
  wxDir::GetAllFiles(data + "/bench", &main, "*.Mail", wxDIR_FILES);
  wxDir::GetAllFiles(data + "/bench/crew", &crew, "*.Mail", wxDIR_FILES);
  printf("delivery of a block of %d received mails, the robot's hook installed:\n", mails);
  printf("  CPU %.3f s, %.3f ms a mail\n", cpu, cpu * 1000 / mails);
  printf("  memory the delivery held at most: %.0f bytes a mail\n", held);
  printf("  delivered: %zu to the user, %zu to the crew member\n", main.size(), crew.size());
  SetMailRobotHook(nullptr);
  return main.size() + crew.size() == (size_t)mails ? 0 : 1;
}

// Benchmark: what the mail robot's look at a received mail costs an ordinary
// mail once a robot mail has announced a great many held mails, against the
// same mail with an empty held list. The held list is bounded, so the ratio
// stays small whatever an announcement holds.
#include "BenchUtil.h"

#include "core/Registry.h"
#include "transfer/MailBot.h"
#include "transfer/RobotHook.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Mean seconds of the installed hook on one mail file, over `rounds` calls.
double HookSeconds(const std::string& mail, int rounds) {
  IMailRobotHook* hook = GetMailRobotHook();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) hook->BigMailHook(wxString::FromUTF8(mail));
  return Seconds(t0) / rounds;
}
}  // namespace

int main(int argc, char** argv) {
  int lines = argc > 1 ? atoi(argv[1]) : 50000;
  int rounds = argc > 2 ? atoi(argv[2]) : 200;
  if (lines <= 0 || rounds <= 0) {
    fprintf(stderr, "usage: robot_bench [announcement-lines] [rounds]\n");
    return 2;
  }
  CBenchEnv env(argc, argv,
                "[All]\nTmpDir=tmp\nInboxName=OutBox\nAppLog=tallora.log\nUsers=users.ini\n"
                "[POP3]\nPasswords=passwords.ini\n");
  if (!env.Ok()) return 1;
  CRegistry* reg = env.ctx.GetTheRegistry();
  reg->m_Sat.domain = "sat.example";
  InstallMailRobot();

  const std::string ordinary = env.data + "/ordinary.Mail";
  WriteText(ordinary, "From: friend@x.example\nTo: bench@sat.example\nSubject: hello\n\n" +
                          std::string(2000, 'x') + "\n");
  double empty = HookSeconds(ordinary, rounds);

  const std::string announcement = env.data + "/announcement.Mail";
  std::string text = "From: Mail Robot <mailbot@sat.example>\nTo: bench@sat.example\n";
  for (int i = 0; i < lines; ++i)
    text += "X-BigMail: 100-" + std::to_string(i) +
            "-1;bench;Bob <bob@x.example>;204800;Mon, 1 Jun 2009 10:00:00 +0000;Plans for the season\n";
  WriteText(announcement, text + "\nheld\n");
  auto t0 = std::chrono::steady_clock::now();
  GetMailRobotHook()->BigMailHook(wxString::FromUTF8(announcement));
  double announce = Seconds(t0);
  double after = HookSeconds(ordinary, rounds);

  wxFileName list = CMailBot::GetFilePath();
  printf("robot hook, %d rounds each\n", rounds);
  printf("  announcement of %d held mails: %.3f s; held list %lld bytes\n", lines, announce,
         (long long)(list.FileExists() ? list.GetSize().GetValue() : 0));
  printf("  ordinary mail, empty held list: %.3f ms\n", empty * 1000);
  printf("  ordinary mail, after the announcement: %.3f ms\n", after * 1000);
  printf("  ratio %.2f (limit 2)%s\n", after / empty, after <= 2 * empty ? "" : "  OVER");
  SetMailRobotHook(nullptr);
  return 0;
}

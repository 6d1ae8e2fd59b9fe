// The test provider as a program of its own: the provider's mail server on
// 127.0.0.1, with one account and a welcome mail waiting for it, so that a
// new user can run a first mail session without a satellite link or a real
// account. Mail that Tallora sends arrives here and is listed.
//
//   tallora-test-provider [--port N] [--user NAME] [--password WORD]
#include "peers/MailProvider.h"
#include "peers/TestProvider.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void Stop(int) { g_stop = 1; }

int Usage(const char* me) {
  std::fprintf(stderr, "usage: %s [--port N] [--user NAME] [--password WORD]\n", me);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 4443;
  std::string user = "alice", password = "secret";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage(argv[0]);
    std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      port = std::strtoul(value.c_str(), &end, 10);
      if (*end != '\0' || port == 0 || port > 65535) return Usage(argv[0]);
    } else if (arg == "--user") {
      user = value;
    } else if (arg == "--password") {
      password = value;
    } else {
      return Usage(argv[0]);
    }
  }
  if (user.empty() || user.find_first_of(" \t\r\n") != std::string::npos) return Usage(argv[0]);

  TestProvider server((unsigned short)port);
  if (server.Port() != port) {
    std::fprintf(stderr, "tallora-test-provider: port %lu on 127.0.0.1 is taken or cannot be used\n", port);
    return 1;
  }
  MailProvider mail(server);
  server.AddAccount(user, password);
  mail.QueueWelcome(user);

  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);
  std::printf("Test provider on 127.0.0.1 port %lu, account \"%s\" with password \"%s\".\n"
              "A welcome mail waits for that account. Mail that Tallora sends is listed here.\n"
              "Ctrl-C ends the provider.\n",
              port, user.c_str(), password.c_str());
  std::fflush(stdout);

  size_t listed = 0;
  bool delivered = false;
  while (!g_stop) {
    usleep(200 * 1000);
    std::vector<MailProvider::Entry> uploaded = mail.Uploaded();
    for (; listed < uploaded.size(); ++listed) {
      std::printf("%s\n", MailProvider::Listing(uploaded[listed].data).c_str());
    }
    if (!delivered && mail.Waiting(user) == 0) {
      delivered = true;
      std::printf("delivered: the welcome mail to %s\n", user.c_str());
    }
    std::fflush(stdout);
  }
  server.Stop();
  return 0;
}

// The local SMTP and POP3 servers as a program of their own, for tests that
// drive them with real mail programs (and for the end-of-process test): it
// lays a data folder with the given users, starts both servers on free
// loopback ports, prints them and serves until its standard input ends.
//
//   tallora-test-localserver --data DIR [--user NAME:PASSWORD]... [--domain D]
//                            [--smtp-idle-ms N] [--pop-idle-ms N] [--max-sessions N]
//                            [--stop-at-once [--leave-sessions]]
//
// Prints "SMTP <port>" and "POP3 <port>" once both listen. With --stop-at-once
// it opens a session on each server, stops the servers and ends at once: the
// process's teardown follows a stop-and-wait as closely as it can, with both
// sessions still running. Before it tears down what the sessions use, it
// stops them and waits, as the program does; with --leave-sessions it leaves
// them to the toolkit's end.
#include "core/AppContext.h"
#include "core/Registry.h"
#include "localmail/SMTPServer.h"
#include "localmail/server/Pop3Server.h"
#include "localmail/server/ServerCommon.h"
#include "support/Loopback.h"
#include "support/Wait.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

int Usage(const char* me) {
  std::fprintf(stderr,
               "usage: %s --data DIR [--user NAME:PASSWORD]... [--domain D] [--smtp-idle-ms N] "
               "[--pop-idle-ms N] [--max-sessions N] [--stop-at-once [--leave-sessions]]\n",
               me);
  return 2;
}

// A connection to 127.0.0.1:port that has read the server's greeting.
int Connect(int port) {
  int fd = ConnectLoopback(port);
  char c;
  while (fd >= 0 && recv(fd, &c, 1, 0) == 1 && c != '\n') {
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, domain = "zenthar-sat.example";
  std::vector<std::pair<std::string, std::string>> users;
  bool stopAtOnce = false, leaveSessions = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--stop-at-once" || arg == "--leave-sessions") {
      (arg == "--stop-at-once" ? stopAtOnce : leaveSessions) = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(argv[0]);
    std::string value = argv[++i];
    if (arg == "--data") {
      data = value;
    } else if (arg == "--user") {
      size_t colon = value.find(':');
      if (colon == std::string::npos || colon == 0) return Usage(argv[0]);
      users.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    } else if (arg == "--domain") {
      domain = value;
    } else if (arg == "--smtp-idle-ms") {
      LocalServerLimits().smtpIdleMs = atoi(value.c_str());
    } else if (arg == "--pop-idle-ms") {
      LocalServerLimits().popIdleMs = atoi(value.c_str());
    } else if (arg == "--max-sessions") {
      LocalServerLimits().maxSessions = atoi(value.c_str());
    } else {
      return Usage(argv[0]);
    }
  }
  if (data.empty() || (leaveSessions && !stopAtOnce)) return Usage(argv[0]);
  std::signal(SIGPIPE, SIG_IGN);

  // The settings file goes into the data folder's own HOME, never the caller's.
  wxFileName::Mkdir(data + "/home", 0700, wxPATH_MKDIR_FULL);
  setenv("HOME", (data + "/home").c_str(), 1);
  const std::string root = data + "/data";
  wxFileName::Mkdir(root, 0700, wxPATH_MKDIR_FULL);
  WriteText(root + "/Tallora.Ini", "[All]\nDomain0=" + domain +
                                       "\nTmpDir=tmp\nInboxName=OutBox\nAppLog=tallora.log\nUsers=users.ini\n"
                                       "[SMTP]\nRelay=0\nSMTPLog=smtp.log\n"
                                       "[POP3]\nPasswords=passwords.ini\nPopLog=pop3.log\n");
  std::string usersIni = "[User]\nCount=" + std::to_string(users.size()) + "\n";
  std::string passwords = "[Passwords]\nPostmaster=\n";
  for (size_t i = 0; i < users.size(); ++i) {
    usersIni += "User" + std::to_string(i) + "=" + users[i].first + "\n";
    passwords += users[i].first + "=" + users[i].second + "\n";
  }
  WriteText(root + "/users.ini", usersIni);
  WriteText(root + "/passwords.ini", passwords);

  int rc = 0;
  int held[2] = {-1, -1};  // client ends of sessions that outlive the toolkit's end
  {
    wxInitializer init(argc, argv);
    if (!init.IsOk()) return 1;
    wxTheApp->SetAppName("Tallora");
    wxTheApp->SetVendorName("Tallora");
    CAppContext ctx;
    ctx.SetPaths(data + "/app", root);
    SetAppContext(&ctx);
    CRegistry* reg = ctx.GetTheRegistry();
    reg->m_Mail.smtpport = 0;  // free ports
    reg->m_Mail.pop3port = 0;
    reg->m_Mail.smtplog = reg->m_Mail.poplog = true;
    reg->m_Mail.transread = reg->m_Mail.transwrite = false;

    const wxFileName ini(root + "/Tallora.Ini");
    CSMTPServer* smtp = new CSMTPServer(ini);
    CPop3Server* pop = new CPop3Server(ini);
    if (!WaitUntil([] { return CSMTPServer::GetBoundPort() != 0 && CPop3Server::GetBoundPort() != 0; })) {
      std::fprintf(stderr, "tallora-test-localserver: the servers did not start\n");
      rc = 1;
    } else if (stopAtOnce) {
      // A session on each server, still running when the servers stop and
      // when the process ends: the toolkit's end stops and waits for them.
      held[0] = Connect(CSMTPServer::GetBoundPort());
      held[1] = Connect(CPop3Server::GetBoundPort());
    } else {
      std::printf("SMTP %d\nPOP3 %d\n", CSMTPServer::GetBoundPort(), CPop3Server::GetBoundPort());
      std::fflush(stdout);
      char buf[256];
      while (read(0, buf, sizeof buf) > 0) {
      }
    }
    // A stop waits for the listener's thread.
    smtp->Shutdown();
    pop->Shutdown();
    if (CSMTPServer::IsRunning() || CPop3Server::IsRunning()) rc = 1;
    delete smtp;
    delete pop;
    if (!stopAtOnce && !WaitUntil([] { return LocalSessionsRunning() == 0; })) rc = 1;
    if (leaveSessions) {
      if (LocalSessionsRunning() != 2) rc = 1;
    } else {
      // The sessions use the context that goes next.
      StopLocalServers();
      if (LocalSessionsRunning() != 0) rc = 1;
    }
    SetAppContext(nullptr);
  }
  for (int fd : held)
    if (fd >= 0) close(fd);
  return rc;
}

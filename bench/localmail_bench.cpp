// The local SMTP and POP3 servers on loopback, measured by hand (not a test):
//  1. N mails of 10 KB (default 1,000) through one SMTP connection to a local
//     user, then fetched and deleted over one POP3 connection: mails per second;
//  2. one large message (default 50 MB) to a local and a remote recipient, then
//     fetched over POP3: the servers' peak memory (limit 32 MB).
// The servers run in a child process of their own, so its peak memory is
// theirs alone. Usage: localmail_bench [mails] [large-MB]
#include "BenchUtil.h"
#include "core/AppContext.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "localmail/SMTPServer.h"
#include "localmail/server/Pop3Server.h"
#include "localmail/server/ServerCommon.h"

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The servers, in this (child) process, until the parent closes `stop`.
[[noreturn]] void RunServers(const std::string& ini, int portsOut, int stop) {
  CSMTPServer* smtp = new CSMTPServer(wxFileName(ini));
  CPop3Server* pop = new CPop3Server(wxFileName(ini));
  // The ports in the settings are zero, so the system picks them; the loop polls until both
  // servers have bound before reporting them to the parent.
  while (CSMTPServer::GetBoundPort() == 0 || CPop3Server::GetBoundPort() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int ports[2] = {CSMTPServer::GetBoundPort(), CPop3Server::GetBoundPort()};
  // On a short write the child exits, the parent's read then comes back short, and StartServers
  // leaves both ports zero.
  if (write(portsOut, ports, sizeof ports) != (ssize_t)sizeof ports) _exit(1);
  char c;
  // read blocks until it returns 0, which happens once every write end of `stop` is closed: by
  // StopServers, or when the parent exits.
  while (read(stop, &c, 1) > 0) {
  }
  while (LocalSessionsRunning() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  smtp->Shutdown();
  pop->Shutdown();
  while (CSMTPServer::IsRunning() || CPop3Server::IsRunning())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // _exit ends the child without returning into main, so its forked copy of the benchmark's
  // environment is not torn down.
  _exit(0);
}

struct Servers {
  pid_t pid = -1;
  int stop = -1;
  int smtpPort = 0, popPort = 0;
};

Servers StartServers(const std::string& ini) {
  int ports[2], stop[2];
  Servers s;
  // If a pipe fails, the servers never start and both ports stay zero, which main reports as
  // servers that did not start.
  if (pipe(ports) != 0 || pipe(stop) != 0) return s;
  s.pid = fork();
  if (s.pid == 0) {
    close(ports[0]);
    // The child must drop its copy of the write end of `stop`, or its own read in RunServers would
    // never see end of file.
    close(stop[1]);
    RunServers(ini, ports[1], stop[0]);
  }
  // With the child's end left as the only writer, the read below returns early instead of blocking
  // if the child dies before writing the ports.
  close(ports[1]);
  close(stop[0]);
  int got[2] = {0, 0};
  if (read(ports[0], got, sizeof got) == (ssize_t)sizeof got) {
    s.smtpPort = got[0];
    s.popPort = got[1];
  }
  close(ports[0]);
  s.stop = stop[1];
  return s;
}

// Stops the servers; their peak memory in MB.
double StopServers(Servers& s) {
  close(s.stop);
  int status = 0;
  struct rusage ru {};
  // wait4 returns the child's own resource usage; ru_maxrss is in kilobytes on Linux, so 40960
  // gives 40.0 MB.
  wait4(s.pid, &status, 0, &ru);
  return ru.ru_maxrss / 1024.0;
}

class Conn {
 public:
  explicit Conn(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, (sockaddr*)&a, sizeof a) != 0) {
      perror("connect");
      exit(1);
    }
  }
  ~Conn() { close(m_fd); }
  void Send(const std::string& b) {
    size_t sent = 0;
    while (sent < b.size()) {
      // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
      ssize_t n = send(m_fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        perror("send");
        exit(1);
      }
      sent += (size_t)n;
    }
  }
  // Returns one line with its line end, read through the 64 KB buffer; on end of file or an error
  // it returns what it has so far, which may be empty.
  std::string Line() {
    std::string line;
    for (;;) {
      if (m_pos == m_len) {
        ssize_t n = recv(m_fd, m_buf, sizeof m_buf, 0);
        if (n <= 0) return line;
        m_pos = 0;
        m_len = (size_t)n;
      }
      char c = m_buf[m_pos++];
      line += c;
      if (c == '\n') return line;
    }
  }
  std::string Cmd(const std::string& c) {
    Send(c + "\r\n");
    return Line();
  }
  void Expect(const std::string& cmd, const char* start) {
    std::string r = Cmd(cmd);
    // Only the reply's prefix is compared, so "250" accepts "250 OK\r\n"; any other reply ends the
    // whole benchmark.
    if (r.compare(0, strlen(start), start) != 0) {
      fprintf(stderr, "%s: unexpected reply %s", cmd.c_str(), r.c_str());
      exit(1);
    }
  }
  // The POP3 greeting and the login of the benchmark's user.
  void Login() {
    Line();
    Expect("USER bench", "+OK");
    Expect("PASS pw", "+OK");
  }
  // Reads a multi-line answer to its "." line; the bytes of its lines.
  size_t Drain() {
    size_t bytes = 0;
    // The byte count includes each line's CR LF, but not the "." terminator or the +OK line, which
    // Expect has already read.
    for (std::string l = Line(); l != ".\r\n"; l = Line()) {
      if (l.empty()) exit(1);
      bytes += l.size();
    }
    return bytes;
  }

 private:
  int m_fd;
  char m_buf[65536];
  size_t m_pos = 0, m_len = 0;
};

// A 10 KB mail as wire lines of ~70 characters.
std::string WireMail(int n, size_t size) {
  std::string m = "From: friend@shore.example\r\nTo: bench@bench.example\r\nSubject: report " +
                  std::to_string(n) + "\r\n\r\n";
  // Each line carries the current length, so no line starts with a dot and the mail ends in CR LF;
  // the final line can push the mail just past `size`.
  while (m.size() < size) m += "wind north 12 knots, position steady, all well aboard - line " +
                               std::to_string(m.size()) + "\r\n";
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int mails = argc > 1 ? atoi(argv[1]) : 1000;
  int largeMB = argc > 2 ? atoi(argv[2]) : 50;
  if (mails <= 0 || largeMB <= 0) {
    fprintf(stderr, "usage: localmail_bench [mails] [large-MB]\n");
    return 2;
  }
  CBenchEnv env(argc, argv,
                "[All]\nDomain0=bench.example\nTmpDir=tmp\nInboxName=OutBox\nAppLog=tallora.log\nUsers=users.ini\n"
                "[SMTP]\nRelay=1\nSMTPLog=smtp.log\n[POP3]\nPasswords=passwords.ini\nPopLog=pop3.log\n");
  if (!env.Ok()) return 1;
  const std::string ini = env.data + "/Tallora.Ini";
  CRegistry* reg = env.ctx.GetTheRegistry();
  // These are set before StartServers forks, so the server process's copy of the settings holds
  // them.
  reg->m_Mail.smtpport = 0;  // free ports
  reg->m_Mail.pop3port = 0;

  // 1. Many small mails.
  Servers s = StartServers(ini);
  if (s.smtpPort == 0) {
    fprintf(stderr, "servers did not start\n");
    return 1;
  }
  double smtpSecs, popSecs;
  size_t fetched = 0;
  {
    Conn c(s.smtpPort);
    c.Line();
    c.Expect("HELO bench", "250");
    auto t0 = std::chrono::steady_clock::now();
    // The clock starts after the greeting and HELO, so smtpSecs covers only the mail transactions.
    for (int i = 0; i < mails; ++i) {
      c.Expect("MAIL FROM:<friend@shore.example>", "250");
      c.Expect("RCPT TO:<bench@bench.example>", "250");
      c.Expect("DATA", "354");
      c.Send(WireMail(i, 10240));
      c.Expect(".", "250");
    }
    smtpSecs = Seconds(t0);
    c.Cmd("QUIT");
  }
  {
    Conn c(s.popPort);
    c.Login();
    auto t0 = std::chrono::steady_clock::now();
    std::string stat = c.Cmd("STAT");
    // Skips "+OK " in a reply such as "+OK 1000 10300000" and gives 1000; an -ERR reply gives 0,
    // so the loop below never runs.
    int count = atoi(stat.c_str() + 4);
    for (int i = 1; i <= count; ++i) {
      c.Expect("RETR " + std::to_string(i), "+OK");
      fetched += c.Drain();
      c.Expect("DELE " + std::to_string(i), "+OK");
    }
    // POP3 removes the messages marked by DELE at QUIT, so popSecs includes that removal.
    c.Expect("QUIT", "+OK");
    popSecs = Seconds(t0);
    if (count != mails) fprintf(stderr, "POP3 listed %d of %d mails\n", count, mails);
  }
  double peakSmall = StopServers(s);
  printf("%d mails of 10 KB over one SMTP connection: %.2f s, %.0f mails/s\n", mails, smtpSecs, mails / smtpSecs);
  printf("fetched and deleted over one POP3 connection: %.2f s, %.0f mails/s (%.1f MB)\n", popSecs,
         mails / popSecs, fetched / 1048576.0);
  printf("  servers' peak memory %.1f MB\n", peakSmall);

  // 2. One large message, to a local user and to a remote address.
  s = StartServers(ini);
  size_t target = (size_t)largeMB * 1024 * 1024;
  size_t sent = 0;
  double largeSmtp, largePop;
  {
    Conn c(s.smtpPort);
    c.Line();
    c.Expect("HELO bench", "250");
    c.Expect("MAIL FROM:<friend@shore.example>", "250");
    c.Expect("RCPT TO:<bench@bench.example>", "250");
    c.Expect("RCPT TO:<far@away.example>", "250");
    c.Expect("DATA", "354");
    auto t0 = std::chrono::steady_clock::now();
    std::string chunk = "Subject: large\r\n\r\n";
    unsigned seed = 4711;
    // Each round sends about 1,000 lines at once; `sent` counts the header too and can overshoot
    // `target` by up to one chunk.
    while (sent < target) {
      for (int i = 0; i < 1000; ++i) {
        chunk += std::to_string(rand_r(&seed)) + " the quick brown fox jumps over the lazy dog " +
                 std::to_string(sent) + "\r\n";
      }
      sent += chunk.size();
      c.Send(chunk);
      chunk.clear();
    }
    c.Expect(".", "250");
    largeSmtp = Seconds(t0);
    c.Cmd("QUIT");
  }
  {
    Conn c(s.popPort);
    c.Login();
    auto t0 = std::chrono::steady_clock::now();
    c.Expect("RETR 1", "+OK");
    fetched = c.Drain();
    c.Expect("QUIT", "+OK");
    largePop = Seconds(t0);
  }
  double peakLarge = StopServers(s);
  printf("\none message of %.1f MB to a local and a remote recipient: SMTP %.2f s, POP3 fetch %.2f s (%.1f MB)\n",
         sent / 1048576.0, largeSmtp, largePop, fetched / 1048576.0);
  printf("  servers' peak memory %.1f MB (limit 32 MB)%s\n", peakLarge, peakLarge < 32 ? "" : "  OVER");

  // The exit status depends only on the large message's peak memory against the 32 MB limit.
  return peakLarge < 32 ? 0 : 1;
}

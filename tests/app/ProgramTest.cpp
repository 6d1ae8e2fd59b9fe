// The real program, started as a user would: first run, a second start that
// hands its word over, the dial-command port against the test provider on
// loopback, the UDP status datagrams, and the orderly ends by "exit" and "kill".
#include "AppTestUtil.h"
#include "peers/MailProvider.h"
#include "peers/TestModem.h"
#include "peers/TestProvider.h"

#include <dirent.h>
#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

class Program {
 public:
  // Starts the program with HOME at home and the project's resources as its
  // folder; extra "NAME=value" settings of its environment, its standard
  // error into errFile when one is given.
  Program(const std::string& home, const std::string& word = "", const std::vector<std::string>& env = {},
          const std::string& errFile = "") {
    pid = fork();
    if (pid == 0) {
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      if (!errFile.empty()) {
        int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2);
      }
      setenv("HOME", home.c_str(), 1);
      std::string appDir = std::string(TALLORA_SOURCE_DIR) + "/resources";
      setenv("MYAPPDIR", appDir.c_str(), 1);
      if (word.empty())
        execl(TALLORA_EXE, TALLORA_EXE, (char*)nullptr);
      else
        execl(TALLORA_EXE, TALLORA_EXE, word.c_str(), (char*)nullptr);
      _exit(127);
    }
  }
  ~Program() {
    if (pid > 0 && !ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Waits for the process to end; true when it did within ms.
  bool WaitEnd(int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      usleep(50 * 1000);
    }
    return false;
  }
  pid_t pid = -1;
  bool ended = false;
  int exitCode = -1;
};

int ConnectPort(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, (sockaddr*)&a, sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

bool WaitForPort(int port, int ms) {
  for (int waited = 0; waited < ms; waited += 100) {
    int fd = ConnectPort(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    usleep(100 * 1000);
  }
  return false;
}

std::string Ask(int fd, const std::string& command, int ms = 15000) {
  (void)::send(fd, command.data(), command.size(), 0);
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, (size_t)n);
  }
  return got;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::string(TestEnv::Home().utf8_str()) + "/user-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(home.c_str(), 0700);
  }
  // The settings file the program reads ("~/.Tallora").
  void WriteSettings(const std::string& extra) {
    std::ofstream f(home + "/.Tallora");
    f << "[Gateway]\nusername=alice\npassword=s3cret\ngateway=127.0.0.1\nxport=" << provider.Port()
      << "\nbTimeOutOverride=1\nxfer_timeout=7\nconnection_timeout=5\n"
      << "[Connection]\ntype=0\nuseifopen=0\nleaveopen=0\n" << extra;
  }
  std::string home;
  TestProvider provider;
};

TEST_F(ProgramTest, FirstRunSeedsTheDataFolderAndASecondStartEndsAtOnce) {
  WriteSettings("[Misc]\nexitsilently=1\n");
  Program first(home);
  ASSERT_TRUE(WaitForPort(3020, 15000));
  ASSERT_TRUE(WaitForPort(3021, 5000));
  struct stat st;
  ASSERT_EQ(stat((home + "/.Tallora.d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  for (const char* name : {"/.Tallora.d/Tallora.Ini", "/.Tallora.d/Net.Ini", "/.Tallora.d/users.ini",
                           "/.Tallora.d/passwords.ini"}) {
    ASSERT_EQ(stat((home + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // The main account is in the local password file.
  std::ifstream users(home + "/.Tallora.d/users.ini");
  std::string text((std::istreambuf_iterator<char>(users)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("alice"), std::string::npos);

  // A second start hands its word over and ends without a window of its own.
  Program second(home, "minimized");
  ASSERT_TRUE(second.WaitEnd(10000));
  EXPECT_FALSE(first.WaitEnd(500));

  Program exitWord(home, "exit");
  ASSERT_TRUE(exitWord.WaitEnd(10000));
  ASSERT_TRUE(first.WaitEnd(20000)) << "exit did not end the running program";
  EXPECT_EQ(first.exitCode, 0);
  // The window's geometry was saved on the way out.
  std::ifstream settings(home + "/.Tallora");
  std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("[Frame]"), std::string::npos);
}

TEST_F(ProgramTest, ExitAsksFirstAndTheLinkRefusesWordsMeanwhile) {
  WriteSettings("");
  Program first(home);
  ASSERT_TRUE(WaitForPort(3021, 15000));
  Program exitWord(home, "exit");
  ASSERT_TRUE(exitWord.WaitEnd(10000));
  // "Really Exit?" is open: the program keeps running.
  EXPECT_FALSE(first.WaitEnd(1500));
  // A further start is refused while the question is open: it shows its
  // "too busy" box instead of ending at once, and the word is lost.
  Program busy(home, "kill");
  EXPECT_FALSE(busy.WaitEnd(2000));
  EXPECT_FALSE(first.WaitEnd(500));
}

TEST_F(ProgramTest, KillEndsTheProgramInOrder) {
  WriteSettings("");
  Program first(home);
  ASSERT_TRUE(WaitForPort(3021, 15000));
  Program killWord(home, "kill");
  ASSERT_TRUE(killWord.WaitEnd(10000));
  ASSERT_TRUE(first.WaitEnd(20000));
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_FALSE(WaitForPort(3020, 200));
}

TEST_F(ProgramTest, DialCommandPortHoldsALoggedInLinkAndStatusDatagramsArrive) {
  provider.AddAccount("alice", "s3cret");
  WriteSettings("[Misc]\nexitsilently=1\n");
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3021);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(udp, (sockaddr*)&a, sizeof a), 0);

  Program first(home);
  ASSERT_TRUE(WaitForPort(3020, 15000));
  int fd = ConnectPort(3020);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Ask(fd, "status\r\n"), "network down\r\n");
  EXPECT_EQ(Ask(fd, "dialup\r\n"), "connected 7\r\n");
  EXPECT_EQ(Ask(fd, "dialup\r\n"), "warning: already connected\r\n");
  EXPECT_EQ(Ask(fd, "status\r\n"), "network up\r\n");
  EXPECT_EQ(Ask(fd, "hangup\r\n"), "disconnected\r\n");
  EXPECT_EQ(Ask(fd, "hangup\r\n"), "warning: previously disconnected\r\n");
  EXPECT_EQ(Ask(fd, "nonsense\r\n"), "invalid\r\n");
  ::close(fd);

  auto commands = provider.Commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0].rfind("login alice s3cret m2.84 ", 0), 0u) << commands[0];
  EXPECT_EQ(commands.back().rfind("BYE", 0), 0u) << commands.back();

  // The session object's end broadcasts status 2.
  bool two = false;
  for (int i = 0; i < 20 && !two; ++i) {
    pollfd p{udp, POLLIN, 0};
    if (::poll(&p, 1, 250) <= 0) continue;
    char buf[16];
    ssize_t n = ::recv(udp, buf, sizeof buf, 0);
    two = n == 4 && std::string(buf, 4) == std::string("\x02\x00\x00\x00", 4);
  }
  ::close(udp);
  EXPECT_TRUE(two);

  Program killWord(home, "kill");
  ASSERT_TRUE(killWord.WaitEnd(10000));
  ASSERT_TRUE(first.WaitEnd(20000));
}

std::vector<std::string> MailFiles(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".Mail") == 0) out.push_back(n);
  }
  closedir(d);
  return out;
}

TEST_F(ProgramTest, GoRunsAWholeMailSessionAgainstTheProvider) {
  MailProvider mail(provider);
  provider.AddAccount("alice", "s3cret");
  mail.Queue("alice", "inbound-1",
             "From: friend@shore.example\nTo: alice@sat.example\nSubject: ahoy\n\nFair winds.\r\n");
  WriteSettings("[Misc]\nexitsilently=1\n[Mail]\nrunapptype=99\n");
  Program first(home);
  // The dial-command port opens with the window, after the data folder is made
  // (the single-instance link comes up before it).
  ASSERT_TRUE(WaitForPort(3020, 15000));
  ASSERT_TRUE(WaitForPort(3021, 5000));
  const std::string data = home + "/.Tallora.d";
  {
    std::ofstream out(data + "/OutBox/00000001.Mail");
    out << "From: alice@sat.example\nTo: bob@shore.example\nSubject: position\n\nAll well aboard.\n";
    ASSERT_TRUE(out.good());
  }
  Program go(home, "go");
  ASSERT_TRUE(go.WaitEnd(10000));
  // The outbox empties once the server has taken the batch, and the mail
  // waiting on the server lands in alice's spool.
  bool done = false;
  for (int i = 0; i < 300 && !done; ++i) {
    done = MailFiles(data + "/OutBox").empty() && !MailFiles(data + "/alice").empty() && mail.Waiting("alice") == 0;
    if (!done) usleep(100 * 1000);
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(mail.UploadBatches(), 1);
  bool sent = false;
  for (const auto& e : mail.Uploaded()) sent = sent || e.data.find("All well aboard.") != std::string::npos;
  EXPECT_TRUE(sent);
  ASSERT_EQ(MailFiles(data + "/alice").size(), 1u);
  std::ifstream delivered(data + "/alice/" + MailFiles(data + "/alice")[0]);
  std::string text((std::istreambuf_iterator<char>(delivered)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Fair winds."), std::string::npos);
  // The session is in the application log that the log pane follows.
  std::ifstream log(data + "/tallora.log");
  std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logText.find("alice"), std::string::npos);

  Program killWord(home, "kill");
  ASSERT_TRUE(killWord.WaitEnd(10000));
  ASSERT_TRUE(first.WaitEnd(20000));
  EXPECT_EQ(first.exitCode, 0);
}

}  // namespace

namespace {

// True when this process can listen on the port (nobody else holds it).
bool PortFree(int port) {
  int fd = ListenOnLoopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = FileText(path);
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  std::ofstream(path) << text;
}

// A program the running instance starts (here the mail program) keeps none of
// its descriptors: after the instance ends, its ports are free although the
// program still runs.
TEST_F(ProgramTest, AProgramItStartsHoldsNoneOfItsPorts) {
  const std::string script = home + "/mail program";
  const std::string pidFile = home + "/mail-program.pid";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\necho $$ > '" << pidFile << "'\nexec sleep 30\n";
  }
  chmod(script.c_str(), 0700);
  WriteSettings("[Mail]\ntoolbarmailapp=3\nmailapp=" + script + "\n");
  Program first(home);
  ASSERT_TRUE(WaitForPort(3020, 15000));
  Program xmail(home, "xmail");
  ASSERT_TRUE(xmail.WaitEnd(10000));
  int child = 0;
  for (int i = 0; i < 100 && (child = atoi(FileText(pidFile).c_str())) <= 0; ++i) usleep(100 * 1000);
  ASSERT_GT(child, 0) << "the mail program was not started";
  // Only its standard streams and what it opened itself.
  int sockets = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(child) + "/fd").c_str())) {
    while (dirent* e = readdir(d)) {
      char target[256] = {0};
      std::string link = "/proc/" + std::to_string(child) + "/fd/" + e->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 && strncmp(target, "socket:", 7) == 0) ++sockets;
    }
    closedir(d);
  }
  EXPECT_EQ(sockets, 0);
  Program killWord(home, "kill");
  ASSERT_TRUE(killWord.WaitEnd(10000));
  ASSERT_TRUE(first.WaitEnd(20000));
  EXPECT_EQ(kill(child, 0), 0) << "the mail program should still run";
  EXPECT_TRUE(PortFree(3020));
  EXPECT_TRUE(PortFree(3021));
  kill(child, SIGKILL);
}

// The single-instance port in use by another program: the start says so and
// does not run without its link.
TEST_F(ProgramTest, AStartWhosePortIsTakenSaysSoAndDoesNotRun) {
  WriteSettings("");
  int other = ListenOnLoopback(3021);
  ASSERT_GE(other, 0);
  const std::string err = home + "/stderr.txt";
  Program first(home, "", {}, err);
  EXPECT_FALSE(WaitForPort(3020, 5000)) << "it ran without its link";
  EXPECT_NE(FileText(err).find("Tallora cannot start: the local port 3021 of its single-instance link is in use"),
            std::string::npos)
      << FileText(err);
  ::close(other);
}

// SIGTERM, SIGINT and SIGHUP end the program as Exit does: the dial-command
// port's link (a modem here) is hung up on the way out.
TEST_F(ProgramTest, TerminationSignalsHangUpAndEndInOrder) {
  provider.AddAccount("alice", "s3cret");
  const std::string base = home;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    home = base + "/sig" + std::to_string(sig);
    mkdir(home.c_str(), 0700);
    TestModem modem;
    modem.On("ATZ", {"OK"});
    modem.On("ATDT", {"CONNECT"});
    modem.On("+++", {"OK"});
    modem.On("ATH", {"OK"});
    WriteSettings("ipdialoverride=1\nipdialaddr=127.0.0.1\nipdialport=" + std::to_string(modem.Port()) +
                  "\n[Misc]\nexitsilently=1\n");
    ReplaceInFile(home + "/.Tallora", "type=0", "type=2");
    Program first(home);
    ASSERT_TRUE(WaitForPort(3020, 15000));
    int fd = ConnectPort(3020);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Ask(fd, "dialup\r\n", 30000), "connected 7\r\n");
    EXPECT_EQ(modem.Received(), (std::vector<std::string>{"ATZ", "ATDT0000000000"}));
    kill(first.pid, sig);
    ASSERT_TRUE(first.WaitEnd(20000));
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(modem.Received(), (std::vector<std::string>{"ATZ", "ATDT0000000000", "+++", "ATH"}));
    ::close(fd);
  }
}

}  // namespace

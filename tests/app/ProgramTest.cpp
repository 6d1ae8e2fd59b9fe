// The real program, started as a user would: first run, a second start that
// hands its word over, the dial-command port against the test provider on
// loopback, the UDP status datagrams, and the orderly ends by "exit" and "kill".
#include "AppTestUtil.h"
#include "app/TalloraApp.h"
#include "clients/Mozilla.h"
#include "core/BriskoPort.h"
#include "core/EndWaits.h"
#include "core/Init.h"
#include "peers/MailProvider.h"
#include "peers/TestModem.h"
#include "peers/TestRouter.h"
#include "peers/TestProvider.h"
#include "support/LogStamps.h"
#include "support/OwnDisplay.h"
#include "support/FileFaults.h"
#include "support/HttpPeer.h"
#include "support/PrivateNetwork.h"
#include "support/ProcessGroup.h"
#include "support/StandInBrowser.h"
#include "support/RunProgram.h"
#include "support/Loopback.h"
#include "support/Wait.h"
#include "transfer/SubAccounts.h"

#include <dirent.h>
#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sys/socket.h>
#include <sys/inotify.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The program's local ports as the tests move them (TALLORA_TEST_PORT_OFFSET).
int TestDialPort() { return LocalPort(kDialCommandPort); }
int TestLinkPort() { return LocalPort(kLinkPort); }

class Program {
 public:
  // Starts the program with HOME at home and, unless told otherwise, the
  // project's resources as its folder (an empty appDir leaves MYAPPDIR unset);
  // extra "NAME=value" settings of its environment, its standard error into
  // errFile when one is given.
  Program(const std::string& home, const std::string& word = "",
          const std::string& appDir = std::string(TALLORA_SOURCE_DIR) + "/resources",
          const std::string& exe = TALLORA_EXE, const std::vector<std::string>& env = {},
          const std::string& errFile = "") {
    pid = fork();
    if (pid == 0) {
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      if (!errFile.empty()) {
        int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2);
      }
      setenv("HOME", home.c_str(), 1);
      if (appDir.empty())
        unsetenv("MYAPPDIR");
      else
        setenv("MYAPPDIR", appDir.c_str(), 1);
      if (word.empty())
        execl(exe.c_str(), exe.c_str(), (char*)nullptr);
      else
        execl(exe.c_str(), exe.c_str(), word.c_str(), (char*)nullptr);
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

// True when the program `pid` shows a window titled `title` within ms.
bool WaitForWindow(pid_t pid, const std::string& title, int ms);

bool WaitForPort(int port, int ms) {
  return WaitUntil(
      [port] {
        int fd = ConnectLoopback(port);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
      },
      ms);
}

// How long a PPP "dialup" of a test may wait for the serial port's lock,
// which is one for the machine: another test's link holds it for as long as
// that test's cases keep a link up, many times longer on a loaded machine.
constexpr int kSerialPortPatienceMs = 5 * kPatienceMs;

std::string Ask(int fd, const std::string& command, int ms = kPatienceMs) {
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
  // A home of its own for one case of a table, below `base`.
  void CaseHome(const std::string& base, const std::string& name) {
    home = base + "/" + name;
    mkdir(home.c_str(), 0700);
  }
  // The settings file the program reads ("~/.Tallora").
  void WriteSettings(const std::string& extra) {
    std::ofstream f(home + "/.Tallora");
    f << "[Gateway]\nusername=alice\npassword=s3cret\ngateway=127.0.0.1\nxport=" << provider.Port()
      << "\nbTimeOutOverride=1\nxfer_timeout=7\nconnection_timeout=5\n"
      << "[Connection]\ntype=0\nuseifopen=0\nleaveopen=0\n" << extra;
  }
  // A home of its own under `base` for a case that dials through the
  // operating system's PPP link: its settings name the stand-in pppd, which
  // is first on the PATH folder *bin and records into *rec.
  void DialUpHome(const std::string& base, const std::string& name, std::string* bin, std::string* rec);
  // A home of its own under `base` for a case of the web session, with the
  // settings `extra` besides the account's: its browser is this test program
  // standing in for it, under the browser's name first on the PATH that *env
  // sets, and records its starts into *record.
  // With `wrapped`, the browser's name first on the PATH is a script that
  // hands over to this test program (as a script that passes options does).
  void WebSessionHome(const std::string& base, const std::string& name, const std::string& extra,
                      std::vector<std::string>* env, std::string* record, bool wrapped = false);
  // A home of its own for a case of the web session with the real browser
  // (RealBrowserWorld): its settings name the proxy stand-in, and its PATH
  // (*env) finds the installed browser, or first `wrapper`, the text of a
  // script of the user's under the browser's name, when one is given.
  void RealBrowserHome(const std::string& name, const std::string& wrapper, std::vector<std::string>* env);
  std::string home;
  TestProvider provider;
};

// A later start that hands `word` to the running instance: its exit code (-1
// when it did not end). The instance answers on its main loop within the
// start's time-out; a start on a machine too busy for that says the instance
// "did not answer" and is made again, which is safe: the word itself is sent
// only after the answer.
int HandWord(const std::string& home, const std::string& word, const std::string& appDir = std::string(TALLORA_SOURCE_DIR) + "/resources",
             const std::string& exe = TALLORA_EXE) {
  const std::string err = home + "/handword.err";
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  for (;;) {
    Program start(home, word, appDir, exe, {}, err);
    if (!start.WaitEnd(kPatienceMs)) return -1;
    std::ifstream said(err);
    const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    if (start.exitCode == 0 || text.find("did not answer") == std::string::npos ||
        std::chrono::steady_clock::now() > end)
      return start.exitCode;
  }
}

TEST_F(ProgramTest, FirstRunSeedsTheDataFolderAndASecondStartEndsAtOnce) {
  WriteSettings("[Misc]\nexitsilently=1\n");
  Program first(home);
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
  ASSERT_TRUE(WaitForPort(TestLinkPort(), kPatienceMs));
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
  EXPECT_EQ(HandWord(home, "minimized"), 0);  // the word was delivered
  EXPECT_FALSE(first.WaitEnd(500));

  EXPECT_EQ(HandWord(home, "exit"), 0);
  ASSERT_TRUE(first.WaitEnd(kPatienceMs)) << "exit did not end the running program";
  EXPECT_EQ(first.exitCode, 0);
  // The window's geometry was saved on the way out.
  std::ifstream settings(home + "/.Tallora");
  std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("[Frame]"), std::string::npos);
}

namespace {
// The files given a new name (a replacement's rename) in a folder tree while
// it is watched, as "folder/name" relative to the tree's root.
class Renames {
 public:
  explicit Renames(const std::string& root) : m_root(root) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Watch(root);
  }
  ~Renames() { ::close(m_fd); }
  std::set<std::string> Names() {
    alignas(inotify_event) char buf[65536];
    ssize_t n;
    while ((n = ::read(m_fd, buf, sizeof buf)) > 0)
      for (char* p = buf; p < buf + n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
        if ((e->mask & IN_MOVED_TO) && e->len) m_names.insert(m_folders[e->wd] + e->name);
        p += sizeof(inotify_event) + e->len;
      }
    return m_names;
  }

 private:
  void Watch(const std::string& folder) {
    m_folders[inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO)] = folder.substr(m_root.size()) + "/";
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> subs;
    while (dirent* e = readdir(d))
      if (e->d_type == DT_DIR && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        subs.push_back(folder + "/" + e->d_name);
    closedir(d);
    for (const std::string& s : subs) Watch(s);
  }
  std::string m_root;
  int m_fd;
  std::map<int, std::string> m_folders;
  std::set<std::string> m_names;
};
}  // namespace

// A start with nothing changed since the last one writes none of the files it
// sets up: settings, "Tallora.Ini", the mail client's options, the browser's
// start script and preferences, and the password file.
TEST_F(ProgramTest, AStartWithNothingChangedWritesNoFile) {
  WriteSettings("[Misc]\nexitsilently=1\n");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::unique_ptr<Renames> renames;
    if (run == 2) renames.reset(new Renames(home));
    {
      Program program(home);
      ASSERT_TRUE(WaitForPort(TestLinkPort(), kPatienceMs));
      ASSERT_NE(HandWord(home, "kill"), -1);
      ASSERT_TRUE(program.WaitEnd(kPatienceMs));
      EXPECT_EQ(program.exitCode, 0);
    }
    if (!renames) continue;
    std::set<std::string> written = renames->Names();
    EXPECT_TRUE(written.empty()) << ::testing::PrintToString(written);
  }
}

TEST_F(ProgramTest, ExitAsksFirstAndTheLinkRefusesWordsMeanwhile) {
  WriteSettings("");
  Program first(home);
  ASSERT_TRUE(WaitForPort(TestLinkPort(), kPatienceMs));
  ASSERT_NE(HandWord(home, "exit"), -1);
  // "Really Exit?" is open: the program keeps running.
  ASSERT_TRUE(WaitForWindow(first.pid, "Really Exit?", kPatienceMs));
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
  ASSERT_TRUE(WaitForPort(TestLinkPort(), kPatienceMs));
  ASSERT_NE(HandWord(home, "kill"), -1);
  ASSERT_TRUE(first.WaitEnd(kPatienceMs));
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_FALSE(WaitForPort(TestDialPort(), 200));
}

TEST_F(ProgramTest, DialCommandPortHoldsALoggedInLinkAndStatusDatagramsArrive) {
  provider.AddAccount("alice", "s3cret");
  WriteSettings("[Misc]\nexitsilently=1\n");
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)LocalPort(kStatusPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(udp, (sockaddr*)&a, sizeof a), 0);

  Program first(home);
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
  int fd = ConnectLoopback(TestDialPort());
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

  // A refused login is answered with the server's own line, ended once.
  provider.RefuseLogin(true);
  fd = ConnectLoopback(TestDialPort());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Ask(fd, "dialup\r\n"), "ERROR: Invalid user name or password\r\n");
  EXPECT_EQ(Ask(fd, "hangup\r\n"), "disconnected\r\n");
  ::close(fd);

  ASSERT_NE(HandWord(home, "kill"), -1);
  ASSERT_TRUE(first.WaitEnd(kPatienceMs));
}

bool FileHas(const std::string& path, const std::string& text) {
  std::ifstream f(path);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

unsigned FileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The program started alone from the build folder has no application folder:
// it says so in the application log (and a box), and the next start with the
// folder completes the data folder that the first one made.
TEST_F(ProgramTest, AStartWithoutTheApplicationFolderSaysSoAndTheNextStartCompletesTheData) {
  if (wxDirExists("/usr/share/tallora")) GTEST_SKIP() << "an installed /usr/share/tallora would be found";
  WriteSettings("[Misc]\nexitsilently=1\n");
  const std::string data = home + "/.Tallora.d";
  {
    Program bare(home, "", "");
    EXPECT_TRUE(WaitUntil([&] { return FileHas(data + "/tallora.log", "cannot find its application folder"); }));
    EXPECT_TRUE(FileHas(data + "/tallora.log", "MYAPPDIR"));
    EXPECT_EQ(FileMode(data), 0750u);
    EXPECT_EQ(FileMode(data + "/Net.Ini"), 0u);
    // Its box waits for the user: the window has not come up meanwhile.
    EXPECT_FALSE(bare.WaitEnd(300));
  }
  Program full(home);
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
  for (const char* name : {"/Net.Ini", "/users.ini", "/passwords.ini", "/Tallora.Ini"})
    EXPECT_EQ(FileMode(data + name), 0600u) << name;
  EXPECT_TRUE(FileHas(data + "/users.ini", "alice"));
  ASSERT_NE(HandWord(home, "kill"), -1);
  ASSERT_TRUE(full.WaitEnd(kPatienceMs));
}

// "cmake --install" under a prefix of its own: the program, its application
// folder, the desktop entry and the icon; the installed program finds its
// folder without MYAPPDIR.
TEST_F(ProgramTest, AnInstallUnderAnyPrefixFindsItsApplicationFolder) {
  if (wxDirExists("/usr/share/tallora")) GTEST_SKIP() << "an installed /usr/share/tallora would be found";
  const std::string prefix = home + "/opt/tallora";
  ASSERT_EQ(RunProgram({TALLORA_CMAKE, "--install", TALLORA_BINARY_DIR, "--prefix", prefix}), 0);
  EXPECT_EQ(access((prefix + "/bin/tallora").c_str(), X_OK), 0);
  for (const char* name : {"/share/tallora/spool/Net.Ini", "/share/tallora/spool/Tallora.Ini",
                           "/share/tallora/tallora.htb", "/share/tallora/icons/crv32x32.xpm",
                           "/share/tallora/ScribeOptions.xml.dist", "/share/icons/hicolor/scalable/apps/tallora.svg"})
    EXPECT_EQ(access((prefix + name).c_str(), R_OK), 0) << name;
  const std::string entry = prefix + "/share/applications/tallora.desktop";
  EXPECT_TRUE(FileHas(entry, "Exec=\"" + prefix + "/bin/tallora\"\n"));
  EXPECT_TRUE(FileHas(entry, "Icon=tallora\n"));

  WriteSettings("[Misc]\nexitsilently=1\n");
  Program installed(home, "", "", prefix + "/bin/tallora");
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
  EXPECT_EQ(FileMode(home + "/.Tallora.d/Net.Ini"), 0600u);
  EXPECT_FALSE(FileHas(home + "/.Tallora.d/tallora.log", "cannot find its application folder"));
  EXPECT_EQ(HandWord(home, "kill", "", prefix + "/bin/tallora"), 0);
  ASSERT_TRUE(installed.WaitEnd(kPatienceMs));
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
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
  ASSERT_TRUE(WaitForPort(TestLinkPort(), kPatienceMs));
  const std::string data = home + "/.Tallora.d";
  {
    std::ofstream out(data + "/OutBox/00000001.Mail");
    out << "From: alice@sat.example\nTo: bob@shore.example\nSubject: position\n\nAll well aboard.\n";
    ASSERT_TRUE(out.good());
  }
  ASSERT_NE(HandWord(home, "go"), -1);
  // The outbox empties once the server has taken the batch, and the mail
  // waiting on the server lands in alice's spool.
  EXPECT_TRUE(WaitUntil([&] {
    return MailFiles(data + "/OutBox").empty() && !MailFiles(data + "/alice").empty() && mail.Waiting("alice") == 0;
  }));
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

  ASSERT_NE(HandWord(home, "kill"), -1);
  ASSERT_TRUE(first.WaitEnd(kPatienceMs));
  EXPECT_EQ(first.exitCode, 0);
}

}  // namespace

namespace {
// Calls f for every window of the X display, at any depth.
void ForEachWindow(Display* display, const std::function<void(Window)>& f) {
  std::vector<Window> todo{DefaultRootWindow(display)};
  while (!todo.empty()) {
    Window w = todo.back();
    todo.pop_back();
    f(w);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(display, w, &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; ++i) todo.push_back(children[i]);
      if (children) XFree(children);
    }
  }
}

// A window's title as the window manager would show it (empty when none).
std::string Title(Display* display, Window w) {
  std::string title;
  for (Atom property : {XInternAtom(display, "_NET_WM_NAME", False), (Atom)XA_WM_NAME}) {
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &left,
                           &data) == Success &&
        data) {
      if (title.empty()) title.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
  }
  return title;
}

// The process that made a top-level window (its _NET_WM_PID), or -1.
long WindowPid(Display* display, Window w) {
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &left, &data) == Success &&
      data) {
    if (count == 1 && format == 32) pid = (long)*reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return pid;
}

// Calls f for every titled window of the program `pid`: window tests of other
// processes share the X display.
void ForEachWindowOf(pid_t pid, const std::function<void(Display*, Window, const std::string&)>& f) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  ForEachWindow(display, [&](Window w) {
    if (WindowPid(display, w) != (long)pid) return;
    std::string t = Title(display, w);
    if (!t.empty()) f(display, w, t);
  });
  XFlush(display);
  XCloseDisplay(display);
}

std::vector<std::string> WindowTitles(pid_t pid) {
  std::vector<std::string> titles;
  ForEachWindowOf(pid, [&](Display*, Window, const std::string& t) { titles.push_back(t); });
  return titles;
}

// Asks every window of the program titled `title` to close, as its close box does.
void CloseWindows(pid_t pid, const std::string& title) {
  ForEachWindowOf(pid, [&](Display* display, Window w, const std::string& t) {
    if (t != title) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &e);
  });
}

bool WaitForWindow(pid_t pid, const std::string& title, int ms) {
  return WaitUntil(
      [&] {
        for (const std::string& t : WindowTitles(pid))
          if (t == title) return true;
        return false;
      },
      ms);
}

// Presses `key` (with the modifiers `state`) in every window of the program
// titled `title`, as the user at its keyboard would; the key goes to that
// window whichever has the focus of the shared display. True when there was
// such a window.
bool PressKey(pid_t pid, const std::string& title, KeySym key, unsigned state = 0) {
  bool found = false;
  ForEachWindowOf(pid, [&](Display* display, Window w, const std::string& t) {
    if (t != title) return;
    found = true;
    for (int type : {KeyPress, KeyRelease}) {
      XEvent e{};
      e.xkey.type = type;
      e.xkey.display = display;
      e.xkey.window = w;
      e.xkey.root = DefaultRootWindow(display);
      e.xkey.time = CurrentTime;
      e.xkey.same_screen = True;
      e.xkey.state = state;
      e.xkey.keycode = XKeysymToKeycode(display, key);
      XSendEvent(display, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }
  });
  return found;
}

bool PressReturn(pid_t pid, const std::string& title) { return PressKey(pid, title, XK_Return); }
}  // namespace

TEST_F(ProgramTest, SetupOnAFreshHomeShowsTheSettingsSheetAloneAndEndsWithIt) {
  Program setup(home, "setup");
  ASSERT_TRUE(WaitForWindow(setup.pid, "Settings", kPatienceMs)) << "no window titled \"Settings\"";
  // Set-up mode runs the sheet alone: no main window, no dial-command port.
  for (const std::string& t : WindowTitles(setup.pid)) EXPECT_EQ(t.find("Tallora Wireless Gateway"), std::string::npos);
  EXPECT_FALSE(WaitForPort(TestDialPort(), 200));
  struct stat st;
  EXPECT_EQ(stat((home + "/.Tallora.d/Tallora.Ini").c_str(), &st), 0) << "set-up prepares the data folder";
  EXPECT_FALSE(setup.WaitEnd(200));
  // Closing the sheet ends the program, and a set-up run that went its course
  // is a success for the shell that started it.
  CloseWindows(setup.pid, "Settings");
  EXPECT_TRUE(setup.WaitEnd(kPatienceMs)) << "the program outlived its settings sheet";
  EXPECT_EQ(setup.exitCode, 0);
}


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
}  // namespace

// A program the running instance starts (here the mail program) keeps none of
// its descriptors: after the instance ends, its ports are free although the
// program still runs.
TEST_F(ProgramTest, AProgramItStartsHoldsNoneOfItsPorts) {
  const std::string script = home + "/mail program";
  const std::string pidFile = home + "/mail-program.pid";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\necho $$ > '" << pidFile << "'\nexec sleep 600\n";
  }
  chmod(script.c_str(), 0700);
  WriteSettings("[Mail]\ntoolbarmailapp=3\nmailapp=" + script + "\n");
  Program first(home);
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
  Program xmail(home, "xmail");
  ASSERT_TRUE(xmail.WaitEnd(kPatienceMs));
  int child = 0;
  WaitUntil([&] { return (child = atoi(FileText(pidFile).c_str())) > 0; });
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
  ASSERT_NE(HandWord(home, "kill"), -1);
  ASSERT_TRUE(first.WaitEnd(kPatienceMs));
  EXPECT_EQ(kill(child, 0), 0) << "the mail program should still run";
  EXPECT_TRUE(PortFree(TestDialPort()));
  EXPECT_TRUE(PortFree(TestLinkPort()));
  kill(child, SIGKILL);
}

// The single-instance port in use by another program: the start says so and
// does not run without its link.
TEST_F(ProgramTest, AStartWhosePortIsTakenSaysSoAndDoesNotRun) {
  WriteSettings("");
  int other = ListenOnLoopback(TestLinkPort());
  ASSERT_GE(other, 0);
  const std::string err = home + "/stderr.txt";
  Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, {}, err);
  // It says so (and then shows the same words in a box, before any window of
  // its own or its dial-command port).
  const std::string says =
      "Tallora cannot start: the local port " + std::to_string(TestLinkPort()) + " of its single-instance link is in use";
  EXPECT_TRUE(WaitUntil([&] { return FileText(err).find(says) != std::string::npos; })) << FileText(err);
  EXPECT_FALSE(WaitForPort(TestDialPort(), 500)) << "it ran without its link";
  // Its box closes by itself: a start from a script never waits on it for ever.
  ASSERT_TRUE(first.WaitEnd(kPatienceMs + TalloraApp::kNoticeSeconds * 1000)) << "it waits on its box";
  EXPECT_EQ(first.exitCode, 1);
  ::close(other);
}

// A single-instance lock that no start can use (a folder in its place) while
// no Tallora of this user runs: the start says why and does not run without
// it, and its box closes by itself.
TEST_F(ProgramTest, AStartWhoseLockCannotBeUsedSaysWhyAndDoesNotRun) {
  WriteSettings("");
  const std::string lock = home + "/3021";
  ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
  const std::string err = home + "/stderr.txt";
  Program first(home, "go", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, {}, err);
  const std::string says = "Tallora cannot start: its single-instance lock " + lock + " is no regular file";
  EXPECT_TRUE(WaitUntil([&] { return FileText(err).find(says) != std::string::npos; })) << FileText(err);
  EXPECT_FALSE(WaitForPort(TestDialPort(), 500)) << "it ran without its lock";
  ASSERT_TRUE(first.WaitEnd(kPatienceMs + TalloraApp::kNoticeSeconds * 1000)) << "it waits on its box";
  EXPECT_EQ(first.exitCode, 1);
  rmdir(lock.c_str());
}

// A file of the user's at the lock's name that is no lock (a document he
// keeps there, read-only or not, one whose text begins with a number that
// names no running process, an empty file or a process number with other
// rights than the toolkit gives its lock, or a link to one): the start takes
// nothing over, says why in the words it has for a folder there and does
// not run; the file keeps its text and its rights.
TEST_F(ProgramTest, ADocumentAtTheLocksNameKeepsItsTextAndTheStartSaysWhy) {
  WriteSettings("");
  const std::string lock = home + "/3021";
  const std::string invoice = "Invoice 2024-117: hull cleaning, 2 days, EUR 1,480.00 paid\n";
  const std::string numbered = "4194303 apples and 12 pears, to be collected at the harbour\n";
  const std::string target = home + "/invoice.txt";
  struct Case {
    const char* what;
    std::string text;
    unsigned rights;
    bool link;
    const char* says;
  } cases[] = {
      {"a document", invoice, 0600, false, "holds other text than a process number"},
      {"a read-only document", invoice, 0444, false, "has the rights 0444, not owner read and write only"},
      {"an empty file of 0644", "", 0644, false, "has the rights 0644, not owner read and write only"},
      {"a process number, read-only", std::string("1\0", 2), 0400, false,
       "has the rights 0400, not owner read and write only"},
      {"a text that begins with a number", numbered, 0600, false, "holds other text than a process number"},
      {"a link to a document", numbered, 0600, true, "is a symbolic link, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.link ? target : lock;
    {
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, c.text.data(), c.text.size()), (ssize_t)c.text.size());
      ::close(fd);
      ASSERT_EQ(chmod(file.c_str(), c.rights), 0);
      if (c.link) {
        ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
      }
    }
    const std::string err = home + "/stderr.txt";
    Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, {}, err);
    const std::string says = "Tallora cannot start: its single-instance lock " + lock + " " + c.says;
    EXPECT_TRUE(WaitUntil([&] { return FileText(err).find(says) != std::string::npos; })) << FileText(err);
    // Its box closes by itself; once one has, the others need not be waited for.
    if (&c != cases) kill(first.pid, SIGTERM);
    ASSERT_TRUE(first.WaitEnd(kPatienceMs + TalloraApp::kNoticeSeconds * 1000)) << "it waits on its box";
    if (&c == cases) {
      EXPECT_EQ(first.exitCode, 1);
    }
    EXPECT_EQ(FileText(file), c.text);
    EXPECT_EQ(FileMode(file), c.rights);
    struct stat st;
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
    ::unlink(lock.c_str());
    ::unlink(target.c_str());
  }
}

// An empty single-instance lock, as a run cut short while it made the file
// leaves it (the toolkit makes it 0600 with O_EXCL, then writes its number):
// the start takes it over (no running program holds it) and says so in its
// log, and a later start from a script finds the instance and hands its word
// over.
TEST_F(ProgramTest, AnEmptyLockIsTakenOverAndALaterStartFindsTheInstance) {
  WriteSettings("");
  const std::string lock = home + "/3021";
  {
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  Program first(home);
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs)) << "it did not start";
  EXPECT_EQ(FileMode(lock), 0600u);
  EXPECT_EQ(atoi(FileText(lock).c_str()), (int)first.pid) << "the lock names the running program now";
  EXPECT_TRUE(WaitUntil([&] { return FileHas(home + "/.Tallora.d/tallora.log", "was empty"); }))
      << FileText(home + "/.Tallora.d/tallora.log");
  EXPECT_EQ(HandWord(home, "kill"), 0) << "the word did not reach the running program";
  ASSERT_TRUE(first.WaitEnd(kPatienceMs));
  EXPECT_EQ(first.exitCode, 0);
}

// A start while this user's instance holds the link's port, but its lock
// does not tell so (the lock file was removed, or given other rights, while
// it runs): the start hands its word to the instance on the port and ends,
// never running beside it and never waiting on a box.
TEST_F(ProgramTest, AStartWhileThisUsersInstanceHoldsThePortHandsItsWordOver) {
  WriteSettings("[Misc]\nexitsilently=1\n");
  const std::string lock = home + "/3021";
  const struct {
    const char* what;
    std::function<void()> spoil;
  } cases[] = {
      {"the lock removed", [&] { ASSERT_EQ(::unlink(lock.c_str()), 0); }},
      {"the lock given rights 0644", [&] { ASSERT_EQ(chmod(lock.c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program first(home);
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    c.spoil();
    EXPECT_EQ(HandWord(home, "kill"), 0) << "the word did not reach the running program";
    ASSERT_TRUE(first.WaitEnd(kPatienceMs)) << "the running program did not get \"kill\"";
    EXPECT_EQ(first.exitCode, 0);
    ::unlink(lock.c_str());
  }
}

// A single-instance lock left by a run that did not end in order (a power
// cut), whose process number now names another live program of the user:
// the start takes the lock over, says so in its log and runs, and a further
// start finds it and hands its word over.
TEST_F(ProgramTest, ALeftOverLockNamingAnotherLiveProgramIsTakenOver) {
  WriteSettings("");
  const std::string lock = home + "/3021";
  {
    // This test's own process: alive, this user's, and no Tallora.
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const std::string pid = std::to_string(getpid());
    ASSERT_EQ(::write(fd, pid.c_str(), pid.size() + 1), (ssize_t)pid.size() + 1);
    ::close(fd);
  }
  Program first(home);
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs)) << "it did not start";
  EXPECT_TRUE(WaitUntil([&] {
    return FileHas(home + "/.Tallora.d/tallora.log",
                   "named process " + std::to_string(getpid()) + ", which is no running Tallora");
  })) << FileText(home + "/.Tallora.d/tallora.log");
  EXPECT_EQ(atoi(FileText(lock).c_str()), (int)first.pid) << "the lock names the running program now";
  EXPECT_EQ(HandWord(home, "kill"), 0) << "the word reached the running program";
  ASSERT_TRUE(first.WaitEnd(kPatienceMs));
  EXPECT_EQ(first.exitCode, 0);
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
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    int fd = ConnectLoopback(TestDialPort());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Ask(fd, "dialup\r\n"), "connected 7\r\n");
    EXPECT_EQ(modem.Received(), (std::vector<std::string>{"ATZ", "ATDT0000000000"}));
    kill(first.pid, sig);
    ASSERT_TRUE(first.WaitEnd(kPatienceMs));
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(modem.Received(), (std::vector<std::string>{"ATZ", "ATDT0000000000", "+++", "ATH"}));
    ::close(fd);
  }
}

// A termination signal while a modal window is open (the settings sheet over
// the main window, or the exit question) still ends the program in order: the
// window is cancelled first, so nothing is torn down under its loop.
TEST_F(ProgramTest, TerminationSignalsEndTheProgramWhileADialogIsOpen) {
  const std::string base = home;
  for (const auto& open : {std::make_pair("setup", "Settings"), std::make_pair("exit", "Really Exit?")}) {
    SCOPED_TRACE(open.first);
    home = base + "/" + open.first;
    mkdir(home.c_str(), 0700);
    WriteSettings("");
    Program first(home);
    ASSERT_TRUE(WaitForPort(TestLinkPort(), kPatienceMs));
    ASSERT_EQ(HandWord(home, open.first), 0);
    ASSERT_TRUE(WaitForWindow(first.pid, open.second, kPatienceMs)) << "no window titled \"" << open.second << "\"";
    kill(first.pid, SIGTERM);
    ASSERT_TRUE(first.WaitEnd(kPatienceMs)) << "the program outlived SIGTERM";
    EXPECT_EQ(first.exitCode, 0) << "it did not end in order";
    EXPECT_FALSE(WaitForPort(TestDialPort(), 200));
  }
}

// A notice the program raises by itself at start (its log cannot be made: a
// folder at its name; the data folder cannot take the seed's mail folders: a
// file at "Folders.mail3") names the file and why, on standard error as
// well (a start "minimized" shows no window of its own); while it is open a
// later start's word is taken, not refused as "too busy", and the program
// ends in order, the notice with it, on the word "kill" or on SIGTERM.
TEST_F(ProgramTest, ANoticeRaisedAtStartNamesTheFileAndNeverHoldsTheProgram) {
  provider.AddAccount("alice", "s3cret");
  const std::string base = home;
  struct Case {
    const char* what;
    const char* planted;  // the name in the data folder
    bool folder;          // a folder at the name, else a file
    const char* caption;
    const char* says;
    bool byWord;  // a session started and the program ended by later starts' words, else by SIGTERM
  } cases[] = {
      {"log", "tallora.log", true, "Message", "is no regular file (a folder, a FIFO or a device): it is not written",
       true},
      {"seed", "Folders.mail3", false, "Tallora", "is no folder (a file, a link, a FIFO or a device", false},
      // The settings file damaged (a name holding "/", which the toolkit reads
      // as a path): set aside, and the defaults stand where it was.
      {"settings", nullptr, false, "Tallora", "was damaged (", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    home = base + "/" + c.what;
    mkdir(home.c_str(), 0700);
    // The main window takes a title of its own, not the notice's.
    WriteSettings(std::string("[Misc]\nexitsilently=1\n[Agent]\nAppName=Boat\nCompanyName=Yard\n") +
                  (c.planted ? "" : "[Mail]\nx/y=1\n"));
    const std::string data = home + "/.Tallora.d", planted = c.planted ? data + "/" + c.planted : home + "/.Tallora";
    ASSERT_EQ(mkdir(data.c_str(), 0750), 0);
    if (c.planted && c.folder)
      ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
    else if (c.planted)
      std::ofstream(planted) << "not a folder\n";
    const std::string err = home + "/start.err";
    Program first(home, "minimized", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, {}, err);
    ASSERT_TRUE(WaitForWindow(first.pid, c.caption, kPatienceMs)) << "no notice titled \"" << c.caption << "\"";
    EXPECT_TRUE(FileHas(err, planted)) << "standard error does not name the file";
    EXPECT_TRUE(FileHas(err, c.says)) << "standard error does not say why";
    if (c.byWord) {
      // A word while the notice is open is taken: a session runs.
      EXPECT_EQ(HandWord(home, "go"), 0) << "refused while the notice is open";
      EXPECT_EQ(HandWord(home, "kill"), 0);
    } else {
      kill(first.pid, SIGTERM);
    }
    ASSERT_TRUE(first.WaitEnd(kPatienceMs)) << "the program outlived its notice";
    EXPECT_EQ(first.exitCode, 0) << "it did not end in order";
  }
}

// A later start's "exit" while the program's own notices are open (its data
// folder is a file, which the start says) ends it in order: the notices are
// closed first, then the program ends once, with status 0, its ports free and
// its single-instance lock gone. Asked "Really Exit?", Cancel leaves the
// program and its notice as they were; OK ends it. The main window's close
// box only ever puts the window away.
TEST_F(ProgramTest, ExitWhileANoticeIsOpenEndsTheProgramInOrder) {
  const std::string base = home;
  for (bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "exitsilently" : "asked");
    home = base + (silent ? "/silent" : "/asked");
    mkdir(home.c_str(), 0700);
    // The main window takes a title of its own, not the notice's.
    WriteSettings(std::string(silent ? "[Misc]\nexitsilently=1\n" : "") + "[Agent]\nAppName=Boat\nCompanyName=Yard\n");
    std::ofstream(home + "/.Tallora.d") << "not a folder\n";
    // Core X input events: the toolkit then takes a key sent to its window
    // (as it would not with its default XInput2 events).
    Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE,
                  {"GDK_CORE_DEVICE_EVENTS=1"});
    ASSERT_TRUE(WaitForWindow(first.pid, "Tallora", kPatienceMs)) << "no notice of the data folder";
    ASSERT_TRUE(WaitForPort(TestLinkPort(), kPatienceMs));
    if (!silent) {
      // The main window's close box ends nothing, the notice open or not.
      CloseWindows(first.pid, "Boat - Yard");
      EXPECT_FALSE(first.WaitEnd(300)) << "the close box ended the program";
      ASSERT_EQ(HandWord(home, "exit"), 0);
      ASSERT_TRUE(WaitForWindow(first.pid, "Really Exit?", kPatienceMs));
      CloseWindows(first.pid, "Really Exit?");
      ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> titles = WindowTitles(first.pid);
        return std::find(titles.begin(), titles.end(), "Really Exit?") == titles.end();
      }));
      EXPECT_FALSE(first.WaitEnd(300)) << "Cancel ended the program";
      EXPECT_TRUE(WaitForWindow(first.pid, "Tallora", 0)) << "Cancel closed the notice";
    }
    ASSERT_EQ(HandWord(home, "exit"), 0);
    if (!silent) {
      ASSERT_TRUE(WaitForWindow(first.pid, "Really Exit?", kPatienceMs));
      // Pressed again should the first press come before the question takes keys.
      ASSERT_TRUE(WaitUntil([&] { return !PressReturn(first.pid, "Really Exit?") || first.WaitEnd(200); }));
    }
    ASSERT_TRUE(first.WaitEnd(kPatienceMs)) << "exit did not end the program";
    EXPECT_EQ(first.exitCode, 0) << "it did not end in order";
    EXPECT_TRUE(PortFree(TestLinkPort())) << "the single-instance link still listens";
    EXPECT_TRUE(PortFree(TestDialPort())) << "the dial-command port still listens";
    struct stat st;
    EXPECT_NE(lstat((home + "/3021").c_str(), &st), 0) << "the single-instance lock was left";
  }
}

// The program's end during a session (the word "kill" of a later start, or
// SIGTERM) stops the session as what it is, not as a time-out, and its log
// ends saying what stays undone.
TEST_F(ProgramTest, TheProgramsEndDuringASessionSaysSoAndWhatStaysUndone) {
  MailProvider mail(provider);
  provider.AddAccount("alice", "s3cret");
  const std::string base = home;
  for (bool byWord : {true, false}) {
    SCOPED_TRACE(byWord ? "kill" : "SIGTERM");
    home = base + (byWord ? "/word" : "/signal");
    mkdir(home.c_str(), 0700);
    WriteSettings("[Misc]\nexitsilently=1\n[Mail]\nrunapptype=99\nconcurrency=0\n");
    // A stall that the session's own time-out ended first would prove nothing.
    ReplaceInFile(home + "/.Tallora", "xfer_timeout=7", "xfer_timeout=900");
    MailProvider::Faults f;
    f.stallUploadAfter = 20000;  // then the line carries nothing more
    mail.SetFaults(f);
    Program first(home);
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    const std::string data = home + "/.Tallora.d";
    {
      // 174 KB that bzip2 cannot shrink much.
      std::ofstream out(data + "/OutBox/Big.Mail");
      out << "From: alice@sat.example\nTo: home@land.example\nSubject: Big\n\n" << IncompressibleText(174 * 1024, 9);
      ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(HandWord(home, "go"), 0);
    ASSERT_TRUE(mail.WaitForUploadStall(kPatienceMs));
    if (byWord)
      ASSERT_EQ(HandWord(home, "kill"), 0);
    else
      kill(first.pid, SIGTERM);
    ASSERT_TRUE(first.WaitEnd(kPatienceMs));
    EXPECT_EQ(first.exitCode, 0);
    // The line's buffers may have taken the whole batch before the end: the
    // provider then takes it whole, but the mail was never acknowledged.
    const int batches = mail.UploadBatches();
    mail.ReleaseUpload();
    ASSERT_TRUE(WaitUntil([&] { return mail.PartialUpload("alice") >= 20000 || mail.UploadBatches() > batches; }))
        << "the provider's stall ended";
    const std::string log = FileText(data + "/tallora.log");
    std::string lower = log;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(lower.find("timeout"), std::string::npos) << "a time-out that was none:\n" << log;
    const std::string stopped = " Stopped because the program is ending\n";
    const std::string last = " Finished, but 1 mail stays in the outbox; any mail waiting on the server stays there.\n";
    ASSERT_NE(log.find(stopped), std::string::npos) << log;
    EXPECT_EQ(log.compare(log.size() - std::min(log.size(), last.size()), last.size(), last), 0) << log;
    EXPECT_LT(log.find(stopped), log.rfind(last));
    EXPECT_EQ(MailFiles(data + "/OutBox").size(), 1u);
  }
}

namespace {
// An X server of the test's own (Xvfb picks a free display and reports it):
// a test that ends it ends no one else's.
class PrivateDisplay {
 public:
  PrivateDisplay() { pid = StartPrivateXvfb(&number); }
  ~PrivateDisplay() { End(); }
  std::string Name() const { return ":" + number; }
  bool Up() const { return pid > 0 && !number.empty(); }
  void End() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

 private:
  pid_t pid = -1;
  std::string number;
};

// A file of /proc/<pid>, read with plain calls: the process may end while it
// is read (a stream would throw then).
std::string ProcText(pid_t pid, const char* name) {
  std::string text;
  if (FILE* f = fopen(("/proc/" + std::to_string(pid) + "/" + name).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  return text;
}

// "<pid> <name>" of each process.
std::vector<std::string> Named(const std::vector<pid_t>& pids) {
  std::vector<std::string> named;
  for (pid_t pid : pids) {
    std::string name = ProcText(pid, "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    named.push_back(std::to_string(pid) + " " + name);
  }
  return named;
}

// The processes whose environment holds `mark` (NAME=value): a program
// started with it and every program it started, wherever they now belong.
// Only what the program started carries it: the tests' world starts no
// desktop services for it (no session bus, no accessibility bus; see
// tests/main/TestMain.cpp), which would carry it too and outlive it.
std::vector<pid_t> ProcessesMarked(const std::string& mark) {
  std::vector<pid_t> found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    const pid_t pid = (pid_t)atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string env = ProcText(pid, "environ");
    size_t at = 0;
    while (at < env.size()) {
      const size_t end = std::min(env.find('\0', at), env.size());
      if (env.compare(at, end - at, mark) == 0) {
        found.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  closedir(d);
  return found;
}
}  // namespace

// With [Mail] autorestart off the session asks whether to resume what an
// earlier one kept. SIGTERM with that question open, or the display's end
// (a logout), is nobody's answer: the program ends in order, the provider
// keeps the part of the upload it holds (no fresh "xsend") or the download
// block stays where it was (no "xsvrrst"), and the next session, answered
// Yes, resumes it, sending and delivering each mail once.
TEST_F(ProgramTest, AnEndUnderTheResumeQuestionKeepsTheTransferForTheNextSession) {
  MailProvider mail(provider);
  provider.AddAccount("alice", "s3cret");
  const std::string base = home;
  const struct {
    const char* name;
    bool upload;
    bool displayLost;  // the display goes, else SIGTERM
  } cases[] = {{"upload", true, false}, {"download", false, false}, {"upload-display", true, true}};
  for (const auto& c : cases) {
    const bool upload = c.upload;
    SCOPED_TRACE(c.name);
    home = base + "/" + c.name;
    mkdir(home.c_str(), 0700);
    WriteSettings("[Misc]\nexitsilently=1\n[Mail]\nrunapptype=99\nconcurrency=0\nautorestart=0\n");
    const std::string data = home + "/.Tallora.d", log = data + "/tallora.log";
    // Mail that bzip2 cannot shrink much: the cut falls inside it (an upload
    // within the outgoing limit of 250 KB).
    const std::string big = "From: alice@sat.example\nTo: home@land.example\nSubject: Big\n\n" +
                            IncompressibleText((upload ? 240 : 400) * 1024, upload ? 11 : 12);
    const long cut = upload ? 150000 : 300000;
    MailProvider::Faults f;
    if (upload)
      f.dropUploadAfter = cut;
    else
      f.dropDownloadAfter = cut;
    mail.SetFaults(f);
    if (!upload) mail.Queue("alice", "inbound-big", big);
    const std::vector<std::string> commandsBefore = provider.Commands();
    const std::vector<long> xgetsBefore = mail.XgetOffsets();
    // What the provider saw of the earlier cases (its account is one).
    const size_t resumesBefore = mail.XsendResumes().size(), uploadedBefore = mail.Uploaded().size();
    const int batchesBefore = mail.UploadBatches();
    auto resumes = [&] {
      std::vector<long> r = mail.XsendResumes();
      r.erase(r.begin(), r.begin() + (long)resumesBefore);
      return r;
    };
    {
      PrivateDisplay display;
      ASSERT_TRUE(display.Up()) << "no X server of the test's own";
      Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE,
                    {"GDK_CORE_DEVICE_EVENTS=1", "DISPLAY=" + display.Name()});
      ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
      if (upload) {
        std::ofstream out(data + "/OutBox/Big.Mail");
        out << big;
        ASSERT_TRUE(out.good());
      }
      // The first session is cut and keeps what arrived.
      ASSERT_EQ(HandWord(home, "go"), 0);
      ASSERT_TRUE(WaitUntil([&] { return FileHas(log, " Finished"); })) << FileText(log);
      if (upload) {
        ASSERT_EQ(mail.PartialUpload("alice"), cut) << FileText(log);
      }
      // The next one asks, and the program is ended with the question open.
      ASSERT_EQ(HandWord(home, "go"), 0);
      {
        // The program's windows are on its display.
        const std::string ours = getenv("DISPLAY");
        setenv("DISPLAY", display.Name().c_str(), 1);
        const bool asked = WaitForWindow(first.pid, "Confirm", kPatienceMs);
        setenv("DISPLAY", ours.c_str(), 1);
        ASSERT_TRUE(asked) << FileText(log);
      }
      if (c.displayLost)
        display.End();
      else
        kill(first.pid, SIGTERM);
      ASSERT_TRUE(first.WaitEnd(kPatienceMs)) << "the program outlived its end";
      EXPECT_EQ(first.exitCode, 0);
      EXPECT_TRUE(FileHas(log, std::string("while the question whether to resume the previous ") +
                                   (upload ? "send" : "receive") +
                                   " transfer is open; that transfer is kept for the next session"))
          << FileText(log);
    }
    if (upload) {
      EXPECT_EQ(resumes(), std::vector<long>{-1}) << "a fresh batch went up during the end";
      EXPECT_EQ(mail.PartialUpload("alice"), cut) << "the provider dropped what it held";
      EXPECT_EQ(MailFiles(data + "/OutBox").size(), 1u);
    } else {
      const std::vector<std::string> commands = provider.Commands();
      EXPECT_EQ(std::count(commands.begin(), commands.end(), "xsvrrst\r\n"),
                std::count(commandsBefore.begin(), commandsBefore.end(), "xsvrrst\r\n"))
          << "the block was reset";
      EXPECT_TRUE(mail.HasPendingBlock("alice"));
      EXPECT_TRUE(MailFiles(data + "/alice").empty());
    }

    // The next run, answered Yes, resumes where the cut left off.
    Program next(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, {"GDK_CORE_DEVICE_EVENTS=1"});
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    ASSERT_EQ(HandWord(home, "go"), 0);
    ASSERT_TRUE(WaitForWindow(next.pid, "Confirm", kPatienceMs)) << FileText(log);
    // Yes is the default button; pressed again should the first press come
    // before the question takes keys.
    ASSERT_TRUE(WaitUntil([&] { return !PressReturn(next.pid, "Confirm"); }));
    ASSERT_TRUE(WaitUntil([&] {
      return upload ? mail.UploadBatches() == batchesBefore + 1 && MailFiles(data + "/OutBox").empty()
                    : MailFiles(data + "/alice").size() == 1 && !mail.HasPendingBlock("alice");
    })) << FileText(log);
    if (upload) {
      EXPECT_EQ(resumes(), (std::vector<long>{-1, cut}));
      ASSERT_EQ(mail.Uploaded().size(), uploadedBefore + 1);
      EXPECT_EQ(mail.Uploaded().back().data, big);
      EXPECT_TRUE(MailFiles(data + "/OutBox").empty());
    } else {
      std::vector<long> xgets = mail.XgetOffsets();
      xgets.erase(xgets.begin(), xgets.begin() + (long)xgetsBefore.size());
      EXPECT_EQ(xgets, (std::vector<long>{0, cut}));
      ASSERT_EQ(MailFiles(data + "/alice").size(), 1u);
      EXPECT_EQ(FileText(data + "/alice/" + MailFiles(data + "/alice")[0]), big);
      EXPECT_FALSE(mail.HasPendingBlock("alice"));
    }
    ASSERT_EQ(HandWord(home, "kill"), 0);
    ASSERT_TRUE(next.WaitEnd(kPatienceMs));
    EXPECT_EQ(next.exitCode, 0);
  }
}


void ProgramTest::DialUpHome(const std::string& base, const std::string& name, std::string* bin, std::string* rec) {
  home = base + "/" + name;
  mkdir(home.c_str(), 0700);
  *bin = home + "/bin";
  *rec = home + "/rec";
  mkdir(bin->c_str(), 0700);
  mkdir(rec->c_str(), 0700);
  const std::string fake = std::string(TALLORA_SOURCE_DIR) + "/tests/peers/fake-pppd";
  ASSERT_EQ(symlink(fake.c_str(), (*bin + "/pppd").c_str()), 0);
  // The lock of the serial port is one for the machine: a dial of another
  // test waits for it rather than failing.
  WriteSettings("comtimeout=600\n[Misc]\nexitsilently=1\n[Mail]\nrunapptype=99\n");
  ReplaceInFile(home + "/.Tallora", "type=0", "type=3\nconnection=Zenthar Dial-Up");
}

// A dial through the operating system's PPP link (the stand-in pppd, which
// stays "connecting") is under way when the program's end comes: SIGTERM,
// its display going (the X server is killed, as a logout does), or SIGKILL.
// The call must not stay up: no process of the program's is left, pppd
// having been asked to hang up (SIGTERM). Unless killed, the program ends in
// order: status 0, its single-instance lock and ports gone, and its log says
// why and that the dial was given up.
TEST_F(ProgramTest, AnEndDuringADialLeavesNoCallUp) {
  provider.AddAccount("alice", "s3cret");
  const std::string base = home;
  enum End { kSigterm, kDisplayLost, kSigkill };
  struct Case {
    const char* name;
    bool byWord;  // the dial began with "go" (a session), else on the dial-command port
    End end;
  } cases[] = {
      {"session-sigterm", true, kSigterm},          {"dialport-sigterm", false, kSigterm},
      {"session-display", true, kDisplayLost},      {"dialport-display", false, kDisplayLost},
      {"dialport-sigkill", false, kSigkill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bin, rec;
    ASSERT_NO_FATAL_FAILURE(DialUpHome(base, c.name, &bin, &rec));
    PrivateDisplay display;
    ASSERT_TRUE(display.Up()) << "no X server of the test's own";
    const std::string mark = "TALLORA_TEST_RUN=" + home;
    Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE,
                  {mark, "DISPLAY=" + display.Name(), "PATH=" + bin + ":" + getenv("PATH"),
                   "FAKE_PPPD_PLAN=connecting", "FAKE_PPPD_RECORD=" + rec});
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    const std::string data = home + "/.Tallora.d", log = data + "/tallora.log";
    int fd = -1;
    if (c.byWord) {
      ASSERT_EQ(HandWord(home, "go"), 0);
    } else {
      fd = ConnectLoopback(TestDialPort());
      ASSERT_GE(fd, 0);
      const std::string dial = "dialup\r\n";
      ASSERT_EQ(::send(fd, dial.data(), dial.size(), 0), (ssize_t)dial.size());
    }
    // pppd runs and says it is connecting.
    ASSERT_TRUE(WaitUntil([&] { return FileHas(rec + "/pid", "\n") && FileHas(data + "/ppp/ppp.log", "Serial connection"); },
                          kSerialPortPatienceMs))
        << FileText(log);
    const pid_t pppd = (pid_t)atoi(FileText(rec + "/pid").c_str());
    ASSERT_GT(pppd, 0);
    if (c.end == kSigterm)
      kill(first.pid, SIGTERM);
    else if (c.end == kDisplayLost)
      display.End();
    else
      kill(first.pid, SIGKILL);
    ASSERT_TRUE(first.WaitEnd(kPatienceMs)) << "the program outlived its end";
    EXPECT_TRUE(WaitUntil([&] { return ProcessesMarked(mark).empty(); }))
        << "processes of the program's are left: " << ::testing::PrintToString(Named(ProcessesMarked(mark)))
        << ", pppd " << pppd << (kill(pppd, 0) == 0 ? " among them" : " not among them");
    EXPECT_TRUE(FileHas(data + "/ppp/ppp.log", "Terminating on signal 15")) << "pppd was not asked to hang up";
    if (c.end != kSigkill) {
      EXPECT_EQ(first.exitCode, 0) << "it did not end in order";
      struct stat st;
      EXPECT_NE(lstat((home + "/3021").c_str(), &st), 0) << "the single-instance lock was left";
      EXPECT_TRUE(PortFree(TestLinkPort()));
      EXPECT_TRUE(PortFree(TestDialPort()));
      const std::string text = FileText(log);
      if (c.end == kDisplayLost) {
        EXPECT_NE(text.find("The display " + display.Name() + " went away"), std::string::npos) << text;
      }
      EXPECT_NE(text.find("The dial was given up: stopped because the program is ending."), std::string::npos)
          << text;
    }
    if (fd >= 0) ::close(fd);
    // A failed case leaves nothing running for the next.
    for (pid_t left : ProcessesMarked(mark)) kill(left, SIGKILL);
  }
}

namespace {
// A socket listening on a free port of 127.0.0.1 (its number in `port`).
int ListenOnFreeLoopbackPort(int& port) {
  int fd = ListenOnLoopback(0);
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (fd < 0 || getsockname(fd, (sockaddr*)&a, &n) != 0) return -1;
  port = ntohs(a.sin_port);
  return fd;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
    text.replace(p, from.size(), to);
}

// Whether a connection to the listening socket came, without waiting for one.
bool ConnectionCame(int listening) {
  pollfd p{listening, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}
}  // namespace

// The settings file refused once at start (one open refused with EACCES, one
// read failed with EIO) keeps its bytes: the program says so, in its log and
// a notice, and runs no session and dials nothing on the defaults in their
// place (the default connection's router and mail server stand here on
// loopback); nothing is saved over the file, also at the end. The next start
// reads it, and a session moves the mail.
TEST_F(ProgramTest, ASettingsFileRefusedAtStartKeepsItsBytesAndNothingDialsTheDefaults) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's own replacements of the system's calls come before a preloaded library";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's own replacements of the system's calls come before a preloaded library";
#endif
#endif
  MailProvider mail(provider);
  provider.AddAccount("alice", "s3cret");
  const std::string base = home;
  const struct {
    const char* name;
    FileCall call;
    int err;
  } cases[] = {{"open-eacces", FileCall::Open, EACCES}, {"read-eio", FileCall::Read, EIO}};
  // alice, a local user of earlier runs, has a crew: each Start reports the
  // crew's count to the provider's robot, as her account.
  std::string passwords, users, subAccounts;
  {
    TestEnv scratch;
    CInit().AddUser("alice", "s3cret");
    CSubAccounts crew;
    ASSERT_TRUE(crew.Add("alice", "deck", "deck-pw") && crew.Write());
    passwords = ReadFileBytes(CInit().GetPasswordFile().GetFullPath());
    users = ReadFileBytes(CInit().GetUsersFile().GetFullPath());
    subAccounts = ReadFileBytes(crew.GetSubAccFilePath().GetFullPath());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home = base + "/" + c.name;
    mkdir(home.c_str(), 0700);
    const std::string data = home + "/.Tallora.d", settings = home + "/.Tallora";
    WriteSettings("[Misc]\nexitsilently=1\n[Mail]\nrunapptype=99\n[MailFilter]\noutcutoffsize=900\n"
                  "[Tracking]\nFleetName=north\n");
    const std::string mine = FileText(settings);
    // The defaults' connection (the satellite router's dial) and mail server,
    // on loopback: whatever dials them is seen here.
    int routerPort = 0;
    const int router = ListenOnFreeLoopbackPort(routerPort);
    ASSERT_GE(router, 0);
    ASSERT_EQ(mkdir(data.c_str(), 0750), 0);
    std::string net = FileText(std::string(TALLORA_SOURCE_DIR) + "/resources/spool/Net.Ini");
    ReplaceAll(net, "mail.zenthar-sat.example=mail.zenthar-sat.example", "mail.zenthar-sat.example=127.0.0.1");
    ReplaceAll(net, "proxy.zenthar-sat.example=proxy.zenthar-sat.example", "proxy.zenthar-sat.example=127.0.0.1");
    ReplaceAll(net, "ipdialno=192.168.0.1\nipdialport=5455", "ipdialno=127.0.0.1\nipdialport=" + std::to_string(routerPort));
    ReplaceAll(net, "ipdialno=192.168.0.2", "ipdialno=127.0.0.1");
    ASSERT_TRUE(WriteFileBytes(data + "/Net.Ini", net));
    ASSERT_EQ(net.find("192.168."), std::string::npos);
    ASSERT_TRUE(WriteFileBytes(data + "/passwords.ini", passwords));
    ASSERT_TRUE(WriteFileBytes(data + "/users.ini", users));
    ASSERT_TRUE(WriteFileBytes(data + "/xsubacc.dat", subAccounts));
    const size_t uploadedBefore = mail.Uploaded().size();
    mail.Queue("alice", "inbound-" + std::string(c.name),
               "From: friend@shore.example\nTo: alice@sat.example\nSubject: ahoy\n\nFair winds.\r\n");
    const std::string report = home + "/faults", err = home + "/start.err";
    {
      Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE,
                    FileFaultEnvironment(TALLORA_FILE_FAULTS_LIB, settings, c.call, c.err, report), err);
      ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
      EXPECT_EQ(FileText(report), std::string(c.call == FileCall::Open ? "open " : "read ") + settings + " " +
                                      std::to_string(c.err) + "\n");
      // Said in a notice, on standard error and in the log.
      EXPECT_TRUE(WaitForWindow(first.pid, "Tallora", kPatienceMs)) << "no notice";
      EXPECT_TRUE(FileHas(err, "The settings file " + settings + " could not be read when Tallora started"))
          << FileText(err);
      EXPECT_TRUE(FileHas(err, strerror(c.err)));
      {
        std::ofstream out(data + "/OutBox/00000001.Mail");
        out << "From: alice@sat.example\nTo: bob@shore.example\nSubject: position\n\nAll well aboard.\n";
      }
      ASSERT_EQ(HandWord(home, "go"), 0);
      EXPECT_TRUE(WaitUntil([&] { return FileHas(data + "/tallora.log", "Finished") || ConnectionCame(router); }))
          << FileText(data + "/tallora.log");
      EXPECT_FALSE(ConnectionCame(router)) << "the defaults' router was dialled";
      EXPECT_TRUE(FileHas(data + "/tallora.log", "no session or dial runs on settings that were not read"));
      EXPECT_EQ(FileText(data + "/tallora.log").find("Opening connection"), std::string::npos);
      ASSERT_EQ(HandWord(home, "kill"), 0);
      ASSERT_TRUE(first.WaitEnd(kPatienceMs));
      EXPECT_EQ(first.exitCode, 0);
    }
    EXPECT_FALSE(ConnectionCame(router)) << "the defaults' router was dialled";
    {
      // The start says once that the settings were not saved, however many
      // of its steps tried to save them.
      const std::string log = FileText(data + "/tallora.log");
      const std::string start = log.substr(0, log.find("Attempt 1 of 1"));
      const char unsaved[] = "The settings were not saved";
      EXPECT_NE(start.find(unsaved), std::string::npos) << log;
      EXPECT_EQ(start.find(unsaved), start.rfind(unsaved)) << log;
    }
    EXPECT_EQ(mail.Waiting("alice"), 1u);
    // Nothing was made from the defaults: no crew report joined the mail.
    EXPECT_EQ(MailFiles(data + "/OutBox"), std::vector<std::string>{"00000001.Mail"});
    EXPECT_EQ(FileText(settings), mine) << "the settings file was written over";
    EXPECT_EQ(access((settings + ".damaged").c_str(), F_OK), -1);
    // The next start reads the settings: the session reaches their provider.
    {
      Program second(home);
      ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
      ASSERT_NE(HandWord(home, "go"), -1);
      EXPECT_TRUE(WaitUntil([&] {
        return MailFiles(data + "/OutBox").empty() && !MailFiles(data + "/alice").empty() && mail.Waiting("alice") == 0;
      }));
      ASSERT_NE(HandWord(home, "kill"), -1);
      ASSERT_TRUE(second.WaitEnd(kPatienceMs));
    }
    EXPECT_FALSE(ConnectionCame(router)) << "the defaults' router was dialled";
    EXPECT_TRUE(FileHas(settings, "FleetName=north"));
    // The crew report the provider's robot got came from the settings read.
    size_t reports = 0;
    const std::vector<MailProvider::Entry> uploaded = mail.Uploaded();
    for (size_t i = uploadedBefore; i < uploaded.size(); ++i) {
      const MailProvider::Entry& e = uploaded[i];
      if (e.data.find("\nSubject: Acct\n") == std::string::npos) continue;
      ++reports;
      EXPECT_NE(e.data.find("\nFrom: alice@"), std::string::npos) << e.data;
    }
    EXPECT_EQ(reports, 1u);
    ::close(router);
  }
}

namespace {
// How the program is ended while its session waits for the server's answer.
struct HeldAnswerCase {
  const char* name;
  bool displayLost;  // its display goes, else SIGTERM
};
void PrintTo(const HeldAnswerCase& c, std::ostream* os) { *os << c.name; }

class HeldAnswerEnd : public ProgramTest, public ::testing::WithParamInterface<HeldAnswerCase> {
 protected:
  void SetUp() override {
    home = std::string(TestEnv::Home().utf8_str()) + "/user-held-" + GetParam().name;
    mkdir(home.c_str(), 0700);
  }
};
}  // namespace

// Mails sent file by file, which the provider takes whole but answers only
// later than the end's own allowance, within the transfer time-out (120 s, as
// the shipped connection types have it). Ended meanwhile, the program waits
// for that answer as its log says it does, so the mails leave the outbox and
// the next session sends none of them a second time.
TEST_P(HeldAnswerEnd, TheEndWaitsForTheAnswerAndEveryMailGoesOnce) {
  const HeldAnswerCase& c = GetParam();
  MailProvider mail(provider);
  provider.AddAccount("alice", "s3cret");
  WriteSettings("[Misc]\nexitsilently=1\n[Mail]\nrunapptype=99\nconcurrency=0\nblockrestart=0\n");
  ReplaceInFile(home + "/.Tallora", "xfer_timeout=7", "xfer_timeout=120");
  const std::string data = home + "/.Tallora.d", log = data + "/tallora.log";
  const std::string resources = std::string(TALLORA_SOURCE_DIR) + "/resources";
  MailProvider::Faults f;
  f.stallUploadAfter = 0;  // the files are taken whole; the answer waits for the test
  mail.SetFaults(f);
  const int mails = 6;
  auto text = [](int i) { return "Mail " + std::to_string(i) + " of six.\n"; };
  {
    PrivateDisplay display;
    ASSERT_TRUE(display.Up()) << "no X server of the test's own";
    Program first(home, "", resources, TALLORA_EXE, {"DISPLAY=" + display.Name()});
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    for (int i = 1; i <= mails; ++i) {
      std::ofstream out(data + "/OutBox/0000000" + std::to_string(i) + ".Mail");
      out << "From: alice@sat.example\nTo: home@land.example\nSubject: " << i << "\n\n" << text(i);
      ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(HandWord(home, "go"), 0);
    ASSERT_TRUE(mail.WaitForUploadStall(kPatienceMs)) << FileText(log);
    if (c.displayLost)
      display.End();
    else
      kill(first.pid, SIGTERM);
    ASSERT_TRUE(WaitUntil([&] {
      return FileHas(log, "the session waits for the server's answer for the files already sent (at most 120 "
                          "seconds), so that nothing is sent or delivered twice");
    })) << FileText(log);
    // The answer comes after the end's own allowance: the program is still
    // there to take it.
    EXPECT_FALSE(first.WaitEnd((end_waits::kAllowanceSeconds + 5) * 1000))
        << "the end did not wait for the answer its log announced:\n" << FileText(log);
    mail.ReleaseUpload();
    ASSERT_TRUE(first.ended || first.WaitEnd(kPatienceMs)) << "the program outlived the answer";
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_TRUE(FileHas(log, "Tallora ends once the server's answer the session waits for is over")) << FileText(log);
  }
  // The next session sends what the first one left, and nothing it sent.
  Program next(home, "", resources);
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
  ASSERT_EQ(HandWord(home, "go"), 0);
  ASSERT_TRUE(WaitUntil([&] { return FileHas(log, "Mail transaction complete"); })) << FileText(log);
  EXPECT_TRUE(MailFiles(data + "/OutBox").empty());
  const std::vector<MailProvider::Entry> uploaded = mail.Uploaded();
  for (int i = 1; i <= mails; ++i) {
    const long times = std::count_if(uploaded.begin(), uploaded.end(), [&](const MailProvider::Entry& e) {
      return e.data.find(text(i)) != std::string::npos;
    });
    EXPECT_EQ(times, 1) << text(i);
  }
  ASSERT_EQ(HandWord(home, "kill"), 0);
  ASSERT_TRUE(next.WaitEnd(kPatienceMs));
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, HeldAnswerEnd,
                         ::testing::Values(HeldAnswerCase{"sigterm", false}, HeldAnswerCase{"display", true}),
                         [](const ::testing::TestParamInfo<HeldAnswerCase>& info) {
                           return std::string(info.param.name);
                         });

// Ended while its session waits for the server's answer, the program waits
// for it, but a further signal ends it at once: the user can always end it
// harder. Its log says so.
TEST_F(ProgramTest, AFurtherSignalEndsAnEndThatWaitsForTheServersAnswer) {
  MailProvider mail(provider);
  provider.AddAccount("alice", "s3cret");
  WriteSettings("[Misc]\nexitsilently=1\n[Mail]\nrunapptype=99\nconcurrency=0\nblockrestart=0\n");
  ReplaceInFile(home + "/.Tallora", "xfer_timeout=7", "xfer_timeout=600");
  const std::string data = home + "/.Tallora.d", log = data + "/tallora.log";
  MailProvider::Faults f;
  f.stallUploadAfter = 0;
  mail.SetFaults(f);
  Program first(home);
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
  {
    std::ofstream out(data + "/OutBox/00000001.Mail");
    out << "From: alice@sat.example\nTo: home@land.example\nSubject: one\n\nOne.\n";
  }
  ASSERT_EQ(HandWord(home, "go"), 0);
  ASSERT_TRUE(mail.WaitForUploadStall(kPatienceMs)) << FileText(log);
  kill(first.pid, SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return FileHas(log, "Tallora ends once the server's answer the session waits for is over"); }))
      << FileText(log);
  // The line that announces the wait says what ending it harder costs.
  EXPECT_TRUE(std::regex_search(
      FileText(log), std::regex("Tallora ends once the server's answer the session waits for is over \\(at most [0-9]+ "
                                "more seconds\\); a second SIGTERM, SIGINT or SIGHUP ends it at once, and the mails "
                                "that answer is for then go again at the next session")))
      << FileText(log);
  kill(first.pid, SIGINT);
  ASSERT_TRUE(first.WaitEnd(kPatienceMs)) << "the further signal did not end it";
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_TRUE(FileHas(log, "SIGINT came while Tallora waited to end: it ends now, without waiting further"))
      << FileText(log);
  EXPECT_TRUE(PortFree(TestDialPort()));
  EXPECT_TRUE(PortFree(TestLinkPort()));
  struct stat st;
  EXPECT_NE(lstat((home + "/3021").c_str(), &st), 0) << "the single-instance lock was left";
}

// Every way to end the program says in its log why it ends, also when no
// session runs: the signal by its name, a later start's word.
TEST_F(ProgramTest, TheLogSaysWhyTheProgramEnds) {
  const std::string base = home;
  const struct {
    const char* name;
    int signal;        // sent to the program, else
    const char* word;  // handed to it by a later start
    const char* says;
  } cases[] = {
      {"sigterm", SIGTERM, "", "Tallora ends: it received SIGTERM"},
      {"sigint", SIGINT, "", "Tallora ends: it received SIGINT"},
      {"sighup", SIGHUP, "", "Tallora ends: it received SIGHUP"},
      {"kill", 0, "kill", "Tallora ends: a later start handed it the word \"kill\""},
      {"exit", 0, "exit", "Tallora ends: a later start handed it the word \"exit\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaseHome(base, c.name);
    WriteSettings("[Misc]\nexitsilently=1\n");
    Program first(home);
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    if (c.signal)
      kill(first.pid, c.signal);
    else
      ASSERT_EQ(HandWord(home, c.word), 0);
    ASSERT_TRUE(first.WaitEnd(kPatienceMs));
    EXPECT_EQ(first.exitCode, 0);
    const std::string log = FileText(home + "/.Tallora.d/tallora.log");
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
  }
}

// A link through the operating system's PPP link whose pppd (the stand-in)
// ignores SIGTERM, with a connect script in its process group that ignores
// SIGTERM and SIGHUP as well: every way the link ends -- SIGTERM to the
// program, the word "kill", a hang-up on the dial-command port, SIGKILL of
// the program (its guard), also after signals to pppd's group that pppd
// takes for itself and lives on -- leaves nothing of pppd's group. A link that
// [DUN] leaveopen kept up after a session is hung up by the program's own
// orderly end: its log says so, and nothing of the group is left when the
// program has ended (none of it is left to the guard).
TEST_F(ProgramTest, EveryEndOfALinkEndsPppdsWholeProcessGroup) {
  provider.AddAccount("alice", "s3cret");
  const std::string base = home;
  enum End { kSigterm, kKillWord, kHangUp, kSigkill, kSignalledThenSigkill };
  const struct {
    const char* name;
    bool keptOpen;  // a session left the link up ([DUN] leaveopen), else the dial-command port holds it
    End end;
  } cases[] = {
      {"sigterm", false, kSigterm},
      {"kill", false, kKillWord},
      {"dial-port-hangup", false, kHangUp},
      {"sigkill", false, kSigkill},
      {"signalled-then-sigkill", false, kSignalledThenSigkill},
      {"kept-open-kill", true, kKillWord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bin, rec;
    ASSERT_NO_FATAL_FAILURE(DialUpHome(base, c.name, &bin, &rec));
    if (c.keptOpen) ReplaceInFile(home + "/.Tallora", "leaveopen=0", "leaveopen=1");
    // The stand-in says it uses "lo", which the program reads as up.
    // The stand-in lives on through SIGALRM as well as SIGUSR1 and SIGUSR2.
    Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE,
                  {"PATH=" + bin + ":" + getenv("PATH"), "FAKE_PPPD_PLAN=up", "FAKE_PPPD_IFACE=lo",
                   "FAKE_PPPD_TERM_SECS=hold", "FAKE_PPPD_CHILD=1", "FAKE_PPPD_LIVES_ON=ALRM",
                   "FAKE_PPPD_RECORD=" + rec});
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    const std::string log = home + "/.Tallora.d/tallora.log";
    int fd = -1;
    if (c.keptOpen) {
      const size_t byes = provider.Commands().size();
      ASSERT_EQ(HandWord(home, "go"), 0);
      // The session has logged off; the link stays up.
      ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> commands = provider.Commands();
        return commands.size() > byes && commands.back().rfind("BYE", 0) == 0;
      })) << FileText(log);
    } else {
      fd = ConnectLoopback(TestDialPort());
      ASSERT_GE(fd, 0);
      ASSERT_EQ(Ask(fd, "dialup\r\n", kSerialPortPatienceMs), "connected 7\r\n") << FileText(log);
    }
    const pid_t pppd = (pid_t)atoi(FileText(rec + "/pid").c_str());
    pid_t script = 0;
    ASSERT_TRUE(WaitUntil([&] { return (script = (pid_t)atoi(FileText(rec + "/child").c_str())) > 0; }));
    ASSERT_GT(pppd, 0);
    ASSERT_EQ(getpgid(script), pppd) << "the connect script is not in pppd's group";
    switch (c.end) {
      case kSigterm:
        kill(first.pid, SIGTERM);
        break;
      case kKillWord:
        ASSERT_EQ(HandWord(home, "kill"), 0);
        break;
      case kHangUp:
        EXPECT_EQ(Ask(fd, "hangup\r\n"), "disconnected\r\n");
        break;
      case kSignalledThenSigkill:
        // Its guard is a member of the group and has each too once pppd
        // has noted it; one at a time, as a shell may miss one of several
        // that come together.
        for (const auto& sig : {std::make_pair(SIGUSR1, "USR1"), std::make_pair(SIGUSR2, "USR2"),
                                std::make_pair(SIGALRM, "ALRM")}) {
          kill(-pppd, sig.first);
          ASSERT_TRUE(WaitUntil([&] { return FileHas(rec + "/signals", sig.second); }))
              << sig.second << ": " << FileText(rec + "/signals");
        }
        kill(first.pid, SIGKILL);
        break;
      case kSigkill:
        kill(first.pid, SIGKILL);
        break;
    }
    if (c.end != kHangUp) {
      ASSERT_TRUE(first.WaitEnd(kPatienceMs)) << "the program outlived its end";
    }
    if (c.keptOpen) {
      // Hung up in order by the program itself, before it ended.
      EXPECT_TRUE(FileHas(log, "Hanging up the PPP link: the program is ending")) << FileText(log);
      EXPECT_EQ(LiveMembersOfGroup(pppd), std::vector<std::string>{}) << "left to the guard";
    }
    std::vector<std::string> left;
    EXPECT_TRUE(WaitUntil([&] { return (left = LiveMembersOfGroup(pppd)).empty(); }))
        << "left of pppd's group: " << ::testing::PrintToString(left);
    if (c.end == kHangUp) {
      ASSERT_EQ(HandWord(home, "kill"), 0);
      ASSERT_TRUE(first.WaitEnd(kPatienceMs));
    }
    if (c.end != kSigkill && c.end != kSignalledThenSigkill) {
      EXPECT_EQ(first.exitCode, 0);
    }
    if (fd >= 0) ::close(fd);
    // A failed case leaves nothing running for the next.
    if (!LiveMembersOfGroup(pppd).empty()) kill(-pppd, SIGKILL);
  }
}

namespace {
// The program was told to end with `name` (the log's name of its link) up:
// before the end waits for its hang-up, the log says how long that may take,
// and by the program's own clock (its log's stamps) the hang-up is over
// within it; a further signal (SIGINT, `again`) once it waits ends it at
// once (the program ends within the second it took the signal), the log
// saying what may be left up.
void ExpectTheEndToKeepTheBoundItsLogGave(Program& first, const std::string& log, const std::string& name,
                                          bool again) {
  const std::string announced = "Hanging up " + name + ": the program is ending (at most ";
  const std::string waits = "Tallora ends once the hang-up of " + name + " is over (at most ";
  ASSERT_TRUE(WaitUntil([&] { return FileHas(log, waits); })) << FileText(log);
  std::string text = FileText(log);
  ASSERT_NE(text.find(announced), std::string::npos) << text;
  EXPECT_LT(text.find(announced), text.find(waits)) << "the end waited before the bound was said";
  const int bound = atoi(text.c_str() + text.find(waits) + waits.size());
  ASSERT_GT(bound, 0) << text;
  // One bound, said the same: the end gives no more than the hang-up said.
  EXPECT_LE(bound, atoi(text.c_str() + text.find(announced) + announced.size())) << text;
  if (again) {
    kill(first.pid, SIGINT);
    ASSERT_TRUE(first.WaitEnd(kPatienceMs));
    text = FileText(log);
    EXPECT_NE(text.find("The hang-up of " + name + " was given up (a further signal came): " + name +
                        " may still be up; to end it, "),
              std::string::npos)
        << text;
    const int ended = LogSecondsBetween(text, "SIGINT came while Tallora waited to end", "Tallora ended");
    EXPECT_GE(ended, 0) << text;
    EXPECT_LE(ended, 1) << "the further signal did not end the wait\n" << text;
  } else {
    ASSERT_TRUE(first.WaitEnd(kPatienceMs));
    EXPECT_EQ(first.exitCode, 0);
    text = FileText(log);
    // The hang-up's end, however it went.
    const size_t over = text.find("The hang-up of " + name + " failed") != std::string::npos
                            ? text.find("The hang-up of " + name + " failed")
                            : text.find(" is hung up.", text.find(waits));
    ASSERT_NE(over, std::string::npos) << text;
    const int took = LogSecondsBetween(text, waits, text.substr(over, text.find('\n', over) - over));
    EXPECT_GE(took, 0) << text;
    EXPECT_LE(took, bound) << "the hang-up outlasted the bound the end gave it\n" << text;
  }
}
}  // namespace

// The program ends (SIGTERM) while the dial-command port holds a link whose
// device stops answering: the modem answers nothing, the router nothing,
// pppd ignores SIGTERM. Before it waits for the hang-up, the log says how
// long that may take, and the program has ended within it; a further signal
// (SIGINT) once it waits ends it at once, the log saying what may be left
// up. Nothing of pppd's outlives the program either way.
TEST_F(ProgramTest, AnEndWithADeviceThatStopsAnsweringKeepsTheBoundItsLogGave) {
  provider.AddAccount("alice", "s3cret");
  const std::string base = home;
  enum Kind { kModem, kRouter, kPPP };
  const struct {
    const char* name;
    Kind kind;
    bool again;  // a further signal while the end waits
  } cases[] = {
      {"modem", kModem, false},   {"modem-again", kModem, true}, {"router", kRouter, false},
      {"router-again", kRouter, true}, {"ppp", kPPP, false},      {"ppp-again", kPPP, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestModem modem;
    modem.On("ATZ", {"OK"});
    modem.On("ATDT", {"CONNECT"});
    TestRouter router;
    std::vector<std::string> env;
    std::string bin, rec;
    std::string name;
    if (c.kind == kPPP) {
      ASSERT_NO_FATAL_FAILURE(DialUpHome(base, c.name, &bin, &rec));
      env = {"PATH=" + bin + ":" + getenv("PATH"), "FAKE_PPPD_PLAN=up", "FAKE_PPPD_IFACE=lo",
             "FAKE_PPPD_TERM_SECS=hold", "FAKE_PPPD_RECORD=" + rec};
      name = "the PPP link";
    } else {
      CaseHome(base, c.name);
      const int port = c.kind == kModem ? modem.Port() : router.Port();
      WriteSettings("ipdialoverride=1\nipdialaddr=127.0.0.1\nipdialport=" + std::to_string(port) +
                    "\n[Misc]\nexitsilently=1\n");
      ReplaceInFile(home + "/.Tallora", "type=0", c.kind == kModem ? "type=2" : "type=1");
      name = c.kind == kModem ? "the modem's call" : "the router's satellite call";
    }
    const std::string log = home + "/.Tallora.d/tallora.log";
    Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, env);
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    int fd = ConnectLoopback(TestDialPort());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Ask(fd, "dialup\r\n", c.kind == kPPP ? kSerialPortPatienceMs : kPatienceMs), "connected 7\r\n")
        << FileText(log);
    router.silent = true;
    const pid_t pppd = c.kind == kPPP ? (pid_t)atoi(FileText(rec + "/pid").c_str()) : 0;
    kill(first.pid, SIGTERM);
    ASSERT_NO_FATAL_FAILURE(ExpectTheEndToKeepTheBoundItsLogGave(first, log, name, c.again));
    if (!c.again) {
      EXPECT_FALSE(FileHas(log, "was given up")) << FileText(log);
    }
    if (pppd > 0) {
      std::vector<std::string> left;
      EXPECT_TRUE(WaitUntil([&] { return (left = LiveMembersOfGroup(pppd)).empty(); }))
          << "left of pppd's group: " << ::testing::PrintToString(left);
    }
    EXPECT_TRUE(PortFree(TestDialPort()));
    ::close(fd);
    if (pppd > 0 && !LiveMembersOfGroup(pppd).empty()) kill(-pppd, SIGKILL);
  }
}

// The program ends (SIGTERM, or its display gone) while a session's dial
// waits for a modem or a router that has stopped answering (the number
// unanswered; the router in "Connecting", then silent): the dial is given up
// at once and says so, the log says how long the hang-up may take before
// the end waits for it, and the program has ended within that, its ports
// free; a further signal once it waits ends it at once.
TEST_F(ProgramTest, AnEndDuringADialOfADeviceThatStopsAnsweringKeepsTheBoundItsLogGave) {
  provider.AddAccount("alice", "s3cret");
  const std::string base = home;
  enum Kind { kModem, kRouter };
  const struct {
    const char* name;
    Kind kind;
    bool displayLost;  // else SIGTERM
    bool again;        // a further signal while the end waits
  } cases[] = {
      {"modem-sigterm", kModem, false, false},   {"modem-display", kModem, true, false},
      {"modem-again", kModem, false, true},      {"router-sigterm", kRouter, false, false},
      {"router-display", kRouter, true, false},  {"router-again", kRouter, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestModem modem;
    modem.On("ATZ", {"OK"});  // neither the number nor the hang-up is answered
    TestRouter router;
    router.statesAfterConnect = {1};
    CaseHome(base, c.name);
    WriteSettings("ipdialoverride=1\nipdialaddr=127.0.0.1\nipdialport=" +
                  std::to_string(c.kind == kModem ? modem.Port() : router.Port()) + "\n[Misc]\nexitsilently=1\n");
    ReplaceInFile(home + "/.Tallora", "type=0", c.kind == kModem ? "type=2" : "type=1");
    const std::string name = c.kind == kModem ? "the modem's call" : "the router's satellite call";
    const std::string log = home + "/.Tallora.d/tallora.log";
    PrivateDisplay display;
    ASSERT_TRUE(display.Up()) << "no X server of the test's own";
    Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE,
                  {"DISPLAY=" + display.Name()});
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    ASSERT_EQ(HandWord(home, "go"), 0);
    auto dialling = [&] {
      if (c.kind == kRouter) return !router.Requests(4, 4).empty();
      for (const std::string& line : modem.Received())
        if (line.rfind("ATDT", 0) == 0) return true;
      return false;
    };
    ASSERT_TRUE(WaitUntil(dialling)) << FileText(log);
    router.silent = true;
    if (c.displayLost)
      display.End();
    else
      kill(first.pid, SIGTERM);
    ASSERT_NO_FATAL_FAILURE(ExpectTheEndToKeepTheBoundItsLogGave(first, log, name, c.again));
    EXPECT_TRUE(FileHas(log, "The dial was given up: stopped because the program is ending.")) << FileText(log);
    if (!c.again) {
      EXPECT_TRUE(FileHas(log, "ERROR: The hang-up of " + name + " failed: " + name + " may still be up; to end it, "))
          << FileText(log);
    }
    EXPECT_TRUE(PortFree(TestDialPort()));
    EXPECT_TRUE(PortFree(TestLinkPort()));
  }
}

namespace {
size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return (size_t)std::count(lines.begin(), lines.end(), line);
}

// The process id of the first line of the stand-in browser's record whose
// fields after the id are exactly `fields` ("|a|b"), or -1.
int RecordedBrowser(const std::string& record, const std::string& fields) {
  std::istringstream in(FileText(record));
  std::string line;
  while (std::getline(in, line)) {
    const size_t bar = line.find('|');
    if (bar != std::string::npos && line.substr(bar) == fields) return atoi(line.c_str());
  }
  return -1;
}

// Asks the program `pid` (its home `home`) for a web session online, as the
// user does: the word "brisko", then "Yes" (the default button) to the
// question. True once the question was answered. `display` names the
// program's X display when it is not the test's.
bool AskForWebSessionOnline(pid_t pid, const std::string& home, const std::string& display = "") {
  if (HandWord(home, "brisko") != 0) return false;
  const std::string ours = getenv("DISPLAY");
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  const bool answered = WaitForWindow(pid, "Confirm Browse Online", kPatienceMs) &&
                        WaitUntil([&] { return !PressReturn(pid, "Confirm Browse Online"); });
  setenv("DISPLAY", ours.c_str(), 1);
  return answered;
}

// Starts the web session online (AskForWebSessionOnline): the process id of
// the session's browser once it runs on the session's profile, or -1.
// Its first argument is the start script's path, or `first` when given.
int StartWebSessionOnline(pid_t pid, const std::string& home, const std::string& record,
                          const std::string& display = "", const std::string& first = "") {
  if (!AskForWebSessionOnline(pid, home, display)) return -1;
  const std::string data = home + "/.Tallora.d";
  const std::string fields = "|" + (first.empty() ? data + "/firefox-esr/firefox-esr" : first) + "|-profile|" + data +
                             "/firefox-esr/profile.Brisko";
  int browser = -1;
  WaitUntil([&] { return (browser = RecordedBrowser(record, fields)) > 0; });
  return browser;
}

// How a test ends the program `pid` (its home `home`): a later start's word,
// or a signal.
enum class Ending { kExitWord, kKillWord, kSigterm, kSigkill };
void EndTheProgram(pid_t pid, const std::string& home, Ending end) {
  switch (end) {
    case Ending::kExitWord:
      EXPECT_EQ(HandWord(home, "exit"), 0);
      break;
    case Ending::kKillWord:
      EXPECT_EQ(HandWord(home, "kill"), 0);
      break;
    case Ending::kSigterm:
      kill(pid, SIGTERM);
      break;
    case Ending::kSigkill:
      kill(pid, SIGKILL);
      break;
  }
}

// The process that holds the profile folder as the browser does (a write
// lock on its ".parentlock"), or -1.
int ProfileHolder(const std::string& profile) {
  const int fd = ::open((profile + "/.parentlock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  const bool told = fcntl(fd, F_GETLK, &held) == 0;
  ::close(fd);
  return told && held.l_type != F_UNLCK ? (int)held.l_pid : -1;
}

// The user quits the session's browser (the stand-in recording into
// `record`): the session logs off.
void QuitTheSessionsBrowser(TestProvider& provider, const std::string& record) {
  const size_t byes = Count(provider.Commands(), "BYE\r\n");
  std::ofstream(record + ".stop") << "";
  EXPECT_TRUE(WaitUntil([&] { return Count(provider.Commands(), "BYE\r\n") > byes; })) << "the session runs on";
}
}  // namespace

void ProgramTest::WebSessionHome(const std::string& base, const std::string& name, const std::string& extra,
                                 std::vector<std::string>* env, std::string* record, bool wrapped) {
  home = base + "/" + name;
  mkdir(home.c_str(), 0700);
  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(selfLength, 0);
  self[selfLength] = '\0';
  const std::string bin = home + "/bin";
  *record = home + "/browsers.txt";
  mkdir(bin.c_str(), 0700);
  if (wrapped) {
    ASSERT_TRUE(WriteFileBytes(bin + "/firefox-esr", "#!/bin/sh\nexec '" + std::string(self) + "' \"$@\"\n"));
    ASSERT_EQ(chmod((bin + "/firefox-esr").c_str(), 0700), 0);
  } else {
    ASSERT_EQ(symlink(self, (bin + "/firefox-esr").c_str()), 0);
  }
  WriteSettings("[Misc]\nexitsilently=1\n[Mail]\nrunapptype=99\n" + extra);
  *env = {"GDK_CORE_DEVICE_EVENTS=1", "PATH=" + bin + ":" + getenv("PATH"), std::string(STANDIN_ENV) + "=" + *record};
}

// The web session's browser (this test program standing in for it) starts
// itself again, as the browser's own restart does: a new process, only the
// start script's path on its command line, its profile in its environment.
// The session stays up with it (it keeps logging in again at each of its
// passes: the provider closes every web login's connection, and [Brisko]
// persist makes the link again); it ends when the user quits that browser,
// and the program's end ends that browser, also when the program is killed
// (its guard does). The same when the browser's name first on the PATH is a
// script that hands over to the browser: the browser is known by what its
// process runs.
TEST_F(ProgramTest, TheWebSessionStaysWithABrowserThatStartedItselfAgain) {
  provider.AddAccount("alice", "s3cret");
  // Each login's connection is closed once answered, up to the one numbered
  // `keepFrom`, whose connection is kept.
  std::atomic<size_t> logins{0}, keepFrom{SIZE_MAX};
  const TestProvider::Handler login = provider.HandlerFor("login");
  provider.On("login", [login, &logins, &keepFrom](TestProvider::Conn& c, const std::string& line) {
    const size_t number = ++logins;
    login(c, line);
    if (number < keepFrom) c.Close();
  });
  const std::string base = home;
  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(selfLength, 0);
  self[selfLength] = '\0';
  const struct {
    const char* name;
    bool quitFirst;  // the user quits the browser before the program ends
    Ending end;
    bool wrapped;  // started through a script of the user's first on the PATH
  } cases[] = {{"quit", true, Ending::kKillWord, false},
               {"kill", false, Ending::kKillWord, false},
               {"sigkill", false, Ending::kSigkill, false},
               {"wrapped-kill", false, Ending::kKillWord, true},
               {"wrapped-sigkill", false, Ending::kSigkill, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keepFrom = SIZE_MAX;
    std::vector<std::string> env;
    std::string record;
    ASSERT_NO_FATAL_FAILURE(WebSessionHome(base, c.name, "[Brisko]\npersist=1\n", &env, &record, c.wrapped));
    Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, env);
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    const std::string data = home + "/.Tallora.d", log = data + "/tallora.log";
    // The script hands over under the browser's own name.
    const std::string name = c.wrapped ? std::string(self) : data + "/firefox-esr/firefox-esr";
    const int browser = StartWebSessionOnline(first.pid, home, record, "", name);
    ASSERT_GT(browser, 0) << FileText(log);
    // It restarts once it has run a while, as the browser does: it holds
    // its profile, and the session has made a pass since.
    ASSERT_TRUE(WaitUntil([&] { return ProfileHolder(data + "/firefox-esr/profile.Brisko") == browser; }));
    const size_t held = logins;
    ASSERT_TRUE(WaitUntil([&] { return logins > held; })) << "the session ended";
    std::ofstream(record + ".restart") << "";
    int again = -1;
    ASSERT_TRUE(WaitUntil([&] { return (again = RecordedBrowser(record, "|" + name)) > 0 && kill(browser, 0) != 0; }))
        << "the browser did not start again";
    // Two passes of the session after the first browser ended (each makes
    // its link again): it stays; the link of the third is kept.
    const size_t before = logins;
    keepFrom = before + 3;
    EXPECT_TRUE(WaitUntil([&] { return logins >= before + 3; })) << "the session ended";
    EXPECT_EQ(0, kill(again, 0));
    // The session logs off once that browser is gone.
    if (c.quitFirst) QuitTheSessionsBrowser(provider, record);
    EndTheProgram(first.pid, home, c.end);
    ASSERT_TRUE(first.WaitEnd(kPatienceMs)) << "the program outlived its end";
    EXPECT_TRUE(WaitUntil([&] { return kill(again, 0) != 0; })) << "the browser outlived the program";
    if (kill(again, 0) == 0) kill(again, SIGKILL);
  }
}

// The session's browser (this test program standing in for it) opens
// programs of the user's, which land in its process group: a program for a
// file ("open with"), and the user's own browser on another profile (as the
// browser's profile manager launches one); each ignores SIGTERM and records
// every one it gets. However the program ends -- the user quits the
// session's browser and then says "exit", "exit" while it browses, SIGTERM,
// SIGKILL (the program's guard ends the browser) -- the session's browser
// ends, and once the guard is gone too both of the user's programs still
// run and got no signal.
TEST_F(ProgramTest, TheProgramsEndEndsTheSessionsBrowserAndNothingItOpened) {
  provider.AddAccount("alice", "s3cret");
  const std::string base = home;
  const struct {
    const char* name;
    bool quitFirst;  // the user quits the session's browser before the program ends
    Ending end;
  } cases[] = {{"quit-then-exit", true, Ending::kExitWord},
               {"exit", false, Ending::kExitWord},
               {"sigterm", false, Ending::kSigterm},
               {"sigkill", false, Ending::kSigkill}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env;
    std::string record;
    ASSERT_NO_FATAL_FAILURE(WebSessionHome(base, c.name, "", &env, &record));
    Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, env);
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    const std::string data = home + "/.Tallora.d", log = data + "/tallora.log";
    const int browser = StartWebSessionOnline(first.pid, home, record);
    ASSERT_GT(browser, 0) << FileText(log);
    std::vector<pid_t> guards;
    EXPECT_TRUE(WaitUntil([&] { return !(guards = RunningChildrenNamed(first.pid, "tallora-guard")).empty(); }))
        << "the browser runs unguarded";
    const std::string own = home + "/my-profile";
    mkdir(own.c_str(), 0700);
    struct Opened {
      const char* what;
      std::vector<std::string> argv;
      int pid;
    } opened[] = {
        {"a program it opened for the user", {"viewer", home + "/download.pdf", STANDIN_IGNORES_TERM}, -1},
        {"the user's browser on another profile",
         {data + "/firefox-esr/firefox-esr", "-profile", own, STANDIN_IGNORES_TERM},
         -1},
    };
    for (Opened& o : opened) {
      std::string lines, fields;
      for (const std::string& a : o.argv) {
        lines += a + "\n";
        fields += "|" + a;
      }
      // Whole when the browser sees it.
      std::ofstream(record + ".part") << lines;
      ASSERT_EQ(0, rename((record + ".part").c_str(), (record + ".start").c_str()));
      ASSERT_TRUE(WaitUntil([&] { return (o.pid = RecordedBrowser(record, fields)) > 0; })) << o.what;
      EXPECT_EQ(browser, getpgid(o.pid)) << o.what << " is not in the browser's process group";
    }
    // The session logs off once its browser is gone; the user's programs hold no session.
    if (c.quitFirst) QuitTheSessionsBrowser(provider, record);
    EndTheProgram(first.pid, home, c.end);
    ASSERT_TRUE(first.WaitEnd(kPatienceMs)) << "the program outlived its end";
    if (c.end != Ending::kSigkill) {
      EXPECT_EQ(first.exitCode, 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(browser); })) << "the session's browser outlived the program";
    EXPECT_TRUE(WaitUntil([&] {
      for (pid_t g : guards)
        if (ProcessRuns(g)) return false;
      return true;
    })) << "the guard runs on";
    for (const Opened& o : opened) {
      EXPECT_TRUE(ProcessRuns(o.pid)) << o.what << " was ended";
      EXPECT_EQ(FileText(record).find(std::to_string(o.pid) + "|TERM"), std::string::npos)
          << o.what << " got SIGTERM";
    }
    std::ofstream(record + ".user-stop") << "";
    for (const Opened& o : opened)
      if (!WaitUntil([&] { return !ProcessRuns(o.pid); })) kill(o.pid, SIGKILL);
  }
}

// The provider ends the web session's connection (it closes every web
// login's connection once answered), as a server does that drops its
// clients; with [Brisko] persist on, the session makes it again at each pass
// and the server closes that one too. The session runs on while its browser
// does, and its log says that the connection was lost. Every way to end the
// program (the word "kill", SIGTERM, the word "exit" with exitsilently=1, its
// display going) then ends it in order, the browser with it: the session's
// goodbye finds no connection, and its failure goes to the log, never into a
// box that would hold the program.
TEST_F(ProgramTest, AnEndWhileTheServerHasClosedTheWebSessionsConnectionIsHeldByNoNotice) {
  provider.AddAccount("alice", "s3cret");
  std::atomic<size_t> logins{0};
  const TestProvider::Handler login = provider.HandlerFor("login");
  provider.On("login", [login, &logins](TestProvider::Conn& c, const std::string& line) {
    login(c, line);
    c.Close();
    ++logins;
  });
  const std::string base = home;
  enum End { kKillWord, kSigterm, kExitWord, kDisplayLost };
  const struct {
    const char* name;
    bool persist;
    End end;
  } cases[] = {{"persist-kill", true, kKillWord},
               {"persist-sigterm", true, kSigterm},
               {"kill", false, kKillWord},
               {"exit", false, kExitWord},
               {"display", true, kDisplayLost}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env;
    std::string record;
    ASSERT_NO_FATAL_FAILURE(
        WebSessionHome(base, c.name, std::string("[Brisko]\npersist=") + (c.persist ? "1" : "0") + "\n", &env, &record));
    std::unique_ptr<PrivateDisplay> display;
    if (c.end == kDisplayLost) {
      display.reset(new PrivateDisplay);
      ASSERT_TRUE(display->Up()) << "no X server of the test's own";
      env.push_back("DISPLAY=" + display->Name());
    }
    Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, env);
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    const std::string log = home + "/.Tallora.d/tallora.log";
    const size_t before = logins;
    const int browser = StartWebSessionOnline(first.pid, home, record, display ? display->Name() : "");
    ASSERT_GT(browser, 0) << FileText(log);
    EXPECT_TRUE(WaitUntil([&] {
      return FileHas(log, c.persist ? "connection to the server was lost: the session connects and logs in again"
                                    : "connection to the server was lost: without persistent connections it is not "
                                      "made again");
    })) << FileText(log);
    // With persist on, the session has made its connection again (and lost
    // it again) before the end comes.
    ASSERT_TRUE(WaitUntil([&] { return logins >= before + (c.persist ? 2 : 1); })) << FileText(log);
    switch (c.end) {
      case kKillWord:
        EXPECT_EQ(HandWord(home, "kill"), 0);
        break;
      case kSigterm:
        kill(first.pid, SIGTERM);
        break;
      case kExitWord:
        EXPECT_EQ(HandWord(home, "exit"), 0);
        break;
      case kDisplayLost:
        display->End();
        break;
    }
    const bool ended = first.WaitEnd(kPatienceMs);
    EXPECT_TRUE(ended) << "the program outlived its end; its windows: "
                       << ::testing::PrintToString(WindowTitles(first.pid)) << "\n" << FileText(log);
    if (!ended) {
      // A later start's "kill" is taken whatever box is open.
      EXPECT_EQ(HandWord(home, "kill"), 0) << "a later kill was refused";
      EXPECT_TRUE(first.WaitEnd(kPatienceMs)) << "the program outlived a later kill";
    }
    EXPECT_EQ(first.exitCode, 0) << "it did not end in order";
    EXPECT_TRUE(WaitUntil([&] { return kill(browser, 0) != 0; })) << "the browser outlived the program";
    const std::string text = FileText(log);
    const size_t goodbye = text.find("its goodbye cannot reach the server");
    EXPECT_NE(goodbye, std::string::npos) << text;
    // The goodbye's failure (the server's close, or a broken pipe, as the
    // line's timing has it) is in the log.
    EXPECT_NE(text.find("Connection failed: ", goodbye == std::string::npos ? 0 : goodbye), std::string::npos) << text;
    if (kill(browser, 0) == 0) kill(browser, SIGKILL);
  }
}

// A notice the program raises by itself (the web session's report that the
// server refused its login) takes a later start's "kill", which ends the
// program in order, the notice with it. The failure is in the log as well.
TEST_F(ProgramTest, ALaterKillIsTakenWhileANoticeOfTheProgramsOwnIsOpen) {
  provider.AddAccount("alice", "s3cret");
  provider.RefuseLogin(true);
  std::vector<std::string> env;
  std::string record;
  ASSERT_NO_FATAL_FAILURE(WebSessionHome(home, "web", "", &env, &record));
  Program first(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, env);
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
  const std::string log = home + "/.Tallora.d/tallora.log";
  ASSERT_TRUE(AskForWebSessionOnline(first.pid, home));
  ASSERT_TRUE(WaitForWindow(first.pid, "Message", kPatienceMs)) << FileText(log);
  EXPECT_TRUE(FileHas(log, "Connection failed: ERROR: Invalid user name or password")) << FileText(log);
  EXPECT_EQ(HandWord(home, "kill"), 0) << "refused while the notice is open";
  EXPECT_TRUE(first.WaitEnd(kPatienceMs)) << "the program outlived the word";
  EXPECT_EQ(first.exitCode, 0) << "it did not end in order";
  provider.RefuseLogin(false);
}

namespace {

// The real browser, in a private network (support/PrivateNetwork.h) with a
// stand-in of the provider's web proxy at the port of the maximum
// compression and a web server of the local network at its address,
// driven by the user's keys and clicks on an X server of the test's own.
class RealBrowserWorld {
 public:
  explicit RealBrowserWorld(HttpPeer::Pages proxied, HttpPeer::Pages local = nullptr)
      : proxy("127.0.0.1", BriskoPortNum(BRISKO_MAXIMUM), std::move(proxied)),
        lan(PrivateNetwork::kLanAddress, 80, local ? std::move(local) : [](const std::string&, std::string*) {
          return false;
        }) {}

  // Brings the network up, with the stand-ins listening, for the provider's
  // account "alice" (ASSERT_NO_FATAL_FAILURE).
  void Up(TestProvider& provider) {
    std::string why;
    ASSERT_TRUE(network.Up(&why)) << why;
    ASSERT_TRUE(proxy.Ok() && lan.Ok());
    ASSERT_FALSE(Installed().empty()) << "firefox-esr is not installed (scripts/setup.sh test installs it)";
    provider.AddAccount("alice", "s3cret");
  }

  // The browser the system installed (found on the system's PATH).
  static std::string Installed() {
    std::istringstream path(getenv("PATH") ? getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');)
      if (!dir.empty() && access((dir + "/firefox-esr").c_str(), X_OK) == 0) return dir + "/firefox-esr";
    return "";
  }

  // What left a program here that is neither the browser's request to the
  // proxy or the local network (where `browsed`) nor the program's own talk
  // with the provider, its local ports and its status datagrams.
  std::vector<std::string> AroundTheProxy(int providerPort, bool browsed = true) {
    std::vector<std::string> around;
    for (const PrivateNetwork::Packet& p : network.Packets()) {
      const bool local = p.to == "127.0.0.1";
      const bool page = browsed && ((local && p.port == proxy.Port()) ||
                                    (p.to == PrivateNetwork::kLanAddress && p.port == 80));
      const bool ours = p.tcp ? page || (local && (p.port == providerPort || p.port == TestDialPort() ||
                                                   p.port == TestLinkPort()))
                              : local && p.port == LocalPort(kStatusPort);
      if (!ours) around.push_back(p.Text());
    }
    return around;
  }

  // Whether the recorder saw a connection asked of 127.0.0.1 at `port`.
  bool Saw(int port) {
    for (const PrivateNetwork::Packet& p : network.Packets())
      if (p.tcp && p.to == "127.0.0.1" && p.port == port) return true;
    return false;
  }

  PrivateNetwork network;
  HttpPeer proxy;
  HttpPeer lan;
};

// A page titled `title` (the browser's window shows it) with `inside` as
// its body.
std::string Page(const std::string& title, const std::string& inside) {
  return "<html><head><link rel=\"icon\" href=\"data:,\"><title>" + title + "</title></head><body>" + inside +
         "</body></html>";
}
// A page that is one link to `to`, over the whole window.
// Its title says " ready" once it has loaded (and the browser takes clicks
// on it).
std::string LinkPage(const std::string& title, const std::string& to, const std::string& more = "") {
  return Page(title, "<a href=\"" + to + "\" style=\"display:block;position:fixed;left:0;top:0;right:0;bottom:0\">" +
                         title + "</a>" + more + "<script>addEventListener('load', () => { document.title = '" +
                         title + " ready'; });</script>");
}
// A page whose title says whether it has the keyboard ("<title> in") or
// not ("<title> out"): what the user types goes to the browser's address
// bar only once the page has let the keys go. Its lowest fifth is a link to
// `to`.
std::string FocusPage(const std::string& title, const std::string& to) {
  const std::string say = "document.title = '" + title + "' + ";
  return Page(title, "<a href=\"" + to + "\" style=\"display:block;position:fixed;left:0;top:80%;right:0;bottom:0\">" +
                         to + "</a><script>addEventListener('load', () => { " + say +
                         "(document.hasFocus() ? ' in' : ' out'); }); addEventListener('focus', () => { " + say +
                         "' in'; }); addEventListener('blur', () => { " + say + "' out'; });</script>");
}
// A page that goes on to `to` by script once it is loaded.
std::string ScriptPage(const std::string& title, const std::string& to) {
  return Page(title, "<script>addEventListener('load', () => { location.href = '" + to + "'; });</script>");
}

// The main window of the program `pid` whose title ends as `title` does
// (" — Mozilla Firefox" after a page's title), once it shows one: its middle
// on the screen; false when it showed none within ms.
bool WaitForTitle(pid_t pid, const std::string& title, int ms, int* x = nullptr, int* y = nullptr) {
  return WaitUntil(
      [&] {
        bool found = false;
        ForEachWindowOf(pid, [&](Display* display, Window w, const std::string& t) {
          if (found || t.compare(0, title.size(), title) != 0) return;
          XWindowAttributes a;
          Window child;
          int left = 0, top = 0;
          if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable ||
              !XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &left, &top, &child))
            return;
          found = true;
          if (x) *x = left + a.width / 2;
          if (y) *y = top + a.height / 2;
        });
        return found;
      },
      ms);
}

// How many windows of the browser `pid` the display shows.
int BrowserWindows(pid_t pid) {
  int n = 0;
  ForEachWindowOf(pid, [&](Display* display, Window w, const std::string& t) {
    XWindowAttributes a;
    if (t.find("Mozilla Firefox") != std::string::npos && XGetWindowAttributes(display, w, &a) &&
        a.map_state == IsViewable)
      ++n;
  });
  return n;
}

// Puts the window of the program `pid` whose title begins as `title` does
// over the others, with the keys (as a window manager would): its middle on
// the screen, and a point as far in and a tenth of its height above its
// bottom; false when it shows none.
bool BringUp(pid_t pid, const std::string& title, int* x, int* y, int* low) {
  if (!WaitForTitle(pid, title, kPatienceMs, x, y)) return false;
  bool up = false;
  ForEachWindowOf(pid, [&](Display* display, Window w, const std::string& t) {
    XWindowAttributes a;
    if (up || t.compare(0, title.size(), title) != 0 || !XGetWindowAttributes(display, w, &a)) return;
    *low = *y + a.height * 2 / 5;
    // Taken from every window first: the browser hears only of a change.
    XRaiseWindow(display, w);
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    XSync(display, False);
    XSetInputFocus(display, w, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    up = true;
  });
  return up;
}

// How many pop-up windows (menus) the display shows.
int PopUps() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return -1;
  int n = 0;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display, children[i], &a) && a.override_redirect && a.map_state == IsViewable) ++n;
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return n;
}

// The user at the browser's keyboard and mouse. There is no window manager:
// the keys go to the window under the pointer, which is put over the
// browser's window first.
struct BrowserUser {
  wxUIActionSimulator input;
  void PointAt(int x, int y) { input.MouseMove(x, y); }
  void Click(int x, int y) {
    input.MouseMove(x, y);
    input.MouseClick();
  }
  void Key(int key, int modifiers = wxMOD_NONE) { input.Char(key, modifiers); }
  // Lower-case text: a colon is typed with Shift, as on the keyboard.
  void Type(const std::string& text) {
    for (char c : text) input.Char(c, c == ':' ? wxMOD_SHIFT : wxMOD_NONE);
  }
  // A command of the browser's File menu, by its access key: once the menu
  // is open, the key; done once it has closed.
  bool FileMenu(int key) {
    const int before = PopUps();
    input.Char('f', wxMOD_ALT);
    if (!WaitUntil([&] { return PopUps() > before; })) return false;
    input.Char(key);
    return WaitUntil([&] { return PopUps() <= before; });
  }
};

// What the user does until `done` holds: once more (at most `tries` in all)
// when a busy browser took no note of it for a while; false when it never
// held.
bool DoUntil(const std::function<void()>& act, const std::function<bool()>& done, int tries = 3) {
  for (int i = 0; i < tries; ++i) {
    act();
    if (WaitUntil(done, 20000)) return true;
  }
  return WaitUntil(done, kPatienceMs);
}

// Ends whatever still holds the profile when the test is done.
struct EndTheBrowserOf {
  std::string profile;
  ~EndTheBrowserOf() {
    for (int pid; (pid = ProfileHolder(profile)) > 0;) {
      kill(pid, SIGKILL);
      WaitUntil([pid] { return kill(pid, 0) != 0; }, 10000);
    }
  }
};

// Runs the current test in a private network, unless it runs there
// already: false then (the outer run is done; it skipped where the machine
// gives no namespaces).
#define RUN_IN_PRIVATE_NETWORK()                                                  \
  if (!InPrivateNetwork()) {                                                      \
    std::string why;                                                              \
    const int rc = RerunInPrivateNetwork(&why);                                   \
    if (rc == kNoPrivateNetwork) GTEST_SKIP() << why;                             \
    EXPECT_EQ(rc, 0) << "the test failed in its private network (output above)"; \
    return;                                                                       \
  }

}  // namespace

void ProgramTest::RealBrowserHome(const std::string& name, const std::string& wrapper, std::vector<std::string>* env) {
  // A short path: a socket's address (the offline proxy's) holds 107 bytes.
  CaseHome(std::string(TestEnv::Home().utf8_str()), name);
  const std::string bin = home + "/bin";
  mkdir(bin.c_str(), 0700);
  if (!wrapper.empty()) {
    ASSERT_TRUE(WriteFileBytes(bin + "/firefox-esr", wrapper));
    ASSERT_EQ(chmod((bin + "/firefox-esr").c_str(), 0700), 0);
  }
  // The proxy by its host name, as the provider names it: the one name the
  // browser looks up (in the hosts file).
  WriteSettings(std::string("[Misc]\nexitsilently=1\n[Mail]\nrunapptype=99\n[Brisko]\nproxy=") +
                PrivateNetwork::kProxyName + "\ncompression=0\n");
  // The program's boxes take the keys the test sends them (the toolkit reads
  // the X server's own events).
  *env = {"GDK_CORE_DEVICE_EVENTS=1", "PATH=" + bin + ":" + getenv("PATH")};
}

// Debian's firefox-esr in a private network where every address but the
// machine's own leads to a recorder: the web session's browser goes from
// page to page, by the user's clicks on links and by the pages' scripts, to
// a new host each time, and once to the local network; the user types in
// the browser's own start pages, and follows a link to a page that goes on
// to a mail link. Every page comes through the proxy, the local network's
// page directly, and nothing else leaves the browser: no lookup of a name
// (a new host's HTTPS record, a prefetch), no connection of its own (a
// preconnect, WebRTC's addresses, the start pages' wallpapers, the icon of
// a web mail service in the browser's chooser of a program for the mail
// link).
TEST_F(ProgramTest, TheRealBrowserSendsNothingAroundTheProxy) {
  RUN_IN_PRIVATE_NETWORK();
  const std::string start = kBrowserStartPage, lanPage = std::string("http://") + PrivateNetwork::kLanAddress + "/lan";
  // Beside its link the start page asks for a lookup, a connection and
  // WebRTC's addresses of its own.
  const std::string extras =
      "<link rel=\"dns-prefetch\" href=\"//prefetched.example\"><link rel=\"preconnect\" "
      "href=\"http://preconnected.example\"><a href=\"http://anchored.example/\">x</a><script>"
      "const c = new RTCPeerConnection({iceServers: [{urls: 'stun:198.51.100.9:3478'}]});"
      "c.createDataChannel('d'); c.createOffer().then(o => c.setLocalDescription(o));</script>";
  const std::map<std::string, std::string> pages = {
      {start, LinkPage("Start", "http://click-one.example/", extras)},
      {"http://click-one.example/", ScriptPage("Click one", "http://script-one.example/")},
      {"http://script-one.example/", LinkPage("Script one", "http://click-two.example/")},
      {"http://click-two.example/", ScriptPage("Click two", lanPage)},
      {"http://click-three.example/", ScriptPage("Click three", "http://script-three.example/")},
      {"http://script-three.example/", LinkPage("Script three", "http://typing.example/")},
      {"http://typing.example/", FocusPage("Typing", "http://mail-link.example/")},
      {"http://mail-link.example/", ScriptPage("Mail link", "mailto:crew@boat.example")},
  };
  RealBrowserWorld world(
      [&](const std::string& target, std::string* body) {
        const auto page = pages.find(target);
        if (page == pages.end()) return false;
        *body = page->second;
        return true;
      },
      [](const std::string& target, std::string* body) {
        if (target != "/lan") return false;
        *body = LinkPage("Local", "http://click-three.example/");
        return true;
      });
  ASSERT_NO_FATAL_FAILURE(world.Up(provider));
  std::vector<std::string> env;
  ASSERT_NO_FATAL_FAILURE(RealBrowserHome("online", "", &env));
  const std::string profile = home + "/.Tallora.d/firefox-esr/profile.Brisko", log = home + "/.Tallora.d/tallora.log";
  EndTheBrowserOf leftover{profile};
  Program program(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, env);
  ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
  ASSERT_TRUE(AskForWebSessionOnline(program.pid, home)) << FileText(log);
  const int kStartMs = 180000;  // the browser's first start, on a busy machine
  int browser = -1;
  ASSERT_TRUE(WaitUntil([&] { return (browser = ProfileHolder(profile)) > 0; }, kStartMs)) << FileText(log);
  BrowserUser user;
  // Each step: what the user does on the page shown, and the request that
  // must come of it, at the proxy or the local network.
  const struct {
    const char* title;
    bool click;
    HttpPeer* at;
    std::string request;
  } steps[] = {
      {"Start", false, &world.proxy, "GET " + start + " HTTP/1.1"},
      {"Start", true, &world.proxy, "GET http://click-one.example/ HTTP/1.1"},
      {"Click one", false, &world.proxy, "GET http://script-one.example/ HTTP/1.1"},
      {"Script one", true, &world.proxy, "GET http://click-two.example/ HTTP/1.1"},
      {"Click two", false, &world.lan, "GET /lan HTTP/1.1"},
      {"Local", true, &world.proxy, "GET http://click-three.example/ HTTP/1.1"},
      {"Click three", false, &world.proxy, "GET http://script-three.example/ HTTP/1.1"},
      {"Script three", true, &world.proxy, "GET http://typing.example/ HTTP/1.1"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.request);
    int x = 0, y = 0;
    auto arrived = [&] { return s.at->Got(s.request); };
    if (s.click) {
      ASSERT_TRUE(WaitForTitle(browser, std::string(s.title) + " ready", kPatienceMs, &x, &y))
          << ::testing::PrintToString(WindowTitles(browser));
      ASSERT_TRUE(DoUntil([&] { user.Click(x, y); }, arrived))
          << "proxy " << ::testing::PrintToString(world.proxy.Requests()) << ", local "
          << ::testing::PrintToString(world.lan.Requests());
    } else {
      ASSERT_TRUE(WaitUntil(arrived, s.request == steps[0].request ? kStartMs : kPatienceMs))
          << "proxy " << ::testing::PrintToString(world.proxy.Requests()) << ", local "
          << ::testing::PrintToString(world.lan.Requests());
    }
  }
  // On a page, the user types in the browser's own start pages, each into a
  // window of its own (typed once the page has let the keys go to the
  // address bar), and then follows the page's link to a page that goes on to
  // a mail link (the browser opens its chooser of a program for it): each
  // is shown until the program ends.
  int x = 0, y = 0, low = 0;
  for (const char* typed : {"about:home", "about:welcome"}) {
    SCOPED_TRACE(typed);
    // Put over the others at each try: a window the browser opened a moment
    // ago may still put itself over the others once it has loaded.
    ASSERT_TRUE(DoUntil(
        [&] {
          if (BringUp(browser, "Typing", &x, &y, &low)) user.Click(x, y);
        },
        [&] { return WaitForTitle(browser, "Typing in", 0); }))
        << ::testing::PrintToString(WindowTitles(browser));
    ASSERT_TRUE(DoUntil([&] { user.Key('l', wxMOD_CONTROL); }, [&] { return WaitForTitle(browser, "Typing out", 0); }))
        << ::testing::PrintToString(WindowTitles(browser));
    const int windows = BrowserWindows(browser);
    ASSERT_TRUE(DoUntil(
        [&] {
          // What an earlier try left in the bar is typed over.
          user.Key('a', wxMOD_CONTROL);
          user.Type(typed);
          user.Key(WXK_RETURN, wxMOD_SHIFT);
        },
        [&] { return BrowserWindows(browser) > windows; }))
        << ::testing::PrintToString(WindowTitles(browser));
  }
  const std::string mail = "GET http://mail-link.example/ HTTP/1.1";
  ASSERT_TRUE(DoUntil(
      [&] {
        if (BringUp(browser, "Typing", &x, &y, &low)) user.Click(x, low);
      },
      [&] { return world.proxy.Got(mail); }))
      << "proxy " << ::testing::PrintToString(world.proxy.Requests()) << ", windows "
      << ::testing::PrintToString(WindowTitles(browser));
  ASSERT_TRUE(WaitForTitle(browser, "Mail link", kPatienceMs)) << ::testing::PrintToString(WindowTitles(browser));
  EndTheProgram(program.pid, home, Ending::kExitWord);
  ASSERT_TRUE(program.WaitEnd(kPatienceMs)) << "the program outlived its end";
  EXPECT_TRUE(WaitUntil([&] { return kill(browser, 0) != 0; })) << "the browser outlived the program";
  EXPECT_EQ(std::vector<std::string>(), world.AroundTheProxy(provider.Port()));
  EXPECT_TRUE(world.Saw(world.proxy.Port())) << "the recorder missed the browser's connections to the proxy";
  // Nothing but the pages (a click made again may have asked one twice).
  std::set<std::string> proxied = {mail};
  for (const auto& s : steps)
    if (s.at == &world.proxy) proxied.insert(s.request);
  const std::vector<std::string> asked = world.proxy.Requests(), local = world.lan.Requests();
  EXPECT_EQ(proxied, std::set<std::string>(asked.begin(), asked.end()));
  EXPECT_EQ(std::set<std::string>{"GET /lan HTTP/1.1"}, std::set<std::string>(local.begin(), local.end()));
}

namespace {
// A socket at `path` where nothing answers: each connection made to it is
// counted and closed at once.
class DeadEnd {
 public:
  explicit DeadEnd(const std::string& path) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return;
    memcpy(a.sun_path, path.data(), path.size());
    unlink(path.c_str());
    if (bind(m_fd, (sockaddr*)&a, sizeof a) != 0 || listen(m_fd, 16) != 0) return;
    m_ok = true;
    m_thread = std::thread([this] {
      while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        close(c);
        ++m_count;
      }
    });
  }
  ~DeadEnd() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
  }
  bool Ok() const { return m_ok; }
  int Count() const { return m_count; }

 private:
  int m_fd = -1;
  bool m_ok = false;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_count{0};
  std::thread m_thread;
};
}  // namespace

// Debian's firefox-esr in the web session offline, in a private network
// with a recorder: whatever the user presses -- the Work Offline toggle and
// a reload, the offline page's "Try Again", an address typed in, a new
// window -- the browser goes online and asks its offline proxy, where nothing
// answers, and nothing reaches the provider's proxy, the local network or
// anything else.
TEST_F(ProgramTest, TheRealBrowserOfflineReachesNothingWhateverTheUserPresses) {
  RUN_IN_PRIVATE_NETWORK();
  auto any = [](const std::string& target, std::string* body) {
    *body = Page("Reached", target);
    return true;
  };
  RealBrowserWorld world(any, any);
  ASSERT_NO_FATAL_FAILURE(world.Up(provider));
  std::vector<std::string> env;
  ASSERT_NO_FATAL_FAILURE(RealBrowserHome("offline", "", &env));
  const std::string bundle = home + "/.Tallora.d/firefox-esr", profile = bundle + "/profile.Brisko";
  const std::string log = home + "/.Tallora.d/tallora.log";
  EndTheBrowserOf leftover{profile};
  ASSERT_EQ(0, mkdir((home + "/.Tallora.d").c_str(), 0750));
  ASSERT_EQ(0, mkdir(bundle.c_str(), 0700));
  DeadEnd offline(bundle + "/" + kOfflineProxyName);
  ASSERT_TRUE(offline.Ok());
  BrowserUser user;
  // Each asks: with `toggle`, Work Offline in the File menu first; then the
  // key (with its modifiers), and the text typed after it, then Return.
  const struct {
    const char* what;
    bool toggle;
    std::pair<int, int> key;
    std::string typed;
  } sessions[][3] = {
      {{"the Work Offline toggle, then a reload", true, {WXK_F5, wxMOD_NONE}, ""}},
      {{"Try Again", false, {WXK_RETURN, wxMOD_NONE}, ""},
       {"an address typed in", false, {'l', wxMOD_CONTROL}, "typed-host.example/typed"},
       {"a new window", false, {'n', wxMOD_CONTROL}, ""}},
  };
  for (const auto& session : sessions) {
    SCOPED_TRACE(session[0].what);
    Program program(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, env);
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    ASSERT_EQ(HandWord(home, "brisko"), 0);
    ASSERT_TRUE(WaitForWindow(program.pid, "Confirm Browse Online", kPatienceMs));
    ASSERT_TRUE(WaitUntil([&] { return !PressKey(program.pid, "Confirm Browse Online", XK_n, Mod1Mask); }));
    int browser = -1, x = 0, y = 0;
    ASSERT_TRUE(WaitUntil([&] { return (browser = ProfileHolder(profile)) > 0; }, 180000)) << FileText(log);
    ASSERT_TRUE(WaitForTitle(browser, "Problem loading page", 180000, &x, &y))
        << ::testing::PrintToString(WindowTitles(browser));
    user.PointAt(x, y);
    for (const auto& press : session) {
      if (!press.what) break;
      SCOPED_TRACE(press.what);
      const int before = offline.Count();
      if (press.toggle) {
        ASSERT_TRUE(user.FileMenu('k')) << "the File menu did not open and close";
      }
      ASSERT_TRUE(DoUntil(
          [&] {
            user.Key(press.key.first, press.key.second);
            if (press.typed.empty()) return;
            user.Type(press.typed);
            user.Key(WXK_RETURN);
          },
          [&] { return offline.Count() > before; }))
          << "the browser asked nothing; proxy " << ::testing::PrintToString(world.proxy.Requests());
    }
    EndTheProgram(program.pid, home, Ending::kExitWord);
    ASSERT_TRUE(program.WaitEnd(kPatienceMs)) << "the program outlived its end";
    ASSERT_TRUE(WaitUntil([&] { return kill(browser, 0) != 0; })) << "the browser outlived the program";
  }
  EXPECT_EQ(std::vector<std::string>(), world.proxy.Requests());
  EXPECT_EQ(std::vector<std::string>(), world.lan.Requests());
  EXPECT_EQ(std::vector<std::string>(), world.AroundTheProxy(provider.Port(), false));
  EXPECT_EQ(provider.Connections(), 0) << "an offline session logged in";
}

// Debian's firefox-esr started through a script of the user's first on the
// PATH that hands over to it (with an option of its own): the user has the
// browser start itself again (about:profiles, "Restart normally"), and the
// program's end ends the browser that came back, however the program ends
// ("exit", or SIGKILL, when its guard does).
TEST_F(ProgramTest, TheRealBrowserStartedThroughAScriptEndsWithTheProgramAfterItStartedItselfAgain) {
  RUN_IN_PRIVATE_NETWORK();
  // Its title tells when the page has loaded (and the browser has given it
  // the keys).
  RealBrowserWorld world([](const std::string& target, std::string* body) {
    *body = Page("Start", target + "<script>addEventListener('load', () => { document.title = 'Loaded'; });</script>");
    return true;
  });
  ASSERT_NO_FATAL_FAILURE(world.Up(provider));
  const std::string installed = RealBrowserWorld::Installed();
  const std::string base = home;
  const struct {
    const char* name;
    Ending end;
  } cases[] = {{"exit", Ending::kExitWord}, {"sigkill", Ending::kSigkill}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home = base;
    std::vector<std::string> env;
    ASSERT_NO_FATAL_FAILURE(
        RealBrowserHome(c.name, "#!/bin/sh\nexec '" + installed + "' --no-default-browser-check \"$@\"\n", &env));
    const std::string profile = home + "/.Tallora.d/firefox-esr/profile.Brisko", log = home + "/.Tallora.d/tallora.log";
    EndTheBrowserOf leftover{profile};
    Program program(home, "", std::string(TALLORA_SOURCE_DIR) + "/resources", TALLORA_EXE, env);
    ASSERT_TRUE(WaitForPort(TestDialPort(), kPatienceMs));
    ASSERT_TRUE(AskForWebSessionOnline(program.pid, home)) << FileText(log);
    int first = -1, x = 0, y = 0;
    ASSERT_TRUE(WaitUntil([&] { return (first = ProfileHolder(profile)) > 0; }, 180000)) << FileText(log);
    ASSERT_TRUE(WaitForTitle(first, "Loaded", 180000, &x, &y)) << ::testing::PrintToString(WindowTitles(first));
    BrowserUser user;
    user.PointAt(x, y);
    // about:profiles, typed in, and its second button, "Restart normally…".
    int again = -1;
    ASSERT_TRUE(DoUntil(
        [&] {
          user.Key('l', wxMOD_CONTROL);
          user.Type("about:profiles");
          user.Key(WXK_RETURN);
          if (!WaitForTitle(first, "About Profiles", kPatienceMs)) return;
          user.Key(WXK_TAB);
          user.Key(WXK_TAB);
          user.Key(WXK_RETURN);
        },
        [&] { return kill(first, 0) != 0 || ProfileHolder(profile) != first; }))
        << "the browser did not start again: " << ::testing::PrintToString(WindowTitles(first));
    ASSERT_TRUE(WaitUntil([&] { return kill(first, 0) != 0 && (again = ProfileHolder(profile)) > 0; }, 180000))
        << "the browser did not start again";
    EndTheProgram(program.pid, home, c.end);
    ASSERT_TRUE(program.WaitEnd(kPatienceMs)) << "the program outlived its end";
    // Told on failure: the guards of this build still there, and where each
    // waits.
    EXPECT_TRUE(WaitUntil([&] { return kill(again, 0) != 0; })) << "the browser outlived the program" << [&] {
      std::string guards;
      char exe[PATH_MAX];
      DIR* d = opendir("/proc");
      while (dirent* e = d ? readdir(d) : nullptr) {
        const int pid = atoi(e->d_name);
        const std::string link = std::string("/proc/") + e->d_name + "/exe";
        const ssize_t n = pid > 0 ? readlink(link.c_str(), exe, sizeof exe - 1) : -1;
        if (n > 0 && std::string(exe, (size_t)n) == TALLORA_EXE && ProcText(pid, "comm") == "tallora-guard\n")
          guards += std::string(" ") + e->d_name + " (" + ProcText(pid, "wchan") + ")";
      }
      if (d) closedir(d);
      return "; guards:" + guards + "; browser " + ProcText(again, "stat").substr(0, 60);
    }();
  }
}

#include "core/FolderWalk.h"
#include "core/Platform.h"
#include "support/FakeProgram.h"
#include "support/TestEnv.h"
#include "LogCapture.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/utils.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

void MakeDir(const wxString& path) { wxFileName::Mkdir(path, 0755, wxPATH_MKDIR_FULL); }

// A connected loopback TCP pair.
void TcpPair(int& a, int& b) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, (sockaddr*)&addr, sizeof addr), 0);
  ASSERT_EQ(listen(l, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(l, (sockaddr*)&addr, &len);
  a = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(a, (sockaddr*)&addr, sizeof addr), 0);
  b = accept(l, nullptr, nullptr);
  close(l);
}

}  // namespace

TEST(Platform, CopyDirCopiesTheTreeWithHiddenFilesButNoLoops) {
  TestEnv env(false);
  wxString src = env.Path("src"), dst = env.Path("out/deeper");
  MakeDir(src + "/sub");
  WriteFileBytes(src + "/.hidden", "h");
  WriteFileBytes(src + "/sub/mail.Mail", std::string("m\xE9\0", 3));
  symlink(src.fn_str(), (src + "/sub/loop").fn_str());  // a link back up the tree
  ASSERT_TRUE(wxCopyDir(src, dst));  // no trailing separator, missing target
  EXPECT_EQ(ReadFileBytes(dst + "/.hidden"), "h");
  EXPECT_EQ(ReadFileBytes(dst + "/sub/mail.Mail"), std::string("m\xE9\0", 3));
  EXPECT_FALSE(wxFileName::Exists(dst + "/sub/loop"));

  // A file is copied over an existing one.
  WriteFileBytes(src + "/.hidden", "new");
  ASSERT_TRUE(wxCopyDir(src + "/", dst + "/"));
  EXPECT_EQ(ReadFileBytes(dst + "/.hidden"), "new");

  // Without overwriting, what exists stays and only what is missing is copied
  // (and listed).
  WriteFileBytes(src + "/.hidden", "newer");
  wxRemoveFile(dst + "/sub/mail.Mail");
  wxArrayString copied;
  ASSERT_TRUE(wxCopyDir(src, dst, false, &copied));
  EXPECT_EQ(ReadFileBytes(dst + "/.hidden"), "new");
  EXPECT_EQ(ReadFileBytes(dst + "/sub/mail.Mail"), std::string("m\xE9\0", 3));
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0], dst + "/sub/mail.Mail");

  LogCapture log;
  EXPECT_FALSE(wxCopyDir(env.Path("missing"), dst));
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0], env.Path("missing/") + " does not exist.  Can not copy directory.");
  // An empty source never means the root folder.
  wxString empty = env.Path("empty-target");
  EXPECT_FALSE(wxCopyDir("", empty));
  EXPECT_FALSE(wxDirExists(empty));
}

// A tree deeper than the walk enters is not copied whole: the copy says so
// rather than succeed with its deepest files missing.
TEST(Platform, CopyDirOfATreeTooDeepToCopyWholeFails) {
  TestEnv env(false);
  wxString src = env.Path("src"), dst = env.Path("out");
  wxString deepest = src;
  for (int i = 0; i <= kMaxFolderDepth; ++i) deepest += "/d";
  ASSERT_TRUE(wxFileName::Mkdir(deepest, 0700, wxPATH_MKDIR_FULL));
  WriteFileBytes(src + "/top.txt", "t");
  WriteFileBytes(deepest + "/bottom.txt", "b");
  EXPECT_FALSE(wxCopyDir(src, dst));
  EXPECT_EQ(ReadFileBytes(dst + "/top.txt"), "t");
}

// A sub-folder the walk cannot open is not copied: the copy fails rather than
// look whole. Tests run as root, who opens every folder, so the copy runs in
// a child that has become another user, below a real temporary folder.
TEST(Platform, CopyDirOfATreeWithAnUnreadableFolderFails) {
  char base[] = "/tmp/tallora-copy-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string root = base;
  const std::string src = root + "/src", dst = root + "/out";
  ASSERT_EQ(chmod(base, 0755), 0);
  ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((src + "/closed").c_str(), 0700), 0);  // root's, for the child a folder it cannot open
  ASSERT_EQ(mkdir(dst.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dst.c_str(), 0777), 0);
  WriteFileBytes(src + "/top.txt", "t");
  WriteFileBytes(src + "/closed/inner.txt", "i");
  const uid_t nobody = 65534;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(3);
    wxLogNull quiet;
    _exit(wxCopyDir(src, dst) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "0: the copy said it was whole; 3: the child could not change user";
  EXPECT_EQ(ReadFileBytes(dst + "/top.txt"), "t");
  EXPECT_FALSE(wxFileExists(dst + "/closed/inner.txt"));
  wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}

TEST(Platform, FindAppPathRules) {
  TestEnv env(false);
  wxString cwd = env.Path("work");
  MakeDir(cwd + "/bin");
  MakeDir(cwd + "/Tallora.app");
  MakeDir(env.Path("pathdir"));
  WriteFileBytes(cwd + "/bin/tallora", "");
  WriteFileBytes(env.Path("pathdir/tallora-on-path"), "");
  wxString oldPath;
  wxGetEnv("PATH", &oldPath);
  wxSetEnv("PATH", "/nonexistent:" + env.Path("pathdir"));
  wxSetEnv("TALLORA_TEST_APPDIR", "/opt/from-env");
  struct Case {
    const char* name;
    wxString argv0, cwd, var, app, want;
  };
  std::vector<Case> cases = {
      {"variable wins over an absolute argv0", "/usr/bin/tallora", cwd, "TALLORA_TEST_APPDIR", "",
       "/opt/from-env"},
      {"empty variable is skipped", "/usr/bin/tallora", cwd, "TALLORA_TEST_EMPTY", "", "/usr/bin"},
      {"relative to the current folder", "bin/tallora", cwd, "", "", cwd + "/bin"},
      {"dot-relative", "./bin/tallora", cwd + "/", "", "", cwd + "/bin"},
      {"application bundle", "nothere", cwd, "", "Tallora", cwd + "//Tallora.app/Contents/MacOS"},
      {"along PATH", "tallora-on-path", "", "", "", env.Path("pathdir")},
      {"not found", "nowhere-at-all", cwd, "", "", ""},
  };
  wxSetEnv("TALLORA_TEST_EMPTY", "");
  for (const Case& c : cases)
    EXPECT_EQ(wxFindAppPath(c.argv0, c.cwd, c.var, c.app), c.want) << c.name;
  wxSetEnv("PATH", oldPath);
}

TEST(Platform, SerialPortsFromTheTtyClass) {
  TestEnv env(false);
  wxString sys = env.Path("sys/class/tty"), dev = env.Path("dev");
  MakeDir(dev);
  for (const char* name : {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyUSB0", "ttyACM3", "tty1", "console"})
    MakeDir(sys + "/" + name);
  WriteFileBytes(sys + "/ttyS0/type", "4\n");   // a real port
  WriteFileBytes(sys + "/ttyS1/type", "0\n");   // a placeholder the kernel lists
  WriteFileBytes(sys + "/ttyS10/type", "4\n");
  WriteFileBytes(sys + "/ttyS2/type", "4\n");
  for (int x : {0, 5, 15}) WriteFileBytes(dev + wxString::Format("/ttyp%x", x), "");
  PlatformSetSystemFolders(sys, dev);

  wxArrayString ports;
  ports.Add("kept");
  EXPECT_EQ(EnumerateSerialPorts(ports), 0);
  wxArrayString want;
  for (const char* n : {"kept", "/ttyACM3", "/ttyS0", "/ttyS2", "/ttyS10", "/ttyUSB0"})
    want.Add(n[0] == '/' ? dev + n : wxString(n));
  EXPECT_EQ(ports, want);

  EnumerateFreeVirtualSerialPorts(ports);
  wxArrayString pty;
  for (const char* n : {"/ttyp0", "/ttyp5", "/ttypf"}) pty.Add(dev + n);
  EXPECT_EQ(ports, pty);

  PlatformSetSystemFolders(env.Path("no-sys"), dev);
  ports.Clear();
  EXPECT_NE(EnumerateSerialPorts(ports), 0);
  EXPECT_TRUE(ports.empty());
  PlatformSetSystemFolders("/sys/class/tty", "/dev");
}

TEST(Platform, LaunchingReportsTheRealResult) {
  TestEnv env(false);
  wxString cwd = wxGetCwd();
  wxSetWorkingDirectory(env.DataDir());
  WriteFileBytes(env.Path("page.HTM"), "<p>x</p>");
  WriteFileBytes(env.Path("report.kml"), "<kml/>");
  wxString opener = FakeProgram(env, "opener", 0);
  wxString record = opener + ".args";
  PlatformSetOpener(opener);
  struct Case {
    const char* name;
    wxString text;
    std::string opened;  // what the opener receives, one per line
  };
  std::vector<Case> cases = {
      {"HTML in capitals goes to the browser as a file URL", "page.HTM",
       std::string(wxFileSystem::FileNameToURL(wxFileName(env.Path("page.HTM"))).fn_str()) + "\n"},
      {"a file with an extension, made absolute", "./report.kml",
       std::string(env.Path("report.kml").fn_str()) + "\n"},
      {"a web page stays a web page", "http://example.org/a b", ""},
  };
  for (const Case& c : cases) {
    if (wxFileExists(record)) wxRemoveFile(record);
    if (c.opened.empty()) {
      EXPECT_TRUE(wxViewHTMLFile(c.text)) << c.name;
      EXPECT_EQ(ReadFileBytes(record), std::string(c.text.fn_str()) + "\n") << c.name;
    } else {
      EXPECT_TRUE(wxLaunchFile(c.text)) << c.name;
      EXPECT_EQ(ReadFileBytes(record), c.opened) << c.name;
    }
  }
  if (wxFileExists(record)) wxRemoveFile(record);
  EXPECT_TRUE(wxViewHTMLFile("https://example.org/?q=1;rm -rf x"));
  EXPECT_EQ(ReadFileBytes(record), "https://example.org/?q=1;rm -rf x\n");

  // The opener's failure is the launch's failure.
  PlatformSetOpener(FakeProgram(env, "failing-opener", 3));
  LogCapture log;
  EXPECT_FALSE(wxLaunchFile("report.kml"));
  EXPECT_FALSE(wxViewHTMLFile("page.HTM"));
  EXPECT_EQ(FinderLaunch(0, nullptr), -50);
  PlatformSetOpener(env.Path("no-such-opener"));
  EXPECT_FALSE(wxLaunchFile("report.kml"));

  // A path without extension starts as a program, with no shell in between;
  // an existing program followed by arguments gets them as words.
  wxString tool = FakeProgram(env, "viewer", 0);
  EXPECT_TRUE(wxLaunchFile(tool));
  EXPECT_EQ(WaitForRecord(tool + ".args", ""), "");
  EXPECT_TRUE(wxLaunchFile(tool + " " + env.Path("track.kml") + " 'two words' $(id)"));
  EXPECT_EQ(WaitForRecord(tool + ".args", std::string(env.Path("track.kml").fn_str()) +
                                             "\ntwo words\n$(id)\n"),
            std::string(env.Path("track.kml").fn_str()) + "\ntwo words\n$(id)\n");
  EXPECT_FALSE(wxLaunchFile(env.Path("no-such-program")));

  PlatformSetOpener("xdg-open");
  wxSetWorkingDirectory(cwd);
}

// Every program started for the user -- the desktop's opener with a page or a
// file, a program alone or with its arguments, the desktop's program for a
// text (through its entry starter) -- runs in a session of its own with its
// output and errors on /dev/null: a ^C or a hang-up of the terminal that
// started the program leaves it open, and a reader of the program's output
// never waits for it.
TEST(Platform, EveryProgramStartedForTheUserRunsInASessionOfItsOwn) {
  TestEnv env(false);
  const wxString record = env.Path("where.txt");
  const wxString reporter = WhereItRuns(env.Path("reporter"), record);
  WriteFileBytes(env.Path("track.kml"), "<kml/>");
  WriteFileBytes(env.Path("notes.txt"), "x\n");
  PlatformSetOpener(reporter);
  PlatformSetTextViewerTools(FakeTypeQuery(env, "", "mousepad.desktop"), reporter);
  const struct {
    const char* what;
    std::function<bool()> start;
  } cases[] = {
      {"the opener with a page", [] { return wxViewHTMLFile("http://example.invalid/"); }},
      {"the opener with a file", [&] { return wxLaunchFile(env.Path("track.kml")); }},
      {"a program alone", [&] { return LaunchPath(reporter); }},
      {"a program with its arguments", [&] { return wxLaunchFile(reporter + " one two"); }},
      {"the desktop's program for text", [&] { return OpenAsPlainText(env.Path("notes.txt")) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wxRemoveFile(record);
    ASSERT_TRUE(c.start());
    std::string line;
    ASSERT_TRUE(WaitUntil([&] { return !(line = ReadFileBytes(record)).empty() && line.back() == '\n'; }));
    line.pop_back();
    EXPECT_TRUE(RunsAsUsersProgram(line)) << line << " (this process's session " << getsid(0) << ")";
  }
  PlatformSetOpener("xdg-open");
  PlatformSetTextViewerTools("xdg-mime", "gtk-launch");
}

// A mail file goes to the desktop's program for mail files, else to its
// program for text, never to the opener (whose last resort is the browser).
TEST(Platform, AMailOpensInTheProgramForMailElseForTextNeverThroughTheOpener) {
  TestEnv env(false);
  const wxString mail = env.Path("alice/welcome-1.Mail");
  wxFileName::Mkdir(env.Path("alice"), 0700, wxPATH_MKDIR_FULL);
  WriteFileBytes(mail, "From: support@zenthar-sat.example\n\nWelcome.\n");
  const std::string mailLine = std::string(mail.fn_str()) + "\n";
  const std::string both = "query\ndefault\nmessage/rfc822\nquery\ndefault\ntext/plain\n";
  struct Case {
    const char* name;
    const char* mailEntry;  // what the type query names for mail files
    const char* textEntry;  // and for plain text
    int queryCode;
    bool opened;            // OpenMailFiles reports success
    std::string queried;    // what the type query was asked
    std::string launched;   // what the entry starter received ("broken*" entries do not start)
  } cases[] = {
      {"the desktop's program for mail files", "thunderbird.desktop\n", "mousepad.desktop\n", 0, true,
       "query\ndefault\nmessage/rfc822\n", "thunderbird.desktop\n" + mailLine},
      {"no program for mail files: the text viewer", "", "org.gnome.TextEditor.desktop;gedit.desktop;\n", 0, true,
       both, "org.gnome.TextEditor.desktop\n" + mailLine},
      {"the mail program does not start: the text viewer", "broken-mail.desktop\n", "mousepad.desktop\n", 0, true,
       both, "broken-mail.desktop\n" + mailLine + "mousepad.desktop\n" + mailLine},
      {"no program for either", "", "", 0, false, both, ""},
      {"the type query fails", "thunderbird.desktop\n", "mousepad.desktop\n", 1, false, both, ""},
      {"answers that are no desktop entries", "-x\n", "mousepad\n", 0, false, both, ""},
      {"neither starts", "broken-mail.desktop\n", "broken-text.desktop\n", 0, false, both,
       "broken-mail.desktop\n" + mailLine + "broken-text.desktop\n" + mailLine},
      {"the mail program ends at once in failure: the text viewer", "failing-mail.desktop\n", "mousepad.desktop\n",
       0, true, both, "failing-mail.desktop\n" + mailLine + "mousepad.desktop\n" + mailLine},
      {"both end at once in failure", "failing-mail.desktop\n", "failing-text.desktop\n", 0, false, both,
       "failing-mail.desktop\n" + mailLine + "failing-text.desktop\n" + mailLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* record : {"opener.args", "xdg-mime.args", "gtk-launch.args"})
      if (wxFileExists(env.Path(record))) wxRemoveFile(env.Path(record));
    PlatformSetOpener(FakeProgram(env, "opener", 0));
    // A "failing" entry's program starts, and ends at once in failure
    // after its starter has ended well.
    PlatformSetTextViewerTools(FakeTypeQuery(env, c.mailEntry, c.textEntry, c.queryCode),
                               FakeProgram(env, "gtk-launch", 0, "", "broken*) exit 2;; failing*) (exit 1) & exit 0;;"));
    LogCapture log;
    EXPECT_EQ(OpenMailFiles(wxArrayString(1, &mail)) == 0, c.opened);
    EXPECT_FALSE(wxFileExists(env.Path("opener.args"))) << "the opener was run";
    EXPECT_EQ(ReadFileBytes(env.Path("xdg-mime.args")), c.queried);
    EXPECT_EQ(ReadFileBytes(env.Path("gtk-launch.args")), c.launched);
    EXPECT_EQ(log.errors.empty(), c.opened) << "only what opened nothing is an error";
  }
  PlatformSetOpener("xdg-open");
  PlatformSetTextViewerTools("xdg-mime", "gtk-launch");
}

// Many mails are handed to the desktop's program in one start, and the
// log names a few of them and counts the rest.
TEST(Platform, ManyMailsGoToTheProgramInOneStart) {
  TestEnv env(false);
  wxArrayString mails;
  std::string launched = "thunderbird.desktop\n";
  for (int i = 0; i < 8; ++i) {
    mails.Add(env.Path(wxString::Format("m%d.Mail", i)));
    WriteFileBytes(mails.Last(), "From: a@b.example\n\nx\n");
    launched += std::string(mails.Last().fn_str()) + "\n";
  }
  for (const char* record : {"xdg-mime.args", "gtk-launch.args"})
    if (wxFileExists(env.Path(record))) wxRemoveFile(env.Path(record));
  PlatformSetTextViewerTools(FakeTypeQuery(env, "thunderbird.desktop", "mousepad.desktop"),
                             FakeProgram(env, "gtk-launch", 0));
  EXPECT_EQ(OpenMailFiles(mails), 0);
  EXPECT_EQ(ReadFileBytes(env.Path("gtk-launch.args")), launched);
  EXPECT_EQ(ReadFileBytes(env.Path("xdg-mime.args")), "query\ndefault\nmessage/rfc822\n");
  // None opens: the log line names the first five.
  PlatformSetTextViewerTools(FakeTypeQuery(env, "", ""), FakeProgram(env, "gtk-launch", 0));
  LogCapture log;
  EXPECT_EQ(OpenMailFiles(mails), -1);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0], "Could not open " + mails[0] + ", " + mails[1] + ", " + mails[2] + ", " + mails[3] + ", " +
                               mails[4] + ", and 3 more: this desktop names no program for mail files nor for plain "
                               "text");
  PlatformSetTextViewerTools("xdg-mime", "gtk-launch");
}

TEST(Platform, BonjourHelperRunsOnlyWhenInstalled) {
  TestEnv env(false);
  CMacHelper::SetHelperPath(env.Path("missing-helper"));
  EXPECT_FALSE(CMacHelper::isHelperInstalled());
  CMacHelper::StopBonjour();  // nothing to start, nothing happens
  wxString helper = FakeProgram(env, "helper", 1);
  CMacHelper::SetHelperPath(helper);
  CMacHelper::SetRestartPauseMs(0);  // the order comes from waiting for "stop", never from a pause
  EXPECT_TRUE(CMacHelper::isHelperInstalled());
  CMacHelper::RestartBonjour();
  EXPECT_EQ(WaitForRecord(helper + ".args", "stop\nstart\n"), "stop\nstart\n");
  CMacHelper::SetHelperPath("/usr/local/bin/tallorahelper");
  CMacHelper::SetRestartPauseMs(1000);
  EXPECT_EQ(OsVer(), -1);
}

TEST(Platform, SocketHelpersOverLoopback) {
  int a = -1, b = -1;
  TcpPair(a, b);
  ASSERT_GE(b, 0);
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string got;
  std::thread reader([&] {
    char buf[4097];
    while (got.size() < data.size()) {
      int len = 4096;
      if (getTCP(b, buf, &len) != 0) break;
      EXPECT_EQ(buf[len], '\0');
      got.append(buf, len);
    }
  });
  EXPECT_EQ(sendTCP(a, data.data(), (int)data.size()), 0);
  reader.join();
  EXPECT_TRUE(got == data);

  // A reply code, then an orderly close on both sides.
  char cmd[] = "NOOP\r\n";
  std::thread server([&] {
    char buf[65];
    int len = 64;
    getTCP(b, buf, &len);
    sendTCP(b, "250 OK\r\n", 8);
  });
  EXPECT_EQ(sendSMTP(a, cmd), 250);
  server.join();
  closesocket(b);
  int len = 16;
  char buf[17];
  EXPECT_EQ(getTCP(a, buf, &len), -1);  // closed by the peer, no error number
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(stopTCP(a), 0);
  EXPECT_EQ(WSACleanup(), 0);
}

TEST(Platform, TextShims) {
  char buf[32];
  EXPECT_STREQ(itoa(-42, buf, 16), "-42");
  char word[] = "abcd";
  strreverse(word, word + 3);
  EXPECT_STREQ(word, "dcba");
  struct Case {
    const char* path;
    const char *dir, *name, *ext;
  };
  std::vector<Case> cases = {
      {"/var/spool/mail/user.Mail", "/var/spool/mail", "user", "Mail"},
      {"/readme", "/", "readme", ""},
      {"file.tar.bz2", "", "file.tar", "bz2"},
      {"/home/u/.hidden", "/home/u", ".hidden", ""},
  };
  for (const Case& c : cases) {
    char drive[_MAX_DRIVE], dir[_MAX_DIR], name[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, "") << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  _splitpath("/a/b.c", nullptr, nullptr, buf, nullptr);  // null buffers are skipped
  EXPECT_STREQ(buf, "b");
}

// The smaller shell parts: the single-instance link over loopback TCP, the
// task-bar icon with its outbox monitor, the dialogs, and the main-thread
// services that workers use (launch, question).
#include "AppTestUtil.h"
#include "support/OwnDisplay.h"
#include "app/About.h"
#include "app/base/PersistentDialog.h"
#include "app/ReallyExitDlg.h"
#include "app/SingleInstance.h"
#include "app/TalloraApp.h"
#include "app/ShellLinks.h"
#include "app/TaskBarIcon.h"
#include "app/TransferEngine.h"
#include "app/TransferEngineImpl.h"
#include "connection/DUNDialUp.h"
#include "connection/IPGlue.h"
#include "connection/LinkLayerImpl.h"
#include "connection/PPPService.h"
#include "connection/PortLock.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/Spawn.h"
#include "core/Init.h"
#include "core/QuietPeriod.h"
#include "peers/MailProvider.h"
#include "peers/TestProvider.h"
#include "support/OutgoingFolder.h"
#include "core/Platform.h"
#include "clients/Process.h"
#include "transfer/SentRecord.h"
#include "support/FileFaults.h"

#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/filename.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <fstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <atomic>
#include <functional>
#include <sys/wait.h>
#include <thread>

namespace {

// A second instance's side, spoken with plain sockets from a helper thread:
// the topic line, the server's answer, then the word. Returns the answer.
std::string RawLink(const std::string& topic, const std::string& word) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)LocalPort(kLinkPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, (sockaddr*)&a, sizeof a) != 0) {
    ::close(fd);
    return "no server";
  }
  std::string line = topic + "\n";
  (void)::send(fd, line.data(), line.size(), 0);
  std::string answer;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 3000) > 0 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
  if (answer == "OK") {
    line = word + "\n";
    (void)::send(fd, line.data(), line.size(), 0);
  }
  ::close(fd);
  return answer;
}

// RawLink on a helper thread while the window's loop runs, until it has its
// answer and (when wanted) the handler saw a command.
struct Recorder;
std::string LinkWhilePumping(const std::string& topic, const std::string& word, const Recorder* until = nullptr);

// Records the commands that reach a handler. Its bindings end with it (the
// toolkit unbinds an event handler's methods when it is destroyed): the
// application object outlives the test, and its later commands must not
// reach a recorder that is gone.
struct Recorder : wxEvtHandler {
  std::vector<int> ids;
  void Attach(wxEvtHandler* h, const std::vector<int>& which) {
    for (int id : which) h->Bind(wxEVT_COMMAND_MENU_SELECTED, &Recorder::OnCommand, this, id);
  }
  void OnCommand(wxCommandEvent& e) { ids.push_back(e.GetId()); }
};

std::string LinkWhilePumping(const std::string& topic, const std::string& word, const Recorder* until) {
  std::string answer;
  std::atomic<bool> done{false};
  std::thread client([&] {
    answer = RawLink(topic, word);
    done = true;
  });
  Pump(kPatienceMs, [&] { return done && (!until || !until->ids.empty()); });
  client.join();
  return answer;
}

class LinkTest : public ShellTest {};

TEST_F(LinkTest, WordsGoToTheirTargetsAndUnknownWordsDoNothing) {
  MakeFrame();
  Recorder app, frm;
  app.Attach(wxTheApp, {ID_TASKBAR_MENU_RESTORE, ID_TASKBAR_MENU_EXIT, ID_TASKBAR_MENU_HIDE, ID_CLOSE_UP_SHOP});
  frm.Attach(frame, {ID_TOOL_START, wxID_PREFERENCES, ID_TOOL_LAUNCHBRISKO, ID_TOOL_LAUNCHEMAILCLIENT});
  struct Case {
    const char* word;
    bool known;
  };
  const Case cases[] = {{"", true},       {"exit", true},  {"minimized", true}, {"kill", true},
                        {"go", true},     {"setup", true}, {"brisko", true},    {"xmail", true},
                        {"GO", false},    {"Exit", false}, {"go ", false},      {"shutdown", false}};
  for (const Case& c : cases) EXPECT_EQ(DispatchLinkWord(c.word), c.known) << c.word;
  Pump(200);
  EXPECT_EQ(app.ids, (std::vector<int>{ID_TASKBAR_MENU_RESTORE, ID_TASKBAR_MENU_EXIT, ID_TASKBAR_MENU_HIDE,
                                       ID_CLOSE_UP_SHOP}));
  EXPECT_EQ(frm.ids, (std::vector<int>{ID_TOOL_START, wxID_PREFERENCES, ID_TOOL_LAUNCHBRISKO,
                                       ID_TOOL_LAUNCHEMAILCLIENT}));
}

TEST_F(LinkTest, TheServerTakesOneWordPerConnectionOnItsTopic) {
  MakeFrame();
  Recorder frm;
  frm.Attach(frame, {ID_TOOL_START});
  stServer server;
  ASSERT_TRUE(server.Create(LinkService()));
  EXPECT_EQ(LinkWhilePumping("ZentharHub", "go", &frm), "OK");
  EXPECT_EQ(frm.ids, std::vector<int>{ID_TOOL_START});
  EXPECT_EQ(LinkWhilePumping("OtherTopic", "go"), "NO");
  Pump(100);
  EXPECT_EQ(frm.ids.size(), 1u);
}

TEST_F(LinkTest, AnOpenModalDialogRefusesTheLink) {
  EXPECT_TRUE(stServer::OnAcceptConnection("ZentharHub"));
  stServer server;
  ASSERT_TRUE(server.Create(LinkService()));
  std::string answer;
  std::atomic<bool> done{false};
  std::thread client;
  wxDialog dialog(nullptr, wxID_ANY, "busy");
  wxTheApp->CallAfter([&] {
    client = std::thread([&] {
      answer = RawLink("ZentharHub", "go");
      done = true;
    });
    Pump(kPatienceMs, [&] { return done.load(); });
    dialog.EndModal(wxID_CANCEL);
  });
  dialog.ShowModal();
  client.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(answer, "NO");
}

TEST_F(LinkTest, NoRunningInstanceMeansTheWordIsNotDelivered) {
  EXPECT_FALSE(stClient::Execute("go", 2));
}

// Runs f as another user (nobody) in a child process; f's result (0..255).
int AsAnotherUser(const std::function<int()>& f) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(f());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

// The link's port is the machine's, the instance the user's: another user's
// program reaches nothing, and a second start never hands its word to another
// user's instance.
TEST_F(LinkTest, TheLinkReachesOnlyTheSameUsersInstance) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
  MakeFrame();
  Recorder frm;
  frm.Attach(frame, {ID_TOOL_START});
  {
    stServer server;
    ASSERT_TRUE(server.Create(LinkService()));
    std::atomic<int> other{-1};
    std::thread client([&] {
      // 'O' when it got OK, 'N' for a refusal or a closed connection.
      other = AsAnotherUser([] { return RawLink("ZentharHub", "go") == "OK" ? 'O' : 'N'; });
    });
    ASSERT_TRUE(Pump(kPatienceMs, [&] { return other >= 0; }));
    client.join();
    EXPECT_EQ(other.load(), 'N');
    EXPECT_EQ(LinkWhilePumping("ZentharHub", "go", &frm), "OK");
    EXPECT_EQ(frm.ids, std::vector<int>{ID_TOOL_START});
  }
  // Another user's program listens on the port: the word is not handed over.
  int ready[2], word[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(word));
  std::thread other([&] {
    AsAnotherUser([&] {
      int fd = ListenOnLoopback(LocalPort(kLinkPort));
      char c = fd >= 0 ? 'R' : 'F';
      if (write(ready[1], &c, 1) != 1 || c != 'R') return 1;
      int conn = ::accept(fd, nullptr, nullptr);
      if (conn < 0) return 2;
      (void)::send(conn, "OK\n", 3, MSG_NOSIGNAL);
      char buf[64];
      pollfd p{conn, POLLIN, 0};
      ssize_t n = ::poll(&p, 1, 2000) > 0 ? ::recv(conn, buf, sizeof buf, 0) : 0;
      // What the second start sent after the topic line, if anything.
      std::string got(buf, n > 0 ? (size_t)n : 0);
      char heard = got.find("go") != std::string::npos ? 'W' : '-';
      if (write(word[1], &heard, 1) != 1) return 3;
      return 0;
    });
  });
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  ASSERT_EQ('R', c);
  EXPECT_FALSE(stClient::Execute("go", 2));
  ASSERT_EQ(1, read(word[0], &c, 1));
  other.join();
  EXPECT_EQ('-', c) << "the word reached another user's program";
  for (int fd : {ready[0], ready[1], word[0], word[1]}) close(fd);
}

// Connections that never send their word are dropped after the idle time,
// and only a few are held at once: a flood of them neither fills the
// program's descriptors nor keeps a real second start out for long.
TEST_F(LinkTest, IdleConnectionsTimeOutAndTheirNumberIsBounded) {
  MakeFrame();
  Recorder frm;
  frm.Attach(frame, {ID_TOOL_START});
  stServer server;
  server.SetLimits(4, 300);
  ASSERT_TRUE(server.Create(LinkService()));
  std::vector<int> held;
  size_t most = 0;
  for (int i = 0; i < 100; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)LocalPort(kLinkPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, (sockaddr*)&a, sizeof a);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
    held.push_back(fd);
    Pump(2, [&] {
      most = std::max(most, server.ConnectionCount());
      return false;
    });
  }
  Pump(100, [&] {
    most = std::max(most, server.ConnectionCount());
    return false;
  });
  EXPECT_LE(most, 4u);
  // Within the idle time and a little more, every held connection is closed.
  std::vector<bool> gone(held.size(), false);
  auto closed = [&] {
    int n = 0;
    for (size_t i = 0; i < held.size(); ++i) {
      char c;
      pollfd p{held[i], POLLIN, 0};
      if (!gone[i] && ::poll(&p, 1, 0) > 0 && ::recv(held[i], &c, 1, MSG_DONTWAIT) <= 0) gone[i] = true;
      n += gone[i];
    }
    return n;
  };
  EXPECT_TRUE(Pump(kPatienceMs, [&] { return closed() == (int)held.size(); })) << closed() << " of " << held.size();
  EXPECT_EQ(server.ConnectionCount(), 0u);
  for (int fd : held) ::close(fd);
  EXPECT_EQ(LinkWhilePumping("ZentharHub", "go", &frm), "OK");
}

// --- task-bar icon and outbox monitor ---

class IconTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    COutBoxMonitorThread::s_tickMs = 100;
    CInit init;
    outbox = init.GetInBoxPath().GetPath();
    wxFileName::Mkdir(outbox + "/sub", 0700, wxPATH_MKDIR_FULL);
  }
  void TearDown() override {
    COutBoxMonitorThread::s_tickMs = 1000;
    ShellTest::TearDown();
  }
  wxString outbox;
};

TEST_F(IconTest, BlinksForOutboxMailAndResetsOnceWhenItLeaves) {
  wxLogNull quiet;  // no tray under Xvfb
  CTaskBarIcon icon;
  icon.Create(outbox);
  Pump(600);
  EXPECT_EQ(icon.GetToggleCount(), 0);  // an empty outbox posts nothing
  EXPECT_EQ(icon.GetResetCount(), 0);

  // Neither a subfolder's mail nor another extension counts.
  ASSERT_TRUE(WriteFileBytes(outbox + "/sub/0001.Mail", "x"));
  ASSERT_TRUE(WriteFileBytes(outbox + "/0002.eml", "x"));
  Pump(600);
  EXPECT_EQ(icon.GetToggleCount(), 0);

  ASSERT_TRUE(WriteFileBytes(outbox + "/0003.mail", "x"));
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return icon.GetToggleCount() >= 2; }));
  wxRemoveFile(outbox + "/0003.mail");
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return icon.GetResetCount() == 1; }));
  int toggles = icon.GetToggleCount();
  Pump(500);
  EXPECT_EQ(icon.GetResetCount(), 1);
  EXPECT_EQ(icon.GetToggleCount(), toggles);
  EXPECT_FALSE(icon.IsFlagUp());

  // Shutdown waits for the monitor: nothing reaches the icon afterwards.
  ASSERT_TRUE(WriteFileBytes(outbox + "/0004.Mail", "x"));
  EXPECT_TRUE(icon.Shutdown());
  EXPECT_EQ(CTaskBarIcon::m_pOutBoxMonitorThread, nullptr);
}

// A mail sent already whose delete failed waits for nothing: the icon stops
// blinking when the last mail that waits goes, though that one stays.
TEST_F(IconTest, AMailSentAlreadyDoesNotBlink) {
  wxLogNull quiet;  // no tray under Xvfb
  const wxString sentPath = outbox + "/0001.Mail";
  ASSERT_TRUE(WriteFileBytes(sentPath, "To: shore@land.example\n\nsent\n"));
  const wxString restart = CInit().GetTmpPath().GetPath();
  wxFileName::Mkdir(restart, 0700, wxPATH_MKDIR_FULL);
  CSentRecord record(restart);
  CSentRecord::Identity id;
  ASSERT_EQ(CSentRecord::IdentityOf(sentPath, id), 0);
  record.Add(sentPath, id);
  wxString why;
  ASSERT_TRUE(record.Save(&why)) << why;

  CTaskBarIcon icon;
  icon.Create(outbox);
  ASSERT_TRUE(WriteFileBytes(outbox + "/0002.Mail", "To: shore@land.example\n\nwaits\n"));
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return icon.GetToggleCount() >= 2; }));
  wxRemoveFile(outbox + "/0002.Mail");
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return icon.GetResetCount() == 1; }));
  EXPECT_FALSE(icon.IsFlagUp());
  EXPECT_TRUE(wxFileExists(sentPath));
  EXPECT_TRUE(icon.Shutdown());
}

// A watched folder whose files go at once starts a session only for what
// that session sends. A file still being written (a line added at each of
// the monitor's looks) starts none while it changes; once it has stayed as
// it is the quiet period, one session starts and sends it whole. A file
// dated a day ahead of the clock starts one session, which sends it. One
// that cannot go as it stands, or whose archive copy cannot be made, starts
// none, and hides no other folder's file that goes.
TEST_F(IconTest, AFolderThatGoesAtOnceStartsOneSessionForWhatItSends) {
  wxLogNull quiet;  // no tray under Xvfb
  TestProvider provider;
  MailProvider mail(provider);
  provider.AddAccount("skipper", "sk1pper");
  provider.UseForSessions();
  Reg()->m_Gateway.username = "skipper";
  Reg()->m_Gateway.password = "sk1pper";
  Reg()->WriteGatewayInfo();
  Reg()->m_FileXfer.bEnable = true;
  const wxString folder = env->Path("send-now");
  wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  t_CFileTransferInfo def = OutgoingFolder(folder);
  def.m_bXFerImmediately = true;
  {
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Add(def) && store.Write());
  }
  SetTransferEngine(&MailThreadEngine());
  struct Restore {
    ~Restore() { SetTransferEngine(nullptr); }
  } restore;
  MakeFrame();
  quiet_period::SetMs(1000);
  auto sent = [&](const std::string& name) {
    std::vector<std::string> got;
    for (const MailProvider::Entry& e : mail.Uploaded())
      if (e.name == name) got.push_back(e.data);
    return got;
  };
  auto done = [&](const wxString& path) {
    return !wxFileExists(path) && !frame->isTransferActive() && shell->PendingWorkers() == 0;
  };

  CTaskBarIcon icon;
  icon.Create(outbox);
  const wxString slow = folder + "/slow.txt";
  std::string whole = "line 0\n";
  ASSERT_TRUE(WriteFileBytes(slow, whole));
  int seen = icon.GetToggleCount();
  ASSERT_TRUE(Pump(kPatienceMs * 4, [&] {
    if (icon.GetToggleCount() == seen) return false;
    seen = icon.GetToggleCount();
    whole += "line " + std::to_string(seen) + "\n";
    std::ofstream(PathBytes(slow).c_str(), std::ios::app) << "line " << seen << "\n";
    return seen >= 30;
  }));
  EXPECT_EQ(provider.Connections(), 0) << "a session started for a file still being written";
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return done(slow); }));
  EXPECT_EQ(provider.Connections(), 1);
  EXPECT_EQ(sent("slow.txt"), std::vector<std::string>{whole});
  const std::string log = ReadFileBytes(AppLogPath());
  const std::string said = WxToBytes(slow) + " may still be being written: no session starts for " +
                           WxToBytes(folder) + " until it has stayed as it is for 1 s";
  const size_t at = log.find(said);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said more than once\n" << log;

  const wxString ahead = folder + "/ahead.txt";
  ASSERT_TRUE(WriteFileBytes(ahead, "from a clock a day ahead\n"));
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[1] = times[0];
  times[1].tv_sec += 86400;
  ASSERT_EQ(::utimensat(AT_FDCWD, PathBytes(ahead).c_str(), times, 0), 0);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return done(ahead); }));
  EXPECT_EQ(provider.Connections(), 2);
  EXPECT_EQ(sent("ahead.txt"), std::vector<std::string>{"from a clock a day ahead\n"});

  // A file larger than an upload can carry (sparse: no disk is used) cannot
  // go as it stands: it starts no session, however long it waits, and the
  // log says so once.
  const wxString huge = folder + "/huge.txt";
  {
    const int fd = ::open(PathBytes(huge).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t)3 << 30), 0);
    ::close(fd);
  }
  seen = icon.GetToggleCount();
  ASSERT_TRUE(Pump(kPatienceMs * 4, [&] { return icon.GetToggleCount() >= seen + 30; }));
  EXPECT_EQ(provider.Connections(), 2) << "a session started for a file that cannot go";
  EXPECT_TRUE(wxFileExists(huge));
  const std::string refused = WxToBytes(huge) + " cannot go in an upload as it stands (it is 3221225472 bytes";
  const std::string after = ReadFileBytes(AppLogPath());
  const size_t first = after.find(refused);
  EXPECT_NE(first, std::string::npos) << after;
  EXPECT_EQ(after.find(refused, first + 1), std::string::npos) << "said more than once\n" << after;

  ASSERT_TRUE(wxRemoveFile(huge));

  // A folder whose files go only with a copy in an archive folder that is
  // not there (a stick unplugged) starts none either.
  const wxString archived = env->Path("send-archived");
  wxFileName::Mkdir(archived, 0700, wxPATH_MKDIR_FULL);
  t_CFileTransferInfo copied = OutgoingFolder(archived);
  copied.m_Account = "ma-archived";  // after "logs", as the monitor takes them
  copied.m_bXFerImmediately = true;
  copied.m_bArchive = true;
  copied.m_ArchivePath = wxFileName::DirName(env->Path("stick-unplugged"));
  {
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Read() && store.Add(copied) && store.Write());
  }
  const wxString engine = archived + "/engine.txt";
  ASSERT_TRUE(WriteFileBytes(engine, "engine hours\n"));
  seen = icon.GetToggleCount();
  ASSERT_TRUE(Pump(kPatienceMs * 4, [&] { return icon.GetToggleCount() >= seen + 30; }));
  EXPECT_EQ(provider.Connections(), 2) << "a session started for a file that cannot be archived";
  const std::string unarchived = WxToBytes(engine) + " cannot go in an upload as it stands (the archive folder " +
                                 WxToBytes(copied.m_ArchivePath.GetPath()) + " is missing)";
  EXPECT_NE(ReadFileBytes(AppLogPath()).find(unarchived), std::string::npos) << ReadFileBytes(AppLogPath());

  // A folder whose files all wait hides none behind it that would go: a
  // later folder's file starts its session, which leaves that one's.
  const wxString later = env->Path("send-later");
  wxFileName::Mkdir(later, 0700, wxPATH_MKDIR_FULL);
  t_CFileTransferInfo next = OutgoingFolder(later);
  next.m_Account = "noon";
  next.m_bXFerImmediately = true;
  {
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Read() && store.Add(next) && store.Write());
  }
  const wxString noon = later + "/noon.txt";
  ASSERT_TRUE(WriteFileBytes(noon, "noon position\n"));
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return done(noon); }));
  EXPECT_EQ(provider.Connections(), 3);
  EXPECT_EQ(sent("noon.txt"), std::vector<std::string>{"noon position\n"});
  EXPECT_TRUE(wxFileExists(engine));
  EXPECT_TRUE(icon.Shutdown());
}

TEST_F(IconTest, MenuHasHideShowExit) {
  CTaskBarIcon icon;
  std::unique_ptr<wxMenu> menu(icon.CreatePopupMenu());
  ASSERT_EQ(menu->GetMenuItemCount(), 3u);
  EXPECT_EQ(menu->FindItemByPosition(0)->GetItemLabel(), "&Hide");
  EXPECT_EQ(menu->FindItemByPosition(1)->GetItemLabel(), "&Show");
  EXPECT_EQ(menu->FindItemByPosition(2)->GetItemLabel(), "&Exit");
}

// --- dialogs ---

class DialogTest : public ShellTest {};

TEST_F(DialogTest, PersistentDialogRemembersItsGeometryPerTitle) {
  CRegistry* reg = GetAppContext().GetTheRegistry();  // the record is loaded before any dialog
  wxPoint where;
  {
    CPersistentDialog d;
    d.Create(nullptr, wxID_ANY, "Remember Me", wxDefaultPosition, wxSize(300, 200),
             wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    EXPECT_TRUE(d.IsFirstTimeThrough());
    d.SetSize();
    d.wxDialog::SetSize(140, 90, 333, 222);
    Pump(50);
    where = d.GetScreenPosition();
  }
  {
    CPersistentDialog d;
    d.Create(nullptr, wxID_ANY, "Remember Me", wxDefaultPosition, wxSize(300, 200),
             wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    EXPECT_FALSE(d.IsFirstTimeThrough());
    d.SetSize();
    EXPECT_EQ(d.GetSize(), wxSize(333, 222));
  }
  {
    CPersistentDialog other;
    other.Create(nullptr, wxID_ANY, "Another Title", wxDefaultPosition, wxSize(300, 200));
    EXPECT_TRUE(other.IsFirstTimeThrough());
  }
  // A later write of the settings record keeps what the dialog remembered.
  reg->m_Gateway.realname = "After the dialog";
  reg->WriteGatewayInfo();
  CRegistryBase stored;
  EXPECT_EQ(stored.ReadLong("/Remember Me/width", 0), 333);
  EXPECT_EQ(stored.ReadLong("/Remember Me/x", -5), where.x);
}

TEST_F(DialogTest, PersistentDialogLeftWhereNoScreenShowsItOpensOnTheScreen) {
  const wxRect screen = wxDisplay(0u).GetGeometry();
  struct Case {
    long x, y, width, height;
    bool kept;
  } cases[] = {
      {screen.GetRight() + 2000, screen.GetBottom() + 2000, 333, 222, false},  // a second monitor, gone since
      {-9000, 40, 333, 222, false},
      {-5000, 10, 50000, 40000, false},  // larger than any screen
      {120, 80, 333, 222, true},         // a place the screen shows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wxString::Format("%ld,%ld %ldx%ld", c.x, c.y, c.width, c.height).ToStdString());
    {
      CRegistry* reg = GetAppContext().GetTheRegistry();
      wxCriticalSectionLocker lock(g_CRegistry_CS);
      reg->Write("/Far Away/x", c.x);
      reg->Write("/Far Away/y", c.y);
      reg->Write("/Far Away/width", c.width);
      reg->Write("/Far Away/height", c.height);
    }
    CPersistentDialog d;
    d.Create(nullptr, wxID_ANY, "Far Away", wxDefaultPosition, wxSize(300, 200),
             wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    EXPECT_EQ(d.IsFirstTimeThrough(), !c.kept);
    d.Centre(wxBOTH);
    d.SetSize();
    EXPECT_EQ(d.GetSize(), c.kept ? wxSize(333, 222) : wxSize(300, 200));
    EXPECT_TRUE(screen.Contains(d.GetScreenRect())) << d.GetScreenPosition().x << "," << d.GetScreenPosition().y;
  }
}

TEST_F(DialogTest, AboutShowsTheProtocolVersionAndDoublesAmpersands) {
  EXPECT_EQ(CAbout::VersionLine("Tallora"), "Tallora Version 2.84");
  EXPECT_EQ(CAbout::VersionLine("Sea & Sky"), "Sea && Sky Version 2.84");
  CAbout about(nullptr);
  wxInitDialogEvent init;
  about.GetEventHandler()->ProcessEvent(init);
  wxStaticText* line = wxDynamicCast(about.FindWindow(CAbout::ID_ABOUT_VERSION), wxStaticText);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->GetLabel().EndsWith("Version 2.84"));
}

TEST_F(DialogTest, ExitQuestionStartsUntickedAndOnlyOkKeepsTheTick) {
  for (int button : {wxID_OK, wxID_CANCEL}) {
    CReallyExitDlg dialog(nullptr);
    dialog.SetBSilent(true);
    wxTheApp->CallAfter([&dialog, button] {
      wxCheckBox* box = wxDynamicCast(dialog.FindWindow(CReallyExitDlg::ID_CHECKBOX_SILENT), wxCheckBox);
      EXPECT_FALSE(box->GetValue());
      box->SetValue(true);
      wxCommandEvent click(wxEVT_BUTTON, button);
      click.SetEventObject(dialog.FindWindow(button));
      dialog.FindWindow(button)->GetEventHandler()->ProcessEvent(click);
    });
    int rc = dialog.ShowModal();
    EXPECT_EQ(rc, button);
    EXPECT_EQ(dialog.GetBSilent(), button == wxID_OK);
  }
}

// Enter confirms: OK is the default button and has the first focus, so the
// check box is never ticked by a key meant for the question.
TEST_F(DialogTest, ExitQuestionTakesEnterAsOkAndFocusesOk) {
  // A real key press: on an X server of its own, where no other test's window
  // can take the key or the focus.
  if (!OnOwnDisplay()) {
    EXPECT_EQ(RerunOnOwnDisplay(), 0);
    return;
  }
  CReallyExitDlg dialog(nullptr);
  wxWindow* ok = dialog.FindWindow(wxID_OK);
  ASSERT_TRUE(ok);
  EXPECT_EQ(dialog.GetDefaultItem(), ok);
  wxWindow* focused = nullptr;
  bool pressed = false;
  wxTheApp->CallAfter([&] {
    Pump(kPatienceMs, [&] { return wxWindow::FindFocus() == ok; });
    focused = wxWindow::FindFocus();
    wxUIActionSimulator keys;
    pressed = keys.Char(WXK_RETURN);
    // Should the key go astray, the dialog still ends for the test.
    wxTheApp->CallAfter([&] {
      Pump(kPatienceMs, [&] { return !dialog.IsModal(); });
      if (dialog.IsModal()) dialog.EndModal(wxID_ABORT);
    });
  });
  int rc = dialog.ShowModal();
  EXPECT_EQ(focused, ok);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(rc, wxID_OK);
  EXPECT_FALSE(dialog.GetBSilent());
}

// --- main-thread services for workers ---

class ServicesTest : public ShellTest {};

TEST_F(ServicesTest, LaunchFromAWorkerRunsOnTheMainThreadInItsFolder) {
  std::vector<std::vector<wxString>> calls;
  std::vector<wxString> folders;
  std::vector<bool> onMain;
  shell->SetLauncher([&](const std::vector<wxString>& argv) {
    calls.push_back(argv);
    folders.push_back(wxGetCwd());
    onMain.push_back(wxThread::IsMain());
    return argv[0].StartsWith("ok");
  });
  wxString here = wxGetCwd();
  std::atomic<int> results{0};
  std::atomic<int> trues{0};
  auto worker = [&](const char* program, const char* args) {
    if (GetAppContext().DoGUIwxExecute(program, args, "/tmp")) ++trues;
    ++results;
  };
  std::thread a(worker, "ok-prog", "--one");
  std::thread b(worker, "bad-prog", "");
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return results == 2; }));
  a.join();
  b.join();
  EXPECT_EQ(trues.load(), 1);
  ASSERT_EQ(calls.size(), 2u);
  const std::vector<wxString> ok{"ok-prog", "--one"}, bad{"bad-prog"};
  EXPECT_TRUE((calls[0] == ok && calls[1] == bad) || (calls[1] == ok && calls[0] == bad));
  EXPECT_EQ(folders[0], "/tmp");
  EXPECT_TRUE(onMain[0] && onMain[1]);
  EXPECT_EQ(wxGetCwd(), here);

  // On the main thread itself it launches at once.
  EXPECT_TRUE(GetAppContext().DoGUIwxExecute("ok-direct", "", ""));
  EXPECT_EQ(calls.back(), std::vector<wxString>{"ok-direct"});
}

// A viewer gets the report's path as one argument, blanks and all, and a
// viewer that cannot run is a failed launch.
TEST_F(ServicesTest, AViewerGetsThePathAsOneArgument) {
  wxString dir = env->Path("track reports");
  ASSERT_TRUE(wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL));
  wxString marker = env->Path("viewer-args");
  wxString viewer = dir + "/view track";
  ASSERT_TRUE(WriteFileBytes(viewer, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" +
                                         std::string(marker.fn_str()) + "'\n"));
  ASSERT_TRUE(wxFileName(viewer).SetPermissions(wxS_IRUSR | wxS_IWUSR | wxS_IXUSR));
  const wxString report = dir + "/last report.txt";
  std::atomic<int> result{-1}, missing{-1};
  std::thread worker([&] {
    result = GetAppContext().DoGUIwxExecute(viewer, report, dir) ? 1 : 0;
    missing = GetAppContext().DoGUIwxExecute(dir + "/no viewer", report, dir) ? 1 : 0;
  });
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return missing >= 0; }));
  worker.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(missing.load(), 0);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return wxFileExists(marker) && wxFileName::GetSize(marker) > 0; }));
  EXPECT_EQ(ReadFileBytes(marker), "1|" + std::string(report.fn_str()));

  // A report opened alone (no viewer program) goes whole to the desktop's
  // opener, even where the text before a blank of its path names a program.
  const wxString trap = env->Path("track"), trapMarker = env->Path("trap-ran");
  ASSERT_TRUE(WriteFileBytes(trap, "#!/bin/sh\ntouch '" + std::string(trapMarker.fn_str()) + "'\n"));
  ASSERT_TRUE(wxFileName(trap).SetPermissions(wxS_IRUSR | wxS_IWUSR | wxS_IXUSR));
  const wxString opener = env->Path("opener"), opened = env->Path("opener-args");
  ASSERT_TRUE(WriteFileBytes(opener, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" +
                                         std::string(opened.fn_str()) + "'\n"));
  ASSERT_TRUE(wxFileName(opener).SetPermissions(wxS_IRUSR | wxS_IWUSR | wxS_IXUSR));
  ASSERT_TRUE(WriteFileBytes(report, "report\n"));
  PlatformSetOpener(opener);
  std::atomic<int> alone{-1};
  std::thread third([&] { alone = GetAppContext().DoGUIwxExecute(report, "", dir) ? 1 : 0; });
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return alone >= 0; }));
  third.join();
  PlatformSetOpener("xdg-open");
  EXPECT_EQ(alone.load(), 1);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return wxFileExists(opened) && wxFileName::GetSize(opened) > 0; }));
  EXPECT_EQ(ReadFileBytes(opened), "1|" + std::string(report.fn_str()));
  EXPECT_FALSE(wxFileExists(trapMarker)) << "a program named by part of the path ran";
}

TEST_F(ServicesTest, WaitingWorkersGiveUpWhenShutdownBegins) {
  shell->SetLauncher([](const std::vector<wxString>&) { return true; });
  std::atomic<int> launch{-1}, ask{-1};
  std::thread a([&] { launch = GetAppContext().DoGUIwxExecute("prog", "", "") ? 1 : 0; });
  std::thread b([&] { ask = GetAppContext().Ask("Continue?", "Confirm"); });
  // A notice raised before shutdown whose box has not opened yet.
  GetAppContext().ShowNotice("Held?", "Notice");
  wxMilliSleep(200);
  shell->BeginClosing();  // the main loop never served them
  a.join();
  b.join();
  EXPECT_EQ(launch.load(), 0);
  EXPECT_EQ(ask.load(), ANSWER_NONE) << "a question nobody answered taken for an answer";
  // The main loop that comes to the requests later asks and tells nobody
  // anything: a box opened now would run its loop under the shutdown.
  AutoAnswer boxes(wxID_YES);
  wxTheApp->ProcessPendingEvents();
  EXPECT_TRUE(boxes.Shown().empty()) << boxes.Shown()[0];
}

TEST_F(ServicesTest, QuestionsFromWorkersAndFromTheMainThreadAreAnswered) {
  AutoAnswer yes(wxID_YES);
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = GetAppContext().AskYesNo("Resume?", "Confirm") ? 1 : 0; });
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return answer >= 0; }));
  worker.join();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_TRUE(GetAppContext().AskYesNo("Here?", "Confirm"));  // no deadlock on the main thread
  yes.SetReply(wxID_NO);
  EXPECT_FALSE(GetAppContext().AskYesNo("Again?", "Confirm"));
}

// A question whose box the program's end cancels (every way to end begins
// closing, then cancels the open boxes) went unanswered: neither Yes nor
// No. A box closed with neither button while the program runs on is the
// user's No.
TEST_F(ServicesTest, AQuestionTheEndCancelsIsNotAnswered) {
  fallback.reset();  // the boxes open for real
  struct Canceller : wxModalDialogHook {
    CShellContext* shell;
    bool ending;
    Canceller(CShellContext* s, bool e) : shell(s), ending(e) { Register(); }
    ~Canceller() { Unregister(); }
    int Enter(wxDialog*) override {
      // Runs inside the box's own loop, once it is open.
      CShellContext* sh = shell;
      const bool end = ending;
      wxTheApp->CallAfter([sh, end] {
        if (end) sh->BeginClosing();
        sh->CancelInnermostModal();
      });
      return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
  };
  for (bool ending : {false, true}) {
    SCOPED_TRACE(ending ? "the end cancels the box" : "closed without an answer");
    Canceller canceller(shell.get(), ending);
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = GetAppContext().Ask("Resume?", "Confirm"); });
    ASSERT_TRUE(Pump(kPatienceMs, [&] { return answer >= 0; }));
    worker.join();
    EXPECT_EQ(answer.load(), ending ? ANSWER_NONE : ANSWER_NO);
    EXPECT_FALSE(shell->IsModalOpen());
  }
}

// The program's end hangs up a PPP link that [DUN] leaveopen kept up after
// its session (pppd asked to end, the log saying so), so that no call
// outlives the program; without a link of the program's it says nothing.
TEST_F(ServicesTest, TheEndHangsUpAPPPLinkKeptOpen) {
  const wxString tmp = env->Path("ppp-end");
  for (const char* sub : {"/bin", "/net", "/rec"}) ASSERT_TRUE(wxFileName::Mkdir(tmp + sub, 0700, wxPATH_MKDIR_FULL));
  const wxString fake = TestEnv::SourceDir() + "/tests/peers/fake-pppd";
  ASSERT_EQ(0, symlink(fake.fn_str(), (tmp + "/bin/pppd").fn_str()));
  const std::string path = getenv("PATH");
  setenv("PATH", (tmp + "/bin:").fn_str() + path, 1);
  setenv("FAKE_PPPD_SYSNET", (tmp + "/net").fn_str(), 1);
  setenv("FAKE_PPPD_RECORD", (tmp + "/rec").fn_str(), 1);
  setenv("FAKE_PPPD_PLAN", "up", 1);
  // A port lock of this test process alone: test processes run side by side.
  const wxString lockName = wxString::Format("TalloraTestPort%d", (int)getpid());
  SetPortLockName(lockName);
  CPPPService::Get().SetSysNetDir(tmp + "/net");
  CPPPBonjour::SetHelperPath(tmp + "/no-helper");
  SetLinkLayer(&CLinkLayerImpl::Instance());
  Reg()->m_DUN.type = 3;
  Reg()->m_DUN.connection = "";
  Reg()->m_DUN.leaveopen = true;
  Reg()->m_DUN.useifopen = false;
  Reg()->m_DUN.comtimeout = 2;
  Reg()->WriteDUNInfo();
  const char kHangUp[] = "Hanging up the PPP link: the program is ending";

  LinkEndAll();
  EXPECT_EQ(ReadFileBytes(AppLogPath()).find(kHangUp), std::string::npos) << "no link was up";
  bool dialled = false;
  try {
    // The session's end keeps the link up: it is to stay open.
    CIPGlue session(nullptr, false);
    dialled = session.DialUp();
  } catch (CBlockingSocketException* e) {
    ADD_FAILURE() << e->GetErrorMessage();
    e->Delete();
  }
  EXPECT_TRUE(dialled);
  const pid_t pppd = (pid_t)atoi(ReadFileBytes(tmp + "/rec/pid").c_str());
  ASSERT_GT(pppd, 0);
  const unsigned long long started = ProcessStartTime(pppd);
  EXPECT_NE(started, 0u) << "the link did not stay up";
  LinkEndAll();
  EXPECT_TRUE(WaitUntil([] { return !LinkGoingDown(); }));
  EXPECT_NE(ProcessStartTime(pppd), started) << "pppd outlived the program's end";
  EXPECT_NE(ReadFileBytes(CPPPService::Get().LogPath()).find("Terminating on signal 15"), std::string::npos);
  EXPECT_NE(ReadFileBytes(AppLogPath()).find(kHangUp), std::string::npos);

  SetLinkLayer(nullptr);
  wxRemoveFile(CMutex::PathFor(lockName.utf8_str()));
  setenv("PATH", path.c_str(), 1);
  for (const char* var : {"FAKE_PPPD_SYSNET", "FAKE_PPPD_RECORD", "FAKE_PPPD_PLAN"}) unsetenv(var);
}

// The start-up looks for the mail client and for the browser on its profile
// in one look at this user's processes, which reads each process's kernel
// record once: the look costs one read per process however many searches
// share it. A shell of the user's stands for them all (the browser's search
// looks further at a shell: it could be the browser's start script): the
// first open of its record is made, a second one would be.
TEST_F(ServicesTest, TheStartUpReadsEachProcessOnce) {
  const pid_t other = tlproc::SpawnDetached({"/bin/bash", "-c", "while :; do sleep 1; done"});
  ASSERT_GT(other, 0);
  const std::string record = "/proc/" + std::to_string(other) + "/stat";
  const struct {
    const char* what;
    int skip;   // opens of the record that go through first
    int unmade; // what is left of the one refusal asked for
  } cases[] = {{"it is read", 0, 0}, {"it is read no more than once", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FailFileCall(record, FileCall::Open, EACCES, 1, c.skip);
    StartupClientSetup(TestEnv::SourceDir() + "/resources", "alice", "s3cret", "Alice", "Tallora", false);
    EXPECT_EQ(c.unmade, TakeUnmadeFileFaults());
  }
  kill(other, SIGKILL);
}

TEST(AppHelpers, TitleAndTimerPeriod) {
  t_Agent agent;
  EXPECT_EQ(TalloraApp::FrameTitle(agent), "Tallora");
  agent.AppName = "SeaMail";
  EXPECT_EQ(TalloraApp::FrameTitle(agent), "Tallora");
  agent.CompanyName = "Blue Water Ltd";
  EXPECT_EQ(TalloraApp::FrameTitle(agent), "SeaMail - Blue Water Ltd");

  t_TrackingInfo t;
  EXPECT_EQ(TalloraApp::AutomaticPeriodMs(t), 0);
  t.AutomaticUpdates = true;
  EXPECT_EQ(TalloraApp::AutomaticPeriodMs(t), 3600000);
  t.UpdateInterval = 5;
  EXPECT_EQ(TalloraApp::AutomaticPeriodMs(t), 300000);
  t.UpdateInterval = 0;
  EXPECT_EQ(TalloraApp::AutomaticPeriodMs(t), 60000);
  // The timer counts milliseconds in an int: a longer interval read from the
  // settings file (71583 minutes would wrap to 12.7 seconds, a stored -1 to a
  // negative period) runs as the longest it can count.
  for (unsigned stored : {35791u, 35792u, 71583u, 4294967295u}) {
    t.UpdateInterval = stored;
    EXPECT_EQ(TalloraApp::AutomaticPeriodMs(t), 35791L * 60000) << stored;
  }
}

}  // namespace

// The single-instance lock that a running instance holds (its fcntl write
// lock, here held by a child process) is never taken over, whatever its text
// says; once no process holds it, it is a left-over and goes.
TEST(InstanceLock, ALockThatARunningInstanceHoldsIsNotTakenOver) {
  const wxString path = wxFileName::GetTempDir() + wxString::Format("/tallora-lock-%d", (int)getpid());
  const std::string name(path.fn_str());
  ::unlink(name.c_str());
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  if (holder == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char byte = 0;
    if (fd < 0 || ::write(fd, "1", 1) != 1 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(1);
    if (::write(ready[1], "x", 1) != 1) _exit(1);
    // Holds the lock until the test closes its end.
    if (::read(release[0], &byte, 1) < 0) _exit(1);
    _exit(0);
  }
  ASSERT_GT(holder, 0);
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  const bool held = ::read(ready[0], &byte, 1) == 1;
  wxString note;
  EXPECT_TRUE(held) << "the holder did not take the lock";
  EXPECT_FALSE(held && RemoveLeftOverInstanceLock(path, &note));
  EXPECT_TRUE(wxFileExists(path)) << "the running instance's lock was removed";
  ::close(release[1]);  // the holder ends
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(RemoveLeftOverInstanceLock(path, &note));
  EXPECT_FALSE(wxFileExists(path));
  ::close(ready[0]);
  ::unlink(name.c_str());
}

// Only what could be the lock the toolkit makes (with O_EXCL and the rights
// 0600, holding a process number and its NUL, or less from a run cut short)
// is taken over; a file of the user's with other rights (an empty file of
// 0644 included) or any other text stays as it is, text and rights, and the
// start's check before the toolkit's own names it (and a link) as no lock.
TEST(InstanceLock, OnlyWhatCouldBeTheToolkitsLockIsTakenOver) {
  const wxString path = wxFileName::GetTempDir() + wxString::Format("/tallora-lock-text-%d", (int)getpid());
  const std::string name(path.fn_str());
  struct Case {
    std::string text;
    bool lock;
  } cases[] = {
      {std::string("4711\0", 5), true},
      {"4711", true},
      {"", true},
      {std::string("2147483647\0", 11), true},
      {"Invoice 2024-117: hull cleaning, 2 days, EUR 1,480.00 paid\n", false},
      {"4711 apples", false},
      {"4711\n", false},
      {std::string("4711\0\0", 6), false},
      {std::string("0\0", 2), false},
      {std::string("012\0", 4), false},
      {"12345678901", false},
      {" 4711", false},
  };
  for (const Case& c : cases)
    for (unsigned rights : {0600u, 0644u, 0640u, 0444u, 0400u, 0700u}) {
      char octal[8];
      snprintf(octal, sizeof octal, " %04o", rights);
      SCOPED_TRACE(testing::PrintToString(c.text) + octal);
      const bool taken = c.lock && rights == 0600;
      EXPECT_EQ(c.lock, ReadsAsInstanceLock(c.text));
      ::unlink(name.c_str());
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, c.text.data(), c.text.size()), (ssize_t)c.text.size());
      ::close(fd);
      ASSERT_EQ(chmod(name.c_str(), rights), 0);
      EXPECT_EQ(!taken, LockNameHoldsAnotherFile(path));
      wxString note;
      EXPECT_EQ(taken, RemoveLeftOverInstanceLock(path, &note));
      if (!taken) {
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0) << "the file was removed";
        EXPECT_EQ(rights, st.st_mode & 07777);
        std::ifstream in(name, std::ios::binary);
        EXPECT_EQ(c.text, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
      }
    }
  // A lock's text and rights in a file of another user: the toolkit refuses
  // it, and no start of this user's takes it over.
  if (geteuid() == 0) {
    ::unlink(name.c_str());
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "4711", 5), 5);
    ::close(fd);
    ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    wxString note;
    EXPECT_FALSE(RemoveLeftOverInstanceLock(path, &note));
    EXPECT_TRUE(wxFileExists(path)) << "another user's file was taken over";
  }
  // A link at the name is no lock, whatever it leads to.
  ::unlink(name.c_str());
  ASSERT_EQ(::symlink("/nonexistent-target", name.c_str()), 0);
  EXPECT_TRUE(LockNameHoldsAnotherFile(path));
  wxString note;
  EXPECT_FALSE(RemoveLeftOverInstanceLock(path, &note));
  ::unlink(name.c_str());
}

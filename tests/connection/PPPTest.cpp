// PPP dial-up through the operating system, driven through the real code by a
// stand-in pppd placed first on PATH (tests/peers/fake-pppd).
#include "IPDialTestSupport.h"
#include "connection/DUNDialUp.h"
#include "connection/IPGlue.h"
#include "connection/LinkLayerImpl.h"
#include "connection/LinkOwner.h"
#include "connection/PPPLogMon.h"
#include "connection/PPPService.h"
#include "connection/PortLock.h"
#include "core/AppLog.h"
#include "core/Init.h"
#include "support/FifoWait.h"
#include "support/FileFaults.h"
#include "support/PlantedFiles.h"
#include "support/ProcessGroup.h"
#include "support/Wait.h"

#include <wx/filename.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Pauses a tenth of their length: pppd's stand-in really takes its steps.
// It counts its pauses, so a test can wait for a poller's next round.
class TenthClock : public CLinkClock {
 public:
  void Sleep(int ms) override {
    CLinkClock::Sleep(ms >= 10 ? ms / 10 : 1);
    ++sleeps;
  }
  int WaitMs(int ms) override { return ms / 10; }
  std::atomic<int> sleeps{0};
};

std::string Slurp(const wxString& path) { return ReadFileBytes(path); }

// The texts of the application log's lines ("tag[fd] hh:mm:ss text").
std::vector<std::string> AppLogTexts() {
  std::vector<std::string> out;
  std::string all = Slurp(AppLogPath());
  size_t start = 0, eol;
  while ((eol = all.find('\n', start)) != std::string::npos) {
    std::string line = all.substr(start, eol - start);
    start = eol + 1;
    size_t p = line.find("] ");
    if (p != std::string::npos && line.size() >= p + 11) out.push_back(line.substr(p + 11));
  }
  return out;
}

bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  size_t i = 0;
  for (const std::string& l : lines)
    if (i < wanted.size() && l == wanted[i]) i++;
  return i == wanted.size();
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> FileLines(const wxString& path) {
  std::vector<std::string> out;
  std::string all = Slurp(path);
  size_t start = 0, eol;
  while ((eol = all.find('\n', start)) != std::string::npos) {
    out.push_back(all.substr(start, eol - start));
    start = eol + 1;
  }
  return out;
}

class PPPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLinkClock(&clock);
    SetLinkLayer(&CLinkLayerImpl::Instance());
    tmp = env.Path("pppt");
    wxFileName::Mkdir(tmp + "/bin", 0700, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(tmp + "/net", 0700, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(tmp + "/rec", 0700, wxPATH_MKDIR_FULL);
    wxString fake = TestEnv::SourceDir() + "/tests/peers/fake-pppd";
    ASSERT_EQ(0, symlink(fake.fn_str(), (tmp + "/bin/pppd").fn_str()));
    setenv("PATH", (tmp + "/bin:" + wxString(getenv("PATH"))).fn_str(), 1);
    setenv("FAKE_PPPD_SYSNET", (tmp + "/net").fn_str(), 1);
    setenv("FAKE_PPPD_RECORD", (tmp + "/rec").fn_str(), 1);
    setenv("FAKE_PPPD_PLAN", "up", 1);
    // A port lock of this test process alone: test processes run side by side.
    lockName = wxString::Format("TalloraTestPort%d", (int)getpid());
    SetPortLockName(lockName);
    CPPPService::Get().SetProgram("pppd");
    CPPPService::Get().SetSysNetDir(tmp + "/net");
    // A helper program that records how it was started.
    WriteFileBytes(tmp + "/bin/helper", "#!/bin/sh\necho \"$1\" >> \"" + std::string((tmp + "/bonjour").fn_str()) + "\"\n");
    chmod((tmp + "/bin/helper").fn_str(), 0700);
    CPPPBonjour::SetHelperPath(tmp + "/bin/helper");
    WriteFileBytes(tmp + "/bin/nmcli",
                   "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + std::string((tmp + "/nmcli").fn_str()) + "\"\n");
    chmod((tmp + "/bin/nmcli").fn_str(), 0700);
    CNetLocation::SetTool(tmp + "/bin/nmcli");

    WriteLoopbackNetIni(env, 1, 1);
    CRegistry* reg = Reg();
    reg->m_DUN.type = 3;
    reg->m_DUN.username = "";
    reg->m_DUN.password = "";
    reg->m_DUN.connection = "";
    reg->m_DUN.dialoveride = false;
    reg->m_DUN.leaveopen = false;
    reg->m_DUN.useifopen = false;
    reg->m_DUN.comtimeout = 2;
    reg->m_Gateway.username = "sailor";
    reg->m_Gateway.password = "pw\"x";
    reg->WriteDUNInfo();
    reg->WriteGatewayInfo();
  }
  void TearDown() override {
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    unsetenv("FAKE_PPPD_NOISE");
    MacDialupCleanUp();
    wxRemoveFile(CMutex::PathFor(lockName.utf8_str()));
    SetLinkLayer(nullptr);
    SetLinkClock(nullptr);
  }
  // Dials on a session; the thrown message, or "" on success.
  std::string Dial(CIPGlue& s, bool* result = nullptr) {
    try {
      bool ok = s.DialUp();
      if (result) *result = ok;
      return "";
    } catch (CBlockingSocketException* e) {
      std::string m = e->GetErrorMessage().ToStdString();
      e->Delete();
      return m;
    }
  }
  // The Bonjour helper's calls, once there are count of them (it runs on its own).
  std::vector<std::string> Bonjour(size_t count) {
    WaitUntil([&] { return FileLines(tmp + "/bonjour").size() >= count; });
    return FileLines(tmp + "/bonjour");
  }
  wxString Rec(const char* name) { return tmp + "/rec/" + name; }
  // Adds bytes to pppd's log, as pppd or its connect script would.
  void AppendToLog(const std::string& bytes) {
    FILE* f = fopen(CPPPService::Get().LogPath().fn_str(), "ab");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  bool PortLockFree() {
    CMutex probe(false, lockName.utf8_str());
    return probe.Lock(1);
  }

  TestEnv env;
  TenthClock clock;
  wxString tmp;
  wxString lockName;
};

TEST_F(PPPTest, DialUpStatusSequenceAndHangUp) {
  Reg()->m_DUN.connection = "Sat Phone";
  Reg()->m_DUN.password = "pa ss\"word";
  // pppd takes each step once the dial has reported the state before it, so
  // every state is seen however slow the machine.
  wxString gate = tmp + "/gate";
  wxFileName::Mkdir(gate, 0700);
  setenv("FAKE_PPPD_GATE", gate.fn_str(), 1);
  std::thread stepper([&] {
    const char* before[] = {"     PPP Initializing (1)", "     PPP Negotiating Link (4)", "     PPP Negotiating Network"};
    for (int n = 1; n <= 3; ++n) {
      WaitUntil([&] {
        for (const std::string& l : AppLogTexts())
          if (l.rfind(before[n - 1], 0) == 0) return true;
        return false;
      });
      WriteFileBytes(gate + wxString::Format("/%d", n), "");
    }
  });
  CIPGlue session;
  bool ok = false;
  std::string dialled = Dial(session, &ok);
  stepper.join();
  unsetenv("FAKE_PPPD_GATE");
  ASSERT_EQ("", dialled);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(GetLinkLayer()->IsDialledLinkUp());

  std::vector<std::string> log = AppLogTexts();
  EXPECT_TRUE(InOrder(log, {"Dialing Sat Phone using 5550000", "Connecting (1)", "     PPP Initializing (1)",
                            "     PPP Negotiating Link (4)", "Connection Connected (2)", "     PPP Connected (8)"}))
      << Slurp(AppLogPath());
  EXPECT_EQ(std::vector<int>{1}, env.ctx().UdpStatuses());
  EXPECT_EQ(std::vector<std::string>{"stop"}, Bonjour(1));

  // pppd's arguments: call, user, number and log file; the password only in a 0600 file.
  std::vector<std::string> args = FileLines(Rec("args"));
  ASSERT_GE(args.size(), 8u);
  EXPECT_EQ("call", args[0]);
  EXPECT_EQ("tallora", args[1]);
  EXPECT_TRUE(InOrder(args, {"user", "sailor", "remotenumber", "5550000", "file"}));
  for (const std::string& a : args) EXPECT_EQ(std::string::npos, a.find("pa ss")) << a;
  EXPECT_EQ("password \"pa ss\\\"word\"", FileLines(Rec("options")).at(0));
  EXPECT_EQ("600", FileLines(Rec("options.mode")).at(0));
  EXPECT_EQ("5550000", FileLines(Rec("phone")).at(0));
  EXPECT_FALSE(wxFileName::FileExists(env.Path("ppp/dial.options")));  // removed once dialled
  EXPECT_FALSE(PortLockFree());

  // The location is one argument of nmcli.
  EXPECT_EQ((std::vector<std::string>{"--wait", "30", "connection", "up", "id", "Sat Phone"}),
            FileLines(tmp + "/nmcli"));

  EXPECT_TRUE(CLinkOwner::Get().HangUpNow());
  EXPECT_FALSE(GetLinkLayer()->IsDialledLinkUp());
  EXPECT_EQ((std::vector<std::string>{"stop", "stop", "start"}), Bonjour(3));
  EXPECT_TRUE(PortLockFree());
  // A second hang-up has no link: false, nothing thrown, no Bonjour restart.
  EXPECT_FALSE(CLinkOwner::Get().HangUpNow());
  EXPECT_EQ(3u, FileLines(tmp + "/bonjour").size());

  // The copier brought pppd's lines, their date prefix removed, bare ones whole.
  log = AppLogTexts();
  EXPECT_TRUE(Contains(log, "     PPP Serial connection established.")) << Slurp(AppLogPath());
  EXPECT_TRUE(Contains(log, "     PPP Connect: ppp0 <--> /dev/ttyUSB0"));
}

// Besides pppd's own lines its log holds what the connect script wrote: long
// lines, NUL bytes, output that runs on into pppd's next line. None of it
// keeps the link from being seen up, nor a later hang-up from being seen.
TEST_F(PPPTest, LongAndNulBearingLogLinesLeaveTheStatusReadable) {
  const std::string nul(1, '\0');
  const struct {
    const char* name;
    std::string noise;
  } cases[] = {
      {"1,023 characters", std::string(1023, 'x') + "\n"},
      {"4,000 characters", std::string(4000, 'y') + "\n"},
      {"a NUL byte", "chat:  -- got " + nul + "OK\n"},
      {"run on into pppd's line", std::string(100000, 'z') + nul},
  };
  const wxString noise = tmp + "/noise";
  setenv("FAKE_PPPD_NOISE", noise.fn_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(noise, c.noise);
    CIPGlue session;
    bool ok = false;
    ASSERT_EQ("", Dial(session, &ok));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(GetLinkLayer()->IsDialledLinkUp());
    // The modem hangs up while pppd still runs; its line arrives in two
    // writes, after more of the script's output.
    AppendToLog(c.noise + "Jan  1 12:00:09 pppd[1]: Modem hang");
    EXPECT_TRUE(GetLinkLayer()->IsDialledLinkUp());
    AppendToLog("up\n");
    EXPECT_FALSE(GetLinkLayer()->IsDialledLinkUp());
    EXPECT_TRUE(CLinkOwner::Get().HangUpNow());
  }
}

TEST_F(PPPTest, RefusedLinkFailsAndReleasesEverything) {
  setenv("FAKE_PPPD_PLAN", "refused", 1);
  CIPGlue session;
  EXPECT_EQ("Connection failed. 89 - Operation canceled", Dial(session));
  std::vector<std::string> log = AppLogTexts();
  EXPECT_TRUE(InOrder(log, {"Connecting (1)", "Disconnected (0)", "     PPP Disconnected (0)",
                            "pppd ended: authentication failed (check user name and password) (exit status 19)"}))
      << Slurp(AppLogPath());
  EXPECT_TRUE(PortLockFree());
  EXPECT_FALSE(GetLinkLayer()->IsDialledLinkUp());
  EXPECT_FALSE(wxFileName::FileExists(env.Path("ppp/dial.options")));
  EXPECT_FALSE(wxFileName::FileExists(tmp + "/bonjour"));
}

TEST_F(PPPTest, DroppedLinkIsSeenAndHangsUpCleanly) {
  setenv("FAKE_PPPD_PLAN", "drop", 1);
  const wxString drop = tmp + "/drop";
  setenv("FAKE_PPPD_DROP", drop.fn_str(), 1);
  CIPGlue session;
  ASSERT_EQ("", Dial(session));
  EXPECT_TRUE(GetLinkLayer()->IsDialledLinkUp());
  WriteFileBytes(drop, "");  // the modem hangs up now
  EXPECT_TRUE(WaitUntil([] { return !GetLinkLayer()->IsDialledLinkUp(); }));
  EXPECT_TRUE(CLinkOwner::Get().HangUpNow());
}

TEST_F(PPPTest, CancelDuringTheDialStopsPppd) {
  setenv("FAKE_PPPD_PLAN", "connecting", 1);
  CIPGlue session;
  std::thread canceller([&] {
    // pppd has started (it records its arguments first) and stays connecting.
    WaitUntil([&] { return wxFileName::FileExists(Rec("args")); });
    session.m_bAbort = true;
  });
  EXPECT_EQ("Connection canceled by user. 89 - Operation canceled", Dial(session));
  canceller.join();
  EXPECT_TRUE(PortLockFree());
  // The pppd this program started is gone: stopped and reaped.
  std::vector<std::string> pid = FileLines(Rec("pid"));
  ASSERT_EQ(1u, pid.size());
  EXPECT_EQ(-1, kill(atoi(pid[0].c_str()), 0));
  EXPECT_EQ(ESRCH, errno);
  EXPECT_FALSE(wxFileName::FileExists(env.Path("ppp/dial.options")));
}

TEST_F(PPPTest, PortLockBusy) {
  Reg()->m_DUN.comtimeout = 1;
  CMutex other(true, lockName.utf8_str());  // another program holds the serial port
  ASSERT_TRUE(other.IsLocked());
  {
    CIPGlue session;
    EXPECT_EQ("COM Device is busy. Try again later.", Dial(session));
    EXPECT_EQ(std::vector<int>{1}, env.ctx().UdpStatuses());
  }
  EXPECT_EQ((std::vector<int>{1, 2}), env.ctx().UdpStatuses());
  EXPECT_FALSE(wxFileName::FileExists(Rec("args")));  // pppd never started
}

TEST_F(PPPTest, ForeignLinkIsUsedButNotAdopted) {
  wxFileName::Mkdir(tmp + "/net/ppp7", 0700, wxPATH_MKDIR_FULL);
  WriteFileBytes(tmp + "/net/ppp7/flags", "0x1091\n");
  CIPGlue session;
  bool ok = false;
  ASSERT_EQ("", Dial(session, &ok));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(wxFileName::FileExists(Rec("args")));
  EXPECT_FALSE(wxFileName::FileExists(tmp + "/bonjour"));
  EXPECT_FALSE(Contains(AppLogTexts(), "Connecting (1)"));
  // Not this program's link: a hang-up leaves it alone.
  EXPECT_FALSE(CLinkOwner::Get().HangUpNow());
  EXPECT_TRUE(wxFileName::FileExists(tmp + "/net/ppp7/flags"));
}

TEST_F(PPPTest, SecondDialWhileLinkedChangesNothing) {
  CIPGlue first;
  ASSERT_EQ("", Dial(first));
  CIPGlue second;
  bool ok = true;
  EXPECT_EQ("", Dial(second, &ok));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(GetLinkLayer()->IsDialledLinkUp());
  EXPECT_TRUE(CLinkOwner::Get().HangUpNow());
}

TEST_F(PPPTest, LocationNameIsNeverShellText) {
  const std::string name = "Boat'; touch /tmp/x; echo '$(id)";
  Reg()->m_DUN.connection = wxString::FromUTF8(name.c_str());
  EXPECT_TRUE(CNetLocation::Switch(Reg()->m_DUN.connection));
  EXPECT_EQ((std::vector<std::string>{"--wait", "30", "connection", "up", "id", name}), FileLines(tmp + "/nmcli"));
  wxRemoveFile(tmp + "/nmcli");
  EXPECT_TRUE(CNetLocation::Switch(CNetLocation::kPlainNetwork));
  EXPECT_TRUE(CNetLocation::Switch(""));
  EXPECT_FALSE(wxFileName::FileExists(tmp + "/nmcli"));
}

TEST_F(PPPTest, LocationList) {
  WriteFileBytes(tmp + "/bin/nmcli", "#!/bin/sh\nprintf 'Home\\nMarina\\\\: dock 4\\nWired connection 1\\n'\n");
  wxArrayString names = CNetLocation::List();
  ASSERT_EQ(3u, names.size());
  EXPECT_EQ("Marina: dock 4", names[1].ToStdString());
  CNetLocation::SetTool(tmp + "/bin/missing-nmcli");
  EXPECT_TRUE(CNetLocation::List().empty());
}

TEST_F(PPPTest, BuiltInDialValues) {
  CInit init;
  struct Case {
    int type;
    const char *user0, *password0;
    const char *user, *password, *number;
  } cases[] = {
      {10, "me", "mine", "havlo", "havlo", ""},
      {2, "", "", "plekvor", "plekvor", ""},
      {2, "me", "", "me", "plekvor", ""},
      {3, "me", "mine", "me", "mine", ""},
      {11, "me", "mine", "zdu", "zdu", "#777"},
      {0, "me", "mine", "me", "mine", ""},
  };
  for (const Case& c : cases) {
    wxString user = c.user0, password = c.password0, number;
    UseOldStaticDunSetup(c.type, init, user, password, number);
    EXPECT_EQ(c.user, user.ToStdString()) << c.type;
    EXPECT_EQ(c.password, password.ToStdString()) << c.type;
    EXPECT_EQ(c.number, number.ToStdString()) << c.type;
  }
  wxString user, password, number;
  UseOldStaticDunSetup(9, init, user, password, number);
  EXPECT_EQ("sailor@...", user.ToStdString());  // no [ISP] table: its placeholder
  EXPECT_EQ("pw\"x", password.ToStdString());
  Reg()->m_DUN.dialoveride = true;
  Reg()->m_DUN.phonenum = "123";
  number = "9";
  UseOldStaticDunSetup(5, init, user, password, number);
  EXPECT_EQ("123", number.ToStdString());
}

// The PPP dial's user and number are the session's reading of the network
// settings: the file refused at whichever look while the session dials (an
// open refused, a read failed) never makes it dial the built-in values in
// their place.
TEST_F(PPPTest, ARefusalOfTheNetworkSettingsWhileDiallingNeverDialsTheBuiltInValues) {
  const std::string netIni = std::string(env.Path("Net.Ini").fn_str());
  for (const PassingRefusal& r : kPassingRefusals) {
    for (int look = 0; look < 16; ++look) {
      SCOPED_TRACE(testing::Message() << r.what << " at look " << look << " of the dial");
      ::unlink(Rec("args").fn_str());
      CIPGlue session;
      FailFileCall(netIni, r.call, r.err, 1, look);
      ASSERT_EQ("", Dial(session));
      const bool made = TakeUnmadeFileFaults() == 0;
      EXPECT_TRUE(InOrder(FileLines(Rec("args")), {"user", "sailor", "remotenumber", "5550000", "file"}))
          << Slurp(Rec("args"));
      EXPECT_TRUE(CLinkOwner::Get().HangUpNow());
      EXPECT_FALSE(GetLinkLayer()->IsDialledLinkUp());
      if (!made) break;
    }
  }
}

TEST_F(PPPTest, StatusNames) {
  EXPECT_EQ("Connection Disconnecting", StatusToString(3).ToStdString());
  EXPECT_EQ("Unknown", StatusToString(4).ToStdString());
  EXPECT_EQ("PPP Waiting For Redial", MinorStatusToString(13).ToStdString());
  EXPECT_EQ("unknown", MinorStatusToString(-1).ToStdString());
  EXPECT_EQ("unknown", MinorStatusToString(14).ToStdString());
}

TEST_F(PPPTest, LogCopierFollowsTheLog) {
  CPPPService::Get().PrepareLog();
  wxString ppplog = CPPPService::Get().LogPath();
  WriteFileBytes(ppplog, "Jan  1 10:00:00 pppd[1]: old line\n");
  CIPGlue session;
  CPPPLogMonThread* mon = new CPPPLogMonThread(&session);
  auto waitFor = [&](const std::string& line) { return WaitUntil([&] { return Contains(AppLogTexts(), line); }); };
  AppendToLog("Jan  1 10:00:01 pppd[1]: first\n\n\nJan  1 10:00:02 pppd[1]: second\n");
  EXPECT_TRUE(waitFor("     PPP second"));
  ASSERT_EQ(0, truncate(ppplog.fn_str(), 0));  // shrunk: followed from its new end
  // A whole round of the copier (a look at the log, four pauses) sees the
  // shrunk log before the next line comes.
  const int seen = clock.sleeps;
  ASSERT_TRUE(WaitUntil([&] { return clock.sleeps >= seen + 5; }));
  AppendToLog("Jan  1 10:00:03 pppd[1]: third\n");
  EXPECT_TRUE(waitFor("     PPP third"));
  mon->Shutdown();
  std::vector<std::string> ppp;
  for (const std::string& l : AppLogTexts())
    if (l.rfind("     PPP", 0) == 0) ppp.push_back(l);
  EXPECT_EQ((std::vector<std::string>{"     PPP first", "     PPP second", "     PPP third"}), ppp);
}

TEST_F(PPPTest, MissingLogIsReported) {
  wxRemoveFile(CPPPService::Get().LogPath());
  CIPGlue session;
  CPPPLogMonThread* mon = new CPPPLogMonThread(&session);
  mon->Shutdown();
  EXPECT_TRUE(Contains(AppLogTexts(), "Can find or open pppd log file \"" +
                                          CPPPService::Get().LogPath().ToStdString() + "\""));
}

}  // namespace

namespace {

bool Alive(int pid) { return pid > 0 && kill(pid, 0) == 0; }

// Every pppd this test started, by the ids they recorded.
std::vector<int> PppdPids(const wxString& rec) {
  std::vector<int> out;
  for (const std::string& l : FileLines(rec + "/pids")) out.push_back(atoi(l.c_str()));
  return out;
}

// A Force Disconnect while another thread dials: the link's owner hangs up.
// Whatever moment it comes, the dial ends (or, pressed before the session
// began its dial, none begins), no pppd is left behind, and neither thread
// uses what the other freed.
TEST_F(PPPTest, AHangUpDuringTheDialLeavesNoPppdAndFreesNothingInUse) {
  setenv("FAKE_PPPD_PLAN", "connecting", 1);
  for (int delayMs : {0, 2, 10, 40, 120}) {
    SCOPED_TRACE(delayMs);
    std::string result;
    std::atomic<bool> done{false};
    std::thread dialler([&] {
      CIPGlue session;
      result = Dial(session);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // Break, as the window's Force Disconnect sends it.
    CLinkOwner::Get().HangUpNow();
    // A hang-up that came before anything was dialled finds nothing to end:
    // the session then dials nothing, or the next press ends its dial.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
         !done && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      CLinkOwner::Get().HangUpNow();
    }
    dialler.join();
    EXPECT_TRUE(result == "ERROR: The dial was ended: Break (Force Disconnect) was pressed." ||
                result == "ERROR: Break (Force Disconnect) was pressed: this session dials the link no more.")
        << result;
    for (int pid : PppdPids(tmp + "/rec"))
      EXPECT_TRUE(WaitUntil([&] { return !Alive(pid); })) << "pppd " << pid << " outlived its hang-up";
    EXPECT_FALSE(GetLinkLayer()->IsDialledLinkUp());
    EXPECT_TRUE(PortLockFree());
    EXPECT_FALSE(wxFileName::FileExists(env.Path("ppp/dial.options")));
  }
}

// A hang-up whose pppd takes its time to end, and a new dial meanwhile: the
// new dial waits for the serial port, and the hang-up's clean-up leaves the
// new link alone.
TEST_F(PPPTest, AHangUpEndsOnlyTheLinkItWasAskedToEnd) {
  // pppd takes its settings from its start: the old one is the slow one, so
  // slow that the hang-up ends up killing it.
  setenv("FAKE_PPPD_TERM_SECS", "hold", 1);
  CIPGlue first;
  ASSERT_EQ("", Dial(first));
  std::vector<int> before = PppdPids(tmp + "/rec");
  ASSERT_EQ(1u, before.size());
  std::atomic<bool> hungUp{false};
  std::thread hangUp([&] {
    EXPECT_TRUE(CLinkOwner::Get().HangUpNow());
    hungUp = true;
  });
  // The old pppd has been told to end and is still ending.
  std::string ppplog = std::string(CPPPService::Get().LogPath().fn_str());
  ASSERT_TRUE(WaitUntil([&] { return Slurp(ppplog).find("Terminating on signal 15") != std::string::npos; }));
  ASSERT_TRUE(Alive(before[0]));
  unsetenv("FAKE_PPPD_TERM_SECS");
  CIPGlue second;
  bool ok = false;
  EXPECT_EQ("", Dial(second, &ok));
  hangUp.join();
  EXPECT_TRUE(ok);
  EXPECT_FALSE(Alive(before[0]));
  std::vector<int> after = PppdPids(tmp + "/rec");
  ASSERT_EQ(2u, after.size());
  EXPECT_TRUE(Alive(after[1])) << "the hang-up of the old link stopped the new one";
  EXPECT_TRUE(GetLinkLayer()->IsDialledLinkUp());
  EXPECT_FALSE(PortLockFree());
  EXPECT_TRUE(CLinkOwner::Get().HangUpNow());
  EXPECT_TRUE(PortLockFree());
}

// A hang-up ends pppd with its whole process group: its connect script
// (here one that ignores SIGTERM and SIGHUP, as a script stuck on the modem
// does) holds the line no longer than pppd, whether pppd ends when asked or
// is stuck and killed once the wait is over.
TEST_F(PPPTest, AHangUpEndsPppdWithItsWholeProcessGroup) {
  setenv("FAKE_PPPD_CHILD", "1", 1);
  for (const char* term : {"", "hold"}) {
    SCOPED_TRACE(*term ? "pppd is stuck" : "pppd ends when asked");
    if (*term)
      setenv("FAKE_PPPD_TERM_SECS", term, 1);
    else
      unsetenv("FAKE_PPPD_TERM_SECS");
    unlink(Rec("child").fn_str());
    CIPGlue session;
    ASSERT_EQ("", Dial(session));
    const pid_t pppd = (pid_t)PppdPids(tmp + "/rec").back();
    pid_t script = 0;
    ASSERT_TRUE(WaitUntil([&] { return (script = (pid_t)atoi(Slurp(Rec("child")).c_str())) > 0; }));
    ASSERT_EQ(getpgid(script), pppd) << "the connect script is not in pppd's group";
    EXPECT_TRUE(CLinkOwner::Get().HangUpNow());
    EXPECT_FALSE(Alive(pppd)) << "pppd outlived the hang-up";
    std::vector<std::string> left;
    EXPECT_TRUE(WaitUntil([&] { return (left = LiveMembersOfGroup(pppd)).empty(); }))
        << "left of pppd's group: " << ::testing::PrintToString(left);
    EXPECT_TRUE(PortLockFree());
  }
  unsetenv("FAKE_PPPD_TERM_SECS");
  unsetenv("FAKE_PPPD_CHILD");
}

// Two sessions of this process dial at once: one pppd, one link, and the
// serial-port lock held once, by that link.
TEST_F(PPPTest, TwoDialsAtOnceShareOneLink) {
  setenv("FAKE_PPPD_STEP", "0.2", 1);
  std::string a, b;
  CIPGlue sa, sb;
  std::thread ta([&] { a = Dial(sa); });
  std::thread tb([&] { b = Dial(sb); });
  ta.join();
  tb.join();
  unsetenv("FAKE_PPPD_STEP");
  EXPECT_EQ("", a);
  EXPECT_EQ("", b);
  EXPECT_EQ(1u, PppdPids(tmp + "/rec").size());
  EXPECT_TRUE(GetLinkLayer()->IsDialledLinkUp());
  EXPECT_FALSE(PortLockFree());
  EXPECT_TRUE(CLinkOwner::Get().HangUpNow());
  EXPECT_TRUE(PortLockFree());
}

// A lock file that cannot be opened (here a link planted in its place) may be
// another program's lock: the port is busy, and the log says why.
TEST_F(PPPTest, AnUnopenablePortLockCountsAsBusyAndSaysWhy) {
  Reg()->m_DUN.comtimeout = 1;
  wxString path = CMutex::PathFor(lockName.utf8_str());
  wxRemoveFile(path);
  ASSERT_EQ(0, symlink((tmp + "/elsewhere").fn_str(), path.fn_str()));
  {
    CIPGlue session;
    EXPECT_EQ("COM Device is busy. Try again later.", Dial(session));
  }
  std::vector<std::string> log = AppLogTexts();
  bool said = false;
  for (const std::string& l : log) said = said || l.find("The serial-port lock cannot be opened (" + std::string(path.fn_str())) == 0;
  EXPECT_TRUE(said) << Slurp(AppLogPath());
  EXPECT_FALSE(wxFileName::FileExists(Rec("args")));  // pppd never started
  EXPECT_FALSE(wxFileName::FileExists(tmp + "/elsewhere"));
  unlink(path.fn_str());
}

}  // namespace

// The password file for pppd is made afresh: a FIFO or a link left at its
// name is neither waited on nor written through, and the dial fails.
TEST_F(PPPTest, AFifoOrALinkAtThePasswordFileIsNeitherWaitedOnNorWrittenThrough) {
  const wxString options = env.Path("ppp/dial.options");
  for (Planted planted : {Planted::Fifo, Planted::LinkToZero}) {
    SCOPED_TRACE(PlantedName(planted));
    ASSERT_TRUE(Plant(options, planted));
    auto link = std::make_shared<CPPPConnection>();
    int err = 0;
    EXPECT_TRUE(ReturnsWithoutWaiting({options}, [&] { err = CPPPService::Get().Start(link, "sailor", "secret", "5550000"); }));
    EXPECT_NE(err, 0) << "dialled with the password file refused";
    ::unlink(options.fn_str());
  }
}

// pppd's log replaced by a FIFO or by a link to another file: the log copier
// and the link's state readers never wait on it and never read through the
// link; the copier says why it copies nothing.
TEST_F(PPPTest, AFifoOrALinkAtThePppLogIsRefusedWithoutWaiting) {
  CPPPService::Get().PrepareLog();
  const wxString log = CPPPService::Get().LogPath();
  const wxString other = tmp + "/other.log";
  WriteFileBytes(other, "Jan  1 12:00:00 pppd[1]: Using interface ppp7\n");
  struct Odd {
    const char* what;
    const char* says;
    std::function<bool()> make;
  };
  const Odd odds[] = {
      {"a FIFO", "is no regular file", [&] { return Plant(log, Planted::Fifo); }},
      {"a link to another file", "is a symbolic link", [&] { return symlink(other.fn_str(), log.fn_str()) == 0; }},
  };
  for (const Odd& odd : odds) {
    SCOPED_TRACE(odd.what);
    ::unlink(log.fn_str());
    ASSERT_TRUE(odd.make());
    EXPECT_TRUE(ReturnsWithoutWaiting({log}, [] { CPPPService::Get().PrepareLog(); }));

    CIPGlue session;
    EXPECT_TRUE(ReturnsWithoutWaiting({log}, [&] { (new CPPPLogMonThread(&session))->Shutdown(); }));
    EXPECT_TRUE(Contains(AppLogTexts(), "Can find or open pppd log file \"" + log.ToStdString() + "\""));
    bool said = false;
    for (const std::string& l : AppLogTexts()) said = said || l.find(odd.says) != std::string::npos;
    EXPECT_TRUE(said) << Slurp(AppLogPath());

    // The state of a pppd of this program is read from the log too.
    CPPPConnection link;
    link.pid = getpid();  // no child of this process: seen as ended, its log read once
    EXPECT_TRUE(ReturnsWithoutWaiting({log}, [&] { CPPPService::Get().GetMinorStatus(&link); }));
    EXPECT_EQ(link.ifname, "") << "read through the link";
  }
  ::unlink(log.fn_str());
}

// The three kinds of paid link with their stand-in devices on loopback, for
// the shell's window tests: the modem (its AT chat, tests/peers/TestModem),
// the satellite router (its control protocol, tests/peers/TestRouter) and
// PPP (the stand-in pppd, tests/peers/fake-pppd). A device points the
// settings at one kind and "Net.Ini" at all three, installs the program's
// own link layer, and tells what each kind was sent: so a test may change
// the connection type and see which device was dialled or hung up.
#pragma once

#include "connection/DUNDialUp.h"
#include "connection/IPGlue.h"
#include "connection/IPDialTestSupport.h"
#include "connection/LinkLayerImpl.h"
#include "connection/LinkOwner.h"
#include "connection/PPPService.h"
#include "connection/PortLock.h"
#include "core/AppLog.h"
#include "app/TransferEngine.h"
#include "app/TransferEngineImpl.h"
#include "core/Init.h"
#include "peers/MailProvider.h"
#include "peers/TestModem.h"
#include "peers/TestProvider.h"
#include "peers/TestRouter.h"
#include "support/GuiTest.h"
#include "support/TestEnv.h"
#include "support/Wait.h"

#include <wx/filename.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

enum class LinkKind { kModem, kRouter, kPPP };

inline const char* KindName(LinkKind kind) {
  return kind == LinkKind::kModem ? "modem" : kind == LinkKind::kRouter ? "router" : "PPP";
}

// What the log says of each kind's call that ended by itself (LinkDevice::Drop),
// before what follows from that.
inline std::string LostLine(LinkKind kind) {
  switch (kind) {
    case LinkKind::kModem:
      return "The modem's call was lost (the modem said \"NO CARRIER\")";
    case LinkKind::kRouter:
      return "The router's satellite call was lost (the router reports its link state 0 (Idle))";
    case LinkKind::kPPP:
      return "The PPP link was lost (pppd ended: the modem hung up (exit status 16))";
  }
  return "";
}

class LinkDevice {
 public:
  // `answersHangUp` false: the device takes its dial but never its hang-up
  // (pppd ignores SIGTERM; the modem and the router answer it nothing once
  // StopAnswering is called). Each step of a hang-up has `stepSeconds`.
  // With `fastClock` the link layers' pauses are short; without, every wait
  // and pause lasts as long as the program's own.
  LinkDevice(LinkKind kind, TestEnv& env, bool answersHangUp = true, int stepSeconds = 2, bool fastClock = true)
      : m_kind(kind), m_clock(fastClock ? new FastClock : nullptr) {
    SetLinkLayer(&CLinkLayerImpl::Instance());
    m_modem.On("ATZ", {"OK"});
    m_modem.On("ATDT", {"CONNECT"});
    if (answersHangUp) {
      m_modem.On("+++", {"OK"});
      m_modem.On("ATH", {"OK"});
    }
    WriteLoopbackNetIni(env, m_modem.Port(), m_router.Port(), "ATZ OK ATDT$dialno CONNECT", "+++ OK ATH OK",
                        stepSeconds);
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_DUN.type = TypeOf(kind);
    reg->m_DUN.ipdialoverride = false;
    reg->m_DUN.leaveopen = false;
    reg->m_DUN.useifopen = false;
    reg->m_DUN.connection = "";
    reg->m_DUN.comtimeout = 2;
    reg->WriteDUNInfo();
    m_tmp = env.Path("ppp-device");
    for (const char* sub : {"/bin", "/net", "/rec"}) wxFileName::Mkdir(m_tmp + sub, 0700, wxPATH_MKDIR_FULL);
    const wxString fake = TestEnv::SourceDir() + "/tests/peers/fake-pppd";
    if (!wxFileExists(m_tmp + "/bin/pppd")) {
      EXPECT_EQ(0, symlink(fake.fn_str(), (m_tmp + "/bin/pppd").fn_str()));
    }
    m_path = getenv("PATH");
    setenv("PATH", (m_tmp + "/bin:").fn_str() + m_path, 1);
    setenv("FAKE_PPPD_SYSNET", (m_tmp + "/net").fn_str(), 1);
    setenv("FAKE_PPPD_RECORD", (m_tmp + "/rec").fn_str(), 1);
    // Up until the test says the modem hangs up (Drop).
    setenv("FAKE_PPPD_PLAN", "drop", 1);
    setenv("FAKE_PPPD_DROP", (m_tmp + "/drop").fn_str(), 1);
    if (!answersHangUp) setenv("FAKE_PPPD_TERM_SECS", "hold", 1);
    // A port lock of this test process alone: test processes run side by side.
    m_lockName = wxString::Format("TalloraTestPort%d", (int)getpid());
    SetPortLockName(m_lockName);
    CPPPService::Get().SetSysNetDir(m_tmp + "/net");
    CPPPBonjour::SetHelperPath(m_tmp + "/no-helper");
    CNetLocation::SetTool(m_tmp + "/no-nmcli");
  }
  ~LinkDevice() {
    // A hang-up under way ends before the devices it talks to go, and so do
    // the sessions that dialled them (the dial port's dialler ends on a
    // thread of its own, its PPP log copier with it): the test lets go of
    // every holder before its devices go.
    EXPECT_TRUE(WaitUntil([] { return CIPGlue::GetLiveCount() == 0; }));
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    CIPDialBase::CloseDeviceConnection();
    MacDialupCleanUp();
    if (std::shared_ptr<CPPPConnection> left = CPPPService::Get().Running()) CPPPService::Get().Release(left);
    wxRemoveFile(CMutex::PathFor(m_lockName.utf8_str()));
    setenv("PATH", m_path.c_str(), 1);
    for (const char* var :
         {"FAKE_PPPD_SYSNET", "FAKE_PPPD_RECORD", "FAKE_PPPD_PLAN", "FAKE_PPPD_DROP", "FAKE_PPPD_TERM_SECS"})
      unsetenv(var);
    CNetLocation::SetTool("nmcli");
    SetLinkLayer(nullptr);
  }

  // The settings name `kind` from now on, as the Connection page stores it.
  static void SelectType(LinkKind kind) {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_DUN.type = TypeOf(kind);
    reg->WriteDUNInfo();
  }
  // The connection type of `kind` in the "Net.Ini" it writes, and its name.
  static int TypeOf(LinkKind kind) { return kind == LinkKind::kModem ? 2 : kind == LinkKind::kRouter ? 1 : 3; }
  static const char* TypeName(LinkKind kind) {
    return kind == LinkKind::kModem    ? "Zenthar Modem over IP"
           : kind == LinkKind::kRouter ? "Zenthar Lumbrik WiFi"
                                       : "Zenthar Dial-Up";
  }

  // From now on the modem or the router answers nothing (for pppd, say so
  // when it is made); with false they answer again.
  void StopAnswering(bool stop = true) {
    m_modem.Silence(stop);
    m_router.silent = stop;
  }

  // The call drops by itself: the modem says "NO CARRIER", the router's
  // link state goes Idle, pppd ends with "Modem hangup" (exit 16). True
  // once the device has said so.
  bool Drop() { return Drop(m_kind); }
  bool Drop(LinkKind kind) {
    switch (kind) {
      case LinkKind::kModem:
        return m_modem.Say("\r\nNO CARRIER\r\n");
      case LinkKind::kRouter:
        m_router.DropCall();
        return true;
      case LinkKind::kPPP: {
        const std::vector<pid_t> pppds = Pppds();
        if (pppds.empty() || !WriteFileBytes(m_tmp + "/drop", "")) return false;
        return WaitUntil([&] { return !Alive(pppds.back()); });
      }
    }
    return false;
  }
  // The pppds started, in order.
  std::vector<pid_t> Pppds() {
    std::vector<pid_t> out;
    const std::string pids = ReadFileBytes(m_tmp + "/rec/pids");
    size_t start = 0, eol;
    while ((eol = pids.find('\n', start)) != std::string::npos) {
      out.push_back((pid_t)atoi(pids.c_str() + start));
      start = eol + 1;
    }
    return out;
  }
  // Whether a process runs (an ended one not yet reaped does not).
  static bool Alive(pid_t pid) {
    if (pid <= 0) return false;
    const std::string stat = ReadFileBytes(wxString::Format("/proc/%d/stat", (int)pid));
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }
  // How many times the device was dialled: the modem's numbers, the
  // router's connect requests, the pppd started.
  int Dials() { return Dials(m_kind); }
  int Dials(LinkKind kind) {
    switch (kind) {
      case LinkKind::kModem: {
        int n = 0;
        for (const std::string& line : m_modem.Received()) n += line.rfind("ATDT", 0) == 0;
        return n;
      }
      case LinkKind::kRouter:
        return (int)m_router.Requests(4, 4).size();
      case LinkKind::kPPP:
        return (int)Pppds().size();
    }
    return 0;
  }
  // Whether a call of the device is up, as the device itself has it: the
  // modem said CONNECT and nothing has ended that call, the router took a
  // connect request that no disconnect followed nor did its call drop, a
  // pppd of this test is alive.
  bool CallUp() { return CallUp(m_kind); }
  bool CallUp(LinkKind kind) {
    switch (kind) {
      case LinkKind::kModem:
        return m_modem.CallUp();
      case LinkKind::kRouter:
        return m_router.Calling();
      case LinkKind::kPPP:
        for (pid_t pid : Pppds())
          if (Alive(pid)) return true;
        return false;
    }
    return false;
  }
  TestModem& Modem() { return m_modem; }
  TestRouter& Router() { return m_router; }

  // The hang-ups the device was sent: the modem's "+++", the router's
  // disconnect requests, the SIGTERMs pppd took.
  int HangUps() { return HangUps(m_kind); }
  int HangUps(LinkKind kind) {
    switch (kind) {
      case LinkKind::kModem: {
        int n = 0;
        for (const std::string& line : m_modem.Received()) n += line == "+++";
        return n;
      }
      case LinkKind::kRouter:
        return (int)m_router.Requests(5, 4).size();
      case LinkKind::kPPP: {
        const std::string log = ReadFileBytes(CPPPService::Get().LogPath());
        int n = 0;
        for (size_t at = log.find("Terminating on signal 15"); at != std::string::npos;
             at = log.find("Terminating on signal 15", at + 1))
          ++n;
        return n;
      }
    }
    return -1;
  }
  // How much the device was sent: the modem's lines, the router's requests,
  // pppd's SIGTERMs.
  size_t Sent() {
    switch (m_kind) {
      case LinkKind::kModem:
        return m_modem.Received().size();
      case LinkKind::kRouter:
        return m_router.Requests().size();
      case LinkKind::kPPP:
        return (size_t)HangUps();
    }
    return 0;
  }
  // The device was dialled: the modem got its number, the router its
  // connect request, pppd started.
  bool Dialled() { return Dials(m_kind) > 0; }
  // What the log calls its link.
  std::string LinkName() const { return LinkName(m_kind); }
  static std::string LinkName(LinkKind kind) {
    return kind == LinkKind::kModem ? "the modem's call"
           : kind == LinkKind::kRouter ? "the router's satellite call" : "the PPP link";
  }

 private:
  LinkKind m_kind;
  std::unique_ptr<FastClock> m_clock;
  TestModem m_modem;
  TestRouter m_router;
  wxString m_tmp, m_lockName;
  std::string m_path;
};

// The account "alice" on the test provider, which the sessions of a test use
// sequentially ([Mail] concurrency off), with the time-outs `seconds`.
inline void SessionsOnProvider(TestProvider& provider, int seconds = 20) {
  provider.AddAccount("alice", "s3cret");
  provider.UseForSessions(seconds, seconds);
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Gateway.username = "alice";
  reg->m_Gateway.password = "s3cret";
  reg->m_Gateway.realname = "Alice Mariner";
  reg->WriteGatewayInfo();
  reg->m_Mail.concurrency = false;
  reg->WriteMailInfo();
  CInit().AddUser("alice", "s3cret");
}

// Mail sessions of the program's transfer engine over a link of `kind`: the
// provider with their account, and the device.
struct SessionsOverALink {
  SessionsOverALink(LinkKind kind, TestEnv& env) : device(kind, env) { SetTransferEngine(&MailThreadEngine()); }
  ~SessionsOverALink() { SetTransferEngine(nullptr); }
  TestProvider provider;
  MailProvider mail{provider};
  bool accounts = (SessionsOnProvider(provider), true);  // before the device points the settings at itself
  LinkDevice device;
};

// Options > Settings... in the frame, `change` made on its pages (nothing
// when left out), and OK; false (the sheet cancelled; the driver has the box
// that said why) when a page refused.
inline bool PressOkInTheSettings(wxEvtHandler* frame, ModalDriver& driver,
                                 std::function<void(wxDialog*)> change = {}) {
  bool closed = false;
  driver.Then([&closed, change](wxDialog* sheet) {
    if (change) change(sheet);
    Press(sheet, wxID_OK);
    closed = !sheet->IsModal();
    if (!closed) Press(sheet, wxID_CANCEL);
  });
  wxCommandEvent command(wxEVT_MENU, wxID_PREFERENCES);
  frame->ProcessEvent(command);
  return closed;
}

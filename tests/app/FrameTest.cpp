// The main window: its layout, geometry memory, log pane and the transfer
// control with the engine seam, including late reports of stopped requests.
#include "AppTestUtil.h"
#include "LinkDevices.h"
#include "app/TaskBarIcon.h"
#include "app/TransferEngine.h"
#include "connection/IPGlue.h"
#include "connection/LinkLayer.h"
#include "connection/LinkOwner.h"
#include "core/AppLog.h"
#include "core/EndWaits.h"
#include "core/Init.h"
#include "core/LogMon.h"
#include "core/Registry.h"
#include "support/LogPane.h"
#include "support/LogStamps.h"
#include "support/Wait.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <thread>

namespace {

// A transfer engine whose sessions end when the test says so. Its session
// threads are joined when it goes, so none outlives the test that owns it.
class FakeEngine : public ITransferEngine {
 public:
  class Session : public wxThread {
   public:
    Session(FakeEngine* e, int index) : wxThread(wxTHREAD_JOINABLE), engine(e), me(index) {}
    ExitCode Entry() override {
      std::unique_lock<std::mutex> l(engine->mtx);
      engine->cv.wait(l, [&] { return engine->release >= me || engine->cancelled >= me; });
      long code = (engine->cancelled >= me || !engine->succeed) ? ID_MAIL_THREAD_FAILED : ID_MAIL_THREAD_DONE;
      l.unlock();
      GetAppContext().PostEvent(POST_TO_FRAME, ID_SEND_PROGRESS, 50);
      GetAppContext().PostEvent(POST_TO_FRAME, ID_MAIL_THREAD_MSG, code);
      ++engine->ended;
      return 0;
    }
    FakeEngine* engine;
    int me;
  };
  ~FakeEngine() override {
    ShutdownTransfer(CANCEL_PROGRAM_END);  // sessions still waiting end now
    for (Session* s : sessions) {
      s->Wait();
      delete s;
    }
  }
  wxThread* StartTransfer() override {
    ++startCalls;
    int index;
    {
      std::lock_guard<std::mutex> l(mtx);
      index = ++started;
    }
    Session* s = new Session(this, index);
    if (s->Run() != wxTHREAD_NO_ERROR) {
      delete s;
      return nullptr;
    }
    sessions.push_back(s);
    return s;
  }
  void ShutdownTransfer(t_CancelReason why) override {
    std::lock_guard<std::mutex> l(mtx);
    reasons.push_back(why);
    cancelled = started;
    cv.notify_all();
  }
  void EndAllTransfers() override {
    std::lock_guard<std::mutex> l(mtx);
    ++endAlls;
    cancelled = started;
    cv.notify_all();
  }
  void DoMailSession(bool) override {}
  void Release(int upTo) {
    std::lock_guard<std::mutex> l(mtx);
    release = upTo;
    cv.notify_all();
  }

  std::mutex mtx;
  std::condition_variable cv;
  int started = 0, release = 0, cancelled = 0, endAlls = 0;
  std::vector<t_CancelReason> reasons;  // of every cancel, in order
  bool succeed = true;
  std::atomic<int> ended{0}, startCalls{0};
  std::vector<Session*> sessions;  // started on the main thread only
};

// Counts the hang-ups that reach the link layer, and the thread each ran on.
struct CountingLinkLayer : ILinkLayer {
  std::atomic<int> hangUps{0}, onTheWindowsThread{0};
  std::atomic<bool> up{false};
  CountingLinkLayer() { SetLinkLayer(this); }
  ~CountingLinkLayer() {
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    SetLinkLayer(nullptr);
  }
  bool DUNDialUp(CIPGlue&) override { return up = true; }
  bool IPDialUp(CIPGlue&, CInit&) override { return up = true; }
  bool LinkUp(bool) override { return up; }
  int HangUpSeconds(CLinkDown&) override { return 1; }
  bool HangUp(CLinkDown&) override {
    ++hangUps;
    if (wxThread::IsMain()) ++onTheWindowsThread;
    up = false;
    return true;
  }
  bool IsDialledLinkUp() override { return false; }
  // A session dials and ends; with [Connection] leaveopen the link stays up,
  // held by nobody.
  void DialKeptOpen(CRegistry* reg) {
    reg->m_DUN.type = 2;
    reg->m_DUN.leaveopen = true;
    reg->WriteDUNInfo();
    {
      CIPGlue session(nullptr, false);
      session.DialUp();
    }
    EXPECT_TRUE(up.load());
  }
};

class FrameTest : public ShellTest {
 protected:
  void TearDown() override {
    SetTransferEngine(nullptr);
    ShellTest::TearDown();
  }
  bool StartEnabled() { return frame->GetToolBar()->GetToolEnabled(ID_TOOL_START); }
};

TEST_F(FrameTest, WindowHasItsMenusSevenToolsGaugesAndStatusText) {
  MakeFrame();
  EXPECT_EQ(frame->GetTitle(), "Tallora Wireless Gateway");
  wxMenuBar* bar = frame->GetMenuBar();
  ASSERT_TRUE(bar);
  const char* menus[] = {"&Program", "&Options", "Too&ls", "F&ilters", "&View", "&Help"};
  ASSERT_EQ(bar->GetMenuCount(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(bar->GetMenuLabel(i), menus[i]);
  for (int id : std::vector<int>{ID_MENUITEM_FILE_HIDE, ID_MENUITEM_FILE_RESTORE, ID_MENUITEM_TRANSFER_START,
                 ID_MENUITEM_PASSWORD_CHANGE, ID_MENUITEM_RESET_FACTORY_DEFAULTS, (int)wxID_EXIT,
                 (int)wxID_PREFERENCES, ID_MENUITEM_TOOLS_PURGE, ID_MENUITEM_BONJOUR, ID_MENUITEM_VIEW_CLEAR,
                 ID_MENUITEM_VIEW_TRANSACTIONS, (int)wxID_HELP, (int)wxID_ABOUT})
    EXPECT_TRUE(bar->FindItem(id)) << id;

  // Seven tools in three groups; the GPS tools are gone.
  wxToolBar* tools = frame->GetToolBar();
  std::vector<int> ids;
  std::vector<wxString> labels;
  for (size_t i = 0; i < tools->GetToolsCount(); ++i) {
    const wxToolBarToolBase* t = tools->GetToolByPos((int)i);
    ids.push_back(t->IsSeparator() ? -1 : t->GetId());
    labels.push_back(t->IsSeparator() ? wxString("|") : t->GetLabel());
  }
  std::vector<int> want = {ID_TOOL_START, ID_TOOL_STOP, ID_TOOL_DISCONNECT, -1, ID_TOOL_LAUNCHEMAILCLIENT,
                           ID_TOOL_LAUNCHBRISKO, -1, ID_TOOL_EXPLOREMAIL, ID_TOOL_BIGMAIL, -1};
  EXPECT_EQ(ids, want);
  EXPECT_EQ(labels[0], "Start");
  EXPECT_EQ(labels[8], "BigMail");
  EXPECT_EQ(tools->GetToolShortHelp(ID_TOOL_STOP), "Stop transfer and hangup");
  EXPECT_TRUE(tools->GetToolBitmapSize() == wxSize(32, 32));

  EXPECT_EQ(frame->GetSendGauge()->GetRange(), 100);
  EXPECT_EQ(frame->GetReceiveGauge()->GetRange(), 100);
  EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 2);
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(1), "powered by Tallora");

  // The log pane is the log target, without time stamps.
  wxLogMessage("hello from the log");
  wxLog::FlushActive();
  EXPECT_TRUE(frame->GetLogText()->GetValue().Contains("hello from the log"));
  EXPECT_FALSE(frame->GetLogText()->GetValue().Contains(":"));
}

TEST_F(FrameTest, GeometryIsRestoredUnlessAStoredValueIsZeroAndSavedOnDestroy) {
  struct Case {
    int x, y, w, h;
    bool usePos, useSize;
  };
  const Case cases[] = {
      {120, 80, 700, 450, true, true},
      {0, 80, 700, 450, false, true},
      {120, 0, 0, 450, false, false},
      {120, 80, 700, 0, true, false},
  };
  for (const Case& c : cases) {
    Reg()->m_Frame = t_FrameInfo{c.x, c.y, c.h, c.w};
    MakeFrame();
    wxSize size = frame->GetSize();
    if (c.useSize) {
      EXPECT_EQ(size.x, c.w);
      EXPECT_EQ(size.y, c.h);
    } else {
      EXPECT_EQ(size.x, 655);
      EXPECT_EQ(size.y, 400);
    }
    if (c.usePos) {
      EXPECT_EQ(frame->GetPosition(), wxPoint(c.x, c.y));
    }
    frame->SetSize(33, 44, 640, 410);
    Pump(50);
    wxPoint p = frame->GetPosition();
    DestroyFrame();
    EXPECT_EQ(Reg()->m_Frame.width, 640);
    EXPECT_EQ(Reg()->m_Frame.height, 410);
    EXPECT_EQ(Reg()->m_Frame.x, p.x);
    CRegistryBase stored;
    EXPECT_EQ(stored.tlGetProfileInt("Frame", "width", 0), 640);
  }
}

// The close box and "&Hide" put the window away without ending anything. With
// a tray icon the window hides; without one (this Xvfb has no tray) it stays
// in the desktop's window list and is only iconized. Either way revealing it
// brings it back with its log pane as it was.
TEST_F(FrameTest, CloseBoxLeavesTheWindowReachableWithOrWithoutATray) {
  for (bool tray : {true, false}) {
    SetTrayProbe([tray] { return tray; });
    MakeFrame();
    EXPECT_EQ(frame->HasFlag(wxFRAME_NO_TASKBAR), tray) << "tray " << tray;
    frame->GetLogText()->SetValue("earlier session\n");
    for (int command : {0, (int)ID_MENUITEM_FILE_HIDE}) {
      if (command == 0)
        frame->Close(false);
      else
        Command(frame, command);
      Pump(50);
      EXPECT_EQ(frame->IsShown(), !tray) << "tray " << tray << " command " << command;
      EXPECT_TRUE(shell->GetFrame() == frame);
      if (frame->IsShown())
        frame->RevealWindow();
      else
        EXPECT_TRUE(MapAndWait(frame, [&] { frame->RevealWindow(); }));
      EXPECT_TRUE(frame->IsShown());
      EXPECT_FALSE(frame->IsIconized());
    }
    EXPECT_EQ(frame->GetLogText()->GetValue(), "earlier session\n");
    DestroyFrame();
  }
  SetTrayProbe(nullptr);
}

TEST_F(FrameTest, LogPaneIsCutFromItsFrontAndSkipsTextWhileHidden) {
  MakeFrame();
  frame->GetLogText()->SetValue(wxString('a', 524289));
  frame->AppendLogText("TAIL");
  EXPECT_EQ(frame->GetLogText()->GetLastPosition(), 524289 - 102400 + 4);
  EXPECT_TRUE(frame->GetLogText()->GetValue().EndsWith("TAIL"));

  // Full to the limit: one more character makes a cut's worth of room.
  frame->GetLogText()->SetValue(wxString('b', 524288));
  frame->AppendLogText("x");
  EXPECT_EQ(frame->GetLogText()->GetLastPosition(), 524288 - 102400 + 1);

  // The log monitor's message: client data is a heap string the frame deletes.
  frame->GetLogText()->Clear();
  frame->Show(false);
  wxCommandEvent msg(wxEVT_COMMAND_MENU_SELECTED, ID_LOGMON_THREAD_MSG);
  msg.SetClientData(new wxString("dropped while hidden"));
  frame->GetEventHandler()->ProcessEvent(msg);
  EXPECT_TRUE(frame->GetLogText()->IsEmpty());
  frame->Show(true);
  wxThreadEvent te(wxEVT_THREAD, ID_LOGMON_THREAD_MSG);
  te.SetString("line from the monitor\n");
  frame->GetEventHandler()->ProcessEvent(te);
  EXPECT_EQ(frame->GetLogText()->GetValue(), "line from the monitor\n");
}

// The program's own messages ("Error: ..." among them) reach the application
// log as well as the pane, once each: straight into the pane while no log
// monitor runs, through the log and the monitor while one does.
TEST_F(FrameTest, TheProgramsOwnMessagesReachTheApplicationLogAndThePaneOnce) {
  MakeFrame();
  frame->GetLogText()->Clear();
  auto times = [](const wxString& text, const wxString& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != wxString::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  struct Case {
    const char* what;
    bool monitor;
    std::function<void()> log;
    const char* line;
  } cases[] = {
      {"an error, no monitor", false, [] { wxLogError("Cannot start /opt/viewer: No such file"); },
       "Error: Cannot start /opt/viewer: No such file"},
      {"a message, no monitor", false, [] { wxLogMessage("The transfer could not be started."); },
       "The transfer could not be started."},
      {"an error, the monitor running", true, [] { wxLogError("Could not open /tmp/report.kml"); },
       "Error: Could not open /tmp/report.kml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CLogMon* monitor = nullptr;
    if (c.monitor) {
      monitor = new CLogMon(frame, 20);
      ASSERT_TRUE(monitor->IsStarted());
    }
    c.log();
    wxLog::FlushActive();
    EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(AppLogPath()).find(c.line) != std::string::npos; }))
        << "not in the application log";
    EXPECT_TRUE(Pump(kPatienceMs, [&] { return frame->GetLogText()->GetValue().Contains(c.line); }))
        << "not in the pane";
    if (monitor) {
      // A further line through the log: the monitor's pass that brought the
      // first one is over.
      AppLogLine("Tallora", 0, "after it");
      EXPECT_TRUE(Pump(kPatienceMs, [&] { return frame->GetLogText()->GetValue().Contains("after it"); }));
      monitor->Shutdown();
      ASSERT_TRUE(LogPane::WaitStopped());
    }
    EXPECT_EQ(times(frame->GetLogText()->GetValue(), c.line), 1u) << frame->GetLogText()->GetValue();
  }
}

// The log monitor's pass over an application log that holds NUL bytes shows
// every line in the pane, each NUL as a visible mark.
TEST_F(FrameTest, EveryLineOfAMonitorPassWithANulShowsInThePane) {
  MakeFrame();
  frame->GetLogText()->Clear();
  const std::string lines[] = {"clean before\n", std::string("with a \0 inside\n", 16), "clean after\n"};
  ASSERT_TRUE(WriteFileBytes(AppLogPath(), lines[0] + lines[1] + lines[2]));
  CLogMon* monitor = new CLogMon(frame, 20);
  ASSERT_TRUE(monitor->IsStarted());
  const bool shown = Pump(kPatienceMs, [&] { return frame->GetLogText()->GetValue().Contains("clean after"); });
  monitor->Shutdown();
  ASSERT_TRUE(LogPane::WaitStopped());
  Pump(20);
  EXPECT_TRUE(shown) << "the pass showed nothing";
  EXPECT_EQ(frame->GetLogText()->GetValue(), "clean before\nwith a " + CLogMon::kNulMark + " inside\nclean after\n");
}

// The pane never holds more than its 512 K characters, however large one
// monitor pass or the viewed transaction log is: it shows their end.
TEST_F(FrameTest, ThePaneKeepsItsLimitWhateverATextAdds) {
  MakeFrame();
  const long limit = 524288;
  frame->GetLogText()->SetValue(wxString('a', 400000));
  wxThreadEvent pass(wxEVT_THREAD, ID_LOGMON_THREAD_MSG);
  pass.SetString(wxString('b', 1024 * 1024 - 5) + "END\n");
  frame->GetEventHandler()->ProcessEvent(pass);
  EXPECT_LE(frame->GetLogText()->GetLastPosition(), limit);
  EXPECT_TRUE(frame->GetLogText()->GetValue().EndsWith("bEND\n"));

  frame->GetLogText()->SetValue(wxString('a', 500000));
  ASSERT_TRUE(WriteFileBytes(AppLogPath(), std::string(700000, 'c') + "LAST\n"));
  Command(frame, ID_MENUITEM_VIEW_TRANSACTIONS);
  EXPECT_LE(frame->GetLogText()->GetLastPosition(), limit);
  EXPECT_TRUE(frame->GetLogText()->GetValue().EndsWith("cLAST\n"));
}

TEST_F(FrameTest, ClearLogWritesTheStartHint) {
  MakeFrame();
  frame->GetLogText()->SetValue("old");
  Command(frame, ID_MENUITEM_VIEW_CLEAR);
  EXPECT_EQ(frame->GetLogText()->GetValue(), "\nPress \"Start\" to start transfer\n\n");
  Reg()->m_Brisko.briskoonly = true;
  Command(frame, ID_MENUITEM_VIEW_CLEAR);
  EXPECT_TRUE(frame->GetLogText()->GetValue().StartsWith("\nPress the Brisko icon"));
  Reg()->m_Brisko.briskoonly = false;
}

TEST_F(FrameTest, StartWithoutAnEngineLogsItAndCleansUp) {
  MakeFrame();
  Reg()->m_Tracking.PauseAutomaticUpdates = true;
  Command(frame, ID_TOOL_START);
  wxLog::FlushActive();
  EXPECT_TRUE(frame->GetLogText()->GetValue().Contains("No transfer engine is linked"));
  EXPECT_FALSE(frame->isTransferActive());
  EXPECT_TRUE(StartEnabled());
  // A start ends a pause of automatic transfers, and the setting is written.
  EXPECT_FALSE(Reg()->m_Tracking.PauseAutomaticUpdates);
  CRegistryBase stored;
  EXPECT_FALSE(stored.tlGetProfileInt("Tracking", "PauseAutomaticUpdates", true));
}

TEST_F(FrameTest, OneTransferAtATimeAndItsReportEndsIt) {
  FakeEngine engine;
  SetTransferEngine(&engine);
  MakeFrame();
  Command(frame, ID_TOOL_START);
  EXPECT_TRUE(frame->isTransferActive());
  EXPECT_TRUE(GetAppContext().isTransferActive());
  EXPECT_FALSE(StartEnabled());
  Command(frame, ID_TOOL_START);  // refused silently
  Command(frame, ID_MENUITEM_TRANSFER_START);
  EXPECT_EQ(engine.startCalls.load(), 1);

  engine.Release(1);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive(); }));
  EXPECT_TRUE(StartEnabled());
  EXPECT_EQ(frame->GetSendGauge()->GetValue(), 0);
  EXPECT_TRUE(Pump(kPatienceMs, [&] { return shell->PendingWorkers() == 0; }));
}

TEST_F(FrameTest, LateReportOfAStoppedTransferDoesNotEndTheNextOne) {
  FakeEngine engine;
  SetTransferEngine(&engine);
  MakeFrame();
  wxLogNull quiet;
  // The first session ignores the cancel and reports late.
  Command(frame, ID_TOOL_START);
  long first = frame->GetCurrentRequest();
  // Stop clears the flag at once; its cancel does not reach this session.
  SetTransferEngine(nullptr);
  Command(frame, ID_TOOL_STOP);
  SetTransferEngine(&engine);
  EXPECT_FALSE(frame->isTransferActive());
  EXPECT_TRUE(StartEnabled());

  Command(frame, ID_TOOL_START);
  EXPECT_NE(frame->GetCurrentRequest(), first);
  EXPECT_TRUE(frame->isTransferActive());

  engine.Release(1);  // the stopped session reports now
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return engine.ended.load() == 1; }));
  Pump(200);
  EXPECT_TRUE(frame->isTransferActive()) << "a stale report ended the running transfer";
  EXPECT_FALSE(StartEnabled());

  engine.Release(2);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive(); }));
}

TEST_F(FrameTest, StopCancelsTheSessionAndCleansUp) {
  FakeEngine engine;
  SetTransferEngine(&engine);
  MakeFrame();
  Command(frame, ID_TOOL_START);
  Command(frame, ID_TOOL_STOP);
  EXPECT_FALSE(frame->isTransferActive());
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return engine.ended.load() == 1; }));
  EXPECT_EQ(engine.cancelled, 1);
  EXPECT_EQ(engine.reasons, std::vector<t_CancelReason>{CANCEL_BY_USER}) << "the session's log gives the cause";
  // Stop with nothing running still leaves everything idle.
  Command(frame, ID_TOOL_STOP);
  EXPECT_TRUE(StartEnabled());
}

TEST_F(FrameTest, ProgressReportsMoveTheGauges) {
  MakeFrame();
  std::thread worker([] {
    GetAppContext().PostEvent(POST_TO_FRAME, ID_SEND_PROGRESS, 42);
    GetAppContext().PostEvent(POST_TO_FRAME, ID_RECEIVE_PROGRESS, 77);
  });
  worker.join();
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return frame->GetReceiveGauge()->GetValue() == 77; }));
  EXPECT_EQ(frame->GetSendGauge()->GetValue(), 42);
}

TEST_F(FrameTest, PostsToAFrameThatWasDetachedAreDropped) {
  MakeFrame();
  shell->DetachFrame();
  EXPECT_EQ(shell->GetFrameHandler(), nullptr);
  EXPECT_FALSE(shell->isTransferActive());
  GetAppContext().PostEvent(POST_TO_FRAME, ID_SEND_PROGRESS, 99);
  Pump(100);
  EXPECT_EQ(frame->GetSendGauge()->GetValue(), 0);
  shell->SetFrame(frame);
}

TEST_F(FrameTest, PurgeAndFactoryDefaultsAreRefusedWhileATransferRuns) {
  FakeEngine engine;
  SetTransferEngine(&engine);
  MakeFrame();
  CInit init;
  wxString outbox = init.GetInBoxPath().GetPath();
  wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
  wxString mail = outbox + "/00000001.Mail";
  ASSERT_TRUE(WriteFileBytes(mail, "Subject: keep me\n\nbody\n"));
  Reg()->m_Mail.mailapp = "kept-setting";

  AutoAnswer yes(wxID_YES);
  Command(frame, ID_TOOL_START);
  Command(frame, ID_MENUITEM_TOOLS_PURGE);
  Command(frame, ID_MENUITEM_RESET_FACTORY_DEFAULTS);
  EXPECT_TRUE(wxFileExists(mail));
  EXPECT_EQ(Reg()->m_Mail.mailapp, "kept-setting");
  auto shown = yes.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0].Contains("Previous transfer in progress. Try again later"));

  engine.Release(1);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive(); }));
  Command(frame, ID_MENUITEM_TOOLS_PURGE);
  EXPECT_FALSE(wxFileExists(mail));
  EXPECT_FALSE(frame->isTransferActive());
  EXPECT_TRUE(StartEnabled());
}

TEST_F(FrameTest, PurgeAnsweredNoKeepsTheOutbox) {
  MakeFrame();
  CInit init;
  wxString outbox = init.GetInBoxPath().GetPath();
  wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
  wxString mail = outbox + "/00000002.Mail";
  ASSERT_TRUE(WriteFileBytes(mail, "x\n"));
  AutoAnswer no(wxID_NO);
  Command(frame, ID_MENUITEM_TOOLS_PURGE);
  EXPECT_TRUE(wxFileExists(mail));
  ASSERT_EQ(no.Shown().size(), 1u);
  EXPECT_TRUE(no.Shown()[0].StartsWith("Confirm|You are about to remove the restart files"));
  EXPECT_FALSE(frame->isTransferActive());
}

}  // namespace

// The web session's launch request (90101 with 90103) carries the start
// script's path: it runs as that one program, whatever the path holds, and a
// path that cannot run is reported, not taken for a browser.
TEST_F(FrameTest, WebLaunchRequestStartsTheScriptByItsExactPath) {
  MakeFrame();
  wxString dir = env->Path("it's a folder");
  ASSERT_TRUE(wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL));
  wxString marker = env->Path("started");
  wxString script = dir + "/start browser";
  {
    wxFile f(script, wxFile::write);
    ASSERT_TRUE(f.IsOpened());
    f.Write("#!/bin/sh\necho \"$#\" > '" + marker + "'\n");
  }
  ASSERT_TRUE(wxFileName(script).SetPermissions(wxS_IRUSR | wxS_IWUSR | wxS_IXUSR));
  GetAppContext().PostEvent(POST_TO_FRAME, ID_BRISKO_THREAD_MSG, ID_BRISKO_THREAD_LAUNCH, script);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return wxFileExists(marker) && wxFileName::GetSize(marker) > 0; }))
      << "the start script did not run";
  wxFile m(marker);
  wxString text;
  m.ReadAll(&text);
  EXPECT_EQ(text, "0\n");  // no arguments split off the path

  wxLog::FlushActive();
  frame->GetLogText()->Clear();
  GetAppContext().PostEvent(POST_TO_FRAME, ID_BRISKO_THREAD_MSG, ID_BRISKO_THREAD_LAUNCH,
                            dir + "/no such browser");
  ASSERT_TRUE(Pump(kPatienceMs, [&] {
    wxLog::FlushActive();
    return frame->GetLogText()->GetValue().Contains("The browser could not be started");
  }));
}

// Force Disconnect, from the tool bar and from the menu, hangs the link up
// through the installed link layer, whatever kind of dialler it is and
// whoever holds the link: once, on the link's own thread, never the
// window's. Pressed when nothing is up, it says so and hangs up nothing.
TEST_F(FrameTest, ForceDisconnectHangsUpTheLink) {
  CountingLinkLayer layer;
  Reg()->m_DUN.type = 2;
  Reg()->m_DUN.leaveopen = false;
  Reg()->WriteDUNInfo();
  MakeFrame();
  CIPGlue holder(nullptr, false);
  holder.DialUp();
  Command(frame, ID_TOOL_DISCONNECT);
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(layer.hangUps.load(), 1);
  EXPECT_EQ(layer.onTheWindowsThread.load(), 0);
  EXPECT_TRUE(frame->GetToolBar()->GetToolEnabled(ID_TOOL_STOP));
  Command(frame, ID_MENUITEM_TRANSFER_DISCONNECT);
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(layer.hangUps.load(), 1) << "nothing was up";
  EXPECT_NE(ReadFileBytes(AppLogPath()).find("Break: no link of Tallora's is up."), std::string::npos);
  // A session that begins after Break dials as it would.
  CIPGlue later(nullptr, false);
  later.DialUp();
  Command(frame, ID_MENUITEM_TRANSFER_DISCONNECT);
  EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
  EXPECT_EQ(layer.hangUps.load(), 2);
  EXPECT_EQ(layer.onTheWindowsThread.load(), 0);
}

namespace {

struct BreakCase {
  LinkKind kind;
  bool again;  // Break is pressed a second time while the first one's hang-up runs
};
void PrintTo(const BreakCase& c, std::ostream* os) { *os << KindName(c.kind) << (c.again ? " twice" : " once"); }

class BreakOnALink : public FrameTest, public ::testing::WithParamInterface<BreakCase> {};

// The seconds "(at most N seconds)" after `from` in `text`; -1 when not there.
int AtMostSeconds(const std::string& text, size_t from) {
  const size_t at = text.find("(at most ", from);
  return at == std::string::npos ? -1 : atoi(text.c_str() + at + 9);
}

}  // namespace

// Break with a device that stops answering (the modem and the router answer
// nothing, pppd ignores SIGTERM): the window does not wait for the hang-up
// and answers throughout; the log says how long it may take before it
// waits, and it is over within that by the program's own clock. Pressed
// again, Break gives that hang-up up at once (within the wait slice under
// way, where each step of the device would wait far longer), and the log
// says what may be left up.
TEST_P(BreakOnALink, BreakRunsOffTheWindowWithinItsBoundAndASecondBreakEndsIt) {
  const BreakCase& c = GetParam();
  // Short pauses between the device's lines (the waits for its answers are
  // as long as ever), save for pppd, whose grace after SIGTERM is waited for.
  // A second Break must end steps far longer than it takes.
  LinkDevice device(c.kind, *env, false, c.again ? 10 : 2, c.kind != LinkKind::kPPP);
  MakeFrame();
  CIPGlue holder(nullptr, false);
  holder.DialUp();
  ASSERT_TRUE(device.Dialled());
  device.StopAnswering();
  const size_t from = ReadFileBytes(AppLogPath()).size(), sent = device.Sent();
  Command(frame, ID_TOOL_DISCONNECT);
  // The device takes seconds not to answer: a window that waited would
  // come back only once the hang-up is over.
  EXPECT_TRUE(CLinkOwner::Get().GoingDown()) << "the window waited for the hang-up";
  std::string log = ReadFileBytes(AppLogPath());
  const std::string announced = "Hanging up " + device.LinkName() + ": Break (Force Disconnect) was pressed";
  ASSERT_NE(log.find(announced, from), std::string::npos) << log;
  const int bound = AtMostSeconds(log, log.find(announced, from));
  ASSERT_GT(bound, 0) << log;
  // The window answers while the hang-up waits for the device.
  int answered = 0;
  for (int i = 0; i < 3; ++i) {
    frame->CallAfter([&answered] { ++answered; });
    EXPECT_TRUE(Pump(kPatienceMs, [&] { return answered == i + 1; }));
  }
  // The hang-up's first words reached the device, which does not answer them.
  EXPECT_TRUE(WaitUntil([&] { return device.Sent() > sent; }));
  EXPECT_TRUE(CLinkOwner::Get().GoingDown()) << "the device answered its hang-up";
  if (c.again) {
    Command(frame, ID_TOOL_DISCONNECT);
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    log = ReadFileBytes(AppLogPath());
    const std::string givenUp = "The hang-up of " + device.LinkName() + " was given up (Break was pressed again): " +
                                device.LinkName() + " may still be up; to end it, ";
    EXPECT_NE(log.find(givenUp, from), std::string::npos) << log;
    // A wait slice of a second, and a second to close.
    const int stopped = LogSecondsBetween(log, givenUp, "The hang-up of " + device.LinkName() + " has stopped.", from);
    EXPECT_GE(stopped, 0) << log;
    EXPECT_LE(stopped, 1 + end_waits::kCloseSeconds) << "the second Break did not end the hang-up at once\n" << log;
  } else {
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    log = ReadFileBytes(AppLogPath());
    // pppd that ignores SIGTERM is killed: its link is down.
    const std::string said = c.kind == LinkKind::kPPP
                                 ? "The PPP link is hung up."
                                 : "ERROR: The hang-up of " + device.LinkName() + " failed: " + device.LinkName() +
                                       " may still be up; to end it, ";
    EXPECT_NE(log.find(said, from), std::string::npos) << log;
    const int took = LogSecondsBetween(log, announced, said, from);
    EXPECT_GE(took, 0) << log;
    EXPECT_LE(took, bound + end_waits::kCloseSeconds) << "the hang-up outlasted the bound its log gave\n" << log;
  }
  // One hang-up; the router, which has not answered whether it is
  // connected (on its connection nor on a new one), is never asked to
  // disconnect.
  EXPECT_EQ(device.HangUps(), c.kind == LinkKind::kRouter ? 0 : 1);
  EXPECT_FALSE(CLinkOwner::Get().IsUp());
}

INSTANTIATE_TEST_SUITE_P(
    EveryLink, BreakOnALink,
    ::testing::Values(BreakCase{LinkKind::kModem, false}, BreakCase{LinkKind::kModem, true},
                      BreakCase{LinkKind::kRouter, false}, BreakCase{LinkKind::kRouter, true},
                      BreakCase{LinkKind::kPPP, false}, BreakCase{LinkKind::kPPP, true}),
    [](const ::testing::TestParamInfo<BreakCase>& info) {
      return std::string(KindName(info.param.kind)) + (info.param.again ? "Twice" : "Once");
    });

namespace {

// "No" to the purge question changes nothing, the link included; "Yes"
// purges and hangs up a link that nobody holds, unless [Connection]
// leaveopen keeps it; a link a session holds stays up for it.
TEST_F(FrameTest, PurgeAnsweredNoLeavesTheLinkUp) {
  CountingLinkLayer layer;
  MakeFrame();
  CInit init;
  wxString outbox = init.GetInBoxPath().GetPath();
  wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
  wxString mail = outbox + "/00000003.Mail";
  struct Case {
    int answer;
    bool leaveOpen;
    bool held;  // a session holds the link meanwhile
    bool kept;
    int hangUps;
  } cases[] = {{wxID_NO, false, false, true, 0},
               {wxID_YES, true, false, false, 0},
               {wxID_YES, false, true, false, 0},
               {wxID_YES, false, false, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.answer << " leaveopen " << c.leaveOpen << " held " << c.held);
    layer.DialKeptOpen(Reg());
    Reg()->m_DUN.leaveopen = c.leaveOpen;
    Reg()->WriteDUNInfo();
    std::unique_ptr<CIPGlue> holder;
    if (c.held) {
      holder.reset(new CIPGlue(nullptr, false));
      holder->DialUp();
      ASSERT_TRUE(CLinkOwner::Get().Holds(holder.get()));
    }
    ASSERT_TRUE(WriteFileBytes(mail, "x\n"));
    layer.hangUps = 0;
    AutoAnswer answer(c.answer);
    Command(frame, ID_MENUITEM_TOOLS_PURGE);
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    EXPECT_EQ(wxFileExists(mail), c.kept);
    EXPECT_EQ(layer.hangUps.load(), c.hangUps);
    EXPECT_EQ(layer.up.load(), c.hangUps == 0);
    holder.reset();
    EXPECT_TRUE(CLinkOwner::Get().WaitDown(kPatienceMs));
    layer.up = false;
  }
}

// Answers the Web command's questions and, while its "not installed" box is
// open, asks for the link state from another thread (as the transfer thread
// does at its end): the answer must not wait for the box.
class BoxProbe : public wxModalDialogHook {
 public:
  explicit BoxProbe(std::function<void()> probe) : m_probe(std::move(probe)) { Register(); }
  ~BoxProbe() { Unregister(); }
  int Enter(wxDialog* dialog) override {
    wxMessageDialogBase* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (!box) return wxID_CANCEL;
    if (box->GetCaption() == "Confirm Browse Online") return wxID_NO;
    m_worker = std::thread([this] {
      m_probe();
      m_answered = true;
    });
    // A query that waited for the box would never be answered while it is open.
    answeredWhileOpen = WaitUntil([this] { return m_answered.load(); });
    shown.push_back(box->GetMessage());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
  // Once the command is over the query has its answer in any case.
  void Join() {
    if (m_worker.joinable()) m_worker.join();
  }
  bool answeredWhileOpen = false;
  std::vector<wxString> shown;

 private:
  std::function<void()> m_probe;
  std::thread m_worker;
  std::atomic<bool> m_answered{false};
};

// The Web command on a computer without the browser: the message names the
// Debian package that provides it.
TEST_F(FrameTest, WebWithoutTheBrowserNamesItsDebianPackage) {
  wxString path;
  wxGetEnv("PATH", &path);
  wxSetEnv("PATH", env->Path("no-programs-here"));
  MakeFrame();
  ModalDriver driver;
  driver.SetBoxReply(wxID_NO);  // "Confirm Browse Online": browse offline
  Command(frame, ID_TOOL_LAUNCHBRISKO);
  wxSetEnv("PATH", path);
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_TRUE(driver.Boxes()[0].StartsWith("Confirm Browse Online|")) << driver.Boxes()[0];
  EXPECT_EQ(driver.Boxes()[1],
            "Message|Firefox is not installed.  Please install the program and try again. On Debian it is the "
            "package firefox-esr: sudo apt install firefox-esr");
  EXPECT_EQ(shell->PendingWorkers(), 0u);
}

// The Web command's question is a long paragraph: its box wraps it to fit a
// 1280-pixel screen (the test display's width), every line shown whole.
TEST_F(FrameTest, TheBrowseOnlineQuestionFitsTheScreen) {
  // The box is built as it opens: it is measured once its loop runs, with no
  // other hook answering it first.
  fallback.reset();
  struct Measure : wxModalDialogHook {
    Measure() { Register(); }
    ~Measure() { Unregister(); }
    int Enter(wxDialog* dialog) override {
      wxMessageDialogBase* question = MessageBoxOf(dialog);
      if (!question || question->GetCaption() != "Confirm Browse Online") return wxID_CANCEL;
      // The toolkit's box passes through the hook twice on one ShowModal.
      if (asked++) return wxID_NONE;
      dialog->CallAfter([this, dialog] {
        box = dialog->GetScreenRect();
        for (wxWindow* child : dialog->GetChildren())
          if (wxStaticText* text = wxDynamicCast(child, wxStaticText)) {
            widest = std::max(widest, text->GetBestSize().x);
            inside = inside && dialog->GetClientRect().Contains(wxRect(text->GetPosition(), text->GetBestSize()));
            wrapped = wrapped || text->GetLabel().Contains("\n");
          }
        if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
      });
      return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
    int asked = 0;
    wxRect box;
    int widest = 0;
    bool inside = true;
    bool wrapped = false;
  } measure;
  MakeFrame();
  Command(frame, ID_TOOL_LAUNCHBRISKO);
  ASSERT_GT(measure.box.width, 0) << "the question was not asked";
  EXPECT_LE(measure.box.width, 1280);
  EXPECT_LE(measure.widest, 1280 - 2 * 10);
  EXPECT_TRUE(measure.inside) << "a line of the question is cut off";
  EXPECT_TRUE(measure.wrapped) << "the paragraph was not wrapped";
  EXPECT_EQ(shell->PendingWorkers(), 0u);
}

TEST_F(FrameTest, NoWindowIsShownUnderALockAndTheLocksHaveOneOrder) {
  // No browser anywhere on the way: the Web command says it is not installed.
  wxString path;
  wxGetEnv("PATH", &path);
  wxSetEnv("PATH", env->Path("no-programs-here"));
  MakeFrame();
  bool busy = true;
  BoxProbe probe([&] { busy = GetAppContext().isExternalDialerRunning(); });
  Command(frame, ID_TOOL_LAUNCHBRISKO);
  probe.Join();
  wxSetEnv("PATH", path);
  ASSERT_EQ(probe.shown.size(), 1u);
  EXPECT_TRUE(probe.shown[0].StartsWith("Firefox is not installed."));
  EXPECT_TRUE(probe.answeredWhileOpen) << "a worker's state query waited for a message box";
  EXPECT_FALSE(busy);
  EXPECT_FALSE(frame->isExternalDialerRunning());
  EXPECT_EQ(shell->PendingWorkers(), 0u);
}

// Exit during a web session: the session is told to stop before the program
// waits for its workers, so it ends (browser, login, link) within moments.
TEST_F(FrameTest, ShuttingDownStopsTheWebSessionFirst) {
  wxString bin = env->Path("bin");
  ASSERT_TRUE(wxFileName::Mkdir(bin, 0700, wxPATH_MKDIR_FULL));
  wxString marker = env->Path("browser-pid");
  // A browser that stays ten minutes unless it is stopped: only a stopped
  // session ends within the wait below. As a browser does, it keeps the
  // command line it was started with ("-offline" among it) while it runs.
  ASSERT_TRUE(WriteFileBytes(bin + "/firefox-esr", "#!/bin/sh\necho $$ > '" + std::string(marker.fn_str()) +
                                                       "'\ntrap 'kill $!; exit 0' TERM\nsleep 600 &\nwait\n"));
  ASSERT_TRUE(wxFileName(bin + "/firefox-esr").SetPermissions(wxS_IRUSR | wxS_IWUSR | wxS_IXUSR));
  wxString path;
  wxGetEnv("PATH", &path);
  wxSetEnv("PATH", bin + ":" + path);
  MakeFrame();
  {
    AutoAnswer offline(wxID_NO);
    Command(frame, ID_TOOL_LAUNCHBRISKO);
  }
  wxSetEnv("PATH", path);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return wxFileExists(marker) && wxFileName::GetSize(marker) > 0; }))
      << "the browser was not started";
  int browser = atoi(ReadFileBytes(marker).c_str());
  ASSERT_GT(browser, 0);
  ASSERT_EQ(shell->PendingWorkers(), 1u);
  frame->ShutDownWorkers();
  EXPECT_TRUE(Pump(kPatienceMs, [&] { return shell->PendingWorkers() == 0; }));
  EXPECT_TRUE(Pump(kPatienceMs, [&] { return kill(browser, 0) != 0; })) << "the browser outlived its session";
  // The session object ends right after its last report.
  EXPECT_TRUE(Pump(kPatienceMs, [] { return CIPGlue::GetLiveCount() == 0; }));

  // A launch request still queued from the stopped session starts nothing.
  wxString late = env->Path("late-start");
  wxString script = env->Path("late-browser");
  ASSERT_TRUE(WriteFileBytes(script, "#!/bin/sh\ntouch '" + std::string(late.fn_str()) + "'\n"));
  ASSERT_TRUE(wxFileName(script).SetPermissions(wxS_IRUSR | wxS_IWUSR | wxS_IXUSR));
  GetAppContext().PostEvent(POST_TO_FRAME, ID_BRISKO_THREAD_MSG, ID_BRISKO_THREAD_LAUNCH, script);
  Pump(1000);
  EXPECT_FALSE(wxFileExists(late)) << "a stopped session's browser was started";
}

}  // namespace

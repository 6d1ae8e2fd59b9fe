// Shared pieces of the shell's window tests: a shell context over a fresh data
// folder, an event pump, a modal-dialog answerer and a recording handler.
#pragma once

#include "app/LocalPorts.h"
#include "app/ShellContext.h"
#include "app/TalloraFrame.h"
#include "core/Platform.h"
#include "core/Registry.h"
#include "support/GuiTest.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

// A socket listening on 127.0.0.1:port, as another program would hold it;
// -1 when the port is taken.
inline int ListenOnLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, (sockaddr*)&a, sizeof a) == 0 && ::listen(fd, 4) == 0) return fd;
  ::close(fd);
  return -1;
}

// A menu or tool command, as the window's menu or tool bar sends it.
inline void Command(wxEvtHandler* h, int id) {
  wxCommandEvent e(wxEVT_COMMAND_MENU_SELECTED, id);
  h->ProcessEvent(e);
}

// A data folder, the settings, and the shell context in place of the recorder.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log lines before a frame exists go to standard error, never into a box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    env.reset(new TestEnv);
    wxFileName::Mkdir(env->Path("OutBox"), 0700, wxPATH_MKDIR_FULL);
    // Any box a test does not answer itself is closed at once, never waited on.
    fallback.reset(new AutoAnswer(wxID_OK, true));
    shell.reset(new CShellContext);
    shell->SetPaths(TestEnv::SourceDir() + "/resources", env->DataDir());
    SetAppContext(shell.get());
    shell->AttachAppHandler(wxTheApp);
  }
  void TearDown() override {
    // Files still being opened in the background are done with before the
    // shell context they report to goes.
    WaitForBackgroundOpens(true);
    if (frame) DestroyFrame();
    shell->AttachAppHandler(nullptr);
    SetAppContext(nullptr);
    shell.reset();
    fallback.reset();
    env.reset();
  }
  CTalloraFrame* MakeFrame() {
    frame = new CTalloraFrame(nullptr);
    shell->SetFrame(frame);
    EXPECT_TRUE(ShowMapped(frame));
    return frame;
  }
  void DestroyFrame() {
    shell->DetachFrame();
    delete frame;
    frame = nullptr;
    Pump(20);
  }
  CRegistry* Reg() { return GetAppContext().GetTheRegistry(); }

  std::unique_ptr<TestEnv> env;
  std::unique_ptr<AutoAnswer> fallback;
  std::unique_ptr<CShellContext> shell;
  CTalloraFrame* frame = nullptr;
};

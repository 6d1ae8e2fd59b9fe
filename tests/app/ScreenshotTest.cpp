// The main window after a session, captured from the screen: the layout
// reference (tests/app/main-window.png) is a copy of what this test writes.
// Also the help book, which the help controller must be able to open.
#include "AppTestUtil.h"

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpdata.h>
#include <wx/image.h>

#include <set>
#include <thread>

namespace {

class ScreenshotTest : public ShellTest {};

TEST_F(ScreenshotTest, MainWindowAfterASession) {
  // The PNG handler is registered only when none is present, so a second run in the same process
  // adds no duplicate; the SaveFile at the end needs it.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  MakeFrame();
  frame->SetPosition(wxPoint(10, 10));
  wxCommandEvent clear(wxEVT_COMMAND_MENU_SELECTED, ID_MENUITEM_VIEW_CLEAR);
  // Clearing the view first leaves only the session lines below in the captured log.
  frame->GetEventHandler()->ProcessEvent(clear);
  // What the log monitor brings of a session, and the workers' progress.
  const char* lines[] = {
      "CMail[7] 10:00:01 Opening connection to mail.zenthar-sat.example\n",
      "CMail[7] 10:00:02 Login accepted for alice\n",
      "CMail[7] 10:00:03 Sending 3 messages (12345 bytes compressed)\n",
      "CMail[7] 10:00:09 Send complete: ACK\n",
      "CMail[7] 10:00:10 Receiving 2 messages (8765 bytes compressed)\n",
      "CMail[7] 10:00:14 Delivered 2 messages to alice\n",
      "CMail[7] 10:00:15 BYE\n",
  };
  for (const char* l : lines) {
    // Each line arrives as the log monitor's thread event and is handled at once by ProcessEvent
    // on this thread.
    wxThreadEvent e(wxEVT_THREAD, ID_LOGMON_THREAD_MSG);
    e.SetString(l);
    frame->GetEventHandler()->ProcessEvent(e);
  }
  // Posting from another thread queues the events, so the gauges change only when the loop runs;
  // waiting for the receive gauge to read 60 shows that both posts were handled.
  std::thread worker([] {
    GetAppContext().PostEvent(POST_TO_FRAME, ID_SEND_PROGRESS, 100);
    GetAppContext().PostEvent(POST_TO_FRAME, ID_RECEIVE_PROGRESS, 60);
  });
  worker.join();
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return frame->GetReceiveGauge()->GetValue() == 60; }));
  // Raise, refresh, update and a short pump let the window be drawn on screen before the screen is
  // read.
  frame->Raise();
  frame->Refresh();
  frame->Update();
  Pump(500);

  wxRect r = frame->GetScreenRect();
  wxBitmap shot(r.width, r.height);
  {
    wxScreenDC screen;
    wxMemoryDC mem(shot);
    mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
  }
  wxImage image = shot.ConvertToImage();
  ASSERT_TRUE(image.IsOk());
  std::set<unsigned long> colours;
  // Every fourth pixel in each direction is packed as 0xRRGGBB, e.g. (255, 128, 0) gives 0xFF8000;
  // more than 8 distinct values counts as a drawn window.
  for (int y = 0; y < image.GetHeight(); y += 4)
    for (int x = 0; x < image.GetWidth(); x += 4)
      colours.insert(((unsigned long)image.GetRed(x, y) << 16) | (image.GetGreen(x, y) << 8) | image.GetBlue(x, y));
  EXPECT_GT(colours.size(), 8u) << "the capture is blank";
  EXPECT_TRUE(image.SaveFile(wxString(TALLORA_BINARY_DIR) + "/main-window.png", wxBITMAP_TYPE_PNG));
}

TEST(HelpBook, OpensWithItsContents) {
  static bool added = false;
  // The static flag adds the archive handler once per process, however often the test runs.
  if (!added) wxFileSystem::AddHandler(new wxArchiveFSHandler);
  added = true;
  wxHtmlHelpData data;
  ASSERT_TRUE(data.AddBook(wxString(TALLORA_SOURCE_DIR) + "/resources/tallora.htb"));
  EXPECT_EQ(data.GetBookRecArray().size(), 1u);
  EXPECT_GE(data.GetContentsArray().size(), 4u);
  EXPECT_GE(data.GetIndexArray().size(), 5u);
}

}  // namespace

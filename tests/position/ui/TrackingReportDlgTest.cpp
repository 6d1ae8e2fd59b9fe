// The track request dialog, opened modally and worked as a user does: what it
// loads, the "Report" command mail it queues and the [Tracking] keys it writes.
#include "position/ui/TrackingReportDlg.h"
#include "support/GuiTest.h"
#include "transfer/RobotTestUtil.h"

#include <wx/datectrl.h>
#include <wx/file.h>
#include <wx/filedlg.h>

namespace {

using D = CTrackingReportDlg;
// Every queued mail must equal this head followed by the request body, so the tests compare whole
// mails and catch any change to the To, From or Subject lines.
const std::string kReportHead = "To: mailbot@sat.example\nFrom: skipper@zenthar-sat.example\nSubject: Report\n\n";
// The message box text as the driver records it; it is expected only after the map choice is made
// by hand.
const wxString kNote =
    "Message|You must have Google Earth installed and have a fast internet connection to use this feature. Google "
    "Earth can be downloaded for Free from https://www.google.com/earth/versions/";

// Each test starts from stored keys RunTrack 1 and TrackAppPath "/opt/plot/run", so what the
// dialog writes can be told from what was there.
class TrackingReportDlgTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Dates are shifted to UTC before they are sent: pin the zone.
    setenv("TZ", "UTC", 1);
    tzset();
    RobotSettings(*env);
    Reg()->m_Tracking.RunTrack = 1;
    Reg()->m_Tracking.TrackAppPath = "/opt/plot/run";
    // The keys are written to storage as well as set in the registry, so StoredSetting reads "1"
    // and "/opt/plot/run" in tests where the dialog stores nothing.
    Reg()->WriteTrackingInfo();
  }
  // Opens the dialog; `work` drives it and ends it (or not: it is cancelled).
  int Run(std::function<void(wxDialog*)> work) {
    // The step is queued before ShowModal because ShowModal only returns once the dialog ends. The
    // driver runs the step when the dialog is up. A step that leaves the dialog modal gets it
    // cancelled, and stillOpen marks that case.
    driver->Then([this, work](wxDialog* d) {
      work(d);
      if (d->IsModal()) {
        stillOpen = true;
        Press(d, wxID_CANCEL);
      }
    });
    // This is reset on each run because the cancel test calls Run twice in one test.
    stillOpen = false;
    D dialog(nullptr);
    return dialog.ShowModal();
  }
  static void SetDate(wxDialog* d, int id, const wxDateTime& when) { Ctrl<wxDatePickerCtrl>(d, id)->SetValue(when); }
  bool stillOpen = false;
};

TEST_F(TrackingReportDlgTest, OkStoresTheChoiceAndQueuesTheReportForTheChosenDays) {
  wxString pathShown;
  bool pathEnabled = true;
  int rc = Run([&](wxDialog* d) {
    EXPECT_EQ(Ctrl<wxRadioBox>(d, D::ID_RADIOBOX_RUN_APP)->GetSelection(), 1);
    pathShown = Ctrl<wxTextCtrl>(d, D::ID_TEXTCTRL_APP_PATH)->GetValue();
    pathEnabled = d->FindWindow(D::ID_TEXTCTRL_APP_PATH)->IsEnabled();
    // Choice 4 is the one that enables the path field; choice 1, as loaded, shows it disabled.
    Choose(d, D::ID_RADIOBOX_RUN_APP, 4);
    EXPECT_TRUE(d->FindWindow(D::ID_TEXTCTRL_APP_PATH)->IsEnabled());
    TypeText(d, D::ID_TEXTCTRL_APP_PATH, "/usr/local/bin/track viewer");
    // A first day after the last is sent as chosen.
    SetDate(d, D::ID_DATEPICKER_FROM, wxDateTime(5, wxDateTime::Mar, 2009));
    SetDate(d, D::ID_DATEPICKER_TO, wxDateTime(1, wxDateTime::Mar, 2009));
    Press(d, wxID_OK);
  });
  EXPECT_EQ(rc, wxID_OK);
  EXPECT_FALSE(stillOpen);
  EXPECT_EQ(pathShown, "/opt/plot/run");
  EXPECT_FALSE(pathEnabled);
  EXPECT_TRUE(driver->Boxes().empty());
  std::vector<std::string> mails = OutboxMails();
  ASSERT_EQ(mails.size(), 1u);
  // The days go out in the order chosen, first then last, even when the first is later: 2009 03 05
  // then 2009 03 01.
  EXPECT_EQ(mails[0], kReportHead + "Report fleet1 fpw 2009 03 05 2009 03 01\n\n");
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/RunTrack"), "4");
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/TrackAppPath"), "/usr/local/bin/track viewer");
  EXPECT_EQ(Reg()->m_Tracking.RunTrack, 4);
  // The request goes out first: high priority.
  EXPECT_TRUE(Reg()->m_Misc.hiprioritymsg);
}

TEST_F(TrackingReportDlgTest, UntouchedDatesAreTodayAndAHiddenPathIsStoredAsItStands) {
  int rc = Run([&](wxDialog* d) {
    Choose(d, D::ID_RADIOBOX_RUN_APP, 0);
    EXPECT_FALSE(d->FindWindow(D::ID_TEXTCTRL_APP_PATH)->IsEnabled());
    EXPECT_EQ(Ctrl<wxTextCtrl>(d, D::ID_TEXTCTRL_APP_PATH)->GetValue(), "/opt/plot/run");
    Press(d, wxID_OK);
  });
  EXPECT_EQ(rc, wxID_OK);
  // Untouched pickers hold today. It is formatted in UTC as the dialog sends it; with TZ pinned to
  // UTC in SetUp, the local and UTC day agree.
  wxString today = wxDateTime::Today().Format("%Y %m %d", wxDateTime::UTC);
  std::vector<std::string> mails = OutboxMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0], kReportHead + "Report fleet1 fpw " + today.ToStdString() + " " + today.ToStdString() + "\n\n");
  // Choice 0 is stored even though the path field is disabled, and the disabled path is stored
  // unchanged.
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/RunTrack"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/TrackAppPath"), "/opt/plot/run");
}

TEST_F(TrackingReportDlgTest, TheViewerNoteShowsOnlyForAChoiceByHand) {
  Reg()->m_Tracking.RunTrack = 2;
  Run([&](wxDialog* d) {
    EXPECT_EQ(Ctrl<wxRadioBox>(d, D::ID_RADIOBOX_RUN_APP)->GetSelection(), 2);
    EXPECT_TRUE(driver->Boxes().empty()) << "opening shows no note";
    Choose(d, D::ID_RADIOBOX_RUN_APP, 3);
    EXPECT_TRUE(driver->Boxes().empty());
    // Only coming back to choice 2 by hand shows the note. Opening at 2 shows none, and choosing 3
    // shows none.
    Choose(d, D::ID_RADIOBOX_RUN_APP, 2);
    Press(d, wxID_CANCEL);
  });
  // The note stays recorded even though the dialog is then cancelled.
  ASSERT_EQ(driver->Boxes().size(), 1u);
  EXPECT_EQ(driver->Boxes()[0], kNote);
}

TEST_F(TrackingReportDlgTest, CancelAndTheCloseBoxStoreAndQueueNothing) {
  // With how 0 the Cancel button is pressed; with how 1 the dialog is closed as by its close box.
  // Both must end in wxID_CANCEL.
  for (int how : {0, 1}) {
    int rc = Run([&](wxDialog* d) {
      Choose(d, D::ID_RADIOBOX_RUN_APP, 4);
      TypeText(d, D::ID_TEXTCTRL_APP_PATH, "/tmp/other");
      if (how == 0) {
        Press(d, wxID_CANCEL);
      } else {
        d->Close();
      }
    });
    EXPECT_EQ(rc, wxID_CANCEL) << how;
    EXPECT_FALSE(stillOpen) << how;
    EXPECT_TRUE(OutboxMails().empty()) << how;
    // The stored keys are still the ones SetUp wrote, although choice 4 and a new path were
    // entered.
    EXPECT_EQ(TestEnv::StoredSetting("/Tracking/RunTrack"), "1") << how;
    EXPECT_EQ(TestEnv::StoredSetting("/Tracking/TrackAppPath"), "/opt/plot/run") << how;
  }
}

TEST_F(TrackingReportDlgTest, BrowsePicksAProgramAndCancellingItKeepsThePath) {
  wxString program = env->Path("plotter");
  ASSERT_TRUE(wxFile().Create(program));
  wxString afterCancel, afterPick, dialogTitle;
  Run([&](wxDialog* d) {
    Choose(d, D::ID_RADIOBOX_RUN_APP, 4);
    // The file dialog has no step: it is cancelled.
    Press(d, D::ID_BUTTON_BROWSE_APP);
    afterCancel = Ctrl<wxTextCtrl>(d, D::ID_TEXTCTRL_APP_PATH)->GetValue();
    // This step runs on the next modal dialog to open, which is the file chooser from the second
    // Browse press.
    driver->Then([&](wxDialog* files) {
      wxFileDialog* chooser = wxDynamicCast(files, wxFileDialog);
      ASSERT_NE(chooser, nullptr);
      dialogTitle = chooser->GetMessage();
      // The desktop's chooser takes the file once it has read the folder.
      chooser->SetPath(program);
      // The test waits up to kPatienceMs for the chooser to take the path before ending it with
      // OK. Ending it sooner could hand back an empty path.
      EXPECT_TRUE(Pump(kPatienceMs, [&] { return chooser->GetPath() == program; }));
      files->EndModal(wxID_OK);
    });
    Press(d, D::ID_BUTTON_BROWSE_APP);
    afterPick = Ctrl<wxTextCtrl>(d, D::ID_TEXTCTRL_APP_PATH)->GetValue();
    Press(d, wxID_OK);
  });
  EXPECT_EQ(afterCancel, "/opt/plot/run");
  EXPECT_EQ(dialogTitle, "Browse For Application");
  EXPECT_EQ(afterPick, program);
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/TrackAppPath"), program);
}

TEST_F(TrackingReportDlgTest, AStoredChoiceOutsideTheListOpensAsTheFirst) {
  Reg()->m_Tracking.RunTrack = 9;
  Run([&](wxDialog* d) {
    // The stored 9 lies outside the radio box's choices, so the box shows choice 0, and OK then
    // stores 0.
    EXPECT_EQ(Ctrl<wxRadioBox>(d, D::ID_RADIOBOX_RUN_APP)->GetSelection(), 0);
    Press(d, wxID_OK);
  });
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/RunTrack"), "0");
}

TEST_F(TrackingReportDlgTest, ARequestThatCannotBeQueuedKeepsTheDialogOpen) {
  // The outbox is a file: no mail can be written into it.
  wxString outbox = CInit().GetInBoxPath().GetPath();
  ASSERT_TRUE(wxFileName::Rmdir(outbox, wxPATH_RMDIR_RECURSIVE));
  ASSERT_TRUE(wxFile().Create(outbox));
  int rc = Run([&](wxDialog* d) {
    SetDate(d, D::ID_DATEPICKER_FROM, wxDateTime(5, wxDateTime::Mar, 2009));
    Choose(d, D::ID_RADIOBOX_RUN_APP, 4);
    TypeText(d, D::ID_TEXTCTRL_APP_PATH, "/tmp/other");
    Press(d, wxID_OK);
    // The failed queue keeps the dialog modal and keeps its dates, so Run cancels it. That is why
    // rc is wxID_CANCEL and stillOpen is true.
    EXPECT_TRUE(d->IsModal());
    EXPECT_EQ(Ctrl<wxDatePickerCtrl>(d, D::ID_DATEPICKER_FROM)->GetValue(), wxDateTime(5, wxDateTime::Mar, 2009));
  });
  EXPECT_EQ(rc, wxID_CANCEL);
  EXPECT_TRUE(stillOpen);
  std::vector<wxString> notices = Ctx().Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "Could not create mail file.");
  // The request did not go, and the dialog was then cancelled: nothing is stored.
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/RunTrack"), "1");
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/TrackAppPath"), "/opt/plot/run");
  // The registry also keeps 1, not only storage, so the choice entered before the failure was
  // never applied.
  EXPECT_EQ(Reg()->m_Tracking.RunTrack, 1);
}

}  // namespace

// The Tracking page as the settings sheet builds it: what it loads from
// [Tracking], which controls tracking and automatic reporting enable, what
// storing it writes and refuses, and the check box and interval whose ids it
// shares with the Miscellaneous page.
#include "connection/ui/PageHost.h"
#include "position/ui/TrackingPage.h"
#include "settings/ServerSettingsSheet.h"

#include <wx/bookctrl.h>

namespace {

using T = CTrackingPage;

// Before each test, SetUp writes a known [Tracking] record through Reg(), so every sheet that Open
// builds loads the same values: tracking on, interval 120, fleet password "reef", RunTrack 3,
// gateway user "skipper".
class TrackingPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Reg()->m_Gateway.username = "skipper";
    t_TrackingInfo& t = Reg()->m_Tracking;
    // Resetting the whole record drops what an earlier test left behind. FleetName and
    // AutomaticUpdates therefore keep their default values, and the first test relies on that.
    t = t_TrackingInfo();
    t.EnableTracking = true;
    t.UpdateInterval = 120;
    t.FleetPassword = "reef";
    t.RunTrack = 3;
    // The settings are written out after the record is changed, so the stored [Tracking] keys
    // match it before any sheet is opened.
    Reg()->WriteTrackingInfo();
  }
  // EXPECT_NE is used because gtest's ASSERT macros cannot sit in a function that returns a value;
  // each caller asserts on the result itself.
  T* Page() {
    T* page = sheet->GetPageAs<T>(T::ID_TRACKING_PAGE);
    EXPECT_NE(page, nullptr);
    return page;
  }
  // Calling reset destroys any earlier sheet first. Each call therefore loads afresh whatever was
  // last written.
  void Open() { sheet.reset(new CServerSettingsSheet(nullptr)); }

  std::unique_ptr<CServerSettingsSheet> sheet;
};

TEST_F(TrackingPageTest, LoadsTheSettingsWithTheUserNameAsTheDefaultFleet) {
  Open();
  T* page = Page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetName(), "panel");
  // The page is found by its id yet is none of the book's pages, so it is held inside another page
  // rather than being a tab of its own.
  wxBookCtrlBase* book = sheet->GetBookCtrl();
  for (size_t i = 0; i < book->GetPageCount(); ++i) EXPECT_NE(book->GetPage(i), page);
  // The record's fleet name is empty after the reset, so the field shows the gateway user name
  // instead.
  EXPECT_EQ(FieldText(page, T::ID_TEXTCTRL_FLEET_NAME), "skipper");
  EXPECT_EQ(FieldText(page, T::ID_TEXTCTRL_FLEET_PASSWORD), "reef");
  EXPECT_TRUE(Ctrl<wxTextCtrl>(page, T::ID_TEXTCTRL_FLEET_PASSWORD)->HasFlag(wxTE_PASSWORD));
  EXPECT_EQ(FieldText(page, T::ID_COMBOBOX_TRACKING_INTERVAL), "120");
  EXPECT_EQ(Ctrl<wxComboBox>(page, T::ID_COMBOBOX_TRACKING_INTERVAL)->GetCount(), 11u);
  EXPECT_TRUE(Ctrl<wxCheckBox>(page, T::ID_CHECKBOX_ENABLE_TRACKING)->GetValue());
  // Automatic reporting stays off because SetUp never set AutomaticUpdates after the reset.
  EXPECT_FALSE(Ctrl<wxCheckBox>(page, T::ID_CHECKBOX_AUTOMATIC_REPORTING)->GetValue());

  // Storing keeps the shown fleet name and the keys the page does not show.
  EXPECT_TRUE(CheckAndStore(page));
  // Storing writes the default name that the page showed, so the name moves from the gateway into
  // both the file and the record.
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/FleetName"), "skipper");
  EXPECT_EQ(Reg()->m_Tracking.FleetName, "skipper");
  EXPECT_EQ(Reg()->m_Tracking.FleetPassword, "reef");
  // RunTrack has no control on the page, yet storing leaves its value of 3 in place.
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/RunTrack"), "3");
  // One accepted store asks for exactly one relaunch.
  EXPECT_EQ(Ctx().relaunches, 1);
}

TEST_F(TrackingPageTest, TrackingAndAutomaticReportingEnableTheirControls) {
  // Starting with tracking off gives a first step in which every dependent control is disabled.
  Reg()->m_Tracking.EnableTracking = false;
  Open();
  T* page = Page();
  ASSERT_NE(page, nullptr);
  const int fleet[] = {T::ID_STATIC_FLEET_NAME, T::ID_TEXTCTRL_FLEET_NAME, T::ID_STATIC_FLEET_PASSWORD,
                       T::ID_TEXTCTRL_FLEET_PASSWORD, T::ID_CHECKBOX_AUTOMATIC_REPORTING};
  const int interval[] = {T::ID_STATIC_INTERVAL, T::ID_COMBOBOX_TRACKING_INTERVAL};
  // A step with box 0 ticks nothing and only checks the opening state. Tracking on enables the
  // fleet group but not the interval, which needs automatic reporting as well. Tracking off then
  // disables both groups, even though automatic reporting is still ticked.
  struct Step {
    const char* what;
    int box;
    bool tick;
    bool fleetOn, intervalOn;
  } steps[] = {
      {"tracking off", 0, false, false, false},
      {"tracking on", T::ID_CHECKBOX_ENABLE_TRACKING, true, true, false},
      {"automatic reporting on", T::ID_CHECKBOX_AUTOMATIC_REPORTING, true, true, true},
      {"tracking off again", T::ID_CHECKBOX_ENABLE_TRACKING, false, false, false},
  };
  for (const Step& s : steps) {
    if (s.box) Tick(page, s.box, s.tick);
    for (int id : fleet) EXPECT_EQ(Enabled(page, id), s.fleetOn) << s.what << " " << id;
    for (int id : interval) EXPECT_EQ(Enabled(page, id), s.intervalOn) << s.what << " " << id;
    // The mail stamp and tracking check boxes stay enabled in every step.
    EXPECT_TRUE(Enabled(page, T::ID_CHECKBOX_MAIL_STAMP)) << s.what;
    EXPECT_TRUE(Enabled(page, T::ID_CHECKBOX_ENABLE_TRACKING)) << s.what;
  }
}

TEST_F(TrackingPageTest, StoringChecksTheIntervalBeforeAnythingIsStored) {
  // Refused inputs include empty, zero, "00", a lone sign, a negative number, trailing letters and
  // 99999. A leading "+" and surrounding spaces are accepted. With automatic reporting off, the
  // text is not checked: "abc" and "0" pass and leave 120 in place, while "15" is stored.
  struct Case {
    bool automatic;
    const char* typed;
    bool accepted;
    unsigned stored;  // UpdateInterval afterwards
  } cases[] = {
      {true, "", false, 120},      {true, "0", false, 120},    {true, "abc", false, 120},
      {true, "00", false, 120},    {true, "+", false, 120},    {true, "-5", false, 120},
      {true, "12abc", false, 120}, {true, "99999", false, 120}, {true, "45", true, 45},
      {true, "+30", true, 30},     {true, " 90 ", true, 90},   {false, "abc", true, 120},
      {false, "0", true, 120},     {false, "15", true, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wxString::Format("automatic %d, \"%s\"", (int)c.automatic, c.typed).ToStdString());
    // Each case restores and writes the same record, so no case sees what an earlier one stored.
    Reg()->m_Tracking.UpdateInterval = 120;
    Reg()->m_Tracking.AutomaticUpdates = false;
    Reg()->m_Tracking.StampOutGoingMail = false;
    Reg()->WriteTrackingInfo();
    Ctx().relaunches = 0;
    Open();
    T* page = Page();
    ASSERT_NE(page, nullptr);
    Tick(page, T::ID_CHECKBOX_MAIL_STAMP, true);
    // Automatic reporting is ticked before typing because the interval box is enabled only while
    // it is on. Unticking it afterwards keeps the typed text but skips the check.
    Tick(page, T::ID_CHECKBOX_AUTOMATIC_REPORTING, true);
    TypeText(page, T::ID_COMBOBOX_TRACKING_INTERVAL, c.typed);
    if (!c.automatic) Tick(page, T::ID_CHECKBOX_AUTOMATIC_REPORTING, false);
    // The box count is taken before storing, so a refusal must add exactly one message box.
    size_t boxes = driver->Boxes().size();
    EXPECT_EQ(CheckAndStore(page), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(driver->Boxes().size(), boxes);
      EXPECT_EQ(Ctx().relaunches, 1);
    } else {
      ASSERT_EQ(driver->Boxes().size(), boxes + 1);
      EXPECT_EQ(driver->Boxes().back(), "Message|Invalid update interval");
      EXPECT_EQ(Ctx().relaunches, 0);
    }
    // A refusal leaves the record and the file as they were.
    EXPECT_EQ(Reg()->m_Tracking.UpdateInterval, c.stored);
    EXPECT_EQ(TestEnv::StoredSetting("/Tracking/UpdateInterval"), wxString::Format("%u", c.stored));
    // On refusal the stamp stays false even though its box was ticked, which shows the interval is
    // checked before any key is written.
    EXPECT_EQ(Reg()->m_Tracking.StampOutGoingMail, c.accepted);
    EXPECT_EQ(Reg()->m_Tracking.AutomaticUpdates, c.accepted && c.automatic);
    EXPECT_EQ(TestEnv::StoredSetting("/Tracking/AutomaticUpdates"), c.accepted && c.automatic ? "1" : "0");
  }
}

TEST_F(TrackingPageTest, SharedIdsAdoptACarriedValueAndPassOrdinaryEventsToTheSheet) {
  Open();
  T* page = Page();
  ASSERT_NE(page, nullptr);
  wxCheckBox* box = Ctrl<wxCheckBox>(page, T::ID_CHECKBOX_AUTOMATIC_REPORTING);
  wxComboBox* interval = Ctrl<wxComboBox>(page, T::ID_COMBOBOX_TRACKING_INTERVAL);

  // A value carried in the event (extra long set) is adopted.
  wxCommandEvent carried(wxEVT_CHECKBOX, T::ID_CHECKBOX_AUTOMATIC_REPORTING);
  carried.SetEventObject(box);
  // An extra long of 1 marks the event as carrying its value in the int. The page adopts that
  // value, sets the box to match and enables the interval.
  carried.SetExtraLong(1);
  carried.SetInt(1);
  box->GetEventHandler()->ProcessEvent(carried);
  EXPECT_TRUE(page->GetBEnableAutomaticTracking());
  EXPECT_TRUE(box->GetValue());
  EXPECT_TRUE(interval->IsEnabled());

  // (A text event names no control here: the toolkit reads the text of a
  // text control that sends one from the control itself.)
  wxCommandEvent text(wxEVT_TEXT, T::ID_COMBOBOX_TRACKING_INTERVAL);
  // With extra long set, the string "90" becomes both the page's interval and the combo box's
  // text.
  text.SetExtraLong(1);
  text.SetString("90");
  interval->GetEventHandler()->ProcessEvent(text);
  EXPECT_EQ(page->GetTrackingInterval(), "90");
  EXPECT_EQ(interval->GetValue(), "90");

  // An ordinary click is handled, then reaches the sheet, which marks it.
  box->SetValue(false);
  wxCommandEvent click(wxEVT_CHECKBOX, T::ID_CHECKBOX_AUTOMATIC_REPORTING);
  click.SetEventObject(box);
  click.SetInt(0);
  box->GetEventHandler()->ProcessEvent(click);
  EXPECT_FALSE(page->GetBEnableAutomaticTracking());
  EXPECT_FALSE(interval->IsEnabled());
  // The sheet sets extra long to 1 on each event it receives. That is how the test tells that the
  // page let the click go on to the sheet.
  EXPECT_EQ(click.GetExtraLong(), 1) << "the sheet saw the click";

  wxCommandEvent edit(wxEVT_TEXT, T::ID_COMBOBOX_TRACKING_INTERVAL);
  edit.SetEventObject(interval);
  edit.SetString("15");
  interval->GetEventHandler()->ProcessEvent(edit);
  EXPECT_EQ(edit.GetExtraLong(), 1) << "the sheet saw the edit";
  // Without extra long, the page keeps the interval it adopted earlier.
  EXPECT_EQ(page->GetTrackingInterval(), "90") << "an ordinary edit carries no value";
}

}  // namespace

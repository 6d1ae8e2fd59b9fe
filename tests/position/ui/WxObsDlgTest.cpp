// The weather observation dialog over a position fix, worked as a user does:
// the fix it shows, the unit captions, the "Track" command mail it queues (its
// exact text) and the [WxObs] keys it writes.
#include "position/ui/WxObsDlg.h"
#include "support/CommaLocale.h"
#include "support/GuiTest.h"
#include "transfer/MailBot.h"
#include "transfer/RobotTestUtil.h"

#include <wx/file.h>
#include <wx/stattext.h>

#include <map>

namespace {

using D = CWxObsDlg;
// Every queued Track mail must begin with this header. ExpectSent then appends the hashed
// fix-and-observation text and a blank line.
const std::string kTrackHead = "To: mailbot@sat.example\nFrom: skipper@zenthar-sat.example\nSubject: Track\n\n";
// The fix line of the position used below.
const char kFix[] = "2009 2 1 12 30 0 skipper fleet1 fpw 48.1173 -123.75 270 6.25";

// The thirteen fields in the order the robot command carries them.
const int kOrder[13] = {D::ID_TEXTCTRL_WIN_DIR,      D::ID_TEXTCTRL_WIN_SPEED,     D::ID_TEXTCTRL_WAVE_HEIGHT,
                        D::ID_TEXTCTRL_WAVE_PERIOD,  D::ID_TEXTCTRL_SWELL_DIR,     D::ID_TEXTCTRL_SWELL_HEIGHT,
                        D::ID_TEXTCTRL_SWELL_PERIOD, D::ID_TEXTCTRL_CLOUD_COVER,   D::ID_TEXTCTRL_VISIBILITY,
                        D::ID_TEXTCTRL_PRESSURE,     D::ID_TEXTCTRL_PRESSURE_TREND, D::ID_TEXTCTRL_AIR_TEMP,
                        D::ID_TEXTCTRL_SEA_TEMP};

// Each test builds the dialog over the fix in pos and drives it through Run. It then checks three
// things: the getter values copied into sent, the single outbox mail and the stored [WxObs] keys.
class WxObsDlgTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    RobotSettings(*env);
    // The [WxObs] units are reset to their defaults and written. Every test therefore starts in
    // metric with the stored keys reading "0", unless it changes Reg() before Run.
    Reg()->m_WxObs = t_WxObsInfo();
    Reg()->WriteWxObs();
    // This fix matches kFix. The latitude 48.1173 shows as 48 7.04 N because 0.1173 × 60 = 7.038,
    // and the longitude -123.75 shows as 123 45.00 W.
    pos.UpdTime(2009, 2, 1, 12, 30, 0);
    pos.m_Lat = 48.1173;
    pos.m_Lon = -123.75;
    pos.m_Speed = 6.25;
    pos.m_Course = 270;
  }
  // Opens the dialog over `pos`; `work` drives it and ends it (or it is cancelled).
  int Run(std::function<void(wxDialog*)> work) {
    // The callback is queued before ShowModal blocks, so the driver can hand it the live dialog.
    // If work left the dialog open, Cancel is pressed so that ShowModal returns instead of waiting
    // forever; stillOpen records whether that happened.
    driver->Then([this, work](wxDialog* d) {
      work(d);
      stillOpen = d->IsModal();
      if (stillOpen) Press(d, wxID_CANCEL);
    });
    D dialog(nullptr, pos);
    int rc = dialog.ShowModal();
    // The getters are read after ShowModal returns, in kOrder. This keeps sent[i] aligned with the
    // i-th word of the observation.
    sent.clear();
    for (int id : kOrder) sent.push_back(Value(&dialog, id));
    return rc;
  }
  // Types the thirteen values (empty texts are left empty) and presses OK.
  void TypeAndOk(wxDialog* d, const std::vector<wxString>& values) {
    // Only as many fields are typed as there are values. An empty text leaves its field empty, and
    // the expectations show it is then sent as -999.
    for (size_t i = 0; i < values.size(); ++i) TypeText(d, kOrder[i], values[i]);
    Press(d, wxID_OK);
  }
  static wxString Caption(wxWindow* d, int id) { return Ctrl<wxStaticText>(d, id)->GetLabel(); }
  static wxString Text(wxWindow* d, int id) { return Ctrl<wxTextCtrl>(d, id)->GetValue(); }
  // What the dialog's getters hold for a field after it closed.
  static wxString Value(D* d, int id) {
    // std::map::at throws for an id without a getter, such as a fix field, instead of returning an
    // empty text.
    const std::map<int, wxString (D::*)() const> getters = {
        {D::ID_TEXTCTRL_WIN_DIR, &D::GetWinDir},         {D::ID_TEXTCTRL_WIN_SPEED, &D::GetWinSpeed},
        {D::ID_TEXTCTRL_WAVE_HEIGHT, &D::GetWaveHeight}, {D::ID_TEXTCTRL_WAVE_PERIOD, &D::GetWavePeriod},
        {D::ID_TEXTCTRL_SWELL_DIR, &D::GetSwellDir},     {D::ID_TEXTCTRL_SWELL_HEIGHT, &D::GetSwellHeight},
        {D::ID_TEXTCTRL_SWELL_PERIOD, &D::GetSwellPeriod}, {D::ID_TEXTCTRL_CLOUD_COVER, &D::GetCloudCover},
        {D::ID_TEXTCTRL_VISIBILITY, &D::GetVisibility}, {D::ID_TEXTCTRL_PRESSURE, &D::GetPressure},
        {D::ID_TEXTCTRL_PRESSURE_TREND, &D::GetPressureTrend}, {D::ID_TEXTCTRL_AIR_TEMP, &D::GetAirTemp},
        {D::ID_TEXTCTRL_SEA_TEMP, &D::GetSeaTemp}};
    return (d->*getters.at(id))();
  }
  // The one mail in the outbox, which must be the observation with this tail.
  void ExpectSent(const std::string& observation) {
    // Exactly one mail is accepted, so a test that queues several observations must clear the
    // outbox between them.
    std::vector<std::string> mails = OutboxMails();
    ASSERT_EQ(mails.size(), 1u);
    wxString plain = wxString(kFix) + " " + observation;
    // The comparison is on the hashed text, so a failure shows only that some word differs, not
    // which one. The streamed observation names the failing case.
    EXPECT_EQ(mails[0], kTrackHead + WxToBytes(CMailBot::TrackHash(plain)) + "\n\n") << observation;
  }

  CPosInfo pos;
  // Set when work left the dialog modal and Run had to cancel it.
  bool stillOpen = false;
  std::vector<wxString> sent;
};

TEST_F(WxObsDlgTest, ShowsTheFixAndQueuesTheObservationAsTypedInMetricUnits) {
  std::map<int, wxString> shown;
  int rc = Run([&](wxDialog* d) {
    for (int id : {D::ID_TEXTCTRL_FLEET, D::ID_TEXTCTRL_DATE, D::ID_TEXTCTRL_POSITION, D::ID_TEXTCTRL_SPEED,
                   D::ID_TEXTCTRL_COURSE}) {
      shown[id] = Text(d, id);
      // Every fix field is read-only; only the thirteen observation fields take input.
      EXPECT_FALSE(Ctrl<wxTextCtrl>(d, id)->IsEditable()) << id;
    }
    for (int id : {D::ID_STATIC_TEMP_UNIT, D::ID_STATIC_SST_UNIT, D::ID_STATIC_WAVE_UNIT, D::ID_STATIC_SWELL_UNIT,
                   D::ID_STATIC_PRES_UNIT, D::ID_STATIC_PRES_TREND_UNIT})
      shown[id] = Caption(d, id);
    // Metric values go exactly as typed, trailing zero included.
    TypeAndOk(d, {"225", "18", "1.5", "6", "250", "2.5", "11", "75", "10", "1013.20", "-1.5", "21.5", "19"});
  });
  EXPECT_EQ(rc, wxID_OK);
  EXPECT_FALSE(stillOpen);
  EXPECT_EQ(shown[D::ID_TEXTCTRL_FLEET], "fleet1");
  // The date is compared with the fix's own formatting rather than with a fixed string.
  EXPECT_EQ(shown[D::ID_TEXTCTRL_DATE], pos.FormatUtcTime());
  EXPECT_EQ(shown[D::ID_TEXTCTRL_POSITION], "48 7.04 N 123 45.00 W");
  EXPECT_EQ(shown[D::ID_TEXTCTRL_SPEED], "6.25");
  EXPECT_EQ(shown[D::ID_TEXTCTRL_COURSE], "270");
  EXPECT_EQ(shown[D::ID_STATIC_TEMP_UNIT], "Air(C)");
  EXPECT_EQ(shown[D::ID_STATIC_SST_UNIT], "Sea(C)");
  EXPECT_EQ(shown[D::ID_STATIC_WAVE_UNIT], "Height(m)");
  EXPECT_EQ(shown[D::ID_STATIC_SWELL_UNIT], "Height(m)");
  EXPECT_EQ(shown[D::ID_STATIC_PRES_UNIT], "Pressure(mb)");
  EXPECT_EQ(shown[D::ID_STATIC_PRES_TREND_UNIT], "3hr Trend(mb)");
  ExpectSent("225 18 1.5 6 250 2.5 11 75 10 1013.20 -1.5 21.5 19");
  // OK wrote all three units as they stood, which is 0 for metric.
  for (const char* key : {"/WxObs/TempUnit", "/WxObs/HeightUnit", "/WxObs/PresUnit"})
    EXPECT_EQ(TestEnv::StoredSetting(key), "0") << key;
}

TEST_F(WxObsDlgTest, ImperialEntriesAreSentInMetricUnits) {
  // Worked conversions for the cases: 68 °F is (68−32)×5/9 = 20 °C and 0 °F is −17.7778. For
  // heights, 10 ft × 0.3048 = 3.048 m and 6.5 ft is 1.9812, while periods and directions pass
  // through as typed. For pressure, 30 inHg is 1015.92 mb, 29.92 is 1013.21 and -0.1 is -3.38639.
  // "warm" reads as 0, "12ft" reads its leading 12, and "50 52" stays missing.
  struct Case {
    const char* what;
    std::vector<wxString> typed;
    std::string sent;
  } cases[] = {
      {"temperatures", {"", "", "", "", "", "", "", "", "", "", "", "68", "98.6"},
       "-999 -999 -999 -999 -999 -999 -999 -999 -999 -999 -999 20 37"},
      {"more temperatures", {"", "", "", "", "", "", "", "", "", "", "", "-40", "0"},
       "-999 -999 -999 -999 -999 -999 -999 -999 -999 -999 -999 -40 -17.7778"},
      {"letters read as 0, two numbers stay missing", {"", "", "", "", "", "", "", "", "", "", "", "warm", "50 52"},
       "-999 -999 -999 -999 -999 -999 -999 -999 -999 -999 -999 -17.7778 -999"},
      {"heights, periods and directions", {"300", "25", "10", "7", "280", "6.5", "12", "", "", "", "", "", ""},
       "300 25 3.048 7 280 1.9812 12 -999 -999 -999 -999 -999 -999"},
      {"a height followed by letters", {"", "", "12ft", "", "", "", "", "", "", "", "", "", ""},
       "-999 -999 3.6576 -999 -999 -999 -999 -999 -999 -999 -999 -999 -999"},
      {"pressure and its trend", {"", "", "", "", "", "", "", "", "", "30", "-0.1", "", ""},
       "-999 -999 -999 -999 -999 -999 -999 -999 -999 1015.92 -3.38639 -999 -999"},
      {"another pressure", {"", "", "", "", "", "", "", "", "", "29.92", "", "", ""},
       "-999 -999 -999 -999 -999 -999 -999 -999 -999 1013.21 -999 -999 -999"},
  };
  // These units are set in memory only; the dialog picks its radio selections from Reg(). The
  // stored keys read "1" at the end only because OK wrote them.
  Reg()->m_WxObs.TempUnit = 1;
  Reg()->m_WxObs.HeightUnit = 1;
  Reg()->m_WxObs.PresUnit = 1;
  for (const Case& c : cases) {
    ClearOutbox();
    int rc = Run([&](wxDialog* d) {
      // The radio box and captions follow the imperial units set in Reg() before the loop.
      EXPECT_EQ(Ctrl<wxRadioBox>(d, D::ID_RADIOBOX_TEMP_UNIT)->GetSelection(), 1);
      EXPECT_EQ(Caption(d, D::ID_STATIC_TEMP_UNIT), "Air(F)");
      EXPECT_EQ(Caption(d, D::ID_STATIC_WAVE_UNIT), "Height(ft)");
      EXPECT_EQ(Caption(d, D::ID_STATIC_PRES_TREND_UNIT), "3hr Trend(in)");
      TypeAndOk(d, c.typed);
    });
    EXPECT_EQ(rc, wxID_OK) << c.what;
    ExpectSent(c.sent);
    // The getters hold what was sent (a missing value as it was typed).
    wxArrayString words = wxSplit(c.sent, ' ');
    // A missing field's getter keeps the typed text, for example "" or "50 52". A converted
    // field's getter holds the metric word that was sent, for example "20" for a typed "68".
    for (size_t i = 0; i < 13; ++i)
      EXPECT_EQ(sent[i], words[i] == "-999" ? c.typed[i] : words[i]) << c.what << " field " << i;
  }
  for (const char* key : {"/WxObs/TempUnit", "/WxObs/HeightUnit", "/WxObs/PresUnit"})
    EXPECT_EQ(TestEnv::StoredSetting(key), "1") << key;
}

TEST_F(WxObsDlgTest, SwitchingAUnitChangesTheCaptionsNotTheTexts) {
  wxString before, after, airTyped;
  Run([&](wxDialog* d) {
    // The value is typed before the unit is switched, and the switch changes only the captions.
    // The 20 is therefore read as °F and sent as (20−32)×5/9 = −6.66667.
    TypeText(d, D::ID_TEXTCTRL_AIR_TEMP, "20");
    Choose(d, D::ID_RADIOBOX_TEMP_UNIT, 1);
    before = Caption(d, D::ID_STATIC_TEMP_UNIT) + " " + Caption(d, D::ID_STATIC_SST_UNIT);
    airTyped = Text(d, D::ID_TEXTCTRL_AIR_TEMP);
    // Heights and pressure are switched while their fields are empty, so they still go out as
    // -999.
    Choose(d, D::ID_RADIOBOX_HEIGHT_UNIT, 1);
    Choose(d, D::ID_RADIOBOX_PRES_UNIT, 1);
    after = Caption(d, D::ID_STATIC_WAVE_UNIT) + " " + Caption(d, D::ID_STATIC_SWELL_UNIT) + " " +
            Caption(d, D::ID_STATIC_PRES_UNIT) + " " + Caption(d, D::ID_STATIC_PRES_TREND_UNIT);
    Press(d, wxID_OK);
  });
  EXPECT_EQ(before, "Air(F) Sea(F)");
  EXPECT_EQ(airTyped, "20");
  EXPECT_EQ(after, "Height(ft) Height(ft) Pressure(in) 3hr Trend(in)");
  ExpectSent("-999 -999 -999 -999 -999 -999 -999 -999 -999 -999 -999 -6.66667 -999");
  // OK stores each switched unit; HeightUnit is not checked here.
  EXPECT_EQ(TestEnv::StoredSetting("/WxObs/TempUnit"), "1");
  EXPECT_EQ(TestEnv::StoredSetting("/WxObs/PresUnit"), "1");
}

TEST_F(WxObsDlgTest, CancelAfterAUnitChangeStoresAndQueuesNothing) {
  int rc = Run([&](wxDialog* d) {
    Choose(d, D::ID_RADIOBOX_TEMP_UNIT, 1);
    TypeText(d, D::ID_TEXTCTRL_AIR_TEMP, "68");
    Press(d, wxID_CANCEL);
  });
  EXPECT_EQ(rc, wxID_CANCEL);
  EXPECT_TRUE(OutboxMails().empty());
  // Cancel discards the unit switch. Neither the stored key nor Reg() changes, and no mail is
  // queued.
  EXPECT_EQ(TestEnv::StoredSetting("/WxObs/TempUnit"), "0");
  EXPECT_EQ(Reg()->m_WxObs.TempUnit, 0);
}

TEST_F(WxObsDlgTest, AStoredUnitCodeOutsideTheChoicesCountsAsMetric) {
  // Both codes lie outside the two choices. The dialog selects the first choice for them, sends 68
  // unchanged as Celsius, and OK writes both back as 0.
  Reg()->m_WxObs.TempUnit = 5;
  Reg()->m_WxObs.PresUnit = -1;
  Run([&](wxDialog* d) {
    EXPECT_EQ(Ctrl<wxRadioBox>(d, D::ID_RADIOBOX_TEMP_UNIT)->GetSelection(), 0);
    EXPECT_EQ(Caption(d, D::ID_STATIC_TEMP_UNIT), "Air(C)");
    EXPECT_EQ(Caption(d, D::ID_STATIC_PRES_UNIT), "Pressure(mb)");
    TypeAndOk(d, {"", "", "", "", "", "", "", "", "", "", "", "68", ""});
  });
  ExpectSent("-999 -999 -999 -999 -999 -999 -999 -999 -999 -999 -999 68 -999");
  EXPECT_EQ(TestEnv::StoredSetting("/WxObs/TempUnit"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/WxObs/PresUnit"), "0");
}

TEST_F(WxObsDlgTest, SpeedAndCourseOfTheFix) {
  struct Case {
    double speed, course;
    const char* speedText;
    const char* courseText;
  } cases[] = {{6.25, 5.6, "6.25", "006"}, {0, 359.7, "0", "360"}, {12, 0, "12", "000"}};
  for (const Case& c : cases) {
    pos.m_Speed = c.speed;
    pos.m_Course = c.course;
    wxString speed, course;
    Run([&](wxDialog* d) {
      speed = Text(d, D::ID_TEXTCTRL_SPEED);
      course = Text(d, D::ID_TEXTCTRL_COURSE);
      Press(d, wxID_CANCEL);
    });
    EXPECT_EQ(speed, c.speedText);
    EXPECT_EQ(course, c.courseText);
  }
}

TEST_F(WxObsDlgTest, NumbersAreReadAndWrittenWithADecimalPointInAnyLocale) {
  CommaLocale comma;
  // The test stops unless CommaLocale took effect. Under it, the fix speed still shows "6.5", and
  // the typed 29.92 is parsed and sent as 1013.21 with a point.
  ASSERT_TRUE(comma.ok());
  Reg()->m_WxObs.PresUnit = 1;
  pos.m_Speed = 6.5;
  wxString speed;
  Run([&](wxDialog* d) {
    speed = Text(d, D::ID_TEXTCTRL_SPEED);
    TypeAndOk(d, {"", "", "", "", "", "", "", "", "", "29.92", "", "", ""});
  });
  EXPECT_EQ(speed, "6.5");
  std::vector<std::string> mails = OutboxMails();
  ASSERT_EQ(mails.size(), 1u);
  // The fix line is spelled out here because kFix carries the speed 6.25, while this test uses
  // 6.5.
  wxString plain = "2009 2 1 12 30 0 skipper fleet1 fpw 48.1173 -123.75 270 6.5 "
                   "-999 -999 -999 -999 -999 -999 -999 -999 -999 1013.21 -999 -999 -999";
  EXPECT_EQ(mails[0], kTrackHead + WxToBytes(CMailBot::TrackHash(plain)) + "\n\n");
}

TEST_F(WxObsDlgTest, AnObservationThatCannotBeQueuedAndIsThenCancelledStoresNothing) {
  wxString outbox = CInit().GetInBoxPath().GetPath();
  // The mail folder is replaced by a plain file of the same name, so creating the mail file fails
  // on OK.
  ASSERT_TRUE(wxFileName::Rmdir(outbox, wxPATH_RMDIR_RECURSIVE));
  ASSERT_TRUE(wxFile().Create(outbox));
  int rc = Run([&](wxDialog* d) {
    Choose(d, D::ID_RADIOBOX_TEMP_UNIT, 1);
    Choose(d, D::ID_RADIOBOX_PRES_UNIT, 1);
    TypeAndOk(d, {"", "", "", "", "", "", "", "", "", "", "", "68", ""});
    // The failed OK leaves the dialog modal, and Notices holds its one message.
    EXPECT_TRUE(d->IsModal());
    Press(d, wxID_CANCEL);
  });
  EXPECT_EQ(rc, wxID_CANCEL);
  EXPECT_EQ(Ctx().Notices(), std::vector<wxString>{"Could not create mail file."});
  // Both unit switches made before the failed OK are lost, on disk and in Reg(), because the
  // dialog then ended with Cancel.
  EXPECT_EQ(TestEnv::StoredSetting("/WxObs/TempUnit"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/WxObs/PresUnit"), "0");
  EXPECT_EQ(Reg()->m_WxObs.TempUnit, 0);
  EXPECT_EQ(Reg()->m_WxObs.PresUnit, 0);
}

TEST_F(WxObsDlgTest, AnObservationThatCannotBeQueuedStaysInTheDialog) {
  Reg()->m_WxObs.TempUnit = 1;
  wxString outbox = CInit().GetInBoxPath().GetPath();
  ASSERT_TRUE(wxFileName::Rmdir(outbox, wxPATH_RMDIR_RECURSIVE));
  ASSERT_TRUE(wxFile().Create(outbox));
  wxString kept;
  int rc = Run([&](wxDialog* d) {
    TypeAndOk(d, {"", "", "", "", "", "", "", "", "", "", "", "68", ""});
    EXPECT_TRUE(d->IsModal());
    // The field still reads "68", so the failed OK did not rewrite the typed value in metric.
    kept = Text(d, D::ID_TEXTCTRL_AIR_TEMP);
    // The outbox is back: the next OK converts what was typed, once.
    wxRemoveFile(outbox);
    wxFileName::Mkdir(outbox, 0700);
    Press(d, wxID_OK);
  });
  EXPECT_EQ(rc, wxID_OK);
  EXPECT_EQ(kept, "68");
  // Only the first, failed OK produced a notice.
  EXPECT_EQ(Ctx().Notices(), std::vector<wxString>{"Could not create mail file."});
  ExpectSent("-999 -999 -999 -999 -999 -999 -999 -999 -999 -999 -999 20 -999");
}

}  // namespace

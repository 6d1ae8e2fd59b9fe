// The Keelpost page: built and loaded by the sheet but never shown; what it
// loads, its enable rules, and what storing it writes.
#include "connection/ui/PageHost.h"
#include "core/Registry.h"
#include "settings/KeelpostPage.h"
#include "settings/ServerSettingsSheet.h"

#include <wx/bookctrl.h>
#include <wx/radiobut.h>
#include <wx/slider.h>

namespace {

using K = CKeelpostPage;

// The record is set in memory only and never written, so a key the page has not stored yet reads
// as absent.
class KeelpostPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    t_KeelpostInfo& k = Reg()->m_Keelpost;
    k = t_KeelpostInfo();
    k.Title = "Day 3";
    k.Lat = "12 30.5'S";
    k.InfoDlg = false;
    k.RemoteEmail = "post@blog.example";
    k.Secret = "k3y";
    k.ImageWidth = 640;
    k.ImageQuality = 80;
  }
};

TEST_F(KeelpostPageTest, TheSheetBuildsThePageWithItsSettingsButDoesNotShowIt) {
  struct Case {
    bool pro, resample;
  } cases[] = {{true, true}, {false, false}};
  // The two cases cover both radio buttons and both resample states in one sweep.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pro " << c.pro << " resample " << c.resample);
    // Both flags are set before each sheet is built, since the sheet loads the record as it is
    // made.
    Reg()->m_Keelpost.bPro = c.pro;
    Reg()->m_Keelpost.bResample = c.resample;
    CServerSettingsSheet sheet(nullptr);
    K* page = sheet.GetPageAs<K>(K::ID_KEELPOST_PAGE);
    ASSERT_NE(page, nullptr);
    // The page is built and loaded, then taken out of the book, so FindPage no longer finds it.
    EXPECT_EQ(sheet.GetBookCtrl()->FindPage(page), wxNOT_FOUND) << "taken out of the book";
    EXPECT_EQ(Ctrl<wxRadioButton>(page, K::ID_RADIOBUTTON_KEELPOST_PRO)->GetValue(), c.pro);
    EXPECT_EQ(Ctrl<wxRadioButton>(page, K::ID_RADIOBUTTON_KEELPOST_OTHER)->GetValue(), !c.pro);
    EXPECT_EQ(Ctrl<wxTextCtrl>(page, K::ID_TEXTCTRL_KEELPOST_REMOTE_EMAIL)->GetValue(), "post@blog.example");
    EXPECT_EQ(Ctrl<wxTextCtrl>(page, K::ID_TEXTCTRL_KEELPOST_IMAGE_WIDTH)->GetValue(), "640");
    EXPECT_EQ(Ctrl<wxSlider>(page, K::ID_SLIDER_KEELPOST_IMAGE_QUALITY)->GetValue(), 80);
    EXPECT_TRUE(Ctrl<wxTextCtrl>(page, K::ID_TEXTCTRL_KEELPOST_SECRET)->HasFlag(wxTE_PASSWORD)) << "the key is a secret";
    // The remote e-mail and secret rows, labels included, are enabled only for the other service
    // choice.
    for (int id : {K::ID_TEXTCTRL_KEELPOST_REMOTE_EMAIL, K::ID_TEXTCTRL_KEELPOST_SECRET,
                   K::ID_STATIC_KEELPOST_REMOTE_EMAIL, K::ID_STATIC_KEELPOST_SECRET})
      EXPECT_EQ(Enabled(page, id), !c.pro) << id;
    // Width and quality follow the resample box alone.
    for (int id : {K::ID_TEXTCTRL_KEELPOST_IMAGE_WIDTH, K::ID_SLIDER_KEELPOST_IMAGE_QUALITY})
      EXPECT_EQ(Enabled(page, id), c.resample) << id;
  }
}

TEST_F(KeelpostPageTest, ChoicesChangeTheEnabledRowsAndStoringWritesOnlyThePagesKeys) {
  // The sheet starts on the pro choice, so switching to the other one enables the secret row.
  Reg()->m_Keelpost.bPro = true;
  CServerSettingsSheet sheet(nullptr);
  K* page = sheet.GetPageAs<K>(K::ID_KEELPOST_PAGE);
  ASSERT_NE(page, nullptr);
  SelectRadio(page, K::ID_RADIOBUTTON_KEELPOST_OTHER);
  EXPECT_TRUE(Enabled(page, K::ID_TEXTCTRL_KEELPOST_SECRET));
  Tick(page, K::ID_CHECKBOX_KEELPOST_RESAMPLE, false);
  EXPECT_FALSE(Enabled(page, K::ID_SLIDER_KEELPOST_IMAGE_QUALITY));
  EXPECT_FALSE(Enabled(page, K::ID_TEXTCTRL_KEELPOST_IMAGE_WIDTH));

  TypeText(page, K::ID_TEXTCTRL_KEELPOST_SECRET, "n3w key");
  // Typed while the width field is disabled; it is still checked and refused.
  TypeText(page, K::ID_TEXTCTRL_KEELPOST_IMAGE_WIDTH, "wide");
  EXPECT_FALSE(CheckAndStore(page)) << "a width that is no number is refused";
  ASSERT_EQ(driver->Boxes().size(), 1u);
  EXPECT_TRUE(driver->Boxes()[0].Contains("Image width")) << driver->Boxes()[0];
  // The refusal wrote nothing, not even the valid secret typed before it.
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/Secret"), "<absent>");

  TypeText(page, K::ID_TEXTCTRL_KEELPOST_IMAGE_WIDTH, "480");
  // A numeric width passes and every key of the page is written, including the untouched e-mail
  // and quality.
  EXPECT_TRUE(CheckAndStore(page));
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/bPro"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/Secret"), "n3w key");
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/RemoteEmail"), "post@blog.example");
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/ImageWidth"), "480");
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/ImageQuality"), "80");
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/bResample"), "0");
  // The composer's keys stay as the record holds them.
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/Title"), "Day 3");
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/Lat"), "12 30.5'S");
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/InfoDlg"), "0");
}

}  // namespace

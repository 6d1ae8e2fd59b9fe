// The pages the settings sheet shows, in order, in both modes; the Web page's
// load and store; and the order in which OK stores the pages.
#include "connection/ui/ConnectionPage.h"
#include "connection/ui/PageHost.h"
#include "connection/ui/ZentWifiPage.h"
#include "settings/BriskoPage.h"
#include "settings/GatewayPage.h"
#include "settings/ServerSettingsSheet.h"

#include <wx/bookctrl.h>

namespace {

using B = CBriskoPage;

class SheetPagesTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    WriteTestNetIni(*env);
    SetLocations(*env, "Home\\n");
    t_GatewayInfo& g = Reg()->m_Gateway;
    g.realname = "Ann Mariner";
    g.username = "annm";
    g.password = "seaword9";
    Reg()->WriteGatewayInfo();
    t_DUNInfo& d = Reg()->m_DUN;
    d.connection = "Home";
    d.type = 2;
    d.ipdialoverride = false;
    Reg()->WriteDUNInfo();
    t_BriskoInfo& b = Reg()->m_Brisko;
    b = t_BriskoInfo();
    b.browser = 0;
    b.compression = 1;
    b.persist = true;
    b.images = false;
    b.proxy = "proxy.zenthar-sat.example";
    b.briskoonly = true;
    Reg()->WriteBrisko();
    Reg()->m_ZentWifi = t_ZentWifiInfo();
    Reg()->WriteZentWifi();
  }
  int RunSheet(std::function<void(wxDialog*)> work, bool setup = false) {
    ThenOK(*driver, work, &stayedOpen);
    CServerSettingsSheet sheet(nullptr);
    sheet.SetBSetup(setup);
    return sheet.ShowModal();
  }
  static wxArrayString Titles(wxDialog* sheet) {
    wxBookCtrlBase* book = static_cast<wxPropertySheetDialog*>(sheet)->GetBookCtrl();
    wxArrayString titles;
    for (size_t i = 0; i < book->GetPageCount(); ++i) titles.Add(book->GetPageText(i));
    return titles;
  }
  bool stayedOpen = false;
};

TEST_F(SheetPagesTest, TheSheetShowsItsFourPagesInOrderAndTwoInSetupMode) {
  wxArrayString titles;
  int selected = -1;
  EXPECT_EQ(RunSheet([&](wxDialog* s) {
              titles = Titles(s);
              selected = static_cast<wxPropertySheetDialog*>(s)->GetBookCtrl()->GetSelection();
              EXPECT_NE(s->FindWindow(CBriskoPage::ID_BRISKO_PAGE), nullptr);
              Choose(s, B::ID_RADIOBOX_BRISKO_COMPRESSION, BRISKO_NONE);
            }),
            wxID_OK);
  EXPECT_EQ(titles, Strings({"Gateway", "Connection", "Web", "Zenthar Lumbrik WiFi"}));
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/compression"), "3");
  EXPECT_EQ(TestEnv::StoredSetting("/ZentWifi/reconnect"), "2");

  // Set-up mode: the Web and Wi-Fi pages are gone and never stored (the file
  // keeps what differs from the record in memory).
  Reg()->m_Brisko.compression = BRISKO_MINIMUM;
  Reg()->m_ZentWifi.reconnect = 0;
  Reg()->m_DUN.connection = "Marina";
  EXPECT_EQ(RunSheet([&](wxDialog* s) {
              titles = Titles(s);
              EXPECT_EQ(s->FindWindow(CBriskoPage::ID_BRISKO_PAGE), nullptr);
              EXPECT_EQ(s->FindWindow(CZentWifiPage::ID_ZENTWIFI_PAGE), nullptr);
            },
                     true),
            wxID_OK);
  EXPECT_EQ(titles, Strings({"Gateway", "Connection"}));
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/connection"), "Network Connection") << "the connection page stored";
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/compression"), "3");
  EXPECT_EQ(TestEnv::StoredSetting("/ZentWifi/reconnect"), "2");
}

TEST_F(SheetPagesTest, WebPageLoadsAndStoresTheBriskoSection) {
  int browser = -1, compression = -1;
  bool persist = false, images = true;
  wxString proxy;
  wxArrayString offered;
  EXPECT_EQ(RunSheet([&](wxDialog* s) {
              browser = Ctrl<wxRadioBox>(s, B::ID_RADIOBOX_BRISKO_BROWSER)->GetSelection();
              compression = Ctrl<wxRadioBox>(s, B::ID_RADIOBOX_BRISKO_COMPRESSION)->GetSelection();
              persist = Ctrl<wxCheckBox>(s, B::ID_CHECKBOX_BRISKO_PERSIST)->GetValue();
              images = Ctrl<wxCheckBox>(s, B::ID_CHECKBOX_BRISKO_IMAGES)->GetValue();
              proxy = FieldText(s, B::ID_COMBOBOX_BRISKO_PROXY);
              offered = Ctrl<wxComboBox>(s, B::ID_COMBOBOX_BRISKO_PROXY)->GetStrings();
              Choose(s, B::ID_RADIOBOX_BRISKO_BROWSER, 1);
              Choose(s, B::ID_RADIOBOX_BRISKO_COMPRESSION, BRISKO_MAXIMUM);
              Tick(s, B::ID_CHECKBOX_BRISKO_PERSIST, false);
              Tick(s, B::ID_CHECKBOX_BRISKO_IMAGES, true);
              TypeText(s, B::ID_COMBOBOX_BRISKO_PROXY, "my-own-proxy");
            }),
            wxID_OK);
  EXPECT_EQ(browser, 0);
  EXPECT_EQ(compression, 1);
  EXPECT_TRUE(persist);
  EXPECT_FALSE(images);
  EXPECT_EQ(proxy, "proxy.zenthar-sat.example");
  EXPECT_EQ(offered, Strings({"proxy.zenthar-sat.example"}));
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/browser"), "1");
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/compression"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/persist"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/images"), "1");
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/proxy"), "my-own-proxy");
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/briskoonly"), "1") << "not on the page: written back unchanged";

  // A name that is no choice is shown and kept; the choices are exactly the
  // "Net.Ini" names; a compression no button stands for shows "Standard".
  WriteFileBytes(env->Path("Net.Ini"), "[BRISKO]\nfast=10.0.0.1\nslow=10.0.0.2\n");
  Reg()->m_Brisko.compression = 7;
  EXPECT_EQ(RunSheet([&](wxDialog* s) {
              proxy = FieldText(s, B::ID_COMBOBOX_BRISKO_PROXY);
              offered = Ctrl<wxComboBox>(s, B::ID_COMBOBOX_BRISKO_PROXY)->GetStrings();
              compression = Ctrl<wxRadioBox>(s, B::ID_RADIOBOX_BRISKO_COMPRESSION)->GetSelection();
            }),
            wxID_OK);
  EXPECT_EQ(proxy, "my-own-proxy");
  EXPECT_EQ(offered, Strings({"fast", "slow"}));
  EXPECT_EQ(compression, (int)BRISKO_STANDARD);
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/proxy"), "my-own-proxy");
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/compression"), "1");
}

TEST_F(SheetPagesTest, ARefusingConnectionPageKeepsTheSheetOpenAndTheLaterPagesUnstored) {
  EXPECT_EQ(RunSheet([](wxDialog* s) {
              TypeText(s, CGatewayPage::ID_TEXTCTRL_REALNAME, "Bo Keel");
              Tick(s, CConnectionPage::ID_CHECKBOX_IPDIALOVERRIDE, true);
              TypeText(s, CConnectionPage::ID_TEXTCTRL_HOSTPORT, "127.0.0.1:99999");
              Choose(s, B::ID_RADIOBOX_BRISKO_COMPRESSION, BRISKO_NONE);
              Choose(s, CZentWifiPage::ID_RADIOBOX_ZENTWIFI_RECONNECT, 0);
            }),
            wxID_CANCEL);
  EXPECT_TRUE(stayedOpen);
  ASSERT_FALSE(driver->Boxes().empty());
  EXPECT_EQ(driver->Boxes().back(), "Message|Invalid Host[:Port] (127.0.0.1:99999) specified in ip dial override");
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/realname"), "Bo Keel") << "the page before has stored";
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdialoverride"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/compression"), "1");
  EXPECT_EQ(TestEnv::StoredSetting("/ZentWifi/reconnect"), "2");
}

}  // namespace

// The pages the settings sheet shows, in order, in both modes; the Web page's
// load and store; and the order in which OK stores the pages.
#include "connection/ui/ConnectionPage.h"
#include "connection/ui/PageHost.h"
#include "connection/ui/ZentWifiPage.h"
#include "core/Init.h"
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

// OK checks every shown page before it stores any: a page that refuses, first
// or last, leaves the settings file, the local users and the identity as they
// were; corrected, the same OK stores every page.
TEST_F(SheetPagesTest, ARefusingPageKeepsTheSheetOpenAndNoPageStored) {
  struct Case {
    const char* page;
    std::function<void(wxDialog*)> refuse, correct;
    const char* message;
  } cases[] = {
      {"Connection",
       [](wxDialog* s) {
         Tick(s, CConnectionPage::ID_CHECKBOX_IPDIALOVERRIDE, true);
         TypeText(s, CConnectionPage::ID_TEXTCTRL_HOSTPORT, "127.0.0.1:99999");
       },
       [](wxDialog* s) { TypeText(s, CConnectionPage::ID_TEXTCTRL_HOSTPORT, "127.0.0.1:5000"); },
       "Message|Invalid Host[:Port] (127.0.0.1:99999) specified in ip dial override"},
      {"Zenthar Lumbrik WiFi (the last)",
       [](wxDialog* s) { TypeText(s, CZentWifiPage::ID_TEXTCTRL_ZENTWIFI_IDLE, "soon"); },
       [](wxDialog* s) { TypeText(s, CZentWifiPage::ID_TEXTCTRL_ZENTWIFI_IDLE, "15"); },
       "Message|Maximum Idle Time: enter a whole number of minutes, 0 or more (0 = infinite)."},
  };
  const std::string settings = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  const std::string passwords = ReadFileBytes(env->Path("passwords.ini"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    auto edits = [&](wxDialog* s) {
      TypeText(s, CGatewayPage::ID_TEXTCTRL_REALNAME, "Bo Keel");
      TypeText(s, CGatewayPage::ID_TEXTCTRL_USERNAME, "bokeel");
      Choose(s, B::ID_RADIOBOX_BRISKO_COMPRESSION, BRISKO_NONE);
      Choose(s, CZentWifiPage::ID_RADIOBOX_ZENTWIFI_RECONNECT, 0);
      c.refuse(s);
    };
    size_t boxes = driver->Boxes().size();
    EXPECT_EQ(RunSheet(edits), wxID_CANCEL);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    EXPECT_EQ(driver->Boxes().back(), c.message);
    EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), settings) << "no page stored";
    EXPECT_EQ(ReadFileBytes(env->Path("passwords.ini")), passwords) << "the identity was not re-applied";
    EXPECT_EQ(Reg()->m_Gateway.username, "annm");
    EXPECT_EQ(Reg()->m_Gateway.realname, "Ann Mariner");
  }

  // The user corrects the refused page and presses OK again: all is stored.
  bool closed = false;
  driver->Then([&](wxDialog* s) {
    TypeText(s, CGatewayPage::ID_TEXTCTRL_REALNAME, "Bo Keel");
    TypeText(s, CGatewayPage::ID_TEXTCTRL_USERNAME, "bokeel");
    Choose(s, B::ID_RADIOBOX_BRISKO_COMPRESSION, BRISKO_NONE);
    cases[1].refuse(s);
    Press(s, wxID_OK);
    ASSERT_TRUE(s->IsModal());
    cases[1].correct(s);
    Press(s, wxID_OK);
    closed = !s->IsModal();
    if (!closed) Press(s, wxID_CANCEL);
  });
  CServerSettingsSheet sheet(nullptr);
  EXPECT_EQ(sheet.ShowModal(), wxID_OK);
  EXPECT_TRUE(closed);
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/realname"), "Bo Keel");
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/username"), "bokeel");
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/compression"), "3");
  EXPECT_EQ(TestEnv::StoredSetting("/ZentWifi/idle"), "15");
  CInit init;
  EXPECT_EQ(init.GetUserNames(), Strings({"bokeel"})) << "the identity follows the stored name";
}

}  // namespace

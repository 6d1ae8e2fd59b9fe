// The pages the settings sheet shows, in order, in both modes; the Web page's
// load and store; the order in which OK stores the pages; and the two steps
// through which every page of the sheet stores, the pages it takes out again
// included.
#include "connection/ui/ConnectionPage.h"
#include "connection/ui/PageHost.h"
#include "connection/ui/ZentWifiPage.h"
#include "core/Init.h"
#include "position/ui/GPSPage.h"
#include "position/ui/TrackingPage.h"
#include "settings/BriskoPage.h"
#include "settings/EmailPage.h"
#include "settings/FilterPage.h"
#include "settings/GatewayPage.h"
#include "settings/KeelpostPage.h"
#include "settings/MiscPage.h"
#include "settings/ServerSettingsSheet.h"

#include <wx/bookctrl.h>
#include <wx/treebook.h>
#include <wx/treectrl.h>

namespace {

using B = CBriskoPage;

// Writes a known Net.Ini, locations and Gateway, DUN, Brisko and Wi-Fi records before each test,
// so every page the sheet builds loads values the tests can compare against; RunSheet then shows
// the sheet modally with a queued piece of work.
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
    // The override is loaded off; the Connection refusal ticks it first so that the host:port
    // field is checked.
    d.ipdialoverride = false;
    Reg()->WriteDUNInfo();
    t_BriskoInfo& b = Reg()->m_Brisko;
    // Reset first, so only the fields set below differ from the record's defaults.
    b = t_BriskoInfo();
    b.browser = 0;
    b.compression = 1;
    b.persist = true;
    b.images = false;
    b.proxy = "proxy.zenthar-sat.example";
    // briskoonly is not on the Web page; the Web test checks it is written back as loaded.
    b.briskoonly = true;
    Reg()->WriteBrisko();
    Reg()->m_ZentWifi = t_ZentWifiInfo();
    Reg()->WriteZentWifi();
  }
  int RunSheet(std::function<void(wxDialog*)> work, bool setup = false) {
    // The work is queued before ShowModal, which blocks until the dialog closes; stayedOpen
    // reports a sheet that OK did not close, which then ends with wxID_CANCEL, as the refusing
    // test expects.
    ThenOK(*driver, work, &stayedOpen);
    CServerSettingsSheet sheet(nullptr);
    // Must be set before ShowModal: in set-up mode the sheet shows only the Gateway and Connection
    // pages.
    sheet.SetBSetup(setup);
    return sheet.ShowModal();
  }
  static wxArrayString Titles(wxDialog* sheet) {
    // The sheet is a wxPropertySheetDialog; its book holds the page titles in display order.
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
              // BRISKO_NONE is stored as "3".
              Choose(s, B::ID_RADIOBOX_BRISKO_COMPRESSION, BRISKO_NONE);
            }),
            wxID_OK);
  EXPECT_EQ(titles, Strings({"Gateway", "Connection", "Web", "Zenthar Lumbrik WiFi"}));
  // The first page, Gateway, is selected on opening.
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/compression"), "3");
  // The Wi-Fi page stores too, though untouched, writing the reconnect value it loaded.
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
  // Still "3" and "2": the Web and Wi-Fi pages were never built, so their in-memory values never
  // reached the file.
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/compression"), "3");
  EXPECT_EQ(TestEnv::StoredSetting("/ZentWifi/reconnect"), "2");
}

// Each page lies beside the page list, never over it: in set-up mode, too,
// where the list has fewer and shorter titles and so narrows.
TEST_F(SheetPagesTest, EveryPageLiesBesideThePageList) {
  for (bool setup : {false, true}) {
    SCOPED_TRACE(setup ? "set-up mode" : "the whole sheet");
    std::vector<wxString> over;
    RunSheet(
        [&](wxDialog* s) {
          wxBookCtrlBase* book = static_cast<wxPropertySheetDialog*>(s)->GetBookCtrl();
          for (size_t i = 0; i < book->GetPageCount(); ++i) {
            // Selecting the page makes the book show it, so its position can be measured.
            book->SetSelection(i);
            wxWindow* page = book->GetPage(i);
            // The sheet's book is a wxTreebook; its tree control is the page list.
            wxWindow* titles = static_cast<wxTreebook*>(book)->GetTreeCtrl();
            // Laid out once the toolkit has sized the window.
            const bool beside = Pump(kPatienceMs, [&] {
              return page->IsShown() && page->GetScreenRect().GetLeft() > titles->GetScreenRect().GetRight();
            });
            if (!beside) over.push_back(book->GetPageText(i));
          }
        },
        setup);
    // gtest evaluates the streamed message only on failure, so over[0] is read only when over has
    // an entry.
    EXPECT_TRUE(over.empty()) << over[0] << " lies over the page list";
  }
}

TEST_F(SheetPagesTest, WebPageLoadsAndStoresTheBriskoSection) {
  int browser = -1, compression = -1;
  bool persist = false, images = true;
  wxString proxy;
  wxArrayString offered;
  // Reads the loaded values first, then changes every control on the page before OK.
  EXPECT_EQ(RunSheet([&](wxDialog* s) {
              browser = Ctrl<wxRadioBox>(s, B::ID_RADIOBOX_BRISKO_BROWSER)->GetSelection();
              compression = Ctrl<wxRadioBox>(s, B::ID_RADIOBOX_BRISKO_COMPRESSION)->GetSelection();
              persist = Ctrl<wxCheckBox>(s, B::ID_CHECKBOX_BRISKO_PERSIST)->GetValue();
              images = Ctrl<wxCheckBox>(s, B::ID_CHECKBOX_BRISKO_IMAGES)->GetValue();
              proxy = FieldText(s, B::ID_COMBOBOX_BRISKO_PROXY);
              offered = Ctrl<wxComboBox>(s, B::ID_COMBOBOX_BRISKO_PROXY)->GetStrings();
              Choose(s, B::ID_RADIOBOX_BRISKO_BROWSER, 1);
              // BRISKO_MAXIMUM is stored as "0".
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
  // Only in memory; 7 matches no button, so the page shows Standard and OK writes "1" over the
  // file's "0".
  Reg()->m_Brisko.compression = 7;
  EXPECT_EQ(RunSheet([&](wxDialog* s) {
              proxy = FieldText(s, B::ID_COMBOBOX_BRISKO_PROXY);
              offered = Ctrl<wxComboBox>(s, B::ID_COMBOBOX_BRISKO_PROXY)->GetStrings();
              compression = Ctrl<wxRadioBox>(s, B::ID_RADIOBOX_BRISKO_COMPRESSION)->GetSelection();
            }),
            wxID_OK);
  // "my-own-proxy", stored by the first run and not among the choices, is still shown and stored
  // again.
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
  // Each case names a page, an edit it refuses, the edit that corrects it and the message the
  // refusal shows.
  struct Case {
    const char* page;
    std::function<void(wxDialog*)> refuse, correct;
    const char* message;
  } cases[] = {
      {"Connection",
       [](wxDialog* s) {
         // The host:port field is only checked once the override is ticked; port 99999 is then
         // refused.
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
  // Taken once: every case, first page or last, must leave these same bytes.
  const std::string settings = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  const std::string passwords = ReadFileBytes(env->Path("passwords.ini"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // Edits on the earlier pages go first, so a refusal shows none of them reached the file or the
    // records.
    auto edits = [&](wxDialog* s) {
      TypeText(s, CGatewayPage::ID_TEXTCTRL_REALNAME, "Bo Keel");
      TypeText(s, CGatewayPage::ID_TEXTCTRL_USERNAME, "bokeel");
      Choose(s, B::ID_RADIOBOX_BRISKO_COMPRESSION, BRISKO_NONE);
      Choose(s, CZentWifiPage::ID_RADIOBOX_ZENTWIFI_RECONNECT, 0);
      c.refuse(s);
    };
    size_t boxes = driver->Boxes().size();
    // OK left the sheet open, so it ended through Cancel.
    EXPECT_EQ(RunSheet(edits), wxID_CANCEL);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    EXPECT_EQ(driver->Boxes().back(), c.message);
    EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), settings) << "no page stored";
    // passwords.ini unchanged means the identity was not re-applied.
    EXPECT_EQ(ReadFileBytes(env->Path("passwords.ini")), passwords) << "the identity was not re-applied";
    // The in-memory record also keeps its loaded names.
    EXPECT_EQ(Reg()->m_Gateway.username, "annm");
    EXPECT_EQ(Reg()->m_Gateway.realname, "Ann Mariner");
  }

  // The user corrects the refused page and presses OK again: all is stored.
  bool closed = false;
  // This time the work presses OK itself: once while the Wi-Fi page refuses, then again after the
  // correction.
  driver->Then([&](wxDialog* s) {
    TypeText(s, CGatewayPage::ID_TEXTCTRL_REALNAME, "Bo Keel");
    TypeText(s, CGatewayPage::ID_TEXTCTRL_USERNAME, "bokeel");
    Choose(s, B::ID_RADIOBOX_BRISKO_COMPRESSION, BRISKO_NONE);
    cases[1].refuse(s);
    Press(s, wxID_OK);
    // The ASSERT returns only from this lambda; the sheet must still be modal for the first OK to
    // count as refused.
    ASSERT_TRUE(s->IsModal());
    cases[1].correct(s);
    Press(s, wxID_OK);
    closed = !s->IsModal();
    // If the second OK did not close the sheet, Cancel ends it so ShowModal returns.
    if (!closed) Press(s, wxID_CANCEL);
  });
  CServerSettingsSheet sheet(nullptr);
  EXPECT_EQ(sheet.ShowModal(), wxID_OK);
  EXPECT_TRUE(closed);
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/realname"), "Bo Keel");
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/username"), "bokeel");
  // "3" is BRISKO_NONE.
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/compression"), "3");
  EXPECT_EQ(TestEnv::StoredSetting("/ZentWifi/idle"), "15");
  // CInit reads the local users afresh; the only one is the stored user name.
  CInit init;
  EXPECT_EQ(init.GetUserNames(), Strings({"bokeel"})) << "the identity follows the stored name";
}

// The pages the sheet builds and takes out again store the way the shown ones
// do: their check refuses a wrong value with a message and stores nothing, a
// checked page has still stored nothing, and the store step writes what the
// check accepted, read back from the settings file.
TEST_F(SheetPagesTest, EveryPageIsCheckedThenStored) {
  using Edit = std::function<void(wxWindow*)>;
  // Each case gives a page, its id in the sheet, an optional refusing edit with its message, a
  // correcting edit and the keys and values the store step must write.
  struct Case {
    const char* page;
    int id;
    Edit refuse;  // null: nothing on the page can be refused
    const char* message;
    Edit correct;
    std::vector<std::pair<const char*, const char*>> stored;  // none: the page stores nothing
  } cases[] = {
      {"E-Mail Settings", CEmailPage::ID_EMAIL_PAGE,
       [](wxWindow* p) { TypeText(p, CEmailPage::ID_TEXTCTRL_POP3_PORT, "0"); },
       "Message|The POP3 port must be a number from 1 to 65535.",
       [](wxWindow* p) {
         TypeText(p, CEmailPage::ID_TEXTCTRL_POP3_PORT, "1110");
         Tick(p, CEmailPage::ID_CHECKBOX_HIDE, true);
       },
       {{"/Mail/pop3port", "1110"}, {"/Mail/hidewhendone", "1"}}},
      {"Miscellaneous", CMiscPage::ID_MISC_PAGE,
       [](wxWindow* p) { TypeText(p, CMiscPage::ID_TEXTCTRL_NETWORK_ADDRESS, "10.1.2"); },
       "Message|Invalid IP address",
       [](wxWindow* p) {
         TypeText(p, CMiscPage::ID_TEXTCTRL_NETWORK_ADDRESS, "10.1.2.3");
         Tick(p, CMiscPage::ID_CHECKBOX_AUTORESTART, false);
       },
       {{"/Sat/MailRelayAddr", "10.1.2.3"}, {"/Mail/autorestart", "0"}}},
      {"GPS", CGPSPage::ID_GPS_PAGE, nullptr, nullptr,
       [](wxWindow* p) { Tick(p, CGPSPage::ID_CHECKBOX_ENABLE_GPS, true); }, {}},
      {"Tracking", CTrackingPage::ID_TRACKING_PAGE,
       [](wxWindow* p) {
         Tick(p, CTrackingPage::ID_CHECKBOX_ENABLE_TRACKING, true);
         Tick(p, CTrackingPage::ID_CHECKBOX_AUTOMATIC_REPORTING, true);
         // The interval is only checked while tracking and automatic reporting are both on, so
         // both are ticked first.
         TypeText(p, CTrackingPage::ID_COMBOBOX_TRACKING_INTERVAL, "0");
       },
       "Message|Invalid update interval",
       [](wxWindow* p) { TypeText(p, CTrackingPage::ID_COMBOBOX_TRACKING_INTERVAL, "45"); },
       {{"/Tracking/EnableTracking", "1"}, {"/Tracking/AutomaticUpdates", "1"}, {"/Tracking/UpdateInterval", "45"}}},
      {"Mail Filtering", CFilterPage::ID_FILTER_PAGE, nullptr, nullptr,
       [](wxWindow* p) {
         // BIGMAIL_NOTIFY_NONE is stored as "2".
         Choose(p, CFilterPage::ID_RADIOBOX_NOTIFICATIONS, BIGMAIL_NOTIFY_NONE);
         Tick(p, CFilterPage::ID_CHECKBOX_BIGMAIL_BYPASS, false);
       },
       {{"/Misc/bigmailnotifyenum", "2"}, {"/Misc/allowplusbigmailonsend", "0"}}},
      {"Keelpost", CKeelpostPage::ID_KEELPOST_PAGE,
       [](wxWindow* p) { TypeText(p, CKeelpostPage::ID_TEXTCTRL_KEELPOST_IMAGE_WIDTH, "wide"); },
       "Message|Image width must be a whole number of pixels from 1 to 10000.",
       [](wxWindow* p) { TypeText(p, CKeelpostPage::ID_TEXTCTRL_KEELPOST_IMAGE_WIDTH, "480"); },
       {{"/Keelpost/ImageWidth", "480"}}},
  };
  const wxString settingsFile = TestEnv::Home() + "/.Tallora";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // Built but never shown: the pages are reached by id without ShowModal.
    CServerSettingsSheet sheet(nullptr);
    // GetPageById also finds pages the sheet took out of its book, which FindPage then does not
    // find.
    CSettingsPage* page = sheet.GetPageById(c.id);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(sheet.GetBookCtrl()->FindPage(page), wxNOT_FOUND) << "never shown";
    const std::string before = ReadFileBytes(settingsFile);
    size_t boxes = driver->Boxes().size();
    if (c.refuse) {
      c.refuse(page);
      EXPECT_FALSE(page->CheckInput());
      EXPECT_EQ(driver->Boxes().size(), boxes + 1);
      // back() is read only when a box was added, so an empty or stale list is never read;
      // otherwise the failure names "<no message>".
      EXPECT_EQ(driver->Boxes().size() > boxes ? driver->Boxes().back() : wxString("<no message>"), c.message);
      EXPECT_EQ(ReadFileBytes(settingsFile), before) << "a refusal stores nothing";
      // The count is taken again so the store step's check below expects no further box.
      boxes = driver->Boxes().size();
    }
    c.correct(page);
    // CheckInput alone writes nothing to the file.
    EXPECT_TRUE(page->CheckInput());
    EXPECT_EQ(ReadFileBytes(settingsFile), before) << "checking stores nothing";
    // StoreInput writes without showing any further box.
    page->StoreInput();
    EXPECT_EQ(driver->Boxes().size(), boxes);
    for (const auto& kv : c.stored) EXPECT_EQ(TestEnv::StoredSetting(kv.first), kv.second) << kv.first;
    // A page with no expected keys must leave the settings file byte for byte as before.
    if (c.stored.empty()) {
      EXPECT_EQ(ReadFileBytes(settingsFile), before) << "nothing of the page is stored";
    }
  }
}

}  // namespace

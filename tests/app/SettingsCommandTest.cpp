// The settings sheet as the user meets it: Options > Settings... in the real
// frame, behind the settings lock, and set-up mode.
#include "AppTestUtil.h"
#include "app/TalloraApp.h"
#include "connection/PPPService.h"
#include "connection/ui/ConnectionPage.h"
#include "connection/ui/ZentWifiPage.h"
#include "core/Scrambler.h"
#include "settings/GatewayPage.h"
#include "settings/PasswordDLG.h"

#include <wx/bookctrl.h>
#include <map>
#include <wx/propdlg.h>

namespace {

using G = CGatewayPage;
using C = CConnectionPage;

// Each test starts from the same stored gateway record and drives the modal dialogs through
// callbacks queued on a ModalDriver.
class SettingsCommandTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // A fresh driver per test, so no callback left queued by an earlier test meets this test's
    // dialogs.
    driver.reset(new ModalDriver);
    // Resetting to a default record before filling it clears every other gateway field, so the
    // settings file written next is the same for every test; the cancel tests compare against
    // these bytes.
    Reg()->m_Gateway = t_GatewayInfo();
    Reg()->m_Gateway.gateway = "127.0.0.1";
    Reg()->m_Gateway.realname = "Ann Mariner";
    Reg()->m_Gateway.username = "annm";
    Reg()->m_Gateway.password = "seaword9";
    Reg()->WriteGatewayInfo();
  }
  void TearDown() override {
    // The driver goes before the base tear-down.
    driver.reset();
    ShellTest::TearDown();
  }
  void OpenSettings() {
    // This is the same command the Options menu sends; ProcessEvent returns only after the sheet's
    // modal loop and the queued callbacks have run, so results can be checked right after.
    wxCommandEvent command(wxEVT_MENU, wxID_PREFERENCES);
    frame->GetEventHandler()->ProcessEvent(command);
  }
  static wxArrayString PageTitles(wxDialog* sheet) {
    // The cast holds only for a property sheet; titles are read in page order.
    wxBookCtrlBase* book = static_cast<wxPropertySheetDialog*>(sheet)->GetBookCtrl();
    wxArrayString titles;
    for (size_t i = 0; i < book->GetPageCount(); ++i) titles.Add(book->GetPageText(i));
    return titles;
  }
  std::unique_ptr<ModalDriver> driver;
};

TEST_F(SettingsCommandTest, OptionsSettingsShowsTheFourPagesAndOkStoresEachSection) {
  MakeFrame();
  wxArrayString titles;
  int selection = -1;
  driver->Then([&](wxDialog* sheet) {
    titles = PageTitles(sheet);
    // Read before any typing, so it is the page the sheet opens on.
    selection = static_cast<wxPropertySheetDialog*>(sheet)->GetBookCtrl()->GetSelection();
    TypeText(sheet, G::ID_TEXTCTRL_REALNAME, "Ann B. Mariner");
    Press(sheet, wxID_OK);
  });
  OpenSettings();
  // Shown lists the titles of the dialogs opened so far, in order.
  ASSERT_EQ(driver->Shown().size(), 1u);
  EXPECT_EQ(driver->Shown()[0], "Settings");
  const char* expected[] = {"Gateway", "Connection", "Web", "Zenthar Lumbrik WiFi"};
  ASSERT_EQ(titles.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(titles[i], expected[i]);
  EXPECT_EQ(selection, 0);
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/realname"), "Ann B. Mariner");
  // Every shown page wrote its section.
  for (const char* key : {"/Connection/type", "/Brisko/compression", "/ZentWifi/reconnect"})
    EXPECT_NE(TestEnv::StoredSetting(key), "<absent>") << key;
}

TEST_F(SettingsCommandTest, CancelWritesNothing) {
  MakeFrame();
  // The whole settings file as bytes, so any write at all shows up, not only a changed name.
  const std::string before = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  driver->Then([](wxDialog* sheet) {
    TypeText(sheet, G::ID_TEXTCTRL_REALNAME, "Someone Else");
    Press(sheet, wxID_CANCEL);
  });
  OpenSettings();
  EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), before);
  // The in-memory record is checked too, since Cancel could leave it changed without a write.
  EXPECT_EQ(Reg()->m_Gateway.realname, "Ann Mariner");
}

// A later page that refuses: nothing is stored, the mail client keeps its
// identity, and Cancel then leaves everything as it was.
TEST_F(SettingsCommandTest, ALaterPageThatRefusesLeavesTheSettingsAndTheMailClientAsTheyWere) {
  MakeFrame();
  const wxString options = env->Path("ScribeOptions.xml");
  // Whether the options file exists is kept as well, so a file created by the refused OK is caught
  // even when both reads come back alike.
  const bool hadOptions = wxFileExists(options);
  const std::string settings = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  const std::string clientOptions = ReadFileBytes(options);
  driver->Then([](wxDialog* sheet) {
    TypeText(sheet, G::ID_TEXTCTRL_REALNAME, "Ann Bligh");
    // "later" is no whole number, so the Wi-Fi page refuses OK and the sheet stays modal; the
    // Gateway page before it had accepted the new name.
    TypeText(sheet, CZentWifiPage::ID_TEXTCTRL_ZENTWIFI_IDLE, "later");
    Press(sheet, wxID_OK);
    EXPECT_TRUE(sheet->IsModal()) << "the Wi-Fi page refused";
    Press(sheet, wxID_CANCEL);
  });
  OpenSettings();
  // Each box is recorded as its kind and text joined by "|".
  const std::vector<wxString> refusal = {
      "Message|Maximum Idle Time: enter a whole number of minutes, 0 or more (0 = infinite)."};
  EXPECT_EQ(driver->Boxes(), refusal);
  EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), settings);
  EXPECT_EQ(wxFileExists(options), hadOptions);
  EXPECT_EQ(ReadFileBytes(options), clientOptions) << "the mail client was not reconfigured";
  EXPECT_EQ(Reg()->m_Gateway.realname, "Ann Mariner");

  // Accepted by every page, the name reaches the settings and the mail client.
  driver->Then([](wxDialog* sheet) {
    TypeText(sheet, G::ID_TEXTCTRL_REALNAME, "Ann Bligh");
    Press(sheet, wxID_OK);
  });
  OpenSettings();
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/realname"), "Ann Bligh");
  EXPECT_NE(ReadFileBytes(options).find("Ann Bligh"), std::string::npos);
}

// The shipped "Net.Ini" and the default connection (the satellite router):
// the router's address and password, which the README and the help tell users
// to set, can be set on the Connection page.
TEST_F(SettingsCommandTest, TheRoutersAddressAndPasswordCanBeSetWithTheShippedNetworkFile) {
  ASSERT_EQ(ReadFileBytes(env->Path("Net.Ini")), ReadFileBytes(TestEnv::SourceDir() + "/resources/spool/Net.Ini"));
  // Pointed at a missing tool so that the connection type alone decides which controls are
  // enabled; it is set back only after the sheet has closed.
  CNetLocation::SetTool(env->Path("no-nmcli"));  // no network locations: only the type decides
  MakeFrame();
  std::map<int, bool> enabled;
  wxString type;
  driver->Then([&](wxDialog* sheet) {
    type = FieldText(sheet, C::ID_CHOICE_TYPE);
    for (int id : {C::ID_TEXTCTRL_DEVPASSWORD, C::ID_CHECKBOX_IPDIALOVERRIDE, C::ID_CHECKBOX_LEAVEOPEN})
      enabled[id] = Enabled(sheet, id);
    TypeText(sheet, C::ID_TEXTCTRL_DEVPASSWORD, "Reef4Gate");
    Tick(sheet, C::ID_CHECKBOX_IPDIALOVERRIDE, true);
    // Read only after the override box is ticked, since the host field depends on it.
    enabled[C::ID_TEXTCTRL_HOSTPORT] = Enabled(sheet, C::ID_TEXTCTRL_HOSTPORT);
    // One "address:port" entry is stored as two keys, ipdialaddr and ipdialport.
    TypeText(sheet, C::ID_TEXTCTRL_HOSTPORT, "127.0.0.1:5456");
    Press(sheet, wxID_OK);
  });
  OpenSettings();
  CNetLocation::SetTool("nmcli");
  EXPECT_EQ(type, "Zenthar Lumbrik WiFi");
  for (const auto& e : enabled) EXPECT_TRUE(e.second) << "control " << e.first;
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdevpassword"), "Reef4Gate");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdialoverride"), "1");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdialaddr"), "127.0.0.1");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdialport"), "5456");
}

TEST_F(SettingsCommandTest, WithASettingsPasswordThePromptComesFirstAndAWrongOneOpensNothing) {
  Reg()->m_Gateway.is_password = true;
  Reg()->m_Gateway.set_password = CPasswordScrambler::Process("Anchor7");
  Reg()->WriteGatewayInfo();
  MakeFrame();
  driver->Then([](wxDialog* prompt) {
    // Differs from the stored password only in case, so it is refused.
    TypeText(prompt, CPasswordDLG::ID_TEXTCTRL_PASSWORD, "anchor7");
    Press(prompt, wxID_OK);
    EXPECT_TRUE(prompt->IsModal()) << "a wrong password keeps the prompt open";
    Press(prompt, wxID_CANCEL);
  });
  OpenSettings();
  EXPECT_EQ(driver->Shown(), std::vector<wxString>{"Enter Password"});

  // Two callbacks are queued: the first answers the prompt and the second cancels the sheet that
  // follows it.
  driver->Then([](wxDialog* prompt) {
    TypeText(prompt, CPasswordDLG::ID_TEXTCTRL_PASSWORD, "Anchor7");
    Press(prompt, wxID_OK);
  });
  driver->Then([](wxDialog* sheet) { Press(sheet, wxID_CANCEL); });
  OpenSettings();
  // Shown accumulates across both openings: the refused prompt, the accepted prompt, then the
  // sheet.
  ASSERT_EQ(driver->Shown().size(), 3u);
  EXPECT_EQ(driver->Shown()[2], "Settings");
}

// No frame is made here: RunSetupSheet opens the sheet by itself.
TEST_F(SettingsCommandTest, SetupModeShowsGatewayAndConnectionWithTheServerFieldsLocked) {
  wxArrayString titles;
  std::map<int, bool> enabled;
  driver->Then([&](wxDialog* sheet) {
    titles = PageTitles(sheet);
    for (int id : {G::ID_COMBOBOX_GATEWAY, G::ID_COMBOBOX_PORT, G::ID_TEXTCTRL_CONNECT_TIMEOUT,
                   G::ID_TEXTCTRL_SEND_TIMEOUT, G::ID_TEXTCTRL_USERNAME})
      enabled[id] = sheet->FindWindow(id)->IsEnabled();
    TypeText(sheet, G::ID_TEXTCTRL_USERPASSWD, "newsecret1");
    Press(sheet, wxID_OK);
  });
  TalloraApp::RunSetupSheet();
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0], "Gateway");
  EXPECT_EQ(titles[1], "Connection");
  EXPECT_FALSE(enabled[G::ID_COMBOBOX_GATEWAY]);
  EXPECT_FALSE(enabled[G::ID_COMBOBOX_PORT]);
  EXPECT_FALSE(enabled[G::ID_TEXTCTRL_CONNECT_TIMEOUT]);
  EXPECT_FALSE(enabled[G::ID_TEXTCTRL_SEND_TIMEOUT]);
  EXPECT_TRUE(enabled[G::ID_TEXTCTRL_USERNAME]);
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/password"), "newsecret1");
  // The Web page is not among the set-up pages, so its section is never written.
  EXPECT_EQ(TestEnv::StoredSetting("/Brisko/compression"), "<absent>") << "the web page is not stored in set-up";
}

}  // namespace

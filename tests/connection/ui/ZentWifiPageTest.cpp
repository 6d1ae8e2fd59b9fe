// The Wi-Fi router page: what it loads and stores, what it refuses, and which
// page "Manage Device" opens.
#include "connection/ui/PageHost.h"
#include "connection/ui/ZentWifiPage.h"
#include "core/Platform.h"

namespace {

using Z = CZentWifiPage;

// Writes the connection-type file with the router entry and stores known router values (reconnect
// 1, idle 15, firewall 2, login on) with the dial override off. It also installs an opener script
// that appends each argument it gets, one per line, to the file at opened.
class ZentWifiPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    WriteTestNetIni(*env);
    t_ZentWifiInfo& z = Reg()->m_ZentWifi;
    z.reconnect = 1;
    z.idle = 15;
    z.firewall = 2;
    z.login = true;
    // The values are written out here, so the stored settings file starts from them and a refused
    // OK can be compared against it.
    Reg()->WriteZentWifi();
    Reg()->m_DUN.ipdialoverride = false;
    Reg()->WriteDUNInfo();
    // The browser stand-in records what it is asked to open.
    opened = env->Path("opened");
    wxString opener = env->Path("opener");
    WriteFileBytes(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + std::string(opened.fn_str()) + "'\n");
    chmod(opener.fn_str(), 0755);
    PlatformSetOpener(opener);
  }
  void TearDown() override {
    // This puts back the default opener for later tests.
    PlatformSetOpener("xdg-open");
    WindowTest::TearDown();
  }
  // Hands the steps and stayedOpen to ThenOK, then shows a host holding a fresh page. The return
  // is what ShowModal ended with: wxID_OK once the page stored, or wxID_CANCEL when its check
  // refused.
  int RunPage(std::function<void(wxDialog*)> work) {
    ThenOK(*driver, work, &stayedOpen);
    PageHost<CZentWifiPage> host;
    return host.ShowModal();
  }
  wxString opened;
  bool stayedOpen = false;
};

TEST_F(ZentWifiPageTest, ShowsTheStoredModesAndStoresAllFourKeys) {
  int reconnect = -1, firewall = -1;
  wxString idle;
  bool login = false;
  EXPECT_EQ(RunPage([&](wxDialog* p) {
              reconnect = Ctrl<wxRadioBox>(p, Z::ID_RADIOBOX_ZENTWIFI_RECONNECT)->GetSelection();
              firewall = Ctrl<wxRadioBox>(p, Z::ID_RADIOBOX_ZENTWIFI_FIREWALL)->GetSelection();
              idle = FieldText(p, Z::ID_TEXTCTRL_ZENTWIFI_IDLE);
              login = Ctrl<wxCheckBox>(p, Z::ID_CHECKBOX_ZENTWIFI_LOGIN)->GetValue();
              Choose(p, Z::ID_RADIOBOX_ZENTWIFI_RECONNECT, 0);
              Choose(p, Z::ID_RADIOBOX_ZENTWIFI_FIREWALL, 1);
              // Padded input is accepted: " 0 " is stored as "0".
              TypeText(p, Z::ID_TEXTCTRL_ZENTWIFI_IDLE, " 0 ");
              Tick(p, Z::ID_CHECKBOX_ZENTWIFI_LOGIN, false);
            }),
            wxID_OK);
  // These values are read before any change, so they show what the page loaded from the stored
  // settings.
  EXPECT_EQ(reconnect, 1) << "the stored mode, not the one set while building";
  EXPECT_EQ(firewall, 2);
  EXPECT_EQ(idle, "15");
  EXPECT_TRUE(login);
  EXPECT_EQ(TestEnv::StoredSetting("/ZentWifi/reconnect"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/ZentWifi/firewall"), "1");
  EXPECT_EQ(TestEnv::StoredSetting("/ZentWifi/idle"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/ZentWifi/login"), "0");

  // Unchanged, OK writes the section again; a mode no button stands for shows the default.
  Reg()->m_ZentWifi.reconnect = 9;
  // A reconnect mode of 9 is set only in memory. The page shows selection 2, and an unchanged OK
  // stores "2".
  EXPECT_EQ(RunPage([&](wxDialog* p) {
              reconnect = Ctrl<wxRadioBox>(p, Z::ID_RADIOBOX_ZENTWIFI_RECONNECT)->GetSelection();
            }),
            wxID_OK);
  EXPECT_EQ(reconnect, 2);
  EXPECT_EQ(TestEnv::StoredSetting("/ZentWifi/reconnect"), "2");
}

TEST_F(ZentWifiPageTest, AnIdleTimeThatIsNoCountOfMinutesIsRefused) {
  const std::string before = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  // Refused inputs: a negative number, a word, an empty field, and a number followed by text.
  for (const char* text : {"-1", "ten", "", "5 minutes"}) {
    SCOPED_TRACE(text);
    size_t boxes = driver->Boxes().size();
    EXPECT_EQ(RunPage([&](wxDialog* p) {
                // Reconnect is also changed, to prove a refused check stores none of the fields:
                // reconnect stays 1 below.
                Choose(p, Z::ID_RADIOBOX_ZENTWIFI_RECONNECT, 0);
                TypeText(p, Z::ID_TEXTCTRL_ZENTWIFI_IDLE, text);
              }),
              wxID_CANCEL);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    EXPECT_TRUE(driver->Boxes().back().StartsWith("Message|Maximum Idle Time:")) << driver->Boxes().back();
    // The stored settings file in the home folder is byte for byte what it was before.
    EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), before);
    EXPECT_EQ(Reg()->m_ZentWifi.reconnect, 1);
    EXPECT_EQ(Reg()->m_ZentWifi.idle, 15);
  }
}

// Each case sets whether the type file lists the router and the dial override with its address. It
// then presses Manage Device and compares the addresses opened, or the message shown when nothing
// is opened.
TEST_F(ZentWifiPageTest, ManageDeviceOpensTheRoutersPageOrSaysTheTypeIsUnknown) {
  struct Case {
    const char* what;
    bool routerType;  // "Net.Ini" lists the router's connection type
    bool override;
    const char* overrideAddress;
    std::string opened;  // empty: the message instead
  } cases[] = {
      {"the router type's address", true, false, "", "http://127.0.0.1\n"},
      {"the override address wins", true, true, "localhost", "http://localhost\n"},
      {"the override needs no router type", false, true, "127.0.0.1", "http://127.0.0.1\n"},
      {"an empty override address", true, true, "", ""},
      {"no router type: never the address of type 0", false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The type file is rewritten for each case, so a case without the router entry cannot see the
    // previous one.
    WriteTestNetIni(*env, c.routerType);
    Reg()->m_DUN.ipdialoverride = c.override;
    Reg()->m_DUN.ipdialaddr = c.overrideAddress;
    // The record of opened addresses is removed, so a case that opens nothing reads back empty.
    if (wxFileExists(opened)) wxRemoveFile(opened);
    size_t boxes = driver->Boxes().size();
    // The page is closed with Cancel, so nothing is checked or stored; only the effect of Manage
    // Device is measured.
    driver->Then([](wxDialog* host) {
      Press(host, Z::ID_BUTTON_ZENTWIFI_MANAGE);
      Press(host, wxID_CANCEL);
    });
    PageHost<CZentWifiPage> host;
    host.ShowModal();
    EXPECT_EQ(ReadFileBytes(opened), c.opened);
    if (c.opened.empty()) {
      ASSERT_EQ(driver->Boxes().size(), boxes + 1);
      EXPECT_EQ(driver->Boxes().back(), "Message|Zenthar Wifi is an unknow device type");
    } else {
      EXPECT_EQ(driver->Boxes().size(), boxes);
    }
  }
}

}  // namespace

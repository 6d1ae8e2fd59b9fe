// The Miscellaneous page, as the settings sheet builds it: what it loads and
// enables, what it stores (settings, "Tallora.Ini", the automatic-transfer
// timer), what it refuses, and how its shared ids reach the sheet.
#include "connection/ui/PageHost.h"
#include "core/Init.h"
#include "settings/MiscPage.h"
#include "settings/ServerSettingsSheet.h"

#include <wx/bookctrl.h>

namespace {

using M = CMiscPage;

// Builds the whole settings sheet over known Sat, Mail and Tracking records and hands each test
// the Miscellaneous page, which the sheet creates but never adds to its book; the helpers below
// act on that page alone.
class MiscPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Reg()->m_Sat.MailRelayAddr = "10.0.0.0";
    // Relaying by address: the load test expects the by-address button on and the domain field
    // closed, and choosing by domain later stores relayflag as "1".
    Reg()->m_Sat.relayflag = false;
    Reg()->m_Sat.domain = "sea.example";
    Reg()->m_Mail.autorestart = false;
    Reg()->WriteSatInfo();
    t_TrackingInfo& t = Reg()->m_Tracking;
    // The record is reset first, so every tracking field not set below starts from its defaults
    // rather than from what the registry held.
    t = t_TrackingInfo();
    t.AutomaticUpdates = true;
    t.UpdateInterval = 30;
    t.PauseKeepAlive = true;
    t.PauseKeepAliaveInterval = 20;
    t.PauseTerminate = false;
    // Stored in seconds but shown in whole minutes, so 100 appears as "1" (100 / 60 truncates),
    // and storing that "1" writes 60.
    t.PauseTerminateInterval = 100;
    Reg()->WriteTrackingInfo();
    // Built with no parent and never shown; the page loads from the records written above without
    // any ShowModal.
    sheet.reset(new CServerSettingsSheet(nullptr));
    page = sheet->GetPageAs<CMiscPage>(M::ID_MISC_PAGE);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    // The sheet and its pages are destroyed before the base teardown runs, while what the base set
    // up still stands.
    sheet.reset();
    WindowTest::TearDown();
  }
  // Qualified with :: because inside the class the plain name would find this member, not the free
  // helper it forwards to.
  bool Enabled(int id) { return ::Enabled(page, id); }
  wxString Text(int id) { return FieldText(page, id); }
  void Select(int id) { SelectRadio(page, id); }

  std::unique_ptr<CServerSettingsSheet> sheet;
  CMiscPage* page = nullptr;
};

}  // namespace

TEST_F(MiscPageTest, LoadsAndEnablesByTheSwitches) {
  // The page is built but not placed in the book, so the sheet never shows it.
  EXPECT_EQ(sheet->GetBookCtrl()->FindPage(page), wxNOT_FOUND);
  EXPECT_EQ(Text(M::ID_TEXTCTRL_NETWORK_ADDRESS), "10.0.0.0");
  EXPECT_EQ(Text(M::ID_TEXTCTRL_DOMAIN), "sea.example");
  EXPECT_EQ(Text(M::ID_COMBOBOX_INTERVAL), "30");
  EXPECT_EQ(Text(M::ID_TEXTCTRL_KEEPALIVE_INTERVAL), "20");
  EXPECT_EQ(Text(M::ID_TEXTCTRL_TERMINATE_INTERVAL), "1") << "100 seconds shown in whole minutes";
  EXPECT_TRUE(Ctrl<wxRadioButton>(page, M::ID_RADIOBUTTON_BY_ADDRESS)->GetValue());
  // Only the field of the chosen relay mode is open: address here, domain closed. Of the pause
  // fields, keep-alive is open and terminate closed, following the loaded PauseKeepAlive true and
  // PauseTerminate false.
  EXPECT_TRUE(Enabled(M::ID_TEXTCTRL_NETWORK_ADDRESS));
  EXPECT_FALSE(Enabled(M::ID_TEXTCTRL_DOMAIN));
  EXPECT_TRUE(Enabled(M::ID_COMBOBOX_INTERVAL));
  EXPECT_TRUE(Enabled(M::ID_TEXTCTRL_KEEPALIVE_INTERVAL));
  EXPECT_FALSE(Enabled(M::ID_TEXTCTRL_TERMINATE_INTERVAL));

  // Switching the mode swaps which of the two fields can be edited.
  Select(M::ID_RADIOBUTTON_BY_DOMAIN);
  EXPECT_FALSE(Enabled(M::ID_TEXTCTRL_NETWORK_ADDRESS));
  EXPECT_TRUE(Enabled(M::ID_TEXTCTRL_DOMAIN));
  // Automatic transfers off: the interval and the whole pause group close,
  // whatever the pause boxes show. The event goes on to the sheet.
  wxCheckBox* automatic = Ctrl<wxCheckBox>(page, M::ID_CHECKBOX_AUTOMATIC);
  automatic->SetValue(false);
  // SetValue raises no event, so the checkbox event is built and sent to the control's handler by
  // hand, the way a click would arrive.
  wxCommandEvent ev(wxEVT_CHECKBOX, M::ID_CHECKBOX_AUTOMATIC);
  ev.SetEventObject(automatic);
  automatic->GetEventHandler()->ProcessEvent(ev);
  // An ExtraLong of 1 shows the sheet received the event after the page's handler, so the page
  // must pass it on rather than consume it.
  EXPECT_EQ(ev.GetExtraLong(), 1) << "the sheet saw the event";
  for (int id : {M::ID_STATIC_INTERVAL, M::ID_COMBOBOX_INTERVAL, M::ID_CHECKBOX_PAUSE_KEEPALIVE,
                 M::ID_TEXTCTRL_KEEPALIVE_INTERVAL, M::ID_CHECKBOX_PAUSE_TERMINATE, M::ID_TEXTCTRL_TERMINATE_INTERVAL})
    EXPECT_FALSE(Enabled(id)) << id;
  // Closing the group does not clear the boxes: keep-alive still reads ticked.
  EXPECT_TRUE(Ctrl<wxCheckBox>(page, M::ID_CHECKBOX_PAUSE_KEEPALIVE)->GetValue());
  wxCommandEvent text(wxEVT_TEXT, M::ID_COMBOBOX_INTERVAL);
  text.SetEventObject(page->FindWindow(M::ID_COMBOBOX_INTERVAL));
  // A text edit in the interval box travels on to the sheet the same way.
  page->FindWindow(M::ID_COMBOBOX_INTERVAL)->GetEventHandler()->ProcessEvent(text);
  EXPECT_EQ(text.GetExtraLong(), 1);
}

TEST_F(MiscPageTest, StoresSettingsIniAndReArmsTheTimer) {
  // By domain: relayflag is stored as "1" and the INI's Relay as "0", while the address is still
  // stored unchanged.
  Select(M::ID_RADIOBUTTON_BY_DOMAIN);
  TypeText(page, M::ID_TEXTCTRL_DOMAIN, "boat.example");
  TypeText(page, M::ID_COMBOBOX_INTERVAL, "45");
  Tick(page, M::ID_CHECKBOX_AUTORESTART, true);
  // Ticking opens the terminate field, which still shows the loaded "1", so it is stored as 60
  // seconds.
  Tick(page, M::ID_CHECKBOX_PAUSE_TERMINATE, true);
  TypeText(page, M::ID_TEXTCTRL_KEEPALIVE_INTERVAL, "25");
  // Every open field holds a valid value, so the check passes and no box appears.
  ASSERT_TRUE(CheckAndStore(page));
  EXPECT_TRUE(driver->Boxes().empty());
  const std::pair<const char*, const char*> stored[] = {
      {"/Sat/MailRelayAddr", "10.0.0.0"},     {"/Sat/relayflag", "1"},
      {"/Sat/domain", "boat.example"},        {"/Mail/autorestart", "1"},
      {"/Tracking/AutomaticUpdates", "1"},    {"/Tracking/UpdateInterval", "45"},
      {"/Tracking/PauseKeepAlive", "1"},      {"/Tracking/PauseKeepAliaveInterval", "25"},
      {"/Tracking/PauseTerminate", "1"},      {"/Tracking/PauseTerminateInterval", "60"},
  };
  for (const auto& s : stored) EXPECT_EQ(TestEnv::StoredSetting(s.first), s.second) << s.first;
  // An accepted store also rewrites the INI at the context's path: Relay, RelayNetAddr and
  // Domain0.
  CIniBase ini(Ctx().m_IniPath);
  EXPECT_EQ(ini.GetString("SMTP", "Relay", ""), "0");
  EXPECT_EQ(ini.GetString("SMTP", "RelayNetAddr", ""), "10.0.0.0");
  EXPECT_EQ(ini.GetString("All", "Domain0", ""), "boat.example");
  // One accepted store, one relaunch.
  EXPECT_EQ(Ctx().relaunches, 1);

  // Automatic transfers off: the interval is not checked, and what is no
  // positive number is stored as 0, never as a wrapped-around value.
  Tick(page, M::ID_CHECKBOX_AUTOMATIC, false);
  // With automatic transfers off, both texts pass the check; neither is a positive number, so each
  // is stored as "0".
  for (const char* typed : {"abc", "-5"}) {
    TypeText(page, M::ID_COMBOBOX_INTERVAL, typed);
    ASSERT_TRUE(CheckAndStore(page));
    EXPECT_EQ(TestEnv::StoredSetting("/Tracking/UpdateInterval"), "0") << typed;
  }
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/AutomaticUpdates"), "0");
  // One relaunch from the first store plus one for each of the two stores in the loop.
  EXPECT_EQ(Ctx().relaunches, 3);
}

TEST_F(MiscPageTest, RefusesBadAddressesAndIntervalsAndStoresNothing) {
  struct Case {
    const char* address;
    const char* interval;
    const char* message;  // null: accepted
  } cases[] = {
      {"1.2.3", "30", "Invalid IP address"},
      {"1.2.3.4.5", "30", "Invalid IP address"},
      {"a.b.c.d", "30", "Invalid IP address"},
      {"", "30", "Invalid IP address"},
      {"1.2.3", "0", "Invalid IP address"},  // the address is checked first
      {"1.2.3.4", "", "Invalid update interval"},
      {"1.2.3.4", "0", "Invalid update interval"},
      {"1.2.3.4", "00", "Invalid update interval"},
      {"1.2.3.4", "-5", "Invalid update interval"},
      {"1.2.3.4", "ten", "Invalid update interval"},
      {"1.2.3.4", "99999", "Invalid update interval"},
      {"300.1.2.3", "5", nullptr},
      {"1..2.3", "1440", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + c.interval);
    // Snapshots of the settings file, the INI, the relaunch count and the box count, so a refusal
    // can be shown to have changed none of them.
    const std::string before = ReadFileBytes(TestEnv::Home() + "/.Tallora");
    const std::string iniBefore = ReadFileBytes(Ctx().m_IniPath.GetFullPath());
    int relaunches = Ctx().relaunches;
    size_t boxes = driver->Boxes().size();
    TypeText(page, M::ID_TEXTCTRL_NETWORK_ADDRESS, c.address);
    TypeText(page, M::ID_COMBOBOX_INTERVAL, c.interval);
    // CheckAndStore returns true exactly for the cases with no message.
    EXPECT_EQ(CheckAndStore(page), c.message == nullptr);
    if (c.message) {
      ASSERT_EQ(driver->Boxes().size(), boxes + 1);
      // Each recorded box reads "Message|" followed by its text.
      EXPECT_EQ(driver->Boxes().back(), wxString("Message|") + c.message);
      EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), before);
      EXPECT_EQ(ReadFileBytes(Ctx().m_IniPath.GetFullPath()), iniBefore);
      EXPECT_EQ(Ctx().relaunches, relaunches);
    } else {
      EXPECT_EQ(TestEnv::StoredSetting("/Sat/MailRelayAddr"), c.address);
      EXPECT_EQ(TestEnv::StoredSetting("/Tracking/UpdateInterval"), c.interval);
    }
  }
  // With relaying by domain any address text goes, and is still written.
  Select(M::ID_RADIOBUTTON_BY_DOMAIN);
  // With relaying by domain the address format is not checked; the text still reaches RelayNetAddr
  // in the INI.
  TypeText(page, M::ID_TEXTCTRL_NETWORK_ADDRESS, "not an address");
  TypeText(page, M::ID_COMBOBOX_INTERVAL, "30");
  EXPECT_TRUE(CheckAndStore(page));
  EXPECT_EQ(CIniBase(Ctx().m_IniPath).GetString("SMTP", "RelayNetAddr", ""), "not an address");

  // The pause fields, while they can be edited, take positive whole numbers.
  Tick(page, M::ID_CHECKBOX_PAUSE_TERMINATE, true);
  for (int field : {M::ID_TEXTCTRL_KEEPALIVE_INTERVAL, M::ID_TEXTCTRL_TERMINATE_INTERVAL}) {
    TypeText(page, field, "0");
    EXPECT_FALSE(CheckAndStore(page));
    // A valid value goes back so the next field's "0" is the only thing refused.
    TypeText(page, field, "7");
  }
  EXPECT_TRUE(CheckAndStore(page));
  // 7 minutes are stored as 7 × 60 = 420 seconds.
  EXPECT_EQ(TestEnv::StoredSetting("/Tracking/PauseTerminateInterval"), "420");
}

TEST_F(MiscPageTest, ALineBreakInTheDomainOrAddressIsRefusedAndNothingIsWritten) {
  // By domain, so the domain field is checked; the address case shows line breaks in the address
  // are still refused in this mode, though its format is not.
  Select(M::ID_RADIOBUTTON_BY_DOMAIN);
  // A valid interval, so only the line break can cause the refusal.
  TypeText(page, M::ID_COMBOBOX_INTERVAL, "30");
  struct Case {
    int id;
    const char* typed;
    const char* message;
  } cases[] = {
      {M::ID_TEXTCTRL_DOMAIN, "boat.example\n[All]\nMailPath=/tmp/evil",
       "The Domain must not contain line breaks or other control characters."},
      {M::ID_TEXTCTRL_NETWORK_ADDRESS, "10.0.0.0\n[All]\nMailPath=/tmp/evil",
       "The Network Address must not contain line breaks or other control characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string before = ReadFileBytes(TestEnv::Home() + "/.Tallora");
    const std::string iniBefore = ReadFileBytes(Ctx().m_IniPath.GetFullPath());
    size_t boxes = driver->Boxes().size();
    TypeText(page, c.id, c.typed);
    EXPECT_FALSE(CheckAndStore(page));
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    EXPECT_EQ(driver->Boxes().back(), wxString("Message|") + c.message);
    // A refusal leaves the typed text in the field for the user to correct.
    EXPECT_EQ(Text(c.id), c.typed) << "the page keeps what was typed";
    EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), before);
    EXPECT_EQ(ReadFileBytes(Ctx().m_IniPath.GetFullPath()), iniBefore);
    // A valid value goes back before the next case, so that case's refusal can only come from its
    // own field.
    TypeText(page, c.id, c.id == M::ID_TEXTCTRL_DOMAIN ? "boat.example" : "10.0.0.0");
  }
}

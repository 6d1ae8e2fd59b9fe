// The gateway page in the settings sheet: what it loads, what OK stores in the
// settings file, what it refuses, and set-up mode.
#include "core/Init.h"
#include "core/Scrambler.h"
#include "settings/GatewayPage.h"
#include "settings/ServerSettingsSheet.h"
#include "support/GuiTest.h"

#include <iostream>
#include <map>

namespace {

using G = CGatewayPage;

// Each test starts with a known account written to the settings file and a local user with the
// same name and password. Loading, renaming the user and every refusal share that one starting
// point.
class GatewayPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    t_GatewayInfo& g = Reg()->m_Gateway;
    g = t_GatewayInfo();
    g.realname = "Ann Mariner";
    g.username = "annm";
    g.password = "seaword9";
    g.gateway = "mail.example.test";
    g.xport = 443;
    g.connection_timeout = 20;
    g.xfer_timeout = 60;
    Reg()->WriteGatewayInfo();
    CInit().AddUser("annm", "seaword9");
  }
  // Opens the sheet modally; `work` drives it, then OK is pressed. Returns what
  // ShowModal returned; a sheet that refused stays open and is cancelled.
  int RunSheet(std::function<void(wxDialog*)> work, bool setup = false) {
    // The work and an OK press are queued before ShowModal, because ShowModal blocks until the
    // sheet closes.
    ThenOK(*driver, work, &stayedOpen);
    CServerSettingsSheet sheet(nullptr);
    // The setup flag goes in before ShowModal; the setup-mode tests read the enabled state as soon
    // as the sheet shows.
    sheet.SetBSetup(setup);
    return sheet.ShowModal();
  }
  // Set through ThenOK when a sheet was still open after OK and had to be cancelled; RunSheet
  // itself does not reset it.
  bool stayedOpen = false;
};

TEST_F(GatewayPageTest, LoadsTheAccountAndStoresWhatIsTypedIntoTheSettingsFile) {
  // Field texts are copied inside the sheet before anything is typed, then checked after it
  // closes, so one run tests both the loaded and the stored values.
  std::map<int, wxString> loaded;
  int rc = RunSheet([&](wxDialog* sheet) {
    for (int id : {G::ID_TEXTCTRL_REALNAME, G::ID_TEXTCTRL_USERNAME, G::ID_TEXTCTRL_USERPASSWD, G::ID_COMBOBOX_GATEWAY,
                   G::ID_COMBOBOX_PORT, G::ID_TEXTCTRL_CONNECT_TIMEOUT, G::ID_TEXTCTRL_SEND_TIMEOUT})
      loaded[id] = FieldText(sheet, id);
    EXPECT_FALSE(sheet->FindWindow(G::ID_TEXTCTRL_CONNECT_TIMEOUT)->IsEnabled()) << "no override: time-outs locked";
    // All three password fields mask what is typed.
    EXPECT_TRUE(Ctrl<wxTextCtrl>(sheet, G::ID_TEXTCTRL_USERPASSWD)->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(Ctrl<wxTextCtrl>(sheet, G::ID_TEXTCTRL_SETTINGPW1)->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(Ctrl<wxTextCtrl>(sheet, G::ID_TEXTCTRL_SETTINGPW2)->HasFlag(wxTE_PASSWORD));
    TypeText(sheet, G::ID_TEXTCTRL_REALNAME, "Bo Keel");
    // Typed with a domain and upper-case letters to check how the user name is cut before storing.
    TypeText(sheet, G::ID_TEXTCTRL_USERNAME, "BoKeel@sat.example");
    TypeText(sheet, G::ID_TEXTCTRL_USERPASSWD, "Tidewater9");
    Tick(sheet, G::ID_CHECKBOX_OVERRIDE_DEF_TIMEOUTS, true);
    EXPECT_TRUE(sheet->FindWindow(G::ID_TEXTCTRL_CONNECT_TIMEOUT)->IsEnabled());
    TypeText(sheet, G::ID_TEXTCTRL_CONNECT_TIMEOUT, "45");
    TypeText(sheet, G::ID_TEXTCTRL_SEND_TIMEOUT, "120");
    // The lock password holds a non-ASCII letter and both copies match, so the lock turns on and
    // its scrambled form must give the same letter back.
    Tick(sheet, G::ID_CHECKBOX_ENABLESETTINPASSWORD, true);
    TypeText(sheet, G::ID_TEXTCTRL_SETTINGPW1, wxString(L"Lock\u00e9d"));
    TypeText(sheet, G::ID_TEXTCTRL_SETTINGPW2, wxString(L"Lock\u00e9d"));
  });
  EXPECT_EQ(rc, wxID_OK);
  EXPECT_EQ(loaded[G::ID_TEXTCTRL_REALNAME], "Ann Mariner");
  EXPECT_EQ(loaded[G::ID_TEXTCTRL_USERNAME], "annm");
  EXPECT_EQ(loaded[G::ID_TEXTCTRL_USERPASSWD], "seaword9");
  EXPECT_EQ(loaded[G::ID_COMBOBOX_GATEWAY], "mail.example.test");
  EXPECT_EQ(loaded[G::ID_COMBOBOX_PORT], "443");
  EXPECT_EQ(loaded[G::ID_TEXTCTRL_CONNECT_TIMEOUT], "20");
  EXPECT_EQ(loaded[G::ID_TEXTCTRL_SEND_TIMEOUT], "60");

  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/realname"), "Bo Keel");
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/username"), "bokeel") << "cut at \"@\" and lower-cased";
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/password"), "Tidewater9") << "stored as typed";
  // The port was not touched on the page.
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/xport"), "443") << "OK keeps the server port";
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/connection_timeout"), "45");
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/xfer_timeout"), "120");
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/bTimeOutOverride"), "1");
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/is_password"), "1");
  // The settings password is kept scrambled in the record; UnProcess gives back what was typed.
  EXPECT_EQ(CPasswordScrambler::UnProcess(Reg()->m_Gateway.set_password), wxString(wxString(L"Lock\u00e9d")));
  // The identity moved to the new local user.
  CInit init;
  // The local user now goes by the stored name with the typed password, and the old name is no
  // longer listed.
  EXPECT_EQ(init.GetPassword("bokeel"), "Tidewater9");
  EXPECT_EQ(init.GetUserNames().Index("annm"), wxNOT_FOUND);
}

TEST_F(GatewayPageTest, CancelStoresNothing) {
  // The settings file's bytes are taken before the sheet opens, so Cancel can be shown to leave it
  // byte for byte as it was.
  const wxString before = wxString(ReadFileBytes(TestEnv::Home() + "/.Tallora"));
  driver->Then([](wxDialog* sheet) {
    TypeText(sheet, G::ID_TEXTCTRL_USERNAME, "someoneelse");
    Press(sheet, wxID_CANCEL);
  });
  CServerSettingsSheet sheet(nullptr);
  EXPECT_EQ(sheet.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(wxString(ReadFileBytes(TestEnv::Home() + "/.Tallora")), before);
  EXPECT_EQ(Reg()->m_Gateway.username, "annm");
}

TEST_F(GatewayPageTest, RefusedInputIsNamedAndLeavesTheSettingsAsTheyWere) {
  struct Case {
    std::function<void(wxDialog*)> type;
    const char* message;
  } cases[] = {
      {[](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_REALNAME, ""); }, "Please enter a value for Real Name."},
      {[](wxDialog* s) {
         Tick(s, G::ID_CHECKBOX_ENABLESETTINPASSWORD, true);
         TypeText(s, G::ID_TEXTCTRL_SETTINGPW1, "one");
         // The two copies differ only in case, so they are compared case-sensitively.
         TypeText(s, G::ID_TEXTCTRL_SETTINGPW2, "One");
       },
       "Access restriction passwords do not match"},
      {[](wxDialog* s) { Tick(s, G::ID_CHECKBOX_ENABLESETTINPASSWORD, true); },
       "Access restriction passwords must not be blank"},
      {[](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_USERPASSWD, "12345"); }, "Password must be 6 characters or longer."},
      // The password file would give it back without its leading blanks.
      {[](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_USERPASSWD, "  secret"); },
       "The Password must not begin or end with a blank."},
      {[](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_USERPASSWD, "secret "); },
       "The Password must not begin or end with a blank."},
      {[](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_USERNAME, "ab@x.test"); },
       "Username must be 3 characters or longer."},
      {[](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_USERNAME, "../boat"); }, "cannot be used"},
      {[](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_USERNAME, "Postmaster"); }, "cannot be used"},
      {[](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_USERNAME, "crew=1"); }, "cannot be used"},
      {[](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_USERNAME, "Bob@sat.example"); },
       "The user name \"bob\" cannot be used: it is already the name of another local user."},
      {[](wxDialog* s) { TypeText(s, G::ID_COMBOBOX_GATEWAY, "  "); }, "Please enter a value for Gateway."},
      {[](wxDialog* s) {
         // A zero, a negative and a non-number time-out each count only once the override is
         // ticked.
         Tick(s, G::ID_CHECKBOX_OVERRIDE_DEF_TIMEOUTS, true);
         TypeText(s, G::ID_TEXTCTRL_CONNECT_TIMEOUT, "0");
       },
       "greater than 0"},
      {[](wxDialog* s) {
         Tick(s, G::ID_CHECKBOX_OVERRIDE_DEF_TIMEOUTS, true);
         TypeText(s, G::ID_TEXTCTRL_SEND_TIMEOUT, "-5");
       },
       "greater than 0"},
      {[](wxDialog* s) {
         Tick(s, G::ID_CHECKBOX_OVERRIDE_DEF_TIMEOUTS, true);
         TypeText(s, G::ID_TEXTCTRL_SEND_TIMEOUT, "ten");
       },
       "greater than 0"},
  };
  // Added before the files are read, so the user the clash case needs is part of the snapshot
  // every case is compared with.
  CInit().AddUser("Bob", "Bobs-own1");
  const std::string before = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  const std::string passwords = ReadFileBytes(CInit().GetPasswordFile().GetFullPath());
  // A copy of the record, compared field by field after each refusal.
  const t_GatewayInfo record = Reg()->m_Gateway;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Counting boxes before each run proves exactly one message per refusal.
    size_t boxes = driver->Boxes().size();
    EXPECT_EQ(RunSheet(c.type), wxID_CANCEL);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    EXPECT_NE(driver->Boxes().back().Find(c.message), wxNOT_FOUND) << driver->Boxes().back();
    EXPECT_TRUE(driver->Boxes().back().StartsWith("Message|"));
    EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), before);
    EXPECT_EQ(ReadFileBytes(CInit().GetPasswordFile().GetFullPath()), passwords);
    // The record in memory is unchanged too, not only the files.
    EXPECT_EQ(Reg()->m_Gateway.username, record.username);
    EXPECT_EQ(Reg()->m_Gateway.gateway, record.gateway);
    EXPECT_EQ(Reg()->m_Gateway.xfer_timeout, record.xfer_timeout);
  }
}

TEST_F(GatewayPageTest, ALineBreakInAnAccountFieldIsRefusedAndNothingIsWritten) {
  // As pasted: a one-line field keeps the line break.
  const wxString pasted = "Secret12\n[Passwords]\nintruder=Pw123456";
  struct Case {
    int id;
    const char* named;
  } cases[] = {
      {G::ID_TEXTCTRL_USERPASSWD, "The Password must not contain line breaks"},
      {G::ID_TEXTCTRL_REALNAME, "The Real Full Name must not contain line breaks"},
      {G::ID_TEXTCTRL_USERNAME, "The Assigned User Name must not contain line breaks"},
  };
  // All four files are compared after every case, so a write to any of them fails the test.
  const wxString files[] = {TestEnv::Home() + "/.Tallora", env->Path("passwords.ini"), env->Path("users.ini"),
                            env->Path("Tallora.Ini")};
  std::vector<std::string> before;
  for (const wxString& f : files) before.push_back(ReadFileBytes(f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    size_t boxes = driver->Boxes().size();
    bool open = false;
    wxString kept;
    // The sheet is driven here rather than by RunSheet, so the field can be read after the refused
    // OK and before Cancel closes it.
    driver->Then([&](wxDialog* sheet) {
      TypeText(sheet, c.id, pasted);
      Press(sheet, wxID_OK);
      open = sheet->IsModal();
      kept = FieldText(sheet, c.id);
      // Cancel is pressed only when the refusal left the sheet open, so ShowModal returns in every
      // outcome.
      if (open) Press(sheet, wxID_CANCEL);
    });
    CServerSettingsSheet sheet(nullptr);
    EXPECT_EQ(sheet.ShowModal(), wxID_CANCEL);
    EXPECT_TRUE(open);
    EXPECT_EQ(kept, pasted) << "the sheet keeps what was typed";
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    EXPECT_NE(driver->Boxes().back().Find(c.named), wxNOT_FOUND) << driver->Boxes().back();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(ReadFileBytes(files[i]), before[i]) << files[i];
    // The record still holds the password from SetUp.
    EXPECT_EQ(Reg()->m_Gateway.password, "seaword9");
  }
}

// A text longer than a field takes, as pasted, is refused with the page
// open: stored, it could make the settings file larger than the next start
// reads. The longest one the field takes is stored.
TEST_F(GatewayPageTest, ATextLongerThanTheFieldTakesIsRefusedAndNothingIsWritten) {
  const wxString files[] = {TestEnv::Home() + "/.Tallora", env->Path("passwords.ini"), env->Path("users.ini")};
  std::vector<std::string> before;
  for (const wxString& f : files) before.push_back(ReadFileBytes(f));
  for (int id : {G::ID_TEXTCTRL_REALNAME, G::ID_TEXTCTRL_USERPASSWD, G::ID_COMBOBOX_GATEWAY}) {
    SCOPED_TRACE(id);
    size_t boxes = driver->Boxes().size();
    // 300 * 1024 characters, far beyond the limit named in the message.
    EXPECT_EQ(RunSheet([&](wxDialog* s) { TypeText(s, id, wxString(300 * 1024, 'x')); }), wxID_CANCEL);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    EXPECT_NE(driver->Boxes().back().Find("a field takes at most 1024 characters"), wxNOT_FOUND)
        << driver->Boxes().back();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(ReadFileBytes(files[i]), before[i]) << files[i];
    EXPECT_EQ(Reg()->m_Gateway.realname, "Ann Mariner");
  }
  // A text of exactly kMaxFieldTextLength characters passes, so the limit is inclusive.
  const wxString longest(kMaxFieldTextLength, 'y');
  EXPECT_EQ(RunSheet([&](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_REALNAME, longest); }), wxID_OK);
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/realname"), longest);
}

// The main user is never named like a file or folder of the data folder: its
// spool folder would take that file's place or never be made.
TEST_F(GatewayPageTest, TheMainUserIsNeverNamedAfterAFileOfTheDataFolder) {
  const std::string before = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  const std::string passwords = ReadFileBytes(CInit().GetPasswordFile().GetFullPath());
  // Names that differ only in case from a listed file are refused, as are folder names and a name
  // with an extra suffix.
  for (const char* name : {"tallora.log", "usage.csv", "passwords.ini", "users.ini", "xmailbot.dat", "Net.Ini",
                           "TALLORA.LOG", "Tallora.Ini", "xsubacc.dat", "fetchmail.dat", "conprof.dat", "pop3.log",
                           "Folders.mail3", "tmp", "OutBox", "xmailbot.dat.damaged"}) {
    SCOPED_TRACE(name);
    size_t boxes = driver->Boxes().size();
    EXPECT_EQ(RunSheet([&](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_USERNAME, name); }), wxID_CANCEL);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    EXPECT_NE(driver->Boxes().back().Find("a file or folder of the data folder has that name"), wxNOT_FOUND)
        << driver->Boxes().back();
    EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), before);
    EXPECT_EQ(ReadFileBytes(CInit().GetPasswordFile().GetFullPath()), passwords);
    EXPECT_EQ(Reg()->m_Gateway.username, "annm");
  }
}

TEST_F(GatewayPageTest, ShortPasswordOrNameIsAcceptedWhenTheOtherIsEmpty) {
  // With no user name, a three-character password passes; the old local user is removed and none
  // is added.
  EXPECT_EQ(RunSheet([](wxDialog* s) {
              TypeText(s, G::ID_TEXTCTRL_USERNAME, "");
              TypeText(s, G::ID_TEXTCTRL_USERPASSWD, "123");
            }),
            wxID_OK);
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/username"), "");
  EXPECT_TRUE(CInit().GetUserNames().empty()) << "the old user's entry goes, no new one comes";
  // A two-character name then passes with an empty password, so each length rule is skipped while
  // the other field is empty.
  EXPECT_EQ(RunSheet([](wxDialog* s) {
              TypeText(s, G::ID_TEXTCTRL_USERNAME, "ab");
              TypeText(s, G::ID_TEXTCTRL_REALNAME, "A B");
              TypeText(s, G::ID_TEXTCTRL_USERPASSWD, "");
            }),
            wxID_OK);
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/username"), "ab");
}

TEST_F(GatewayPageTest, AStoredPortThatIsNoChoiceStaysTheSelection) {
  // 2525 is not among the combobox's entries, yet it is shown and stored back unchanged.
  Reg()->m_Gateway.xport = 2525;
  Reg()->WriteGatewayInfo();
  wxString shown;
  EXPECT_EQ(RunSheet([&](wxDialog* s) { shown = FieldText(s, G::ID_COMBOBOX_PORT); }), wxID_OK);
  EXPECT_EQ(shown, "2525");
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/xport"), "2525");
  // Choosing another port stores it ("Net.Ini" offers 443).
  EXPECT_EQ(RunSheet([&](wxDialog* s) {
              wxComboBox* port = Ctrl<wxComboBox>(s, G::ID_COMBOBOX_PORT);
              // An ASSERT inside the lambda leaves only the lambda; OK is still pressed
              // afterwards.
              ASSERT_NE(port->FindString("443"), wxNOT_FOUND);
              Choose(s, G::ID_COMBOBOX_PORT, port->FindString("443"));
            }),
            wxID_OK);
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/xport"), "443");
}

TEST_F(GatewayPageTest, LockOffStoresTheFirstSettingsPasswordAndKeepsTheTextWhenUnticked) {
  // The lock starts on, so the sheet asks for its password before it opens.
  Reg()->m_Gateway.is_password = true;
  Reg()->m_Gateway.set_password = CPasswordScrambler::Process("Anchor");
  Reg()->WriteGatewayInfo();
  driver->Then([](wxDialog* prompt) {  // the lock asks first
    TypeText(prompt, 10314, "Anchor");
    Press(prompt, wxID_OK);
  });
  // rc starts as wxID_NONE, so a sheet that never ran fails the check.
  int rc = wxID_NONE;
  driver->Then([&](wxDialog* sheet) {
    // Unticking disables the lock fields but keeps their text, here the unscrambled stored
    // password.
    Tick(sheet, G::ID_CHECKBOX_ENABLESETTINPASSWORD, false);
    EXPECT_FALSE(sheet->FindWindow(G::ID_TEXTCTRL_SETTINGPW1)->IsEnabled());
    EXPECT_EQ(FieldText(sheet, G::ID_TEXTCTRL_SETTINGPW1), "Anchor");
    TypeText(sheet, G::ID_TEXTCTRL_SETTINGPW1, "Buoy");  // differs from the repetition: fine, the lock is off
    Press(sheet, wxID_OK);
  });
  CServerSettingsSheet sheet(nullptr);
  // DoPassword consumes the first queued step, the prompt; the sheet's own step runs at ShowModal.
  ASSERT_TRUE(sheet.DoPassword());
  rc = sheet.ShowModal();
  EXPECT_EQ(rc, wxID_OK);
  // With the lock off, only the first field's text is kept, scrambled, and the lock flag is stored
  // as 0.
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/is_password"), "0");
  EXPECT_EQ(CPasswordScrambler::UnProcess(Reg()->m_Gateway.set_password), "Buoy");
}

TEST_F(GatewayPageTest, SetupModeLocksTheServerFieldsButNotTheTimeoutOverride) {
  // Each flag starts opposite to its expected value, so a lambda that never ran fails every check.
  bool hostOn = true, portOn = true, connectOn = true, sendOn = true, overrideOn = false;
  bool toggled = false;
  EXPECT_EQ(RunSheet(
                [&](wxDialog* s) {
                  hostOn = s->FindWindow(G::ID_COMBOBOX_GATEWAY)->IsEnabled();
                  portOn = s->FindWindow(G::ID_COMBOBOX_PORT)->IsEnabled();
                  connectOn = s->FindWindow(G::ID_TEXTCTRL_CONNECT_TIMEOUT)->IsEnabled();
                  sendOn = s->FindWindow(G::ID_TEXTCTRL_SEND_TIMEOUT)->IsEnabled();
                  overrideOn = s->FindWindow(G::ID_CHECKBOX_OVERRIDE_DEF_TIMEOUTS)->IsEnabled();
                  // Even in setup mode, ticking the override unlocks the connect time-out; it is
                  // unticked again before OK.
                  Tick(s, G::ID_CHECKBOX_OVERRIDE_DEF_TIMEOUTS, true);
                  toggled = s->FindWindow(G::ID_TEXTCTRL_CONNECT_TIMEOUT)->IsEnabled();
                  Tick(s, G::ID_CHECKBOX_OVERRIDE_DEF_TIMEOUTS, false);
                  TypeText(s, G::ID_TEXTCTRL_REALNAME, "Set Up");
                },
                true),
            wxID_OK);
  EXPECT_FALSE(hostOn);
  EXPECT_FALSE(portOn);
  EXPECT_FALSE(connectOn);
  EXPECT_FALSE(sendOn);
  EXPECT_TRUE(overrideOn);
  EXPECT_TRUE(toggled);
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/realname"), "Set Up");
}

// A stored value the user cannot change where it stands (a locked server field,
// a time-out while the override is off) never keeps the sheet from closing: it
// stays as stored, and what the user can change is stored.
TEST_F(GatewayPageTest, StoredValuesOutOfReachNeverBlockOK) {
  // Port 0 and a connect time-out of 0 with no override: in setup mode neither can be reached.
  Reg()->m_Gateway.xport = 0;
  Reg()->m_Gateway.connection_timeout = 0;
  Reg()->m_Gateway.bTimeOutOverride = false;
  Reg()->WriteGatewayInfo();
  EXPECT_EQ(RunSheet([](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_REALNAME, "Set Up"); }, true), wxID_OK);
  EXPECT_FALSE(stayedOpen);
  // front() is only read for the failure message, when the list is not empty.
  EXPECT_TRUE(driver->Boxes().empty()) << driver->Boxes().front();
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/realname"), "Set Up");
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/xport"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/connection_timeout"), "0");

  // Where the user can reach them, the same values are named and refused.
  EXPECT_EQ(RunSheet([](wxDialog* s) { TypeText(s, G::ID_TEXTCTRL_REALNAME, "Again"); }), wxID_CANCEL);
  ASSERT_FALSE(driver->Boxes().empty());
  // Outside setup mode the port field is enabled, so the stored 0 is the first value named.
  EXPECT_EQ(driver->Boxes().back(), "Message|The TCP/IP port must be a number from 1 to 65535.");
  // With 443 chosen the port passes, and the ticked override makes the stored time-out of 0 count.
  EXPECT_EQ(RunSheet([](wxDialog* s) {
              Choose(s, G::ID_COMBOBOX_PORT, Ctrl<wxComboBox>(s, G::ID_COMBOBOX_PORT)->FindString("443"));
              Tick(s, G::ID_CHECKBOX_OVERRIDE_DEF_TIMEOUTS, true);
            }),
            wxID_CANCEL);
  EXPECT_NE(driver->Boxes().back().Find("greater than 0"), wxNOT_FOUND) << driver->Boxes().back();
  // The two refused runs left the name stored by the first run in place.
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/realname"), "Set Up");
}

}  // namespace

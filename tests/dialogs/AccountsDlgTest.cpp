// The local users dialog: add, change a password, delete, and what each leaves
// in the password file, the users file and the sub-account store.
#include "core/Init.h"
#include "dialogs/Accounts.h"
#include "settings/UserInfo.h"
#include "support/GuiTest.h"
#include "transfer/SubAccounts.h"

#include <wx/listbox.h>

namespace {

using A = CAccounts;
using U = CUserInfo;

// Each test starts with the main identity "skipper" and two local users, skipper and Cook. The
// main identity has a label of its own, so the list opens holding Cook alone.
class AccountsDlgTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The whole gateway record goes back to its defaults, so only the username set next differs
    // between tests.
    Reg()->m_Gateway = t_GatewayInfo();
    Reg()->m_Gateway.username = "skipper";
    CInit init;
    init.AddUser("skipper", "mainpass");
    init.AddUser("Cook", "galley99");
  }
  // The user editor's step: type a new user (or, with old set, a new password).
  ModalDriver::Step Editor(const wxString& user, const wxString& password, const wxString& old = "") {
    // An empty `old` means an add, and only then is a user name typed. Password and confirmation
    // are always the same text, so any refusal comes from the password itself and not from a
    // mismatch.
    return WorkThenPress([=](wxDialog* d) {
      if (old.empty()) TypeText(d, U::ID_TEXTCTRL_USERNAME, user);
      TypeText(d, U::ID_TEXTCTRL_OLDPASSWORD, old);
      TypeText(d, U::ID_TEXTCTRL_PASSWORD, password);
      TypeText(d, U::ID_TEXTCTRL_CONFIRM, password);
    });
  }
  // Opens the dialog; `work` presses its buttons; then OK.
  void Run(std::function<void(wxDialog*)> work) {
    // Steps queued inside `work`, before a press that opens a user editor, are the ones that serve
    // that editor. The Accounts dialog's own step is queued here, before ShowModal.
    driver->Then([work](wxDialog* d) {
      work(d);
      Press(d, wxID_OK);
    });
    CAccounts dialog(nullptr);
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  }
  wxArrayString Listed(wxDialog* d) { return Ctrl<wxListBox>(d, A::ID_LISTBOX_USERS)->GetStrings(); }
  // users.ini is read as raw bytes, so its lines such as "Count=3" can be searched as written.
  wxString UsersFile() { return wxString::FromUTF8(ReadFileBytes(env->Path("users.ini")).c_str()); }
};

TEST_F(AccountsDlgTest, ListsTheOtherUsersAndAddsOneToBothFiles) {
  Run([&](wxDialog* d) {
    EXPECT_EQ(Ctrl<wxStaticText>(d, A::ID_STATIC_MAINIDENTITY)->GetLabel(), "skipper");
    EXPECT_EQ(Listed(d), wxArrayString(1, "Cook"));
    driver->Then(Editor("Deckhand", "ropes123"));
    Press(d, A::ID_BUTTON_ADDUSER);
    wxArrayString now = Listed(d);
    // "Deckhand" was typed, but the list holds it in lower case.
    EXPECT_NE(now.Index("deckhand"), wxNOT_FOUND);
  });
  CInit init;
  EXPECT_EQ(init.GetPassword("deckhand"), "ropes123");
  wxArrayString users = init.GetUserNames();
  EXPECT_EQ(users.size(), 3u);
  EXPECT_NE(UsersFile().Find("Count=3"), wxNOT_FOUND) << UsersFile();
  // With skipper and Cook already stored, the new user is the third entry and is stored in lower
  // case.
  EXPECT_NE(UsersFile().Find("User2=deckhand"), wxNOT_FOUND) << UsersFile();
}

// The password file is an INI file: a line break in a password would start
// entries of its own there (here a user nobody added).
TEST_F(AccountsDlgTest, APasswordWithALineBreakNeverReachesThePasswordFile) {
  Run([&](wxDialog* d) {
    driver->Then(Editor("deckhand", "ropes123\nintruder=opensesame"));
    Press(d, A::ID_BUTTON_ADDUSER);
    // The refused add leaves the list as it was, with Cook alone.
    EXPECT_EQ(Listed(d), wxArrayString(1, "Cook"));
    Ctrl<wxListBox>(d, A::ID_LISTBOX_USERS)->SetStringSelection("Cook");
    // Cook's current password is given correctly, so only the line break in the new one can cause
    // the refusal.
    driver->Then(Editor("", "galley77\r\nintruder=opensesame", "galley99"));
    Press(d, A::ID_BUTTON_EDITUSER);
  });
  CInit init;
  EXPECT_EQ(init.GetUserNames().Index("intruder"), wxNOT_FOUND);
  EXPECT_EQ(init.GetUserNames().size(), 2u);
  EXPECT_EQ(init.GetPassword("Cook"), "galley99");
  // The refused add and the refused edit each show this box once.
  EXPECT_EQ(driver->Boxes(), std::vector<wxString>(2, "Message|Passwords must not contain line breaks or other control characters."));
}

// The password file drops the blanks before a value: such a user could not
// log in with the password set.
TEST_F(AccountsDlgTest, APasswordWithABlankAtAnEndIsRefused) {
  Run([&](wxDialog* d) {
    driver->Then(Editor("deckhand", "  ropes123"));
    Press(d, A::ID_BUTTON_ADDUSER);
    Ctrl<wxListBox>(d, A::ID_LISTBOX_USERS)->SetStringSelection("Cook");
    // A blank at the end is refused just like blanks at the start.
    driver->Then(Editor("", "galley77 ", "galley99"));
    Press(d, A::ID_BUTTON_EDITUSER);
  });
  CInit init;
  EXPECT_EQ(init.GetUserNames().Index("deckhand"), wxNOT_FOUND);
  EXPECT_EQ(init.GetPassword("Cook"), "galley99");
  EXPECT_EQ(driver->Boxes(), std::vector<wxString>(2, "Message|Passwords must not begin or end with a blank."));
}

TEST_F(AccountsDlgTest, AddRefusesTheMainIdentityInAnyCaseAndADuplicate) {
  Reg()->m_Gateway.username = "Skipper";  // the stored spelling need not be lower case
  Run([&](wxDialog* d) {
    driver->Then(Editor("skipper", "whatever1"));
    Press(d, A::ID_BUTTON_ADDUSER);
    driver->Then(Editor("COOK", "whatever1"));
    Press(d, A::ID_BUTTON_ADDUSER);
  });
  std::vector<wxString> boxes = driver->Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  // "skipper" in lower case still matches the main identity stored as "Skipper".
  EXPECT_EQ(boxes[0], "Message|The main identity user already exists. Use the options->settings menu to change its "
                      "properties.");
  // "COOK" clashes with "Cook", so the uniqueness test ignores letter case.
  EXPECT_EQ(boxes[1], "Message|Username must be unique.");
  CInit init;
  EXPECT_EQ(init.GetPassword("skipper"), "mainpass");
  EXPECT_EQ(init.GetUserNames().size(), 2u);
}

TEST_F(AccountsDlgTest, EditChangesOnlyThePasswordAndDeleteDropsTheUsersSubAccounts) {
  CSubAccounts subs;
  // A sub-account under the deleted user and one under the main identity show that the delete
  // drops only the deleted user's entries.
  ASSERT_TRUE(subs.Add("cook", "mate", "matepass"));
  ASSERT_TRUE(subs.Add("skipper", "bosun", "bosunpass"));
  ASSERT_TRUE(subs.Write());
  const wxString usersBefore = UsersFile();
  Run([&](wxDialog* d) {
    Ctrl<wxListBox>(d, A::ID_LISTBOX_USERS)->SetStringSelection("Cook");
    driver->Then(Editor("", "newgalley", "galley99"));
    Press(d, A::ID_BUTTON_EDITUSER);
  });
  CInit init;
  EXPECT_EQ(init.GetPassword("Cook"), "newgalley");
  // Changing a password rewrites only the password file, so users.ini stays byte for byte the
  // same.
  EXPECT_EQ(UsersFile(), usersBefore);

  Run([&](wxDialog* d) {
    Ctrl<wxListBox>(d, A::ID_LISTBOX_USERS)->SetStringSelection("Cook");
    Press(d, A::ID_BUTTON_DELUSER);
    EXPECT_TRUE(Listed(d).empty());
  });
  CInit after;
  EXPECT_EQ(after.GetUserNames(), wxArrayString(1, "skipper"));
  CSubAccounts store;
  ASSERT_TRUE(store.Read());
  wxString pw;
  // Sub-accounts are looked up as "user+sub", with the user in lower case as stored.
  EXPECT_FALSE(store.Lookup("cook+mate", pw));
  EXPECT_TRUE(store.Lookup("skipper+bosun", pw));
}

TEST_F(AccountsDlgTest, EditOrDeleteWithoutAUserChangesNothing) {
  // With Cook removed from the password file, the list opens empty, so neither button has a user
  // to act on.
  CInit().DelPasswordEnt("Cook");
  Run([&](wxDialog* d) {
    EXPECT_TRUE(Listed(d).empty());
    Press(d, A::ID_BUTTON_EDITUSER);  // nothing selected
    Press(d, A::ID_BUTTON_DELUSER);
  });
  EXPECT_EQ(driver->Boxes(), std::vector<wxString>{"Message|User does not exist."});
  // The two windows shown are the Accounts dialog and the one message box; no user editor was
  // opened.
  EXPECT_EQ(driver->Shown().size(), 2u) << "no user editor was opened";
}

}  // namespace

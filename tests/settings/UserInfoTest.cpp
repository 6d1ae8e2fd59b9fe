// The local-user editor: what it returns and what it refuses, in both modes.
#include "settings/UserInfo.h"
#include "support/GuiTest.h"

namespace {

using U = CUserInfo;

// In edit mode `user` is not typed; Run passes it to SetUsername instead.
struct Entry {
  const char* user;
  const char* old;
  const char* password;
  const char* confirm;
};

class UserInfoTest : public WindowTest {
 protected:
  // Opens the editor (edit mode when `current` is set), types the entry and
  // presses OK. Returns the message shown, or "" when the dialog accepted.
  wxString Run(const Entry& e, const wxString& current, wxString* returned = nullptr) {
    wxString message;
    // The driver runs this on the dialog once it is shown, so the typing and pressing happen
    // inside ShowModal below.
    driver->Then([&](wxDialog* d) {
      if (current.empty()) TypeText(d, U::ID_TEXTCTRL_USERNAME, e.user);
      TypeText(d, U::ID_TEXTCTRL_OLDPASSWORD, e.old);
      TypeText(d, U::ID_TEXTCTRL_PASSWORD, e.password);
      TypeText(d, U::ID_TEXTCTRL_CONFIRM, e.confirm);
      size_t boxes = driver->Boxes().size();
      Press(d, wxID_OK);
      // Driver boxes read "kind|text"; only the text after the first bar is kept.
      if (driver->Boxes().size() > boxes) message = driver->Boxes().back().AfterFirst('|');
      // A refused entry leaves the dialog open. Cancel ends it so that ShowModal returns.
      if (d->IsModal()) Press(d, wxID_CANCEL);
    });
    CUserInfo dialog(nullptr);
    if (!current.empty()) {
      dialog.SetUsername(e.user);
      dialog.m_CurrentPassword = current;
    }
    int rc = dialog.ShowModal();
    // The dialog must end with OK exactly when no message was shown.
    EXPECT_EQ(rc == wxID_OK, message.empty()) << message;
    if (returned) *returned = dialog.GetUsername();
    return message;
  }
};

TEST_F(UserInfoTest, AddModeChecksInOrderAndReturnsTheShortLowerCaseName) {
  struct Case {
    Entry entry;
    const char* message;  // "" = accepted
    const char* name;     // returned name when accepted
  } cases[] = {
      {{"Deck.Hand@boat.example", "ignored", "sixsix", "sixsix"}, "", "deck.hand"},
      {{"ab@boat.example", "", "sixsix", "sixsix"}, "Username must be 3 characters or longer.", nullptr},
      {{"abc", "", "five5", "five5"}, "Passwords must be 6 characters or longer.", nullptr},
      {{"abc", "", "sixsix", "sixsiX"}, "Passwords do not match", nullptr},
      {{"ab", "", "five5", "other"}, "Username must be 3 characters or longer.", nullptr},  // first fault only
      {{"../x", "", "sixsix", "sixsix"}, "cannot be used", nullptr},
      {{"Postmaster", "", "sixsix", "sixsix"}, "cannot be used", nullptr},
      {{"a=b", "", "sixsix", "sixsix"}, "cannot be used", nullptr},
      {{"[crew]", "", "sixsix", "sixsix"}, "cannot be used", nullptr},
      {{"mate+1", "", "sixsix", "sixsix"}, "cannot be used", nullptr},
      {{"!mate", "", "sixsix", "sixsix"}, "must not begin with \"!\"", nullptr},
      {{"abc", "", "sixsix\nx=y", "sixsix\nx=y"}, "Passwords must not contain line breaks or other control", nullptr},
      {{"abc", "", "six\tsix", "six\tsix"}, "Passwords must not contain line breaks or other control", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.user);
    wxString name;
    wxString message = Run(c.entry, "", &name);
    // An empty expected message marks an accepted case.
    if (*c.message == 0) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(name, c.name);
    } else {
      // Find is used because the expected text is only part of the message shown.
      EXPECT_NE(message.Find(c.message), wxNOT_FOUND) << message;
    }
  }
}

TEST_F(UserInfoTest, EditModeWantsTheExactOldPasswordAndLocksTheName) {
  bool nameLocked = false, oldOpen = false;
  // This only inspects the edit-mode controls, then cancels.
  driver->Then([&](wxDialog* d) {
    nameLocked = !d->FindWindow(U::ID_TEXTCTRL_USERNAME)->IsEnabled();
    oldOpen = d->FindWindow(U::ID_TEXTCTRL_OLDPASSWORD)->IsEnabled();
    EXPECT_TRUE(Ctrl<wxTextCtrl>(d, U::ID_TEXTCTRL_OLDPASSWORD)->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(Ctrl<wxTextCtrl>(d, U::ID_TEXTCTRL_PASSWORD)->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(Ctrl<wxTextCtrl>(d, U::ID_TEXTCTRL_CONFIRM)->HasFlag(wxTE_PASSWORD));
    Press(d, wxID_CANCEL);
  });
  {
    CUserInfo dialog(nullptr);
    dialog.SetUsername("cook");
    dialog.m_CurrentPassword = "Galley99";
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  }
  EXPECT_TRUE(nameLocked);
  EXPECT_TRUE(oldOpen);
  // The old password must match case for case, so "galley99" is refused against "Galley99".
  EXPECT_EQ(Run({"cook", "galley99", "newpass", "newpass"}, "Galley99"), "Invalid password entered");
  EXPECT_EQ(Run({"cook", "Galley99", "newpass", "newpass"}, "Galley99"), "");
}

}  // namespace

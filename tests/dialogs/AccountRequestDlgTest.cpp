// The account request dialogs: password change, password recovery and the
// e-mail of record. What they deliver after OK and what they refuse.
#include "DialogTestUtil.h"
#include "core/Init.h"
#include "core/Scrambler.h"
#include "dialogs/ChangeEmailofRecordonServerDlg.h"
#include "dialogs/ChangePasswordDlg.h"
#include "dialogs/RecoverLostPasswordDlg.h"

namespace {

using CP = CChangePasswordDlg;
using RP = CRecoverLostPasswordDlg;
using EM = CChangeEmailofRecordonServerDlg;

const char kChoose[] = "Message|Please choose an account.";

class AccountRequestDlgTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Reg()->m_Gateway.username = "skipper";
    CInit init;
    init.AddUser("crew1", "crewpw1");
    init.AddUser("skipper", "secret");
  }
  // Drives the dialog with `work`, presses OK; a dialog that refused is noted
  // and cancelled.
  template <class Dlg>
  int Run(Dlg& dialog, std::function<void(wxDialog*)> work) {
    stayedOpen = false;
    ThenOK(*driver, work, &stayedOpen);
    return dialog.ShowModal();
  }
  wxString LastBox() { return driver->Boxes().empty() ? wxString() : driver->Boxes().back(); }
  bool stayedOpen = false;
};

TEST_F(AccountRequestDlgTest, ChangePasswordNeedsTwoEqualNewPasswordsOfSixOrMore) {
  struct Case {
    const char* current;
    const char* fresh;
    const char* retyped;
    bool accepted;
    const char* refusal = "Message|New must match and have more than 6 characters.";
  } cases[] = {
      {"old", "sixsix", "sixsix", true},
      {"", "n3w-pass", "n3w-pass", true},  // the current password is not tested here
      {"old", "five5", "five5", false},
      {"old", "Sixsix", "sixsix", false},  // letter case counts
      {"old", "sixsix", "sixsi", false},
      // It would go into the password file, where a line break starts a key.
      {"old", "Secret12\n[Passwords]\nintruder=Pw123456", "Secret12\n[Passwords]\nintruder=Pw123456", false,
       "Message|The New Password must not contain line breaks or other control characters."},
      // The password file would give it back without its leading blanks.
      {"old", "  sixsix", "  sixsix", false, "Message|The New Password must not begin or end with a blank."},
      {"old", "sixsix ", "sixsix ", false, "Message|The New Password must not begin or end with a blank."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fresh);
    CChangePasswordDlg dialog(nullptr);
    int rc = Run(dialog, [&](wxDialog* d) {
      for (int id : {CP::ID_TEXTCTRL_CURPW, CP::ID_TEXTCTRL_NEWPW, CP::ID_TEXTCTRL_NEWNEWPW}) {
        EXPECT_TRUE(Ctrl<wxTextCtrl>(d, id)->HasFlag(wxTE_PASSWORD));
        EXPECT_TRUE(Ctrl<wxTextCtrl>(d, id)->IsEmpty()) << "the fields open empty";
      }
      TypeText(d, CP::ID_TEXTCTRL_CURPW, c.current);
      TypeText(d, CP::ID_TEXTCTRL_NEWPW, c.fresh);
      TypeText(d, CP::ID_TEXTCTRL_NEWNEWPW, c.retyped);
    });
    EXPECT_EQ(rc, c.accepted ? wxID_OK : wxID_CANCEL);
    if (c.accepted) {
      EXPECT_EQ(dialog.m_Account, "skipper");
      EXPECT_EQ(dialog.GetCurpw(), c.current);
      EXPECT_EQ(dialog.GetNewpw(), c.fresh);
    } else {
      EXPECT_TRUE(stayedOpen);
      EXPECT_EQ(LastBox(), c.refusal);
      EXPECT_TRUE(dialog.m_Account.empty());
    }
  }
}

// Each password request is a paid call and each e-mail change a command mail:
// without an account they could only fail, so OK asks for one.
TEST_F(AccountRequestDlgTest, EveryRequestNeedsAnAccountAndOnlyTheMainOneIsPreselected) {
  struct Case {
    const char* name;
    std::function<wxDialog*()> make;
    int choice;
    std::function<void(wxDialog*)> fill;
  } cases[] = {
      {"change", [] { return new CChangePasswordDlg(nullptr); }, CP::ID_CHOICE_ACCOUNT,
       [](wxDialog* d) {
         TypeText(d, CP::ID_TEXTCTRL_NEWPW, "sixsix");
         TypeText(d, CP::ID_TEXTCTRL_NEWNEWPW, "sixsix");
       }},
      {"recover", [] { return new CRecoverLostPasswordDlg(nullptr); }, RP::ID_CHOICE_ACCOUNT, [](wxDialog*) {}},
      {"e-mail of record", [] { return new CChangeEmailofRecordonServerDlg(nullptr); }, EM::ID_CHOICE_ACCOUNT,
       [](wxDialog* d) {
         TypeText(d, EM::ID_TEXTCTRL_CURPW, "secret");
         TypeText(d, EM::ID_TEXTCTRL_NEWEMAIL, "jo@home.example");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The main account is a local user: it is chosen, and OK needs nothing more.
    Reg()->m_Gateway.username = "skipper";
    std::unique_ptr<wxDialog> dialog(c.make());
    wxString chosen;
    EXPECT_EQ(Run(*dialog, [&](wxDialog* d) {
                chosen = Ctrl<wxChoice>(d, c.choice)->GetStringSelection();
                EXPECT_EQ(Ctrl<wxChoice>(d, c.choice)->GetCount(), 2u);
                c.fill(d);
              }),
              wxID_OK);
    EXPECT_EQ(chosen, "skipper");

    // The main account spelt otherwise is the same account.
    Reg()->m_Gateway.username = "SKIPPER";
    dialog.reset(c.make());
    chosen.clear();
    EXPECT_EQ(Run(*dialog, [&](wxDialog* d) {
                chosen = Ctrl<wxChoice>(d, c.choice)->GetStringSelection();
                c.fill(d);
              }),
              wxID_OK);
    EXPECT_EQ(chosen, "skipper");

    // It is not: nothing is chosen and OK asks for an account until one is picked.
    Reg()->m_Gateway.username = "stranger";
    dialog.reset(c.make());
    int selection = 0;
    EXPECT_EQ(Run(*dialog, [&](wxDialog* d) {
                selection = Ctrl<wxChoice>(d, c.choice)->GetSelection();
                c.fill(d);
              }),
              wxID_CANCEL);
    EXPECT_EQ(selection, wxNOT_FOUND);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(LastBox(), kChoose);

    dialog.reset(c.make());
    EXPECT_EQ(Run(*dialog, [&](wxDialog* d) {
                c.fill(d);
                Press(d, wxID_OK);
                EXPECT_TRUE(d->IsModal());
                Choose(d, c.choice, 0);
              }),
              wxID_OK);
  }
}

TEST_F(AccountRequestDlgTest, EmailOfRecordDeliversWhatWasTypedAndRefusesWhatCannotWork) {
  struct Case {
    const char* password;
    const char* address;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"secret", "jo@home.example", nullptr},
      {"s e c", "first.last+tag@home.example", nullptr},
      {"", "jo@home.example", "Message|Please enter the current password of the account."},
      {"secret", "", "Message|Please enter the new e-mail address in the form name@domain."},
      {"secret", "jo.home.example", "Message|Please enter the new e-mail address in the form name@domain."},
      {"secret", "jo @home.example", "Message|Please enter the new e-mail address in the form name@domain."},
      {"secret", "@home.example", "Message|Please enter the new e-mail address in the form name@domain."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    CChangeEmailofRecordonServerDlg dialog(nullptr);
    int rc = Run(dialog, [&](wxDialog* d) {
      EXPECT_TRUE(Ctrl<wxTextCtrl>(d, EM::ID_TEXTCTRL_CURPW)->HasFlag(wxTE_PASSWORD));
      Choose(d, EM::ID_CHOICE_ACCOUNT, 0);
      TypeText(d, EM::ID_TEXTCTRL_CURPW, c.password);
      TypeText(d, EM::ID_TEXTCTRL_NEWEMAIL, c.address);
    });
    if (!c.refusal) {
      EXPECT_EQ(rc, wxID_OK);
      EXPECT_EQ(dialog.m_Account, "crew1");
      EXPECT_EQ(dialog.GetCurPw(), c.password);
      EXPECT_EQ(dialog.GetNewEmail(), c.address);
    } else {
      EXPECT_EQ(rc, wxID_CANCEL);
      EXPECT_TRUE(stayedOpen);
      EXPECT_EQ(LastBox(), c.refusal);
    }
  }
  // The request's one subject line carries the scrambled password: one that
  // scrambles to a CR or LF would break it, and no mail holds a NUL.
  for (char brk : {'\n', '\r', '\0'}) {
    SCOPED_TRACE((int)brk);
    wxString password = wxString(wxUniChar(CPasswordScrambler::Key()[0].GetValue() ^ brk)) + "seaword";
    CChangeEmailofRecordonServerDlg dialog(nullptr);
    int rc = Run(dialog, [&](wxDialog* d) {
      Choose(d, EM::ID_CHOICE_ACCOUNT, 0);
      TypeText(d, EM::ID_TEXTCTRL_CURPW, password);
      TypeText(d, EM::ID_TEXTCTRL_NEWEMAIL, "jo@home.example");
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(LastBox(), wxString("Message|") + CMailBot::kChemPasswordRefused);
  }
}

TEST_F(AccountRequestDlgTest, RecoveryNeedsNothingButTheAccountAndCancelDeliversNothing) {
  CRecoverLostPasswordDlg recover(nullptr);
  EXPECT_EQ(Run(recover, [](wxDialog*) {}), wxID_OK);
  EXPECT_EQ(recover.m_Account, "skipper");

  CChangePasswordDlg change(nullptr);
  driver->Then([](wxDialog* d) {
    TypeText(d, CP::ID_TEXTCTRL_NEWPW, "short");
    TypeText(d, CP::ID_TEXTCTRL_NEWNEWPW, "short");
    Press(d, wxID_OK);
    Press(d, wxID_CANCEL);
  });
  EXPECT_EQ(change.ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(change.m_Account.empty());
}

}  // namespace

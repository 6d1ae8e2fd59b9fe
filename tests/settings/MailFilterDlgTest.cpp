// Server-side mail filtering: what OK queues in the outbox (in order, exact
// text), what it keeps in [MailFilter], what it refuses, and a full outbox.
#include "core/Init.h"
#include "settings/MailFilterDlg.h"
#include "support/GuiTest.h"
#include "transfer/RobotTestUtil.h"

#include <wx/checkbox.h>

namespace {

using F = CMailFilterDlg;

// Each test starts from robot settings, in-bound and out-bound sizes of 50 and 250 written to
// [MailFilter], no satellite number, and two local users, skipper then crew1.
class MailFilterDlgTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    RobotSettings(*env);
    CRegistry* reg = Reg();
    reg->m_Filt.cutoffsize = "50";
    reg->m_Filt.outcutoffsize = "250";
    reg->m_Filt.smssatnum = "";
    reg->m_Filt.smssattype = 0;
    reg->WriteFiltInfo();
    CInit init;
    init.AddUser("skipper", "secret");
    init.AddUser("crew1", "crewpw1");
  }
  // Opens the dialog; `work` drives it, then OK. A dialog that refused is
  // noted and cancelled. Returns what ShowModal returned.
  int Run(std::function<void(wxDialog*)> work) {
    // Cleared on every run, so a refusal in one case never shows in the next.
    stayedOpen = false;
    ThenOK(*driver, work, &stayedOpen);
    CMailFilterDlg dialog(nullptr);
    return dialog.ShowModal();
  }
  bool Ticked(wxWindow* d, int id) { return Ctrl<wxCheckBox>(d, id)->GetValue(); }
  // Adds one held large mail to the bot's list; reading first keeps the entries already there.
  static void Held(const char* id, const char* to, const char* size) {
    CMailBot bot;
    bot.Read();
    CBigMailObj n;
    n.m_Id = id;
    n.m_To = to;
    n.m_Size = size;
    n.m_Received = wxDateTime::UNow();
    bot.GetBigMails().Add(n);
    bot.Write();
  }
  // Lists the held mails' ids in the bot's order.
  static std::vector<wxString> HeldIds() {
    CMailBot bot;
    bot.Read();
    std::vector<wxString> ids;
    for (size_t i = 0; i < bot.GetBigMails().GetCount(); ++i) ids.push_back(bot.GetBigMails()[i].m_Id);
    return ids;
  }
  bool stayedOpen = false;
};

TEST_F(MailFilterDlgTest, OpensUntickedWithTheRememberedSizesAndOkWithoutChangesDoesNothing) {
  Reg()->m_Gateway.username = "crew1";
  Reg()->m_Filt.smssatnum = "881600000001";
  Reg()->m_Filt.smssattype = 3;  // beyond the one network offered
  const std::string settingsBefore = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  int rc = Run([this](wxDialog* d) {
    for (int id : {F::ID_CHECKBOX_SIZEFILTER, F::ID_CHECKBOX_OUTSIZEFILTER, F::ID_CHECKBOX_MOVETOINBOX,
                   F::ID_CHECKBOX_SYNCBIGMAIL, F::ID_CHECKBOX_PURGEINBOX, F::ID_CHECKBOX_PURGEBIGMAIL,
                   F::ID_CHECKBOX_PURGEBYSIZE})
      EXPECT_FALSE(Ticked(d, id)) << id;
    EXPECT_EQ(Ctrl<wxComboBox>(d, F::ID_COMBOBOX_CUTOFFSIZE)->GetValue(), "50");
    // The purge size opens on the remembered in-bound size.
    EXPECT_EQ(Ctrl<wxComboBox>(d, F::ID_COMBOBOX_PURGECUTOFF)->GetValue(), "50");
    EXPECT_EQ(Ctrl<wxComboBox>(d, F::ID_COMBOBOX_OUTCUTOFFSIZE)->GetValue(), "250");
    // The SMS choice opens on its third button, with the number field and type choice disabled.
    EXPECT_EQ(Ctrl<wxRadioBox>(d, F::ID_RADIOBOX_SMS)->GetSelection(), 2);
    EXPECT_EQ(Ctrl<wxTextCtrl>(d, F::ID_TEXTCTRL_SATNUM)->GetValue(), "881600000001");
    EXPECT_FALSE(d->FindWindow(F::ID_TEXTCTRL_SATNUM)->IsEnabled());
    EXPECT_FALSE(d->FindWindow(F::ID_CHOICE_SATTYPE)->IsEnabled());
    wxChoice* type = Ctrl<wxChoice>(d, F::ID_CHOICE_SATTYPE);
    // The out-of-range stored type falls back to the only entry.
    EXPECT_EQ(type->GetCount(), 1u);
    EXPECT_EQ(type->GetSelection(), 0);
    wxChoice* users = Ctrl<wxChoice>(d, F::ID_CHOICE_USERS);
    ASSERT_EQ(users->GetCount(), 2u) << "the local users, without Postmaster";
    EXPECT_EQ(users->GetString(0), "skipper");
    // The account's user name selects its local user.
    EXPECT_EQ(users->GetStringSelection(), "crew1");
    // Only the second SMS button enables the number field.
    Choose(d, F::ID_RADIOBOX_SMS, 1);
    EXPECT_TRUE(d->FindWindow(F::ID_TEXTCTRL_SATNUM)->IsEnabled());
    Choose(d, F::ID_RADIOBOX_SMS, 2);
    EXPECT_FALSE(d->FindWindow(F::ID_TEXTCTRL_SATNUM)->IsEnabled());
  });
  // The dialog ends on the SMS button it opened with and has no box ticked, so OK queues no mail
  // and leaves the settings file byte for byte.
  EXPECT_EQ(rc, wxID_OK);
  EXPECT_TRUE(OutboxMails().empty());
  EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), settingsBefore);
}

TEST_F(MailFilterDlgTest, EveryActionIsQueuedInOrderAndTheSizesAndNumberAreKept) {
  // Two held mails, one per user, show which ones are dropped.
  Held("h-1", "crew1", "900000");
  Held("h-2", "skipper", "900000");
  int rc = Run([this](wxDialog* d) {
    Choose(d, F::ID_CHOICE_USERS, 1);  // crew1
    // Surrounding blanks are trimmed before the size is used and stored.
    TypeText(d, F::ID_COMBOBOX_CUTOFFSIZE, " 75 ");
    EXPECT_TRUE(Ticked(d, F::ID_CHECKBOX_SIZEFILTER)) << "typing a size ticks its box";
    Choose(d, F::ID_COMBOBOX_OUTCUTOFFSIZE, 9);  // picked from the list: "500"
    EXPECT_TRUE(Ticked(d, F::ID_CHECKBOX_OUTSIZEFILTER));
    TypeText(d, F::ID_COMBOBOX_PURGECUTOFF, "300");
    EXPECT_TRUE(Ticked(d, F::ID_CHECKBOX_PURGEBYSIZE));
    Choose(d, F::ID_RADIOBOX_SMS, 1);
    // Blanks, dots and dashes are dropped, leaving twelve digits.
    TypeText(d, F::ID_TEXTCTRL_SATNUM, "8816 1234.56-78");
    Tick(d, F::ID_CHECKBOX_MOVETOINBOX, true);
    Tick(d, F::ID_CHECKBOX_SYNCBIGMAIL, true);
    Tick(d, F::ID_CHECKBOX_PURGEINBOX, true);
    Tick(d, F::ID_CHECKBOX_PURGEBIGMAIL, true);
  });
  EXPECT_EQ(rc, wxID_OK);
  std::vector<std::string> mails = OutboxMails();
  // Mails come in this fixed order, not the order the boxes were ticked, and all go for the chosen
  // user.
  std::vector<std::string> want = {
      CommandMail("crew1", "Subject: SMS\n\nsms crew1:ZH%881612345678\n"),
      CommandMail("crew1", "Subject: move 75\n\nmove 75\n"),
      CommandMail("crew1", "Subject: size 75\n\nsize 75\n"),
      CommandMail("crew1", "Subject: purge inbox\n\npurge inbox\n"),
      CommandMail("crew1", "Subject: purge bigmail\n\npurge bigmail\n"),
      CommandMail("crew1", "Subject: purge 300\n\npurge 300\n"),
      CommandMail("crew1", "Subject: sync\n\nsync\n"),
  };
  EXPECT_EQ(mails, want);
  EXPECT_EQ(TestEnv::StoredSetting("/MailFilter/cutoffsize"), "75");
  EXPECT_EQ(TestEnv::StoredSetting("/MailFilter/outcutoffsize"), "500");
  EXPECT_EQ(TestEnv::StoredSetting("/MailFilter/smssatnum"), "881612345678") << "digits only";
  // The single network entry is stored as 0.
  EXPECT_EQ(TestEnv::StoredSetting("/MailFilter/smssattype"), "0");
  EXPECT_EQ(HeldIds(), std::vector<wxString>{"h-2"}) << "only the account's held mails are dropped locally";
}

TEST_F(MailFilterDlgTest, MoveAloneAlsoSetsTheInBoundSizeAndDisableSendsOffUnchecked) {
  int rc = Run([](wxDialog* d) {
    // With only the move box ticked, OK queues a move and also a size command with the remembered
    // in-bound size.
    Tick(d, F::ID_CHECKBOX_MOVETOINBOX, true);
    // The first SMS button turns SMS off whatever text is in the number field.
    Choose(d, F::ID_RADIOBOX_SMS, 0);
    TypeText(d, F::ID_TEXTCTRL_SATNUM, "not a number");
  });
  EXPECT_EQ(rc, wxID_OK);
  std::vector<std::string> want = {CommandMail("skipper", "Subject: SMS\n\nsms off\n"),
                                   CommandMail("skipper", "Subject: move 50\n\nmove 50\n"),
                                   CommandMail("skipper", "Subject: size 50\n\nsize 50\n")};
  EXPECT_EQ(OutboxMails(), want);
  EXPECT_EQ(TestEnv::StoredSetting("/MailFilter/cutoffsize"), "50");
  EXPECT_EQ(TestEnv::StoredSetting("/MailFilter/smssatnum"), "not a number") << "stored as typed";
}

// A size that is not a positive whole number would purge everything on the
// server or hold back every outgoing mail: it is refused, nothing is sent.
TEST_F(MailFilterDlgTest, SizesThatAreNotPositiveWholeNumbersAreRefused) {
  struct Field {
    int tick;
    int field;
    const char* label;
  } fields[] = {
      {F::ID_CHECKBOX_SIZEFILTER, F::ID_COMBOBOX_CUTOFFSIZE, "Set In Bound E-Mail Cutoff Size To:"},
      {F::ID_CHECKBOX_MOVETOINBOX, F::ID_COMBOBOX_CUTOFFSIZE, "Set In Bound E-Mail Cutoff Size To:"},
      {F::ID_CHECKBOX_OUTSIZEFILTER, F::ID_COMBOBOX_OUTCUTOFFSIZE, "Set Out Bound E-Mail Cutoff Size To:"},
      {F::ID_CHECKBOX_PURGEBYSIZE, F::ID_COMBOBOX_PURGECUTOFF, "Purge E-Mails Larger Than:"},
  };
  const std::string settingsBefore = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  // Four rows times six values: empty, letters, zero, negative, a unit suffix, and 2097152, one
  // above the maximum of 2097151.
  for (const Field& f : fields)
    for (const char* typed : {"", "abc", "0", "-5", "12kb", "2097152"}) {
      SCOPED_TRACE(wxString::Format("%s \"%s\"", f.label, typed).ToStdString());
      size_t boxes = driver->Boxes().size();
      int rc = Run([&](wxDialog* d) {
        Tick(d, F::ID_CHECKBOX_PURGEINBOX, true);  // a valid action that must not go out either
        TypeText(d, f.field, typed);
        // The row's own box is ticked after typing, so it is on even where typing ticked another
        // box; the move row shares the in-bound field.
        Tick(d, f.tick, true);
      });
      EXPECT_EQ(rc, wxID_CANCEL);
      EXPECT_TRUE(stayedOpen);
      ASSERT_EQ(driver->Boxes().size(), boxes + 1);
      EXPECT_EQ(driver->Boxes().back(),
                wxString::Format("Message|Please enter the size for \"%s\" as a whole number of Kb from 1 to "
                                 "2097151.",
                                 f.label));
      // No mail goes out, not even the valid purge.
      EXPECT_TRUE(OutboxMails().empty());
    }
  // After all twenty-four refusals the settings file is still unchanged.
  EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), settingsBefore);
}

TEST_F(MailFilterDlgTest, InvalidSmsNumbersAreNamedAndNothingIsQueued) {
  // Separators are dropped before the check and in the message, but a letter stays. Eleven digits,
  // or twelve with another prefix, are refused as well.
  struct Case {
    const char* typed;
    const char* message;
  } cases[] = {
      {"8816-12a45678", "Message|881612a45678 is not a valid phone number"},
      {"8816 1234 567", "Message|88161234567 is not a valid Zenthar phone number"},
      {"7716-1234-5678", "Message|771612345678 is not a valid Zenthar phone number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    wxString shown;
    int rc = Run([&](wxDialog* d) {
      Tick(d, F::ID_CHECKBOX_SYNCBIGMAIL, true);
      Choose(d, F::ID_RADIOBOX_SMS, 1);
      TypeText(d, F::ID_TEXTCTRL_SATNUM, c.typed);
      // OK is pressed here so the field can be read after the refusal; Run's own OK follows.
      Press(d, wxID_OK);
      shown = Ctrl<wxTextCtrl>(d, F::ID_TEXTCTRL_SATNUM)->GetValue();
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_EQ(shown, c.typed) << "the field keeps what was typed";
    EXPECT_EQ(driver->Boxes().back(), c.message);
    EXPECT_TRUE(OutboxMails().empty());
  }
  // No case stored a number.
  EXPECT_EQ(TestEnv::StoredSetting("/MailFilter/smssatnum"), "");
}

TEST_F(MailFilterDlgTest, AFullOutboxKeepsTheDialogOpenAndTheHeldListWhole) {
  Held("h-1", "skipper", "900000");
  CInit init;
  // The folder GetInBoxPath names is removed, so writing the queued mail fails.
  const wxString outbox = init.GetInBoxPath().GetPath();
  ASSERT_TRUE(wxRmdir(outbox));
  bool firstTry = false, stillTicked = false;
  driver->Then([&](wxDialog* d) {
    Tick(d, F::ID_CHECKBOX_PURGEBIGMAIL, true);
    Tick(d, F::ID_CHECKBOX_SYNCBIGMAIL, true);
    Press(d, wxID_OK);
    // Read right after the first OK, while the dialog should still be modal with its ticks kept.
    firstTry = d->IsModal();
    stillTicked = Ticked(d, F::ID_CHECKBOX_PURGEBIGMAIL) && Ticked(d, F::ID_CHECKBOX_SYNCBIGMAIL);
    EXPECT_EQ(HeldIds(), std::vector<wxString>{"h-1"}) << "nothing dropped for a request that was not queued";
    // The outbox is back: the second OK sends what is still ticked.
    wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
    Press(d, wxID_OK);
  });
  CMailFilterDlg dialog(nullptr);
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_TRUE(firstTry) << "the dialog stays open";
  EXPECT_TRUE(stillTicked);
  // Exactly one notice, so the second OK raised none.
  EXPECT_EQ(Ctx().Notices(), std::vector<wxString>{"Could not create mail file."});
  std::vector<std::string> want = {CommandMail("skipper", "Subject: purge bigmail\n\npurge bigmail\n"),
                                   CommandMail("skipper", "Subject: sync\n\nsync\n")};
  EXPECT_EQ(OutboxMails(), want);
  // Once both requests are queued, the held list is emptied.
  EXPECT_TRUE(HeldIds().empty());
}

TEST_F(MailFilterDlgTest, CancelWritesAndQueuesNothing) {
  const std::string settingsBefore = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  driver->Then([](wxDialog* d) {
    // A typed size and a ticked purge are both thrown away by Cancel.
    TypeText(d, F::ID_COMBOBOX_CUTOFFSIZE, "100");
    Tick(d, F::ID_CHECKBOX_PURGEINBOX, true);
    Press(d, wxID_CANCEL);
  });
  CMailFilterDlg dialog(nullptr);
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  // Neither a mail nor a settings change comes from Cancel.
  EXPECT_TRUE(OutboxMails().empty());
  EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), settingsBefore);
}

}  // namespace

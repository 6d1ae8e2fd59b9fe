// The crew sub-accounts dialog with its user and broadcast dialogs: what OK
// saves, what lands in the spools at once, and what is refused.
#include "DialogTestUtil.h"
#include "core/Init.h"
#include "dialogs/SubAccountsDlg.h"
#include "dialogs/SubUserInfo.h"
#include "transfer/SubAccounts.h"

#include <wx/dir.h>

namespace {

using S = CSubAccountsDlg;
using SU = CSubUserInfo;

// Fixture: every test starts with main user Skipper, one stored sub-account bosun whose folder
// already holds kept.Mail, and no welcome file set, so a test only gets a welcome mail after it
// calls UseWelcomeFile.
class SubAccountsDlgTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The gateway record is reset to its defaults before the username is set, so nothing left by
    // an earlier test reaches the dialog.
    Reg()->m_Gateway = t_GatewayInfo();
    Reg()->m_Gateway.username = "Skipper";
    Reg()->m_Sat.domain = "sat.example";
    Reg()->m_SubAccounts.welcome = "";
    CInit().AddUser("Skipper", "mainpass");
    CSubAccounts store;
    // The store key is built from the lowercased main user, so the entry is later looked up as
    // "skipper+bosun".
    ASSERT_TRUE(store.Add("skipper", "bosun", "bosunpass"));
    ASSERT_TRUE(store.Write());
    // A folder with a mail already in it lets later tests tell whether an edit, a cancel or a
    // deletion removed the folder.
    wxFileName::Mkdir(SubDir("bosun"), 0700, wxPATH_MKDIR_FULL);
    WriteFileBytes(SubDir("bosun") + "/kept.Mail", "Subject: keep me\n\nbody\n");
  }
  // Sub-account folders lie under the main user's folder in the test environment.
  wxString SubDir(const wxString& sub) { return env->Path("Skipper/" + sub); }
  // Returns a step for the nested user dialog: it fills in the name and password, then presses the
  // dialog's closing button.
  static ModalDriver::Step User(const wxString& name, const wxString& password) {
    return WorkThenPress([=](wxDialog* d) {
      TypeText(d, SU::ID_TEXTCTRL_SUBUSER, name);
      TypeText(d, SU::ID_TEXTCTRL_SUBPASSWORD, password);
    });
  }
  // Opens the dialog, lets `work` use it, then presses `end`.
  int Run(std::function<void(S*)> work, int end = wxID_OK) {
    // The step must be queued before ShowModal, which blocks; `work` can queue further steps for
    // the nested dialogs that its button presses open.
    driver->Then(WorkThenPress([work](wxDialog* d) { work(static_cast<S*>(d)); }, end));
    CSubAccountsDlg dialog(nullptr);
    return dialog.ShowModal();
  }
  static wxListCtrl* List(wxDialog* d) { return Ctrl<wxListCtrl>(d, S::ID_LISTCTRL_SUBUSERS); }
  static void Select(wxDialog* d, const wxString& name) { SelectRow(List(d), name); }
  // A missing folder gives an empty list rather than an error. Only *.Mail files directly in the
  // folder are counted.
  static wxArrayString Mails(const wxString& dir) {
    wxArrayString files;
    if (wxDirExists(dir)) wxDir::GetAllFiles(dir, &files, "*.Mail", wxDIR_FILES);
    return files;
  }
  wxString Stored(const wxString& key) {
    CSubAccounts store;
    store.Read();
    wxString pw;
    return store.Lookup(key, pw) ? pw : wxString("<none>");
  }
};

TEST_F(SubAccountsDlgTest, AddSavesOnOkWelcomesAtOnceAndNeverShowsAPassword) {
  WriteFileBytes(env->Path("welcome.txt"), "Welcome aboard.\n");
  EXPECT_EQ(Run([&](S* d) {
              EXPECT_EQ(Ctrl<wxStaticText>(d, S::ID_STATIC_SUBDOMAIN)->GetLabel(), "+user@sat.example");
              EXPECT_EQ(List(d)->GetItemCount(), 1);
              // The second column masks the password.
              EXPECT_EQ(List(d)->GetItemText(0, 1), "******");
              d->UseWelcomeFile(env->Path("welcome.txt"));
              // Queued before the Add press, because that press opens the user dialog modally and
              // blocks until the step closes it.
              driver->Then([](wxDialog* u) {
                EXPECT_EQ(Ctrl<wxStaticText>(u, SU::ID_STATIC_IDENT)->GetLabel(), "Sub Account for Skipper");
                EXPECT_TRUE(Ctrl<wxTextCtrl>(u, SU::ID_TEXTCTRL_SUBPASSWORD)->HasFlag(wxTE_PASSWORD));
                User("Deckhand", "Ropes123")(u);
              });
              Press(d, S::ID_BUTTON_ADDUSER);
              EXPECT_EQ(List(d)->GetItemCount(), 2);
              for (int r = 0; r < List(d)->GetItemCount(); ++r) EXPECT_EQ(List(d)->GetItemText(r, 1), "******");
              // The welcome mail is there before OK.
              EXPECT_EQ(Mails(SubDir("deckhand")).size(), 1u);
            }),
            wxID_OK);
  // The key joins both names lowercased, so "Deckhand" is stored as "skipper+deckhand".
  EXPECT_EQ(Stored("skipper+deckhand"), "Ropes123");
  // The welcome file's path is kept in the settings once OK is pressed.
  EXPECT_EQ(TestEnv::StoredSetting("/SubAccounts/welcome"), env->Path("welcome.txt"));
  wxArrayString mails = Mails(SubDir("deckhand"));
  ASSERT_EQ(mails.size(), 1u);
  std::string mail = ReadFileBytes(mails[0]);
  EXPECT_NE(mail.find("To: skipper+deckhand@sat.example"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: Welcome"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Welcome aboard."), std::string::npos) << mail;
}

// The dialog opened on a list that was damaged (here cut short inside an
// entry, and set aside by the reading) lists what was read whole, and says
// above the list, before OK saves it, that the list was damaged, where its
// copy is and which accounts it could not read: the one whose name was read
// without the rest of its entry, and the one after it whose name was lost.
// OK then saves the list as shown. A whole list shows no such notice.
TEST_F(SubAccountsDlgTest, ADamagedListIsSaidWithItsCopyAndTheAccountsItCouldNotReadBeforeOkSaves) {
  {
    // The stored order becomes bosun, cook, mate; the cut below depends on this order.
    CSubAccounts store;
    ASSERT_TRUE(store.Read());
    ASSERT_TRUE(store.Add("skipper", "cook", "cookpass"));
    ASSERT_TRUE(store.Add("skipper", "mate", "matepass"));
    ASSERT_TRUE(store.Write());
  }
  // The text of the window that speaks of damage, as the user reads it; null: none does.
  auto notice = [](wxWindow* d) -> wxStaticText* {
    for (wxWindow* w : d->GetChildren()) {
      wxStaticText* t = wxDynamicCast(w, wxStaticText);
      if (t && t->GetLabel().Contains("damaged")) return t;
    }
    return nullptr;
  };
  // A first run on the whole list, cancelled, checks that no notice appears when nothing is
  // damaged.
  EXPECT_EQ(Run([&](S* d) { EXPECT_EQ(notice(d), nullptr); }, wxID_CANCEL), wxID_CANCEL);

  // Stored in order: bosun, cook, mate; cut inside cook's password.
  const wxString list = CSubAccounts().GetSubAccFilePath().GetFullPath();
  const std::string bytes = ReadFileBytes(list);
  std::string key;
  // The search pattern puts a zero byte before each character of the key, matching how the key's
  // characters lie in the file's bytes.
  for (char ch : std::string("skipper+cook")) key += std::string(1, '\0') + ch;
  const size_t at = bytes.find(key);
  ASSERT_NE(at, std::string::npos);
  // Keeping 3 bytes past cook's key leaves its name readable but cuts its password, and loses
  // mate's entry entirely.
  ASSERT_TRUE(WriteFileBytes(list, bytes.substr(0, at + key.size() + 3)));
  const wxString copy = list + ".damaged";
  EXPECT_EQ(Run([&](S* d) {
              wxStaticText* said = notice(d);
              ASSERT_NE(said, nullptr) << "the dialog does not say the list was damaged";
              EXPECT_TRUE(said->IsShownOnScreen());
              // The notice must lie inside the client area, so a long label that would be cut off
              // fails the test.
              EXPECT_TRUE(d->GetClientRect().Contains(said->GetRect())) << "the notice is cut off";
              wxString text = said->GetLabel();
              // Line breaks from wrapping are turned into spaces so each expected sentence can be
              // matched whole.
              text.Replace("\n", " ");
              for (const wxString& part :
                   {wxString::Format("The sub-account list %s was damaged and set aside as %s.", list, copy),
                    wxString("Accounts it could not read: skipper+cook (the rest of its entry was lost), and 1 "
                             "more whose name was lost."),
                    wxString::Format("is held in %s.", CInit().GetTmpPath().GetPath()),
                    wxString("OK saves the list as it is shown and ends that hold")})
                EXPECT_TRUE(text.Contains(part)) << part << "\n" << text;
              // Only bosun was read whole; cook and mate are reported and not listed.
              EXPECT_EQ(List(d)->GetItemCount(), 1);
              EXPECT_EQ(List(d)->GetItemText(0, 0), "bosun");
              // Nothing is saved before OK.
              EXPECT_FALSE(wxFileExists(list));
              EXPECT_TRUE(wxFileExists(copy));
            }),
            wxID_OK);
  CSubAccounts saved;
  EXPECT_TRUE(saved.Read());
  // The saved list reads back without damage and holds only the shown entry.
  EXPECT_FALSE(saved.Damaged());
  const wxArrayString keys = saved.GetKeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], "skipper+bosun");
}

TEST_F(SubAccountsDlgTest, CancelKeepsTheStoreButNotTheWelcomeAlreadyDelivered) {
  WriteFileBytes(env->Path("welcome.txt"), "Hi.\n");
  EXPECT_EQ(Run(
                [&](S* d) {
                  d->UseWelcomeFile(env->Path("welcome.txt"));
                  driver->Then(User("cook", "galley99"));
                  Press(d, S::ID_BUTTON_ADDUSER);
                },
                wxID_CANCEL),
            wxID_CANCEL);
  // Cancel leaves cook out of the store, but the welcome mail written when cook was added stays in
  // cook's folder.
  EXPECT_EQ(Stored("skipper+cook"), "<none>");
  EXPECT_EQ(Mails(SubDir("cook")).size(), 1u);
}

TEST_F(SubAccountsDlgTest, NamesThatCannotBeAFolderOrKeyAreRefusedInTheUserDialog) {
  // Each name either breaks out of a folder path, holds a key separator or bracket, or is
  // reserved.
  for (const char* bad : {"../x", "a/b", "a=b", "[x]", "a+b", "postmaster"}) {
    SCOPED_TRACE(bad);
    // The count taken before each run proves that every bad name raises a new box.
    size_t before = driver->Boxes().size();
    Run([&](S* d) {
      driver->Then(User(bad, "goodpass1"));
      Press(d, S::ID_BUTTON_ADDUSER);
    });
    ASSERT_GT(driver->Boxes().size(), before);
    EXPECT_NE(driver->Boxes().back().Find("cannot be used"), wxNOT_FOUND) << driver->Boxes().back();
  }
  CSubAccounts store;
  store.Read();
  // After all the refusals, the store still holds only bosun.
  EXPECT_EQ(store.GetKeys(), wxArrayString(1, "skipper+bosun"));
}

TEST_F(SubAccountsDlgTest, EditKeepsAnEntryWhoseNewNameIsTakenAndKeepsTheMailOfAnUnrenamedOne) {
  CSubAccounts store;
  store.Read();
  ASSERT_TRUE(store.Add("skipper", "cook", "galley99"));
  ASSERT_TRUE(store.Write());
  Run([&](S* d) {
    Select(d, "cook");
    driver->Then([](wxDialog* u) {
      // The edit dialog opens filled with the stored password of the selected entry.
      EXPECT_EQ(Ctrl<wxTextCtrl>(u, SU::ID_TEXTCTRL_SUBPASSWORD)->GetValue(), "galley99");
      // Renaming cook to bosun collides with the existing entry and must be refused.
      User("bosun", "galley99")(u);
    });
    Press(d, S::ID_BUTTON_EDITUSER);
    // The box text is compared exactly, trailing space included.
    EXPECT_EQ(driver->Boxes().back(), "Message|User already exists. ");
    EXPECT_EQ(List(d)->GetItemCount(), 2);
    // A new password under the same name: the sub-account's folder stays.
    Select(d, "bosun");
    driver->Then(User("bosun", "newbosun1"));
    Press(d, S::ID_BUTTON_EDITUSER);
  });
  EXPECT_EQ(Stored("skipper+cook"), "galley99");
  EXPECT_EQ(Stored("skipper+bosun"), "newbosun1");
  // A password-only edit keeps the sub-account's folder and its mail.
  EXPECT_TRUE(wxFileExists(SubDir("bosun") + "/kept.Mail"));
}

TEST_F(SubAccountsDlgTest, DeletedFoldersGoOnlyOnOkAndNotWhileATransferRuns) {
  // With a transfer marked as running, OK must refuse to remove folders.
  Ctx().transferActive = true;
  EXPECT_EQ(Run([&](S* d) {
              Select(d, "bosun");
              Press(d, S::ID_BUTTON_DELUSER);
              // Running the update-UI handlers makes the checkbox's enabled state reflect the
              // deletion before it is checked.
              d->UpdateWindowUI(wxUPDATE_UI_RECURSE);
              EXPECT_FALSE(d->FindWindow(S::ID_CHECKBOX_SUBUSERS_DEL)->IsEnabled()) << "greyed after a deletion";
            }),
            wxID_CANCEL);
  // The refusal box is shown and the dialog ends with cancel; the folder and the stored entry both
  // stay.
  EXPECT_EQ(driver->Boxes().back(), "Message|Previous transfer in progress. Try again later");
  EXPECT_TRUE(wxFileExists(SubDir("bosun") + "/kept.Mail"));
  EXPECT_EQ(Stored("skipper+bosun"), "bosunpass");

  Ctx().transferActive = false;
  EXPECT_EQ(Run([&](S* d) {
              Select(d, "bosun");
              Press(d, S::ID_BUTTON_DELUSER);
              // Deletion only marks the folder, which is removed when OK is pressed.
              EXPECT_TRUE(wxDirExists(SubDir("bosun"))) << "nothing is removed before OK";
            }),
            wxID_OK);
  EXPECT_FALSE(wxDirExists(SubDir("bosun")));
  EXPECT_EQ(Stored("skipper+bosun"), "<none>");
}

// A sub-account deleted and added again before OK exists when the store is
// saved: its folder, with the welcome just written there, stays.
TEST_F(SubAccountsDlgTest, AFolderOfASubAccountAddedAgainIsNotRemoved) {
  WriteFileBytes(env->Path("welcome.txt"), "Welcome back.\n");
  EXPECT_EQ(Run([&](S* d) {
              d->UseWelcomeFile(env->Path("welcome.txt"));
              Select(d, "bosun");
              Press(d, S::ID_BUTTON_DELUSER);
              // Adding bosun again after deleting it must cancel the pending removal of its
              // folder.
              driver->Then(User("bosun", "bosunpass2"));
              Press(d, S::ID_BUTTON_ADDUSER);
            }),
            wxID_OK);
  EXPECT_EQ(Stored("skipper+bosun"), "bosunpass2");
  // Two mails are left in the folder: kept.Mail and the new welcome.
  EXPECT_EQ(Mails(SubDir("bosun")).size(), 2u) << "the kept mail and the welcome";
}

TEST_F(SubAccountsDlgTest, ImportKeepsTheGoodRowsAndNamesTheBadOnes) {
  WriteFileBytes(env->Path("crew.csv"), "\"cook\",\"galley99\"\nnocomma\nmate , matepass\na/b,x1234567\n");
  Run([&](S* d) {
    d->ImportFile(env->Path("crew.csv"));
    EXPECT_EQ(List(d)->GetItemCount(), 3);
  });
  ASSERT_FALSE(driver->Boxes().empty());
  const wxString report = driver->Boxes().back();
  EXPECT_NE(report.Find("line 2"), wxNOT_FOUND) << report;
  EXPECT_NE(report.Find("line 4"), wxNOT_FOUND) << report;
  EXPECT_EQ(report.Find("line 1"), wxNOT_FOUND) << report;
  EXPECT_EQ(Stored("skipper+cook"), "galley99");
  EXPECT_EQ(Stored("skipper+mate"), "matepass");
}

TEST_F(SubAccountsDlgTest, BroadcastReachesEverySubAccountOfTheMainUser) {
  CSubAccounts store;
  store.Read();
  ASSERT_TRUE(store.Add("skipper", "cook", "galley99"));
  ASSERT_TRUE(store.Write());
  Run([&](S* d) {
    // The broadcast dialog's step is queued before the press that opens it.
    driver->Then([](wxDialog* b) {
      TypeText(b, CBroadcastDlg::ID_TEXTCTRL_SUBJECT, "Watch rota");
      TypeText(b, CBroadcastDlg::ID_TEXTCTRL_MSG, "Cook takes the first watch.\nBosun the second.");
      Press(b, wxID_OK);
    });
    Press(d, S::ID_BUTTON_BROADCAST);
  });
  // Each sub-account's folder is searched for the mail with the broadcast subject, since bosun's
  // folder also holds kept.Mail.
  for (const char* sub : {"bosun", "cook"}) {
    SCOPED_TRACE(sub);
    wxArrayString mails = Mails(SubDir(sub));
    std::string found;
    for (const wxString& m : mails) {
      std::string text = ReadFileBytes(m);
      if (text.find("Subject: Watch rota") != std::string::npos) found = text;
    }
    ASSERT_FALSE(found.empty());
    EXPECT_NE(found.find("Cook takes the first watch.\nBosun the second."), std::string::npos);
  }
}

TEST_F(SubAccountsDlgTest, ABroadcastSubjectStaysOnItsHeaderLine) {
  Run([&](S* d) {
    driver->Then([](wxDialog* b) {
      // A line break in the subject would start a new header line.
      TypeText(b, CBroadcastDlg::ID_TEXTCTRL_SUBJECT, "Watch rota\r\nBcc: all@shore.example");
      TypeText(b, CBroadcastDlg::ID_TEXTCTRL_MSG, "Body.");
      Press(b, wxID_OK);
    });
    Press(d, S::ID_BUTTON_BROADCAST);
  });
  std::string text;
  for (const wxString& m : Mails(SubDir("bosun")))
    if (!m.EndsWith("kept.Mail")) text = ReadFileBytes(m);
  // The break becomes a space, and the exact header order shows that no Bcc header was added.
  EXPECT_NE(text.find("\nSubject: Watch rota Bcc: all@shore.example\nX-Mailer: Tallora\n\nBody.\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
}

// Typed text reaches the crew as UTF-8 and says so: the broadcast's subject in
// an encoded word, its body declared; a welcome file's text likewise, and a
// plain ASCII message keeps its old bytes.
TEST_F(SubAccountsDlgTest, TypedTextReachesTheCrewAsDeclaredUtf8) {
  // The welcome text holds a UTF-8 character, written as raw bytes.
  WriteFileBytes(env->Path("welcome.txt"), "Willkommen an Bord, K\xC3\xBC" "che.\n");
  Run([&](S* d) {
    driver->Then([](wxDialog* b) {
      TypeText(b, CBroadcastDlg::ID_TEXTCTRL_SUBJECT, wxString::FromUTF8("Men\xC3\xBC"));
      TypeText(b, CBroadcastDlg::ID_TEXTCTRL_MSG, wxString::FromUTF8("Caf\xC3\xA9 at four."));
      Press(b, wxID_OK);
    });
    Press(d, S::ID_BUTTON_BROADCAST);
    d->UseWelcomeFile(env->Path("welcome.txt"));
    driver->Then(User("cook", "galley99"));
    Press(d, S::ID_BUTTON_ADDUSER);
  });
  // Both the broadcast and the welcome must carry these headers before the body.
  const std::string declared =
      "X-Mailer: Tallora\nMIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
      "Content-Transfer-Encoding: 8bit\n\n";
  std::string broadcast;
  for (const wxString& m : Mails(SubDir("bosun")))
    if (!m.EndsWith("kept.Mail")) broadcast = ReadFileBytes(m);
  // The subject is written as a base64 encoded word, and the body keeps its UTF-8 bytes.
  EXPECT_NE(broadcast.find("\nSubject: =?UTF-8?B?TWVuw7w=?=\n" + declared + "Caf\xC3\xA9 at four.\n"),
            std::string::npos)
      << broadcast;
  wxArrayString welcome = Mails(SubDir("cook"));
  ASSERT_EQ(welcome.size(), 1u);
  std::string text = ReadFileBytes(welcome[0]);
  EXPECT_NE(text.find("\nSubject: Welcome\n" + declared + "Willkommen an Bord, K\xC3\xBC" "che.\n"),
            std::string::npos)
      << text;
}

TEST_F(SubAccountsDlgTest, DeleteAllAsksFirstAndNoAnswerKeepsEverything) {
  // The confirm box is answered No, so nothing may be deleted.
  driver->SetBoxReply(wxID_NO);
  Run([&](S* d) {
    Press(d, S::ID_BUTTON_DELALL);
    EXPECT_EQ(List(d)->GetItemCount(), 1);
  });
  // The question names the main user, trailing space included.
  EXPECT_EQ(driver->Boxes().back(), "Confirm|Delete all sub accounts for Skipper? ");
  EXPECT_EQ(Stored("skipper+bosun"), "bosunpass");
  // Answered Yes, delete-all removes bosun once the dialog's default OK is pressed.
  driver->SetBoxReply(wxID_YES);
  Run([&](S* d) { Press(d, S::ID_BUTTON_DELALL); });
  EXPECT_EQ(Stored("skipper+bosun"), "<none>");
}

}  // namespace

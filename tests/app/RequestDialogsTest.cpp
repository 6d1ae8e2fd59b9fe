// The main window's request commands: each opens its dialog, and OK leaves
// its command mails, settings and data files, or reaches the provider (on
// 127.0.0.1) with a password request whose result reaches the log pane.
#include "AppTestUtil.h"
#include "core/Bytes.h"
#include "core/Init.h"
#include "core/LogMon.h"
#include "core/Scrambler.h"
#include "dialogs/BigMailDlg.h"
#include "dialogs/ChangeEmailofRecordonServerDlg.h"
#include "dialogs/ChangePasswordDlg.h"
#include "dialogs/FileTransferControlDlg.h"
#include "dialogs/RecoverLostPasswordDlg.h"
#include "dialogs/RemoteMailAccess.h"
#include "dialogs/RemoteMailAccessEdit.h"
#include "peers/TestProvider.h"
#include "settings/MailFilterDlg.h"
#include "settings/PasswordDLG.h"
#include "support/LogPane.h"
#include "transfer/MailBot.h"
#include "transfer/RemoteMailAccounts.h"
#include "transfer/RobotTestUtil.h"

#include <wx/listctrl.h>

namespace {

// Fixture for the request-command tests. Each test starts from robot settings with two users,
// crew1 and skipper. Its ModalDriver answers modal dialogs in the order the handlers were queued
// with Then.
class RequestDialogsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The driver is made after ShellTest::SetUp and before any test calls MakeFrame, so every
    // dialog the frame opens finds a handler queue.
    driver.reset(new ModalDriver);
    RobotSettings(*env);
    CInit init;
    // Users are added in this order, and tests pick crew1 by choice index 0, so the order matters
    // to them.
    init.AddUser("crew1", "old-pass1");
    init.AddUser("skipper", "secret");
  }
  void TearDown() override {
    if (mon) {
      mon->Shutdown();
      // It posts to the window that goes next: it is gone first.
      EXPECT_TRUE(LogPane::WaitStopped());
    }
    // The driver is released only after ShellTest::TearDown has run.
    ShellTest::TearDown();
    driver.reset();
  }
  // The log pane follows the application log, as the program's own monitor does.
  void FollowLog() { mon = new CLogMon(frame, 20); }
  // Reads the frame's log text control as it is now, so callers poll it with Pump rather than
  // reading it once.
  wxString Pane() { return frame->GetLogText()->GetValue(); }
  // Every message box shown, whichever hook answered it.
  std::vector<wxString> Boxes() {
    // Boxes answered by the driver come first, then those the fallback hook caught, each in the
    // order it was shown.
    std::vector<wxString> all = driver->Boxes();
    for (const wxString& b : fallback->Shown()) all.push_back(b);
    return all;
  }
  bool WaitRequestEnd() {
    // Both conditions must hold: no request is current, and the start tool is enabled again. A
    // request that cleared itself but still held the start guard would keep this waiting until
    // kPatienceMs ran out.
    return Pump(kPatienceMs, [this] { return frame->GetCurrentRequest() == 0 && frame->GetToolBar()->GetToolEnabled(ID_TOOL_START); });
  }

  std::unique_ptr<ModalDriver> driver;
  // Stays null unless FollowLog ran, so TearDown shuts down a monitor only for tests that followed
  // the log.
  CLogMon* mon = nullptr;
};

// For every command in the table, exactly one dialog opens, with that title and the frame as its
// parent. Cancelling each one leaves no outbox mail and no current request.
TEST_F(RequestDialogsTest, EachCommandOpensItsDialogWithItsTitle) {
  MakeFrame();
  struct Case {
    int command;
    const char* title;
  } cases[] = {
      {ID_MENUITEM_FILTERS_CONFIGURE, "Server Side Mail Filtering"},
      {ID_MENUITEM_FILTERS_MANAGEBIGMAIL, "BigMail - All requests will be processed after the next email session"},
      {ID_TOOL_BIGMAIL, "BigMail - All requests will be processed after the next email session"},
      {ID_MENUITEM_OPTIONS_FETCHMAIL, "Remote Mail Access"},
      {ID_MENUITEM_PASSWORD_CHANGE, "Change Password"},
      {ID_MENUITEM_PASSWORD_RECOVER, "Recover Lost Password"},
      {ID_MENUITEM_PASSWORD_CHANGE_EMAIL, "Change Email of Record on Server"},
  };
  for (const Case& c : cases) {
    // The count is taken before the command, so the ASSERT checks that this command added exactly
    // one dialog.
    size_t before = driver->Shown().size();
    wxWindow* parent = nullptr;
    driver->Then([&](wxDialog* d) {
      parent = d->GetParent();
      Press(d, wxID_CANCEL);
    });
    Command(frame, c.command);
    ASSERT_EQ(driver->Shown().size(), before + 1) << c.title;
    EXPECT_EQ(driver->Shown().back(), c.title);
    EXPECT_EQ(parent, frame) << c.title;
  }
  EXPECT_TRUE(OutboxMails().empty()) << "Cancel queues nothing";
  EXPECT_EQ(frame->GetCurrentRequest(), 0) << "and starts nothing";
}

// List columns that have no stored width open as wide as their headings, and
// that width, not a cut-off default, is what closing stores.
TEST_F(RequestDialogsTest, ListColumnsWithoutAStoredWidthFitTheirHeadings) {
  MakeFrame();
  // Keys are listed in column order and name the /ColumnSize/ settings. The open callback shows
  // the dialog modally, so it returns only after the queued handler has pressed Cancel.
  struct Case {
    const char* dialog;
    int list;
    std::vector<const char*> keys;
    std::function<void()> open;
  } cases[] = {
      {"Remote Mail Access (Options, Fetch Remote Mail Control...)", CRemoteMailAccess::ID_REMOTE_MAIL_LISTCTRL,
       {"fm_Enabled", "fm_LocalUser", "fm_ServerType", "fm_Server", "fm_TCPPort", "fm_SSL", "fm_Username",
        "fm_Password"},
       [this] { Command(frame, ID_MENUITEM_OPTIONS_FETCHMAIL); }},
      {"File Transfer (no command opens it)", CFileTransferControlDlg::ID_FILEXFER_LISTCTRL,
       {"xf_Account", "xf_Enabled", "xf_Direction", "xf_XFerImmediately", "xf_Folder", "xf_Mask", "xf_RemoteEmail",
        "xf_Subject", "xf_Archive", "xf_ArchivePath"},
       [this] {
         CFileTransferControlDlg dialog(frame, wxID_ANY, "File Transfer");
         dialog.ShowModal();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    std::vector<wxString> headings;
    std::vector<int> widths, needed;
    driver->Then([&](wxDialog* d) {
      wxListCtrl* list = Ctrl<wxListCtrl>(d, c.list);
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->GetColumnCount(), (int)c.keys.size());
      for (int col = 0; col < list->GetColumnCount(); ++col) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(col, item);
        headings.push_back(item.GetText());
        widths.push_back(list->GetColumnWidth(col));
        // The width a heading needs is measured with the list's own font, so the bounds below hold
        // whatever the font size is.
        needed.push_back(list->GetTextExtent(item.GetText()).x);
      }
      Press(d, wxID_CANCEL);
    });
    c.open();
    ASSERT_EQ(widths.size(), c.keys.size());
    for (size_t col = 0; col < c.keys.size(); ++col) {
      SCOPED_TRACE(headings[col]);
      EXPECT_GE(widths[col], needed[col]) << "the whole heading shows";
      // The upper bound allows 40 pixels of padding over the text extent. For example, a needed
      // width of 60 accepts any stored width from 60 to 100.
      EXPECT_LE(widths[col], needed[col] + 40) << "sized to the heading";
      // After Cancel, the setting holds the width as decimal text. A column 87 wide stores "87".
      EXPECT_EQ(TestEnv::StoredSetting(wxString("/ColumnSize/") + c.keys[col]), wxString::Format("%d", widths[col]));
    }
  }
}

TEST_F(RequestDialogsTest, FilteringOpensBehindTheSettingsLockAndQueuesWithOk) {
  // The settings password is stored only in scrambled form. The frame has to compare a typed
  // password against that form.
  Reg()->m_Gateway.is_password = true;
  Reg()->m_Gateway.set_password = CPasswordScrambler::Process("Harbour7");
  MakeFrame();
  // A wrong settings password: the filtering dialog never opens.
  driver->Then([](wxDialog* prompt) {
    // This differs from "Harbour7" only in case, so the prompt rejects it. The prompt stays open
    // after OK, which is why Cancel is pressed on the same dialog.
    TypeText(prompt, CPasswordDLG::ID_TEXTCTRL_PASSWORD, "harbour7");
    Press(prompt, wxID_OK);
    Press(prompt, wxID_CANCEL);
  });
  Command(frame, ID_MENUITEM_FILTERS_CONFIGURE);
  EXPECT_EQ(driver->Shown(), std::vector<wxString>{"Enter Password"});

  // Two handlers are queued: the first answers the password prompt, the second answers the
  // filtering dialog that opens after the prompt accepts.
  driver->Then([](wxDialog* prompt) {
    TypeText(prompt, CPasswordDLG::ID_TEXTCTRL_PASSWORD, "Harbour7");
    Press(prompt, wxID_OK);
  });
  driver->Then([](wxDialog* d) {
    Choose(d, CMailFilterDlg::ID_CHOICE_USERS, 0);  // crew1
    TypeText(d, CMailFilterDlg::ID_COMBOBOX_CUTOFFSIZE, "150");
    TypeText(d, CMailFilterDlg::ID_COMBOBOX_OUTCUTOFFSIZE, "400");
    Press(d, wxID_OK);
  });
  Command(frame, ID_MENUITEM_FILTERS_CONFIGURE);
  EXPECT_EQ(driver->Shown().back(), "Server Side Mail Filtering");
  // Only the incoming cutoff of 150 is put into the command mail. The outgoing cutoff of 400 is
  // only stored as a setting.
  EXPECT_EQ(OutboxMails(), std::vector<std::string>{CommandMail("crew1", "Subject: size 150\n\nsize 150\n")});
  EXPECT_EQ(TestEnv::StoredSetting("/MailFilter/cutoffsize"), "150");
  EXPECT_EQ(TestEnv::StoredSetting("/MailFilter/outcutoffsize"), "400");
}

TEST_F(RequestDialogsTest, BigMailToolRetrievesTheChosenNotices) {
  {
    CMailBot bot;
    for (const char* id : {"ID0-1-X", "ID0-2-X"}) {
      CBigMailObj n;
      n.m_Id = id;
      n.m_IdPart = CBigMailObj::IdPartOf(n.m_Id);
      n.m_To = "crew1";
      n.m_Size = "2000000";
      n.m_Received = wxDateTime::UNow();
      bot.GetBigMails().Add(n);
    }
    ASSERT_TRUE(bot.Write());
  }
  MakeFrame();
  driver->Then([](wxDialog* d) {
    wxListCtrl* list = Ctrl<wxListCtrl>(d, CBigMailDlg::ID_LISTCTRL_BIGMAIL);
    // Row 1 is the second notice added, ID0-2-X. The test expects only that notice to be
    // requested, and ID0-1-X to stay in the store.
    list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Press(d, wxID_OK);
  });
  Command(frame, ID_TOOL_BIGMAIL);
  EXPECT_EQ(OutboxMails(), std::vector<std::string>{CommandMail("crew1", "Subject: ID0-2-X\n\nretrieve\n")});
  CMailBot bot;
  bot.Read();
  ASSERT_EQ(bot.GetBigMails().GetCount(), 1u);
  EXPECT_EQ(bot.GetBigMails()[0].m_Id, "ID0-1-X");
}

TEST_F(RequestDialogsTest, RemoteMailAccessWritesTheMailboxThatBecomesAPollLine) {
  MakeFrame();
  driver->Then([this](wxDialog* d) {
    Tick(d, CRemoteMailAccess::ID_CHECKBOX_FETCHASYNC, true);
    TypeText(d, CRemoteMailAccess::ID_TEXTCTRL_NUMFETCH, "20");
    // This handler is queued while the access dialog is already open, so it answers the edit
    // dialog that the Add button opens next.
    driver->Then([](wxDialog* e) {
      Choose(e, CRemoteMailAccessEdit::ID_REMOTEMAILEDIT_MBOXTYPE_CHOICE, 2);  // POP3-SSL
      TypeText(e, CRemoteMailAccessEdit::ID_TEXTCTRL_SERVER, "pop.shore.example");
      TypeText(e, CRemoteMailAccessEdit::ID_TEXTCTRL_REMOTEUSER, "jo");
      TypeText(e, CRemoteMailAccessEdit::ID_TEXTCTRL_REMOTEPASSWORD, "shore-pw");
      Press(e, wxID_OK);
    });
    Press(d, CRemoteMailAccess::ID_ADD_REMOTEMAIL_BUTTON);
    Press(d, wxID_OK);
  });
  Command(frame, ID_MENUITEM_OPTIONS_FETCHMAIL);
  // A fresh store shows only what the dialog saved. Choice index 2 gives port 995 and the trailing
  // ssl, and the first user, crew1, is the local recipient.
  CRemoteMailAccounts store;
  EXPECT_EQ(store.Format(),
            "poll pop.shore.example protocol POP3 port 995 username \"jo\" password \"shore-pw\" to "
            "crew1@sat.example ssl\n");
  EXPECT_TRUE(store.m_bAsynchronous);
  EXPECT_EQ(store.m_nMaxMessages, 20);
}

TEST_F(RequestDialogsTest, EmailOfRecordIsQueuedAndAFullOutboxReopensTheDialog) {
  MakeFrame();
  const wxString outbox = CInit().GetInBoxPath().GetPath();
  // With this directory gone the command mail cannot be written. That makes the first OK fail and
  // the dialog reopen.
  ASSERT_TRUE(wxRmdir(outbox));
  wxString reopened;
  driver->Then([](wxDialog* d) {
    TypeText(d, CChangeEmailofRecordonServerDlg::ID_TEXTCTRL_CURPW, "secret");
    TypeText(d, CChangeEmailofRecordonServerDlg::ID_TEXTCTRL_NEWEMAIL, "jo@home.example");
    Press(d, wxID_OK);
  });
  // The request could not be queued: the dialog opens again with what was typed.
  driver->Then([&](wxDialog* d) {
    reopened = Ctrl<wxChoice>(d, CChangeEmailofRecordonServerDlg::ID_CHOICE_ACCOUNT)->GetStringSelection() + " " +
               Ctrl<wxTextCtrl>(d, CChangeEmailofRecordonServerDlg::ID_TEXTCTRL_NEWEMAIL)->GetValue();
    // The directory is made again before the second OK, so that attempt can queue the mail.
    wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
    Press(d, wxID_OK);
  });
  Command(frame, ID_MENUITEM_PASSWORD_CHANGE_EMAIL);
  EXPECT_EQ(reopened, "skipper jo@home.example");
  std::string scrambled;
  // Each space in the scrambled password is replaced by "@@@@@@" in the expected subject. For
  // example, "a b" becomes "a@@@@@@b".
  for (char c : WxToBytes(CPasswordScrambler::Process("secret"))) scrambled += c == ' ' ? "@@@@@@" : std::string(1, c);
  EXPECT_EQ(OutboxMails(), std::vector<std::string>{CommandMail(
                               "skipper", "Subject: chem DEALER skipper jo@home.example " + scrambled + "\n")});
  // The failure box from the first attempt may arrive after Command returns, so the test waits for
  // it before comparing.
  Pump(kPatienceMs, [this] { return !Boxes().empty(); });
  EXPECT_EQ(Boxes(), std::vector<wxString>{"Message|Could not create mail file."});
}

TEST_F(RequestDialogsTest, PasswordRequestsReachTheProviderAndTheirResultTheLogPane) {
  TestProvider server;
  server.UseForSessions(5, 5);
  server.AddAccount("crew1", "old-pass1");
  MakeFrame();
  // The log is followed before the command, so the pane can receive the request's result as the
  // request finishes.
  FollowLog();
  driver->Then([](wxDialog* d) {
    Choose(d, CChangePasswordDlg::ID_CHOICE_ACCOUNT, 0);  // crew1
    TypeText(d, CChangePasswordDlg::ID_TEXTCTRL_CURPW, "old-pass1");
    TypeText(d, CChangePasswordDlg::ID_TEXTCTRL_NEWPW, "new-pass1");
    TypeText(d, CChangePasswordDlg::ID_TEXTCTRL_NEWNEWPW, "new-pass1");
    Press(d, wxID_OK);
  });
  Command(frame, ID_MENUITEM_PASSWORD_CHANGE);
  // This is checked right after Command returns, while the request runs, before WaitRequestEnd
  // waits for the guard to be released.
  EXPECT_FALSE(frame->GetToolBar()->GetToolEnabled(ID_TOOL_START)) << "the request holds the start guard";
  ASSERT_TRUE(WaitRequestEnd());
  TestProvider::PasswordChange pc = server.LastPasswordChange();
  EXPECT_EQ(pc.account, "crew1");
  EXPECT_EQ(pc.oldPassword, "old-pass1");
  EXPECT_EQ(pc.newPassword, "new-pass1");
  EXPECT_EQ(server.ReceivedOn(0).compare(0, 5, "chpw "), 0);
  EXPECT_EQ(server.Password("crew1"), "new-pass1");
  EXPECT_TRUE(Pump(kPatienceMs, [this] { return Pane().Contains("Password succesfully changed."); })) << Pane();
  // The pane must show the result without the new password appearing in it.
  EXPECT_FALSE(Pane().Contains("new-pass1"));

  driver->Then([](wxDialog* d) { Press(d, wxID_OK); });  // the main account is chosen
  Command(frame, ID_MENUITEM_PASSWORD_RECOVER);
  ASSERT_TRUE(WaitRequestEnd());
  // This is the second connection. The recover request names the tier-1 dealer from the settings
  // and the main account, skipper.
  EXPECT_EQ(server.ReceivedOn(1), "rcpw " + WxToBytes(Reg()->GetCopy().m_Agent.Tier1Dealer) + " skipper\r\n");
}

TEST_F(RequestDialogsTest, APasswordRequestWaitsForARunningTransfer) {
  TestProvider server;
  server.UseForSessions(5, 5);
  MakeFrame();
  // The guard is taken as a transfer would take it, so the recover request finds a transfer
  // already running.
  ASSERT_TRUE(frame->OnToolStartClickPremble());  // a transfer holds the start guard
  driver->Then([](wxDialog* d) { Press(d, wxID_OK); });
  Command(frame, ID_MENUITEM_PASSWORD_RECOVER);
  Pump(kPatienceMs, [this] { return !Boxes().empty(); });
  EXPECT_EQ(Boxes(), std::vector<wxString>{"Message|Previous transfer in progress. Try again later"});
  // The request is refused before any connection to the provider is opened.
  EXPECT_EQ(server.Connections(), 0);
  // Releases the start guard taken above.
  frame->TransferDoneCleanUp();
}

}  // namespace

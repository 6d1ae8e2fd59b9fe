// The held large mails: what the list shows, what each action leaves in the
// outbox and in "xmailbot.dat", sorting, column widths and Configure.
#include "DialogTestUtil.h"
#include "core/Init.h"
#include "core/Scrambler.h"
#include "dialogs/BigMailDlg.h"
#include "transfer/RobotHook.h"
#include "settings/MailFilterDlg.h"
#include "settings/PasswordDLG.h"

namespace {

using B = CBigMailDlg;

const std::vector<Notice> kThree = {
    {"ID0-30-X", "crew2", "a@shore.example", "1200", "Mon, 2 Mar 2009", "b"},
    {"ID0-05-X", "crew1", "c@shore.example", "900", "Mon, 2 Mar 2009", "a"},
    {"ID0-17-X", "crew3", "b@shore.example", "abc", "Mon, 2 Mar 2009", "c"},
};

class BigMailDlgTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    RobotSettings(*env);
  }
  // Opens the dialog; `work` drives it and ends it. Returns what ShowModal returned.
  int Run(std::function<void(wxDialog*, wxListCtrl*)> work) {
    driver->Then([work](wxDialog* d) { work(d, Ctrl<wxListCtrl>(d, B::ID_LISTCTRL_BIGMAIL)); });
    CBigMailDlg dialog(nullptr);
    dialog.SetAction(B::ACTION_SERVER_DELETE);  // the dialog opens on Retrieve whatever was set
    return dialog.ShowModal();
  }
};

TEST_F(BigMailDlgTest, ShowsTheNoticesAsStoredAndOpensOnRetrieve) {
  AddNotices(kThree);
  std::vector<wxString> headings, firstRow;
  int action = -1;
  int rc = Run([&](wxDialog* d, wxListCtrl* list) {
    for (int c = 0; c < list->GetColumnCount(); ++c) {
      wxListItem col;
      col.SetMask(wxLIST_MASK_TEXT);
      list->GetColumn(c, col);
      headings.push_back(col.GetText());
    }
    for (int c = 0; c < 5; ++c) firstRow.push_back(list->GetItemText(0, c));
    EXPECT_EQ(list->GetItemCount(), 3);
    action = Ctrl<wxRadioBox>(d, B::ID_RADIOBOX_ACTION)->GetSelection();
    Press(d, wxID_CANCEL);
  });
  EXPECT_EQ(rc, wxID_CANCEL);
  EXPECT_EQ(headings, (std::vector<wxString>{"Size", "To", "From", "Date", "Subject"}));
  EXPECT_EQ(firstRow, (std::vector<wxString>{"1200", "crew2", "a@shore.example", "Mon, 2 Mar 2009", "b"}));
  EXPECT_EQ(action, B::ACTION_RETRIEVE);
  EXPECT_TRUE(OutboxMails().empty()) << "Cancel queues nothing";
  EXPECT_EQ(StoredNotices().size(), 3u) << "and drops nothing";
}

// A notice as the robot sends it, its fields UTF-8 header bytes: the list
// shows them as the mail lists show a mail's headers, and the size whole.
TEST_F(BigMailDlgTest, TheRobotsFieldsShowAsTheMailListsShowThemAndTheSizeWhole) {
  InstallMailRobot();
  const wxString mail = env->Path("held.Mail");
  ASSERT_TRUE(WriteFileBytes(mail, "From: mailbot@sat.example\nX-BigMail: 123-4567-89;skipper;Bob L\xC3\xBC" "ders "
                                   "<bob@x.example>;20480000;Mon, 1 Jun 2009;=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"
                                   "Subject: held\n\nheld\n"));
  GetMailRobotHook()->BigMailHook(mail);
  SetMailRobotHook(nullptr);
  ASSERT_EQ(StoredNotices().size(), 1u);
  std::vector<wxString> row;
  bool sizeWhole = false;
  Run([&](wxDialog* d, wxListCtrl* list) {
    ASSERT_EQ(list->GetItemCount(), 1);
    for (int c = 0; c < 5; ++c) row.push_back(list->GetItemText(0, c));
    sizeWhole = list->GetColumnWidth(0) > list->GetTextExtent(row[0]).x;
    Press(d, wxID_CANCEL);
  });
  EXPECT_EQ(row, (std::vector<wxString>{"20480000", "skipper", wxString::FromUTF8("Bob L\xC3\xBC" "ders <bob@x.example>"),
                                        "Mon, 1 Jun 2009", wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F" "e")}));
  EXPECT_TRUE(sizeWhole) << "the size is cut short";
}

TEST_F(BigMailDlgTest, EachActionQueuesItsRequestsAndDropsOnlyTheChosenNotices) {
  struct Case {
    int action;
    const char* body;  // null: nothing is queued
  } cases[] = {{B::ACTION_SERVER_DELETE, "delete"}, {B::ACTION_RETRIEVE, "retrieve"}, {B::ACTION_DROP, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ClearOutbox();
    wxRemoveFile(CMailBot::GetFilePath().GetFullPath());
    Reg()->ResetHighPriorityMesg();
    AddNotices(kThree);
    int rc = Run([&](wxDialog* d, wxListCtrl* list) {
      SelectRows(list, {0, 2});
      Choose(d, B::ID_RADIOBOX_ACTION, c.action);
      Press(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    std::vector<std::string> mails = OutboxMails();
    std::sort(mails.begin(), mails.end());
    if (c.body) {
      std::vector<std::string> want = {
          CommandMail("crew2", std::string("Subject: ID0-30-X\n\n") + c.body + "\n"),
          CommandMail("crew3", std::string("Subject: ID0-17-X\n\n") + c.body + "\n"),
      };
      std::sort(want.begin(), want.end());
      EXPECT_EQ(mails, want);
    } else {
      EXPECT_TRUE(mails.empty());
    }
    EXPECT_EQ(StoredNotices(), std::vector<wxString>{"ID0-05-X crew1"});
    // Retrieve is urgent: it marks the next session as carrying a high-priority request.
    EXPECT_EQ(TestEnv::StoredSetting("/Misc/hiprioritymsg", "0"), c.action == B::ACTION_RETRIEVE ? "1" : "0");
  }
}

TEST_F(BigMailDlgTest, OneRequestPerIdentifierForTheLowerRowAndLateNoticesSurvive) {
  AddNotices({{"ID0-1-X", "crew1", "a@x", "10", "d", "s"}, {"ID0-1-X", "crew2", "a@x", "10", "d", "s"}});
  int rc = Run([&](wxDialog* d, wxListCtrl* list) {
    Press(d, B::ID_BUTTON_SELECTALL);
    EXPECT_EQ(SelectedRows(list), (std::vector<long>{0, 1}));
    // The transfer thread records a new notice while the dialog is open.
    AddNotices({{"ID0-2-X", "crew1", "b@x", "20", "d", "late"}});
    Press(d, wxID_OK);
  });
  EXPECT_EQ(rc, wxID_OK);
  EXPECT_EQ(OutboxMails(), std::vector<std::string>{CommandMail("crew2", "Subject: ID0-1-X\n\nretrieve\n")});
  EXPECT_EQ(StoredNotices(), (std::vector<wxString>{"ID0-1-X crew1", "ID0-2-X crew1"}));
}

TEST_F(BigMailDlgTest, NoSelectionOrNoNoticesQueueNothing) {
  AddNotices(kThree);
  Run([](wxDialog* d, wxListCtrl* list) {
    Press(d, B::ID_BUTTON_SELECTALL);
    Press(d, B::ID_BUTTON_UNSELECTALL);
    EXPECT_TRUE(SelectedRows(list).empty());
    Press(d, wxID_OK);
  });
  EXPECT_TRUE(OutboxMails().empty());
  EXPECT_EQ(StoredNotices().size(), 3u);

  wxRemoveFile(CMailBot::GetFilePath().GetFullPath());
  int rows = -1;
  EXPECT_EQ(Run([&](wxDialog* d, wxListCtrl* list) {
              rows = list->GetItemCount();
              Press(d, wxID_OK);
            }),
            wxID_OK);
  EXPECT_EQ(rows, 0);
  EXPECT_TRUE(OutboxMails().empty());
}

// A notice stays in the list until its request is really in the outbox.
TEST_F(BigMailDlgTest, NoticesStayWhenTheirRequestCannotBeQueued) {
  AddNotices(kThree);
  ASSERT_TRUE(wxRmdir(CInit().GetInBoxPath().GetPath()));
  Run([](wxDialog* d, wxListCtrl* list) {
    SelectRows(list, {0, 1});
    Choose(d, B::ID_RADIOBOX_ACTION, B::ACTION_SERVER_DELETE);
    Press(d, wxID_OK);
  });
  EXPECT_EQ(StoredNotices().size(), 3u);
  EXPECT_EQ(Ctx().Notices().size(), 2u);
}

// A received mail that announces nothing leaves the list alone, expired
// notices included: the list shows only those of the last 30 days.
TEST_F(BigMailDlgTest, ExpiredNoticesAreNotShown) {
  AddNotices(kThree);
  {
    CMailBot bot;
    ASSERT_TRUE(bot.Read());
    bot.GetBigMails()[1].m_Received = wxDateTime::UNow() - wxTimeSpan::Days(31);
    ASSERT_TRUE(bot.Write());
  }
  InstallMailRobot();
  WriteFileBytes(env->Path("hello.Mail"), "From: friend@x.example\nSubject: hi\n\nhello\n");
  EXPECT_EQ(GetMailRobotHook()->BigMailHook(env->Path("hello.Mail")), 0);
  SetMailRobotHook(nullptr);
  std::vector<wxString> shown;
  Run([&](wxDialog* d, wxListCtrl* list) {
    for (int i = 0; i < list->GetItemCount(); ++i) shown.push_back(list->GetItemText(i, 1));
    Press(d, wxID_CANCEL);
  });
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<wxString>{"crew2", "crew3"}));
}

// A damaged notice file is set aside when the dialog reads it; the notices
// that could be read stay in the list, whether the dialog is cancelled or not.
TEST_F(BigMailDlgTest, NoticesReadFromADamagedFileAreKept) {
  AddNotices(kThree);
  const wxString path = CMailBot::GetFilePath().GetFullPath();
  std::string bytes = ReadFileBytes(path);
  ASSERT_TRUE(WriteFileBytes(path, bytes.substr(0, bytes.size() - 3)));  // the last record cut short
  int rows = -1;
  Run([&](wxDialog* d, wxListCtrl* list) {
    rows = list->GetItemCount();
    Press(d, wxID_CANCEL);
  });
  EXPECT_EQ(rows, 2);
  EXPECT_TRUE(wxFileExists(path + ".damaged"));
  EXPECT_EQ(StoredNotices(), (std::vector<wxString>{"ID0-30-X crew2", "ID0-05-X crew1"}));

  Run([](wxDialog* d, wxListCtrl* list) {
    if (list->GetItemCount() == 2) SelectRows(list, {0});
    Choose(d, B::ID_RADIOBOX_ACTION, B::ACTION_DROP);
    Press(d, wxID_OK);
  });
  EXPECT_EQ(StoredNotices(), std::vector<wxString>{"ID0-05-X crew1"});
}

// The identifier and recipient come from the server: a line break in them
// must not add lines to the request.
TEST_F(BigMailDlgTest, LineBreaksFromTheServerNeverReachTheRequest) {
  AddNotices({{"ID0-9-X\r\nBcc: all@shore.example", "crew1\n", "a@x", "10", "d", "s"}});
  Run([](wxDialog* d, wxListCtrl* list) {
    SelectRows(list, {0});
    Press(d, wxID_OK);
  });
  EXPECT_EQ(OutboxMails(),
            std::vector<std::string>{CommandMail("crew1", "Subject: ID0-9-XBcc: all@shore.example\n\nretrieve\n")});
  EXPECT_TRUE(StoredNotices().empty()) << "the notice itself is dropped as stored";
}

TEST_F(BigMailDlgTest, HeadingClicksAlternateTheDirectionWhicheverColumn) {
  AddNotices(kThree);
  struct Step {
    int column;
    std::vector<wxString> subjects;  // the order after the click
  } steps[] = {
      {0, {"b", "a", "c"}},  // Size, descending, as numbers: 1200, 900, "abc" (0)
      {1, {"a", "b", "c"}},  // To, ascending: crew1, crew2, crew3
      {3, {"b", "c", "a"}},  // Date, descending by the id's number: 30, 17, 05
      {0, {"c", "a", "b"}},  // Size, ascending: 0, 900, 1200
  };
  Run([&](wxDialog* d, wxListCtrl* list) {
    for (const Step& s : steps) {
      ClickHeading(list, s.column);
      EXPECT_EQ(Column(list, 4), s.subjects) << "column " << s.column;
    }
    // Rows move whole: the request goes for the notice the row shows.
    SelectRows(list, {0});
    Press(d, wxID_OK);
  });
  EXPECT_EQ(OutboxMails(), std::vector<std::string>{CommandMail("crew3", "Subject: ID0-17-X\n\nretrieve\n")});
}

TEST_F(BigMailDlgTest, ColumnWidthsAreKeptHoweverTheDialogEnds) {
  AddNotices(kThree);
  const int widths[] = {71, 82, 93, 104, 115};
  Run([&](wxDialog* d, wxListCtrl* list) {
    for (int c = 0; c < 5; ++c) list->SetColumnWidth(c, widths[c]);
    Press(d, wxID_CANCEL);
  });
  const char* keys[] = {"bm_Size", "bm_To", "bm_From", "bm_Date", "bm_Subject"};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(TestEnv::StoredSetting(wxString("/ColumnSize/") + keys[c]), wxString::Format("%d", widths[c]));
  std::vector<int> reopened;
  Run([&](wxDialog* d, wxListCtrl* list) {
    for (int c = 0; c < 5; ++c) reopened.push_back(list->GetColumnWidth(c));
    Press(d, wxID_CANCEL);
  });
  EXPECT_EQ(reopened, std::vector<int>(std::begin(widths), std::end(widths)));
}

TEST_F(BigMailDlgTest, ConfigureOpensTheFilteringBehindTheSettingsLock) {
  AddNotices(kThree);
  CInit().AddUser("skipper", "secret");
  Reg()->m_Gateway.is_password = true;
  Reg()->m_Gateway.set_password = CPasswordScrambler::Process("Harbour7");

  // A wrong settings password: the list stays open as it was.
  bool open = false;
  driver->Then([&](wxDialog* d) {
    wxListCtrl* list = Ctrl<wxListCtrl>(d, B::ID_LISTCTRL_BIGMAIL);
    SelectRows(list, {0});
    Press(d, B::ID_BUTTON_CONFIGURE);
    open = d->IsModal();
    Press(d, wxID_CANCEL);
  });
  driver->Then([](wxDialog* prompt) {
    TypeText(prompt, CPasswordDLG::ID_TEXTCTRL_PASSWORD, "wrong");
    Press(prompt, wxID_OK);
    Press(prompt, wxID_CANCEL);
  });
  {
    CBigMailDlg dialog(nullptr);
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  }
  EXPECT_TRUE(open);

  // The right one and OK in the filtering dialog: the list closes with OK,
  // its selection untouched; only the filter's own request goes out.
  driver->Then([](wxDialog* d) {
    wxListCtrl* list = Ctrl<wxListCtrl>(d, B::ID_LISTCTRL_BIGMAIL);
    SelectRows(list, {0, 1});
    list->SetColumnWidth(0, 66);
    Press(d, B::ID_BUTTON_CONFIGURE);
  });
  driver->Then([](wxDialog* prompt) {
    TypeText(prompt, CPasswordDLG::ID_TEXTCTRL_PASSWORD, "Harbour7");
    Press(prompt, wxID_OK);
  });
  wxString filterTitle;
  driver->Then([&](wxDialog* filter) {
    filterTitle = filter->GetTitle();
    Tick(filter, CMailFilterDlg::ID_CHECKBOX_PURGEINBOX, true);
    Press(filter, wxID_OK);
  });
  {
    CBigMailDlg dialog(nullptr);
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  }
  EXPECT_EQ(filterTitle, "Server Side Mail Filtering");
  EXPECT_EQ(OutboxMails(), std::vector<std::string>{CommandMail("skipper", "Subject: purge inbox\n\npurge inbox\n")});
  EXPECT_EQ(StoredNotices().size(), 3u);
  EXPECT_EQ(TestEnv::StoredSetting("/ColumnSize/bm_Size"), "66");
}

}  // namespace

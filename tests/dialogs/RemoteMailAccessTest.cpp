// Remote mailboxes: the editor's presets and checks, and the list dialog's
// edits as they reach "fetchmail.dat" (read back through the store).
#include "DialogTestUtil.h"
#include "core/Init.h"
#include "dialogs/RemoteMailAccess.h"
#include "dialogs/RemoteMailAccessEdit.h"

#include <wx/checkbox.h>

namespace {

using L = CRemoteMailAccess;
using E = CRemoteMailAccessEdit;

// Builds one mailbox record, and its password is always the user name plus "-pw". For example,
// Box("b", "IMAP", ...) gets "b-pw", which is the text the stored lines later in this file expect.
// The default local user "crew1" is one of the users SetUp adds.
t_CRemoteMailInfo Box(const char* user, const char* protocol, const char* server, int port, bool ssl,
                      const char* local = "crew1", bool enabled = true) {
  t_CRemoteMailInfo r;
  r.m_bEnabled = enabled;
  r.m_LocalUser = local;
  r.m_Protocol = protocol;
  r.m_Username = user;
  r.m_Password = wxString(user) + "-pw";
  r.m_Server = server;
  r.m_TCPPort = port;
  r.m_bSSL = ssl;
  return r;
}

// One line per mailbox, as the file holds it.
std::string Describe(const t_CRemoteMailInfo& r) {
  // Writes the eight fields, separated by spaces, in the order enabled, local user, protocol,
  // user, password, server, port, SSL, with the two flags as 0 or 1. For example, Box("b", "IMAP",
  // "two.example", 143, false) reads "1 crew1 IMAP b b-pw two.example 143 0".
  return wxString::Format("%d %s %s %s %s %s %d %d", (int)r.m_bEnabled, r.m_LocalUser, r.m_Protocol, r.m_Username,
                          r.m_Password, r.m_Server, r.m_TCPPort, (int)r.m_bSSL)
      .ToStdString();
}

// The fields start at false and -1 before Read fills them. Boxes holds one Describe line per
// stored mailbox, in the store's order.
struct Stored {
  bool read = false, enable = false, async = false, debug = false;
  int max = -1;
  std::vector<std::string> boxes;
};

// Reads through a new CRemoteMailAccounts on each call, so the result reflects the file and not
// any dialog's copy. The check that nothing is written before OK depends on this.
Stored ReadStore() {
  CRemoteMailAccounts store;
  Stored s;
  s.read = store.Read(s.enable, s.async, s.debug, s.max);
  for (unsigned long i = 0; i < store.GetCount(); ++i) s.boxes.push_back(Describe(*store.GetAt(i)));
  return s;
}

// Async and debug are always written as false. ASSERT_TRUE inside this void helper ends only the
// helper, so a failed write still lets the calling test go on.
void WriteStore(const std::vector<t_CRemoteMailInfo>& boxes, bool enable = true, int max = 10) {
  CRemoteMailAccounts store;
  for (const t_CRemoteMailInfo& b : boxes) store.Add(b);
  ASSERT_TRUE(store.Write(enable, false, false, max));
}

class RemoteMailAccessTest : public WindowTest {
 protected:
  // "crew1" is Box's default local user and the editor's first local-user choice. "skipper" is the
  // local user of the disabled third mailbox in the add/edit/delete test.
  void SetUp() override {
    WindowTest::SetUp();
    CInit init;
    init.AddUser("crew1", "crewpw1");
    init.AddUser("skipper", "secret");
  }
  // Opens the list; `work` drives it and ends it (or the test's next steps do).
  int RunList(std::function<void(wxDialog*, wxListCtrl*)> work) {
    // The step is queued before ShowModal, which blocks until the list ends. The list control is
    // looked up inside the step, once the dialog exists. The return value is the code the list
    // ended with.
    driver->Then([work](wxDialog* d) { work(d, Ctrl<wxListCtrl>(d, L::ID_REMOTE_MAIL_LISTCTRL)); });
    CRemoteMailAccess dialog(nullptr);
    return dialog.ShowModal();
  }
  // The editor's step: `fill` types, then OK; a refusal is noted and the editor cancelled.
  void EditorStep(std::function<void(wxDialog*)> fill) { ThenOK(*driver, fill, &editorRefused); }
  static wxString Text(wxWindow* d, int id) { return Ctrl<wxTextCtrl>(d, id)->GetValue(); }
  static bool Checked(wxWindow* d, int id) { return Ctrl<wxCheckBox>(d, id)->GetValue(); }
  bool editorRefused = false;
};

TEST_F(RemoteMailAccessTest, ANewMailboxOpensOnPlainPop3AndThePresetsFillIn) {
  // The picks run in order, and each expected server depends on what the previous pick left.
  // "mine.example" is typed first and survives IMAP-SSL. AOL and MSN then each write their own
  // host. POP3, which has no host, leaves "pop3.live.com" from MSN.
  struct Pick {
    int row;
    const char* server;
    const char* port;
    bool ssl;
  } picks[] = {
      {3, "mine.example", "993", true},        // IMAP-SSL keeps a typed server
      {4, "imap.aol.com", "143", false},       // AOL replaces it
      {5, "pop3.live.com", "995", true},       // MSN
      {0, "pop3.live.com", "110", false},      // POP3 has no host: the MSN one stays
  };
  // This step is queued before the editor below is built. It captures picks by reference, which is
  // sound because ShowModal returns within this scope.
  driver->Then([&](wxDialog* e) {
    EXPECT_TRUE(Checked(e, E::ID_CHECKBOX_ENABLE));
    EXPECT_EQ(Ctrl<wxChoice>(e, E::ID_REMOTEMAILEDIT_MBOXTYPE_CHOICE)->GetStringSelection(), "POP3");
    // The type choice holds nine entries.
    EXPECT_EQ(Ctrl<wxChoice>(e, E::ID_REMOTEMAILEDIT_MBOXTYPE_CHOICE)->GetCount(), 9u);
    EXPECT_EQ(Text(e, E::ID_TEXTCTRL_TCPPORT), "110");
    EXPECT_FALSE(Checked(e, E::ID_CHECKBOX_SSL));
    for (int id : {E::ID_TEXTCTRL_SERVER, E::ID_TEXTCTRL_REMOTEUSER, E::ID_TEXTCTRL_REMOTEPASSWORD})
      EXPECT_TRUE(Text(e, id).empty());
    EXPECT_EQ(Ctrl<wxChoice>(e, E::ID_CHOICE_LOCALUSER)->GetSelection(), 0);
    EXPECT_TRUE(Ctrl<wxTextCtrl>(e, E::ID_TEXTCTRL_REMOTEPASSWORD)->HasFlag(wxTE_PASSWORD));
    TypeText(e, E::ID_TEXTCTRL_SERVER, "mine.example");
    TypeText(e, E::ID_TEXTCTRL_REMOTEUSER, "jo");
    for (const Pick& p : picks) {
      Choose(e, E::ID_REMOTEMAILEDIT_MBOXTYPE_CHOICE, p.row);
      EXPECT_EQ(Text(e, E::ID_TEXTCTRL_SERVER), p.server) << p.row;
      EXPECT_EQ(Text(e, E::ID_TEXTCTRL_TCPPORT), p.port) << p.row;
      EXPECT_EQ(Checked(e, E::ID_CHECKBOX_SSL), p.ssl) << p.row;
    }
    EXPECT_EQ(Text(e, E::ID_TEXTCTRL_REMOTEUSER), "jo") << "the login is left alone";
    // Row 6 is picked last, so its values are the ones the final check reads back: server
    // pop3.live.com, port 995, SSL on, and the protocol "POP3" rather than the entry's label.
    Choose(e, E::ID_REMOTEMAILEDIT_MBOXTYPE_CHOICE, 6);  // Hotmail: POP3 over SSL
    TypeText(e, E::ID_TEXTCTRL_REMOTEPASSWORD, "pw\"quoted");
    Press(e, wxID_OK);
  });
  CRemoteMailAccessEdit editor(nullptr);
  ASSERT_EQ(editor.ShowModal(), wxID_OK);
  t_CRemoteMailInfo r;
  // Dlg2Info reads the editor's controls after ShowModal has returned. This works because the
  // editor object is still alive here.
  CRemoteMailAccess::Dlg2Info(editor, r);
  EXPECT_EQ(Describe(r), "1 crew1 POP3 jo pw\"quoted pop3.live.com 995 1") << "the protocol, not the preset name";
}

TEST_F(RemoteMailAccessTest, TheEditorRefusesEmptyFieldsBadPortsAndLineBreaks) {
  // Zero, a negative number, letters or an empty port all get the "all fields" message. Only
  // numbers above 65535 get the port range message.
  const char kAll[] = "Message|All fields must have values";
  const char kPort[] = "Message|The TCP Port must be a number from 1 to 65535.";
  const char kBreak[] = "Message|Server Name, Remote User Name and Remote Password must not contain line breaks.";
  struct Case {
    t_CRemoteMailInfo box;
    const char* port;  // typed over the stored port; null keeps it
    const char* refusal;
  } cases[] = {
      {Box("jo", "POP3", "pop.example", 110, false), "0", kAll},
      {Box("jo", "POP3", "pop.example", 110, false), "-143", kAll},
      {Box("jo", "POP3", "pop.example", 110, false), "abc", kAll},
      {Box("jo", "POP3", "pop.example", 110, false), "", kAll},
      {Box("jo", "POP3", "", 110, false), nullptr, kAll},
      {Box("", "POP3", "pop.example", 110, false), nullptr, kAll},
      {Box("jo", "SMTP", "pop.example", 110, false), nullptr, kAll},  // no preset: the type must be chosen
      {Box("jo", "POP3", "pop.example", 110, false), "65536", kPort},
      {Box("jo", "POP3", "pop.example", 99999, false), nullptr, kPort},
      {Box("jo", "POP3", "pop.example\npoll evil.example", 110, false), nullptr, kBreak},
      {Box("jo\r", "POP3", "pop.example", 110, false), nullptr, kBreak},
      {Box("jo", "IMAP", "imap.example", 993, true), "65535", nullptr},
      {Box("jo", "IMAP", "imap.example", 993, true), nullptr, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(Describe(c.box) + " port " + (c.port ? c.port : "as stored"));
    CRemoteMailAccessEdit editor(nullptr);
    // Info2Dlg fills the editor before it is shown. That is how a stored port of 99999 reaches the
    // field without being typed.
    CRemoteMailAccess::Info2Dlg(c.box, editor);
    // The count is taken before each case, so a refused case must add exactly one message box.
    size_t boxes = driver->Boxes().size();
    EditorStep([&](wxDialog* e) {
      if (c.port) TypeText(e, E::ID_TEXTCTRL_TCPPORT, c.port);
    });
    int rc = editor.ShowModal();
    if (c.refusal) {
      EXPECT_EQ(rc, wxID_CANCEL);
      EXPECT_TRUE(editorRefused);
      ASSERT_EQ(driver->Boxes().size(), boxes + 1);
      EXPECT_EQ(driver->Boxes().back(), c.refusal);
    } else {
      EXPECT_EQ(rc, wxID_OK);
      t_CRemoteMailInfo back;
      CRemoteMailAccess::Dlg2Info(editor, back);
      t_CRemoteMailInfo want = c.box;
      // atoi("65535") is 65535, the port the record should now carry. A null port keeps the stored
      // value.
      if (c.port) want.m_TCPPort = atoi(c.port);
      EXPECT_EQ(Describe(back), Describe(want)) << "OK without changes gives the same mailbox back";
    }
  }
}

TEST_F(RemoteMailAccessTest, AddEditDeleteReachTheFileOnlyWithOk) {
  // The third mailbox is disabled and belongs to "skipper", so the enabled column reads YES, YES,
  // NO. It drops out of the file in the end because the delete removes it.
  WriteStore({Box("a", "POP3", "one.example", 110, false), Box("b", "IMAP", "two.example", 143, false),
              Box("c", "POP3", "three.example", 995, true, "skipper", false)});
  std::vector<wxString> passwords, enabled;
  // Edit the first mailbox: it comes back last with its new values.
  int rc = RunList([&](wxDialog* d, wxListCtrl* list) {
    // Column 3 holds the server, 7 the masked password and 0 the enabled flag.
    EXPECT_EQ(Column(list, 3), (std::vector<wxString>{"one.example", "two.example", "three.example"}));
    passwords = Column(list, 7);
    enabled = Column(list, 0);
    SelectRows(list, {0});
    EditorStep([](wxDialog* e) {
      EXPECT_EQ(Text(e, E::ID_TEXTCTRL_SERVER), "one.example");
      TypeText(e, E::ID_TEXTCTRL_SERVER, "uno.example");
      Tick(e, E::ID_CHECKBOX_SSL, true);
    });
    Press(d, L::ID_EDIT_REMOTEMAIL_BUTTON);
    EXPECT_EQ(Column(list, 3), (std::vector<wxString>{"two.example", "three.example", "uno.example"}));
    // Delete the (first selected) row, then add one.
    SelectRows(list, {1, 2});
    Press(d, L::ID_DELETE_REMOTEMAIL_BUTTON);
    EditorStep([](wxDialog* e) {
      TypeText(e, E::ID_TEXTCTRL_SERVER, "new.example");
      TypeText(e, E::ID_TEXTCTRL_REMOTEUSER, "n");
      TypeText(e, E::ID_TEXTCTRL_REMOTEPASSWORD, "n-pw");
    });
    Press(d, L::ID_ADD_REMOTEMAIL_BUTTON);
    EXPECT_EQ(Column(list, 3), (std::vector<wxString>{"two.example", "uno.example", "new.example"}));
    // The file still holds the three mailboxes from WriteStore.
    EXPECT_EQ(ReadStore().boxes.size(), 3u) << "nothing is written before OK";
    Press(d, wxID_OK);
  });
  EXPECT_EQ(rc, wxID_OK);
  EXPECT_EQ(passwords, std::vector<wxString>(3, CRemoteMailAccess::kPasswordMask)) << "passwords are never shown";
  EXPECT_EQ(enabled, (std::vector<wxString>{"YES", "YES", "NO"}));
  Stored s = ReadStore();
  EXPECT_TRUE(s.read);
  // The edited mailbox keeps user "a" and port 110 but gets the new server and SSL on. The added
  // one takes the editor's POP3 defaults of port 110 without SSL, and "crew1" as its local user.
  EXPECT_EQ(s.boxes, (std::vector<std::string>{"1 crew1 IMAP b b-pw two.example 143 0",
                                               "1 crew1 POP3 a a-pw uno.example 110 1",
                                               "1 crew1 POP3 n n-pw new.example 110 0"}));
}

TEST_F(RemoteMailAccessTest, DeleteAllThenCancelKeepsTheFileThenOkEmptiesIt) {
  // Fetching is off and the count is 7, so the second run can show that both are loaded and
  // written back unchanged.
  WriteStore({Box("a", "POP3", "one.example", 110, false)}, false, 7);
  const std::string before = ReadFileBytes(CRemoteMailAccounts().GetMailAccountsFilePath().GetFullPath());
  RunList([](wxDialog* d, wxListCtrl*) {
    Press(d, L::ID_DELETEALL_REMOTEMAIL_BUTTON);
    Press(d, wxID_CANCEL);
  });
  // Delete All followed by Cancel leaves the file byte for byte as it was.
  EXPECT_EQ(ReadFileBytes(CRemoteMailAccounts().GetMailAccountsFilePath().GetFullPath()), before);
  RunList([](wxDialog* d, wxListCtrl* list) {
    EXPECT_FALSE(Checked(d, L::ID_CHECKBOX_ENABLEFETCHING));
    EXPECT_EQ(Text(d, L::ID_TEXTCTRL_NUMFETCH), "7");
    Press(d, L::ID_DELETEALL_REMOTEMAIL_BUTTON);
    EXPECT_EQ(list->GetItemCount(), 0);
    Press(d, wxID_OK);
  });
  Stored s = ReadStore();
  EXPECT_TRUE(s.boxes.empty());
  EXPECT_FALSE(s.enable);
  // With no mailboxes left, OK still writes the options as they were shown: fetching off and a
  // count of 7.
  EXPECT_EQ(s.max, 7);
}

TEST_F(RemoteMailAccessTest, EditAndDeleteWithoutASelectionSayWhatToDo) {
  RunList([](wxDialog* d, wxListCtrl*) {
    Press(d, L::ID_EDIT_REMOTEMAIL_BUTTON);
    Press(d, L::ID_DELETE_REMOTEMAIL_BUTTON);
    Press(d, wxID_CANCEL);
  });
  EXPECT_EQ(driver->Boxes(), (std::vector<wxString>{"Message|Select and item then push \"Edit\"",
                                                    "Message|Select and item then push \"Delete\""}));
  // Opening an editor would have added a dialog to the three counted here.
  EXPECT_EQ(driver->Shown().size(), 3u) << "no editor was opened";
}

// Option changes not yet saved survive the list being refreshed by an edit.
TEST_F(RemoteMailAccessTest, OptionsSurviveListChangesAndTheFetchCountIsChecked) {
  // Fetching starts enabled with a count of 10, so unticking it and typing 25 are visible changes.
  WriteStore({Box("a", "POP3", "one.example", 110, false)}, true, 10);
  std::vector<wxString> boxes;
  RunList([&](wxDialog* d, wxListCtrl*) {
    EXPECT_TRUE(Checked(d, L::ID_CHECKBOX_ENABLEFETCHING));
    Tick(d, L::ID_CHECKBOX_ENABLEFETCHING, false);
    Tick(d, L::ID_CHECKBOX_DEBUG, true);
    TypeText(d, L::ID_TEXTCTRL_NUMFETCH, "25");
    EditorStep([](wxDialog* e) {
      TypeText(e, E::ID_TEXTCTRL_SERVER, "new.example");
      TypeText(e, E::ID_TEXTCTRL_REMOTEUSER, "n");
      TypeText(e, E::ID_TEXTCTRL_REMOTEPASSWORD, "n-pw");
    });
    Press(d, L::ID_ADD_REMOTEMAIL_BUTTON);
    // The Add has refreshed the list, yet the unsaved checkbox and count still show what was
    // entered.
    EXPECT_FALSE(Checked(d, L::ID_CHECKBOX_ENABLEFETCHING));
    EXPECT_EQ(Text(d, L::ID_TEXTCTRL_NUMFETCH), "25");
    // Each bad count makes OK show one message and leaves the list modal. These three messages are
    // the three checked after the run. The message's wording allows 0.
    for (const char* bad : {"-1", "abc", ""}) {
      TypeText(d, L::ID_TEXTCTRL_NUMFETCH, bad);
      Press(d, wxID_OK);
      EXPECT_TRUE(d->IsModal()) << bad;
    }
    TypeText(d, L::ID_TEXTCTRL_NUMFETCH, "25");
    Press(d, wxID_OK);
  });
  EXPECT_EQ(driver->Boxes(), std::vector<wxString>(3, "Message|\"Maximum number of mail messages to fetch at one "
                                                       "time\" must be a whole number, 0 or more."));
  Stored s = ReadStore();
  EXPECT_FALSE(s.enable);
  EXPECT_FALSE(s.async);
  EXPECT_TRUE(s.debug);
  EXPECT_EQ(s.max, 25);
  // The file holds the original mailbox and the added one.
  EXPECT_EQ(s.boxes.size(), 2u);
}

TEST_F(RemoteMailAccessTest, AFailedWriteIsReportedAndTheDialogStaysOpen) {
  const wxString path = CRemoteMailAccounts().GetMailAccountsFilePath().GetFullPath();
  // A folder where the file should be: it cannot be replaced.
  ASSERT_TRUE(wxFileName::Mkdir(path + "/blocker", 0700, wxPATH_MKDIR_FULL));
  bool stayed = false;
  RunList([&](wxDialog* d, wxListCtrl* list) {
    EditorStep([](wxDialog* e) {
      TypeText(e, E::ID_TEXTCTRL_SERVER, "new.example");
      TypeText(e, E::ID_TEXTCTRL_REMOTEUSER, "n");
      TypeText(e, E::ID_TEXTCTRL_REMOTEPASSWORD, "n-pw");
    });
    Press(d, L::ID_ADD_REMOTEMAIL_BUTTON);
    Press(d, wxID_OK);
    // This is read right after the failed OK, while the list is still open.
    stayed = d->IsModal();
    EXPECT_EQ(list->GetItemCount(), 1) << "the edit is still there to save";
    wxFileName::Rmdir(path, wxPATH_RMDIR_RECURSIVE);
    Press(d, wxID_OK);
  });
  EXPECT_TRUE(stayed);
  // The second OK, after the folder is gone, writes without any message.
  ASSERT_EQ(driver->Boxes().size(), 1u);
  EXPECT_EQ(driver->Boxes()[0], "Message|The remote mailboxes could not be saved in " + path +
                                    "; the file is unchanged. The application log tells why.");
  // No mailboxes were stored before, so only the added one is in the file.
  EXPECT_EQ(ReadStore().boxes, std::vector<std::string>{"1 crew1 POP3 n n-pw new.example 110 0"});
}

TEST_F(RemoteMailAccessTest, HeadingsSortAsTextAlternatingAndWidthsAreKept) {
  // The ports 995, 110 and 1100 sort as text: "110" < "1100" < "995".
  WriteStore({Box("a", "POP3", "one.example", 995, true), Box("b", "POP3", "two.example", 110, false),
              Box("c", "POP3", "three.example", 1100, false)});
  RunList([this](wxDialog* d, wxListCtrl* list) {
    ClickHeading(list, 4);
    EXPECT_EQ(Column(list, 4), (std::vector<wxString>{"110", "1100", "995"})) << "ascending, as text";
    // Column 6 is the user name. Clicking it right after column 4 sorts descending, so the
    // direction alternates across clicks even when the column changes.
    ClickHeading(list, 6);
    EXPECT_EQ(Column(list, 6), (std::vector<wxString>{"c", "b", "a"})) << "the next click sorts descending";
    // Rows keep their mailbox: Edit opens the one the row shows.
    SelectRows(list, {0});
    // After the descending sort, row 0 should be mailbox "c". The editor is cancelled, so nothing
    // changes.
    driver->Then([](wxDialog* e) {
      EXPECT_EQ(Text(e, E::ID_TEXTCTRL_REMOTEUSER), "c");
      Press(e, wxID_CANCEL);
    });
    Press(d, L::ID_EDIT_REMOTEMAIL_BUTTON);
    // Widths of 50 to 57 are set just before Cancel. The checks below show they are stored even
    // though the list was cancelled.
    for (int c = 0; c < 8; ++c) list->SetColumnWidth(c, 50 + c);
    Press(d, wxID_CANCEL);
  });
  // The keys follow column order 0 to 7 and are checked under "/ColumnSize/".
  const char* keys[] = {"fm_Enabled", "fm_LocalUser", "fm_ServerType", "fm_Server",
                        "fm_TCPPort", "fm_SSL",       "fm_Username",   "fm_Password"};
  for (int c = 0; c < 8; ++c)
    EXPECT_EQ(TestEnv::StoredSetting(wxString("/ColumnSize/") + keys[c]), wxString::Format("%d", 50 + c));
}

TEST_F(RemoteMailAccessTest, ADoubleClickEditsTheSelectedMailbox) {
  WriteStore({Box("a", "IMAP", "one.example", 993, true)});
  wxString seen;
  RunList([&](wxDialog* d, wxListCtrl* list) {
    SelectRows(list, {0});
    driver->Then([&](wxDialog* e) {
      seen = Text(e, E::ID_TEXTCTRL_SERVER) + " " + Ctrl<wxChoice>(e, E::ID_REMOTEMAILEDIT_MBOXTYPE_CHOICE)->GetStringSelection() +
             " " + Text(e, E::ID_TEXTCTRL_TCPPORT);
      Press(e, wxID_CANCEL);
    });
    // A synthetic double-click, with the list as its object and no mouse position, goes straight
    // to the list's handler. The editor step queued above then sees the selected mailbox.
    wxMouseEvent click(wxEVT_LEFT_DCLICK);
    click.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(click);
    Press(d, wxID_CANCEL);
  });
  // The server, the chosen type and the port are joined with spaces, as collected in the editor
  // step.
  EXPECT_EQ(seen, "one.example IMAP 993");
}

}  // namespace

// Tools > Explore Mail... and the Spool tool in the real frame: the mailbox
// viewer behind the settings lock, a mail written in its composer that leaves
// with the next session against the loopback provider, and Delete refused
// while a session runs.
#include "AppTestUtil.h"
#include "app/AppIds.h"
#include "app/TransferEngine.h"
#include "app/TransferEngineImpl.h"
#include "core/Init.h"
#include "connection/PPPService.h"
#include "core/Scrambler.h"
#include "dialogs/SimpleMailerDlg.h"
#include "dialogs/ViewMailDlg.h"
#include "peers/MailProvider.h"
#include "peers/TestProvider.h"
#include "settings/PasswordDLG.h"
#include "support/TestDesktop.h"

#include <wx/dir.h>
#include <wx/fileconf.h>
#include <sys/stat.h>
#include <wx/listctrl.h>

namespace {

using V = CViewMailDlg;

// Creates every missing parent folder with mode 0700, then writes the bytes. EXPECT rather than
// ASSERT records a failed write but lets the test go on. The bytes are returned so a caller can
// compare them later.
std::string Write(const wxString& path, const std::string& bytes) {
  wxFileName::Mkdir(wxFileName(path).GetPath(), 0700, wxPATH_MKDIR_FULL);
  EXPECT_TRUE(WriteFileBytes(path, bytes));
  return bytes;
}

class ExploreMailTest : public ShellTest {
 protected:
  // Both password locks start off, so the viewer opens without a prompt unless a test turns them
  // on. The two CInit users share the gateway password. The outbox path is the folder holding
  // init's inbox path, and tests write outgoing mails there.
  void SetUp() override {
    ShellTest::SetUp();
    driver.reset(new ModalDriver);
    Reg()->m_Gateway.username = "alice";
    Reg()->m_Gateway.password = "s3cret";
    Reg()->m_Gateway.is_password = false;
    Reg()->m_Gateway.is_password_spool = false;
    Reg()->m_SimpleMailer.eaddr = "alice@sat.example";
    CInit init;
    init.AddUser("alice", "s3cret");
    init.AddUser("crew", "s3cret");
    outbox = init.GetInBoxPath().GetPath();
  }
  // Undoes SetUp in reverse order: the transfer engine is detached first, then the driver is
  // dropped, then the base teardown runs.
  void TearDown() override {
    SetTransferEngine(nullptr);
    driver.reset();
    ShellTest::TearDown();
  }
  std::vector<std::vector<wxString>> Rows(wxListCtrl* list) {
    std::vector<std::vector<wxString>> rows;
    for (long r = 0; r < list->GetItemCount(); ++r) {
      std::vector<wxString> row;
      for (int c : {0, 1, 2, 4}) row.push_back(list->GetItemText(r, c));
      rows.push_back(row);
    }
    return rows;
  }
  std::unique_ptr<ModalDriver> driver;
  wxString outbox;
};

// Writes one mail into each of the two user spools and one into the outbox. The expected table
// shows choice index 0 is the first user, 1 is the second user and 2 is the outbox.
TEST_F(ExploreMailTest, MenuAndToolOpenTheViewerOnTheSpoolsAndTheOutbox) {
  Write(env->Path("alice/in1.Mail"),
        "From: friend@shore.example\nTo: alice@sat.example\nSubject: ahoy\nDate: Tue, 05 Mar 2024 14:07:09 -0000\n\nHi\n");
  Write(env->Path("crew/in2.Mail"),
        "From: mum@shore.example\nTo: crew@sat.example\nSubject: socks\nDate: Wed, 06 Mar 2024 08:00:00 -0000\n\n.\n");
  Write(outbox + "/out1.Mail",
        "From: alice@sat.example\nTo: bob@shore.example\nSubject: position\nDate: Thu, 07 Mar 2024 10:00:00 -0000\n\n.\n");
  MakeFrame();
  std::vector<std::vector<std::vector<wxString>>> seen;
  // On each opening, picks all three entries of the user choice in turn and takes a snapshot of
  // the list after each, then closes with OK.
  auto look = [&](wxDialog* d) {
    V* v = static_cast<V*>(d);
    EXPECT_EQ(d->GetTitle(), "View Mail Box");
    for (int i = 0; i < 3; ++i) {
      Choose(d, V::ID_CHOICE_USER, i);
      seen.push_back(Rows(v->GetMailList()));
    }
    Press(d, wxID_OK);
  };
  // Then queues a handler for the next modal dialog. The dialog opens inside Command, so the
  // handler has run by the time Command returns.
  driver->Then(look);
  Command(frame, ID_MENUITEM_TOOLS_EXPLOREMAIL);
  driver->Then(look);
  Command(frame, ID_TOOL_EXPLOREMAIL);
  // Two openings (menu and tool), each with three choices, give six snapshots.
  ASSERT_EQ(seen.size(), 6u);
  const std::vector<std::vector<std::vector<wxString>>> expected = {
      {{"friend@shore.example", "alice@sat.example", "ahoy", "Tue, 05 Mar 2024 14:07:09 -0000"}},
      {{"mum@shore.example", "crew@sat.example", "socks", "Wed, 06 Mar 2024 08:00:00 -0000"}},
      {{"alice@sat.example", "bob@shore.example", "position", "Thu, 07 Mar 2024 10:00:00 -0000"}},
  };
  // A snapshot is found at opening*3+i; for example, opening 1 with choice 2 is seen[5], compared
  // with the outbox row.
  for (int opening = 0; opening < 2; ++opening)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[opening * 3 + i], expected[i]) << opening << "/" << i;
}

TEST_F(ExploreMailTest, TheSettingsLockGuardsTheViewerOnlyWhenItAlsoCoversTheSpools) {
  MakeFrame();
  Reg()->m_Gateway.is_password = true;
  // The stored password is kept in its scrambled form, so the plain word is passed through Process
  // first.
  Reg()->m_Gateway.set_password = CPasswordScrambler::Process("Harbour7");
  // The lock covers the spools: a wrong password opens nothing.
  Reg()->m_Gateway.is_password_spool = true;
  // After the wrong word and OK, the same prompt is still open, so Cancel is pressed on it. Shown
  // then lists only the prompt, which proves the viewer never opened.
  driver->Then([](wxDialog* prompt) {
    EXPECT_EQ(prompt->GetTitle(), "Enter Password");
    TypeText(prompt, CPasswordDLG::ID_TEXTCTRL_PASSWORD, "wrong");
    Press(prompt, wxID_OK);
    Press(prompt, wxID_CANCEL);
  });
  Command(frame, ID_TOOL_EXPLOREMAIL);
  EXPECT_EQ(driver->Shown(), std::vector<wxString>({"Enter Password"}));
  // The right one opens the viewer.
  driver->Then([](wxDialog* prompt) {
    TypeText(prompt, CPasswordDLG::ID_TEXTCTRL_PASSWORD, "Harbour7");
    Press(prompt, wxID_OK);
  });
  driver->Then([](wxDialog* viewer) { Press(viewer, wxID_OK); });
  Command(frame, ID_TOOL_EXPLOREMAIL);
  // The lock without the spools: no question.
  Reg()->m_Gateway.is_password_spool = false;
  driver->Then([](wxDialog* viewer) { Press(viewer, wxID_OK); });
  Command(frame, ID_MENUITEM_TOOLS_EXPLOREMAIL);
  // Shown accumulates across calls: two prompts from the locked openings, then two viewers. The
  // last opening, with is_password_spool cleared, adds no prompt.
  EXPECT_EQ(driver->Shown(), std::vector<wxString>({"Enter Password", "Enter Password", "View Mail Box",
                                                    "View Mail Box"}));
}

TEST_F(ExploreMailTest, AComposedMailIsQueuedWholeAndLeavesWithTheNextSession) {
  TestProvider provider;
  MailProvider mail(provider);
  provider.AddAccount("alice", "s3cret");
  provider.AddAccount("crew", "s3cret");
  // Sessions connect to the loopback provider, and MailThreadEngine carries out the transfer.
  provider.UseForSessions();
  SetTransferEngine(&MailThreadEngine());
  MakeFrame();

  wxString queued;
  driver->Then([&](wxDialog* viewer) {
    // Index 2 selects the outbox, so the new mail appears in the list.
    Choose(viewer, V::ID_CHOICE_USER, 2);
    // The composer opens modally from New, so its handler is queued from inside the viewer's
    // handler, just before New is pressed.
    driver->Then([](wxDialog* composer) {
      TypeText(composer, CSimpleMailerDlg::ID_TEXTCTRL_TO, "bob@shore.example");
      TypeText(composer, CSimpleMailerDlg::ID_TEXTCTRL_SUBJECT, "Landfall");
      TypeText(composer, CSimpleMailerDlg::ID_TEXTCTRL_BODY, "Land ho.\nAnchored at six.");
      Press(composer, wxID_OK);
    });
    Press(viewer, V::ID_BUTTON_NEW);
    wxListCtrl* list = static_cast<V*>(viewer)->GetMailList();
    ASSERT_EQ(list->GetItemCount(), 1);
    // Column 5 holds the path of the queued file.
    queued = list->GetItemText(0, 5);
    Press(viewer, wxID_OK);
  });
  Command(frame, ID_MENUITEM_TOOLS_EXPLOREMAIL);
  ASSERT_TRUE(wxFileExists(queued));
  const std::string bytes = ReadFileBytes(queued);
  // Read back byte for byte: the date is the moment of sending, in English and UTC.
  const size_t date = bytes.find("Date: ");
  ASSERT_NE(date, std::string::npos);
  const std::string dateLine = bytes.substr(date, bytes.find('\n', date) - date);
  EXPECT_EQ(dateLine.size(), std::string("Date: Tue, 05 Mar 2024 14:07:09 -0000").size()) << dateLine;
  EXPECT_EQ(dateLine.substr(dateLine.size() - 6), " -0000");
  // The header order is To, From, Date, Subject, then a blank line, then the body, which ends with
  // an extra empty line.
  EXPECT_EQ(bytes, "To: bob@shore.example\nFrom: alice@sat.example\n" + dateLine +
                       "\nSubject: Landfall\n\nLand ho.\nAnchored at six.\n\n");

  Command(frame, ID_TOOL_START);
  // Waits up to kPatienceMs for the session to end. A timeout fails the test here.
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive(); }));
  EXPECT_FALSE(wxFileExists(queued)) << "the outbox empties once the server has the batch";
  bool sent = false;
  // Passes only if some uploaded entry equals the queued file byte for byte.
  for (const auto& e : mail.Uploaded()) sent = sent || e.data == bytes;
  EXPECT_TRUE(sent) << "the server received the mail as it was queued";
}

// The end of a new user's first session: the welcome mail that the test
// provider holds arrives with Start and is read with View in Explore Mail, on
// a desktop without a mail program (it opens as plain text).
TEST_F(ExploreMailTest, TheFirstSessionsWelcomeMailIsReadWithView) {
  TestProvider provider;
  MailProvider mail(provider);
  provider.AddAccount("alice", "s3cret");
  mail.QueueWelcome("alice");
  provider.UseForSessions();
  SetTransferEngine(&MailThreadEngine());
  TestDesktop desktop(*env, false, true);
  MakeFrame();
  Command(frame, ID_TOOL_START);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive(); }));
  // The welcome mail is stored in the user's spool as welcome-1.Mail.
  const wxString welcome = env->Path("alice/welcome-1.Mail");
  ASSERT_TRUE(wxFileExists(welcome));

  std::vector<std::vector<wxString>> rows;
  driver->Then([&](wxDialog* viewer) {
    wxListCtrl* list = static_cast<V*>(viewer)->GetMailList();
    rows = Rows(list);
    // The first row is selected when the viewer opens: View acts on it at once.
    Press(viewer, V::ID_BUTTON_VIEW);
    Press(viewer, wxID_OK);
  });
  Command(frame, ID_TOOL_EXPLOREMAIL);
  // The welcome row's date column is empty.
  const std::vector<std::vector<wxString>> expected = {
      {"support@zenthar-sat.example", "alice@zenthar-sat.example", "Welcome aboard", ""}};
  EXPECT_EQ(rows, expected);
  // The desktop's text record gets the opened path followed by a newline. WaitForRecord waits
  // until that content appears.
  const std::string shown = std::string(welcome.fn_str()) + "\n";
  EXPECT_EQ(WaitForRecord(desktop.textRecord, shown), shown);
  // An empty browser record and no message boxes show that View opened the mail only as text.
  EXPECT_EQ(ReadFileBytes(desktop.browserRecord), "");
  EXPECT_TRUE(driver->Boxes().empty());
}

TEST_F(ExploreMailTest, DeleteIsRefusedWhileASessionRunsAndWorksAfter) {
  TestProvider provider;
  MailProvider mail(provider);
  provider.AddAccount("alice", "s3cret");
  provider.UseForSessions(20, 20);
  // A stalled reply holds the login until Release is called, which keeps the session running.
  TestProvider::Reply stall;
  stall.stall = true;
  provider.Script("login", stall);  // the session waits at its login
  SetTransferEngine(&MailThreadEngine());
  const wxString held = env->Path("alice/held.Mail");
  Write(held, "From: friend@shore.example\nTo: alice@sat.example\nSubject: keep\n\nx\n");
  MakeFrame();
  Command(frame, ID_TOOL_START);
  ASSERT_TRUE(frame->isTransferActive());
  // Waiting for the first command makes sure the session is actually in progress before Delete is
  // tried.
  ASSERT_TRUE(provider.WaitForCommands(1, kPatienceMs));

  // Selects row 0 explicitly before pressing Delete, then closes the viewer with OK.
  auto deleteFirst = [&](wxDialog* viewer) {
    wxListCtrl* list = static_cast<V*>(viewer)->GetMailList();
    ASSERT_EQ(list->GetItemCount(), 1);
    list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Press(viewer, V::ID_BUTTON_DELETE);
    Press(viewer, wxID_OK);
  };
  driver->Then(deleteFirst);
  Command(frame, ID_TOOL_EXPLOREMAIL);
  EXPECT_TRUE(wxFileExists(held));
  // Boxes records each message box as "title|text". The file is still present, so the refusal
  // deleted nothing.
  EXPECT_EQ(driver->Boxes(), std::vector<wxString>({"Message|Previous transfer in progress. Try again later"}));

  // The stalled login is let go before Stop, and the test then waits for the transfer to end.
  provider.Release();
  Command(frame, ID_TOOL_STOP);
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive(); }));
  driver->Then(deleteFirst);
  // Once no session is running, Delete asks a question. This second queued handler answers it.
  driver->Then([](wxDialog* question) {
    EXPECT_EQ(question->GetTitle(), "Delete Files");
    question->EndModal(wxID_OK);  // the first choice: delete
  });
  Command(frame, ID_TOOL_EXPLOREMAIL);
  EXPECT_FALSE(wxFileExists(held));
}

// The settings block of the README's recipe for a first session against the
// test provider, as it stands there, its port made the test's own.
std::string ReadmeRecipe(unsigned short port) {
  // Copies the lines between the heredoc opener and a line reading EOF. An empty string is
  // returned if either the opener or the terminator is missing.
  const std::string readme = ReadFileBytes(TestEnv::SourceDir() + "/README.md");
  const std::string open = "cat > ~/.Tallora <<'EOF'\n";
  size_t at = readme.find(open);
  if (at == std::string::npos) return std::string();
  at += open.size();
  std::string block;
  for (;;) {
    const size_t nl = readme.find('\n', at);
    if (nl == std::string::npos) return std::string();
    std::string line = readme.substr(at, nl - at);
    at = nl + 1;
    // Leading spaces are stripped so indented lines compare exactly. A line of only spaces becomes
    // empty, because erase(0, npos) clears it.
    line.erase(0, line.find_first_not_of(' '));
    if (line == "EOF") break;
    // Only an exact xport=4443 line gets the test's port; any other port line is left unchanged.
    if (line == "xport=4443") line = "xport=" + std::to_string(port);
    block += line + "\n";
  }
  return block;
}

// Unlike ExploreMailTest, this fixture sets no gateway or mailer values, so every setting comes
// from the recipe.
class ReadmeRecipeTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    driver.reset(new ModalDriver);
  }
  void TearDown() override {
    SetTransferEngine(nullptr);
    driver.reset();
    ShellTest::TearDown();
  }
  std::unique_ptr<ModalDriver> driver;
};

// A new user with the settings exactly as the README's recipe writes them
// writes a mail in the composer: it offers the account's own address (after
// the user's name), Send takes it, and the mail leaves with the next session.
TEST_F(ReadmeRecipeTest, TheComposerOfTheRecipesSettingsSends) {
  TestProvider provider;
  MailProvider mail(provider);
  provider.AddAccount("alice", "secret");
  const std::string recipe = ReadmeRecipe(provider.Port());
  ASSERT_NE(recipe.find("username=alice\n"), std::string::npos) << recipe;
  ASSERT_NE(recipe.find("xport=" + std::to_string(provider.Port()) + "\n"), std::string::npos) << recipe;
  const wxString settings = TestEnv::Home() + "/.Tallora";
  ASSERT_TRUE(WriteFileBytes(settings, recipe));
  chmod(settings.fn_str(), 0600);
  {
    // As the program starts with it: the settings are the file's alone,
    // then the record is made from them.
    wxFileConfig file(wxEmptyString, wxEmptyString, settings, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    // With expansion off, any $ in the recipe values is read literally.
    file.SetExpandEnvVars(false);
    wxLogNull quiet;
    // Clearing the record first means only the file's values end up in it after IniCpy.
    Reg()->DeleteAll();
    ASSERT_TRUE(CRegistryBase::IniCpy(file, *Reg()));
  }
  Reg()->Create();
  ASSERT_EQ(Reg()->m_Gateway.gateway, "127.0.0.1");
  // The connection is named as the page and the help name the network as it is.
  EXPECT_EQ(Reg()->m_DUN.connection, CNetLocation::kPlainNetwork);
  EXPECT_NE(ReadFileBytes(TestEnv::SourceDir() + "/resources/help/account.html")
                .find("connection=" + std::string(CNetLocation::kPlainNetwork) + "\n"),
            std::string::npos);
  const wxString domain = Reg()->m_Sat.domain;
  ASSERT_FALSE(domain.empty());
  SetTransferEngine(&MailThreadEngine());
  MakeFrame();

  wxString offered, queued;
  bool stayedOpen = false;
  driver->Then([&](wxDialog* viewer) {
    driver->Then(WorkThenPress(
        [&](wxDialog* composer) {
          offered = FieldText(composer, CSimpleMailerDlg::ID_TEXTCTRL_FROM);
          TypeText(composer, CSimpleMailerDlg::ID_TEXTCTRL_TO, "bob@shore.example");
          TypeText(composer, CSimpleMailerDlg::ID_TEXTCTRL_SUBJECT, "First light");
          TypeText(composer, CSimpleMailerDlg::ID_TEXTCTRL_BODY, "All well aboard.");
        },
        wxID_OK, &stayedOpen));
    Press(viewer, V::ID_BUTTON_NEW);
    wxArrayString files;
    wxDir::GetAllFiles(CInit().GetInBoxPath().GetPath(), &files, "*.Mail");
    if (files.size() == 1) queued = files[0];
    Press(viewer, wxID_OK);
  });
  Command(frame, ID_MENUITEM_TOOLS_EXPLOREMAIL);
  // The From field offers the user's display name, followed by the address at the record's domain
  // in angle brackets.
  EXPECT_EQ(offered, "Alice Mariner <alice@" + domain + ">");
  EXPECT_FALSE(stayedOpen) << "Send refused the mail: " << (driver->Boxes().empty() ? wxString() : driver->Boxes().back());
  ASSERT_TRUE(wxFileExists(queued));
  const std::string bytes = ReadFileBytes(queued);
  EXPECT_NE(bytes.find("\nFrom: Alice Mariner <alice@" + std::string(domain.utf8_str()) + ">\n"), std::string::npos)
      << bytes;
  // After sending, the offered address is found stored under simplemailer/eaddr.
  EXPECT_EQ(TestEnv::StoredSetting("/simplemailer/eaddr"), offered);

  Command(frame, ID_TOOL_START);
  // Besides the end of the transfer, also waits until the shell has no pending workers.
  ASSERT_TRUE(Pump(kPatienceMs, [&] { return !frame->isTransferActive() && shell->PendingWorkers() == 0; }));
  bool sent = false;
  for (const auto& e : mail.Uploaded()) sent = sent || e.data == bytes;
  EXPECT_TRUE(sent) << "the provider did not receive the mail";
  EXPECT_FALSE(wxFileExists(queued));
}

}  // namespace

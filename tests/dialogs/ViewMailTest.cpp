// The mailbox viewer and the mail list it shares with the folder manager: what
// is listed from the files, sorting, the delete question, refusals, the
// composer's mail in the outbox and the column widths.
#include "DialogTestUtil.h"
#include "app/base/MessageBox.h"
#include "core/Registry.h"
#include "dialogs/ListParts.h"
#include "dialogs/MailListBase.h"
#include "dialogs/SimpleMailerDlg.h"
#include "dialogs/ViewMailDlg.h"
#include "support/TestDesktop.h"
#include "support/PlantedLinks.h"

#include <wx/regex.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/sizer.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using V = CViewMailDlg;

// The lines of a record, sorted.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class ViewMailTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    CInit init;
    init.AddUser("annm", "seaword9");
    init.AddUser("bob", "seaword9");
    outbox = init.GetInBoxPath().GetPath();
    wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
  }
  // Opens the viewer; `work` drives it, then Done closes it.
  void RunViewer(std::function<void(V*)> work) {
    driver->Then([work](wxDialog* d) {
      work(static_cast<V*>(d));
      Press(d, wxID_OK);
    });
    V viewer(nullptr);
    viewer.ShowModal();
  }
  static void Pick(V* v, int index) { Choose(v, V::ID_CHOICE_USER, index); }
  // View's opening, done in the background, has ended and what it had to
  // say over the window is said.
  static void OpensDone() {
    WaitForBackgroundOpens();
    wxTheApp->ProcessPendingEvents();
  }
  wxString outbox;
};

TEST_F(ViewMailTest, ListsEachUsersSpoolAndTheConfiguredOutboxFromTheFiles) {
  const wxString annm = env->Path("annm/");
  PutMail(annm + "1.Mail", MailText("Ann <ann@sat.example>", "bob@shore.example", "Noon position",
                                    "Tue, 05 Mar 2024 14:07:09 -0000", "body mentions From: nobody\n"));
  PutMail(annm + "crew/2.Mail", MailText("Crew <crew@sat.example>", "ann@sat.example", "Watch list",
                                         "Wed, 06 Mar 2024 08:00:00 -0000"));
  PutMail(annm + "3.Mail", "To: x@y.example\nSubject: no sender\n\nFrom: body only\n");
  PutMail(annm + "4.Mail", "");
  PutMail(annm + "5.txt", MailText("a@b.example", "c@d.example", "not a mail file", "x"));
  // The outbox is the one the settings name, not a folder called "OutBox".
  {
    CInit init;
    init.tlWritePrivateProfileString("All", "InboxName", "Sendq");
  }
  const wxString sendq = env->Path("Sendq/");
  PutMail(sendq + "9.Mail", MailText("ann@sat.example", "harbour@shore.example", "Berth", "Thu, 07 Mar 2024"));
  PutMail(env->Path("OutBox/8.Mail"), MailText("old@sat.example", "x@y.example", "stale", "x"));

  RunViewer([&](V* v) {
    wxChoice* users = v->GetUserChoice();
    ASSERT_EQ(users->GetCount(), 3u);
    EXPECT_EQ(users->GetString(0), "annm");
    EXPECT_EQ(users->GetString(1), "bob");
    EXPECT_EQ(users->GetString(2), "OutBox");
    EXPECT_EQ(users->GetSelection(), 0);
    wxListCtrl* list = v->GetMailList();
    ASSERT_EQ(list->GetColumnCount(), 6);
    const char* headings[] = {"From", "To", "Subject", "Size", "Date", "Path"};
    for (int c = 0; c < 6; ++c) {
      wxListItem col;
      col.SetMask(wxLIST_MASK_TEXT);
      list->GetColumn(c, col);
      EXPECT_EQ(col.GetText(), headings[c]);
    }
    // A subfolder's mails come first; files without a sender are left out.
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(Cell(list, 0, 0), "Crew <crew@sat.example>");
    EXPECT_EQ(Cell(list, 1, 0), "Ann <ann@sat.example>");
    EXPECT_EQ(Cell(list, 1, 1), "bob@shore.example");
    EXPECT_EQ(Cell(list, 1, 2), "Noon position");
    EXPECT_EQ(Cell(list, 1, 3), wxString::Format("%ld", (long)ReadFileBytes(annm + "1.Mail").size()));
    EXPECT_EQ(Cell(list, 1, 4), "Tue, 05 Mar 2024 14:07:09 -0000");
    EXPECT_EQ(Cell(list, 1, 5), annm + "1.Mail");
    EXPECT_EQ(list->GetItemState(0, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED) << "first row selected";

    Pick(v, 1);
    EXPECT_EQ(list->GetItemCount(), 0) << "a user without a spool folder lists nothing";
    Pick(v, 2);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(Cell(list, 0, 5), sendq + "9.Mail");
  });
  EXPECT_TRUE(driver->Boxes().empty());
}

// Links left in a spool and in the outbox (to the folder itself, to a folder
// and to a mail elsewhere) are neither listed nor followed: deleting every
// row leaves what they name where it is.
TEST_F(ViewMailTest, LinksInASpoolOrTheOutboxAreNeitherListedNorDeletedThrough) {
  const std::string far = MailText("far@elsewhere.example", "x@y.example", "not in this folder", "x");
  const wxString own = PutMail(env->Path("annm/own.Mail"), MailText("ann@sat.example", "x@y.example", "own", "x"));
  const wxString queued = PutMail(outbox + "/queued.Mail", MailText("ann@sat.example", "x@y.example", "queued", "x"));
  const PlantedLinks inSpool(env->Path("annm"), TestEnv::Home() + "/elsewhere-spool", ".Mail", far);
  const PlantedLinks inOutbox(outbox, TestEnv::Home() + "/elsewhere-outbox", ".Mail", far);
  std::vector<wxString> spoolRows, outboxRows;
  RunViewer([&](V* v) {
    wxListCtrl* list = v->GetMailList();
    spoolRows = RowPaths(list);
    for (long i = 0; i < list->GetItemCount(); ++i) list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    AnswerDelete(*driver, kDeleteAll);
    Press(v, V::ID_BUTTON_DELETE);
    Pick(v, 2);
    outboxRows = RowPaths(list);
  });
  EXPECT_EQ(spoolRows, std::vector<wxString>{own});
  EXPECT_EQ(outboxRows, std::vector<wxString>{queued});
  EXPECT_FALSE(wxFileExists(own)) << "the folder's own mail was deleted";
  EXPECT_TRUE(inSpool.Untouched(far));
  EXPECT_TRUE(inOutbox.Untouched(far));
}

// A header of megabytes (a 4 MB subject from a hostile sender) shows as its
// first few hundred characters, the cut marked, so the list draws at once.
TEST_F(ViewMailTest, AHugeHeaderValueShowsOnlyItsBeginning) {
  const std::string start = "Start of a long subject ";
  PutMail(env->Path("annm/huge.Mail"),
          MailText("ann@sat.example", "x@y.example", start + std::string(4 * 1024 * 1024, 'x'), "x"));
  wxString subject;
  RunViewer([&](V* v) { subject = Cell(v->GetMailList(), 0, 2); });
  EXPECT_EQ(subject.length(), kShownHeaderChars + 1);
  EXPECT_TRUE(subject.StartsWith(start + "xxx")) << subject.Left(40);
  EXPECT_TRUE(subject.EndsWith(wxString::FromUTF8("x\xE2\x80\xA6")));
}

TEST_F(ViewMailTest, RowsSortByTheClickedColumnAndTheDirectionFlipsAfterEachClick) {
  // Records compared the way the heading click compares them.
  CMailInfo zeta, alpha, nine, ten, undated, dated;
  zeta.m_From = "Zeta";
  alpha.m_From = "alpha";
  nine.m_Size = "9";
  ten.m_Size = "10";
  undated.m_Date = "not a date";
  dated.m_Date = "Thu, 01 Jan 1970 00:00:01 -0000";
  struct Case {
    const CMailInfo* first;
    const CMailInfo* second;
    long column;
    int direction;
    int sign;  // <0: first goes first
  } cases[] = {
      {&zeta, &alpha, 0, 1, -1},     // byte order: upper case first when ascending
      {&zeta, &alpha, 0, 0, 1},      // and last when descending
      {&nine, &ten, 3, 1, -1},       // sizes as numbers
      {&nine, &ten, 3, 0, 1},
      {&undated, &dated, 4, 1, -1},  // an unparsed date before every parsed one
      {&nine, &nine, 3, 1, 0},
      {&zeta, &alpha, 7, 1, 0},      // no such column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << " direction " << c.direction);
    CMailListBase::SetDirection(c.direction);
    int r = CMailListBase::OnColumnClickMailListCmp((wxIntPtr)c.first, (wxIntPtr)c.second, c.column);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }

  // Through the window: the first click sorts descending, the next ascending.
  const wxString annm = env->Path("annm/");
  PutMail(annm + "a.Mail", MailText("Mid <m@x.example>", "t@x.example", "s", "x"));
  PutMail(annm + "b.Mail", MailText("Zeta <z@x.example>", "t@x.example", "s", "x"));
  PutMail(annm + "c.Mail", MailText("alpha <a@x.example>", "t@x.example", "s", "x"));
  CMailListBase::SetDirection(0);
  RunViewer([&](V* v) {
    wxListCtrl* list = v->GetMailList();
    wxListEvent click(wxEVT_LIST_COL_CLICK, V::ID_LISTCTRL_MAIL);
    click.SetEventObject(list);
    click.m_col = 0;
    list->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(Cell(list, 0, 0), "alpha <a@x.example>");
    EXPECT_EQ(Cell(list, 2, 0), "Mid <m@x.example>");
    EXPECT_EQ(CMailListBase::GetDirection(), 1);
    list->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(Cell(list, 0, 0), "Mid <m@x.example>");
    EXPECT_EQ(Cell(list, 1, 0), "Zeta <z@x.example>");
    // Rows still find their own files after sorting.
    SelectRows(list, {0});
    CMailListBase* base = v;
    wxArrayString expected;
    expected.Add(annm + "a.Mail");
    EXPECT_EQ(base->GetSelectedFilePaths(), expected);
  });
}

TEST_F(ViewMailTest, DeleteAsksPerFileAndOnlyRemovesWhatWasChosen) {
  const wxString annm = env->Path("annm/");
  auto putThree = [&] {
    for (int i = 0; i < 3; ++i)
      PutMail(annm + wxString::Format("%d.Mail", i), MailText("a@b.example", "c@d.example", "s", "x"));
  };
  putThree();
  std::vector<wxString> asked, rows;
  // Keep the first, then delete the rest without further questions.
  RunViewer([&](V* v) {
    rows = RowPaths(v->GetMailList());
    SelectRows(v->GetMailList(), {0, 1, 2});
    AnswerDelete(*driver, kKeepContinue, &asked);
    AnswerDelete(*driver, kDeleteAll, &asked);
    Press(v, V::ID_BUTTON_DELETE);
    EXPECT_EQ(v->GetMailList()->GetItemCount(), 1) << "listed again";
    EXPECT_EQ(v->GetMailList()->GetItemState(0, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
  });
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "Delete Files|Delete file and continue") << "the first choice is preselected";
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(wxFileExists(rows[0]));
  EXPECT_FALSE(wxFileExists(rows[1]));
  EXPECT_FALSE(wxFileExists(rows[2]));

  // Cancelling at the second question keeps what was not yet deleted, and the rows stay.
  for (int cancel : {kCancelDelete, kCancelButton}) {
    SCOPED_TRACE(cancel);
    putThree();
    RunViewer([&](V* v) {
      rows = RowPaths(v->GetMailList());
      SelectRows(v->GetMailList(), {0, 1, 2});
      AnswerDelete(*driver, kDeleteContinue);
      AnswerDelete(*driver, cancel);
      Press(v, V::ID_BUTTON_DELETE);
      EXPECT_EQ(v->GetMailList()->GetItemCount(), 3) << "not listed again";
    });
    EXPECT_FALSE(wxFileExists(rows[0]));
    EXPECT_TRUE(wxFileExists(rows[1]));
    EXPECT_TRUE(wxFileExists(rows[2]));
  }
}

TEST_F(ViewMailTest, TheDeleteQuestionShowsEveryChoiceWithoutScrolling) {
  const wxString a = PutMail(env->Path("annm/a.Mail"), MailText("a@b.example", "c@d.example", "s", "x"));
  wxArrayString offered;
  int rowsShown = -1;
  RunViewer([&](V* v) {
    SelectRows(v->GetMailList(), {0});
    driver->Then([&](wxDialog* q) {
      wxListBox* choices = nullptr;
      for (wxWindow* w : q->GetChildren())
        if (!choices) choices = wxDynamicCast(w, wxListBox);
      ASSERT_NE(choices, nullptr);
      offered = choices->GetStrings();
      // The rows are measured once the question is on screen.
      Pump(kPatienceMs, [&] { return choices->GetCountPerPage() >= (int)choices->GetCount(); });
      rowsShown = choices->GetCountPerPage();
      q->EndModal(wxID_CANCEL);
    });
    Press(v, V::ID_BUTTON_DELETE);
  });
  EXPECT_EQ(offered, Strings({"Delete file and continue", "Do not delete file and continue",
                              "Delete file and continue without prompting", "Cancel delete operation"}));
  EXPECT_GE(rowsShown, 4) << "every choice is in view";
  EXPECT_TRUE(wxFileExists(a));
}

TEST_F(ViewMailTest, DeleteIsRefusedDuringATransferAndAFailedRemovalIsReported) {
  const wxString annm = env->Path("annm/");
  wxString a = PutMail(annm + "a.Mail", MailText("a@b.example", "c@d.example", "s", "x"));
  wxString b = PutMail(annm + "b.Mail", MailText("a@b.example", "c@d.example", "s", "x"));
  Ctx().transferActive = true;
  RunViewer([&](V* v) {
    SelectRows(v->GetMailList(), {0, 1});
    Press(v, V::ID_BUTTON_DELETE);
  });
  EXPECT_TRUE(wxFileExists(a) && wxFileExists(b));
  ASSERT_EQ(driver->Boxes().size(), 1u);
  EXPECT_EQ(driver->Boxes()[0], "Message|Previous transfer in progress. Try again later");

  // A file that went away since the listing cannot be removed: that is said, not counted.
  Ctx().transferActive = false;
  RunViewer([&](V* v) {
    SelectRows(v->GetMailList(), {0, 1});
    wxRemoveFile(a);
    AnswerDelete(*driver, kDeleteAll);
    CMailListBase* base = v;
    EXPECT_EQ(base->OnDelete(v->GetMailDir()), 1);
  });
  EXPECT_FALSE(wxFileExists(b));
  ASSERT_EQ(driver->Boxes().size(), 2u);
  EXPECT_TRUE(driver->Boxes()[1].StartsWith("Message|Could not delete:")) << driver->Boxes()[1];
  EXPECT_TRUE(driver->Boxes()[1].Contains(a));
}

TEST_F(ViewMailTest, NothingSelectedIsToldForTheButtonsAndNotForTheKeys) {
  PutMail(env->Path("annm/a.Mail"), MailText("a@b.example", "c@d.example", "s", "x"));
  RunViewer([&](V* v) {
    SelectRows(v->GetMailList(), {});
    Press(v, V::ID_BUTTON_DELETE);
    Press(v, V::ID_BUTTON_VIEW);
    wxListEvent key(wxEVT_LIST_KEY_DOWN, V::ID_LISTCTRL_MAIL);
    key.SetEventObject(v->GetMailList());
    key.m_code = WXK_DELETE;
    v->GetMailList()->GetEventHandler()->ProcessEvent(key);
    // A double click on the rows' window, where the list draws them.
    ASSERT_FALSE(v->GetMailList()->GetChildren().empty());
    wxWindow* rows = v->GetMailList()->GetChildren().front();
    wxMouseEvent dclick(wxEVT_LEFT_DCLICK);
    dclick.SetEventObject(rows);
    dclick.SetPosition(wxPoint(5, rows->GetClientSize().y - 2));
    rows->GetEventHandler()->ProcessEvent(dclick);
  });
  const std::vector<wxString> expected = {"Message|Select and item then push \"Delete\"",
                                          "Message|Select and item then push \"View\"",
                                          "Message|Select and item then push \"Delete\"",
                                          "Message|Select and item then push \"View\""};
  EXPECT_EQ(driver->Boxes(), expected) << "the Delete key acts as the Delete button";
}

// Notes the window each message box stands over; the boxes go on to the driver.
class BoxParents : public wxModalDialogHook {
 public:
  BoxParents() { Register(); }
  ~BoxParents() { Unregister(); }
  int Enter(wxDialog* dialog) override {
    if (dynamic_cast<wxMessageDialogBase*>(dialog)) parents.push_back(dialog->GetParent());
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}
  std::vector<wxWindow*> parents;
};

// View opens every selected mail, in list order, in the desktop's program for
// mail files, else in its program for text, else says over itself that
// nothing could; never in the browser the desktop has for everything else.
TEST_F(ViewMailTest, ViewOpensMailInTheProgramForMailElseForTextNeverInTheBrowser) {
  PutMail(env->Path("annm/a.Mail"), MailText("a@b.example", "c@d.example", "first", "x"));
  PutMail(env->Path("annm/b.Mail"), MailText("e@f.example", "c@d.example", "second", "x"));
  struct Case {
    const char* name;
    bool mailProgram, textProgram;
  } cases[] = {{"a mail program", true, true}, {"only a text program", false, true}, {"neither", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDesktop desktop(*env, c.mailProgram, c.textProgram);
    BoxParents boxes;
    const size_t boxesBefore = driver->Boxes().size();
    wxWindow* viewerWindow = nullptr;
    std::vector<wxString> rows;
    RunViewer([&](V* v) {
      viewerWindow = v;
      rows = RowPaths(v->GetMailList());
      SelectRows(v->GetMailList(), {0, 1});
      Press(v, V::ID_BUTTON_VIEW);
      OpensDone();
    });
    ASSERT_EQ(rows.size(), 2u);
    const std::string both = std::string(rows[0].fn_str()) + "\n" + std::string(rows[1].fn_str()) + "\n";
    const wxString& opener = c.mailProgram ? desktop.mailRecord : desktop.textRecord;
    EXPECT_EQ(ReadFileBytes(desktop.browserRecord), "") << "the browser was started";
    std::vector<wxString> shown = driver->Boxes();
    shown.erase(shown.begin(), shown.begin() + boxesBefore);
    if (c.textProgram) {
      // Handed over in list order; the program starts once a mail, each
      // on its own, so their records may come in either order.
      EXPECT_TRUE(WaitUntil([&] { return SortedLines(ReadFileBytes(opener)) == SortedLines(both); }))
          << ReadFileBytes(opener);
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0], "Message|Nothing on this desktop could open:\n" + rows[0] + "\n" + rows[1] +
                              "\n\nInstall a mail program or a text editor to read mail here.");
      ASSERT_EQ(boxes.parents.size(), 1u);
      EXPECT_EQ(boxes.parents[0], viewerWindow);
    }
    if (c.mailProgram) {
      EXPECT_EQ(ReadFileBytes(desktop.textRecord), "");
    }
  }
}

// Each message box as it opens: its text as its lines show it, and whether
// every line lies within the box and the box within the screen.
class BoxLayouts : public wxModalDialogHook {
 public:
  BoxLayouts() { Register(); }
  ~BoxLayouts() { Unregister(); }
  struct Layout {
    wxString text;  // the box's lines run together
    bool fits = true;
    wxString why;
  };
  // The program's box, built as it builds itself when shown.
  struct Built : WrappingMessageDialog {
    Built(WrappingMessageDialog* shown)
        : WrappingMessageDialog(shown->GetParent(), shown->GetMessage(), shown->GetTitle(),
                                shown->GetMessageDialogStyle()) {
      DoCreateMsgdialog();
    }
  };
  int Enter(wxDialog* shown) override {
    WrappingMessageDialog* program = dynamic_cast<WrappingMessageDialog*>(shown);
    if (!program) return wxID_NONE;
    Built built(program);
    wxDialog* dialog = &built;
    Layout l;
    const int display = wxDisplay::GetFromWindow(dialog);
    const wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0u : (unsigned)display).GetClientArea();
    // The box as laid out (its window is not shown).
    const wxSize box = dialog->GetSize();
    const wxSize client = dialog->GetSizer() ? dialog->GetSizer()->GetSize() : box;
    if (box.x > screen.width || box.y > screen.height) {
      l.fits = false;
      l.why << "the box is " << box.x << "x" << box.y << ", the screen " << screen.width << "x" << screen.height;
    }
    for (wxWindow* child : dialog->GetChildren()) {
      wxStaticText* text = wxDynamicCast(child, wxStaticText);
      if (!text) continue;
      const wxRect r = text->GetRect();
      if (r.GetRight() >= client.x || r.GetBottom() >= client.y) {
        l.fits = false;
        l.why << " a text line reaches past the box (" << r.GetRight() << " of " << client.x << ")";
      }
      for (const wxString& line : wxSplit(text->GetLabelText(), '\n', '\0')) {
        if (text->GetTextExtent(line).x > r.width) {
          l.fits = false;
          l.why << " the line \"" << line << "\" is wider than its place";
        }
        l.text += line;
      }
    }
    layouts.push_back(l);
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}
  std::vector<Layout> layouts;
};

namespace {
// The launcher the desktop's programs start through, counted: it tells of
// each run, and its first run holds until `release` exists (or its patience
// runs out, which it tells), as a slow desktop would.
wxString HeldLauncher(TestEnv& env, const wxString& release) {
  const std::string runs = std::string(env.Path("launcher.runs").fn_str()), held = runs + ".held",
                    until = std::string(release.fn_str());
  const wxString path = env.Path("held-gtk-launch");
  WriteFileBytes(path, "#!/bin/sh\necho run >> '" + runs + "'\nif [ ! -e '" + held + "' ]; then\n  : > '" + held +
                           "'\n  i=0\n  while [ ! -e '" + until + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); "
                           "done\n  [ -e '" + until + "' ] || echo 'ran out of patience' >> '" + runs +
                           "'\nfi\nexec gtk-launch \"$@\"\n");
  chmod(path.fn_str(), 0755);
  return path;
}


// 50 mails and one whose name is 235 characters long; their paths.
std::vector<wxString> PutManyMails(TestEnv& env) {
  std::vector<wxString> paths;
  for (int i = 0; i < 50; ++i)
    paths.push_back(PutMail(env.Path(wxString::Format("annm/m%02d.Mail", i)),
                            MailText("a@b.example", "c@d.example", "mail " + std::to_string(i), "x")));
  paths.push_back(PutMail(env.Path("annm/long-" + wxString('x', 225) + ".Mail"),
                          MailText("a@b.example", "c@d.example", "long name", "x")));
  std::sort(paths.begin(), paths.end());
  return paths;
}
}  // namespace

// View with a whole folder selected starts the desktop's program for all of
// the mails through one run of the launcher, and the window goes on while
// the desktop takes its time.
TEST_F(ViewMailTest, ViewStartsTheProgramOnceForManyMailsAndTheWindowGoesOn) {
  const std::vector<wxString> paths = PutManyMails(*env);
  TestDesktop desktop(*env, false, true);
  const wxString release = env->Path("release-launcher");
  PlatformSetTextViewerTools("xdg-mime", HeldLauncher(*env, release));
  bool pressedAndBack = false, heldMeanwhile = false;
  RunViewer([&](V* v) {
    wxListCtrl* list = v->GetMailList();
    ASSERT_EQ(list->GetItemCount(), 51);
    for (long i = 0; i < list->GetItemCount(); ++i) list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Press(v, V::ID_BUTTON_VIEW);
    pressedAndBack = true;
    // The launcher holds; the window's events go on meanwhile.
    heldMeanwhile = WaitUntil([&] { return wxFileExists(env->Path("launcher.runs.held")); }, kPatienceMs,
                              [] { wxTheApp->ProcessPendingEvents(); }) &&
                    ReadFileBytes(env->Path("launcher.runs")).find("patience") == std::string::npos;
    WriteFileBytes(release, "");
    OpensDone();
  });
  PlatformSetTextViewerTools("xdg-mime", "gtk-launch");
  EXPECT_TRUE(pressedAndBack);
  EXPECT_TRUE(heldMeanwhile) << "the window waited for the launcher";
  EXPECT_EQ(ReadFileBytes(env->Path("launcher.runs")), "run\n") << "one launcher run for all the mails";
  std::string all;
  for (const wxString& p : paths) all += std::string(p.fn_str()) + "\n";
  std::vector<std::string> expected = SortedLines(all);
  EXPECT_TRUE(WaitUntil([&] { return SortedLines(ReadFileBytes(desktop.textRecord)) == expected; }))
      << ReadFileBytes(desktop.textRecord);
  EXPECT_TRUE(driver->Boxes().empty());
}

// What nothing could open is named in a box that fits the screen: the first
// few mails, how many more there are, and the advice; a long path is broken
// over lines, never cut off.
TEST_F(ViewMailTest, TheBoxOfWhatNothingCouldOpenNamesAFewAndFitsTheScreen) {
  const std::vector<wxString> paths = PutManyMails(*env);
  const wxString longPath = paths.front().Contains("long-") ? paths.front() : paths.back();
  TestDesktop desktop(*env, false, false);
  const wxString advice = "\n\nInstall a mail program or a text editor to read mail here.";
  struct Case {
    const char* what;
    std::vector<wxString> selected;
    wxString text;
  } cases[] = {
      {"51 mails", paths,
       "Nothing on this desktop could open:\n" + paths[0] + "\n" + paths[1] + "\n" + paths[2] + "\n" + paths[3] +
           "\n" + paths[4] + "\nand 46 more" + advice},
      {"a mail with a long name", {longPath}, "Nothing on this desktop could open:\n" + longPath + advice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxLayouts layouts;
    const size_t before = driver->Boxes().size();
    RunViewer([&](V* v) {
      wxListCtrl* list = v->GetMailList();
      for (long i = 0; i < list->GetItemCount(); ++i)
        list->SetItemState(i, std::find(c.selected.begin(), c.selected.end(), Cell(list, i, 5)) != c.selected.end()
                                  ? wxLIST_STATE_SELECTED
                                  : 0,
                           wxLIST_STATE_SELECTED);
      Press(v, V::ID_BUTTON_VIEW);
      OpensDone();
    });
    std::vector<wxString> shown = driver->Boxes();
    shown.erase(shown.begin(), shown.begin() + before);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Message|" + c.text);
    ASSERT_EQ(layouts.layouts.size(), 1u);
    EXPECT_TRUE(layouts.layouts[0].fits) << layouts.layouts[0].why;
    wxString all = c.text;
    all.Replace("\n", "");
    EXPECT_EQ(layouts.layouts[0].text, all) << "the box shows the text whole";
  }
}

// The desktop's program for mail files that starts and at once ends in
// failure opened nothing: the mail goes to the program for text, and where
// there is none the box says that nothing could open it.
TEST_F(ViewMailTest, AProgramThatEndsAtOnceInFailureOpenedNothing) {
  const wxString mail = PutMail(env->Path("annm/a.Mail"), MailText("a@b.example", "c@d.example", "first", "x"));
  for (bool textProgram : {true, false}) {
    SCOPED_TRACE(textProgram ? "a program for text" : "no program for text");
    TestDesktop desktop(*env, true, textProgram);
    desktop.SetExec("tallora-test-mail", "/bin/false %f");
    const size_t before = driver->Boxes().size();
    RunViewer([&](V* v) {
      SelectRows(v->GetMailList(), {0});
      Press(v, V::ID_BUTTON_VIEW);
      OpensDone();
    });
    std::vector<wxString> shown = driver->Boxes();
    shown.erase(shown.begin(), shown.begin() + before);
    const std::string line = std::string(mail.fn_str()) + "\n";
    if (textProgram) {
      EXPECT_EQ(WaitForRecord(desktop.textRecord, line), line);
      EXPECT_TRUE(shown.empty());
    } else {
      EXPECT_EQ(ReadFileBytes(desktop.textRecord), "");
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0], "Message|Nothing on this desktop could open:\n" + mail +
                              "\n\nInstall a mail program or a text editor to read mail here.");
    }
    EXPECT_EQ(ReadFileBytes(desktop.browserRecord), "");
  }
}

// A viewer opened from View is the user's program: a ^C in the terminal that
// started the program (SIGINT to the program's process group) ends the
// program and leaves the viewer open (a draft in it is not lost), and
// whoever reads the program's output sees it end with the program, never
// waiting for the viewer. The program here is this test run again in a
// process group of its own, its output into a pipe; the viewer stays until
// the test ends it.
TEST_F(ViewMailTest, AViewerFromViewOutlivesAnInterruptOfTheProgramsGroup) {
  const char* kAsProgram = "TALLORA_TEST_VIEW_AS_PROGRAM";
  if (const char* shared = getenv(kAsProgram)) {
    // The program: View opens a mail in the desktop's program for text,
    // which stays open; then it waits for its end.
    const std::string dir = shared;
    std::ofstream(dir + "/home") << std::string(TestEnv::Home().fn_str());
    PutMail(env->Path("annm/a.Mail"), MailText("a@b.example", "c@d.example", "first", "x"));
    TestDesktop desktop(*env, false, true);
    const std::string viewer = dir + "/viewer";
    WriteFileBytes(viewer, "#!/bin/sh\necho $$ > '" + dir + "/viewer.part'\nmv '" + dir + "/viewer.part' '" + dir +
                               "/viewer.pid'\nexec sleep 600\n");
    chmod(viewer.c_str(), 0755);
    desktop.SetExec("tallora-test-text", viewer + " %f");
    RunViewer([&](V* v) {
      SelectRows(v->GetMailList(), {0});
      Press(v, V::ID_BUTTON_VIEW);
      OpensDone();
    });
    WaitUntil([] { return false; });
    return;
  }
  char folder[] = "/tmp/tallora-view-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  int out[2];
  ASSERT_EQ(0, pipe(out));
  const std::string filter =
      std::string("--gtest_filter=") + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
      "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const pid_t program = fork();
  if (program == 0) {
    setpgid(0, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    setenv(kAsProgram, dir.c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(program, 0);
  close(out[1]);
  const std::string pidFile = dir + "/viewer.pid";
  ASSERT_TRUE(WaitUntil([&] { return atoi(ReadFileBytes(pidFile).c_str()) > 0; })) << "the viewer did not start";
  const pid_t viewer = (pid_t)atoi(ReadFileBytes(pidFile).c_str());
  ASSERT_EQ(0, kill(-program, SIGINT));
  int status = 0;
  ASSERT_EQ(program, waitpid(program, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  // The program's output ends with the program.
  bool ended = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
       !ended && std::chrono::steady_clock::now() < end;) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ended = read(out[0], buf, sizeof buf) <= 0;
  }
  close(out[0]);
  EXPECT_TRUE(ended) << "the program's output stays open after its end";
  // Ended (reaped or not) it would not run.
  const std::string stat = ReadFileBytes(wxString::Format("/proc/%d/stat", (int)viewer));
  const size_t name = stat.rfind(')');
  EXPECT_TRUE(name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z')
      << "the viewer ended with the program";
  kill(viewer, SIGTERM);
  const std::string programHome = ReadFileBytes(dir + "/home");
  for (const std::string& gone : {programHome, dir})
    if (gone.rfind("/tmp/tallora-", 0) == 0) wxFileName::Rmdir(gone, wxPATH_RMDIR_RECURSIVE);
}

TEST_F(ViewMailTest, NewQueuesTheComposedMailInTheOutboxAndListsIt) {
  Reg()->m_SimpleMailer.eaddr = "ann@sat.example";
  RunViewer([&](V* v) {
    Pick(v, 2);
    ASSERT_EQ(v->GetMailList()->GetItemCount(), 0);
    // Cancel writes nothing.
    driver->Then([](wxDialog* c) { Press(c, wxID_CANCEL); });
    Press(v, V::ID_BUTTON_NEW);
    EXPECT_EQ(v->GetMailList()->GetItemCount(), 0);
    driver->Then([](wxDialog* c) {
      EXPECT_EQ(c->GetTitle(), "Simple Mailer");
      TypeText(c, CSimpleMailerDlg::ID_TEXTCTRL_TO, "harbour@shore.example");
      TypeText(c, CSimpleMailerDlg::ID_TEXTCTRL_SUBJECT, "Arriving");
      TypeText(c, CSimpleMailerDlg::ID_TEXTCTRL_BODY, "Tomorrow at noon.");
      Press(c, wxID_OK);
    });
    Press(v, V::ID_BUTTON_NEW);
    ASSERT_EQ(v->GetMailList()->GetItemCount(), 1);
    EXPECT_EQ(Cell(v->GetMailList(), 0, 2), "Arriving");
  });
  wxArrayString files;
  wxDir::GetAllFiles(outbox, &files, "*.Mail");
  ASSERT_EQ(files.size(), 1u);
  // A command-mail name: time, random value and counter in hex (the random
  // field takes as many digits as its value needs).
  EXPECT_TRUE(wxRegEx("^[0-9A-F]{15,}SM\\.Mail$").Matches(wxFileName(files[0]).GetFullName()))
      << wxFileName(files[0]).GetFullName();
  std::string text = ReadFileBytes(files[0]);
  EXPECT_EQ(text.substr(0, 54), "To: harbour@shore.example\nFrom: ann@sat.example\nDate: ");
  EXPECT_NE(text.find(" -0000\nSubject: Arriving\n\nTomorrow at noon.\n"), std::string::npos) << text;
}

// The composer writes a subject that is not ASCII as encoded words; the list
// shows it as it was typed, as a mail program does.
TEST_F(ViewMailTest, ATypedSubjectThatIsNotAsciiIsListedAsTyped) {
  Reg()->m_SimpleMailer.eaddr = "ann@sat.example";
  const wxString to = wxString::FromUTF8("\"Zo\xc3\xab A. Smith\" <harbour@shore.example>");
  wxString subject = wxString::FromUTF8("Men\xc3\xbc f\xc3\xbcr heute");
  for (int i = 0; i < 8; ++i) subject += wxString::FromUTF8(" und morgen gr\xc3\xbc\xc3\x9f");
  RunViewer([&](V* v) {
    Pick(v, 2);
    driver->Then([&](wxDialog* c) {
      TypeText(c, CSimpleMailerDlg::ID_TEXTCTRL_TO, to);
      TypeText(c, CSimpleMailerDlg::ID_TEXTCTRL_SUBJECT, subject);
      TypeText(c, CSimpleMailerDlg::ID_TEXTCTRL_BODY, "Fisch.");
      Press(c, wxID_OK);
    });
    Press(v, V::ID_BUTTON_NEW);
    ASSERT_EQ(v->GetMailList()->GetItemCount(), 1);
    EXPECT_EQ(Cell(v->GetMailList(), 0, 1), wxString::FromUTF8("Zo\xc3\xab A. Smith <harbour@shore.example>"));
    EXPECT_EQ(Cell(v->GetMailList(), 0, 2), subject);
  });
  wxArrayString files;
  wxDir::GetAllFiles(outbox, &files, "*.Mail");
  ASSERT_EQ(files.size(), 1u);
  const std::string mail = ReadFileBytes(files[0]);
  EXPECT_NE(mail.find("\nSubject: =?UTF-8?B?"), std::string::npos) << "not written as encoded words";
  EXPECT_NE(mail.find("To: =?UTF-8?B?Wm/DqyBBLiBTbWl0aA==?= <harbour@shore.example>\n"), std::string::npos) << mail;
  // The long subject is folded: no header line over 76 characters.
  const std::string head = mail.substr(0, mail.find("\n\n"));
  size_t start = 0, lines = 0;
  while (start < head.size()) {
    const size_t end = std::min(head.find('\n', start), head.size());
    EXPECT_LE(end - start, 76u) << head.substr(start, end - start);
    start = end + 1;
    ++lines;
  }
  EXPECT_GT(lines, 5u) << head;
}

// Received mail is listed as mail programs show it: folded header lines
// unfolded, encoded words decoded, text that is not UTF-8 byte for byte, and
// no control character from a header on screen.
TEST_F(ViewMailTest, ReceivedHeadersAreListedAsMailProgramsShowThem) {
  struct Case {
    std::string subject;  // the bytes after "Subject: ", line ends included
    const char* shown;    // UTF-8
  } cases[] = {
      {"Landfall at six\n tomorrow if the wind holds", "Landfall at six tomorrow if the wind holds"},
      {"=?UTF-8?B?R3LDvMOfZQ==?= aus\n =?UTF-8?B?TcO8bmNoZW4=?=", "Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen"},
      {"=?UTF-8?Q?=C3?=\n =?UTF-8?Q?=A9t=C3=A9?=", "\xc3\xa9t\xc3\xa9"},
      {"x \xF4\x90\x80\x80 y", "x \xc3\xb4    y"},  // not UTF-8: byte for byte, its C1 bytes blank
      {"=?UTF-8?Q?=0D=0ABcc:_x?=", "  Bcc: x"},
      {"=?utf-8?B?w6k?=", "\xc3\xa9"},
  };
  const wxString annm = env->Path("annm/");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    PutMail(annm + wxString::Format("%zu.Mail", i),
            "From: f@sat.example\nTo: annm@sat.example\nDate: Tue, 05 Mar 2024 14:0" + std::to_string(i) +
                ":00 -0000\nSubject: " + cases[i].subject + "\n\nbody\n");
  RunViewer([&](V* v) {
    wxListCtrl* list = v->GetMailList();
    ASSERT_EQ(list->GetItemCount(), (int)(sizeof cases / sizeof cases[0]));
    for (int row = 0; row < list->GetItemCount(); ++row) {
      const wxString path = Cell(list, row, 5);
      unsigned long i = 0;
      ASSERT_TRUE(wxFileName(path).GetName().ToULong(&i)) << path;
      SCOPED_TRACE(cases[i].subject);
      EXPECT_EQ(Cell(list, row, 2), wxString::FromUTF8(cases[i].shown));
    }
  });
}

TEST_F(ViewMailTest, AMailTheOutboxCannotTakeComesBackInTheComposerWithWhatWasTyped) {
  Reg()->m_SimpleMailer.eaddr = "ann@sat.example";
  ASSERT_TRUE(wxRmdir(outbox));
  wxString again;
  RunViewer([&](V* v) {
    Pick(v, 2);
    driver->Then([](wxDialog* c) {
      TypeText(c, CSimpleMailerDlg::ID_TEXTCTRL_TO, "harbour@shore.example");
      TypeText(c, CSimpleMailerDlg::ID_TEXTCTRL_SUBJECT, "Arriving");
      TypeText(c, CSimpleMailerDlg::ID_TEXTCTRL_BODY, "Tomorrow at noon.");
      Press(c, wxID_OK);
    });
    driver->Then([&](wxDialog* c) {
      again = Ctrl<wxTextCtrl>(c, CSimpleMailerDlg::ID_TEXTCTRL_TO)->GetValue() + "|" +
              Ctrl<wxTextCtrl>(c, CSimpleMailerDlg::ID_TEXTCTRL_SUBJECT)->GetValue() + "|" +
              Ctrl<wxTextCtrl>(c, CSimpleMailerDlg::ID_TEXTCTRL_BODY)->GetValue();
      wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
      Press(c, wxID_OK);
    });
    Press(v, V::ID_BUTTON_NEW);
    EXPECT_EQ(v->GetMailList()->GetItemCount(), 1);
  });
  EXPECT_EQ(Ctx().Notices(), std::vector<wxString>{"Could not create mail file."});
  EXPECT_EQ(again, "harbour@shore.example|Arriving|Tomorrow at noon.");
  wxArrayString files;
  wxDir::GetAllFiles(outbox, &files, "*.Mail");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(ReadFileBytes(files[0]).find("Subject: Arriving\n\nTomorrow at noon.\n"), std::string::npos);
}

TEST_F(ViewMailTest, ColumnWidthsAndGeometryAreKeptForTheNextOpening) {
  PutMail(env->Path("annm/a.Mail"), MailText("a@b.example", "c@d.example", "s", "x"));
  RunViewer([&](V* v) {
    v->GetMailList()->SetColumnWidth(0, 155);
    v->GetMailList()->SetColumnWidth(5, 321);
    v->wxDialog::SetSize(830, 410);
  });
  EXPECT_EQ(Reg()->m_Columns.cv_From, 155);
  EXPECT_EQ(TestEnv::StoredSetting("/ColumnSize/cv_From"), "155");
  EXPECT_EQ(TestEnv::StoredSetting("/ColumnSize/cv_Path"), "321");
  EXPECT_EQ(TestEnv::StoredSetting("/View Mail Box/width"), "830");
  RunViewer([&](V* v) {
    EXPECT_EQ(v->GetMailList()->GetColumnWidth(0), 155);
    EXPECT_EQ(v->GetSize().GetWidth(), 830);
  });
}

}  // namespace

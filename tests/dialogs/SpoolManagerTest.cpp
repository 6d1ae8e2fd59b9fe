// The spool folder manager: its tree and list from the data folder down, and
// moving and copying mail by a drop on the tree, over real folders.
#include "DialogTestUtil.h"
#include "core/Registry.h"
#include "dialogs/ManageEmailSpoolDlg.h"
#include "dialogs/ViewMailDlg.h"
#include "core/Scrambler.h"
#include "support/FileFaults.h"
#include "support/PlantedLinks.h"
#include "transfer/FilterWhitelist.h"

#include <wx/dir.h>
#include <algorithm>
#include <map>
#include <set>
#include <wx/splitter.h>
#include <wx/treectrl.h>

namespace {

using M = CManageEmailSpoolDlg;

class SpoolManagerTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ann = env->Path("annm");
    bob = env->Path("bob");
    a1 = PutMail(ann + "/a1.Mail", MailText("ann@sat.example", "x@y.example", "one", "x"));
    a2 = PutMail(ann + "/a2.Mail", MailText("ann@sat.example", "x@y.example", "two", "x"));
    wxFileName::Mkdir(bob, 0700, wxPATH_MKDIR_FULL);
  }
  // Opens the manager as the viewer's Manage button does; `work` drives it.
  void RunManager(std::function<void(M*)> work) {
    CInit().AddUser("annm", "seaword9");
    wxFileName::Mkdir(CInit().GetInBoxPath().GetPath(), 0700, wxPATH_MKDIR_FULL);
    driver->Then([](wxDialog* viewer) {
      Press(viewer, CViewMailDlg::ID_BUTTON_MANAGE);
      Press(viewer, wxID_OK);
    });
    driver->Then([work](wxDialog* d) {
      EXPECT_EQ(d->GetTitle(), "Manage Email Spool Folder");
      work(static_cast<M*>(d));
      d->EndModal(wxID_OK);
    });
    CViewMailDlg viewer(nullptr);
    viewer.ShowModal();
  }
  static size_t MailCount(const wxString& dir) {
    wxArrayString files;
    wxDir::GetAllFiles(dir, &files, "*", wxDIR_FILES | wxDIR_HIDDEN);
    return files.size();
  }
  wxString ann, bob, a1, a2;
};

TEST_F(SpoolManagerTest, AMoveCopiesWholeThenRemovesOnlyWhatReallyReachedTheFolder) {
  // A mail of the same name already waits in the destination, and one dragged
  // mail lies in the destination folder itself.
  const std::string bobsOwn = MailText("bob@sat.example", "z@y.example", "bob's own a1", "x");
  PutMail(bob + "/a1.Mail", bobsOwn);
  wxString b2 = PutMail(bob + "/b2.Mail", MailText("bob@sat.example", "z@y.example", "already here", "x"));
  wxString gone = ann + "/gone.Mail";  // the copy fails: it vanished before the drop

  t_SpoolDrop drop = CopyFilesToFolder(Strings({a1, a2, b2, gone}), bob);
  EXPECT_EQ(drop.copied, Strings({a1, a2}));
  EXPECT_EQ(drop.inPlace, Strings({b2}));
  EXPECT_EQ(drop.failed, Strings({gone}));
  EXPECT_TRUE(drop.why.Contains(gone));
  ASSERT_EQ(drop.written.size(), 2u);
  EXPECT_EQ(drop.written[1], bob + "/a2.Mail");
  EXPECT_NE(drop.written[0], bob + "/a1.Mail") << "a taken name gets a fresh one";
  EXPECT_TRUE(drop.written[0].EndsWith(".Mail"));
  EXPECT_EQ(ReadFileBytes(bob + "/a1.Mail"), bobsOwn) << "the other mail is not replaced";
  EXPECT_EQ(ReadFileBytes(drop.written[0]), ReadFileBytes(a1));
  EXPECT_EQ(ReadFileBytes(drop.written[1]), ReadFileBytes(a2));
  EXPECT_EQ(MailCount(bob), 4u) << "no temporary file is left behind";

  // What the end of the drag may remove.
  const wxArrayString dragged = Strings({a1, a2, b2, gone});
  EXPECT_EQ(FilesToRemoveAfterDrag(wxDragMove, dragged, &drop), Strings({a1, a2}));
  EXPECT_TRUE(FilesToRemoveAfterDrag(wxDragCopy, dragged, &drop).empty());
  EXPECT_TRUE(FilesToRemoveAfterDrag(wxDragNone, dragged, &drop).empty());
  EXPECT_TRUE(FilesToRemoveAfterDrag(wxDragCancel, dragged, nullptr).empty());
  EXPECT_EQ(FilesToRemoveAfterDrag(wxDragMove, dragged, nullptr), dragged) << "another program took the drop";
}

TEST_F(SpoolManagerTest, ACopyIntoAFolderThatCannotTakeItKeepsTheSource) {
  t_SpoolDrop drop = CopyFilesToFolder(Strings({a1}), env->Path("no-such-folder"));
  EXPECT_EQ(drop.failed, Strings({a1}));
  EXPECT_TRUE(drop.copied.empty());
  EXPECT_TRUE(FilesToRemoveAfterDrag(wxDragMove, Strings({a1}), &drop).empty());
  EXPECT_TRUE(wxFileExists(a1));
}

TEST_F(SpoolManagerTest, OpensOnTheDataFolderAndDropsMoveOrCopyIntoAnotherFolder) {
  Reg()->m_Columns.mm_Splitter = 140;
  RunManager([&](M* m) {
    // The data folder with every spool below it.
    EXPECT_TRUE(SameFolder(m->GetCurrentFolder().GetPath(), env->DataDir()));
    EXPECT_TRUE(SameFolder(m->GetDirCtrl()->GetPath(), env->DataDir()));
    EXPECT_EQ(m->GetSpoolList()->GetItemCount(), 2);
    EXPECT_EQ(m->GetSplitter()->GetSashPosition(), 140);

    // Choosing a folder lists it; the root leaves the list as it was.
    m->GetDirCtrl()->SetPath(bob);
    EXPECT_TRUE(SameFolder(m->GetCurrentFolder().GetPath(), bob));
    EXPECT_EQ(m->GetSpoolList()->GetItemCount(), 0);
    m->GetDirCtrl()->SetPath(ann);
    ASSERT_EQ(m->GetSpoolList()->GetItemCount(), 2);

    // A drop on the folder the tree shows is refused and removes nothing.
    m->BeginDrag();
    EXPECT_FALSE(m->DropOnFolder(ann, Strings({a1})));
    EXPECT_EQ(m->FinishDrag(wxDragNone, Strings({a1})), 0);

    // A move onto bob's folder: copied, the tree and list follow, the source goes.
    m->BeginDrag();
    EXPECT_TRUE(m->DropOnFolder(bob, Strings({a1})));
    EXPECT_TRUE(SameFolder(m->GetCurrentFolder().GetPath(), bob));
    EXPECT_EQ(m->GetSpoolList()->GetItemCount(), 1);
    EXPECT_EQ(m->FinishDrag(wxDragMove, Strings({a1})), 1);
    EXPECT_FALSE(wxFileExists(a1));
    EXPECT_TRUE(wxFileExists(bob + "/a1.Mail"));

    // A copy onto ann's folder leaves the source.
    m->BeginDrag();
    EXPECT_TRUE(m->DropOnFolder(ann, Strings({bob + "/a1.Mail"})));
    EXPECT_EQ(m->FinishDrag(wxDragCopy, Strings({bob + "/a1.Mail"})), 0);
    EXPECT_TRUE(wxFileExists(bob + "/a1.Mail"));
    EXPECT_TRUE(wxFileExists(ann + "/a1.Mail"));

    // During a transfer the drop is refused whole: no copy (which each retry
    // would repeat beside a source that stays), no removal; the user is told.
    Ctx().transferActive = true;
    m->BeginDrag();
    EXPECT_FALSE(m->DropOnFolder(bob, Strings({a2})));
    EXPECT_EQ(m->FinishDrag(wxDragNone, Strings({a2})), 0);
    EXPECT_TRUE(wxFileExists(a2));
    EXPECT_EQ(MailCount(bob), 1u) << "nothing was copied";
    Ctx().transferActive = false;
    m->GetSplitter()->SetSashPosition(170);
  });
  ASSERT_EQ(driver->Boxes().size(), 1u);
  EXPECT_EQ(driver->Boxes()[0], "Message|Previous transfer in progress. Try again later");
  EXPECT_EQ(TestEnv::StoredSetting("/ColumnSize/mm_Splitter"), "170");
}

// With no width stored, the folder tree opens wide enough to show the names
// of the data folder and its spools in full (the list keeps room); a stored
// width is kept.
TEST_F(SpoolManagerTest, TheFolderTreeOpensReadableAndKeepsAStoredWidth) {
  ASSERT_LT(Reg()->m_Columns.mm_Splitter, 0) << "a new user has no width stored";
  wxFileName::Mkdir(env->Path("a-spool-with-a-long-name"), 0700, wxPATH_MKDIR_FULL);
  int sash = -1, splitter = -1;
  std::map<wxString, int> labelRight;
  RunManager([&](M* m) {
    wxTreeCtrl* tree = m->GetDirCtrl()->GetTreeCtrl();
    const wxTreeItemId data = tree->GetSelection();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = data; item.IsOk();
         item = item == data ? tree->GetFirstChild(data, cookie) : tree->GetNextChild(data, cookie)) {
      wxRect label;
      ASSERT_TRUE(tree->GetBoundingRect(item, label, true)) << tree->GetItemText(item);
      labelRight[tree->GetItemText(item)] = label.GetRight();
    }
    sash = m->GetSplitter()->GetSashPosition();
    splitter = m->GetSplitter()->GetClientSize().x;
  });
  EXPECT_EQ(labelRight.count("a-spool-with-a-long-name"), 1u);
  for (const auto& l : labelRight) EXPECT_GT(sash, l.second) << l.first << " shows whole";
  EXPECT_GE(sash, 160);
  EXPECT_LE(sash, splitter / 2) << "the list keeps room";
  EXPECT_EQ(TestEnv::StoredSetting("/ColumnSize/mm_Splitter"), wxString::Format("%d", sash));

  Reg()->m_Columns.mm_Splitter = 130;  // the user's own narrower choice stays
  RunManager([&](M* m) { sash = m->GetSplitter()->GetSashPosition(); });
  EXPECT_EQ(sash, 130);
}

// Links left in the data folder and in a spool (to the folder itself, to a
// folder and to a mail elsewhere): the tree shows no folder for them, the list
// of the data folder holds its own mail only, and deleting every row leaves
// what the links name where it is.
TEST_F(SpoolManagerTest, LinksInTheDataFolderAreNeitherShownListedNorDeletedThrough) {
  const std::string far = MailText("far@elsewhere.example", "x@y.example", "not in this folder", "x");
  const PlantedLinks inData(env->DataDir(), TestEnv::Home() + "/elsewhere-data", ".Mail", far);
  const PlantedLinks inSpool(ann, TestEnv::Home() + "/elsewhere-spool", ".Mail", far);
  std::vector<wxString> rows;
  std::set<wxString> dataFolders, spoolFolders;
  RunManager([&](M* m) {
    wxTreeCtrl* tree = m->GetDirCtrl()->GetTreeCtrl();
    auto children = [tree](wxTreeItemId item) {
      std::set<wxString> names;
      tree->Expand(item);
      wxTreeItemIdValue cookie;
      for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
        names.insert(tree->GetItemText(c));
      return names;
    };
    const wxTreeItemId data = tree->GetSelection();
    dataFolders = children(data);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(data, cookie); c.IsOk(); c = tree->GetNextChild(data, cookie))
      if (tree->GetItemText(c) == "annm") spoolFolders = children(c);

    wxListCtrl* list = m->GetSpoolList();
    rows = RowPaths(list);
    for (long i = 0; i < list->GetItemCount(); ++i) list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    AnswerDelete(*driver, kDeleteAll);
    wxCommandEvent del(wxEVT_MENU, M::ID_TOOL_MM_DEL);
    m->GetEventHandler()->ProcessEvent(del);
  });
  EXPECT_EQ(dataFolders.count("annm"), 1u);
  for (const char* link : {"loop", "away"}) {
    EXPECT_EQ(dataFolders.count(link), 0u) << link;
    EXPECT_EQ(spoolFolders.count(link), 0u) << link;
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, std::vector<wxString>({a1, a2}));
  EXPECT_FALSE(wxFileExists(a1));
  EXPECT_TRUE(inData.Untouched(far));
  EXPECT_TRUE(inSpool.Untouched(far));
}

TEST_F(SpoolManagerTest, TheTreesDropTargetFindsTheFolderUnderThePoint) {
  RunManager([&](M* m) {
    m->GetDirCtrl()->SetPath(ann);
    m->GetDirCtrl()->SetPath(bob);
    m->GetDirCtrl()->SetPath(ann);
    wxTreeCtrl* tree = m->GetDirCtrl()->GetTreeCtrl();
    wxDropTarget* target = tree->GetDropTarget();
    ASSERT_NE(target, nullptr);
    DnDFile* dnd = dynamic_cast<DnDFile*>(target);
    ASSERT_NE(dnd, nullptr);
    // Find bob's item and drop at its middle.
    wxTreeItemId bobItem;
    std::function<void(wxTreeItemId)> find = [&](wxTreeItemId item) {
      wxTreeItemIdValue cookie;
      for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk() && !bobItem.IsOk();
           c = tree->GetNextChild(item, cookie)) {
        if (tree->GetItemText(c) == "bob") bobItem = c;
        else if (tree->IsExpanded(c)) find(c);
      }
    };
    find(tree->GetRootItem());
    ASSERT_TRUE(bobItem.IsOk());
    tree->ScrollTo(bobItem);
    wxRect r;
    ASSERT_TRUE(tree->GetBoundingRect(bobItem, r, true));
    m->BeginDrag();
    EXPECT_TRUE(dnd->OnDropFiles(r.x + r.width / 2, r.y + r.height / 2, Strings({a2})));
    EXPECT_TRUE(wxFileExists(bob + "/a2.Mail"));
    // Empty space below the last folder takes nothing.
    EXPECT_FALSE(dnd->OnDropFiles(r.x, tree->GetClientSize().y + 500, Strings({a1})));
  });
}

TEST_F(SpoolManagerTest, ToolsWithNothingSelectedSaySoAndDeleteRemovesTheSelection) {
  RunManager([&](M* m) {
    wxListCtrl* list = m->GetSpoolList();
    SelectRows(list, {});
    wxCommandEvent del(wxEVT_MENU, M::ID_TOOL_MM_DEL), view(wxEVT_MENU, M::ID_TOOL_MM_VIEW);
    m->GetEventHandler()->ProcessEvent(del);
    m->GetEventHandler()->ProcessEvent(view);
    EXPECT_EQ(driver->Boxes().size(), 2u);
    SelectRows(list, {0});
    wxString chosen = Cell(list, 0, 5);
    AnswerDelete(*driver, kDeleteContinue);
    m->GetEventHandler()->ProcessEvent(del);
    EXPECT_FALSE(wxFileExists(chosen));
    EXPECT_EQ(list->GetItemCount(), 1);
  });
  const std::vector<wxString> expected = {"Message|Select and item then push \"Delete\"",
                                          "Message|Select and item then push \"View\""};
  EXPECT_EQ(driver->Boxes(), expected);
}

}  // namespace

// The manager's Launch builds the settings sheet to ask the settings
// password: a whitelist that cannot be read for a moment then is neither set
// aside nor written over.
TEST_F(SpoolManagerTest, LaunchKeepsAWhitelistItsSheetCouldNotRead) {
  {
    CFilterWhitelist list;
    list.GetExpressions().Add("shore.example");
    ASSERT_TRUE(list.Write());
  }
  const wxString path = CFilterWhitelist().GetFilePath().GetFullPath();
  const std::string before = ReadFileBytes(path);
  Reg()->m_Gateway.is_password = true;
  Reg()->m_Gateway.set_password = CPasswordScrambler::Process("Harbour7");
  RunManager([&](M* m) {
    driver->Then([](wxDialog* prompt) {
      EXPECT_EQ(prompt->GetTitle(), "Enter Password");
      Press(prompt, wxID_CANCEL);
    });
    FailFileCall(path, FileCall::Open, EACCES);
    wxCommandEvent launch(wxEVT_MENU, M::ID_TOOL_MM_MANAGE);
    m->GetEventHandler()->ProcessEvent(launch);
    EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the sheet never read the list";
  });
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_FALSE(wxFileExists(path + ".damaged"));
  EXPECT_EQ(CFilterWhitelist().GetExpressions().size(), 1u);
}

// The file-transfer list and its editor: what OK writes to "xfile.dat" and the
// settings, what Cancel leaves alone, and what either refuses.
#include "DialogTestUtil.h"
#include "dialogs/FileTransferControlDlg.h"
#include "dialogs/FileTransferEditDlg.h"

namespace {

using L = CFileTransferControlDlg;
using E = CFileTransferEditDlg;

// Fixture that starts each test with one stored definition, "weather", and reads results back from
// "xfile.dat" rather than from the dialog.
class FileTransferDlgTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Reg()->m_Gateway.username = "skipper";
    Reg()->m_Sat.domain = "sat.example";
    // The switch starts on, so a test can see OK store it as "0" and Cancel leave it as "1".
    Reg()->m_FileXfer.bEnable = true;
    wxFileName::Mkdir(env->Path("photos"), 0700, 0);
    wxFileName::Mkdir(env->Path("archive"), 0700, 0);
    t_CFileTransferInfo in;
    in.m_bEnabled = true;
    in.m_Account = "weather";
    in.m_Folder = wxFileName::DirName(env->Path("photos"));
    // Direction 0 is listed as "To Client", and the editor opens with the email field disabled.
    in.m_Direction = 0;
    CFileTransferAccounts store;
    store.Add(in);
    ASSERT_TRUE(store.Write());
  }
  // The editor's step for an outgoing definition.
  static ModalDriver::Step Outgoing(const wxString& account, const wxString& folder, const wxString& archive,
                                    bool tickArchive) {
    return WorkThenPress([=](wxDialog* e) {
      TypeText(e, E::ID_TEXTCTRL_XFER_SUBACCOUNT, account);
      TypeText(e, E::ID_TEXTCTRL_XFER_FOLDER, folder);
      // Direction 1 needs an address and a subject, so both are typed after choosing it.
      Choose(e, E::ID_CHOICE_XFER_DIRECTION, 1);
      TypeText(e, E::ID_TEXTCTRL_XFER_EMAIL, "office@shore.example");
      TypeText(e, E::ID_TEXTCTRL_XFER_SUBJECT, "logs");
      TypeText(e, E::ID_TEXTCTRL_XFER_MASK, "*.log");
      // A ticked archive box with an empty archive path is refused.
      Tick(e, E::ID_CHECKBOX_ARCHIVE, tickArchive);
      TypeText(e, E::ID_TEXTCTRL_ARCHIVE, archive);
    });
  }
  int Run(std::function<void(wxDialog*)> work, int end = wxID_OK) {
    // WorkThenPress runs work in the list dialog and then presses end, wxID_OK by default.
    driver->Then(WorkThenPress(work, end));
    CFileTransferControlDlg dialog(nullptr);
    return dialog.ShowModal();
  }
  static wxListCtrl* List(wxDialog* d) { return Ctrl<wxListCtrl>(d, L::ID_FILEXFER_LISTCTRL); }
  static void Select(wxDialog* d, const wxString& account) { SelectRow(List(d), account); }
  CMapStringToFileInfo Stored() {
    CFileTransferAccounts store;
    // The file is read anew, so the map shows what was written, not what the dialog holds.
    store.Read();
    CMapStringToFileInfo map;
    store.GetMap(map);
    return map;
  }
};

TEST_F(FileTransferDlgTest, AddAnOutgoingDefinitionAndOkWritesTheFileAndTheSwitch) {
  EXPECT_EQ(Run([&](wxDialog* d) {
              ASSERT_EQ(List(d)->GetItemCount(), 1);
              EXPECT_EQ(List(d)->GetItemText(0, 2), "To Client");
              EXPECT_EQ(List(d)->GetItemText(0, 4), env->Path("photos"));
              // Editor steps are taken in order, one per editor opened: the first only looks and
              // cancels, the second adds logs2.
              driver->Then([](wxDialog* e) {
                EXPECT_EQ(Ctrl<wxStaticText>(e, E::ID_STATIC_XFER_USER)->GetLabel(), "skipper");
                EXPECT_EQ(Ctrl<wxStaticText>(e, E::ID_STATIC_XFER_DOMAIN)->GetLabel(), "@sat.example");
                EXPECT_FALSE(e->FindWindow(E::ID_TEXTCTRL_XFER_EMAIL)->IsEnabled());
                Press(e, wxID_CANCEL);
              });
              driver->Then(Outgoing("logs2", env->Path("photos"), env->Path("archive"), true));
              Press(d, L::ID_ADD_FILEXFER_BUTTON);  // looked at, then cancelled
              Press(d, L::ID_ADD_FILEXFER_BUTTON);
              EXPECT_EQ(List(d)->GetItemCount(), 2);
              // Unticking here is what OK stores as "0" under "/FileTransfer/bEnable".
              Tick(d, L::ID_CHECKBOX_ENABLE_FILEXFER, false);
            }),
            wxID_OK);
  CMapStringToFileInfo map = Stored();
  ASSERT_EQ(map.count("logs2"), 1u);
  const t_CFileTransferInfo& out = map["logs2"];
  EXPECT_TRUE(out.m_bEnabled);
  EXPECT_EQ(out.m_Direction, 1);
  EXPECT_EQ(out.m_RemoteEmail, "office@shore.example");
  EXPECT_EQ(out.m_Mask, "*.log");
  EXPECT_TRUE(out.m_bArchive);
  EXPECT_EQ(out.m_ArchivePath.GetPath(), env->Path("archive"));
  EXPECT_EQ(TestEnv::StoredSetting("/FileTransfer/bEnable"), "0");
}

TEST_F(FileTransferDlgTest, TheEditorRefusesIncompleteEntries) {
  struct Case {
    ModalDriver::Step type;
    const char* message;
  } cases[] = {
      {Outgoing("", "/tmp", "", false), "All fields must have values"},
      {WorkThenPress([](wxDialog* e) {
         TypeText(e, E::ID_TEXTCTRL_XFER_SUBACCOUNT, "cam");
         TypeText(e, E::ID_TEXTCTRL_XFER_FOLDER, "/tmp");
         // Direction 1 with no address and no subject counts as incomplete.
         Choose(e, E::ID_CHOICE_XFER_DIRECTION, 1);  // no address, no subject
       }),
       "All fields must have values"},
      {Outgoing("cam", "/tmp", "", true), "Archive to Folder:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    size_t before = driver->Boxes().size();
    Run([&](wxDialog* d) {
      driver->Then(c.type);
      Press(d, L::ID_ADD_FILEXFER_BUTTON);
      // A refused editor adds no row, so the list keeps its single definition.
      EXPECT_EQ(List(d)->GetItemCount(), 1);
    });
    ASSERT_EQ(driver->Boxes().size(), before + 1);
    EXPECT_NE(driver->Boxes().back().Find(c.message), wxNOT_FOUND) << driver->Boxes().back();
  }
  // Run presses OK on the list every time, yet only "weather" is stored.
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(FileTransferDlgTest, AnEditToATakenAccountKeepsTheDefinitionAsItWas) {
  Run([&](wxDialog* d) {
    // logs is added first, so renaming weather to it hits an account already taken.
    driver->Then(Outgoing("logs", env->Path("photos"), "", false));
    Press(d, L::ID_ADD_FILEXFER_BUTTON);
    Select(d, "weather");
    driver->Then([](wxDialog* e) {
      // The editor opens with the selected definition's own values.
      EXPECT_EQ(Ctrl<wxChoice>(e, E::ID_CHOICE_XFER_DIRECTION)->GetSelection(), 0) << "its own direction";
      TypeText(e, E::ID_TEXTCTRL_XFER_SUBACCOUNT, "logs");
      Press(e, wxID_OK);
    });
    Press(d, L::ID_EDIT_FILEXFER_BUTTON);
    EXPECT_EQ(List(d)->GetItemCount(), 2);
  });
  EXPECT_NE(driver->Boxes().back().Find("already uses the account \"logs\""), wxNOT_FOUND);
  CMapStringToFileInfo map = Stored();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["weather"].m_Direction, 0);
  EXPECT_EQ(map["logs"].m_Direction, 1);
}

TEST_F(FileTransferDlgTest, TheSwitchSurvivesARefreshAndCancelWritesNothing) {
  // Bytes taken before the dialog runs, for a byte-for-byte comparison after Cancel.
  const std::string before = ReadFileBytes(env->Path("xfile.dat"));
  EXPECT_EQ(Run(
                [&](wxDialog* d) {
                  Tick(d, L::ID_CHECKBOX_ENABLE_FILEXFER, false);
                  Press(d, L::ID_BUTTON_DEL_ALL);
                  EXPECT_EQ(List(d)->GetItemCount(), 0);
                  // The switch keeps the unticked state after Del All refreshes the list.
                  EXPECT_FALSE(Ctrl<wxCheckBox>(d, L::ID_CHECKBOX_ENABLE_FILEXFER)->GetValue());
                },
                wxID_CANCEL),
            wxID_CANCEL);
  EXPECT_EQ(ReadFileBytes(env->Path("xfile.dat")), before);
  // "1" is the fallback when the key is missing, so any result other than "1" means Cancel stored
  // something.
  EXPECT_EQ(TestEnv::StoredSetting("/FileTransfer/bEnable", "1"), "1");
}

TEST_F(FileTransferDlgTest, AFailedWriteIsReportedAndTheDialogStaysOpen) {
  // A folder where the file should be: the definitions cannot replace it.
  wxRemoveFile(env->Path("xfile.dat"));
  wxFileName::Mkdir(env->Path("xfile.dat"), 0700, 0);
  // A file inside makes the folder non-empty, so the save cannot replace it.
  WriteFileBytes(env->Path("xfile.dat/keep"), "x");
  bool stayed = false;
  Run([&](wxDialog* d) {
    driver->Then(Outgoing("logs", env->Path("photos"), "", false));
    Press(d, L::ID_ADD_FILEXFER_BUTTON);
    Press(d, wxID_OK);
    // Read after OK: true means the failed save kept the dialog open.
    stayed = d->IsModal();
  });
  EXPECT_TRUE(stayed);
  ASSERT_FALSE(driver->Boxes().empty());
  EXPECT_NE(driver->Boxes().back().Find("could not be saved"), wxNOT_FOUND) << driver->Boxes().back();
  EXPECT_TRUE(wxFileExists(env->Path("xfile.dat/keep")));
}

}  // namespace

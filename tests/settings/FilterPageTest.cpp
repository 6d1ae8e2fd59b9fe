// The Mail Filtering page, as the settings sheet builds it: the whitelist it
// loads and edits, the [Misc] keys it stores, and what it refuses or reports.
#include "connection/ui/PageHost.h"
#include "settings/FilterPage.h"
#include "settings/ServerSettingsSheet.h"
#include "support/FileFaults.h"

#include <wx/bookctrl.h>
#include <wx/listbox.h>
#include <wx/textdlg.h>

namespace {

using F = CFilterPage;

// SetUp writes a two-entry whitelist and the [Misc] switches before building the sheet, so the
// page loads both.
class FilterPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    CFilterWhitelist whitelist;
    // The entries are written unsorted; the list box shows "Alpha" first.
    for (const char* e : {"zeta@shore.example", "Alpha"}) whitelist.GetExpressions().Add(e);
    ASSERT_TRUE(whitelist.Write());
    Reg()->m_Misc.usewhitelistonsend = true;
    Reg()->m_Misc.allowplusbigmailonsend = false;
    // bigmailnotifyenum 2 loads as notification selection 2. hiprioritymsg is set so a test can
    // show that the page leaves it alone.
    Reg()->m_Misc.bigmailnotifyenum = 2;
    Reg()->m_Misc.hiprioritymsg = true;
    Reg()->WriteMISCInfo();
    sheet.reset(new CServerSettingsSheet(nullptr));
    page = sheet->GetPageAs<CFilterPage>(F::ID_FILTER_PAGE);
    ASSERT_NE(page, nullptr);
    list = Ctrl<wxListBox>(page, F::ID_LISTBOX_EXPRESSIONS);
  }
  void TearDown() override {
    sheet.reset();
    WindowTest::TearDown();
  }
  std::vector<wxString> Listed() {
    std::vector<wxString> out;
    for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(list->GetString(i));
    return out;
  }
  // Presses Add and types `text` into the question, then OK.
  void Add(const wxString& text) {
    // The answer is queued before Add is pressed, so the driver can fill in and confirm the
    // question that Add opens.
    driver->Then([text](wxDialog* d) {
      static_cast<wxTextEntryDialog*>(d)->SetValue(text);
      Press(d, wxID_OK);
    });
    Press(page, F::ID_BUTTON_ADD);
  }

  std::unique_ptr<CServerSettingsSheet> sheet;
  CFilterPage* page = nullptr;
  wxListBox* list = nullptr;
};

}  // namespace

TEST_F(FilterPageTest, LoadsEditsAndStoresTheListAndTheSwitches) {
  EXPECT_EQ(sheet->GetBookCtrl()->FindPage(page), wxNOT_FOUND);
  EXPECT_EQ(Listed(), (std::vector<wxString>{"Alpha", "zeta@shore.example"}));
  EXPECT_EQ(Ctrl<wxRadioBox>(page, F::ID_RADIOBOX_NOTIFICATIONS)->GetSelection(), 2);
  EXPECT_TRUE(Ctrl<wxCheckBox>(page, F::ID_CHECKBOX_RESTRICT)->GetValue());
  EXPECT_FALSE(Ctrl<wxCheckBox>(page, F::ID_CHECKBOX_BIGMAIL_BYPASS)->GetValue());

  Add("Crew@Boat.example");
  Add("alpha");  // a duplicate in other letter case is kept
  Press(page, F::ID_BUTTON_DELETE);  // nothing selected
  list->SetSelection(list->FindString("zeta@shore.example"));
  Press(page, F::ID_BUTTON_DELETE);
  // Shown logs, in order, both questions and the refusal for Delete with nothing selected.
  // Deleting a selected entry shows nothing.
  EXPECT_EQ(driver->Shown(), (std::vector<wxString>{"Enter E-Mail Address Expression to Match",
                                                    "Enter E-Mail Address Expression to Match",
                                                    "Message|Click on an item in the list before deleting"}));
  Choose(page, F::ID_RADIOBOX_NOTIFICATIONS, 1);
  Tick(page, F::ID_CHECKBOX_BIGMAIL_BYPASS, true);
  ASSERT_TRUE(CheckAndStore(page));

  CFilterWhitelist stored;
  std::vector<wxString> file(stored.GetExpressions().begin(), stored.GetExpressions().end());
  EXPECT_EQ(file, Listed());  // in the list box's sorted order
  EXPECT_EQ(file.size(), 3u);
  // Matching ignores letter case, since CREW@BOAT matches the stored Crew@Boat. One matching
  // address in the text is enough.
  EXPECT_TRUE(stored.Match("<a@x.example>, <CREW@BOAT.example>"));
  // The deleted entry no longer matches.
  EXPECT_FALSE(stored.Match("<zeta@shore.example>"));
  EXPECT_EQ(TestEnv::StoredSetting("/Misc/bigmailnotifyenum"), "1");
  EXPECT_EQ(TestEnv::StoredSetting("/Misc/allowplusbigmailonsend"), "1");
  EXPECT_EQ(TestEnv::StoredSetting("/Misc/usewhitelistonsend"), "1");
  EXPECT_TRUE(Reg()->m_Misc.hiprioritymsg) << "the engine's flag is left alone";
}

TEST_F(FilterPageTest, EmptyExpressionsAreRefusedAndDeleteAllEmptiesTheList) {
  // Both the empty and the blank text are refused with a message each, and nothing is added.
  for (const char* typed : {"", "   "}) Add(typed);
  EXPECT_EQ(Listed().size(), 2u);
  ASSERT_EQ(driver->Boxes().size(), 2u);
  for (const wxString& box : driver->Boxes())
    EXPECT_EQ(box, "Message|An empty expression would match every address. Please enter part of an address.");
  // Cancel adds nothing either.
  driver->Then([](wxDialog* d) {
    static_cast<wxTextEntryDialog*>(d)->SetValue("x@y");
    Press(d, wxID_CANCEL);
  });
  Press(page, F::ID_BUTTON_ADD);
  EXPECT_EQ(Listed().size(), 2u);

  // Unticking the restriction closes the list and its buttons; the list stays.
  Tick(page, F::ID_CHECKBOX_RESTRICT, false);
  for (int id : {F::ID_LISTBOX_EXPRESSIONS, F::ID_BUTTON_ADD, F::ID_BUTTON_DELETE, F::ID_BUTTON_DELETE_ALL})
    EXPECT_FALSE(page->FindWindow(id)->IsEnabled()) << id;
  EXPECT_EQ(Listed().size(), 2u);
  Tick(page, F::ID_CHECKBOX_RESTRICT, true);
  // Delete All is pressed with the restriction ticked again. Storing the emptied list then leaves
  // a whitelist that reads back with no expressions.
  Press(page, F::ID_BUTTON_DELETE_ALL);
  EXPECT_TRUE(Listed().empty());
  ASSERT_TRUE(CheckAndStore(page));
  EXPECT_TRUE(CFilterWhitelist().GetExpressions().empty());
}

TEST_F(FilterPageTest, AListThatCannotBeWrittenIsReportedAndNothingIsStored) {
  // A folder where the file belongs: it cannot be replaced.
  wxString path = CFilterWhitelist().GetFilePath().GetFullPath();
  // The whitelist file is deleted and a folder is made at its path.
  ASSERT_TRUE(wxRemoveFile(path));
  ASSERT_TRUE(wxMkdir(path));
  const std::string before = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  Tick(page, F::ID_CHECKBOX_RESTRICT, false);
  EXPECT_TRUE(page->CheckInput()) << "nothing on the page is wrong";
  // StoreInput is called directly after CheckInput passed, as the sheet's OK would.
  page->StoreInput();
  ASSERT_EQ(driver->Boxes().size(), 1u);
  EXPECT_TRUE(driver->Boxes()[0].StartsWith("Message|The list of allowed addresses could not be written to "))
      << driver->Boxes()[0];
  // The failed list write stops the whole store. The settings file is byte-identical, and Reg()
  // still has the restriction on even though it was unticked.
  EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), before);
  EXPECT_TRUE(Reg()->m_Misc.usewhitelistonsend);
}

// The whitelist refused for a moment while the sheet is built (one open
// refused, one read failed) is not set aside: the page shows no list, and OK
// writes none over it; the user is told. The next sheet shows it again.
TEST_F(FilterPageTest, AListRefusedWhenTheSheetIsBuiltIsKeptAndNotWrittenOver) {
  const wxString path = CFilterWhitelist().GetFilePath().GetFullPath();
  const std::string before = ReadFileBytes(path);
  const struct {
    const char* what;
    FileCall call;
    int err;
  } cases[] = {{"an open refused (EACCES)", FileCall::Open, EACCES}, {"a read failed (EIO)", FileCall::Read, EIO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets one failure on the whitelist path before a second sheet is built over it.
    FailFileCall(path, c.call, c.err);
    std::unique_ptr<CServerSettingsSheet> other(new CServerSettingsSheet(nullptr));
    EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the list was never read";
    CFilterPage* refused = other->GetPageAs<CFilterPage>(F::ID_FILTER_PAGE);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(Ctrl<wxListBox>(refused, F::ID_LISTBOX_EXPRESSIONS)->GetCount(), 0u);
    EXPECT_EQ(ReadFileBytes(path), before);
    // No ".damaged" copy is made of a list that could not be opened or read.
    EXPECT_FALSE(wxFileExists(path + ".damaged"));
    const size_t boxes = driver->Boxes().size();
    EXPECT_TRUE(refused->CheckInput());
    refused->StoreInput();
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    EXPECT_TRUE(driver->Boxes().back().StartsWith("Message|The list of allowed addresses could not be written to "))
        << driver->Boxes().back();
    // The refused page shows an empty list, yet storing it reports the problem and leaves the file
    // as it was.
    EXPECT_EQ(ReadFileBytes(path), before) << "the list was written over";
  }
  // With no failure set, a new sheet reads both entries again.
  std::unique_ptr<CServerSettingsSheet> later(new CServerSettingsSheet(nullptr));
  EXPECT_EQ(Ctrl<wxListBox>(later->GetPageAs<CFilterPage>(F::ID_FILTER_PAGE), F::ID_LISTBOX_EXPRESSIONS)->GetCount(),
            2u);
}

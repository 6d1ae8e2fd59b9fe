// The blog composer and its information dialog: the tagged post text, what is
// queued in the outbox, what is refused, and the picture-size preview.
#include "DialogTestUtil.h"
#include "core/Registry.h"
#include "dialogs/BlogInfo.h"
#include "dialogs/KeelpostDlg.h"
#include "transfer/Keelpost.h"

#include <wx/checkbox.h>
#include <wx/dir.h>
#include <wx/filepicker.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>

namespace {

using K = CKeelpost;

// Fixture that drives the composer through the modal driver and then looks at the outbox;
// stayedOpen and keptBody carry results out of the composer's step to the test body once ShowModal
// has returned.
class BlogComposerTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Reg()->m_Gateway.username = "annm";
    Reg()->m_Sat.domain = "sat.example";
    // The settings are reset to defaults and the information dialog is switched off, so only tests
    // that turn InfoDlg back on must answer it.
    Reg()->m_Keelpost = t_KeelpostInfo();
    Reg()->m_Keelpost.InfoDlg = false;
    // The composer queues into this folder and Queued lists its "*.Mail" files, so the folder is
    // made up front with owner-only rights.
    outbox = CInit().GetInBoxPath().GetPath();
    wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
  }
  // Opens the composer; `work` fills it and presses OK; a composer that stays
  // open is noted and cancelled.
  // `info` answers the information dialog when the composer's opening shows it.
  int Compose(std::function<void(wxDialog*)> work, ModalDriver::Step info = nullptr) {
    // The first queued step receives the composer but hands its work to WhenModal, so the fill
    // waits until the composer's loop runs and no information dialog is open.
    driver->Then([this, work](wxDialog* d) { WhenModal(d, [this, work, d] { Fill(d, work); }); });
    // Queued second, this step answers the information dialog; without info nothing is queued for
    // that dialog.
    if (info) driver->Then(info);
    K composer(nullptr);
    // Returns wxID_OK only when the post was accepted, and wxID_CANCEL when Fill had to cancel a
    // composer that stayed open.
    return composer.ShowModal();
  }
  // The composer's step runs once its own loop runs: after the information
  // dialog that its opening may show has closed.
  static void WhenModal(wxDialog* d, std::function<void()> f) {
    // Both checks are needed: the composer must already be in its own modal loop, and no window
    // with the information dialog's ID may still exist.
    if (d->IsModal() && !wxWindow::FindWindowById(BlogInfo::ID_BLOGINFO)) {
      f();
      return;
    }
    // Looked at again a little later: a pending call would starve the other dialog's step.
    struct Later : wxTimer {
      std::function<void()> g;
      void Notify() override {
        // g lives inside the timer, so it is copied before delete this destroys it, and only the
        // copy runs.
        std::function<void()> run = g;
        delete this;
        run();
      }
    };
    Later* later = new Later;
    later->g = [d, f] { WhenModal(d, f); };
    // One-shot after 10 ms; a composer that is still not ready makes the recursive WhenModal call
    // schedule another self-deleting Later.
    later->StartOnce(10);
  }
  void Fill(wxDialog* d, std::function<void(wxDialog*)> work) {
    {
      work(d);
      if (!d->IsModal()) return;  // the work closed it
      Press(d, wxID_OK);
      // An OK that was refused leaves the dialog modal, and that is what stayedOpen records for
      // the refusal tests.
      stayedOpen = d->IsModal();
      if (stayedOpen) {
        // The body is read before Cancel closes the dialog, so tests can check that a refused post
        // kept its text.
        keptBody = Ctrl<wxTextCtrl>(d, K::ID_TEXTCTRL_BODY)->GetValue();
        Press(d, wxID_CANCEL);
      }
    }
  }
  wxArrayString Queued() {
    wxArrayString files;
    wxDir::GetAllFiles(outbox, &files, "*.Mail");
    return files;
  }
  wxString outbox;
  bool stayedOpen = false;
  wxString keptBody;
};

TEST_F(BlogComposerTest, ThePostIsBuiltInTheServicesTaggedFormat) {
  wxDateTime when(17, wxDateTime::May, 2008, 14, 5, 0);
  when.MakeFromTimezone(wxDateTime::UTC);
  // With position on, the post gets a "[c1]p:lat:lon" line and [l] reads "lat:lon, location";
  // 14:05 given as UTC prints as "2008-05-17 14:05Z".
  EXPECT_EQ(K::BuildPost(true, "12 30.5'S", "45 10'W", "Day 3", "Bay", "Ann", "Hello", when),
            "[s]\n[c1]p:12 30.5'S:45 10'W\n[d]2008-05-17 14:05Z\n[t]Day 3\n[l]12 30.5'S:45 10'W, Bay\n"
            "[a]Ann\n[b]\nHello\n###\n\n");
  // With position off, [c1] is dropped and [l] holds only the location; a body of one space is
  // kept as it is.
  EXPECT_EQ(K::BuildPost(false, "12 30.5'S", "45 10'W", "Day 3", "Bay", "Ann", " ", when),
            "[s]\n[d]2008-05-17 14:05Z\n[t]Day 3\n[l]Bay\n[a]Ann\n[b]\n \n###\n\n");
}

TEST_F(BlogComposerTest, AStoredPositionIsSplitIntoBoundedWords) {
  struct Case {
    const char* stored;
    const char* deg;
    const char* min;
    const char* word3;
  } cases[] = {
      {"12 30.5'S", "12", "30.5", "S"},
      {"", "", "", ""},
      {"45 10'w", "45", "10", "w"},
      {"  7   3.25 ' N  extra", "7", "3.25", "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    wxString d, m, h;
    // Splits into degrees, minutes and the text after the apostrophe; surplus spaces and trailing
    // words are dropped, and an empty string gives three empty words.
    K::SplitPosition(c.stored, d, m, h);
    EXPECT_EQ(d, c.deg);
    EXPECT_EQ(m, c.min);
    EXPECT_EQ(h, c.word3);
  }
  wxString d, m, h;
  // Worked example: 60 nines fill the first word to its 49-character limit, the other 11 nines
  // become the second word, so "5" lands in the third and the S is not kept.
  K::SplitPosition(wxString('9', 60) + " 5'S", d, m, h);
  EXPECT_EQ(d, wxString('9', 49)) << "a word is at most 49 characters";
  EXPECT_EQ(m, wxString('9', 11));
  EXPECT_EQ(h, "5");
}

TEST_F(BlogComposerTest, OkQueuesThePostForTheRobotAndKeepsTheFields) {
  t_KeelpostInfo& k = Reg()->m_Keelpost;
  k.Lat = "12 30.5'S";
  k.Lon = "45 10'w";  // a lower-case hemisphere opens as E
  k.bPos = true;
  // InfoDlg on, so opening the composer shows the information dialog, which info answers.
  k.InfoDlg = true;
  // The information dialog comes first: its help button, then "do not show again".
  auto info = [&](wxDialog* info) {
    EXPECT_EQ(info->GetTitle(), "Blog Info");
    Press(info, BlogInfo::ID_BITMAPBUTTON_KEELPOST_HELP);
    // Each press records the help section once, so two presses give two "keelpost.htm" entries.
    Press(info, BlogInfo::ID_BITMAPBUTTON_KEELPOST_HELP);
    EXPECT_TRUE(info->IsModal()) << "help leaves the dialog open";
    // Ticking this is what stores "/Keelpost/InfoDlg" as "0".
    Tick(info, BlogInfo::ID_CHECKBOX_DO_NOT_DISPLAY, true);
    Press(info, wxID_OK);
  };
  int rc = Compose([](wxDialog* d) {
    EXPECT_EQ(Ctrl<wxTextCtrl>(d, K::ID_TEXTCTRL_LAT_DEG)->GetValue(), "12");
    EXPECT_EQ(Ctrl<wxTextCtrl>(d, K::ID_TEXTCTRL_LAT_MIN)->GetValue(), "30.5");
    EXPECT_EQ(Ctrl<wxChoice>(d, K::ID_CHOICE_LAT_NS)->GetSelection(), 1);
    // Latitude index 1 is S; longitude index 0 is E, because the stored lower-case w is not read
    // as W.
    EXPECT_EQ(Ctrl<wxChoice>(d, K::ID_CHOICE_LON_EW)->GetSelection(), 0);
    EXPECT_TRUE(d->FindWindow(K::ID_TEXTCTRL_LON_DEG)->IsEnabled());
    // Choosing index 1 (W) is why the stored longitude comes back as "45 10'W".
    Choose(d, K::ID_CHOICE_LON_EW, 1);
    TypeText(d, K::ID_TEXTCTRL_TITLE, "Day 3");
    TypeText(d, K::ID_TEXTCTRL_LOCATION, "Bay");
    TypeText(d, K::ID_TEXTCTRL_AUTHOR, "Ann");
    TypeText(d, K::ID_TEXTCTRL_BODY, "Hello\nfrom the bay");
  }, info);
  EXPECT_EQ(rc, wxID_OK);
  EXPECT_EQ(Ctx().HelpSections(), std::vector<wxString>({"keelpost.htm", "keelpost.htm"}));
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/InfoDlg"), "0");

  wxArrayString files = Queued();
  ASSERT_EQ(files.size(), 1u);
  std::string mail = ReadFileBytes(files[0]);
  // rfind at position 0 checks that the mail begins with these headers.
  EXPECT_EQ(mail.rfind("To: mailbot@sat.example\nFrom: annm@", 0), 0u) << mail;
  EXPECT_NE(mail.find("\nSubject: Keelpost\n"), std::string::npos);
  size_t start = mail.find("[s]\n");
  ASSERT_NE(start, std::string::npos) << mail;
  // The post runs from "[s]\n" through the "###\n\n" terminator; the +5 takes in the terminator's
  // five characters.
  std::string post = mail.substr(start, mail.find("###\n\n", start) + 5 - start);
  // Everything but the time, which is the moment OK was pressed.
  size_t d = post.find("[d]");
  ASSERT_NE(d, std::string::npos);
  std::string stamp = post.substr(d, post.find('\n', d) - d);
  // Only the stamp's shape is checked: 20 characters, like "[d]2008-05-17 14:05Z", ending in Z for
  // UTC.
  EXPECT_EQ(stamp.size(), std::string("[d]2008-05-17 14:05Z").size());
  EXPECT_EQ(stamp.back(), 'Z');
  // A fixed marker replaces the stamp so the rest of the post can be compared exactly.
  post.replace(d, stamp.size(), "[d]T");
  EXPECT_EQ(post,
            "[s]\n[c1]p:12 30.5'S:45 10'W\n[d]T\n[t]Day 3\n[l]12 30.5'S:45 10'W, Bay\n[a]Ann\n[b]\n"
            "Hello\nfrom the bay\n###\n\n");
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/Lon"), "45 10'W");
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/Title"), "Day 3");
  EXPECT_EQ(TestEnv::StoredSetting("/Keelpost/bPos"), "1");

  // Next time the information dialog is not shown (no step answers it).
  EXPECT_EQ(Compose([](wxDialog* d) { Press(d, wxID_CANCEL); }), wxID_CANCEL);
  // Shown holds every dialog title seen in this test; a single "Blog Info" means the second
  // composer skipped it.
  EXPECT_EQ(std::count(driver->Shown().begin(), driver->Shown().end(), "Blog Info"), 1);
}

// The post is typed text: it leaves as UTF-8 and its part names the character
// set; a post in plain ASCII keeps the part header it always had.
TEST_F(BlogComposerTest, ATypedPostLeavesAsDeclaredUtf8) {
  struct Case {
    const char* title;
    const char* body;
    const char* partType;
  } cases[] = {
      {"K\xC3\xBCste", "Gr\xC3\xBC\xC3\x9F" "e von Bord", "text/plain; charset=UTF-8"},
      {"Coast", "Greetings from aboard", "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Files from the earlier case are removed so each case finds exactly one queued mail.
    for (const wxString& f : Queued()) wxRemoveFile(f);
    EXPECT_EQ(Compose([&](wxDialog* d) {
                TypeText(d, K::ID_TEXTCTRL_TITLE, wxString::FromUTF8(c.title));
                TypeText(d, K::ID_TEXTCTRL_BODY, wxString::FromUTF8(c.body));
              }),
              wxID_OK);
    wxArrayString files = Queued();
    ASSERT_EQ(files.size(), 1u);
    std::string mail = ReadFileBytes(files[0]);
    // The header is matched together with the blank line and the post's first tag, so it must
    // belong to the part holding the post; the first case carries non-ASCII UTF-8 bytes and needs
    // the charset, the plain ASCII case does not.
    EXPECT_NE(mail.find("\nContent-Type: " + std::string(c.partType) + "\nContent-Transfer-Encoding: 8bit\n\n[s]\n"),
              std::string::npos)
        << mail;
    EXPECT_NE(mail.find("\n[t]" + std::string(c.title) + "\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\n[b]\n" + std::string(c.body) + "\n###\n"), std::string::npos) << mail;
  }
}

TEST_F(BlogComposerTest, RefusedPostsStayOpenWithTheirTextAndQueueNothing) {
  struct Case {
    const char* name;
    std::function<void(wxDialog*)> type;
    const char* message;
  } cases[] = {
      {"empty body", [](wxDialog*) {}, "Message|Posting contains no body"},
      {"latitude past the pole",
       [](wxDialog* d) {
         // Position fields are checked only when Include Position is ticked.
         Tick(d, K::ID_CHECKBOX_INCLUDE_POS, true);
         TypeText(d, K::ID_TEXTCTRL_LAT_DEG, "91");
         TypeText(d, K::ID_TEXTCTRL_LON_DEG, "10");
         TypeText(d, K::ID_TEXTCTRL_BODY, "kept text");
       },
       "Message|Invalid latitude"},
      {"minutes of 60",
       [](wxDialog* d) {
         Tick(d, K::ID_CHECKBOX_INCLUDE_POS, true);
         TypeText(d, K::ID_TEXTCTRL_LAT_DEG, "10");
         TypeText(d, K::ID_TEXTCTRL_LON_DEG, "170");
         // Minutes must stay below 60, so 170 degrees 60 minutes is refused as a longitude.
         TypeText(d, K::ID_TEXTCTRL_LON_MIN, "60");
         TypeText(d, K::ID_TEXTCTRL_BODY, "kept text");
       },
       "Message|Invalid longitude"},
      {"longitude that is no number",
       [](wxDialog* d) {
         Tick(d, K::ID_CHECKBOX_INCLUDE_POS, true);
         TypeText(d, K::ID_TEXTCTRL_LAT_DEG, "10");
         TypeText(d, K::ID_TEXTCTRL_LON_DEG, "1e");
         TypeText(d, K::ID_TEXTCTRL_BODY, "kept text");
       },
       "Message|Invalid longitude"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = driver->Boxes().size();
    // The Cancel result comes from Fill, which cancels the composer after its OK was refused.
    EXPECT_EQ(Compose(c.type), wxID_CANCEL);
    EXPECT_TRUE(stayedOpen);
    // Exactly one message box per refused OK; a box is noted as "title|text", hence the "Message|"
    // prefix.
    ASSERT_EQ(driver->Boxes().size(), before + 1);
    EXPECT_TRUE(driver->Boxes().back().StartsWith(c.message)) << driver->Boxes().back();
    EXPECT_TRUE(Queued().empty());
  }
  // Refused posts store nothing, so Lat keeps the empty value SetUp gave it.
  EXPECT_EQ(Reg()->m_Keelpost.Lat, "") << "nothing stored";

  // Without Include Position the position fields are not looked at.
  EXPECT_EQ(Compose([](wxDialog* d) {
              // "abc" is not a number, yet the post is accepted because Include Position is off.
              TypeText(d, K::ID_TEXTCTRL_LAT_DEG, "abc");
              TypeText(d, K::ID_TEXTCTRL_BODY, "x");
            }),
            wxID_OK);
  EXPECT_EQ(Queued().size(), 1u);
}

TEST_F(BlogComposerTest, APostThatCannotBeQueuedStaysInTheComposer) {
  // The outbox cannot take a file: a plain file stands where the folder should be.
  wxFileName::Rmdir(outbox, wxPATH_RMDIR_RECURSIVE);
  // With a plain file at the outbox path, queueing fails.
  ASSERT_TRUE(WriteFileBytes(outbox, "not a folder"));
  EXPECT_EQ(Compose([](wxDialog* d) { TypeText(d, K::ID_TEXTCTRL_BODY, "a long post typed at sea"); }), wxID_CANCEL);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(keptBody, "a long post typed at sea");
  EXPECT_EQ(Ctx().Notices().size(), 1u);
  // A picture that cannot be read is said the same way.
  wxRemoveFile(outbox);
  wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
  // gone.png is never written, so the attachment cannot be opened.
  const wxString picture = env->Path("gone.png");
  EXPECT_EQ(Compose([&](wxDialog* d) {
              Ctrl<wxFilePickerCtrl>(d, K::ID_FILEPICKERCTRL_ATTACHMENT)->SetPath(picture);
              TypeText(d, K::ID_TEXTCTRL_BODY, "with a picture");
            }),
            wxID_CANCEL);
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(Ctx().Notices().size(), 2u);
  EXPECT_EQ(Ctx().Notices()[1], "Keelpost: could not open attachment");
  EXPECT_TRUE(Queued().empty());
}

TEST_F(BlogComposerTest, ThePictureSizePreviewFollowsResizePicture) {
  // Handlers are added only when missing, so a second run adds no duplicates.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxImage::AddHandler(new wxJPEGHandler);
  InstallGuiImageResampler();
  // A noisy picture, so that its file is large and its scaled copy much smaller.
  wxImage big(1200, 900);
  // rand_r with a fixed seed gives the same noise on every run; random pixels keep PNG from
  // compressing the picture much.
  unsigned seed = 7;
  for (int y = 0; y < 900; ++y)
    for (int x = 0; x < 1200; ++x) big.SetRGB(x, y, rand_r(&seed) & 255, rand_r(&seed) & 255, rand_r(&seed) & 255);
  const wxString picture = env->Path("deck.png");
  ASSERT_TRUE(big.SaveFile(picture, wxBITMAP_TYPE_PNG));
  // Integer division gives whole kilobytes: a 1,500,000-byte file shows as 1464.
  const long ownKb = (long)(ReadFileBytes(picture).size() / 1024);
  // Resize starts off, so the first label read after picking shows the picture's own size.
  Reg()->m_Keelpost.bResample = false;
  wxArrayString tempsBefore;
  // Scaled copies named sb*.jpg in the temp folder are counted before and after, showing that the
  // preview leaves none behind.
  wxDir::GetAllFiles(wxFileName::GetTempDir(), &tempsBefore, "sb*.jpg", wxDIR_FILES);

  wxString shownOff, shownOn, shownNoPicture;
  Compose([&](wxDialog* d) {
    Tick(d, K::ID_CHECKBOX_RESIZE, true);  // no picture yet: nothing changes
    wxStaticText* size = nullptr;
    // The size label is found by its text "0", the value shown while no picture is chosen.
    for (wxWindow* w : d->GetChildren())
      if (wxStaticText* t = wxDynamicCast(w, wxStaticText))
        if (t->GetLabel() == "0") size = t;
    ASSERT_NE(size, nullptr);
    shownNoPicture = size->GetLabel();
    Tick(d, K::ID_CHECKBOX_RESIZE, false);
    wxFilePickerCtrl* picker = Ctrl<wxFilePickerCtrl>(d, K::ID_FILEPICKERCTRL_ATTACHMENT);
    picker->SetPath(picture);
    // The dialog updates on the change event, which the test sends itself after SetPath, with the
    // picker as source.
    wxFileDirPickerEvent changed(wxEVT_FILEPICKER_CHANGED, picker, K::ID_FILEPICKERCTRL_ATTACHMENT, picture);
    picker->GetEventHandler()->ProcessEvent(changed);
    shownOff = size->GetLabel();
    // Ticking resize with a picture chosen recomputes the label from a scaled copy.
    Tick(d, K::ID_CHECKBOX_RESIZE, true);
    shownOn = size->GetLabel();
    Press(d, wxID_CANCEL);
  });
  SetImageResampler(nullptr);
  EXPECT_EQ(shownNoPicture, "0");
  EXPECT_EQ(shownOff, wxString::Format("%ld", ownKb));
  long onKb = -1;
  ASSERT_TRUE(shownOn.ToLong(&onKb));
  // The scaled JPEG copy must be under a quarter of the PNG's size.
  EXPECT_LT(onKb, ownKb / 4) << "the scaled copy's size";
  wxArrayString tempsAfter;
  wxDir::GetAllFiles(wxFileName::GetTempDir(), &tempsAfter, "sb*.jpg", wxDIR_FILES);
  EXPECT_EQ(tempsAfter.size(), tempsBefore.size()) << "the preview keeps no scaled copy";
  EXPECT_TRUE(Queued().empty());
}

}  // namespace

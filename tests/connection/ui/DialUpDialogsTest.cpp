// The connection-status dialog and the dial-up set-up dialog, opened in-process
// (nothing in the program opens them).
#include "connection/ui/ConnectStatDlg.h"
#include "connection/ui/PageHost.h"
#include "connection/ui/RudadDUNSetup.h"
#include "core/Platform.h"

#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace {

// The fixture is used unchanged: its driver queues steps that run while the dialog shown by
// ShowModal is open, and it records each message the code shows.
class DialUpDialogsTest : public WindowTest {};

TEST_F(DialUpDialogsTest, StatusDialogKeepsItsValuesAndCancelClosesIt) {
  // wxCreateDynamicObject returns null for a class name that was never registered, so a non-null,
  // correctly typed result shows the dialog can be built by its name alone.
  std::unique_ptr<wxObject> byName(wxCreateDynamicObject("CConnectStatDlg"));
  EXPECT_NE(wxDynamicCast(byName.get(), CConnectStatDlg), nullptr) << "creatable by class name";

  CConnectStatDlg dialog(nullptr);
  // Before it is shown, the dialog reports -1 as its result and 0 as its error.
  EXPECT_EQ(dialog.GetRet(), -1);
  EXPECT_EQ(dialog.GetError(), 0);
  // The error set here reads back as 0 once the dialog has closed (checked below), while the name
  // and status set next keep their values.
  dialog.SetError(651);
  dialog.SetDUN("Marina");
  dialog.SetStatus("Dialling");
  wxString label;
  wxSize image;
  // These steps run inside the modal loop: they read the status label and the size of any bitmap
  // child, then press Cancel, which ends ShowModal with wxID_CANCEL.
  driver->Then([&](wxDialog* d) {
    label = Ctrl<wxStaticText>(d, CConnectStatDlg::ID_STATIC_STATUS)->GetLabel();
    // Only the size of the last bitmap found is kept. With no bitmap child, image stays a default
    // wxSize and the 32x32 check fails.
    for (wxWindow* w : d->GetChildren())
      if (wxStaticBitmap* b = wxDynamicCast(w, wxStaticBitmap)) image = b->GetBitmap().GetSize();
    Press(d, wxID_CANCEL);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  // Zero steps left confirms that every queued step ran, including the Cancel press.
  EXPECT_EQ(driver->StepsLeft(), 0u);
  // The label keeps the text it was built with; the value from SetStatus is only readable through
  // GetStatus.
  EXPECT_EQ(label, "Static text") << "the status text is kept, not shown";
  EXPECT_EQ(image, wxSize(32, 32));
  EXPECT_EQ(dialog.GetRet(), wxID_CANCEL);
  EXPECT_EQ(dialog.GetError(), 0);
  EXPECT_EQ(dialog.GetDUN(), "Marina");
  EXPECT_EQ(dialog.GetStatus(), "Dialling");
  // The bitmap lookup answers only for the icon name; any other name gives an invalid bitmap.
  EXPECT_TRUE(dialog.GetBitmapResource("Icons/crv32x32.xpm").IsOk());
  EXPECT_FALSE(dialog.GetBitmapResource("Icons/other.xpm").IsOk());
}

// Builds a tty class folder and a device folder in the test environment, points the platform at
// them, and fills a folder of provider scripts for the dialog to list.
class DUNSetupTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Serial ports from a stand-in of the kernel's tty class.
    wxString sys = env->Path("sys-tty"), dev = env->Path("dev");
    for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0"}) wxFileName::Mkdir(sys + "/" + name, 0700, wxPATH_MKDIR_FULL);
    // ttyS0 reports type 4 and ttyS1 type 0. ttyUSB0 gets no type file at all.
    WriteFileBytes(sys + "/ttyS0/type", "4\n");
    WriteFileBytes(sys + "/ttyS1/type", "0\n");  // no hardware
    wxFileName::Mkdir(dev, 0700);
    // This redirects port discovery for every later call in the process. TearDown must put the
    // default folders back.
    PlatformSetSystemFolders(sys, dev);
    // Only ttyS0 and ttyUSB0 are expected, each named under the device folder. A type of 0 drops a
    // port, but a missing type file does not.
    ports.Add(dev + "/ttyS0");
    ports.Add(dev + "/ttyUSB0");
    // Provider chat scripts, some in sub-folders, one hidden.
    scripts = env->Path("scripts");
    wxFileName::Mkdir(scripts + "/sat/old", 0700, wxPATH_MKDIR_FULL);
    // One script sits at the top, one a level down and a dot file two levels down. All three are
    // expected by bare file name, so the search goes into sub-folders and keeps hidden files.
    for (const char* f : {"globalsat", "sat/inmarsat.chat", "sat/old/.hidden"}) WriteFileBytes(scripts + "/" + f, "");
    GetAppContext().m_ScriptsPath = wxFileName::DirName(scripts);
  }
  void TearDown() override {
    // This restores the real folders, so tests that run later do not see the temporary ones.
    PlatformSetSystemFolders("/sys/class/tty", "/dev");
    WindowTest::TearDown();
  }
  wxArrayString ports;
  wxString scripts;
};

TEST_F(DUNSetupTest, OffersPortsAndScriptsAndNeedsBothChosen) {
  std::unique_ptr<wxObject> byName(wxCreateDynamicObject("CRudadDUNSetup"));
  EXPECT_NE(wxDynamicCast(byName.get(), CRudadDUNSetup), nullptr);

  CRudadDUNSetup dialog(nullptr);
  // A provider stored before showing is not preselected in the choice (checked in the first step).
  dialog.SetProvider("stale");
  wxArrayString offeredPorts, offeredScripts;
  bool openAfterOne = false;
  driver->Then([&](wxDialog* d) {
    offeredPorts = Ctrl<wxChoice>(d, CRudadDUNSetup::ID_CHOICE_SERIALPORT)->GetStrings();
    offeredScripts = Ctrl<wxChoice>(d, CRudadDUNSetup::ID_CHOICE_PROVIDER)->GetStrings();
    EXPECT_EQ(Ctrl<wxChoice>(d, CRudadDUNSetup::ID_CHOICE_PROVIDER)->GetSelection(), wxNOT_FOUND)
        << "the stored provider is not preselected";
    // With nothing chosen, OK is refused with a message and the dialog stays open. The same
    // happens with only a provider chosen.
    Press(d, wxID_OK);  // nothing chosen
    Choose(d, CRudadDUNSetup::ID_CHOICE_PROVIDER, 1);
    Press(d, wxID_OK);  // no port yet
    openAfterOne = d->IsModal();
    Choose(d, CRudadDUNSetup::ID_CHOICE_SERIALPORT, 1);
    Press(d, wxID_OK);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_TRUE(openAfterOne);
  // Each refusal records the same message once, so two refused presses give two equal entries.
  EXPECT_EQ(driver->Boxes(), std::vector<wxString>(2, "Message|A provider and serial port must be selected."));
  EXPECT_EQ(offeredPorts, ports);
  // The offered scripts are sorted first so the check does not depend on the order they were found
  // in.
  offeredScripts.Sort();
  EXPECT_EQ(offeredScripts, Strings({".hidden", "globalsat", "inmarsat.chat"}));
  // Entry 1 of the port choice is the ttyUSB0 path, the second of the two ports offered.
  EXPECT_EQ(dialog.GetDev(), ports[1]);
  // The expected provider is read back from the choice itself, because the order of its entries is
  // not fixed.
  EXPECT_EQ(dialog.GetProvider(), Ctrl<wxChoice>(&dialog, CRudadDUNSetup::ID_CHOICE_PROVIDER)->GetString(1));
}

TEST_F(DUNSetupTest, NoScriptFolderOffersNoProviderAndCancelCloses) {
  // A scripts folder that does not exist gives an empty provider choice and no message.
  GetAppContext().m_ScriptsPath = wxFileName::DirName(env->Path("no-such-folder"));
  CRudadDUNSetup dialog(nullptr);
  // The value starts at 99, so a step that never ran cannot pass the zero check.
  unsigned providers = 99;
  driver->Then([&](wxDialog* d) {
    providers = Ctrl<wxChoice>(d, CRudadDUNSetup::ID_CHOICE_PROVIDER)->GetCount();
    Press(d, wxID_CANCEL);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(providers, 0u);
  EXPECT_TRUE(driver->Boxes().empty());
}

}  // namespace

// The GPS page as the settings sheet builds it: what it loads from
// [GPSRepeater], the serial ports it lists, which controls each choice enables,
// and that storing it writes nothing.
#include "connection/ui/PageHost.h"
#include "core/Platform.h"
#include "position/ui/GPSPage.h"
#include "settings/ServerSettingsSheet.h"

#include <wx/bookctrl.h>
#include <wx/file.h>
#include <wx/radiobut.h>

#include <set>

namespace {

using G = CGPSPage;

// Each test gets a fake tty class folder and device folder under the test home, with the platform
// pointed at them. It also gets a GPS record reset to defaults and written, so every sheet reads
// the same ports and the same [GPSRepeater] values.
class GPSPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // A machine with one real 8250 port, one placeholder, a USB adapter and
    // three free virtual ports.
    tty = TestEnv::Home() + "/class-tty";
    dev = TestEnv::Home() + "/dev";
    for (const char* d : {"ttyS0", "ttyS1", "ttyUSB0"}) wxFileName::Mkdir(tty + "/" + d, 0700, wxPATH_MKDIR_FULL);
    // ttyS0 gets a nonzero type and ttyS1 gets type 0. The input list is expected to hold ttyS0
    // and ttyUSB0 but not ttyS1, so a port whose type reads 0 is left out, while one with no type
    // file is kept.
    WriteFileBytes(tty + "/ttyS0/type", "4\n");
    WriteFileBytes(tty + "/ttyS1/type", "0\n");
    wxFileName::Mkdir(dev, 0700, wxPATH_MKDIR_FULL);
    // Empty files are enough. The three ttyp names are split between the two repeater lists: ttyp0
    // and ttyp2 for A, ttyp1 for B.
    for (const char* p : {"ttyp0", "ttyp1", "ttyp2"}) WriteFileBytes(dev + "/" + p, "");
    // Port discovery now reads these two folders, and the ports found under the class folder are
    // listed under the device folder, as the input list shows. TearDown puts the system folders
    // back so later tests see the real ones.
    PlatformSetSystemFolders(tty, dev);

    t_GPSInfo& g = Reg()->m_GPS;
    // Starting from a default record keeps values set by an earlier test from leaking in. The host
    // and baud set here are what every sheet loads unless a test overrides them, and writing makes
    // the stored section match the record.
    g = t_GPSInfo();
    g.GPSTCPHost = "127.0.0.1";
    g.GSPBaud = "4800";
    Reg()->WriteGPSInfo();
  }
  void TearDown() override {
    PlatformSetSystemFolders("/sys/class/tty", "/dev");
    WindowTest::TearDown();
  }
  static wxArrayString Items(wxWindow* page, int id) { return Ctrl<wxChoice>(page, id)->GetStrings(); }

  wxString tty, dev;
};

TEST_F(GPSPageTest, LoadsTheSettingsAndListsTheSerialPorts) {
  t_GPSInfo& g = Reg()->m_GPS;
  g.EnableGPS = true;
  g.GPSOnTCPPort = true;
  g.GPSComIn = "/dev/ttyS9";  // no longer there: the first port is chosen
  // This name differs from the device file only in case, yet repeater A is expected to select
  // ttyp2, so the stored name is matched without regard to case.
  g.GPSComAOut = dev + "/TTYP2";
  g.GSPBaud = "9600";
  g.NetPort = 2112;
  g.LogVsp = true;
  g.NMEADebug = true;
  CServerSettingsSheet sheet(nullptr);
  G* page = sheet.GetPageAs<G>(G::ID_GPS_PAGE);
  ASSERT_NE(page, nullptr);
  // "panel" is wxPanel's default window name.
  EXPECT_EQ(page->GetName(), "panel");

  // Built and loaded, but never one of the sheet's visible pages.
  wxBookCtrlBase* book = sheet.GetBookCtrl();
  // Every page of the book is compared, so the page is reachable through the sheet yet never added
  // as one of its tabs.
  for (size_t i = 0; i < book->GetPageCount(); ++i) EXPECT_NE(book->GetPage(i), page);
  EXPECT_FALSE(page->IsShown());

  EXPECT_EQ(Items(page, G::ID_CHOICE_GPS_IN), Strings({dev + "/ttyS0", dev + "/ttyUSB0"}));
  EXPECT_EQ(Items(page, G::ID_CHOICE_GPS_OUT_A), Strings({dev + "/ttyp0", dev + "/ttyp2"}));
  EXPECT_EQ(Items(page, G::ID_CHOICE_GPS_OUT_B), Strings({dev + "/ttyp1"}));
  EXPECT_EQ(Ctrl<wxChoice>(page, G::ID_CHOICE_GPS_IN)->GetStringSelection(), dev + "/ttyS0");
  EXPECT_EQ(Ctrl<wxChoice>(page, G::ID_CHOICE_GPS_OUT_A)->GetStringSelection(), dev + "/ttyp2");
  EXPECT_EQ(Ctrl<wxChoice>(page, G::ID_CHOICE_BAUD)->GetStringSelection(), "9600");
  EXPECT_TRUE(Ctrl<wxRadioButton>(page, G::ID_RADIOBUTTON_TCP_PORT)->GetValue());
  EXPECT_FALSE(Ctrl<wxRadioButton>(page, G::ID_RADIOBUTTON_PHYS_PORT)->GetValue());
  // The host field joins the stored host with a port of its own; NetPort's 2112 shows only in the
  // network-repeater field.
  EXPECT_EQ(Ctrl<wxTextCtrl>(page, G::ID_TEXTCTRL_TCP_HOST)->GetValue(), "127.0.0.1:2114");
  EXPECT_EQ(Ctrl<wxTextCtrl>(page, G::ID_TEXTCTRL_NET_PORT)->GetValue(), "2112");
  EXPECT_TRUE(Ctrl<wxCheckBox>(page, G::ID_CHECKBOX_LOGGING)->GetValue());
  EXPECT_TRUE(Ctrl<wxCheckBox>(page, G::ID_CHECKBOX_NMEA_DUMP)->GetValue());
  EXPECT_TRUE(Enabled(page, G::ID_TEXTCTRL_TCP_HOST));
  // With the TCP radio chosen, the serial input choice stays off even though GPS is enabled.
  EXPECT_FALSE(Enabled(page, G::ID_CHOICE_GPS_IN));
  EXPECT_FALSE(Enabled(page, G::ID_CHOICE_GPS_OUT_A)) << "repeating to A is off";
}

TEST_F(GPSPageTest, EachChoiceEnablesItsControls) {
  // The sheet starts from the default record, with GPS input off.
  CServerSettingsSheet sheet(nullptr);
  G* page = sheet.GetPageAs<G>(G::ID_GPS_PAGE);
  ASSERT_NE(page, nullptr);
  const int all[] = {G::ID_RADIOBUTTON_PHYS_PORT, G::ID_STATIC_PORT,       G::ID_CHOICE_GPS_IN,
                     G::ID_STATIC_BAUD,           G::ID_CHOICE_BAUD,       G::ID_RADIOBUTTON_TCP_PORT,
                     G::ID_STATIC_HOSTPORT,       G::ID_TEXTCTRL_TCP_HOST, G::ID_CHECKBOX_REPEAT_A,
                     G::ID_STATIC_REPEATER_A,     G::ID_CHOICE_GPS_OUT_A,  G::ID_CHECKBOX_REPEAT_B,
                     G::ID_STATIC_REPEATER_B,     G::ID_CHOICE_GPS_OUT_B,  G::ID_CHECKBOX_REPEAT_NET,
                     G::ID_STATIC_REPEATER_NET,   G::ID_TEXTCTRL_NET_PORT, G::ID_CHECKBOX_LOGGING,
                     G::ID_CHECKBOX_NMEA_DUMP};
  // Collects which of the listed controls are enabled, so each step compares the whole set and
  // catches a control enabled too many as well as one too few.
  auto enabledSet = [&]() {
    std::set<int> on;
    for (int id : all)
      if (Enabled(page, id)) on.insert(id);
    return on;
  };
  EXPECT_TRUE(Enabled(page, G::ID_CHECKBOX_ENABLE_GPS));
  // The enable box itself stays usable so the page can be switched back on.
  EXPECT_EQ(enabledSet(), std::set<int>{}) << "input off: everything else off";

  // These are the controls enabled whenever GPS input is on, whatever the port and repeat choices.
  const std::set<int> base = {G::ID_RADIOBUTTON_PHYS_PORT, G::ID_RADIOBUTTON_TCP_PORT, G::ID_CHECKBOX_REPEAT_A,
                              G::ID_CHECKBOX_REPEAT_B, G::ID_CHECKBOX_REPEAT_NET, G::ID_CHECKBOX_LOGGING};
  auto with = [&](std::initializer_list<int> more) {
    std::set<int> s = base;
    s.insert(more);
    return s;
  };
  Tick(page, G::ID_CHECKBOX_ENABLE_GPS, true);
  // A fresh record starts on the physical-port radio, so enabling GPS brings up the port and baud
  // rows.
  EXPECT_EQ(enabledSet(), with({G::ID_STATIC_PORT, G::ID_CHOICE_GPS_IN, G::ID_STATIC_BAUD, G::ID_CHOICE_BAUD}));
  SelectRadio(page, G::ID_RADIOBUTTON_TCP_PORT);
  // Selecting the radio updates the page's own flag, not only the control, and swaps the serial
  // rows for the host row.
  EXPECT_TRUE(page->GetBGPSOnTCPPort());
  EXPECT_EQ(enabledSet(), with({G::ID_STATIC_HOSTPORT, G::ID_TEXTCTRL_TCP_HOST}));
  Tick(page, G::ID_CHECKBOX_REPEAT_A, true);
  Tick(page, G::ID_CHECKBOX_REPEAT_NET, true);
  EXPECT_EQ(enabledSet(), with({G::ID_STATIC_HOSTPORT, G::ID_TEXTCTRL_TCP_HOST, G::ID_STATIC_REPEATER_A,
                                G::ID_CHOICE_GPS_OUT_A, G::ID_STATIC_REPEATER_NET, G::ID_TEXTCTRL_NET_PORT}));
  Tick(page, G::ID_CHECKBOX_REPEAT_A, false);
  Tick(page, G::ID_CHECKBOX_REPEAT_NET, false);
  Tick(page, G::ID_CHECKBOX_REPEAT_B, true);
  // A and the network repeat are unticked first, so B's row is the only repeat row left when the
  // physical port is chosen again.
  SelectRadio(page, G::ID_RADIOBUTTON_PHYS_PORT);
  EXPECT_EQ(enabledSet(), with({G::ID_STATIC_PORT, G::ID_CHOICE_GPS_IN, G::ID_STATIC_BAUD, G::ID_CHOICE_BAUD,
                                G::ID_STATIC_REPEATER_B, G::ID_CHOICE_GPS_OUT_B}));

  // The dump box follows logging and keeps its tick.
  Tick(page, G::ID_CHECKBOX_LOGGING, true);
  EXPECT_TRUE(Enabled(page, G::ID_CHECKBOX_NMEA_DUMP));
  Tick(page, G::ID_CHECKBOX_NMEA_DUMP, true);
  Tick(page, G::ID_CHECKBOX_LOGGING, false);
  EXPECT_FALSE(Enabled(page, G::ID_CHECKBOX_NMEA_DUMP));
  // Disabling the dump box leaves its tick as it was.
  EXPECT_TRUE(Ctrl<wxCheckBox>(page, G::ID_CHECKBOX_NMEA_DUMP)->GetValue());

  // Input off again: everything but its own box.
  Tick(page, G::ID_CHECKBOX_ENABLE_GPS, false);
  EXPECT_EQ(enabledSet(), std::set<int>{});
}

TEST_F(GPSPageTest, OnePortServesOnePurpose) {
  CServerSettingsSheet sheet(nullptr);
  G* page = sheet.GetPageAs<G>(G::ID_GPS_PAGE);
  ASSERT_NE(page, nullptr);
  wxChoice* in = Ctrl<wxChoice>(page, G::ID_CHOICE_GPS_IN);
  wxChoice* a = Ctrl<wxChoice>(page, G::ID_CHOICE_GPS_OUT_A);
  wxChoice* b = Ctrl<wxChoice>(page, G::ID_CHOICE_GPS_OUT_B);
  // On the default lists, input index 1 is ttyUSB0, A's index 1 is ttyp2 and B's index 0 is ttyp1,
  // so the three start on different ports.
  Choose(page, G::ID_CHOICE_GPS_IN, 1);
  Choose(page, G::ID_CHOICE_GPS_OUT_A, 1);
  Choose(page, G::ID_CHOICE_GPS_OUT_B, 0);
  EXPECT_EQ(page->GetGPSInPort(), dev + "/ttyUSB0");
  EXPECT_EQ(page->GetGPSOutPortA(), dev + "/ttyp2");
  EXPECT_EQ(page->GetGPSOutPortB(), dev + "/ttyp1");

  // Repeater B set to repeater A's port: B gives way.
  b->Append(dev + "/ttyp2");
  // ttyp2 is not in B's list, so it is appended to let B take A's port. The choice just changed is
  // the one that loses the port: B is cleared and A keeps it.
  Choose(page, G::ID_CHOICE_GPS_OUT_B, 1);
  EXPECT_EQ(page->GetGPSOutPortB(), "");
  EXPECT_EQ(b->GetSelection(), wxNOT_FOUND);
  EXPECT_EQ(page->GetGPSOutPortA(), dev + "/ttyp2");

  // Repeater A set to the input port: A gives way.
  a->Append(dev + "/ttyUSB0");
  // A's list is now ttyp0, ttyp2 and the appended ttyUSB0, so index 2 picks the input port. A is
  // cleared and the input keeps it.
  Choose(page, G::ID_CHOICE_GPS_OUT_A, 2);
  EXPECT_EQ(page->GetGPSOutPortA(), "");
  EXPECT_EQ(a->GetSelection(), wxNOT_FOUND);
  EXPECT_EQ(in->GetStringSelection(), dev + "/ttyUSB0");
}

TEST_F(GPSPageTest, StoringThePageWritesNothing) {
  Reg()->m_GPS.EnableGPS = false;
  Reg()->WriteGPSInfo();
  CServerSettingsSheet sheet(nullptr);
  G* page = sheet.GetPageAs<G>(G::ID_GPS_PAGE);
  ASSERT_NE(page, nullptr);
  Tick(page, G::ID_CHECKBOX_ENABLE_GPS, true);
  Tick(page, G::ID_CHECKBOX_LOGGING, true);
  // The store succeeds, yet the record and the stored section both keep EnableGPS and LogVsp off
  // although both boxes were ticked.
  EXPECT_TRUE(CheckAndStore(page));
  EXPECT_FALSE(Reg()->m_GPS.EnableGPS);
  EXPECT_FALSE(Reg()->m_GPS.LogVsp);
  EXPECT_EQ(TestEnv::StoredSetting("/GPSRepeater/EnableGPS"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/GPSRepeater/LogVsp"), "0");
}

}  // namespace

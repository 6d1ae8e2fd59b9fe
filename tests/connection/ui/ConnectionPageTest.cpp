// The connection page: what it loads and stores, what it refuses, its enabling
// rules, the network locations and the connection profiles.
#include "connection/ConnectionProfile.h"
#include "connection/ui/ConnectionPage.h"
#include "connection/ui/PageHost.h"

#include <map>

namespace {

using C = CConnectionPage;

class ConnectionPageTest : public WindowTest {
 protected:
  // The base setup runs first, then the network ini and the location list, and last the connection
  // block, so the page finds all three in place when it opens.
  void SetUp() override {
    WindowTest::SetUp();
    WriteTestNetIni(*env);
    // The page offers these two locations after its own first entry, "Network Connection", as the
    // first test's Entries check shows.
    SetLocations(*env, "Home\\nMarina\\n");
    t_DUNInfo& d = Reg()->m_DUN;
    // Resetting to a default-constructed block keeps fields not set below from carrying over from
    // a previous test.
    d = t_DUNInfo();
    d.profile = "Default";
    d.connection = "Marina";
    // The page shows this type as "Zenthar Modem over IP" and stores it back as "2".
    d.type = 2;  // modem over IP, overridable
    d.persist = true;
    d.attempts = 3;
    d.secs = 40;
    d.leaveopen = true;
    // No field on the page edits this value; the first test checks it survives a store unchanged.
    d.comtimeout = 17;
    d.ipdialoverride = true;
    d.ipdialaddr = "127.0.0.1";
    d.ipdialport = 5555;
    d.ipdevpassword = "d3vice";
    // Written before each test, so the settings file matches this block; the refused-input test
    // snapshots that file and compares it byte for byte.
    Reg()->WriteDUNInfo();
  }
  // Opens the page in its host; `work` drives it, then OK is pressed. A page
  // that refused leaves the host open; it is then cancelled.
  int RunPage(std::function<void(wxDialog*)> work) {
    // The driver step must be queued before ShowModal, because ShowModal blocks until the host
    // closes; the result is the id the host closed with.
    ThenOK(*driver, work, &stayedOpen);
    // A fresh host per call means each run loads the page anew from what is stored at that moment.
    PageHost<CConnectionPage> host;
    return host.ShowModal();
  }
  // Same as RunPage, but the work ends in Cancel; it is used where a test only inspects the page
  // or must show that nothing gets written.
  int RunAndCancel(std::function<void(wxDialog*)> work) {
    driver->Then([work](wxDialog* host) {
      work(host);
      Press(host, wxID_CANCEL);
    });
    PageHost<CConnectionPage> host;
    return host.ShowModal();
  }
  // Gives an empty array when no wxChoice has this id, so a missing control fails the comparison
  // instead of crashing.
  static wxArrayString Entries(wxWindow* top, int id) {
    wxChoice* c = Ctrl<wxChoice>(top, id);
    return c ? c->GetStrings() : wxArrayString();
  }
  // The match is case-sensitive (true); a missing control or text yields wxNOT_FOUND, which is
  // then passed on to Choose.
  static int IndexOf(wxWindow* top, int id, const wxString& text) {
    wxChoice* c = Ctrl<wxChoice>(top, id);
    return c ? c->FindString(text, true) : wxNOT_FOUND;
  }
  // Reads the profile file directly, bypassing the page, and ignores the problem text; names come
  // in file order, and "Default" is not among them in these tests.
  wxArrayString StoredProfileNames() {
    ArrayOfCConnectionProfileObj list;
    wxString problem;
    CConnectionProfiles::Read(list, problem);
    wxArrayString names;
    for (size_t i = 0; i < list.GetCount(); ++i) names.Add(list[i].profile);
    return names;
  }
  // Filled in by RunPage on each run; true means OK was refused and the host had to be cancelled.
  bool stayedOpen = false;
};

// The host:port " localhost :6000" is stored trimmed as localhost and 6000, while the password
// keeps its trailing space exactly as typed.
TEST_F(ConnectionPageTest, LoadsTheConnectionBlockAndStoresWhatIsTyped) {
  std::map<int, wxString> loaded;
  bool secretsMasked = false;
  int rc = RunPage([&](wxDialog* p) {
    for (int id : {C::ID_CHOICE_DUN, C::ID_CHOICE_TYPE, C::ID_TEXTCTRL_HOSTPORT, C::ID_TEXTCTRL_DEVPASSWORD,
                   C::ID_TEXTCTRL_ATTEMPTS, C::ID_TEXTCTRL_SECS, C::ID_CHOICE_PROFILE})
      loaded[id] = FieldText(p, id);
    // Both fields must mask their text, even the user password, whose group is hidden.
    secretsMasked = Ctrl<wxTextCtrl>(p, C::ID_TEXTCTRL_DEVPASSWORD)->HasFlag(wxTE_PASSWORD) &&
                    Ctrl<wxTextCtrl>(p, C::ID_TEXTCTRL_USERPASSWORD)->HasFlag(wxTE_PASSWORD);
    EXPECT_FALSE(p->FindWindow(C::ID_TEXTCTRL_USERNAME)->IsShown()) << "the account group stays hidden";
    EXPECT_FALSE(p->FindWindow(C::ID_CHECKBOX_USEIFOPEN)->IsShown());
    EXPECT_EQ(Entries(p, C::ID_CHOICE_DUN), Strings({"Network Connection", "Home",
                                                                                     "Marina"}));
    // Choosing by name rather than by position keeps the test valid if the list order changes;
    // here Home is at index 1.
    Choose(p, C::ID_CHOICE_DUN, IndexOf(p, C::ID_CHOICE_DUN, "Home"));
    TypeText(p, C::ID_TEXTCTRL_HOSTPORT, " localhost :6000");
    TypeText(p, C::ID_TEXTCTRL_DEVPASSWORD, "n3w pass ");
    TypeText(p, C::ID_TEXTCTRL_ATTEMPTS, "5");
    // Zero seconds is accepted, while zero attempts is refused in the next test.
    TypeText(p, C::ID_TEXTCTRL_SECS, "0");
    Tick(p, C::ID_CHECKBOX_LEAVEOPEN, false);
  });
  EXPECT_EQ(rc, wxID_OK);
  EXPECT_TRUE(secretsMasked);
  EXPECT_EQ(loaded[C::ID_CHOICE_DUN], "Marina");
  EXPECT_EQ(loaded[C::ID_CHOICE_TYPE], "Zenthar Modem over IP");
  EXPECT_EQ(loaded[C::ID_TEXTCTRL_HOSTPORT], "127.0.0.1:5555");
  EXPECT_EQ(loaded[C::ID_TEXTCTRL_DEVPASSWORD], "d3vice");
  EXPECT_EQ(loaded[C::ID_TEXTCTRL_ATTEMPTS], "3");
  EXPECT_EQ(loaded[C::ID_TEXTCTRL_SECS], "40");
  EXPECT_EQ(loaded[C::ID_CHOICE_PROFILE], "Default");

  EXPECT_EQ(TestEnv::StoredSetting("/Connection/connection"), "Home");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdialaddr"), "localhost");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdialport"), "6000");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdevpassword"), "n3w pass ") << "a password is stored as typed";
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/attempts"), "5");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/secs"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/leaveopen"), "0");
  // Type and profile were not touched on the page, so they are stored as they were loaded.
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/type"), "2");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/profile"), "Default");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/comtimeout"), "17") << "not on the page: kept";
  // The in-memory block is updated as well, not only the file.
  EXPECT_EQ(Reg()->m_DUN.ipdialaddr, "localhost");
}

// In each case the location is first changed to Home, then one bad value is typed; OK must show a
// box naming the field, keep the host open, and change neither the file nor the in-memory block.
TEST_F(ConnectionPageTest, RefusedInputIsNamedAndLeavesTheSettingsAsTheyWere) {
  const char* hostPort = "Invalid Host[:Port] (";
  struct Case {
    std::function<void(wxDialog*)> type;
    const char* message;
  } cases[] = {
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_HOSTPORT, ""); }, hostPort},
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_HOSTPORT, "127.0.0.1"); }, hostPort},
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_HOSTPORT, " :5000"); }, hostPort},
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_HOSTPORT, "127.0.0.1:"); }, hostPort},
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_HOSTPORT, "127.0.0.1:0"); }, hostPort},
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_HOSTPORT, "127.0.0.1:65536"); }, hostPort},
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_HOSTPORT, "127.0.0.1:50x"); }, hostPort},
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_ATTEMPTS, "-1"); }, "Number of times to attempt connection"},
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_ATTEMPTS, "0"); }, "Number of times to attempt connection"},
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_ATTEMPTS, "three"); }, "Number of times to attempt connection"},
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_SECS, "-5"); }, "Seconds to wait between connections"},
      {[](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_SECS, ""); }, "Seconds to wait between connections"},
  };
  // One snapshot taken before all cases, so even a partial write by any case shows up as a
  // difference.
  const std::string before = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Counting boxes before each run lets the check demand exactly one new message per case.
    size_t boxes = driver->Boxes().size();
    EXPECT_EQ(RunPage([&](wxDialog* p) {
                Choose(p, C::ID_CHOICE_DUN, IndexOf(p, C::ID_CHOICE_DUN, "Home"));  // a change that must not land
                c.type(p);
              }),
              wxID_CANCEL);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    // Each recorded box starts with its kind and a bar, followed by the text.
    EXPECT_TRUE(driver->Boxes().back().StartsWith(wxString("Message|") + c.message)) << driver->Boxes().back();
    EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), before);
    EXPECT_EQ(Reg()->m_DUN.connection, "Marina");
    EXPECT_EQ(Reg()->m_DUN.attempts, 3u);
    EXPECT_EQ(Reg()->m_DUN.ipdialaddr, "127.0.0.1");
  }
  // Without "Persist" the retry numbers are not in use: a wrong one keeps the stored value.
  EXPECT_EQ(RunPage([](wxDialog* p) {
              // With Persist off the attempts field is disabled, as the enabling test shows, so
              // its bad text goes unchecked and the stored 3 stays.
              Tick(p, C::ID_CHECKBOX_PERSIST, false);
              TypeText(p, C::ID_TEXTCTRL_ATTEMPTS, "-1");
            }),
            wxID_OK);
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/persist"), "0");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/attempts"), "3");
}

// Each row sets the two ticks first, then location and type, and checks paired controls together:
// leave-open with the user password, device password with the override checkbox, host:port with
// its default button, Persist with attempts and seconds.
TEST_F(ConnectionPageTest, FieldsAreEnabledByLocationTypeAndOverrides) {
  struct Case {
    const char* location;
    const char* type;
    bool overrideTicked, persist;
    bool leaveOpen, devPassword, hostPort;
  } cases[] = {
      {"Network Connection", "Zenthar Dial-Up", false, true, false, false, false},  // no location, no IP dial
      {"Home", "Zenthar Dial-Up", false, true, true, false, false},                 // a location: editable
      {"Network Connection", "Zenthar Lumbrik WiFi", true, true, false, false, false},  // "override=no"
      {"Home", "Zenthar Lumbrik WiFi", true, false, false, false, false},
      {"Network Connection", "Zenthar Modem over IP", false, true, true, true, false},
      {"Network Connection", "Zenthar Modem over IP", true, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.location) + " / " + c.type);
    // Cancelled, so nothing set here is stored and every row starts from SetUp's block.
    RunAndCancel([&](wxDialog* p) {
      Tick(p, C::ID_CHECKBOX_IPDIALOVERRIDE, c.overrideTicked);
      Tick(p, C::ID_CHECKBOX_PERSIST, c.persist);
      Choose(p, C::ID_CHOICE_DUN, IndexOf(p, C::ID_CHOICE_DUN, c.location));
      Choose(p, C::ID_CHOICE_TYPE, IndexOf(p, C::ID_CHOICE_TYPE, c.type));
      EXPECT_EQ(Enabled(p, C::ID_CHECKBOX_LEAVEOPEN), c.leaveOpen);
      EXPECT_EQ(Enabled(p, C::ID_TEXTCTRL_USERPASSWORD), c.leaveOpen);
      EXPECT_EQ(Enabled(p, C::ID_TEXTCTRL_DEVPASSWORD), c.devPassword);
      EXPECT_EQ(Enabled(p, C::ID_CHECKBOX_IPDIALOVERRIDE), c.devPassword);
      EXPECT_EQ(Enabled(p, C::ID_TEXTCTRL_HOSTPORT), c.hostPort);
      EXPECT_EQ(Enabled(p, C::ID_BUTTON_IPDIALOVERRIDE_DEFAULT), c.hostPort);
      EXPECT_EQ(Enabled(p, C::ID_TEXTCTRL_ATTEMPTS), c.persist);
      EXPECT_EQ(Enabled(p, C::ID_TEXTCTRL_SECS), c.persist);
    });
  }
}

// The default button discards the typed "somewhere:1" in favour of the type's default, and OK
// stores the refilled value.
TEST_F(ConnectionPageTest, HostPortDefaultRefillsFromTheConnectionTypeAndAnUneditableOverrideIsKept) {
  wxString refilled;
  EXPECT_EQ(RunPage([&](wxDialog* p) {
              TypeText(p, C::ID_TEXTCTRL_HOSTPORT, "somewhere:1");
              Press(p, C::ID_BUTTON_IPDIALOVERRIDE_DEFAULT);
              refilled = FieldText(p, C::ID_TEXTCTRL_HOSTPORT);
            }),
            wxID_OK);
  EXPECT_EQ(refilled, "127.0.0.1:5555");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdialport"), "5555");

  // The override cannot be edited for this location and type: what is stored
  // stays, even with no text that could be checked.
  Reg()->m_DUN.connection = "Network Connection";
  // For this location and type the override checkbox is disabled, as asserted inside the run.
  Reg()->m_DUN.type = 3;
  Reg()->m_DUN.ipdialaddr = "";
  Reg()->WriteDUNInfo();
  // An empty address would fail the host:port check; no new box and unchanged stored values show
  // the check is skipped when the override cannot be edited.
  size_t boxes = driver->Boxes().size();
  wxString shown;
  EXPECT_EQ(RunPage([&](wxDialog* p) {
              shown = FieldText(p, C::ID_TEXTCTRL_HOSTPORT);
              EXPECT_FALSE(Enabled(p, C::ID_CHECKBOX_IPDIALOVERRIDE));
            }),
            wxID_OK);
  EXPECT_EQ(shown, "");
  EXPECT_EQ(driver->Boxes().size(), boxes);
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdialoverride"), "1");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdialaddr"), "");
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdialport"), "5555");
}

// A location still listed stays; one no longer listed falls back to "Network Connection", which OK
// then stores; with an empty list the stored Marina is kept.
TEST_F(ConnectionPageTest, AStoredLocationIsReplacedOnlyWhenTheListWasReadAndLacksIt) {
  struct Case {
    const char* what;
    std::string locations;
    wxString shown;
  } cases[] = {
      {"listed", "Home\\nMarina\\n", "Marina"},
      {"no longer listed", "Home\\n", "Network Connection"},
      {"no location tool", "", "Marina"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset on every pass, since the second case stores "Network Connection".
    Reg()->m_DUN.connection = "Marina";
    Reg()->WriteDUNInfo();
    SetLocations(*env, c.locations);
    wxString shown;
    EXPECT_EQ(RunPage([&](wxDialog* p) { shown = FieldText(p, C::ID_CHOICE_DUN); }), wxID_OK);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(TestEnv::StoredSetting("/Connection/connection"), c.shown);
  }
}

// Saving Anchorage, Passage, then Anchorage again replaces the first entry in place; choosing
// Passage loads its fields into the page; OK stores the fields then shown, not the profile's name.
TEST_F(ConnectionPageTest, ProfilesAreSavedInPlaceInOrderShownAndDeletedOnlyByALaterWrite) {
  wxString shownHostPort, shownSecs;
  EXPECT_EQ(RunPage([&](wxDialog* p) {
              TypeText(p, C::ID_TEXTCTRL_PROFILENAME, "Anchorage");
              Press(p, C::ID_BUTTON_SAVEPROFILE);
              TypeText(p, C::ID_TEXTCTRL_PROFILENAME, "Passage");
              TypeText(p, C::ID_TEXTCTRL_HOSTPORT, "127.0.0.1:6001");
              TypeText(p, C::ID_TEXTCTRL_SECS, "99");
              Press(p, C::ID_BUTTON_SAVEPROFILE);
              TypeText(p, C::ID_TEXTCTRL_PROFILENAME, "Anchorage");  // again, changed: replaced in place
              TypeText(p, C::ID_TEXTCTRL_SECS, "12");
              Press(p, C::ID_BUTTON_SAVEPROFILE);
              EXPECT_EQ(Entries(p, C::ID_CHOICE_PROFILE),
                        Strings({"Default", "Anchorage", "Passage"}));
              // Choosing a profile shows it.
              Choose(p, C::ID_CHOICE_PROFILE, IndexOf(p, C::ID_CHOICE_PROFILE, "Passage"));
              shownHostPort = FieldText(p, C::ID_TEXTCTRL_HOSTPORT);
              shownSecs = FieldText(p, C::ID_TEXTCTRL_SECS);
              EXPECT_EQ(FieldText(p, C::ID_TEXTCTRL_PROFILENAME), "Passage");
              EXPECT_EQ(FieldText(p, C::ID_CHOICE_PROFILE), "Passage");
            }),
            wxID_OK);
  EXPECT_EQ(shownHostPort, "127.0.0.1:6001");
  EXPECT_EQ(shownSecs, "99");
  EXPECT_EQ(StoredProfileNames(), Strings({"Anchorage", "Passage"}));
  ArrayOfCConnectionProfileObj list;
  wxString problem;
  CConnectionProfiles::Read(list, problem);
  // Entry 0 is Anchorage, holding 12 from its second save, so the save replaced the entry rather
  // than adding a second one.
  EXPECT_EQ(list[0].secs, 12u);
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/profile"), "Default") << "the settings name no profile";
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/ipdialport"), "6001") << "OK stores what the page shows";

  // A deletion that is cancelled leaves the file; one that is confirmed writes it.
  for (bool confirm : {false, true}) {
    // In both runs the page's list drops Passage at once; only OK writes the file, so after Cancel
    // the file still lists it.
    SCOPED_TRACE(confirm ? "OK" : "Cancel");
    auto removePassage = [](wxDialog* p) {
      Choose(p, C::ID_CHOICE_PROFILE, IndexOf(p, C::ID_CHOICE_PROFILE, "Passage"));
      Press(p, C::ID_BUTTON_DELPROFILE);
      // After a deletion the choice falls back to Default and the name box is cleared.
      EXPECT_EQ(FieldText(p, C::ID_CHOICE_PROFILE), "Default");
      EXPECT_EQ(FieldText(p, C::ID_TEXTCTRL_PROFILENAME), "");
      EXPECT_EQ(IndexOf(p, C::ID_CHOICE_PROFILE, "Passage"), wxNOT_FOUND);
    };
    if (confirm) EXPECT_EQ(RunPage(removePassage), wxID_OK);
    else EXPECT_EQ(RunAndCancel(removePassage), wxID_CANCEL);
    EXPECT_EQ(StoredProfileNames().Index("Passage") != wxNOT_FOUND, !confirm);
  }
}

// Empty, blank and "Default" are all refused with the same message, and the profile file is never
// created.
TEST_F(ConnectionPageTest, AProfileNeedsAValidName) {
  for (const char* name : {"", "  ", "Default"}) {
    SCOPED_TRACE(name);
    size_t boxes = driver->Boxes().size();
    RunAndCancel([&](wxDialog* p) {
      TypeText(p, C::ID_TEXTCTRL_PROFILENAME, name);
      Press(p, C::ID_BUTTON_SAVEPROFILE);
    });
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    EXPECT_EQ(driver->Boxes().back(), "Message|Enter a valid profile name");
    EXPECT_FALSE(CConnectionProfiles::GetFilePath().FileExists());
  }
  // A profile with a wrong host:port is not saved either.
  RunAndCancel([](wxDialog* p) {
    TypeText(p, C::ID_TEXTCTRL_PROFILENAME, "Bad");
    TypeText(p, C::ID_TEXTCTRL_HOSTPORT, "nohost");
    Press(p, C::ID_BUTTON_SAVEPROFILE);
  });
  // The message quotes the typed text inside the parentheses.
  EXPECT_TRUE(driver->Boxes().back().StartsWith("Message|Invalid Host[:Port] (nohost)"));
  EXPECT_FALSE(CConnectionProfiles::GetFilePath().FileExists());
}

// Two profiles are written and then the file is cut short; on opening, the page reports the
// damage, offers what it could read, and keeps a damaged copy.
TEST_F(ConnectionPageTest, ADamagedProfileFileIsReportedAndAFailedWriteDoesNotUndoTheSettings) {
  ArrayOfCConnectionProfileObj two;
  CConnectionProfileObj p;
  p.profile = "Anchorage";
  two.Add(p);
  p.profile = "Passage";
  two.Add(p);
  wxString problem;
  ASSERT_TRUE(CConnectionProfiles::Write(two, problem));
  std::string bytes = ReadFileBytes(CConnectionProfiles::GetFilePath().GetFullPath());
  // Cutting the last three bytes damages only the last profile, so exactly one, Anchorage, stays
  // readable.
  WriteFileBytes(CConnectionProfiles::GetFilePath().GetFullPath(), bytes.substr(0, bytes.size() - 3));

  wxArrayString offered;
  EXPECT_EQ(RunAndCancel([&](wxDialog* p) { offered = Entries(p, C::ID_CHOICE_PROFILE); }), wxID_CANCEL);
  ASSERT_FALSE(driver->Boxes().empty());
  // The damage report is expected as the first box of this test, shown while the page loads.
  EXPECT_NE(driver->Boxes().front().Find("is damaged: 1 profile(s) could be read"), wxNOT_FOUND);
  EXPECT_EQ(offered, Strings({"Default", "Anchorage"}));
  EXPECT_TRUE(CConnectionProfiles::GetDamagedCopyPath().FileExists());

  // The profile file cannot be replaced: OK says so, the settings are stored all the same.
  wxRemoveFile(CConnectionProfiles::GetFilePath().GetFullPath());
  // A directory at the file's path makes the profile write fail while the settings file stays
  // writable, so OK stores seconds 55 and adds one box.
  ASSERT_TRUE(wxFileName::Mkdir(CConnectionProfiles::GetFilePath().GetFullPath(), 0700));
  size_t boxes = driver->Boxes().size();
  EXPECT_EQ(RunPage([](wxDialog* p) { TypeText(p, C::ID_TEXTCTRL_SECS, "55"); }), wxID_OK);
  ASSERT_EQ(driver->Boxes().size(), boxes + 1);
  EXPECT_NE(driver->Boxes().back().Find("could not be saved"), wxNOT_FOUND) << driver->Boxes().back();
  EXPECT_EQ(TestEnv::StoredSetting("/Connection/secs"), "55");
}

}  // namespace

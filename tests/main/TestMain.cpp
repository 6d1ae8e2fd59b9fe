// Every test process runs with a fresh temporary HOME, so nothing touches the
// real user's files, and with the toolkit initialised (a GUI one for window tests).
#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/app.h>
#include <wx/utils.h>

#include <cstdlib>
#include <csignal>
#include <string>
#include <unistd.h>

static std::string MakeHome() {
  char tmpl[] = "/tmp/tallora-test-XXXXXX";
  char* dir = mkdtemp(tmpl);
  return dir ? dir : "/tmp";
}

#ifdef TALLORA_GUI_TEST
// Window tests need a real GUI application object (GTK under Xvfb).
class TestGuiApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};
wxIMPLEMENT_APP_NO_MAIN(TestGuiApp);
#endif

int main(int argc, char** argv) {
  std::string home = MakeHome();
  setenv("HOME", home.c_str(), 1);
  // The shell's fixed local ports move by this much in tests (and in the
  // programs they start), so no test reaches a Tallora the user runs here.
  setenv("TALLORA_TEST_PORT_OFFSET", "20000", 0);
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  int rc;
  {
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
      fprintf(stderr, "wxWidgets could not be initialised (is DISPLAY set for window tests?)\n");
      return 1;
    }
    wxTheApp->SetAppName("Tallora");
    wxTheApp->SetVendorName("Tallora");
#ifdef TALLORA_GUI_TEST
    wxTheApp->CallOnInit();
#endif
    rc = RUN_ALL_TESTS();
  }
  std::string cmd = "rm -rf '" + home + "'";
  if (home.rfind("/tmp/tallora-test-", 0) == 0) (void)system(cmd.c_str());
  return rc;
}

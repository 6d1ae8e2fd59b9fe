// Every test process runs with a fresh temporary HOME, so nothing touches the
// real user's files, and with the toolkit initialised (a GUI one for window tests).
#include "support/StandInBrowser.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/app.h>
#include <wx/utils.h>

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <csignal>
#include <string>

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

// True when nothing listens on or holds the local port.
static bool PortFree(int port, int type) {
  int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = bind(s, (sockaddr*)&a, sizeof a) == 0;
  close(s);
  return free;
}

// The shell's fixed local ports (3020, 3021 and the status datagrams) move by
// an offset in tests (TALLORA_TEST_PORT_OFFSET), so no test reaches a Tallora
// the user runs here. Each test process claims an offset of its own -- a lock
// on a file named after it, held while the process lives, and ports that are
// free -- so test processes, and the programs they start, run side by side.
// A caller's TALLORA_TEST_PORT_OFFSET is where the search starts.
static void ClaimPortOffset() {
  long base = 20000;
  if (const char* given = getenv("TALLORA_TEST_PORT_OFFSET")) base = std::max(1L, strtol(given, nullptr, 10));
  const char* dir = "/tmp/tallora-test-ports";
  mkdir(dir, 01777);
  chmod(dir, 01777);
  // Below the ephemeral range, where an outgoing connection could take a port.
  for (long offset = base; offset + 3021 < 32768; offset += 10) {
    std::string path = std::string(dir) + "/" + std::to_string(offset);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !PortFree((int)offset + 3020, SOCK_STREAM) ||
        !PortFree((int)offset + 3021, SOCK_STREAM) || !PortFree((int)offset + 3021, SOCK_DGRAM)) {
      close(fd);
      continue;
    }
    setenv("TALLORA_TEST_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    return;  // the descriptor stays open: the claim ends with the process
  }
  fprintf(stderr, "no free test ports above offset %ld\n", base);
  exit(1);
}

// The world of every test and of every program a test starts: the toolkit
// reaches no session bus but a private one nobody serves (so it starts no
// bus of its own, dbus-launch, and no accessibility bus launcher, registry
// or bus daemons, which would outlive the program, hold its environment and
// live until the X server ends) and loads no accessibility bridge, whatever
// desktop packages the machine has installed.
static void BuildTestWorld(const std::string& home) {
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-session-bus").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  unsetenv("AT_SPI_BUS_ADDRESS");
}

int main(int argc, char** argv) {
  RunAsStandInIfAsked();
  std::string home = MakeHome();
  setenv("HOME", home.c_str(), 1);
  BuildTestWorld(home);
  ClaimPortOffset();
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

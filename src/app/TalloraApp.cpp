#include "app/TalloraApp.h"
#include "core/Init.h"
#include "core/Platform.h"

#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <csignal>
#include <sys/stat.h>

TalloraApp::TalloraApp() {}

bool TalloraApp::PrepareDataFolder(const wxFileName& dataPath, const wxFileName& appPath) {
  wxString data = dataPath.GetPath();
  bool first = false;
  if (!wxDirExists(data)) {
    first = true;
    if (::mkdir(data.fn_str(), 0750) == 0) {
      wxFileName seed = appPath;
      seed.AppendDir("spool");
      wxCopyDir(seed.GetPath(), data);
    }
  }
  return first;
}

bool TalloraApp::OnInit() {
  std::signal(SIGPIPE, SIG_IGN);
  SetAppContext(this);
  SetAppName("Tallora");
  SetVendorName("Tallora");

  wxString appDir;
  if (wxGetEnv("MYAPPDIR", &appDir) && wxDirExists(appDir)) {
  } else {
    appDir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
  }
  if (wxDirExists("/usr/share/tallora")) appDir = "/usr/share/tallora";
  SetPaths(appDir, wxStandardPaths::Get().GetUserLocalDataDir() + ".d");
  m_ExePath = wxFileName(argv[0]);
  m_bFirstRun = PrepareDataFolder(m_DataPath, m_AppPath);

  CRegistry* reg = GetTheRegistry();
  {
    CInit init;
    init.SetMailPath();
    init.SetDomain(reg->m_Sat.domain);
    init.SetRelay(!reg->m_Sat.relayflag);
    if (!reg->m_Gateway.username.empty()) {
      init.DelPasswordEnt(reg->m_Gateway.username);
      init.AddUser(reg->m_Gateway.username, reg->m_Gateway.password);
    }
  }

  wxFrame* frame = new wxFrame(nullptr, ID_MAIN_FRAME, "Tallora", wxDefaultPosition, wxSize(655, 400));
  frame->Show();
  return true;
}

int TalloraApp::OnExit() { return wxApp::OnExit(); }

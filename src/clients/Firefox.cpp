#include "clients/Firefox.h"
#include "core/DataFolderNames.h"

#include "clients/LaunchMail.h"
#include "clients/Process.h"
#include "core/AppContext.h"
#include "core/Registry.h"

#include <csignal>

CFirefox::CFirefox(CBriskoThread* thread)
    : CBrisko(thread), CMozillaBase(data_folder::kBrowserBundle, "firefox-esr", wxEmptyString, data_folder::kBrowserProfile,
                                   "-profile") {
  SetupBrowserProfile(*this, m_nProxyPort, m_strProxyHost, m_pRegistry->GetCopy().m_Brisko.images);
}

CFirefox::~CFirefox() {}

bool CFirefox::SetOnline(bool online) { return EditProfile(PrefKey("browser.offline"), !online); }

bool CFirefox::IsInstalled() { return CMozillaBase::IsInstalled(); }

void CFirefox::Shutdown() {
  // Every browser this system starts runs under the start script's path.
  CKillProcess::KillProcess(GetExecutable());
}

void CFirefox::FactoryDefaults() {
  Shutdown();
  MozillaFactoryDefaults();
}

bool CFirefox::Execute(wxString& error) { return CBrisko::Execute(MozillaExecCmd(), error); }

bool CFirefox::ExecuteOffLine(wxString& error) {
  SetOnline(false);
  HideFrame();
  int pid = m_pThread ? m_pThread->Execute(MozillaExecCmd()) : -1;
  bool stopped = false;
  while (tlproc::IsAlive(pid)) {
    if (StopRequested()) {
      stopped = true;
      break;
    }
    IPGlueSleep(this, 1000);
  }
  if (stopped && tlproc::IsAlive(pid)) tlproc::Signal(pid, SIGTERM);
  error = "Unable to execute Brisko";
  return pid > 0;
}

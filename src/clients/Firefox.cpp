#include "clients/Firefox.h"
#include "core/DataFolderNames.h"

#include "clients/LaunchMail.h"
#include "clients/Process.h"
#include "core/AppContext.h"
#include "core/Init.h"
#include "core/Registry.h"

#include <wx/log.h>

#include <csignal>

const char CFirefox::kOfflineSwitch[] = "-offline";
const char CFirefox::kOfflineVariable[] = "XRE_START_OFFLINE";

CFirefox::CFirefox(CBriskoThread* thread)
    : CBrisko(thread), CMozillaBase(data_folder::kBrowserBundle, "firefox-esr", wxEmptyString, data_folder::kBrowserProfile,
                                   "-profile") {
  // A proxy taken from network settings that could not be read is nobody's:
  // the profile keeps the one it has.
  if (!NetIni()->Unread())
    SetupBrowserProfile(*this, m_nProxyPort, m_strProxyHost, m_pRegistry->GetCopy().m_Brisko.images);
}

CFirefox::~CFirefox() {}

bool CFirefox::SetOnline(bool online) { return EditProfile(PrefKey("browser.offline"), !online); }

bool CFirefox::IsInstalled() { return CMozillaBase::IsInstalled(); }

void CFirefox::Shutdown() {
  // The browser on the session's profile, whoever started it; a program that
  // only names one of its folders is the user's and stays.
  CKillProcess::KillProcess(RunningOnProfile());
}

void CFirefox::FactoryDefaults() {
  Shutdown();
  MozillaFactoryDefaults();
}

bool CFirefox::Execute(wxString& error) { return CBrisko::Execute(MozillaExecCmd(), error); }

bool CFirefox::ExecuteOffLine(wxString& error) {
  SetOnline(false);
  HideFrame();
  // The preference alone does not keep the browser off the network: it is
  // started offline, and the profile keeps it so (it never follows the
  // system's network state, and localhost is offline too). Should the user
  // take it online all the same, its profile (Prepare) sends every request
  // where nothing answers.
  const int started = m_pThread ? m_pThread->Execute(MozillaExecCmd(), {kOfflineSwitch}) : -1;
  tlproc::ProcessRef browser = StartedBrowser(started);
  tlproc::ProcessRef offline;  // the browser last seen started offline
  bool stopped = false;
  while ((browser = WatchedBrowser(browser)).pid > 0) {
    if (StopRequested()) {
      stopped = true;
      break;
    }
    // A browser that started itself again (its own restart) comes back
    // online: it goes, and the user is told, before it browses.
    if (browser != offline) {
      bool told = true;
      if (!StartedOffline(browser, &told)) {
        tlproc::EndProcesses({browser}, 5000, true);
        error = wxString::Format("The web browser started again without its offline mode (process %d), so it "
                                 "was ended: offline it browses nothing. To browse offline again, click Web and "
                                 "then No.",
                                 browser.pid);
        return false;
      }
      // Told at a later look when it could not be told now.
      if (told) offline = browser;
    }
    IPGlueSleep(this, 1000);
  }
  if (stopped) SignalProcess(browser, SIGTERM);
  error = "Unable to execute Brisko";
  return started > 0;
}

bool CFirefox::StartedOffline(const tlproc::ProcessRef& browser, bool* told) {
  if (told) *told = true;
  tlproc::ProcessInfo info;
  if (!tlproc::Describe(browser, &info)) return true;  // gone: it browses nothing
  if (info.args.empty()) {
    if (told) *told = false;
    return true;
  }
  for (size_t i = 1; i < info.args.size(); ++i) {
    std::string a = info.args[i];
    for (char& c : a) c = (char)tolower((unsigned char)c);
    if (a == kOfflineSwitch || a == std::string("-") + kOfflineSwitch) return true;
  }
  return !info.Environment(kOfflineVariable).empty();
}

tlproc::ProcessRef CFirefox::RunningBrowser() {
  const std::vector<tlproc::ProcessRef> found = RunningOnProfile();
  return found.empty() ? tlproc::ProcessRef() : found.front();
}

bool CFirefox::Prepare(bool online, wxString& error) {
  // A browser already running on the profile (one a failed session left
  // behind) would take the new start over and keep its own settings, and it
  // rewrites "prefs.js" when it ends: it goes first, then the profile is set.
  const std::vector<tlproc::ProcessRef> left = RunningOnProfile();
  if (!left.empty()) {
    wxLogMessage("A web browser was still running on the session's profile (process %d): it is ended before the "
                 "session starts the browser.",
                 left.front().pid);
    if (!tlproc::EndProcesses(left, 15000, true)) {
      error = wxString::Format("The browser was not started: a browser running on its profile (process %d) could "
                               "not be ended.",
                               left.front().pid);
      wxLogMessage("%s", error);
      return false;
    }
  }
  // The proxy comes from the network settings: while they cannot be read,
  // no browser goes online and the profile keeps the proxy it has.
  wxString unread;
  if (online && NetIni()->Unread(&unread)) {
    error = "The browser was not started. " + unread + ". Nothing was sent.";
    wxLogMessage("%s", error);
    return false;
  }
  t_Settings s = m_pRegistry->GetCopy();
  // Offline, it reaches nothing: no proxy of the settings is needed.
  if (online ? !SetupBrowserProfile(*this, m_nProxyPort, m_strProxyHost, s.m_Brisko.images,
                                    {{PrefKey("browser.offline"), FlagValue(false)}})
             : !SetupOfflineBrowserProfile(*this, s.m_Brisko.images)) {
    wxString prefs = GetPrefsFile();
    error = wxString::Format("The browser was not started: its settings file %s could not be set up %s. Nothing was "
                             "sent.",
                             prefs.empty() ? wxString("prefs.js (no profile folder)") : prefs,
                             online ? "for the provider's web proxy" : "for browsing offline");
    wxLogMessage("%s", error);
    return false;
  }
  return true;
}

#include "core/AppContext.h"
#include "core/DataFolderNames.h"
#include "core/AppLog.h"
#include "core/Init.h"
#include "core/Registry.h"

#include <wx/log.h>

namespace {
CAppContext* g_context = nullptr;
}

const char kTransferBusyNotice[] = "Previous transfer in progress. Try again later";

CAppContext& GetAppContext() {
  // A context always exists: without an application it answers as "no window".
  static CAppContext fallback;
  return g_context ? *g_context : fallback;
}

void SetAppContext(CAppContext* context) { g_context = context; }

CAppContext::CAppContext() {
  // The toolkit makes its byte-for-byte converter on first use, without a
  // lock: made here, on the thread that starts the program, before any
  // worker turns bytes into text (every log line does).
  wxGet_wxConvISO8859_1();
}
CAppContext::~CAppContext() {
  if (g_context == this) g_context = nullptr;
}

void CAppContext::SetPaths(const wxString& appDir, const wxString& dataDir) {
  m_AppPath = wxFileName::DirName(appDir);
  m_DataPath = wxFileName::DirName(dataDir);
  m_PeersPath = m_DataPath;
  m_PeersPath.AppendDir(data_folder::kPPPFolder);
  m_PeersPath.AppendDir("peers");
  m_ScriptsPath = m_AppPath;
  m_ScriptsPath.AppendDir("spool");
  m_ScriptsPath.AppendDir("ppp");
  m_ScriptsPath.AppendDir("scripts");
  m_IniPath = wxFileName(m_DataPath.GetPath(), data_folder::kIniFile);
  m_NetIniPath = wxFileName(m_DataPath.GetPath(), data_folder::kNetIniFile);
  m_SnapshotIniPath = wxFileName(m_DataPath.GetPath(), data_folder::kSnapshotFile);
}

CRegistry* CAppContext::GetTheRegistry() {
  static CRegistry reg;
  return &reg;
}

void CAppContext::PostEvent(t_PostTarget, int, long, const wxString&) {}
wxEvtHandler* CAppContext::GetFrameHandler() { return nullptr; }
bool CAppContext::isTransferActive() { return false; }
bool CAppContext::isExternalDialerRunning() { return false; }
bool CAppContext::IsEnding() { return false; }
void CAppContext::BroadcastUDPStatus(int) {}
void CAppContext::ShowNotice(const wxString& text, const wxString& caption) {
  wxLogMessage("%s: %s", caption, text);
}
t_Answer CAppContext::Ask(const wxString&, const wxString&) { return ANSWER_NONE; }
bool CAppContext::DoGUIwxExecute(const wxString&, const wxString&, const wxString&) { return false; }

bool CAppContext::UpdateMainIdentity(const wxString& oldUser, const wxString& newUser,
                                     const wxString& password, const wxString& realName) {
  // Refused before anything changes: the password file would otherwise lose
  // the old entry and never get the new one.
  const struct {
    const char* name;
    const wxString& value;
  } fields[] = {{"user name", newUser}, {"password", password}, {"real name", realName}};
  for (const auto& f : fields)
    if (HoldsControlCharacter(f.value)) {
      AppLogLine("Identity", 0,
                 wxString::Format("ERROR: The account was not changed: its %s holds a line break or another "
                                  "control character.",
                                  f.name));
      return false;
    }
  CRegistry* reg = GetTheRegistry();
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    reg->m_Gateway.username = newUser;
    reg->m_Gateway.password = password;
    reg->m_Gateway.realname = realName;
  }
  reg->WriteGatewayInfo();
  CInit().ReplaceUser(oldUser, newUser, password);
  return true;
}

void CAppContext::ReLaunchAutomaticUpdateThread() {}
void CAppContext::RestartPOPnSMTP() {}
bool CAppContext::DisplayHelpSection(const wxString&) { return false; }

// The local SMTP listener: a joinable thread that accepts connections on
// 127.0.0.1 and starts a session thread for each; its stop waits for it.
#include "localmail/SMTPServer.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/FolderWalk.h"
#include "core/Init.h"
#include "core/Platform.h"
#include "core/Registry.h"
#include "localmail/LocalConfig.h"
#include "localmail/NewMailFile.h"
#include "localmail/SpoolDir.h"
#include "localmail/server/SMTPSession.h"
#include "localmail/server/ServerCommon.h"
#include "transfer/SubAccounts.h"

#include <wx/filefn.h>
#include <wx/filename.h>

#include <vector>

namespace {
CListenerLife g_smtpLife(CSMTPServer::m_bRunning);

// The real folders directly inside a folder (never a link to one), as full
// paths.
std::vector<wxString> SubFolders(const wxString& folder) {
  std::vector<wxString> found;
  if (!wxDirExists(folder)) return found;  // a mail root not made yet holds nothing
  WalkFolder(
      folder,
      [&](const wxString& path, FolderEntry kind) {
        if (kind == FolderEntry::Folder) found.push_back(path);
        return true;
      },
      false);
  return found;
}

// The folders of the crew sub-accounts of the user whose spool is `spool`.
std::vector<wxString> SubAccountSpools(const wxString& spool, CSubAccounts& subs) {
  std::vector<wxString> found;
  const wxString user = wxFileName(spool).GetFullName();
  for (const wxString& key : subs.GetKeys()) {
    const wxString sub = key.AfterFirst('+');
    if (key.BeforeFirst('+').CmpNoCase(user) == 0 && IsSafeSpoolName(sub))
      found.push_back(wxFileName::DirName(spool).GetPathWithSep() + sub);
  }
  return found;
}

// The users' spools: the folders of the mail root named (letter case
// ignored) after a name whose mail the local servers store there: a user of
// the password file or the users file, the postmaster, an alias's target.
// Never a folder of the data folder's own (the restart folder, the outbox,
// the mail client's folder tree), whatever a damaged file lists.
std::vector<wxString> UserSpools(CSMTPConfig& config) {
  wxArrayString names = CInit().GetUserNames();
  names.Add("Postmaster");
  if (config.m_pAlias)
    for (const wxString& alias : config.m_pAlias->ListSection("Alias"))
      names.Add(config.m_pAlias->GetString("Alias", alias, ""));
  std::vector<wxString> spools;
  for (const wxString& folder : SubFolders(config.m_MailPath)) {
    const wxString name = wxFileName(folder).GetFullName();
    if (!IsSafeSpoolName(name) || NamesADataFolder(name)) continue;
    bool listed = UsersFileLists(config.m_pUsers, name);
    for (size_t i = 0; !listed && i < names.size(); ++i) listed = names[i].CmpNoCase(name) == 0;
    if (listed) spools.push_back(folder);
  }
  return spools;
}
}  // namespace

CSMTPServer::CSMTPServer(const wxFileName& ini) : wxThread(wxTHREAD_JOINABLE) {
  m_Path = ini;
  m_pConfig = new CSMTPConfig(ini);
  g_smtpLife.Start(this);
}

CSMTPServer::~CSMTPServer() {
  g_smtpLife.Stop(this);
  delete m_pConfig;
}

wxThread::ExitCode CSMTPServer::Entry() {
  MTSSmtp();
  m_pLog.reset();  // sessions still running keep the log open
  g_smtpLife.Ended(this);
  return 0;
}

int CSMTPServer::MTSSmtp() {
  // What a killed run left of mail on its way in: never acknowledged, and in
  // use by nobody when no session of this process has a connection open
  // (sessions outlive their listener, and a new one may start beside them).
  // The outbox holds the sessions' received data and hidden copies; each
  // user's spool, and each of its sub-accounts' folders, hidden copies
  // (those that the transfer engine is writing now are spared). Only those
  // names, only those folders, and none reached through a link: other
  // folders, and other names, may be mail or files of their own.
  if (LocalConnectionsOpen("SMTP") == 0) {
    auto removed = [](unsigned n, const wxString& folder) {
      if (n > 0)
        AppLogLine("SMTP", 0, wxString::Format("Removed %u unfinished mail files that an earlier run left in %s.", n,
                                               folder));
    };
    removed(CNewMailFile::RemoveLeftovers(m_pConfig->m_OutBoxPath, true), m_pConfig->m_OutBoxPath);
    CSubAccounts subs;
    subs.Read();
    for (const wxString& user : UserSpools(*m_pConfig)) {
      removed(CNewMailFile::RemoveLeftovers(user), user);
      for (const wxString& sub : SubAccountSpools(user, subs)) removed(CNewMailFile::RemoveLeftovers(sub), sub);
    }
  }
  unsigned port = GetAppContext().GetTheRegistry()->GetCopy().m_Mail.smtpport;
  return ServeLocal({"SMTP Server", "SMTP", "SMTP"}, m_pConfig->m_LogPath, m_pConfig->m_Domain, port, m_pLog,
                    g_smtpLife.port, [] { return g_smtpLife.StopAsked(); }, g_smtpLife.WakeFd(),
                    [this](int sock) { spawnSMTP(sock); });
}

void CSMTPServer::spawnSMTP(int sock) {
  std::string busy = "421 " + std::string(m_pConfig->m_Domain.utf8_str()) +
                     " SMTP Server busy please try again later..\r\n";
  StartSession(new CSpawnSMTPThread(sock, m_Path, m_pLog), sock, "SMTP", *m_pLog, busy);
}

void CSMTPServer::Shutdown() { g_smtpLife.Stop(this); }

bool CSMTPServer::IsRunning() { return g_smtpLife.Running(); }

int CSMTPServer::MTSSmtpShutdown() { return WSACleanup(); }

int CSMTPServer::GetBoundPort() { return g_smtpLife.port; }

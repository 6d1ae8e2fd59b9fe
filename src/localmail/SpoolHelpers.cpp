/*
 * Implements the CSMTPServer helpers that need no listener: naming new mail files, finding and
 * filling a user's spool, reading aliases and listed users, and formatting time stamps. Spool
 * look-ups read the mail root from the application's INI path. Alias and user checks read m_Path
 * instead, which is empty until a listener sets it, so before then they answer "" or false.
 * CopyToUserSpool relies on GetUserSpool, which relies on SpoolUserDir for the folder rules.
 */
#include "localmail/SMTPServer.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/FileIO.h"
#include "core/MailDate.h"
#include "localmail/LocalConfig.h"
#include "localmail/NewMailFile.h"
#include "localmail/SpoolDir.h"

#include <wx/datetime.h>
#include <wx/thread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

wxFileName CSMTPServer::m_Path;
std::atomic<bool> CSMTPServer::m_bRunning{false};

wxString CSMTPServer::mkMailFileName(const wxString& folder, unsigned int number) {
  static wxCriticalSection g_cs_mkMailFileName;  // built once, thread-safe (C++11 statics)
  static int count = 0;
  int sequence;
  {
    wxCriticalSectionLocker lock(g_cs_mkMailFileName);
    // Taken under the lock so two threads naming files in the same second still get distinct
    // sequence numbers.
    sequence = ++count;
  }
  time_t now = time(nullptr);
  if (number == 0) {
    // A private generator: re-seeding the C library's would disturb other users of rand().
    unsigned seed = (unsigned)now;
    // The seed is the current second, so every call within one second draws the same number; the
    // sequence part keeps those names apart.
    number = (unsigned)rand_r(&seed);
  }
  wxString dir = wxFileName::DirName(folder).GetPathWithSep();
  return dir + wxString::Format("%08X%03X%06X.Mail", (unsigned)now, number, (unsigned)sequence);
}

bool CSMTPServer::GetUserSpool(const wxString& user, wxString& folder) {
  CSMTPConfig config(GetAppContext().m_IniPath);
  wxFileName dir;
  if (!SpoolUserDir(wxFileName::DirName(config.m_MailPath), user, dir)) {
    AppLogLine("Spool", 0, wxString::Format("ERROR: no spool folder for user \"%s\".", user));
    return false;
  }
  folder = dir.GetPathWithSep();
  return true;
}

bool CSMTPServer::CopyToUserSpool(wxString user, wxString path) {
  wxString folder;
  if (!GetUserSpool(user, folder)) {
    AppLogLine("Spool", 0, wxString::Format("ERROR: %s not copied to the spool of %s.", path, user));
    return false;
  }
  CNewMailFile copy(folder, wxFileName(path).GetFullName(), 0);
  // The folder is synced last so the new entry itself is on disk; a failure at any step withdraws
  // the copy.
  if (!copy.Copy(path) || !copy.Finish() || !copy.Name() || !SyncFolder(folder)) {
    // When the copy gives no reason, the failure is reported as the folder flush, with errno's
    // text.
    wxString why = copy.Why().empty() ? wxString::Format("cannot flush %s: %s", folder, strerror(errno)) : copy.Why();
    copy.Withdraw();
    AppLogLine("Spool", 0, wxString::Format("ERROR: %s not copied to the spool of %s: %s.", path, user, why));
    return false;
  }
  return true;
}

wxString CSMTPServer::GetAliasName(wxString name) {
  // No listener, no configuration: never read some other file in its place.
  if (m_Path.GetFullPath().empty()) return "";
  CSMTPConfig config(m_Path);
  return config.GetAlias(name);
}

bool CSMTPServer::isValidUserName(wxString& name) {
  if (m_Path.GetFullPath().empty()) return false;
  CSMTPConfig config(m_Path);
  return config.IsListedUser(name);
}

wxString CSMTPServer::getShortTime() { return wxDateTime::Now().Format("%d/%m/%Y %H:%M:%S"); }

wxString CSMTPServer::getTime() {
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  // For UTC+5:30, tm_gmtoff is 19800, d is -330, ad is 330, and the zone prints "+0530".
  long d = -lt.tm_gmtoff / 60;  // minutes, positive west of UTC
  long ad = d < 0 ? -d : d;
  // The sign follows the whole offset, so a zone less than an hour east reads "+".
  char sign = d < 0 ? '+' : '-';
  return MailDateText(lt) + wxString::Format(" %c%02ld%02ld (UTC)", sign, ad / 60, ad % 60);
}

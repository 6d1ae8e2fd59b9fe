#include "localmail/SMTPServer.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/FileIO.h"
#include "core/MailDate.h"
#include "localmail/LocalConfig.h"
#include "localmail/SpoolDir.h"

#include <wx/datetime.h>
#include <wx/thread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

wxFileName CSMTPServer::m_Path;
std::atomic<bool> CSMTPServer::m_bRunning{false};

wxString CSMTPServer::mkMailFileName(const wxString& folder, unsigned int number) {
  static wxCriticalSection g_cs_mkMailFileName;  // built once, thread-safe (C++11 statics)
  static int count = 0;
  int sequence;
  {
    wxCriticalSectionLocker lock(g_cs_mkMailFileName);
    sequence = ++count;
  }
  time_t now = time(nullptr);
  if (number == 0) {
    // A private generator: re-seeding the C library's would disturb other users of rand().
    unsigned seed = (unsigned)now;
    number = (unsigned)rand_r(&seed);
  }
  wxString dir = wxFileName::DirName(folder).GetPathWithSep();
  return dir + wxString::Format("%08X%03X%06X.Mail", (unsigned)now, number, (unsigned)sequence);
}

namespace {
bool CopyWhole(const wxString& from, const wxString& to, wxString& why) {
  int in = ::open(from.fn_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    why = wxString::Format("cannot open %s: %s", from, strerror(errno));
    return false;
  }
  wxFileName target(to);
  wxString part = target.GetPathWithSep() + "." + target.GetFullName() + ".part";
  int out = ::open(part.fn_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    why = wxString::Format("cannot create %s: %s", part, strerror(errno));
    ::close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ReadSome(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      why = wxString::Format("cannot read %s: %s", from, strerror(errno));
      ok = false;
      break;
    }
    if (!WriteAll(out, buf, (size_t)n)) {
      why = wxString::Format("cannot write %s: %s", part, strerror(errno));
      ok = false;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && ok) {
    why = wxString::Format("cannot write %s: %s", part, strerror(errno));
    ok = false;
  }
  if (ok && ::rename(part.fn_str(), to.fn_str()) != 0) {
    why = wxString::Format("cannot rename %s to %s: %s", part, to, strerror(errno));
    ok = false;
  }
  if (!ok) ::unlink(part.fn_str());
  return ok;
}
}  // namespace

bool CSMTPServer::CopyToUserSpool(wxString user, wxString path) {
  return CopyToUserSpoolAs(user, path, wxFileName(path).GetFullName());
}

bool CSMTPServer::CopyToUserSpoolAs(const wxString& user, const wxString& path, const wxString& name,
                                    wxString* copied) {
  CSMTPConfig config(GetAppContext().m_IniPath);
  wxFileName dir;
  if (!SpoolUserDir(wxFileName::DirName(config.m_MailPath), user, dir)) {
    AppLogLine("Spool", 0, wxString::Format("ERROR: %s not copied: no spool folder for user \"%s\".", path, user));
    return false;
  }
  wxString target = dir.GetPathWithSep() + name;
  wxString why;
  if (!CopyWhole(path, target, why)) {
    AppLogLine("Spool", 0, wxString::Format("ERROR: %s not copied to the spool of %s: %s.", path, user, why));
    return false;
  }
  if (copied) *copied = target;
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
  long d = -lt.tm_gmtoff / 60;  // minutes, positive west of UTC
  long ad = d < 0 ? -d : d;
  // The sign follows the whole offset, so a zone less than an hour east reads "+".
  char sign = d < 0 ? '+' : '-';
  return MailDateText(lt) + wxString::Format(" %c%02ld%02ld (UTC)", sign, ad / 60, ad % 60);
}

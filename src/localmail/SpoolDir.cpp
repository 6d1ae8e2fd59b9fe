#include "localmail/SpoolDir.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/FileIO.h"
#include "core/Init.h"

#include <cerrno>
#include <cstring>

bool IsSafeSpoolName(const wxString& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (wxUniChar c : name)
    if (c == '/' || c == '\\' || c == 0) return false;
  return true;
}

bool IsValidLocalUserName(const wxString& name) {
  if (!IsSafeSpoolName(name) || name.CmpNoCase("postmaster") == 0) return false;
  for (wxUniChar c : name)
    if (c < 0x21 || c == 0x7F || wxString("=[]+@;#").Find(c) != wxNOT_FOUND) return false;
  return true;
}

namespace {
// The local user as the password file writes it; the name itself when none matches.
wxString PasswordFileSpelling(const wxString& name) {
  if (GetAppContext().m_IniPath.GetFullPath().empty()) return name;
  CInit init;
  for (const wxString& u : init.GetUserNames())
    if (u.CmpNoCase(name) == 0) return u;
  return name;
}

// A new folder's entry is on disk before any mail is stored in it. One that
// cannot be made is reported by the copy into it too.
void MakeDir(const wxFileName& dir) {
  if (!MakeFolderOnDisk(dir.GetPath(), 0777, false))
    AppLogLine("Spool", 0, wxString::Format("ERROR: cannot make the spool folder %s: %s.", dir.GetPath(),
                                            strerror(errno)));
}
}  // namespace

bool SpoolUserDir(const wxFileName& root, const wxString& user, wxFileName& dir) {
  wxString main = user.BeforeFirst('+');
  wxString sub = user.Find('+') == wxNOT_FOUND ? wxString() : user.AfterFirst('+');
  if (!IsSafeSpoolName(main)) {
    AppLogLine("Spool", 0, wxString::Format("Refused spool folder for user \"%s\": not a valid name.", user));
    return false;
  }
  wxFileName d = wxFileName::DirName(root.GetPath());
  MakeDir(d);
  d.AppendDir(PasswordFileSpelling(main));
  MakeDir(d);
  if (!sub.empty()) {
    if (IsSafeSpoolName(sub)) {
      d.AppendDir(sub.Lower());
      MakeDir(d);
    } else {
      AppLogLine("Spool", 0,
                 wxString::Format("Sub-account name \"%s\" is not a valid folder name; using %s's spool.",
                                  sub, main));
    }
  }
  dir = d;
  return true;
}

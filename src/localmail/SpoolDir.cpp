#include "localmail/SpoolDir.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/DataFolderNames.h"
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

bool IsValidLocalUserName(const wxString& name) { return LocalUserNameFault(name).empty(); }

wxString LocalUserNameFault(const wxString& name) {
  bool plain = IsSafeSpoolName(name) && name.CmpNoCase("postmaster") != 0;
  for (wxUniChar c : name)
    if (c < 0x21 || c == 0x7F || wxString("=[]+@;#").Find(c) != wxNOT_FOUND) plain = false;
  if (!plain)
    return wxString::Format(
        "The user name \"%s\" cannot be used: it must not be \"postmaster\" nor contain blanks, \"/\", "
        "\"\\\", \"=\", \"[\", \"]\", \"+\", \"@\", \";\" or \"#\".",
        name);
  // The password and users files key their entries by the name, and their
  // settings parser takes a leading "!" as a mark of its own: such a user
  // would never be stored.
  if (name.StartsWith("!"))
    return wxString::Format("The user name \"%s\" cannot be used: it must not begin with \"!\".", name);
  if (NamesADataFolder(name))
    return wxString::Format("The user name \"%s\" cannot be used: a file or folder of the data folder has that name.",
                            name);
  return wxEmptyString;
}

wxString UserNamePart(const wxString& typed) {
  int at = typed.Find('@');
  return at == wxNOT_FOUND ? typed : typed.Left(at);
}

wxString MainUserName(const wxString& typed) { return UserNamePart(typed).Lower(); }

bool BeginsOrEndsWithBlank(const wxString& text) {
  return !text.empty() && (text[0] == ' ' || text.Last() == ' ');
}

wxString MainIdentityFault(const wxString& user, const wxString& password, const wxString& realName,
                           const wxString& currentUser) {
  const struct {
    const char* label;
    const wxString& value;
  } fields[] = {{"Real Full Name", realName}, {"Assigned User Name", user}, {"Password", password}};
  // Each goes into the password, users or client files, where a line break
  // would start keys and sections of its own.
  for (const auto& f : fields)
    if (HoldsControlCharacter(f.value))
      return wxString::Format("The %s must not contain line breaks or other control characters.", f.label);
  if (BeginsOrEndsWithBlank(password)) return "The Password must not begin or end with a blank.";
  if (!user.empty() && realName.empty()) return "Please enter a value for Real Name.";
  if (!password.empty() && !user.empty()) {
    if ((int)MailBytes(password).size() < kMinPasswordLength)
      return wxString::Format("Password must be %d characters or longer.", kMinPasswordLength);
    if ((int)MailBytes(user).size() < kMinUserNameLength)
      return wxString::Format("Username must be %d characters or longer.", kMinUserNameLength);
  }
  if (user.empty()) return wxEmptyString;
  wxString fault = LocalUserNameFault(user);
  if (!fault.empty()) return fault;
  // The password file knows a name in one spelling only: taking another
  // user's would overwrite that user's password and drop the main one.
  if (user.CmpNoCase(currentUser) != 0 && !GetAppContext().m_IniPath.GetFullPath().empty()) {
    CInit init;
    for (const wxString& u : init.GetUserNames())
      if (u.CmpNoCase(user) == 0 && u.CmpNoCase(currentUser) != 0)
        return wxString::Format("The user name \"%s\" cannot be used: it is already the name of another local "
                                "user.",
                                user);
  }
  return wxEmptyString;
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
  if (!MakeFolderOnDisk(dir.GetPath(), 0700, false))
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
  // Such a folder is the restart folder, the outbox or a file of the data
  // folder: no mail goes into it, and none is served from it.
  if (NamesADataFolder(main)) {
    AppLogLine("Spool", 0, wxString::Format("Refused spool folder for user \"%s\": a file or folder of the data "
                                            "folder has that name.",
                                            user));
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

// Where a local user's mail lands: the folder named after the user inside the
// mail root, and for a sub-account main+sub the folder sub inside main's folder.
// Used by the spool copy here and by the sub-account store of the transfer engine.
#pragma once

#include "core/DataFolderNames.h"

#include <wx/filename.h>
#include <wx/string.h>

// True when the text can stand as one folder name below the spool root: not
// empty, not "." or "..", and without a path separator or NUL.
bool IsSafeSpoolName(const wxString& name);

// True when the text can name a local user or a crew sub-account: a safe spool
// folder name that is also a plain key of the password and users files and a
// mail address's local part (no "=", "[", "]", "+", "@", ";", "#", blanks or
// control characters), and not the reserved "Postmaster" nor a name of the
// data folder's own (see NamesADataFolder).
bool IsValidLocalUserName(const wxString& name);
// Why `name` cannot name a local user, in words for the user; "" when it can.
wxString LocalUserNameFault(const wxString& name);

// True when the text begins or ends with a blank. A password file's reader
// drops the blanks before a value, so a local password that the file could
// not give back as typed is refused where it is typed: at either end, which
// is what a user can be told.
bool BeginsOrEndsWithBlank(const wxString& text);

// The user part of a typed name: the text before its first "@", or all of it.
wxString UserNamePart(const wxString& typed);
// The main user's name as it is stored: its user part in lower case (mail
// addresses ignore case, folder names do not). The Gateway page and a mailed
// settings snapshot store it so.
wxString MainUserName(const wxString& typed);

// The least lengths of a user name and of a password.
const int kMinUserNameLength = 3;
const int kMinPasswordLength = 6;
// Why the main account cannot be stored with this identity, in the words the
// settings sheet shows; "" when it can. `user` is the name as stored (the part
// before any "@", lower case); `currentUser` the main user's name as it
// stands: any other local user's name (case ignored) is refused. Typed values
// and those of a mailed settings snapshot pass the same rules.
wxString MainIdentityFault(const wxString& user, const wxString& password, const wxString& realName,
                           const wxString& currentUser);

// The spool folder of `user` below `root`, created (with `root`'s last level)
// when missing. The main name takes the spelling of the password file (folder
// names are case-sensitive, addresses are not); a sub-account's folder is its
// stored lower-case name. An unsafe sub-account part falls back to the main
// user's folder; an unsafe main name, or one of the data folder's own names
// (NamesADataFolder), gives false and leaves `dir` untouched.
// A folder that cannot be created is not reported here: the copy into it fails.
bool SpoolUserDir(const wxFileName& root, const wxString& user, wxFileName& dir);

// The rules for the name and password of a local user, a sub-account or the
// main account: a name typed as an address counts up to its "@", names and
// passwords have a least length, and a local name must be usable as a spool
// folder and as a key of the password and users files.
#pragma once

#include "localmail/SpoolDir.h"

#include <wx/string.h>

// What the user is told of a name shorter than kMinUserNameLength.
wxString ShortUserNameMessage();

// For a local user or sub-account being added or changed: cuts `user` at its
// "@" and checks the lengths of it and of `password` (in characters). False,
// after telling the user the first fault, when one is too short.
bool CheckNewAccountLengths(wxString& user, const wxString& password);

// True when `password` can be a local user's entry of the password file (an
// INI file, where a line break would start entries of its own and blanks
// before a value are dropped): no control characters, no blank at either
// end. Otherwise tells the user why not.
bool CheckPasswordOnOneLine(const wxString& password);

// True when `name` can be a local user or sub-account (see
// IsValidLocalUserName); otherwise tells the user why not.
bool CheckLocalUserName(const wxString& name);

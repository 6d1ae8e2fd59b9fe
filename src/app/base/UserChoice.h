// Choice boxes that offer the local users (the password file's entries).
#pragma once

#include <wx/ctrlsub.h>
#include <wx/string.h>

// Replaces the items of `choice` with the local users, in the password file's
// order, and selects `selected` when it is among them (letter case aside), else
// the first user. Returns the number of users.
int FillUserChoice(wxItemContainer* choice, const wxString& selected = wxEmptyString);

// The account choice of the account request dialogs (password change and
// recovery, e-mail of record): each request is a paid call or a command mail
// for one account, so the dialog never picks an account the user did not see.
#pragma once

#include <wx/choice.h>
#include <wx/string.h>

// Fills `choice` with the local users and selects `account` when it is one of
// them, else the main account ([Gateway] username) when it is, else nothing.
void FillAccountChoice(wxChoice* choice, const wxString& account = wxEmptyString);

// The selected account; empty (and the user asked to choose one) when none is
// selected.
wxString ChosenAccount(wxChoice* choice);

/*
 * Fills a choice box with the local user names from CInit and selects the wanted one.
 */
#include "app/base/UserChoice.h"
#include "core/Init.h"

#include <wx/choice.h>

int FillUserChoice(wxItemContainer* choice, const wxString& selected) {
  wxArrayString users;
  {
    CInit init;
    users = init.GetUserNames();
  }
  choice->Clear();
  // An empty list selects nothing; otherwise the first user is picked unless a match follows.
  int pick = users.empty() ? wxNOT_FOUND : 0;
  for (size_t i = 0; i < users.size(); ++i) {
    choice->Append(users[i]);
    if (!selected.empty() && users[i].CmpNoCase(selected) == 0) pick = (int)i;
  }
  if (pick != wxNOT_FOUND) choice->SetSelection(pick);
  return (int)users.size();
}

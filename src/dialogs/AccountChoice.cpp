#include "dialogs/AccountChoice.h"
#include "app/base/SettingsPage.h"
#include "app/base/UserChoice.h"
#include "core/AppContext.h"
#include "core/Registry.h"

void FillAccountChoice(wxChoice* choice, const wxString& account) {
  wxString wanted = account;
  if (wanted.empty()) {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    wanted = reg->m_Gateway.username;
  }
  FillUserChoice(choice, wanted);
  // The helper falls back to the first user; these requests do not. A name
  // is the account's in any letter case.
  if (choice->GetSelection() != wxNOT_FOUND && choice->GetStringSelection().CmpNoCase(wanted) != 0)
    choice->SetSelection(wxNOT_FOUND);
}

wxString ChosenAccount(wxChoice* choice) {
  wxString account = choice->GetSelection() == wxNOT_FOUND ? wxString() : choice->GetStringSelection();
  if (account.empty()) CSettingsPage::ShowMessage("Please choose an account.");
  return account;
}

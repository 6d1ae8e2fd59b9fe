/*
 * Input checks for account settings; each shows the first fault it finds in a message through
 * CSettingsPage and returns false, or returns true when the input passes.
 */
#include "settings/AccountNames.h"
#include "app/base/SettingsPage.h"
#include "localmail/SpoolDir.h"
#include "core/IniBase.h"

wxString ShortUserNameMessage() {
  return wxString::Format("Username must be %d characters or longer.", kMinUserNameLength);
}

bool CheckNewAccountLengths(wxString& user, const wxString& password) {
  // The name is cut to its UserNamePart and written back through the reference, so the caller
  // keeps the trimmed name even when a check fails.
  user = UserNamePart(user);
  if (user.length() < (size_t)kMinUserNameLength) {
    CSettingsPage::ShowMessage(ShortUserNameMessage());
    return false;
  }
  if (password.length() < (size_t)kMinPasswordLength) {
    CSettingsPage::ShowMessage(wxString::Format("Passwords must be %d characters or longer.", kMinPasswordLength));
    return false;
  }
  return true;
}

bool CheckPasswordOnOneLine(const wxString& password) {
  if (HoldsControlCharacter(password)) {
    CSettingsPage::ShowMessage("Passwords must not contain line breaks or other control characters.");
    return false;
  }
  if (BeginsOrEndsWithBlank(password)) {
    CSettingsPage::ShowMessage("Passwords must not begin or end with a blank.");
    return false;
  }
  return true;
}

bool CheckLocalUserName(const wxString& name) {
  wxString fault = LocalUserNameFault(name);
  if (fault.empty()) return true;
  CSettingsPage::ShowMessage(fault);
  return false;
}

#include "app/base/SettingsPage.h"

#include <wx/msgdlg.h>

wxIMPLEMENT_DYNAMIC_CLASS(CSettingsPage, wxPanel);

void CSettingsPage::ShowMessage(const wxString& text) { wxMessageBox(text, "Message", wxOK | wxCENTRE); }

bool ParseWholeNumber(const wxString& text, long min, long max, long& value) {
  wxString t = text;
  t.Trim(true).Trim(false);
  if (t.empty()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (!(wxIsdigit(t[i]) || (i == 0 && t[i] == '-'))) return false;
  long v;
  if (!t.ToLong(&v) || v < min || v > max) return false;
  value = v;
  return true;
}

wxString UnusableUserNameMessage(const wxString& name) {
  return wxString::Format(
      "The user name \"%s\" cannot be used: it must not be \"postmaster\" nor contain blanks, \"/\", \"\\\", "
      "\"=\", \"[\", \"]\", \"+\", \"@\", \";\" or \"#\".",
      name);
}

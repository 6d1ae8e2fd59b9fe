#include "app/base/SettingsPage.h"

#include <wx/msgdlg.h>

wxIMPLEMENT_DYNAMIC_CLASS(CSettingsPage, wxPanel);

void CSettingsPage::ShowMessage(const wxString& text) { wxMessageBox(text, "Message", wxOK | wxCENTRE); }

void ChangeSettings(const std::function<void(t_Settings&)>& change,
                    std::initializer_list<void (CRegistry::*)()> writers) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    change(*reg);
  }
  CRegistry::OneSave once(reg);
  for (auto write : writers) (reg->*write)();
}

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

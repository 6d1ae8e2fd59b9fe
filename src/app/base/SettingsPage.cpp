#include "app/base/SettingsPage.h"
#include "app/base/MessageBox.h"

#include <wx/msgdlg.h>

wxIMPLEMENT_DYNAMIC_CLASS(CSettingsPage, wxPanel);

void CSettingsPage::ShowMessage(const wxString& text) { ShowMessageBox(text, "Message", wxOK | wxCENTRE); }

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

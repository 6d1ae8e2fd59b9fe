/*
 * Checks text lengths against kMaxFieldTextLength before settings are stored and tells the user in
 * a message box, once, when one is too long. ChangeSettings edits the registry under its lock,
 * then runs the chosen writers.
 */
#include "app/base/SettingsPage.h"
#include "app/base/MessageBox.h"

#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/textentry.h>

wxIMPLEMENT_DYNAMIC_CLASS(CSettingsPage, wxPanel);

void CSettingsPage::ShowMessage(const wxString& text) { ShowMessageBox(text, "Message", wxOK | wxCENTRE); }

namespace {
void TellTooLong(size_t length) {
  CSettingsPage::ShowMessage(wxString::Format(
      "A text of %u characters cannot be stored: a field takes at most %u characters. Please shorten it.",
      (unsigned)length, (unsigned)kMaxFieldTextLength));
}
}  // namespace

// Stops at the first text that is too long, so only one message is shown.
bool TextsFitTheirFields(std::initializer_list<wxString> texts) {
  for (const wxString& t : texts)
    if (t.length() > kMaxFieldTextLength) {
      TellTooLong(t.length());
      return false;
    }
  return true;
}

// Depth-first: a window's descendants are checked before the window itself. Multi-line text
// controls are skipped, and the first field that is too long gets the focus before the message.
bool TextFieldsFit(wxWindow* window) {
  for (wxWindow* child : window->GetChildren()) {
    if (!TextFieldsFit(child)) return false;
    wxTextEntry* entry = dynamic_cast<wxTextEntry*>(child);
    wxTextCtrl* text = dynamic_cast<wxTextCtrl*>(child);
    if (!entry || (text && text->IsMultiLine())) continue;
    const size_t length = entry->GetValue().length();
    if (length > kMaxFieldTextLength) {
      child->SetFocus();
      TellTooLong(length);
      return false;
    }
  }
  return true;
}

void ChangeSettings(const std::function<void(t_Settings&)>& change,
                    std::initializer_list<void (CRegistry::*)()> writers) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    // The lock is released before the writers run.
    change(*reg);
  }
  // The writers run while this OneSave object lives.
  CRegistry::OneSave once(reg);
  for (auto write : writers) (reg->*write)();
}

#include "app/base/MessageBox.h"

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

int ShowMessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent,
                   const std::function<void(wxDialog*)>& opened) {
  wxGenericMessageDialog box(parent, text, caption, style);
  if (opened) opened(&box);
  const int answer = box.ShowModal();
  if (opened) opened(nullptr);
  switch (answer) {
    case wxID_YES:
      return wxYES;
    case wxID_NO:
      return wxNO;
    case wxID_CANCEL:
      return wxCANCEL;
    default:
      return wxOK;
  }
}

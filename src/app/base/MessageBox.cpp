#include "app/base/MessageBox.h"

#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <algorithm>

// The toolkit's box lays each line of its text out unbroken, so a long
// paragraph made a box wider than the screen, its text cut off: the text is
// wrapped to a readable width that fits the screen.
void WrappingMessageDialog::AddMessageDialogCheckBox(wxSizer*) {
  // Called as the box is built, after its text and before it takes its size.
  int display = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
  const int screen = wxDisplay(display == wxNOT_FOUND ? 0u : (unsigned)display).GetClientArea().GetWidth();
  const int width = std::max(200, std::min(GetCharWidth() * 70, screen / 2));
  for (wxWindow* child : GetChildren())
    if (wxStaticText* text = wxDynamicCast(child, wxStaticText)) text->Wrap(width);
}

int ShowMessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent,
                   const std::function<void(wxDialog*)>& opened) {
  WrappingMessageDialog box(parent, text, caption, style);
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

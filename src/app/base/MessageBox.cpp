#include "app/base/MessageBox.h"

#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/arrstr.h>
#include <wx/stattext.h>

#include <algorithm>
#include <functional>

namespace {
// The text broken into lines no wider than `width` as `measure` measures
// them: at blanks, and a word wider than a line (a long path) where the line
// is full, after its last "/" there when it has one.
wxString WrapText(const wxString& text, int width, const std::function<int(const wxString&)>& measure) {
  wxString out;
  const wxArrayString lines = wxSplit(text, '\n', '\0');
  for (size_t l = 0; l < lines.size(); ++l) {
    if (l) out += '\n';
    wxString line;
    auto emit = [&](const wxString& piece) {
      if (!out.empty() && out.Last() != '\n') out += '\n';
      out += piece;
    };
    const wxArrayString words = wxSplit(lines[l], ' ', '\0');
    for (wxString word : words) {
      const wxString joined = line.empty() ? word : line + " " + word;
      if (measure(joined) <= width || (line.empty() && word.empty())) {
        line = joined;
        continue;
      }
      if (!line.empty()) emit(line);
      line.clear();
      while (word.length() > 1 && measure(word) > width) {
        // The longest start of the word that fits, at least one character.
        size_t lo = 1, hi = word.length() - 1;
        while (lo < hi) {
          const size_t mid = (lo + hi + 1) / 2;
          if (measure(word.Left(mid)) <= width) lo = mid;
          else hi = mid - 1;
        }
        const size_t slash = word.Left(lo).find_last_of('/');
        const size_t cut = slash != wxString::npos && slash + 1 > lo / 2 ? slash + 1 : lo;
        emit(word.Left(cut));
        word = word.Mid(cut);
      }
      line = word;
    }
    if (!line.empty() || words.empty()) emit(line);
  }
  return out;
}
}  // namespace

// The toolkit's box lays each line of its text out unbroken, so a long
// paragraph or a long path made a box wider than the screen, its text cut
// off: the text is wrapped to a readable width that fits the screen.
void WrappingMessageDialog::AddMessageDialogCheckBox(wxSizer*) {
  // Called as the box is built, after its text and before it takes its size.
  int display = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
  const int screen = wxDisplay(display == wxNOT_FOUND ? 0u : (unsigned)display).GetClientArea().GetWidth();
  const int width = std::max(200, std::min(GetCharWidth() * 70, screen / 2));
  for (wxWindow* child : GetChildren())
    if (wxStaticText* text = wxDynamicCast(child, wxStaticText)) {
      const wxString wrapped =
          WrapText(text->GetLabelText(), width, [text](const wxString& s) { return text->GetTextExtent(s).x; });
      text->SetLabelText(wrapped);
    }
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

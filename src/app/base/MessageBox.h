// The program's message boxes: the toolkit's own box rather than the
// desktop's, because only a box whose loop is the toolkit's can be ended when
// the program is asked to end (a termination signal cancels the innermost
// modal window; the desktop's box would hold the program until clicked).
#pragma once

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/string.h>

#include <functional>

class wxDialog;
class wxWindow;

// The toolkit's own message box, its text wrapped to fit the screen.
class WrappingMessageDialog : public wxGenericMessageDialog {
 public:
  using wxGenericMessageDialog::wxGenericMessageDialog;

 protected:
  void AddMessageDialogCheckBox(wxSizer* sizer) override;
};

// Shows the box modally as wxMessageBox does and gives its answer as
// wxMessageBox does (wxYES, wxNO, wxCANCEL or wxOK). `opened` (when given) is
// called with the box as it opens and with null as it closes.
int ShowMessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent = nullptr,
                   const std::function<void(wxDialog*)>& opened = nullptr);

// What the blog feature is, shown before a post is written, with a help button
// and a box to stop showing it ([Keelpost] InfoDlg).
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>

// Modal notice dialog that is built through CreateDialogWindow and whose OK handler writes the
// Keelpost InfoDlg setting.
class BlogInfo : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(BlogInfo);
  wxDECLARE_EVENT_TABLE();

 public:
  enum { ID_BLOGINFO = 10295, ID_BITMAPBUTTON_KEELPOST_HELP = 10296, ID_CHECKBOX_DO_NOT_DISPLAY = 10297 };
  // Help page name that is passed to DisplayHelpSection when the lifesaver button is clicked.
  static const char kHelpSection[];

  BlogInfo();
  BlogInfo(wxWindow* parent, wxWindowID id = ID_BLOGINFO, const wxString& caption = _("Blog Info"),
           const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
           long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  bool Create(wxWindow* parent, wxWindowID id = ID_BLOGINFO, const wxString& caption = _("Blog Info"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  void Init();
  void CreateControls();

  void OnBitmapbuttonKeelpostHelpClick(wxCommandEvent& event);
  void OnOkClick(wxCommandEvent& event);

  bool GetBDoNotDisplay() const { return m_bDoNotDisplay; }
  void SetBDoNotDisplay(bool v) { m_bDoNotDisplay = v; }

  static bool ShowToolTips() { return true; }
  // Returns the help icon for its one known name and wxNullBitmap for any other name.
  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  // Bound to the checkbox by a validator; true means the notice is stored as not to be shown
  // again.
  bool m_bDoNotDisplay = false;
};

// The About box: the product's name and protocol version, the notice lines.
#pragma once

#include <wx/dialog.h>

class CAbout : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CAbout);
  wxDECLARE_EVENT_TABLE();

 public:
  CAbout();
  // Creates the window at once. The default constructor runs only Init and leaves Create to be
  // called later.
  CAbout(wxWindow* parent, wxWindowID id = wxID_ABOUT, const wxString& caption = _("About Tallora"),
         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
         long style = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);
  bool Create(wxWindow* parent, wxWindowID id = wxID_ABOUT, const wxString& caption = _("About Tallora"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);
  void Init();
  void CreateControls();
  void OnInitDialog(wxInitDialogEvent& event);

  // "<display name> Version <protocol version>", with "&" doubled for the label.
  static wxString VersionLine(const wxString& displayName);

  wxString GetVersion() const { return m_Version; }
  // A value set here lasts only until the dialog's init event, when OnInitDialog overwrites it.
  void SetVersion(const wxString& value) { m_Version = value; }
  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips() { return true; }

  // The id of the version label, the one control whose text is filled through the validator on
  // m_Version.
  enum { ID_ABOUT_VERSION = 10168 };

 private:
  // Holds the label text. It is empty after Init and filled by OnInitDialog.
  wxString m_Version;
};

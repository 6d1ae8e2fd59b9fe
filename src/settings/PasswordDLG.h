// The settings lock's prompt: asks for the settings password and shows the
// recovery code (the stored, scrambled password in hexadecimal) that the
// provider can turn back into the password when it is forgotten.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

class CPasswordDLG : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CPasswordDLG);
  wxDECLARE_EVENT_TABLE();

 public:
  enum { ID_CPASSWORDDLG = 10313, ID_TEXTCTRL_PASSWORD = 10314, ID_STATIC_CODE = 10315 };

  CPasswordDLG();
  CPasswordDLG(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnOkClick(wxCommandEvent& event);

  wxString GetPassword() const { return m_Password; }
  void SetPassword(wxString value) { m_Password = value; }
  // The password the typed one must equal (byte for byte, letter case counts).
  void SetExpected(const wxString& expected) { m_Expected = expected; }
  // Shows the recovery code in the code line.
  void SetCode(const wxString& code);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  // The recovery code of a stored (scrambled) value: two lower-case hexadecimal
  // digits per byte.
  static wxString RecoveryCode(const wxString& stored);

 private:
  wxString m_Expected;
  wxStaticText* m_pWarning = nullptr;
  wxStaticText* m_pCode = nullptr;
  wxString m_Password;
};

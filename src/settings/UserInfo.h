// A local mail user's name and password: added (name, password twice) or
// changed (the old password, then the new one twice). It only collects and
// checks; the caller stores the result.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>

class CUserInfo : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CUserInfo);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_CUSERINFO = 10119,
    ID_TEXTCTRL_USERNAME = 10121,
    ID_TEXTCTRL_OLDPASSWORD = 10122,
    ID_TEXTCTRL_PASSWORD = 10123,
    ID_TEXTCTRL_CONFIRM = 10124,
  };

  CUserInfo();
  CUserInfo(wxWindow* parent, wxWindowID id = ID_CUSERINFO, const wxString& caption = _("User Information"),
            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
            long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
  bool Create(wxWindow* parent, wxWindowID id = ID_CUSERINFO, const wxString& caption = _("User Information"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
  void Init();
  void CreateControls();
  bool InitControls() { return true; }

  void OnInitDialog(wxInitDialogEvent& event);
  void OnOKClick(wxCommandEvent& event);

  wxString GetConfirmPassword() const { return m_ConfirmPassword; }
  void SetConfirmPassword(wxString value) { m_ConfirmPassword = value; }
  wxString GetOldPassword() const { return m_OldPassword; }
  void SetOldPassword(wxString value) { m_OldPassword = value; }
  wxString GetPassword() const { return m_Password; }
  void SetPassword(wxString value) { m_Password = value; }
  wxString GetUsername() const { return m_Username; }
  void SetUsername(wxString value) { m_Username = value; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  // Set by the caller for a change of password; empty means a new user.
  wxString m_CurrentPassword;

 private:
  wxString m_ConfirmPassword, m_OldPassword, m_Password, m_Username;
  bool m_bEditMode = false;
};

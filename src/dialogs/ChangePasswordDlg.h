// Change Password: the account, its current password and a new one typed
// twice. After OK the main window starts the password request with them.
#pragma once

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/icon.h>

// Modal dialog whose checked values are read through its getters and m_Account after it closes
// with OK.
class CChangePasswordDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CChangePasswordDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  // Control identifiers. The event table and the validators refer to the controls through these
  // IDs.
  enum {
    ID_CCHANGEPASSWORDDLG = 10409,
    ID_CHOICE_ACCOUNT = 10412,
    ID_TEXTCTRL_CURPW = 10413,
    ID_TEXTCTRL_NEWPW = 10414,
    ID_TEXTCTRL_NEWNEWPW = 10415,
  };
  // Resizable, closable caption, with tab traversal between the fields.
  static const long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL;

  CChangePasswordDlg();
  CChangePasswordDlg(wxWindow* parent, wxWindowID id = ID_CCHANGEPASSWORDDLG,
                     const wxString& caption = _("Change Password"), const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxSize(400, 300), long style = kStyle);
  bool Create(wxWindow* parent, wxWindowID id = ID_CCHANGEPASSWORDDLG, const wxString& caption = _("Change Password"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300), long style = kStyle);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnOkClick(wxCommandEvent& event);

  // These return copies of the values that OnOkClick pulled from the fields.
  wxString GetCurpw() const { return m_Curpw; }
  void SetCurpw(wxString value) { m_Curpw = value; }
  wxString GetNewpw() const { return m_Newpw; }
  void SetNewpw(wxString value) { m_Newpw = value; }
  wxString GetNewnewpw() const { return m_Newnewpw; }
  void SetNewnewpw(wxString value) { m_Newnewpw = value; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  // Public; it is set by OnOkClick from the chosen account and stays empty if none was chosen.
  wxString m_Account;

 private:
  // Created in CreateControls and owned by the dialog window, so it is not deleted here.
  wxChoice* m_pAccount;
  // Bound by validators to the three password fields; they are read in OnOkClick.
  wxString m_Curpw;
  wxString m_Newpw;
  wxString m_Newnewpw;
};

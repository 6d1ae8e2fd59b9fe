// Change Email of Record on Server: the account, its current password and the
// new address of record. After OK the main window queues the request as a
// command mail for the provider's mail robot.
#pragma once

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/icon.h>

class CChangeEmailofRecordonServerDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CChangeEmailofRecordonServerDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_CCHANGEEMAILOFRECORDONSERVERDLG = 10411,
    ID_CHOICE_ACCOUNT = 10416,
    ID_TEXTCTRL_CURPW = 10417,
    ID_TEXTCTRL_NEWEMAIL = 10418,
  };
  static const long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL;

  CChangeEmailofRecordonServerDlg();
  CChangeEmailofRecordonServerDlg(wxWindow* parent, wxWindowID id = ID_CCHANGEEMAILOFRECORDONSERVERDLG,
                                  const wxString& caption = _("Change Email of Record on Server"),
                                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                                  long style = kStyle);
  bool Create(wxWindow* parent, wxWindowID id = ID_CCHANGEEMAILOFRECORDONSERVERDLG,
              const wxString& caption = _("Change Email of Record on Server"), const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(400, 300), long style = kStyle);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnOkClick(wxCommandEvent& event);

  wxString GetCurPw() const { return m_CurPw; }
  void SetCurPw(wxString value) { m_CurPw = value; }
  wxString GetNewEmail() const { return m_NewEmail; }
  void SetNewEmail(wxString value) { m_NewEmail = value; }

  // Whether a text can stand as the new address in the request: it holds an
  // "@" and no blank or control character (the request's fields are
  // separated by blanks and it is one header line).
  static bool IsUsableAddress(const wxString& address);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  wxString m_Account;

 private:
  wxChoice* m_pAccount;
  wxString m_CurPw;
  wxString m_NewEmail;
};

// The two small dialogs of the crew sub-accounts: one sub-account's name and
// password, and a message for every sub-account of a main user.
#pragma once

#include "app/base/PersistentDialog.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>

// Modal form for one sub-account; after OK, GetUsername returns the name lower-cased and accepted
// by both checks in OnOKClick.
class CSubUserInfo : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CSubUserInfo);
  wxDECLARE_EVENT_TABLE();

 public:
  enum { ID_CSUBUSERINFO = 10125, ID_TEXTCTRL_SUBUSER = 10126, ID_TEXTCTRL_SUBPASSWORD = 10127, ID_STATIC_IDENT = 10128 };

  CSubUserInfo();
  CSubUserInfo(wxWindow* parent, wxWindowID id = ID_CSUBUSERINFO, const wxString& caption = _("Sub Account Information"),
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
               long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  bool Create(wxWindow* parent, wxWindowID id = ID_CSUBUSERINFO,
              const wxString& caption = _("Sub Account Information"), const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(400, 300), long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnOKClick(wxCommandEvent& event);

  // Once the dialog has been shown, m_Ident holds the formatted heading, so a caller that needs
  // the bare main user must keep its own copy.
  wxString GetIdent() const { return m_Ident; }
  void SetIdent(wxString value) { m_Ident = value; }
  wxString GetUsername() const { return m_Username; }
  void SetUsername(wxString value) { m_Username = value; }
  // The password comes back as typed: unlike the name it is not lower-cased, and its control hides
  // it on screen.
  wxString GetPassword() const { return m_Password; }
  void SetPassword(wxString value) { m_Password = value; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  // Plain strings that the validators read and write; they carry the dialog's values between
  // showing and closing.
  wxString m_Ident, m_Username, m_Password;
};

// Collects a subject and body for one message; the class adds no checks, so either may come back
// empty after OK.
class CBroadcastDlg : public CPersistentDialog {
  wxDECLARE_DYNAMIC_CLASS(CBroadcastDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum { ID_CBROADCASTDLG = 10142, ID_TEXTCTRL_SUBJECT = 10143, ID_TEXTCTRL_MSG = 10144 };

  CBroadcastDlg();
  // The maximize box, which CSubUserInfo lacks, lets the multiline body be enlarged.
  CBroadcastDlg(wxWindow* parent, wxWindowID id = ID_CBROADCASTDLG,
                const wxString& caption = _("Broadcast a Message to All Sub Accounts"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxDEFAULT_DIALOG_STYLE | wxMAXIMIZE_BOX | wxRESIZE_BORDER);
  bool Create(wxWindow* parent, wxWindowID id = ID_CBROADCASTDLG,
              const wxString& caption = _("Broadcast a Message to All Sub Accounts"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxDEFAULT_DIALOG_STYLE | wxMAXIMIZE_BOX | wxRESIZE_BORDER);
  void Init();
  void CreateControls();

  wxString GetSubject() const { return m_Subject; }
  void SetSubject(wxString value) { m_Subject = value; }
  wxString GetMsg() const { return m_Msg; }
  void SetMsg(wxString value) { m_Msg = value; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  // Filled from the controls by the validators; the body keeps the line breaks typed in the
  // multiline control.
  wxString m_Subject, m_Msg;
};

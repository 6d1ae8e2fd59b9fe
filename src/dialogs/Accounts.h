// The primary local mail users other than the main identity: list, add, change
// a password, delete. Each change is written at once to the password and users
// files (and, after a deletion, to the sub-account store).
#pragma once

#include "core/Init.h"

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/listbox.h>

#include <memory>

class CAccounts : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CAccounts);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_CACCOUNTS = 10114,
    ID_LISTBOX_USERS = 10115,
    ID_BUTTON_ADDUSER = 10116,
    ID_BUTTON_EDITUSER = 10117,
    ID_BUTTON_DELUSER = 10118,
    ID_STATIC_MAINIDENTITY = 10120,
  };

  CAccounts();
  CAccounts(wxWindow* parent, wxWindowID id = ID_CACCOUNTS, const wxString& caption = _("Accounts"),
            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
            long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  bool Create(wxWindow* parent, wxWindowID id = ID_CACCOUNTS, const wxString& caption = _("Accounts"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  void Init();
  void CreateControls();
  bool InitControls();

  void OnAddUser(wxCommandEvent& event);
  void OnEditUser(wxCommandEvent& event);
  void OnDelUser(wxCommandEvent& event);

  // The password of a local user; "User does not exist." and empty when the
  // user has no entry (or an empty one).
  wxString GetPassword(const wxString& user);
  void UpdateUserFile();

  wxString GetUser() const { return m_User; }
  void SetUser(wxString value) { m_User = value; }
  wxString GetMainIdentity() const { return m_MainIdentity; }
  void SetMainIdentity(wxString value) { m_MainIdentity = value; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  wxString m_User, m_MainIdentity;
  wxListBox* m_pList = nullptr;
  wxArrayString m_Names;
  std::unique_ptr<CInit> m_pInit;
};

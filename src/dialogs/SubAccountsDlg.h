// The crew sub-accounts of one main user: list, add (with the welcome mail),
// edit, delete, delete all, import from CSV, broadcast a message. The list is
// edited in memory and saved by OK; messages land in the spools at once.
#pragma once

#include "app/base/PersistentDialog.h"
#include "transfer/SubAccounts.h"

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/icon.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

class CSubAccountsDlg : public CPersistentDialog {
  wxDECLARE_DYNAMIC_CLASS(CSubAccountsDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_CSUBACCOUNTSDLG = 10129,
    ID_CHOICE_IDENTITY = 10130,
    ID_TEXTCTRL_WELCOME = 10131,
    ID_BUTTON_BROWSE_WELCOME = 10132,
    ID_BUTTON_EDIT_WELCOME = 10133,
    ID_STATIC_SUBDOMAIN = 10134,
    ID_LISTCTRL_SUBUSERS = 10135,
    ID_BUTTON_ADDUSER = 10136,
    ID_BUTTON_IMPORT = 10137,
    ID_BUTTON_DELUSER = 10138,
    ID_BUTTON_DELALL = 10139,
    ID_BUTTON_EDITUSER = 10140,
    ID_BUTTON_BROADCAST = 10141,
    ID_CHECKBOX_SUBUSERS_DEL = 10336,
    ID_STATIC_DAMAGED = 10145,
  };

  CSubAccountsDlg();
  CSubAccountsDlg(wxWindow* parent, wxWindowID id = ID_CSUBACCOUNTSDLG, const wxString& caption = _("Sub Accounts"),
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                  long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  bool Create(wxWindow* parent, wxWindowID id = ID_CSUBACCOUNTSDLG, const wxString& caption = _("Sub Accounts"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnSelChangeIdentity(wxCommandEvent& event);
  void OnBrowseWelcomeMsg(wxCommandEvent& event);
  void OnEditWelcome(wxCommandEvent& event);
  void OnCheckboxSubusersDelUpdate(wxUpdateUIEvent& event);
  void OnCSubUsersColLeftClick(wxListEvent& event);
  void OnAdduser(wxCommandEvent& event);
  void OnImport(wxCommandEvent& event);
  void OnDeluser(wxCommandEvent& event);
  void OnDellAll(wxCommandEvent& event);
  void OnEdituser(wxCommandEvent& event);
  void OnBroadcast(wxCommandEvent& event);
  void OnOKClick(wxCommandEvent& event);
  void OnDblclkUsers(wxMouseEvent& event);

  // What the file dialogs lead to, callable on their own.
  void UseWelcomeFile(const wxString& path);
  void ImportFile(const wxString& path);

  using CPersistentDialog::SetFocus;  // the window's own focus stays reachable
  void SetFocus(int row);
  void UpdateListView();

  wxString GetSubDomain() const { return m_SubDomain; }
  void SetSubDomain(wxString value) { m_SubDomain = value; }
  wxString GetWelcome() const { return m_Welcome; }
  void SetWelcome(wxString value) { m_Welcome = value; }
  bool GetBRemoveFolder() const { return m_bRemoveFolder; }
  void SetBRemoveFolder(bool value) { m_bRemoveFolder = value; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  // The main user as the store keys it (lower case).
  wxString StoreMain() const { return m_Main.Lower(); }
  // What the dialog says above the list when the list it read was damaged:
  // where its copy is, which accounts it could not read, and what OK does.
  wxString DamageNotice() const;
  void ShowDamage();
  long SelectedRow() const;

  wxString m_SubDomain, m_Welcome;
  bool m_bRemoveFolder = true;
  bool m_bDeleted = false;
  wxString m_Main;
  CSubAccounts m_Store;
  wxArrayString m_Names;
  wxChoice* m_pChoice = nullptr;
  wxListCtrl* m_pList = nullptr;
  wxStaticText* m_pDamage = nullptr;  // shown only for a damaged list
};

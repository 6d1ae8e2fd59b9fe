// The outside POP3 and IMAP mailboxes that the provider's server fetches for
// the local users, and the four fetch options ("fetchmail.dat"). The list is
// edited here and written back, whole, on OK.
#pragma once

#include "app/base/PersistentDialog.h"
#include "transfer/RemoteMailAccounts.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/listctrl.h>

class CRemoteMailAccessEdit;

class CRemoteMailAccess : public CPersistentDialog {
  wxDECLARE_DYNAMIC_CLASS(CRemoteMailAccess);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_CREMOTEMAILACCESS = 10337,
    ID_REMOTE_MAIL_LISTCTRL = 10338,
    ID_ADD_REMOTEMAIL_BUTTON = 10339,
    ID_EDIT_REMOTEMAIL_BUTTON = 10340,
    ID_DELETE_REMOTEMAIL_BUTTON = 10341,
    ID_DELETEALL_REMOTEMAIL_BUTTON = 10342,
    ID_TEXTCTRL_NUMFETCH = 10343,
    ID_CHECKBOX_ENABLEFETCHING = 10344,
    ID_CHECKBOX_FETCHASYNC = 10345,
    ID_CHECKBOX_DEBUG = 10346,
  };
  static const long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL;
  // What the password column shows for every mailbox.
  static const char kPasswordMask[];

  CRemoteMailAccess();
  CRemoteMailAccess(wxWindow* parent, wxWindowID id = ID_CREMOTEMAILACCESS,
                    const wxString& caption = _("Remote Mail Access"), const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxSize(400, 300), long style = kStyle);
  ~CRemoteMailAccess();
  bool Create(wxWindow* parent, wxWindowID id = ID_CREMOTEMAILACCESS, const wxString& caption = _("Remote Mail Access"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300), long style = kStyle);
  void Init();
  void CreateControls();

  void UpdateListView();
  // Gives the list the focus and selects that row (when there is one).
  using CPersistentDialog::SetFocus;
  void SetFocus(long row);
  static void Info2Dlg(const t_CRemoteMailInfo& info, CRemoteMailAccessEdit& editor);
  static void Dlg2Info(const CRemoteMailAccessEdit& editor, t_CRemoteMailInfo& info);

  void OnInitDialog(wxInitDialogEvent& event);
  void OnRemoteMailListctrlColLeftClick(wxListEvent& event);
  void OnAddRemotemailButtonClick(wxCommandEvent& event);
  void OnEditRemotemailButtonClick(wxCommandEvent& event);
  void OnDeleteRemotemailButtonClick(wxCommandEvent& event);
  void OnDeleteallRemotemailButtonClick(wxCommandEvent& event);
  void OnOkClick(wxCommandEvent& event);
  void OnLeftDClick(wxMouseEvent& event);

  bool GetBEnableFetching() const { return m_BEnableFetching; }
  void SetBEnableFetching(bool value) { m_BEnableFetching = value; }
  bool GetBFetchAsync() const { return m_BFetchAsync; }
  void SetBFetchAsync(bool value) { m_BFetchAsync = value; }
  bool GetBDebug() const { return m_BDebug; }
  void SetBDebug(bool value) { m_BDebug = value; }
  int GetNumFetch() const { return m_NumFetch; }
  void SetNumFetch(int value) { m_NumFetch = value; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  // The first selected row's record index, or -1.
  long SelectedRecord();
  // Stores the column widths in [ColumnSize] (once, whichever way the dialog ends).

  wxListCtrl* m_pList;
  bool m_BEnableFetching;
  bool m_BFetchAsync;
  bool m_BDebug;
  int m_NumFetch;
  CRemoteMailAccounts m_Store;
  CRemoteMailInfoArray m_Rows;
};

// The list's comparison over the row copies (`rows` is their address).
int wxCALLBACK wxRemoteMailListCompareFunction(wxIntPtr first, wxIntPtr second, wxIntPtr rows);

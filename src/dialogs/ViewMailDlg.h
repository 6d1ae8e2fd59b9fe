// The mailbox viewer: the mails of one local user's spool or of the outbox,
// with Delete, New (the simple composer), View and Manage (the folder manager).
#pragma once

#include "app/base/PersistentDialog.h"
#include "dialogs/MailListBase.h"

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/icon.h>

class CViewMailDlg : public CPersistentDialog, public CMailListBase {
  wxDECLARE_DYNAMIC_CLASS(CViewMailDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_VIEWMAILDLG = 10230,
    ID_CHOICE_USER = 10231,
    ID_BUTTON_DELETE = 10232,
    ID_BUTTON_NEW = 10233,
    ID_BUTTON_VIEW = 10234,
    ID_BUTTON_MANAGE = 10235,
    ID_LISTCTRL_MAIL = 10237,
  };
  static const long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER;

  CViewMailDlg();
  CViewMailDlg(wxWindow* parent, wxWindowID id = ID_VIEWMAILDLG, const wxString& caption = _("View Mail Box"),
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300), long style = kStyle);
  ~CViewMailDlg();
  bool Create(wxWindow* parent, wxWindowID id = ID_VIEWMAILDLG, const wxString& caption = _("View Mail Box"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300), long style = kStyle);
  void Init();
  void CreateControls();

  // The folder of the current choice: a user's spool folder, or the outbox
  // (the last entry) as the settings name it.
  wxFileName GetMailDir();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnSelchangeUserList(wxCommandEvent& event);
  void OnDelete(wxCommandEvent& event);
  void OnNewMail(wxCommandEvent& event);
  void OnView(wxCommandEvent& event);
  void OnManage(wxCommandEvent& event);
  void OnKeydownMailList(wxListEvent& event);
  void OnMailListColClick(wxListEvent& event);
  void OnDblclkMailList(wxMouseEvent& event);
  void OnDestroyMailList(wxWindowDestroyEvent& event);

  wxChoice* GetUserChoice() const { return m_pUserChoice; }
  wxListCtrl* GetMailList() const { return m_pMailList; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  void SaveColumns();

  wxChoice* m_pUserChoice = nullptr;
  wxListCtrl* m_pMailList = nullptr;
  bool m_bColumnsSaved = false;
};

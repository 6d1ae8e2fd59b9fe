// The large mails the provider's server holds back (the notices in
// "xmailbot.dat"): pick some and delete them on the server, drop them from the
// local list, or have the server send them. Requests leave with the next
// session as command mails for the server's mail robot.
#pragma once

#include "app/base/PersistentDialog.h"
#include "transfer/MailBot.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/listctrl.h>

class CBigMailDlg : public CPersistentDialog {
  wxDECLARE_DYNAMIC_CLASS(CBigMailDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_CBIGMAILDLG = 10162,
    ID_LISTCTRL_BIGMAIL = 10163,
    ID_BUTTON_SELECTALL = 10164,
    ID_BUTTON_UNSELECTALL = 10165,
    ID_RADIOBOX_ACTION = 10167,
    ID_BUTTON_CONFIGURE = 10169,
  };
  enum { ACTION_SERVER_DELETE = 0, ACTION_DROP = 1, ACTION_RETRIEVE = 2 };
  static const long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMAXIMIZE_BOX | wxCLOSE_BOX;

  CBigMailDlg();
  CBigMailDlg(wxWindow* parent, wxWindowID id = ID_CBIGMAILDLG,
              const wxString& caption = _("BigMail - All requests will be processed after the next email session"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300), long style = kStyle);
  ~CBigMailDlg();
  bool Create(wxWindow* parent, wxWindowID id = ID_CBIGMAILDLG,
              const wxString& caption = _("BigMail - All requests will be processed after the next email session"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300), long style = kStyle);
  void Init();
  void CreateControls();

  int GetAction() const { return m_Action; }
  void SetAction(int value) { m_Action = value; }
  // Selects (true) or clears the selection of every row.
  void OnSelectWhat(bool state);

  void OnInitDialog(wxInitDialogEvent& event);
  void OnColumnClickBigMailList(wxListEvent& event);
  void OnSelectAll(wxCommandEvent& event);
  void OnUnSelectAll(wxCommandEvent& event);
  void OnConfigure(wxCommandEvent& event);
  void OnOKClick(wxCommandEvent& event);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  // Stores the column widths in [ColumnSize] (once, whichever way the dialog ends).

  int m_Action;
  CMailBot m_Robot;
  wxListCtrl* m_pList;
};

// The list's comparison: rows carry their notices; `column` picks the rule.
int wxCALLBACK OnColumnClickBigMailListCmp(wxIntPtr first, wxIntPtr second, wxIntPtr column);

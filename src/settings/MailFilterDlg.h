// Server-side mail filtering: the filters the provider's server applies to one
// local account and one-time clean-ups of its mailbox there. Each action is a
// command mail for the server's mail robot that leaves with the next session;
// the out-bound cut-off is kept in [MailFilter] for the local outgoing filter.
#pragma once

#include "transfer/MailBot.h"

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>

class CMailFilterDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CMailFilterDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_CMAILFILTERDLG = 10147,
    ID_CHOICE_USERS = 10148,
    ID_CHECKBOX_SIZEFILTER = 10149,
    ID_COMBOBOX_CUTOFFSIZE = 10150,
    ID_CHECKBOX_OUTSIZEFILTER = 10151,
    ID_COMBOBOX_OUTCUTOFFSIZE = 10152,
    ID_RADIOBOX_SMS = 10153,
    ID_TEXTCTRL_SATNUM = 10154,
    ID_CHOICE_SATTYPE = 10155,
    ID_CHECKBOX_MOVETOINBOX = 10156,
    ID_CHECKBOX_SYNCBIGMAIL = 10157,
    ID_CHECKBOX_PURGEINBOX = 10158,
    ID_CHECKBOX_PURGEBIGMAIL = 10159,
    ID_CHECKBOX_PURGEBYSIZE = 10160,
    ID_COMBOBOX_PURGECUTOFF = 10161,
  };
  static const long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX;
  // The first four digits of every number on the operator's network.
  static const char kZentharPrefix[];

  CMailFilterDlg();
  CMailFilterDlg(wxWindow* parent, wxWindowID id = ID_CMAILFILTERDLG,
                 const wxString& caption = _("Server Side Mail Filtering"), const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxSize(400, 300), long style = kStyle);
  bool Create(wxWindow* parent, wxWindowID id = ID_CMAILFILTERDLG,
              const wxString& caption = _("Server Side Mail Filtering"), const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(400, 300), long style = kStyle);
  void Init();
  void CreateControls();

  // Builds the dialog on `parent`, asks the settings lock and shows it only
  // when the lock admits the user. What ShowModal returned, else wxID_CANCEL.
  static int ShowBehindSettingsLock(wxWindow* parent);

  // Cleans the number (drops "-", "." and blanks) and checks it for the
  // network type code; tells the user what is wrong.
  bool isValidSMS(wxString& number, const wxString& type);

  void OnInitDialog(wxInitDialogEvent& event);
  void OnSetfocusCutoffsize(wxCommandEvent& event);
  void OnSetfocusOutCutoffsize(wxCommandEvent& event);
  void OnSms(wxCommandEvent& event);
  void OnCPurgecutoffUpdated(wxCommandEvent& event);
  void OnOKClick(wxCommandEvent& event);

  bool GetBSizeFilter() const { return m_bSizeFilter; }
  void SetBSizeFilter(bool value) { m_bSizeFilter = value; }
  wxString GetSCutoffSize() const { return m_sCutoffSize; }
  void SetSCutoffSize(wxString value) { m_sCutoffSize = value; }
  wxString GetSPurgeCutoffSize() const { return m_sPurgeCutoffSize; }
  void SetSPurgeCutoffSize(wxString value) { m_sPurgeCutoffSize = value; }
  bool GetBPurgeBigMail() const { return m_bPurgeBigMail; }
  void SetBPurgeBigMail(bool value) { m_bPurgeBigMail = value; }
  bool GetBPurgeBySize() const { return m_bPurgeBySize; }
  void SetBPurgeBySize(bool value) { m_bPurgeBySize = value; }
  bool GetBPurgeInBox() const { return m_bPurgeInBox; }
  void SetBPurgeInBox(bool value) { m_bPurgeInBox = value; }
  int GetBSMS() const { return m_bSMS; }
  void SetBSMS(int value) { m_bSMS = value; }
  wxString GetSatnum() const { return m_Satnum; }
  void SetSatnum(wxString value) { m_Satnum = value; }
  int GetSattype() const { return m_Sattype; }
  void SetSattype(int value) { m_Sattype = value; }
  bool GetBMoveToInbox() const { return m_bMoveToInbox; }
  void SetBMoveToInbox(bool value) { m_bMoveToInbox = value; }
  bool GetBSyncBigMail() const { return m_bSyncBigMail; }
  void SetBSyncBigMail(bool value) { m_bSyncBigMail = value; }
  bool GetBOutSizeFilter() const { return m_bOutSizeFilter; }
  void SetBOutSizeFilter(bool value) { m_bOutSizeFilter = value; }
  wxString GetSOutCutoffSize() const { return m_sOutCutoffSize; }
  void SetSOutCutoffSize(wxString value) { m_sOutCutoffSize = value; }
  wxString GetUsers() const { return m_Users; }
  void SetUsers(wxString value) { m_Users = value; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  // Ticks the flag that goes with a cut-off field the user typed into.
  void TickFor(bool& flag);
  // The size typed for a ticked action, as a whole number of Kb; false (the
  // user told) when it is not one.
  bool CheckSize(wxString& size, const wxString& label);
  // Queues the ticked actions in order; stops at the first one that cannot be
  // queued, unticking those that were. True when all were queued.
  bool QueueActions(const wxString& typeCode);

  wxChoice* m_pUsers;
  wxRadioBox* m_pSMS;
  wxTextCtrl* m_pSatnum;
  wxChoice* m_pSattype;
  bool m_bSizeFilter;
  wxString m_sCutoffSize;
  wxString m_sPurgeCutoffSize;
  bool m_bPurgeBigMail;
  bool m_bPurgeBySize;
  bool m_bPurgeInBox;
  int m_bSMS;
  wxString m_Satnum;
  int m_Sattype;
  bool m_bMoveToInbox;
  bool m_bSyncBigMail;
  bool m_bOutSizeFilter;
  wxString m_sOutCutoffSize;
  wxString m_Users;
  CMailBot m_Robot;
  bool m_bLoading = false;  // the window is being filled: typing events are not the user's
};

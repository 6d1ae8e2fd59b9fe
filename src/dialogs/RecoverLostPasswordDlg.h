// Recover Lost Password: the account whose password the provider is to send
// to its e-mail address of record. After OK the main window starts the request.
#pragma once

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/icon.h>

// The dialog's only result is m_Account; everything else is layout and the account choice.
class CRecoverLostPasswordDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CRecoverLostPasswordDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  // ID_CHOICE_ACCOUNT is the id the choice is created with in CreateControls.
  enum { ID_CRECOVERLOSTPASSWORDDLG = 10410, ID_CHOICE_ACCOUNT = 10419 };
  static const long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL;

  CRecoverLostPasswordDlg();
  CRecoverLostPasswordDlg(wxWindow* parent, wxWindowID id = ID_CRECOVERLOSTPASSWORDDLG,
                          const wxString& caption = _("Recover Lost Password"), const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxSize(400, 300), long style = kStyle);
  bool Create(wxWindow* parent, wxWindowID id = ID_CRECOVERLOSTPASSWORDDLG,
              const wxString& caption = _("Recover Lost Password"), const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(400, 300), long style = kStyle);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnOkClick(wxCommandEvent& event);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  // The chosen account, filled only by a successful OK; empty before that and after Init.
  wxString m_Account;

 private:
  // Created in CreateControls and owned by the dialog window; null until then, so OnInitDialog and
  // OnOkClick need CreateControls to have run.
  wxChoice* m_pAccount;
};

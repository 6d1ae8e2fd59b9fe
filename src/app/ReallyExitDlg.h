// The exit question, with a check box that silences it for good.
#pragma once

#include <wx/dialog.h>

class CReallyExitDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CReallyExitDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum { ID_CREALLYEXITDLG = 10384, ID_CHECKBOX_SILENT = 10385 };

  CReallyExitDlg();
  // Tab traversal lets the keyboard move between the check box and the buttons. The default size
  // is replaced by the fitted size in Create.
  CReallyExitDlg(wxWindow* parent, wxWindowID id = ID_CREALLYEXITDLG,
                 const wxString& caption = _("Really Exit?"), const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxSize(400, 300),
                 long style = wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);
  bool Create(wxWindow* parent, wxWindowID id = ID_CREALLYEXITDLG,
              const wxString& caption = _("Really Exit?"), const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(400, 300),
              long style = wxCAPTION | wxTAB_TRAVERSAL | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnOkClick(wxCommandEvent& event);

  // True only after OK was pressed with the box ticked during this opening.
  bool GetBSilent() const { return m_bSilent; }
  void SetBSilent(bool value) { m_bSilent = value; }
  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips() { return true; }

 private:
  // Set false both here and in Init, so it is false even before Init runs.
  bool m_bSilent = false;
};

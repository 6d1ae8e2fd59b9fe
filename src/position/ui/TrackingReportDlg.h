// Asks the provider's server for the fleet's track between two dates and
// chooses what happens with the tracking report when it arrives. OK stores the
// choice in [Tracking] and queues the "Report" robot command.
#pragma once

#include <wx/bitmap.h>
#include <wx/datectrl.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/radiobox.h>

class CTrackingReportDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CTrackingReportDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_CTRACKINGREPORTDLG = 10170,
    ID_DATEPICKER_FROM = 10171,
    ID_DATEPICKER_TO = 10172,
    ID_RADIOBOX_RUN_APP = 10173,
    ID_TEXTCTRL_APP_PATH = 10174,
    ID_BUTTON_BROWSE_APP = 10175,
  };
  // What happens with a received report: the radio box items, in order.
  enum { RUN_NOTHING = 0, RUN_ASSOCIATED = 1, RUN_KML_VIEWER = 2, RUN_PLOTTER = 3, RUN_SELECTED = 4, RUN_CHOICES = 5 };
  static const long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX;

  CTrackingReportDlg();
  CTrackingReportDlg(wxWindow* parent, wxWindowID id = ID_CTRACKINGREPORTDLG,
                     const wxString& caption = _("Request Track Report"), const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxDefaultSize, long style = kStyle);
  bool Create(wxWindow* parent, wxWindowID id = ID_CTRACKINGREPORTDLG,
              const wxString& caption = _("Request Track Report"), const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = kStyle);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnCRunAppSelected(wxCommandEvent& event);
  void OnCBrowseAppClick(wxCommandEvent& event);
  void OnOKClick(wxCommandEvent& event);

  int GetRunApp() const { return m_RunApp; }
  void SetRunApp(int v) { m_RunApp = v; }
  wxString GetSzAppPath() const { return m_SzAppPath; }
  void SetSzAppPath(wxString v) { m_SzAppPath = v; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  // The download page named in the note shown when the KML viewer is chosen.
  static const char kViewerDownloadPage[];

 private:
  int m_RunApp;
  wxString m_SzAppPath;
  wxDatePickerCtrl* m_pFrom;
  wxDatePickerCtrl* m_pTo;
  wxRadioBox* m_pRunApp;
};

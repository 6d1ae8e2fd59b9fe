// The "Tracking" settings page: the position stamp in outgoing mail, tracking
// with its fleet name and password, and automatic position reporting with its
// interval, which arms the automatic-transfer timer when the page is stored.
#pragma once

#include "app/base/SettingsPage.h"

#include <wx/bitmap.h>
#include <wx/icon.h>

class CTrackingPage : public CSettingsPage {
  wxDECLARE_DYNAMIC_CLASS(CTrackingPage);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_TRACKING_PAGE = 10052,
    ID_STATIC_FLEET_NAME = 10075,
    // Shared with the Miscellaneous page's automatic-transfer box and interval.
    ID_CHECKBOX_AUTOMATIC_REPORTING = 10086,
    ID_COMBOBOX_TRACKING_INTERVAL = 10087,
    ID_CHECKBOX_MAIL_STAMP = 10106,
    ID_CHECKBOX_ENABLE_TRACKING = 10107,
    ID_TEXTCTRL_FLEET_NAME = 10108,
    ID_TEXTCTRL_FLEET_PASSWORD = 10109,
    ID_STATIC_INTERVAL = 10110,
    ID_STATIC_FLEET_PASSWORD = 10112,
  };
  static const long kMaxIntervalMinutes = t_TrackingInfo::kMaxUpdateIntervalMinutes;

  CTrackingPage();
  CTrackingPage(wxWindow* parent, wxWindowID id = ID_TRACKING_PAGE, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  bool Create(wxWindow* parent, wxWindowID id = ID_TRACKING_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  void Init();
  void CreateControls();
  bool InitControls();
  void DoUI();
  // Refuses (after telling the user) automatic reporting without a usable
  // interval.
  bool CheckInput() override;
  // Stores the page's [Tracking] keys and re-arms the timer.
  void StoreInput() override;

  void OnEnableTracking(wxCommandEvent& event);
  // An event with a non-zero extra long value carries a value to adopt; an
  // ordinary click or edit is handled and passed on to the sheet.
  void OnAutomaticReporting(wxCommandEvent& event);
  void OnEditchangeTrackingInterval(wxCommandEvent& event);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  bool GetBMailStamp() const { return m_bMailStamp; }
  void SetBMailStamp(bool v) { m_bMailStamp = v; }
  bool GetBEnableTracking() const { return m_bEnableTracking; }
  void SetBEnableTracking(bool v) { m_bEnableTracking = v; }
  bool GetBEnableAutomaticTracking() const { return m_bEnableAutomaticTracking; }
  void SetBEnableAutomaticTracking(bool v) { m_bEnableAutomaticTracking = v; }
  wxString GetFleetName() const { return m_FleetName; }
  void SetFleetName(wxString v) { m_FleetName = v; }
  wxString GetFleetPassword() const { return m_FleetPassword; }
  void SetFleetPassword(wxString v) { m_FleetPassword = v; }
  wxString GetTrackingInterval() const { return m_TrackingInterval; }
  void SetTrackingInterval(wxString v) { m_TrackingInterval = v; }

 private:
  // Filling the interval box raises its own text events; they are no edits.
  bool TransferDataToWindow() override;

  bool m_bFilling = false;
  bool m_bMailStamp, m_bEnableTracking, m_bEnableAutomaticTracking;
  wxString m_FleetName, m_FleetPassword, m_TrackingInterval;
  t_TrackingInfo m_Checked;  // what the last CheckInput accepted, for StoreInput
};

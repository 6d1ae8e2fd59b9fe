// The settings page "Miscellaneous": restarting downloads on reconnect, the
// automatic transfers and their pause, and the local SMTP server's relay control.
#pragma once

#include "app/base/SettingsPage.h"

#include <wx/bitmap.h>
#include <wx/combobox.h>
#include <wx/icon.h>

class CMiscPage : public CSettingsPage {
  wxDECLARE_DYNAMIC_CLASS(CMiscPage);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_MISC_PAGE = 10050,
    ID_CHECKBOX_AUTORESTART = 10085,
    ID_CHECKBOX_AUTOMATIC = 10086,   // shared with the tracking page; the sheet marks its events
    ID_COMBOBOX_INTERVAL = 10087,    // likewise
    ID_RADIOBUTTON_BY_ADDRESS = 10088,
    ID_TEXTCTRL_NETWORK_ADDRESS = 10089,
    ID_RADIOBUTTON_BY_DOMAIN = 10090,
    ID_TEXTCTRL_DOMAIN = 10091,
    ID_STATIC_INTERVAL = 10110,
    ID_CHECKBOX_PAUSE_KEEPALIVE = 10358,
    ID_TEXTCTRL_KEEPALIVE_INTERVAL = 10359,
    ID_CHECKBOX_PAUSE_TERMINATE = 10360,
    ID_TEXTCTRL_TERMINATE_INTERVAL = 10361,
  };

  CMiscPage();
  CMiscPage(wxWindow* parent, wxWindowID id = ID_MISC_PAGE, const wxPoint& pos = wxDefaultPosition,
            const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  bool Create(wxWindow* parent, wxWindowID id = ID_MISC_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  void Init();
  void CreateControls();
  bool InitControls();
  // Refuses an address that is no network address (when relaying by address)
  // and an interval that is no positive number of minutes (with automatic
  // transfers), and a pause field that can be edited and holds no positive
  // whole number.
  bool CheckInput() override;
  // Stores [Sat], [Mail] autorestart and the page's [Tracking] keys, the
  // relay settings in "Tallora.Ini", and re-arms the automatic transfers.
  void StoreInput() override;

  void DoUI();
  void OnCheckboxClicked(bool& flag, wxCommandEvent& event);
  void OnAutomaticReporting(wxCommandEvent& event);
  void OnEditchangeTrackingInterval(wxCommandEvent& event);
  void OnCheckboxPauseSendKeepaliveClick(wxCommandEvent& event);
  void OnCheckboxPauseTerminateClick(wxCommandEvent& event);
  void OnRelayUI(wxCommandEvent& event);

  // True when the text has four "."-separated pieces, each empty or a signed
  // run of decimal digits.
  static bool IsNetworkAddress(const wxString& text);
  static const long kMaxIntervalMinutes = t_TrackingInfo::kMaxUpdateIntervalMinutes;

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  bool GetBRelayByDomain() const { return m_bRelayByDomain; }
  void SetBRelayByDomain(bool v) { m_bRelayByDomain = v; }
  wxString GetDomain() const { return m_Domain; }
  void SetDomain(wxString v) { m_Domain = v; }
  bool GetBAutoRestartBlockXfer() const { return m_bAutoRestartBlockXfer; }
  void SetBAutoRestartBlockXfer(bool v) { m_bAutoRestartBlockXfer = v; }
  bool GetBAutomaticReporting() const { return m_bAutomaticReporting; }
  void SetBAutomaticReporting(bool v) { m_bAutomaticReporting = v; }
  wxString GetTrackingInterval() const { return m_TrackingInterval; }
  void SetTrackingInterval(wxString v) { m_TrackingInterval = v; }
  wxString GetIpaddr() const { return m_Ipaddr; }
  void SetIpaddr(wxString v) { m_Ipaddr = v; }
  bool GetBRelayByNetworkAddress() const { return m_bRelayByNetworkAddress; }
  void SetBRelayByNetworkAddress(bool v) { m_bRelayByNetworkAddress = v; }
  bool GetBPauseSendKeepAlive() const { return m_bPauseSendKeepAlive; }
  void SetBPauseSendKeepAlive(bool v) { m_bPauseSendKeepAlive = v; }
  int GetPauseSendKeepAliveInterval() const { return m_PauseSendKeepAliveInterval; }
  void SetPauseSendKeepAliveInterval(int v) { m_PauseSendKeepAliveInterval = v; }
  bool GetBPauseTerminate() const { return m_bPauseTerminate; }
  void SetBPauseTerminate(bool v) { m_bPauseTerminate = v; }
  int GetPauseTerminateInterval() const { return m_PauseTerminateInterval; }
  void SetPauseTerminateInterval(int v) { m_PauseTerminateInterval = v; }

 private:
  // The two number members move to and from their fields as text;
  // CheckInput refuses what is no positive whole number.
  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;

  wxComboBox* m_pInterval = nullptr;
  bool m_bRelayByDomain = false;
  wxString m_Domain;
  bool m_bAutoRestartBlockXfer = false, m_bAutomaticReporting = false;
  wxString m_TrackingInterval;
  wxString m_Ipaddr;
  bool m_bRelayByNetworkAddress = true;
  bool m_bPauseSendKeepAlive = false;
  int m_PauseSendKeepAliveInterval = 15;
  bool m_bPauseTerminate = false;
  int m_PauseTerminateInterval = 900;
  wxString m_KeepAliveText, m_TerminateText;
  bool m_bFilling = false;
  t_Settings m_Checked;  // what the last CheckInput accepted, for StoreInput
};

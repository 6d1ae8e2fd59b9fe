// The settings sheet's page of the satellite Wi-Fi router: its reconnect mode,
// the idle time, the packet filtering the dialler installs, the web-login
// demand, and a button that opens the router's own web page.
#pragma once

#include "app/base/SettingsPage.h"

#include <wx/bitmap.h>
#include <wx/icon.h>

class CZentWifiPage : public CSettingsPage {
  wxDECLARE_DYNAMIC_CLASS(CZentWifiPage);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_ZENTWIFI_PAGE = 10399,
    ID_RADIOBOX_ZENTWIFI_RECONNECT = 10400,
    ID_TEXTCTRL_ZENTWIFI_IDLE = 10401,
    ID_RADIOBOX_ZENTWIFI_FIREWALL = 10402,
    ID_CHECKBOX_ZENTWIFI_LOGIN = 10403,
    ID_BUTTON_ZENTWIFI_MANAGE = 10404,
  };

  CZentWifiPage();
  CZentWifiPage(wxWindow* parent, wxWindowID id = ID_ZENTWIFI_PAGE, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  bool Create(wxWindow* parent, wxWindowID id = ID_ZENTWIFI_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  void Init();
  void CreateControls();
  bool InitControls();
  bool CheckInput() override;
  void StoreInput() override;

  // Opens the router's web page in the browser.
  void OnButtonZentwifiManageClick(wxCommandEvent& event);
  // The router's address: the override of [Connection] when set, else the
  // "Net.Ini" address of the router's connection type; empty when unknown.
  static wxString RouterAddress();

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  int GetReconnectMode() const { return m_ReconnectMode; }
  void SetReconnectMode(int v) { m_ReconnectMode = v; }
  int GetIdleTime() const;
  void SetIdleTime(int v) { m_IdleText = wxString::Format("%d", v); }
  int GetFirewallMode() const { return m_FirewallMode; }
  void SetFirewallMode(int v) { m_FirewallMode = v; }
  bool GetBRequireLogin() const { return m_bRequireLogin; }
  void SetBRequireLogin(bool v) { m_bRequireLogin = v; }

 private:
  int m_ReconnectMode = 2;
  wxString m_IdleText;  // text, so that a wrong entry is refused rather than read as 0
  int m_FirewallMode = 0;
  bool m_bRequireLogin = false;
  t_ZentWifiInfo m_Checked;  // what the last CheckInput accepted, for StoreInput
};

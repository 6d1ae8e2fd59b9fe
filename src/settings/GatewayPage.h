// The settings sheet's first page: the account identity, the provider's mail
// server, the network time-outs and the settings lock. Storing it re-applies
// the identity to the local users, the mail client and the browser.
#pragma once

#include "app/base/SettingsPage.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class CGatewayPage : public CSettingsPage {
  wxDECLARE_DYNAMIC_CLASS(CGatewayPage);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_GATEWAY_PAGE = 10047,
    ID_TEXTCTRL_REALNAME = 10053,
    ID_TEXTCTRL_USERNAME = 10054,
    ID_TEXTCTRL_USERPASSWD = 10055,
    ID_COMBOBOX_GATEWAY = 10056,
    ID_COMBOBOX_PORT = 10057,
    ID_TEXTCTRL_CONNECT_TIMEOUT = 10058,
    ID_TEXTCTRL_SEND_TIMEOUT = 10059,
    ID_CHECKBOX_ENABLESETTINPASSWORD = 10303,
    ID_TEXTCTRL_SETTINGPW1 = 10304,
    ID_TEXTCTRL_SETTINGPW2 = 10305,
    ID_CHECKBOX_OVERRIDE_DEF_TIMEOUTS = 10376,
  };

  CGatewayPage();
  CGatewayPage(wxWindow* parent, wxWindowID id = ID_GATEWAY_PAGE, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  bool Create(wxWindow* parent, wxWindowID id = ID_GATEWAY_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  void Init();
  void CreateControls();
  bool InitControls();
  bool CheckInput() override;
  // Stores [Gateway] and re-applies the identity (UpdateMainIdentity).
  void StoreInput() override;

  // Re-applies the main account's identity: settings, local user, mail client, browser.
  static void UpdateMainIdentity(const wxString& oldUser, const wxString& newUser, const wxString& password,
                                 const wxString& realName);
  // The settings lock: true when the lock is off or the right password was given.
  bool DoPassword();

  void DoSetPwUI(bool enable);
  void DoSetTimeoutUI(bool enable);
  void OnCheckboxOverrideDefTimeoutsClick(wxCommandEvent& event);
  void OnCheckboxEnablesettinpasswordClick(wxCommandEvent& event);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  wxString GetGateway() const { return m_Gateway; }
  void SetGateway(wxString v) { m_Gateway = v; }
  wxString GetPortnumber() const { return m_Portnumber; }
  void SetPortnumber(wxString v) { m_Portnumber = v; }
  int GetConnectTimeout() const { return m_ConnectTimeout; }
  void SetConnectTimeout(int v) { m_ConnectTimeout = v; }
  int GetSendTimeout() const { return m_SendTimeout; }
  void SetSendTimeout(int v) { m_SendTimeout = v; }
  wxString GetUsername() const { return m_Username; }
  void SetUsername(wxString v) { m_Username = v; }
  wxString GetUserpasswd() const { return m_Userpasswd; }
  void SetUserpasswd(wxString v) { m_Userpasswd = v; }
  wxString GetRealname() const { return m_Realname; }
  void SetRealname(wxString v) { m_Realname = v; }
  wxString GetOldusername() const { return m_Oldusername; }
  void SetOldusername(wxString v) { m_Oldusername = v; }
  bool GetBSettingPw() const { return m_bSettingPw; }
  void SetBSettingPw(bool v) { m_bSettingPw = v; }
  wxString GetSettingPw1() const { return m_SettingPw1; }
  void SetSettingPw1(wxString v) { m_SettingPw1 = v; }
  wxString GetSettingPw2() const { return m_SettingPw2; }
  void SetSettingPw2(wxString v) { m_SettingPw2 = v; }
  bool GetBSpoolPw() const { return m_bSpoolPw; }
  void SetBSpoolPw(bool v) { m_bSpoolPw = v; }
  bool GetBAccountPw() const { return m_bAccountPw; }
  void SetBAccountPw(bool v) { m_bAccountPw = v; }
  bool GetBSettingsDefTimeouts() const { return m_bSettingsDefTimeouts; }
  void SetBSettingsDefTimeouts(bool v) { m_bSettingsDefTimeouts = v; }
  bool GetBSetupMode() const { return m_bSetupMode; }
  void SetBSetupMode(bool v) { m_bSetupMode = v; }

 private:
  // Moves the time-out members to and from their fields (any text may be typed;
  // CheckInput refuses what is no positive whole number).
  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;

  wxString m_Gateway, m_Portnumber;
  int m_ConnectTimeout = 30, m_SendTimeout = 60;
  wxString m_ConnectTimeoutText, m_SendTimeoutText;
  wxString m_Username, m_Userpasswd, m_Realname, m_Oldusername;
  bool m_bSettingPw = false;
  wxString m_SettingPw1, m_SettingPw2;
  bool m_bSpoolPw = false, m_bAccountPw = false, m_bSettingsDefTimeouts = false, m_bSetupMode = false;
  t_GatewayInfo m_Checked;  // what the last CheckInput accepted, for StoreInput

  wxComboBox* m_pGateway = nullptr;
  wxComboBox* m_pPort = nullptr;
  wxCheckBox* m_pOverride = nullptr;
  wxStaticText* m_pConnectLabel = nullptr;
  wxTextCtrl* m_pConnectTimeout = nullptr;
  wxStaticText* m_pSendLabel = nullptr;
  wxTextCtrl* m_pSendTimeout = nullptr;
  wxCheckBox* m_pProtect = nullptr;
  wxStaticText* m_pPw1Label = nullptr;
  wxTextCtrl* m_pPw1 = nullptr;
  wxStaticText* m_pPw2Label = nullptr;
  wxTextCtrl* m_pPw2 = nullptr;
};

// The settings sheet's "Connection" page: which network location and connection
// type bring the link up, the account and number overrides, the IP dialler's
// address and device password, the retry policy, and named connection profiles.
#pragma once

#include "app/base/SettingsPage.h"
#include "connection/ConnectionProfile.h"
#include "core/Init.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/icon.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class CConnectionPage : public CSettingsPage {
  wxDECLARE_DYNAMIC_CLASS(CConnectionPage);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_CONNECTION_PAGE = 10048,
    ID_TEXTCTRL_USERNAME = 10054,
    ID_TEXTCTRL_USERPASSWORD = 10055,
    ID_CHECKBOX_DIALOVERRIDE = 10062,
    ID_TEXTCTRL_PHONENUM = 10063,
    ID_CHOICE_DUN = 10064,
    ID_CHOICE_TYPE = 10065,
    ID_CHECKBOX_LEAVEOPEN = 10066,
    ID_CHECKBOX_USEIFOPEN = 10067,
    ID_TEXTCTRL_ATTEMPTS = 10068,
    ID_TEXTCTRL_SECS = 10069,
    ID_CHECKBOX_PERSIST = 10306,
    ID_BUTTON_DIALOVERRIDE_DEFAULT = 10377,
    ID_TEXTCTRL_DEVPASSWORD = 10391,
    ID_CHECKBOX_IPDIALOVERRIDE = 10392,
    ID_TEXTCTRL_HOSTPORT = 10393,
    ID_BUTTON_IPDIALOVERRIDE_DEFAULT = 10394,
    ID_CHOICE_PROFILE = 10395,
    ID_TEXTCTRL_PROFILENAME = 10396,
    ID_BUTTON_SAVEPROFILE = 10397,
    ID_BUTTON_DELPROFILE = 10398,
  };

  CConnectionPage();
  CConnectionPage(wxWindow* parent, wxWindowID id = ID_CONNECTION_PAGE, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  bool Create(wxWindow* parent, wxWindowID id = ID_CONNECTION_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  void Init();
  void CreateControls();
  bool InitControls();
  bool CheckInput() override;
  void StoreInput() override;

  // Shows a connection block on the page / takes the page back into a block.
  // The second checks everything first and leaves the block untouched when it
  // refuses (the user has been told what to fix).
  bool TransferDUNInfoToWindow(t_DUNInfo& info);
  bool TransferDUNInfoFromWindow(t_DUNInfo& info);

  // Fills the type choice from the "Net.Ini" type table; the position of the
  // type's name, or -1 when the table lacks the number.
  int BuildTypeList(int type);
  // Fills the location choice and selects the named location. False when the
  // location list could not be read: the stored name is then kept as it is.
  bool BuildDUNList(wxString& name);

  int GetISPVals(wxString& user, wxString& password, wxString& dialno, bool& override);
  int GetISPType();
  bool GetISPOverride(bool fallback);
  void SetDefaultDialNo(bool ipDial);
  void ConnectionUI();

  bool ReadProfiles();
  bool WriteProfiles();
  static wxFileName GetFilePath() { return CConnectionProfiles::GetFilePath(); }
  int FindProfileIndex(const wxString& name) const { return CConnectionProfiles::Find(m_Profiles, name); }
  const ArrayOfCConnectionProfileObj& GetProfiles() const { return m_Profiles; }

  void OnChoiceProfileSelected(wxCommandEvent& event);
  void OnButtonDelprofileClick(wxCommandEvent& event);
  void OnButtonDelprofileUpdate(wxUpdateUIEvent& event);
  void OnButtonSaveprofileClick(wxCommandEvent& event);
  void DialUI(wxCommandEvent& event);
  void OnButtonDialoverrideDefautltClick(wxCommandEvent& event);
  void OnCheckboxIpdialoverrideClick(wxCommandEvent& event);
  void OnButtonIpdialoverrideDefaultClick(wxCommandEvent& event);
  void OnSelchangeDun(wxCommandEvent& event);
  void OnCheckboxPersistClick(wxCommandEvent& event);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  int GetConnectionAttempts() const { return NumberOf(m_AttemptsText); }
  void SetConnectionAttempts(int v) { m_AttemptsText = wxString::Format("%d", v); }
  int GetConnectionType() const { return m_ConnectionType; }
  void SetConnectionType(int v) { m_ConnectionType = v; }
  bool GetUseNetworkIfOpen() const { return m_UseNetworkIfOpen; }
  void SetUseNetworkIfOpen(bool v) { m_UseNetworkIfOpen = v; }
  wxString GetUsername() const { return m_Username; }
  void SetUsername(wxString v) { m_Username = v; }
  wxString GetUserpassword() const { return m_Userpassword; }
  void SetUserpassword(wxString v) { m_Userpassword = v; }
  int GetWaitBetweenConnections() const { return NumberOf(m_SecsText); }
  void SetWaitBetweenConnections(int v) { m_SecsText = wxString::Format("%d", v); }
  int GetDun() const { return m_Dun; }
  void SetDun(int v) { m_Dun = v; }
  bool GetLeaveOpen() const { return m_LeaveOpen; }
  void SetLeaveOpen(bool v) { m_LeaveOpen = v; }
  bool GetBDial() const { return m_bDial; }
  void SetBDial(bool v) { m_bDial = v; }
  wxString GetPhoneNum() const { return m_PhoneNum; }
  void SetPhoneNum(wxString v) { m_PhoneNum = v; }
  bool GetBPersist() const { return m_bPersist; }
  void SetBPersist(bool v) { m_bPersist = v; }
  wxString GetHostPort() const { return m_HostPort; }
  void SetHostPort(wxString v) { m_HostPort = v; }
  bool GetIPDialOverride() const { return m_IPDialOverride; }
  void SetIPDialOverride(bool v) { m_IPDialOverride = v; }
  wxString GetDevPassword() const { return m_DevPassword; }
  void SetDevPassword(wxString v) { m_DevPassword = v; }
  int GetProfile() const { return m_Profile; }
  void SetProfile(int v) { m_Profile = v; }
  wxString GetProfileName() const { return m_ProfileName; }
  void SetProfileName(wxString v) { m_ProfileName = v; }

 private:
  t_DUNInfo m_Checked;  // what the last CheckInput accepted, for StoreInput
  // The two number fields hold text, so a wrong entry is refused rather than read as 0.
  static int NumberOf(const wxString& text);
  void FillBuiltInTypes();
  void PersistUI();
  // The number of the type chosen in the type choice; `chosen` false when the
  // choice shows no type.
  int SelectedTypeNumber(bool* chosen = nullptr);
  // Reports a profile file problem to the user and the log.
  void ReportProfileProblem(const wxString& problem);

  int m_ConnectionType = 0;
  bool m_UseNetworkIfOpen = false;
  wxString m_Username, m_Userpassword;
  int m_Dun = 0;
  bool m_LeaveOpen = false, m_bDial = false;
  wxString m_PhoneNum;
  bool m_bPersist = false;
  wxString m_HostPort;
  bool m_IPDialOverride = false;
  wxString m_DevPassword;
  int m_Profile = 0;
  wxString m_ProfileName;
  wxString m_AttemptsText, m_SecsText;
  // The host:port override can be edited for the chosen location and type.
  bool m_bHostPortEditable = false;

  CMapStringToInt m_NameToNumber;
  CMapIntToString m_NumberToName;
  CInit m_Init;
  ArrayOfCConnectionProfileObj m_Profiles;

  wxChoice* m_pProfile = nullptr;
  wxChoice* m_pDun = nullptr;
  wxChoice* m_pType = nullptr;
  wxStaticText* m_pUsernameLabel = nullptr;
  wxTextCtrl* m_pUsername = nullptr;
  wxStaticText* m_pPasswordLabel = nullptr;
  wxTextCtrl* m_pPassword = nullptr;
  wxCheckBox* m_pDialOverride = nullptr;
  wxTextCtrl* m_pPhoneNum = nullptr;
  wxButton* m_pDialDefault = nullptr;
  wxStaticText* m_pDevPasswordLabel = nullptr;
  wxTextCtrl* m_pDevPassword = nullptr;
  wxCheckBox* m_pIPDialOverride = nullptr;
  wxTextCtrl* m_pHostPort = nullptr;
  wxButton* m_pHostPortDefault = nullptr;
  wxCheckBox* m_pLeaveOpen = nullptr;
  wxCheckBox* m_pUseIfOpen = nullptr;
  wxStaticText* m_pAttemptsLabel = nullptr;
  wxTextCtrl* m_pAttempts = nullptr;
  wxStaticText* m_pSecsLabel = nullptr;
  wxTextCtrl* m_pSecs = nullptr;
};

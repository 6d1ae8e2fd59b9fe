// The settings page "E-Mail Settings": concurrent send and receive, hiding the
// window after a session, the transparent mode, which mail program is launched,
// and the ports and logs of the local POP3 and SMTP servers.
#pragma once

#include "app/base/SettingsPage.h"

#include <wx/bitmap.h>
#include <wx/icon.h>

class CEmailPage : public CSettingsPage {
  wxDECLARE_DYNAMIC_CLASS(CEmailPage);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_EMAIL_PAGE = 10049,
    ID_RADIOBOX_PREFERRED_CLIENT = 10060,
    ID_CHECKBOX_CONCURRENT = 10070,
    ID_CHECKBOX_HIDE = 10071,
    ID_CHECKBOX_TRANSPARENT = 10072,
    ID_CHECKBOX_SEND_ONLY_WHEN_CHECKING = 10073,
    ID_CHECKBOX_SILENT = 10074,
    ID_TEXTCTRL_APPLICATION = 10079,
    ID_BUTTON_APPLICATION = 10080,
    ID_TEXTCTRL_POP3_PORT = 10081,
    ID_CHECKBOX_POP_LOG = 10082,
    ID_TEXTCTRL_SMTP_PORT = 10083,
    ID_CHECKBOX_SMTP_LOG = 10084,
    ID_RADIOBOX_AFTER_DOWNLOAD = 10260,
  };

  CEmailPage();
  CEmailPage(wxWindow* parent, wxWindowID id = ID_EMAIL_PAGE, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  bool Create(wxWindow* parent, wxWindowID id = ID_EMAIL_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  void Init();
  void CreateControls();
  bool InitControls();
  // Refuses a port that is no port number.
  bool CheckInput() override;
  // Stores the page's [Mail] keys, the local servers' ports in "Tallora.Ini"
  // and the mail client's account, and restarts the local servers when a
  // port or a log switch changed.
  void StoreInput() override;

  void OnRunApplicationTypeUI();
  void DisableMailLaunch(bool enable);
  void OnCSyncSendRecClick(wxCommandEvent& event);
  void OnTransparentRead(wxCommandEvent& event);
  void OnRunApplicationType(wxCommandEvent& event);
  void OnSelectApplication(wxCommandEvent& event);

  // The "Preferred Mail Client" index for a stored [Mail] toolbarmailapp and
  // back (the mapping is its own inverse); -1 outside 0 to 3.
  static int PreferredClientCode(int value);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  int GetRunApplicationType() const { return m_RunApplicationType; }
  void SetRunApplicationType(int v) { m_RunApplicationType = v; }
  wxString GetApplication() const { return m_Application; }
  void SetApplication(wxString v) { m_Application = v; }
  bool GetBPopLog() const { return m_bPopLog; }
  void SetBPopLog(bool v) { m_bPopLog = v; }
  bool GetBSMTPLog() const { return m_bSMTPLog; }
  void SetBSMTPLog(bool v) { m_bSMTPLog = v; }
  bool GetBConcurrentSendReceive() const { return m_bConcurrentSendReceive; }
  void SetBConcurrentSendReceive(bool v) { m_bConcurrentSendReceive = v; }
  bool GetBHideApp() const { return m_bHideApp; }
  void SetBHideApp(bool v) { m_bHideApp = v; }
  int GetSmtpPort() const { return m_SmtpPort; }
  void SetSmtpPort(int v) { m_SmtpPort = v; }
  int GetPop3Port() const { return m_Pop3Port; }
  void SetPop3Port(int v) { m_Pop3Port = v; }
  bool GetBNotTransparentWrite() const { return m_bNotTransparentWrite; }
  void SetBNotTransparentWrite(bool v) { m_bNotTransparentWrite = v; }
  bool GetBTransparentRead() const { return m_bTransparentRead; }
  void SetBTransparentRead(bool v) { m_bTransparentRead = v; }
  bool GetBTransparentSilent() const { return m_bTransparentSilent; }
  void SetBTransparentSilent(bool v) { m_bTransparentSilent = v; }
  int GetBRunAfterDownload() const { return m_bRunAfterDownload; }
  void SetBRunAfterDownload(int v) { m_bRunAfterDownload = v; }

 private:
  // The port members move to and from their fields as text; CheckInput
  // refuses what is no port number.
  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;

  int m_RunApplicationType = 0;
  wxString m_Application;
  bool m_bPopLog = false, m_bSMTPLog = false, m_bConcurrentSendReceive = false, m_bHideApp = false;
  int m_SmtpPort = 25, m_Pop3Port = 110;
  wxString m_SmtpPortText, m_Pop3PortText;
  bool m_bNotTransparentWrite = false, m_bTransparentRead = false, m_bTransparentSilent = false;
  int m_bRunAfterDownload = 0;
  t_MailInfo m_Checked;  // what the last CheckInput accepted, for StoreInput
};

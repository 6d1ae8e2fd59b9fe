// One outside mailbox that the provider's server fetches: the local user who
// receives its mail, protocol, server, port, SSL and the remote login. Nine
// presets fill in protocol, port, SSL and, for public services, the server.
#pragma once

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/icon.h>

// Declares the dialog that edits one remote mailbox entry, and the row type of its preset table.
// Values travel through plain members (enable flag, local user, mailbox type, remote login,
// server, port, SSL). Callers fill them with the Set methods and read them back with the Get
// methods. Two wxChoice pointers keep the local-user and type controls. ServerTypes holds the
// presets in display order, and kServerTypeCount gives how many rows it has.
struct t_ServerType {
  const char* name;
  const char* protocol;
  const char* host;  // empty for the generic rows
  int port;
  bool ssl;
};

class CRemoteMailAccessEdit : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CRemoteMailAccessEdit);
  wxDECLARE_EVENT_TABLE();

 public:
  // Window IDs that tie each control to its handler entries; each value is distinct, running from
  // 10347 up to 10355.
  enum {
    ID_CREMOTEMAILACCESSEDIT = 10347,
    ID_CHOICE_LOCALUSER = 10348,
    ID_CHECKBOX_ENABLE = 10349,
    ID_REMOTEMAILEDIT_MBOXTYPE_CHOICE = 10350,
    ID_TEXTCTRL_REMOTEUSER = 10351,
    ID_TEXTCTRL_REMOTEPASSWORD = 10352,
    ID_TEXTCTRL_SERVER = 10353,
    ID_TEXTCTRL_TCPPORT = 10354,
    ID_CHECKBOX_SSL = 10355,
  };
  // A resizable captioned window with system menu and close box; wxTAB_TRAVERSAL lets Tab move
  // between its controls.
  static const long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL;

  // The presets, in the order the type choice shows them.
  static const t_ServerType ServerTypes[];
  // ServerTypes is declared without a bound, so this constant is what gives its row count; it has
  // to equal the number of rows its definition lists.
  static const int kServerTypeCount = 9;

  CRemoteMailAccessEdit();
  CRemoteMailAccessEdit(wxWindow* parent, wxWindowID id = ID_CREMOTEMAILACCESSEDIT,
                        const wxString& caption = _("Remote Mail Access Edit"), const wxPoint& pos = wxDefaultPosition,
                        const wxSize& size = wxSize(400, 300), long style = kStyle);
  bool Create(wxWindow* parent, wxWindowID id = ID_CREMOTEMAILACCESSEDIT,
              const wxString& caption = _("Remote Mail Access Edit"), const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(400, 300), long style = kStyle);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnRemotemaileditMboxtypeChoiceSelected(wxCommandEvent& event);
  void OnOkClick(wxCommandEvent& event);

  bool GetBEnable() const { return m_BEnable; }
  void SetBEnable(bool value) { m_BEnable = value; }
  wxString GetLocalUser() const { return m_LocalUser; }
  void SetLocalUser(wxString value) { m_LocalUser = value; }
  wxString GetMailBoxType() const { return m_MailBoxType; }
  void SetMailBoxType(wxString value) { m_MailBoxType = value; }
  wxString GetRemoteUserName() const { return m_RemoteUserName; }
  void SetRemoteUserName(wxString value) { m_RemoteUserName = value; }
  wxString GetRemotePassword() const { return m_RemotePassword; }
  void SetRemotePassword(wxString value) { m_RemotePassword = value; }
  wxString GetServerName() const { return m_ServerName; }
  void SetServerName(wxString value) { m_ServerName = value; }
  int GetTCPPort() const { return m_TCPPort; }
  void SetTCPPort(int value) { m_TCPPort = value; }
  bool GetBSSL() const { return m_BSSL; }
  void SetBSSL(bool value) { m_BSSL = value; }

  static bool ShowToolTips() { return true; }
  // No images are bundled: every lookup gives the null bitmap or icon, whatever name is asked for.
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  // The port field shows the port value.
  void ShowPort();

  wxChoice* m_pLocalUser;
  wxChoice* m_pMailBoxType;
  bool m_BEnable;
  wxString m_LocalUser;
  wxString m_MailBoxType;
  wxString m_RemoteUserName;
  wxString m_RemotePassword;
  wxString m_ServerName;
  int m_TCPPort;
  bool m_BSSL;
};

/*
 * Edits one outside mailbox: enabled flag, local user, mailbox type, remote user name, password,
 * server, port and SSL. ServerTypes holds the presets; picking one copies its protocol, port and
 * SSL flag, plus its host when it has one, into the fields. Text fields and checkboxes travel
 * through validators, while the port field and both choices are read and written by hand. OK
 * checks every field and then stores the preset's protocol and the chosen local user; the caller
 * reads the results through the getters.
 */
#include "dialogs/RemoteMailAccessEdit.h"
#include "app/base/DialogParts.h"
#include "app/base/SettingsPage.h"
#include "app/base/UserChoice.h"

#include <wx/checkbox.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include <climits>

wxIMPLEMENT_DYNAMIC_CLASS(CRemoteMailAccessEdit, wxDialog);

wxBEGIN_EVENT_TABLE(CRemoteMailAccessEdit, wxDialog)
  EVT_INIT_DIALOG(CRemoteMailAccessEdit::OnInitDialog)
  EVT_CHOICE(ID_REMOTEMAILEDIT_MBOXTYPE_CHOICE, CRemoteMailAccessEdit::OnRemotemaileditMboxtypeChoiceSelected)
  EVT_BUTTON(wxID_OK, CRemoteMailAccessEdit::OnOkClick)
wxEND_EVENT_TABLE()

const t_ServerType CRemoteMailAccessEdit::ServerTypes[kServerTypeCount] = {
    {"POP3", "POP3", "", 110, false},
    {"IMAP", "IMAP", "", 143, false},
    {"POP3-SSL", "POP3", "", 995, true},
    {"IMAP-SSL", "IMAP", "", 993, true},
    {"AOL", "IMAP", "imap.aol.com", 143, false},
    {"MSN", "POP3", "pop3.live.com", 995, true},
    {"Hotmail", "POP3", "pop3.live.com", 995, true},
    {"YaHoo", "POP3", "pop.mail.yahoo.com", 110, false},
    {"ATT", "POP3", "pop.att.yahoo.com", 995, true},
};

namespace {
// One message serves every empty, unparsable or non-positive field and a missing type, so the user
// is not told which field failed.
const char kAllFields[] = "All fields must have values";

// Either a carriage return or a line feed counts as a line break.
bool HasLineBreak(const wxString& s) { return s.Find('\r') != wxNOT_FOUND || s.Find('\n') != wxNOT_FOUND; }
}  // namespace

CRemoteMailAccessEdit::CRemoteMailAccessEdit() { Init(); }

CRemoteMailAccessEdit::CRemoteMailAccessEdit(wxWindow* parent, wxWindowID id, const wxString& caption,
                                             const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CRemoteMailAccessEdit::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                   const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CRemoteMailAccessEdit::Init() {
  m_pLocalUser = nullptr;
  m_pMailBoxType = nullptr;
  m_BEnable = true;
  m_LocalUser.clear();
  m_MailBoxType.clear();
  m_RemoteUserName.clear();
  m_RemotePassword.clear();
  m_ServerName.clear();
  // A new mailbox starts on the first preset's port, 110.
  m_TCPPort = ServerTypes[0].port;
  m_BSSL = false;
}

void CRemoteMailAccessEdit::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxGridBagSizer* bag = new wxGridBagSizer(0, 0);
  top->Add(bag, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  const int caption = wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL;
  const int field = wxGROW | wxALIGN_CENTER_VERTICAL | wxALL;

  wxCheckBox* enable = new wxCheckBox(this, ID_CHECKBOX_ENABLE, _("Enable"));
  // This starting value is replaced by m_BEnable, which Init sets to true, once
  // TransferDataToWindow runs.
  enable->SetValue(false);
  bag->Add(enable, wxGBPosition(0, 0), wxDefaultSpan, caption, 5);

  bag->Add(new wxStaticText(this, wxID_STATIC, _("Local User")), wxGBPosition(1, 0), wxDefaultSpan, caption, 5);
  m_pLocalUser = new wxChoice(this, ID_CHOICE_LOCALUSER);
  bag->Add(m_pLocalUser, wxGBPosition(1, 1), wxDefaultSpan, field, 5);
  bag->Add(new wxStaticText(this, wxID_STATIC, _("MailBox Type")), wxGBPosition(2, 0), wxDefaultSpan, caption, 5);
  m_pMailBoxType = new wxChoice(this, ID_REMOTEMAILEDIT_MBOXTYPE_CHOICE);
  bag->Add(m_pMailBoxType, wxGBPosition(2, 1), wxDefaultSpan, field, 5);
  bag->Add(new wxStaticText(this, wxID_STATIC, _("Remote User Name")), wxGBPosition(3, 0), wxDefaultSpan, caption, 5);
  wxTextCtrl* user = new wxTextCtrl(this, ID_TEXTCTRL_REMOTEUSER);
  bag->Add(user, wxGBPosition(3, 1), wxDefaultSpan, field, 5);
  bag->Add(new wxStaticText(this, wxID_STATIC, _("Remote Password")), wxGBPosition(4, 0), wxDefaultSpan, caption, 5);
  // wxTE_PASSWORD hides the typed characters.
  wxTextCtrl* password = new wxTextCtrl(this, ID_TEXTCTRL_REMOTEPASSWORD, wxEmptyString, wxDefaultPosition,
                                        wxDefaultSize, wxTE_PASSWORD);
  bag->Add(password, wxGBPosition(4, 1), wxDefaultSpan, field, 5);
  bag->Add(new wxStaticText(this, wxID_STATIC, _("Server Name")), wxGBPosition(5, 0), wxDefaultSpan, caption, 5);
  wxTextCtrl* server = new wxTextCtrl(this, ID_TEXTCTRL_SERVER);
  bag->Add(server, wxGBPosition(5, 1), wxDefaultSpan, field, 5);
  bag->Add(new wxStaticText(this, wxID_STATIC, _("TCP Port")), wxGBPosition(6, 0), wxDefaultSpan, caption, 5);
  wxBoxSizer* portRow = new wxBoxSizer(wxHORIZONTAL);
  bag->Add(portRow, wxGBPosition(6, 1), wxDefaultSpan, field, 0);
  // The port field has no validator; ShowPort writes it and OnOkClick parses it.
  portRow->Add(new wxTextCtrl(this, ID_TEXTCTRL_TCPPORT), 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxCheckBox* ssl = new wxCheckBox(this, ID_CHECKBOX_SSL, _("SSL"));
  ssl->SetValue(false);
  portRow->Add(ssl, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // Column 1 grows, so the fields, not the captions, take the extra width.
  bag->AddGrowableCol(1);

  AddOkCancelRow(this, top);

  enable->SetValidator(wxGenericValidator(&m_BEnable));
  user->SetValidator(wxTextValidator(wxFILTER_NONE, &m_RemoteUserName));
  password->SetValidator(wxTextValidator(wxFILTER_NONE, &m_RemotePassword));
  server->SetValidator(wxTextValidator(wxFILTER_NONE, &m_ServerName));
  ssl->SetValidator(wxGenericValidator(&m_BSSL));
}

void CRemoteMailAccessEdit::ShowPort() {
  // ChangeValue fills the field without sending a text-changed event.
  static_cast<wxTextCtrl*>(FindWindow(ID_TEXTCTRL_TCPPORT))->ChangeValue(wxString::Format("%d", m_TCPPort));
}

void CRemoteMailAccessEdit::OnInitDialog(wxInitDialogEvent&) {
  FillUserChoice(m_pLocalUser, m_LocalUser);
  m_pMailBoxType->Clear();
  // The shown names are translated, but a choice index is still the index of a ServerTypes row.
  for (const t_ServerType& t : ServerTypes) m_pMailBoxType->Append(wxGetTranslation(t.name));
  if (!m_MailBoxType.empty()) {
    // A stored protocol finds its generic row; one that names no preset
    // leaves the type unselected for the user to choose.
    m_pMailBoxType->SetSelection(wxNOT_FOUND);
    for (int i = 0; i < kServerTypeCount; ++i)
      if (m_MailBoxType == ServerTypes[i].name) {
        m_pMailBoxType->SetSelection(i);
        break;
      }
  } else {
    // With no stored type the dialog starts from the first preset: POP3, no host, port 110, no
    // SSL, enabled.
    const t_ServerType& first = ServerTypes[0];
    m_MailBoxType = first.protocol;
    m_pMailBoxType->SetSelection(0);
    m_ServerName = first.host;
    m_TCPPort = first.port;
    m_BSSL = first.ssl;
    m_BEnable = true;
  }
  // The validators fill the fields first; the port field, which has no validator, is written after
  // them.
  TransferDataToWindow();
  ShowPort();
}

void CRemoteMailAccessEdit::OnRemotemaileditMboxtypeChoiceSelected(wxCommandEvent&) {
  int row = m_pMailBoxType->GetSelection();
  // With no type selected there is nothing to apply.
  if (row < 0 || row >= kServerTypeCount) return;
  // Reading the fields first keeps what the user typed (user name, password, server) through the
  // TransferDataToWindow below.
  TransferDataFromWindow();
  const t_ServerType& type = ServerTypes[row];
  m_MailBoxType = type.protocol;
  // A preset with an empty host keeps the server the user typed. Picking MSN sets pop3.live.com,
  // port 995 and SSL; picking POP3-SSL keeps the server and sets 995 and SSL.
  if (*type.host) m_ServerName = type.host;
  m_TCPPort = type.port;
  m_BSSL = type.ssl;
  TransferDataToWindow();
  ShowPort();
}

void CRemoteMailAccessEdit::OnOkClick(wxCommandEvent& event) {
  TransferDataFromWindow();
  const wxString portText = static_cast<wxTextCtrl*>(FindWindow(ID_TEXTCTRL_TCPPORT))->GetValue();
  long port = 0;
  // The whole long range is accepted here so the checks below decide: "0" or "-5" get the
  // all-fields message, "70000" gets the port range message.
  bool number = ParseWholeNumber(portText, LONG_MIN, LONG_MAX, port);
  int type = m_pMailBoxType->GetSelection();
  if (m_ServerName.empty() || m_RemoteUserName.empty() || m_RemotePassword.empty() || !number || port <= 0 ||
      type < 0 || type >= kServerTypeCount) {
    CSettingsPage::ShowMessage(kAllFields);
    return;
  }
  if (port > 65535) {
    CSettingsPage::ShowMessage("The TCP Port must be a number from 1 to 65535.");
    return;
  }
  // Each mailbox travels as one "poll" line of the upload: a line break in a
  // field would end it and start a line of the user's making.
  if (HasLineBreak(m_ServerName) || HasLineBreak(m_RemoteUserName) || HasLineBreak(m_RemotePassword)) {
    CSettingsPage::ShowMessage("Server Name, Remote User Name and Remote Password must not contain line breaks.");
    return;
  }
  m_TCPPort = (int)port;
  // With no local user selected an empty name is stored.
  m_LocalUser = m_pLocalUser->GetSelection() == wxNOT_FOUND ? wxString() : m_pLocalUser->GetStringSelection();
  // The preset's protocol is stored, not its name, so Hotmail is saved as "POP3" and reopens with
  // the plain POP3 row selected.
  m_MailBoxType = ServerTypes[type].protocol;
  event.Skip();
}

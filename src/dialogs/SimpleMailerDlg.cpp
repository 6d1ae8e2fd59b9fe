/*
 * Shows a small form whose From, To, Subject and body fields are bound to members by text
 * validators, and turns what was typed into a finished mail. On start the From field gets the
 * sender saved last time or, failing that, one built from the account settings. Send checks To and
 * then From, stores the one-line sender for the next run, composes the message into m_Email and
 * closes with wxID_OK; the caller reads it with GetEmail.
 */
#include "dialogs/SimpleMailerDlg.h"
#include "app/base/DialogParts.h"
#include "app/base/SettingsPage.h"
#include "core/Bytes.h"
#include "core/MailDate.h"
#include "core/MailText.h"
#include "core/Registry.h"
#include "localmail/AddressHeader.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CSimpleMailerDlg, CPersistentDialog);

wxBEGIN_EVENT_TABLE(CSimpleMailerDlg, CPersistentDialog)
  EVT_INIT_DIALOG(CSimpleMailerDlg::OnInitDialog)
  EVT_BUTTON(wxID_OK, CSimpleMailerDlg::OnOKClick)
wxEND_EVENT_TABLE()

CSimpleMailerDlg::CSimpleMailerDlg() { Init(); }

CSimpleMailerDlg::CSimpleMailerDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                   const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

void CSimpleMailerDlg::Init() {
  m_From.clear();
  m_To.clear();
  m_Subject.clear();
  m_Body.clear();
  m_Email.clear();
}

bool CSimpleMailerDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                              const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CSimpleMailerDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  top->Add(row, 0, wxGROW | wxALL, 5);
  // Three rows of label and field; column 1 grows, so the fields take any extra width.
  wxFlexGridSizer* grid = new wxFlexGridSizer(3, 2, 0, 0);
  grid->AddGrowableCol(1);
  row->Add(grid, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
  // Each row names its label, its control ID and the member its validator copies to and from.
  struct Field {
    const char* label;
    int id;
    wxString* value;
  } fields[] = {{"From:", ID_TEXTCTRL_FROM, &m_From}, {"To:", ID_TEXTCTRL_TO, &m_To},
                {"Subject:", ID_TEXTCTRL_SUBJECT, &m_Subject}};
  for (const Field& f : fields) {
    grid->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(f.label)), 0, labelFlags, 5);
    wxTextCtrl* text = new wxTextCtrl(this, f.id, wxEmptyString, wxDefaultPosition, wxSize(350, -1));
    text->SetValidator(wxTextValidator(wxFILTER_NONE, f.value));
    grid->Add(text, 1, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  }
  wxBoxSizer* buttons = new wxBoxSizer(wxVERTICAL);
  row->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  buttons->Add(new wxButton(this, wxID_OK, _("Send")), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  buttons->Add(new wxButton(this, wxID_CANCEL, _("&Cancel")), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  wxTextCtrl* body = new wxTextCtrl(this, ID_TEXTCTRL_BODY, wxEmptyString, wxDefaultPosition, wxSize(500, 300),
                                    wxTE_MULTILINE);
  body->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Body));
  top->Add(body, 1, wxGROW | wxALL, 5);
}

void CSimpleMailerDlg::OnInitDialog(wxInitDialogEvent&) {
  const t_Settings settings = GetAppContext().GetTheRegistry()->GetCopy();
  m_From = settings.m_SimpleMailer.eaddr.empty() ? DefaultSender(settings) : settings.m_SimpleMailer.eaddr;
  // The event is not skipped, so this call is what puts m_From and the other members into the
  // controls.
  TransferDataToWindow();
}

wxString CSimpleMailerDlg::DefaultSender(const t_Settings& settings) {
  const wxString user = OneLine(settings.m_Gateway.username).Strip(wxString::both);
  if (user.empty()) return wxString();
  const wxString address = user + "@" + OneLine(settings.m_Sat.domain).Strip(wxString::both);
  const wxString name = OneLine(settings.m_Gateway.realname).Strip(wxString::both);
  if (name.empty()) return address;
  // A name of plain words stands as it is; any other is quoted, so that a
  // dot, comma or bracket in it is read as part of the name.
  bool plain = true;
  // plain turns false at the first character that is not ASCII, or is neither a letter, a digit, a
  // blank nor one of the listed symbols; a name in any non-ASCII script is therefore quoted.
  for (wxUniChar c : name)
    plain = plain && c.IsAscii() && (wxIsalnum(c) || wxStrchr(wxT(" !#$%&'*+-/=?^_`{|}~"), c) != nullptr);
  wxString phrase = name;
  if (!plain) {
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again: a"b becomes "a\"b".
    phrase.Replace("\\", "\\\\");
    phrase.Replace("\"", "\\\"");
    phrase = "\"" + phrase + "\"";
  }
  return phrase + " <" + address + ">";
}

wxString CSimpleMailerDlg::OneLine(const wxString& value) { return OneHeaderLine(value); }

wxString CSimpleMailerDlg::ComposeMessage(const wxString& to, const wxString& from, const wxString& date,
                                          const wxString& subject, const wxString& body) {
  using namespace mail_text;
  std::string toLine, fromLine;
  // This is the same AddressHeader parse that AddressListRefusal runs, so a field that passed that
  // check in OnOKClick is normally accepted here too.
  if (!AddressHeader("To", OneLine(to), toLine) || !AddressHeader("From", OneLine(from), fromLine)) return wxString();
  const Body text = TypedBody(Utf8(body) + "\n");
  std::string mail = toLine + "\n" + fromLine + "\n";
  mail += Utf8(wxString::Format("Date: %s", date)) + "\n";
  mail += Header("Subject", OneLine(subject)) + "\n";
  // MIME lines from TypedBody sit with the other headers, before the empty line that starts the
  // body.
  mail += text.header;
  mail += "\n" + text.text;
  return BytesToWx(mail);
}

wxString CSimpleMailerDlg::AddressListRefusal(const wxString& value, const wxString& invalid,
                                              const wxString& noAddress) {
  // Without an '@' nothing is parsed, and only the field's own message is given.
  if (value.Find('@') == wxNOT_FOUND) return invalid;
  std::string line;
  AddressRefusal refusal;
  std::vector<std::string> addresses;
  // An unreadable list gives just the field message; any other refusal appends its reason after an
  // empty line.
  if (!AddressHeader("To", OneLine(value), line, &refusal, &addresses))
    return refusal.unreadable ? invalid : invalid + "\n\n" + wxString::FromUTF8(refusal.why.c_str());
  // An "@" in a comment or an empty group is no address: the mail would go nowhere.
  if (addresses.empty()) return invalid + "\n\n" + noAddress;
  return wxString();
}

void CSimpleMailerDlg::OnOKClick(wxCommandEvent&) {
  TransferDataFromWindow();
  const struct {
    wxString* value;
    const char* invalid;
    const char* noAddress;
  } fields[] = {
      {&m_To, "Invalid TO email address.",
       "It holds no address (a comment or an empty group is none): the mail would have no recipient."},
      {&m_From, "Invalid FROM email address",
       "It holds no address (a comment or an empty group is none): the mail would have no sender."},
  };
  // To is checked before From; the first refusal is shown and the dialog stays open.
  for (const auto& field : fields) {
    const wxString refusal = AddressListRefusal(*field.value, field.invalid, field.noAddress);
    if (!refusal.empty()) {
      CSettingsPage::ShowMessage(refusal);
      return;
    }
  }
  if (!TextsFitTheirFields({OneLine(m_From)})) return;
  t_SimpleMailerInfo mailer;
  mailer.eaddr = OneLine(m_From);
  // The sender is stored before the message is composed, so the next opening offers it.
  StoreSettingsSection(&t_Settings::m_SimpleMailer, mailer, &CRegistry::WriteSimpleMailer);
  // A zone of -0000 marks the time as UTC with no local offset stated.
  m_Email = ComposeMessage(m_To, m_From, MailDateNowUtc() + " -0000", m_Subject, m_Body);
  EndModal(wxID_OK);
}

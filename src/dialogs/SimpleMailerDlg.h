// A plain text mail written without the mail client: sender, recipients,
// subject and body become one RFC 822 message that the caller queues.
#pragma once

#include "app/base/PersistentDialog.h"
#include "core/Registry.h"

#include <wx/bitmap.h>
#include <wx/icon.h>

class CSimpleMailerDlg : public CPersistentDialog {
  wxDECLARE_DYNAMIC_CLASS(CSimpleMailerDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_SIMPLEMAILERDLG = 10236,
    ID_TEXTCTRL_FROM = 10240,
    ID_TEXTCTRL_TO = 10241,
    ID_TEXTCTRL_SUBJECT = 10242,
    ID_TEXTCTRL_BODY = 10243,
  };
  static const long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMAXIMIZE_BOX | wxCLOSE_BOX;

  CSimpleMailerDlg();
  CSimpleMailerDlg(wxWindow* parent, wxWindowID id = ID_SIMPLEMAILERDLG, const wxString& caption = _("Simple Mailer"),
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                   long style = kStyle);
  bool Create(wxWindow* parent, wxWindowID id = ID_SIMPLEMAILERDLG, const wxString& caption = _("Simple Mailer"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300), long style = kStyle);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnOKClick(wxCommandEvent& event);

  // The message: To, From, Date, Subject, an empty line, the body and a line
  // feed, as the mail file's bytes one to a character (the outbox writer
  // keeps them). Typed text is UTF-8: names and subjects that are not ASCII
  // go in encoded words (addresses stay as typed, but for domains that are
  // not ASCII), a body that is not ASCII gets the MIME lines that declare it,
  // and one with a line too long for relays leaves quoted-printable. A line
  // break in a header value becomes a blank: it could otherwise add header
  // lines of its own. Empty when an address field cannot be sent
  // (AddressListRefusal).
  static wxString ComposeMessage(const wxString& to, const wxString& from, const wxString& date,
                                 const wxString& subject, const wxString& body);
  // Why a typed To or From cannot be sent, or nothing when it can: it must
  // name an address ("@"), be read whole as an address list, hold at least
  // one address, and none that cannot leave in ASCII. `invalid` is the
  // field's message; a cause the user can mend follows it (`noAddress` when
  // the list holds no address).
  static wxString AddressListRefusal(const wxString& value, const wxString& invalid, const wxString& noAddress);
  // A header value on one line.
  static wxString OneLine(const wxString& value);
  // The sender offered when none was sent yet: the account's address at the
  // satellite mail domain, after the user's name (quoted when it is more
  // than plain words); empty without an account.
  static wxString DefaultSender(const t_Settings& settings);

  wxString GetFrom() const { return m_From; }
  void SetFrom(const wxString& v) { m_From = v; }
  wxString GetTo() const { return m_To; }
  void SetTo(const wxString& v) { m_To = v; }
  wxString GetSubject() const { return m_Subject; }
  void SetSubject(const wxString& v) { m_Subject = v; }
  wxString GetBody() const { return m_Body; }
  void SetBody(const wxString& v) { m_Body = v; }
  wxString GetEmail() const { return m_Email; }
  void SetEmail(const wxString& v) { m_Email = v; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  wxString m_From, m_To, m_Subject, m_Body, m_Email;
};

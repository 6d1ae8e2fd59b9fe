// The simple composer: the checks on Send, the message text it builds and the
// sender it remembers.
#include "DialogTestUtil.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "dialogs/SimpleMailerDlg.h"
#include "support/HeaderLines.h"
#include "support/RunProgram.h"

#include <wx/regex.h>

namespace {

using S = CSimpleMailerDlg;

class SimpleMailerTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Reg()->m_SimpleMailer.eaddr = "ann@sat.example";
  }
  // Opens the composer, types the fields given (null: left as it opened) and presses Send.
  int Send(const char* from, const char* to, const char* subject, const char* body, bool* stayedOpen = nullptr) {
    driver->Then(WorkThenPress(
        [=](wxDialog* d) {
          if (from) TypeText(d, S::ID_TEXTCTRL_FROM, wxString::FromUTF8(from));
          if (to) TypeText(d, S::ID_TEXTCTRL_TO, wxString::FromUTF8(to));
          if (subject) TypeText(d, S::ID_TEXTCTRL_SUBJECT, wxString::FromUTF8(subject));
          if (body) TypeText(d, S::ID_TEXTCTRL_BODY, wxString::FromUTF8(body));
        },
        wxID_OK, stayedOpen));
    composer.reset(new S(nullptr));
    return composer->ShowModal();
  }
  std::unique_ptr<S> composer;
};

TEST_F(SimpleMailerTest, AddressesWithoutAnAtSignAreRefusedAndNothingIsRemembered) {
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"ann@sat.example", "harbour", "Message|Invalid TO email address."},
      {"ann", "harbour", "Message|Invalid TO email address."},  // only the To message
      {"ann", "harbour@shore.example", "Message|Invalid FROM email address"},
      // Not an address list: sent as it stands, an address would be lost.
      {"ann@sat.example", "\"Zo\xC3\xAB <harbour@shore.example>", "Message|Invalid TO email address."},
      {"Ann (skipper <ann@sat.example>", "harbour@shore.example", "Message|Invalid FROM email address"},
      // Text after an address, or an address before a bracket: the list
      // would arrive without an address, or with one changed.
      {"ann@sat.example", "z@x.de Zo\xC3\xAB, j@x.de", "Message|Invalid TO email address."},
      {"ann@sat.example", "\xC3\xA4@b.example <c@d.example>", "Message|Invalid TO email address."},
      {"ann@sat.example", "<a@x.de", "Message|Invalid TO email address."},
      {"ann@sat.example Smith", "harbour@shore.example", "Message|Invalid FROM email address"},
      // An "@" only in a comment, or an empty group: the list names nobody.
      {"ann@sat.example", "(bob@example.com)",
       "Message|Invalid TO email address.\n\nIt holds no address (a comment or an empty group is none): the mail "
       "would have no recipient."},
      {"ann@sat.example", "crew: (bob@example.com);",
       "Message|Invalid TO email address.\n\nIt holds no address (a comment or an empty group is none): the mail "
       "would have no recipient."},
      {"(ann@sat.example)", "harbour@shore.example",
       "Message|Invalid FROM email address\n\nIt holds no address (a comment or an empty group is none): the mail "
       "would have no sender."},
      // Servers without SMTPUTF8 refuse such an address: the message says why.
      {"ann@sat.example", "J\xC3\xB6rg <j\xC3\xB6rg@x.de>",
       "Message|Invalid TO email address.\n\nThe part before \"@\" in j\xC3\xB6rg@x.de is not ASCII: mail servers "
       "refuse such an address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    bool open = false;
    size_t before = driver->Boxes().size();
    EXPECT_EQ(Send(c.from, c.to, "s", "b", &open), wxID_CANCEL);
    EXPECT_TRUE(open) << "the composer stays open with what was typed";
    ASSERT_EQ(driver->Boxes().size(), before + 1);
    EXPECT_EQ(driver->Boxes().back(), wxString::FromUTF8(c.message));
    EXPECT_EQ(composer->GetEmail(), "");
    EXPECT_EQ(Reg()->m_SimpleMailer.eaddr, "ann@sat.example");
  }
  EXPECT_EQ(TestEnv::StoredSetting("/simplemailer/eaddr"), "<absent>");
}

TEST_F(SimpleMailerTest, SendBuildsTheMessageAndRemembersTheSender) {
  ASSERT_EQ(Send("skipper@sat.example", "harbour@shore.example, pilot@shore.example", "ETA", "Noon.\nSecond line"),
            wxID_OK);
  wxString mail = composer->GetEmail();
  wxRegEx shape(
      "^To: harbour@shore.example, pilot@shore.example\n"
      "From: skipper@sat.example\n"
      "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] -0000\n"
      "Subject: ETA\n"
      "\n"
      "Noon.\nSecond line\n$",
      wxRE_ADVANCED);
  EXPECT_TRUE(shape.Matches(mail)) << mail;
  EXPECT_EQ(Reg()->m_SimpleMailer.eaddr, "skipper@sat.example");
  EXPECT_EQ(TestEnv::StoredSetting("/simplemailer/eaddr"), "skipper@sat.example");

  // The next composer opens with that sender, whatever was set before it opened.
  driver->Then([](wxDialog* d) {
    EXPECT_EQ(Ctrl<wxTextCtrl>(d, S::ID_TEXTCTRL_FROM)->GetValue(), "skipper@sat.example");
    Press(d, wxID_CANCEL);
  });
  S next(nullptr);
  next.SetFrom("other@sat.example");
  EXPECT_EQ(next.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(next.GetEmail(), "");
}

// With no sender sent yet, the composer offers the account's address at the
// satellite mail domain after the user's name, as the settings stand when it
// opens; the offer is one Send takes, and the name reads back as typed.
TEST_F(SimpleMailerTest, WithoutASenderTheAccountAsItStandsIsOffered) {
  Reg()->m_SimpleMailer.eaddr.clear();
  Reg()->m_Sat.domain = "sat.example";
  struct Case {
    const char* user;
    const char* name;
    const char* offered;
    const char* fromLine;  // what leaves
  } cases[] = {
      {"alice", "Alice Mariner", "Alice Mariner <alice@sat.example>", "From: Alice Mariner <alice@sat.example>"},
      {"alice", "", "alice@sat.example", "From: alice@sat.example"},
      {"jo", "J. Smith, Master", "\"J. Smith, Master\" <jo@sat.example>",
       "From: \"J. Smith, Master\" <jo@sat.example>"},
      {"jo", "Jo \"Salty\" Smith", "\"Jo \\\"Salty\\\" Smith\" <jo@sat.example>",
       "From: \"Jo \\\"Salty\\\" Smith\" <jo@sat.example>"},
      {"bob", "Bob L\xC3\xBC" "ders", "\"Bob L\xC3\xBC" "ders\" <bob@sat.example>",
       "From: =?UTF-8?B?Qm9iIEzDvGRlcnM=?= <bob@sat.example>"},
      {"", "Nobody", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    // Changed after the settings were read: the composer takes them as they are now.
    Reg()->m_Gateway.username = c.user;
    Reg()->m_Gateway.realname = wxString::FromUTF8(c.name);
    wxString offered;
    driver->Then([&](wxDialog* d) {
      offered = Ctrl<wxTextCtrl>(d, S::ID_TEXTCTRL_FROM)->GetValue();
      Press(d, wxID_CANCEL);
    });
    S composer(nullptr);
    composer.ShowModal();
    EXPECT_EQ(offered, wxString::FromUTF8(c.offered));
    if (!c.fromLine) continue;
    EXPECT_EQ(S::AddressListRefusal(offered, "invalid", "none"), "");
    const std::string mail = WxToBytes(S::ComposeMessage("harbour@shore.example", offered, "x", "s", "b"));
    EXPECT_NE(mail.find(std::string("\n") + c.fromLine + "\n"), std::string::npos) << mail;
  }
}

TEST_F(SimpleMailerTest, LineBreaksInHeaderFieldsNeverAddHeaderLines) {
  // The date is the one moment; the rest is the composer's text, byte for byte.
  struct Case {
    const char* to;
    const char* from;
    const char* subject;
    const char* body;
    const char* expected;
  } cases[] = {
      {"a@b.example", "c@d.example", "Hi", "", "To: a@b.example\nFrom: c@d.example\nDate: D\nSubject: Hi\n\n\n"},
      {"a@b.example", "c@d.example", "", "x", "To: a@b.example\nFrom: c@d.example\nDate: D\nSubject: \n\nx\n"},
      {"a@b.example\r\n(Bcc: spy@evil.example)", "c@d.example\n(X-Evil: 1)", "Hi\r\n\r\nbody injected", "ok",
       "To: a@b.example (Bcc: spy@evil.example)\nFrom: c@d.example (X-Evil: 1)\nDate: D\n"
       "Subject: Hi body injected\n\nok\n"},
      // On one line this is no address list: nothing is composed.
      {"a@b.example\r\nBcc: spy@evil.example", "c@d.example", "Hi", "ok", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(S::ComposeMessage(c.to, c.from, "D", c.subject, c.body), wxString(c.expected));
  }
  ASSERT_EQ(Send("c@d.example\n", "a@b.example\r\n(Bcc: spy@evil.example)", "Hi\nX: y", "body"), wxID_OK);
  wxString mail = composer->GetEmail();
  wxString header = mail.BeforeFirst('\n');
  EXPECT_EQ(header, "To: a@b.example (Bcc: spy@evil.example)");
  EXPECT_FALSE(mail.Contains("\nBcc:"));
  EXPECT_FALSE(mail.Contains("\nX: y"));
  EXPECT_EQ(TestEnv::StoredSetting("/simplemailer/eaddr"), "c@d.example ");
}

// Typed text leaves as UTF-8 and says so: "Café" is the same bytes whether or
// not the rest of the mail fits Latin-1, the subject and the recipient's name
// go in encoded words, and the body is declared. The outbox file is read back
// as the mailbox viewer's New queues it.
TEST_F(SimpleMailerTest, TypedTextLeavesAsDeclaredUtf8) {
  struct Case {
    const char* to;
    const char* subject;
    const char* body;
    const char* expectedHead;  // To and From
    const char* expectedRest;  // from the Subject on
  } cases[] = {
      {"Zo\xC3\xAB <zoe@shore.example>", "Men\xC3\xBC", "Caf\xC3\xA9 at noon",
       "To: =?UTF-8?B?Wm/Dqw==?= <zoe@shore.example>\nFrom: ann@sat.example\n",
       "Subject: =?UTF-8?B?TWVuw7w=?=\nMIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
       "Content-Transfer-Encoding: 8bit\n\nCaf\xC3\xA9 at noon\n"},
      {"zoe@shore.example", "Snow", "Caf\xC3\xA9 \xE2\x98\x83",
       "To: zoe@shore.example\nFrom: ann@sat.example\n",
       "Subject: Snow\nMIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
       "Content-Transfer-Encoding: 8bit\n\nCaf\xC3\xA9 \xE2\x98\x83\n"},
      // A quoted name is encoded whole, without its quotes, and the addresses
      // stay as typed; the line is folded within 76 characters.
      {"\"Zo\xC3\xAB A. Smith\" <zoe@shore.example>, J\xC3\xB6rg<j@shore.example>", "Snow", "Plain.",
       "To: =?UTF-8?B?Wm/DqyBBLiBTbWl0aA==?= <zoe@shore.example>,\n =?UTF-8?B?SsO2cmc=?= <j@shore.example>\n"
       "From: ann@sat.example\n",
       "Subject: Snow\n\nPlain.\n"},
      // A domain that is not ASCII leaves as its A-label.
      {"zoe@b\xC3\xBC" "cher.de", "Snow", "Plain.", "To: zoe@xn--bcher-kva.de\nFrom: ann@sat.example\n",
       "Subject: Snow\n\nPlain.\n"},
      // A subject alone needs no body declaration.
      {"zoe@shore.example", "Men\xC3\xBC", "Plain.", "To: zoe@shore.example\nFrom: ann@sat.example\n",
       "Subject: =?UTF-8?B?TWVuw7w=?=\n\nPlain.\n"},
  };
  wxFileName::Mkdir(CInit().GetInBoxPath().GetPath(), 0700, wxPATH_MKDIR_FULL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedRest);
    ASSERT_EQ(Send("ann@sat.example", c.to, c.subject, c.body), wxID_OK);
    CInit init;
    ASSERT_TRUE(init.CreateOutBoundEMail(composer->GetEmail(), 0));
    std::string mail = ReadFileBytes(init.GetLastOutBoundPath());
    const size_t date = mail.find("Date: ");
    ASSERT_NE(date, std::string::npos) << mail;
    const size_t subject = mail.find('\n', date) + 1;
    EXPECT_EQ(mail.substr(0, date), c.expectedHead);
    EXPECT_EQ(mail.substr(subject), std::string(c.expectedRest) + "\n") << "the outbox writer ends the mail";
    wxRemoveFile(init.GetLastOutBoundPath());
  }
}

// Relays break body lines longer than 998 octets, or refuse the mail: such a
// body leaves quoted-printable, and Python's email package reads back the text
// as typed, trailing blanks included. A body whose lines fit keeps its bytes.
TEST_F(SimpleMailerTest, LongBodyLinesLeaveQuotedPrintableAndReadBackAsTyped) {
  std::string umlauts;
  for (int i = 0; i < 700; ++i) umlauts += "\xC3\xA4";
  struct Case {
    std::string body;
    const char* encoding;  // as the mail declares it
  } cases[] = {
      {umlauts, "quoted-printable"},
      {std::string(1500, 'a'), "quoted-printable"},
      {"Short line, blanks after it  \n" + std::string(999, '=') + " \t\nlast line ends in a blank ", "quoted-printable"},
      {"Caf\xC3\xA9 " + std::string(992, 'c') + "\nnext", "8bit"},
      {std::string(998, 'b') + "\nplain", ""},
  };
  wxFileName::Mkdir(CInit().GetInBoxPath().GetPath(), 0700, wxPATH_MKDIR_FULL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    ASSERT_EQ(Send("ann@sat.example", "zoe@shore.example", "Log", c.body.c_str()), wxID_OK);
    CInit init;
    ASSERT_TRUE(init.CreateOutBoundEMail(composer->GetEmail(), 0));
    const wxString path = init.GetLastOutBoundPath();
    const std::string mail = ReadFileBytes(path);
    ExpectMailLines(mail);
    if (std::string(c.encoding) != "quoted-printable") {
      EXPECT_NE(mail.find("\n\n" + c.body + "\n"), std::string::npos) << "the body's bytes as typed";
    }
    const wxString read = env->Path("python-read");
    const std::string script = TALLORA_SOURCE_DIR "/tests/dialogs/read_body.py";
    ASSERT_EQ(RunProgram({"python3", script, PathBytes(path), PathBytes(read)}), 0) << "python3 is needed";
    // The outbox writer ends the mail with a line feed of its own.
    EXPECT_EQ(ReadFileBytes(read), std::string(c.encoding) + "\n" + c.body + "\n\n");
    wxRemoveFile(path);
  }
}

}  // namespace

#include "transfer/OutFilter.h"

#include "core/AppLog.h"
#include "core/Archive.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "localmail/SMTPServer.h"
#include "core/Bytes.h"
#include "support/TestEnv.h"
#include "transfer/FilterWhitelist.h"
#include "transfer/SubAccounts.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {
struct FilterEnv : TestEnv {
  FilterEnv() {
    CRegistry* reg = ctx().GetTheRegistry();
    reg->m_Filt.outcutoffsize = "250";
    reg->m_Misc.allowplusbigmailonsend = true;
    reg->m_Misc.usewhitelistonsend = false;
    reg->m_Gateway.username = "skipper";
    reg->m_Sat.domain = "sat.example";
    reg->m_Agent.AppName = "Tallora";
    CInit init;
    init.AddUser("skipper", "pw");
    wxFileName::Mkdir(Path("OutBox"), 0700, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(Path("tmp"), 0700, wxPATH_MKDIR_FULL);
  }
  CRegistry* reg() { return ctx().GetTheRegistry(); }

  // A mail of exactly `size` bytes.
  wxString Mail(const std::string& headers, size_t size, const wxString& name = "out.Mail") {
    std::string m = headers + "\n";
    if (m.size() < size) m += std::string(size - m.size(), 'x');
    m.resize(size);
    wxString path = Path("OutBox/" + name);
    WriteFileBytes(path, m);
    return path;
  }

  std::vector<wxString> SpoolFiles(const wxString& user) {
    wxArrayString files;
    if (wxDirExists(Path(user))) wxDir::GetAllFiles(Path(user), &files, "*.Mail", wxDIR_FILES);
    return std::vector<wxString>(files.begin(), files.end());
  }
};

void WriteWhitelist(const std::vector<wxString>& entries) {
  CFilterWhitelist w;
  w.GetExpressions().Clear();
  for (const auto& e : entries) w.GetExpressions().Add(e);
  ASSERT_TRUE(w.Write());
}
}  // namespace

TEST(OutFilter, SizeBoundary) {
  struct Case {
    size_t size;
    const char* to;
    bool allowBigMail;
    bool sent;
  } cases[] = {
      {255999, "a@x", true, true},
      {256000, "a@x", true, false},
      {256000, "a+bigmail@x", true, true},
      {256000, "a+bigmail@x", false, false},
      {256000, "a+BIGMAIL@x", true, false},  // the exception is case-sensitive
      {300000, "a@x, b+bigmail@y", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wxString::Format("%zu %s %d", c.size, c.to, c.allowBigMail));
    FilterEnv env;
    env.reg()->m_Misc.allowplusbigmailonsend = c.allowBigMail;
    wxString path = env.Mail(std::string("From: skipper@sat.example\nTo: ") + c.to + "\nSubject: s\n", c.size);
    COutFilter f;
    EXPECT_EQ(f.Filter(path), c.sent);
    EXPECT_EQ(wxFileExists(path), c.sent);
    EXPECT_EQ(env.SpoolFiles("skipper").size(), c.sent ? 0u : 1u);
  }
}

TEST(OutFilter, ForwardPathAndCutoffTexts) {
  FilterEnv env;
  // Forward-Path names the recipients: To is not read.
  wxString path = env.Mail("Forward-Path: <a@x>\nFrom: skipper@sat.example\nTo: b+bigmail@y\n", 300000);
  COutFilter f;
  EXPECT_FALSE(f.Filter(path));
  env.reg()->m_Filt.outcutoffsize = "0";
  path = env.Mail("", 0, "empty.Mail");
  EXPECT_FALSE(f.Filter(path));  // a limit of 0 rejects even an empty mail
  env.reg()->m_Filt.outcutoffsize = "lots";
  path = env.Mail("To: a@x\n", 10, "t.Mail");
  EXPECT_FALSE(f.Filter(path));
  env.reg()->m_Filt.outcutoffsize = "250";
  EXPECT_TRUE(f.Filter(env.Path("OutBox/missing.Mail")));  // unreadable: sent, not lost
}

TEST(OutFilter, Whitelist) {
  struct Case {
    std::vector<wxString> list;
    const char* to;
    bool sent;
  } cases[] = {
      {{}, "a@x", false},
      {{"PARTNER.com"}, "Jo <jo@partner.COM>", true},
      {{"jo@"}, "an@x, jo@y", true},
      {{"x, an"}, "jo@x, an@y", true},  // a substring across two recipients
      {{"other.org"}, "a@x", false},
      {{""}, "a@x", true},  // an empty expression matches everything
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    FilterEnv env;
    env.reg()->m_Misc.usewhitelistonsend = true;
    if (!c.list.empty()) WriteWhitelist(c.list);
    wxString path = env.Mail(std::string("From: skipper@sat.example\nTo: ") + c.to + "\n", 100);
    COutFilter f;
    EXPECT_EQ(f.Filter(path), c.sent);
    EXPECT_EQ(wxFileExists(path), c.sent);
    if (!c.sent) {
      auto files = env.SpoolFiles("skipper");
      ASSERT_EQ(files.size(), 1u);
      EXPECT_NE(ReadFileBytes(files[0]).find("violates e-mail addressing rules"), std::string::npos);
    }
  }
}

TEST(OutFilter, GoldenRejectionNotice) {
  FilterEnv env;
  env.reg()->m_Misc.usewhitelistonsend = true;
  std::string original =
      "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
      "From: Skipper <skipper@sat.example>\r\n"
      "To: jo@hub\r\n"
      "Subject: hello\r\n"
      "Content-Type: multipart/mixed;\r\n"
      "\tboundary=\"b0\"\r\n"
      "\r\n"
      "--b0\r\n"
      "body\r\n"
      "--b0--";
  wxString path = env.Path("OutBox/golden.Mail");
  WriteFileBytes(path, original);
  COutFilter f;
  EXPECT_FALSE(f.Filter(path));
  auto files = env.SpoolFiles("skipper");
  ASSERT_EQ(files.size(), 1u);
  wxString id = wxFileName(files[0]).GetName();
  std::string expected =
      "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
      "From: Skipper <skipper@sat.example>\n"
      "To: Skipper <skipper@sat.example>\n"
      "Subject: Rejected - hello\n"
      "Message-ID: <" + WxToBytes(id) + "@sat.example>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/report; report-type=delivery-status;\n"
      "\tboundary=\"b0=_Tallora-Wireless-Gateway\"\n"
      "\n"
      "This is a MIME-encapsulated message.\n"
      "\n"
      "\n"
      "--b0=_Tallora-Wireless-Gateway\n"
      "Content-Description: Notification\n"
      "Content-Type: text/plain\n"
      "\n"
      "\n"
      "\n"
      "The following message has been rejected by the server because it violates e-mail addressing rules "
      "configured in the program settings.\n"
      "\n"
      "\n"
      "\n"
      "See attachment for original e-mail content. Please refer to the help file for details.\n"
      "\n"
      "\n"
      "------ Original Message Header ------\n"
      "\n"
      "\n"
      "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
      "To: jo@hub\n"
      "Subject: hello\n"
      "\n"
      "--b0=_Tallora-Wireless-Gateway\n"
      "Content-Description: Undelivered Message\n"
      "Content-Type: message/rfc822\n"
      "\n"
      "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
      "From: Skipper <skipper@sat.example>\n"
      "To: jo@hub\n"
      "Subject: hello\n"
      "Content-Type: multipart/mixed;\n"
      "\tboundary=\"b0\"\n"
      "\n"
      "--b0\n"
      "body\n"
      "--b0--\n"
      "\n"
      "--b0=_Tallora-Wireless-Gateway--\n"
      "\n";
  EXPECT_EQ(ReadFileBytes(files[0]), expected);
  wxRegEx name("^[0-9A-F]{8}[0-9A-F]{3,}[0-9A-F]{6}$");
  EXPECT_TRUE(name.Matches(id));
  // Nothing is left behind in the restart folder.
  wxArrayString tmp;
  wxDir::GetAllFiles(env.Path("tmp"), &tmp, "", wxDIR_FILES | wxDIR_HIDDEN);
  EXPECT_TRUE(tmp.empty());
}

TEST(OutFilter, SizeNoticeWithoutContentType) {
  FilterEnv env;
  wxString path = env.Mail("From: skipper@sat.example\nTo: a@x\nSubject: big\n", 256000);
  COutFilter f;
  const wxDateTime before = wxDateTime::Now();
  EXPECT_FALSE(f.Filter(path));
  const wxDateTime after = wxDateTime::Now();
  auto files = env.SpoolFiles("skipper");
  ASSERT_EQ(files.size(), 1u);
  std::string notice = ReadFileBytes(files[0]);
  // The held mail had neither a date nor a MIME header; the notice, a mail of
  // its own, has both: the date of now and the header its boundaries need.
  ASSERT_EQ(notice.compare(0, 6, "Date: "), 0) << notice.substr(0, 80);
  const std::string dateValue = notice.substr(6, notice.find('\n') - 6);
  wxDateTime date;
  ASSERT_TRUE(date.ParseRfc822Date(wxString(dateValue))) << dateValue;
  EXPECT_TRUE(date.IsBetween(before - wxTimeSpan::Seconds(1), after + wxTimeSpan::Seconds(1))) << dateValue;
  EXPECT_EQ(dateValue.substr(dateValue.size() - 6), " +0000");
  const wxString noticeName = wxFileName(files[0]).GetName();
  EXPECT_NE(notice.find("\nSubject: Rejected - big\nMessage-ID: <" + WxToBytes(noticeName) +
                        "@sat.example>\nMIME-Version: 1.0\n"
                        "Content-Type: multipart/report; report-type=delivery-status;\n"
                        "\tboundary=\"=_Tallora-Wireless-Gateway\"\n\nThis is a MIME-encapsulated message.\n\n\n"
                        "--=_Tallora-Wireless-Gateway\nContent-Description: Notification\n"),
            std::string::npos)
      << notice.substr(0, 400);
  // The summary of the held mail's header tells what it had: no date.
  EXPECT_NE(notice.find("------ Original Message Header ------\n\n\nDate: \nTo: a@x\n"), std::string::npos);
  EXPECT_NE(notice.find("Your current filter cutoff size is set to 250 Kb and your e-mail is 250 Kb\n"
                        "You have two options"),
            std::string::npos);
  EXPECT_NE(notice.find("Filter->Configure in the Tallora menu"), std::string::npos);
  EXPECT_NE(notice.find("e.g. jdoe+bigmail@example.com.\n"), std::string::npos);

  env.reg()->m_Misc.allowplusbigmailonsend = false;
  path = env.Mail("From: skipper@sat.example\nTo: a@x\n", 256000, "b.Mail");
  EXPECT_FALSE(f.Filter(path));
  bool found = false;
  for (const auto& file : env.SpoolFiles("skipper"))
    found |= ReadFileBytes(file).find("and your e-mail is 250 Kb\nContact your system administrator for further "
                                      "instruction.\n") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST(OutFilter, NoticeGoesToTheRightSpool) {
  struct Case {
    const char* from;
    bool subAccount;     // skipper+jdoe is a sub-account
    bool listedUser;     // the server configuration lists "Jdoe"
    const char* alias;   // alias of the sender's local name
    const char* spool;   // folder below the data folder
  } cases[] = {
      {"Jo Doe <skipper+jdoe@sat.example>", true, false, "", "skipper/jdoe"},
      {"Jo Doe <jdoe@sat.example>", false, true, "", "jdoe"},
      {"Jo Doe <jdoe@sat.example>", false, false, "mate", "mate"},
      {"Jo Doe <jdoe@sat.example>", false, false, "", "skipper"},
      {"jdoe@sat.example", false, false, "", "skipper"},
      {"no address at all", false, false, "", "skipper"},
      {"Evil <../../etc@x>", false, false, "", "skipper"},
      // The sender is the address the parser reads, never text of a display
      // name or a comment.
      {"\"jo@home.example\" <jdoe@sat.example>", false, true, "", "jdoe"},
      {"\"mate@sat.example\" <skipper+jdoe@sat.example>", true, false, "", "skipper/jdoe"},
      {"jdoe@sat.example (not <mate@sat.example>)", false, true, "mate", "jdoe"},
      {"Jo <jdoe@sat.example>, Mate <mate@sat.example>", false, true, "", "skipper"},
      // Read as a mail reader reads it: a comma in a name, a quoted local part.
      {"Doe, Jo <skipper+jdoe@sat.example>", true, false, "", "skipper/jdoe"},
      {"\"Jo\xC3\xABl\" <skipper+jdoe@sat.example>", true, false, "", "skipper/jdoe"},
      {"\"skipper+jdoe\"@sat.example", true, false, "", "skipper/jdoe"},
      {"Doe, Jo <skipper+jdoe@sat.example>, Mate <mate@sat.example>", true, false, "", "skipper"},
      // The address written again as its name, a "<" never closed, a control
      // byte in the address.
      {"skipper+jdoe@sat.example <skipper+jdoe@sat.example>", true, false, "", "skipper/jdoe"},
      {"Jo Doe <skipper+jdoe@sat.example", true, false, "", "skipper/jdoe"},
      {"skipper+jdoe\x01@sat.example", true, false, "", "skipper"},
      // Text after an address that stands alone leaves it the sender; a list
      // inside one pair of brackets names two senders.
      {"skipper+jdoe@sat.example Jo Doe", true, false, "", "skipper/jdoe"},
      {"skipper+jdoe@sat.example \"Jo\" <>", true, false, "", "skipper/jdoe"},
      {"<skipper+jdoe@sat.example, mate@sat.example>", true, false, "", "skipper"},
      // An account's name in any letter case is that account; a tag that is
      // no account is its local user's, as mail to it is.
      {"Jo Doe <Skipper+JDoe@sat.example>", true, false, "", "skipper/jdoe"},
      {"SKIPPER+JDOE@sat.example", true, false, "", "skipper/jdoe"},
      {"Jo Doe <JDOE@sat.example>", false, true, "", "jdoe"},
      {"Mate <Mate+Galley@sat.example>", false, false, "", "mate"},
      {"Mate <mate+galley@sat.example>", false, false, "", "mate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    FilterEnv env;
    CInit().AddUser("mate", "pw");
    if (c.subAccount) {
      CSubAccounts s;
      ASSERT_TRUE(s.Add("skipper", "jdoe", "pw"));
      ASSERT_TRUE(s.Write());
    }
    WriteFileBytes(env.Path("srv.ini"), "[All]\nUsers=srvusers.ini\nAlias=alias.ini\n");
    WriteFileBytes(env.Path("srvusers.ini"),
                   c.listedUser ? "[User]\nCount=1\nUser0=Jdoe\n" : "[User]\nCount=0\n");
    WriteFileBytes(env.Path("alias.ini"), std::string("[Alias]\njdoe=") + c.alias + "\n");
    CSMTPServer::m_Path = wxFileName(env.Path("srv.ini"));
    wxString path = env.Mail(std::string("From: ") + c.from + "\nTo: a@x\n", 256000);
    COutFilter f;
    EXPECT_FALSE(f.Filter(path));
    EXPECT_EQ(env.SpoolFiles(c.spool).size(), 1u);
    CSMTPServer::m_Path = wxFileName();
  }
}

TEST(OutFilter, FailedNoticeCopyKeepsTheMail) {
  FilterEnv env;
  WriteFileBytes(env.Path("skipper"), "a file where the spool folder belongs");
  wxString path = env.Mail("From: skipper@sat.example\nTo: a@x\n", 256000);
  std::string before = ReadFileBytes(path);
  COutFilter f;
  EXPECT_FALSE(f.Filter(path));  // not sent...
  EXPECT_EQ(ReadFileBytes(path), before);  // ...and not lost
  EXPECT_NE(ReadFileBytes(env.Path("tallora.log")).find("stays in the outbox"), std::string::npos);
  wxArrayString tmp;
  wxDir::GetAllFiles(env.Path("tmp"), &tmp, "", wxDIR_FILES | wxDIR_HIDDEN);
  EXPECT_TRUE(tmp.empty());
  // The next transfer tries again and succeeds.
  wxRemoveFile(env.Path("skipper"));
  EXPECT_FALSE(f.Filter(path));
  EXPECT_FALSE(wxFileExists(path));
  EXPECT_EQ(env.SpoolFiles("skipper").size(), 1u);
}

TEST(OutFilter, NoticeThatCannotBeCreatedLetsTheMailGo) {
  FilterEnv env;
  wxFileName::Rmdir(env.Path("tmp"));
  WriteFileBytes(env.Path("tmp"), "a file where the restart folder belongs");
  wxString path = env.Mail("From: skipper@sat.example\nTo: a@x\n", 256000);
  COutFilter f;
  EXPECT_TRUE(f.Filter(path));
  EXPECT_TRUE(wxFileExists(path));
  EXPECT_NE(ReadFileBytes(env.Path("tallora.log")).find("cannot create the rejection notice"), std::string::npos);
}

// With a sub-account list cut short (the account stored last lost), the
// rejected mail of a sender whose tag the list may have lost stays in the
// outbox, the log saying why, rather than go back to the main user; a sender
// among the accounts read whole, or the main user, gets the notice. Saved
// again, the list brings the notice to the lost account.
TEST(OutFilter, ADamagedSubAccountListSendsNoNoticeItCannotPlace) {
  FilterEnv env;
  {
    CSubAccounts s;
    ASSERT_TRUE(s.Add("skipper", "cook", "c"));
    ASSERT_TRUE(s.Add("skipper", "deck", "d"));
    ASSERT_TRUE(s.Write());
  }
  const wxString list = CSubAccounts().GetSubAccFilePath().GetFullPath();
  const std::string whole = ReadFileBytes(list);
  ASSERT_TRUE(WriteFileBytes(list, whole.substr(0, whole.size() - 3)));
  struct Case {
    const char* from;
    const char* spool;  // null: the mail stays in the outbox
  } cases[] = {
      {"skipper+deck@sat.example", nullptr},
      {"Deck <SKIPPER+Deck@sat.example>", nullptr},
      {"skipper+news@sat.example", nullptr},
      {"skipper+cook@sat.example", "skipper/cook"},
      {"skipper@sat.example", "skipper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    AppLogTruncate();
    wxString path = env.Mail(std::string("From: ") + c.from + "\nTo: a@x\n", 256000);
    const size_t before = env.SpoolFiles("skipper").size();
    COutFilter f;
    EXPECT_FALSE(f.Filter(path));
    if (c.spool) {
      EXPECT_FALSE(wxFileExists(path));
      EXPECT_EQ(env.SpoolFiles(c.spool).size(), 1u);
      ASSERT_TRUE(wxRemoveFile(env.SpoolFiles(c.spool)[0]));
      continue;
    }
    EXPECT_TRUE(wxFileExists(path));
    EXPECT_EQ(env.SpoolFiles("skipper").size(), before);
    EXPECT_TRUE(env.SpoolFiles("skipper/deck").empty());
    const std::string log = ReadFileBytes(env.Path("tallora.log"));
    EXPECT_NE(log.find("out.Mail is neither sent nor rejected: the spool of its sender"), std::string::npos) << log;
    EXPECT_NE(log.find(WxToBytes(list) + ".damaged"), std::string::npos) << log;
    ASSERT_TRUE(wxRemoveFile(path));
  }
  {
    CSubAccounts s;
    s.Read();
    ASSERT_TRUE(s.Add("skipper", "deck", "d"));
    ASSERT_TRUE(s.Write());
  }
  wxString path = env.Mail("From: skipper+deck@sat.example\nTo: a@x\n", 256000);
  COutFilter f;
  EXPECT_FALSE(f.Filter(path));
  EXPECT_FALSE(wxFileExists(path));
  EXPECT_EQ(env.SpoolFiles("skipper/deck").size(), 1u);
}

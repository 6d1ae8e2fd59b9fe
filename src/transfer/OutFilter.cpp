#include "transfer/OutFilter.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/Init.h"
#include "core/MailDate.h"
#include "core/Registry.h"
#include "localmail/DataFile.h"
#include "localmail/RFC822Parser.h"
#include "localmail/SMTPServer.h"
#include "transfer/FilterWhitelist.h"
#include "transfer/SubAccounts.h"

#include <wx/filename.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

const char COutFilter::kBigMailExample[] = "jdoe+bigmail@example.com";

namespace {
const char kTag[] = "COutFilter";

t_Settings Settings() { return GetAppContext().GetTheRegistry()->GetCopy(); }

long long FileLength(const wxString& path) {
  // "cannot be opened" counts as -1: a link, a FIFO or a device among them.
  int fd = OpenRegularFile(path);
  struct stat st;
  bool sized = fd >= 0 && fstat(fd, &st) == 0;
  if (fd >= 0) ::close(fd);
  return sized ? (long long)st.st_size : -1;
}

// The leading decimal number of a text, 0 when it has none.
long long LeadingNumber(const wxString& text) {
  std::string s = MailBytes(text);
  errno = 0;
  long long v = strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE || v < 0) return v < 0 ? 0 : LLONG_MAX / 2048;
  return v;
}
}  // namespace

COutFilter::COutFilter() {}
COutFilter::~COutFilter() {}

bool COutFilter::Filter(const wxString& path) {
  const std::vector<wxString> fields = GetHdrItems({"Forward-Path: ", "To: ", "Cc: "}, path);
  wxString recipients = fields[0];
  if (recipients.empty()) recipients = fields[1] + "," + fields[2];
  return SizeFilter(recipients, path) && WhiteListOutFilter(recipients, path);
}

bool COutFilter::SizeFilter(const wxString& recipients, const wxString& path) {
  t_Settings s = Settings();
  long long length = FileLength(path);
  long long limit = LeadingNumber(s.m_Filt.outcutoffsize);
  if (limit > LLONG_MAX / 2048) limit = LLONG_MAX / 2048;
  limit *= 1024;
  if (length < limit) return true;
  if (s.m_Misc.allowplusbigmailonsend && recipients.Find("+bigmail@") != wxNOT_FOUND) return true;

  wxString text;
  text << "\n" << "\n"
       << "The following message has been rejected by the server because it exceeds the maximum allowed size limit "
       << "for outgoing e-mail.\n\n"
       << wxString::Format("Your current filter cutoff size is set to %s Kb and your e-mail is %d Kb",
                           s.m_Filt.outcutoffsize, (int)(length / 1024))
       << "\n";
  if (s.m_Misc.allowplusbigmailonsend) {
    text << "You have two options should you want to send this e-mail\n"
         << "a) Change the out going filter cutoff size using the Filter->Configure in the "
         << s.m_Agent.AppName << " menu and then resend the original e-mail.\n"
         << "or\n"
         << "b) readdress and send the original e-mail appending '+bigmail' to the user name portion of the email address\n"
         << "e.g. " << kBigMailExample << ".";
  } else {
    text << "Contact your system administrator for further instruction.\n";
  }
  AppLogLine(kTag, 0, wxString::Format("Rejected %s: %d Kb is over the outgoing limit of %s Kb.",
                                       wxFileName(path).GetFullName(), (int)(length / 1024),
                                       s.m_Filt.outcutoffsize));
  return Reject(s, path, text);
}

bool COutFilter::WhiteListOutFilter(const wxString& recipients, const wxString& path) {
  t_Settings s = Settings();
  if (!s.m_Misc.usewhitelistonsend) return true;
  wxString text;
  text << "\n" << "\n"
       << "The following message has been rejected by the server because it violates e-mail addressing rules "
       << "configured in the program settings.\n\n";
  CFilterWhitelist whitelist;
  if (whitelist.Unread()) {
    // A list not read is no empty list: the mail is neither sent nor
    // rejected until a session can read it.
    AppLogLine(kTag, 0, wxString::Format("%s is neither sent nor rejected: the outgoing whitelist %s could not be "
                                         "read, so it stays in the outbox for the next session.",
                                         wxFileName(path).GetFullName(), whitelist.GetFilePath().GetFullPath()));
    return false;
  }
  wxString damaged;
  if (whitelist.Damaged(&damaged)) {
    // Nor is a list lost to damage: the mail waits, and each session says
    // why, until a list is saved again.
    AppLogLine(kTag, 0, wxString::Format("%s is neither sent nor rejected: %s. The list it is to be checked against "
                                         "is not known, so it stays in the outbox until the list is saved again "
                                         "(Options, Settings, Mail Filtering).",
                                         wxFileName(path).GetFullName(), damaged));
    return false;
  }
  if (whitelist.Match(recipients)) return true;
  AppLogLine(kTag, 0, wxString::Format("Rejected %s: recipients not on the outgoing whitelist.",
                                       wxFileName(path).GetFullName()));
  return Reject(s, path, text);
}

bool COutFilter::Reject(const t_Settings& settings, const wxString& path, wxString& explanation) {
  wxString notice;
  {
    CInit init;
    notice = CSMTPServer::mkMailFileName(init.GetTmpPath().GetPath(), 0);
  }
  wxString date = GetDate(path), from = GetFrom(path), to = GetTo(path), subject = GetSubject(path);
  wxString b0;
  wxString type = GetContentType(path, b0);
  wxString boundary = b0 + "=_Tallora-Wireless-Gateway";
  wxString messageId =
      wxString::Format("Message-ID: <%s@%s>", wxFileName(notice).GetName(), settings.m_Sat.domain);

  explanation << "\n\n"
              << "See attachment for original e-mail content. Please refer to the help file for details."
              << "\n\n\n"
              << "------ Original Message Header ------"
              << "\n\n";

  // A mail that cannot be read for its notice cannot be sent either: it stays.
  CMailLineReader in(path);
  if (!in.IsOpened()) {
    AppLogLine(kTag, 0, wxString::Format("ERROR: %s; no rejection notice is made for it, and it is neither sent "
                                         "nor rejected: it stays in the outbox.",
                                         RefusedFileText(path, errno, kMailFileLimit)));
    return false;
  }
  wxString folder = wxFileName(notice).GetPath();
  if (!wxDirExists(folder)) wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  CDataFileWriter out{wxFileName(notice)};
  if (!out.IsOk()) {
    AppLogLine(kTag, 0, wxString::Format("ERROR: cannot create the rejection notice %s; %s is sent.", notice,
                                         wxFileName(path).GetFullName()));
    return true;
  }

  std::string head;
  auto line = [&head](const wxString& l) { head += MailBytes(l) + "\n"; };
  // The notice is a mail of its own: it carries a date and its MIME header
  // even when the held mail had neither, or a mail program shows an undated
  // message of raw boundary lines.
  wxString noticeDate = date;
  if (noticeDate.Strip(wxString::both).empty()) noticeDate = MailDateNowUtc() + " +0000";
  line("Date: " + noticeDate);
  line("From: " + from);
  line("To: " + from);
  line("Subject: Rejected - " + subject);
  line(messageId);
  line("MIME-Version: 1.0");
  line("Content-Type: multipart/report; report-type=delivery-status;");
  line(wxString::Format("\tboundary=\"%s\"", boundary));
  line("");
  line("This is a MIME-encapsulated message.");
  line("");
  line("");
  line("--" + boundary);
  line("Content-Description: Notification");
  line("Content-Type: text/plain");
  line("");
  line(explanation);
  line("Date: " + date);
  line("To: " + to);
  line("Subject: " + subject);
  line("");
  line("--" + boundary);
  line("Content-Description: Undelivered Message");
  line("Content-Type: message/rfc822");
  line("");
  wxOutputStream& os = out.Stream();
  os.Write(head.data(), head.size());
  std::string l;
  while (os.IsOk() && in.ReadLine(l)) {
    l += "\n";
    os.Write(l.data(), l.size());
  }
  std::string tail = "\n--" + MailBytes(boundary) + "--\n\n";
  os.Write(tail.data(), tail.size());
  wxString why;
  if (in.Error()) {
    AppLogLine(kTag, 0, wxString::Format("ERROR: cannot read %s for its rejection notice; it is neither sent nor "
                                         "rejected: it stays in the outbox.",
                                         path));
    return false;
  }
  // A notice that an earlier run left under this name stays: this one takes the next free name.
  if (!out.CommitNew([&] { return CSMTPServer::mkMailFileName(folder, 0); }, &why)) {
    AppLogLine(kTag, 0, wxString::Format("ERROR: rejection notice for %s not written (%s); it is sent.",
                                         wxFileName(path).GetFullName(), why));
    return true;
  }
  notice = out.Target();

  // The sender's local name: the local part of the one mailbox in From,
  // read as a mail reader reads it (never text of a display name or comment;
  // a name with a comma of its own drops no address); without exactly one,
  // the main user. The notice goes to the mailbox that mail for that name
  // reaches, in whatever letter case it is written; to the main user when
  // no local mailbox has the name.
  wxString user = settings.m_Gateway.username;
  const std::vector<rfc822address> senders = ReceivedMailboxes(MailBytes(from));
  if (senders.size() == 1) user = BytesToWx(senders[0].localpart);
  CSubAccounts accounts;
  accounts.Read();
  if (accounts.Unread()) {
    // The notice, which holds the mail, would go to the wrong spool.
    AppLogLine(kTag, 0, wxString::Format("%s is neither sent nor rejected: the sub-account list %s could not be "
                                         "read, so the spool of its sender is not known; it stays in the outbox.",
                                         wxFileName(path).GetFullName(), accounts.GetSubAccFilePath().GetFullPath()));
    wxRemoveFile(notice);
    return false;
  }
  bool known = true;
  wxString target = accounts.LocalMailbox(user.Lower(), &known);
  if (!known) {
    // The sender may be a crew member the damaged list lost: the notice
    // would reach his main user.
    AppLogLine(kTag, 0, wxString::Format("%s is neither sent nor rejected: the spool of its sender %s is not known "
                                         "(%s); it stays in the outbox.",
                                         wxFileName(path).GetFullName(), user, accounts.DamageText()));
    wxRemoveFile(notice);
    return false;
  }
  if (target.empty()) target = settings.m_Gateway.username;

  if (!CSMTPServer::CopyToUserSpool(target, notice)) {
    // The notice did not arrive: keep the mail so that nothing is lost; it is
    // not sent and is filtered again by the next transfer.
    AppLogLine(kTag, 0, wxString::Format("ERROR: rejection notice for %s could not reach the spool of %s; "
                                         "the message stays in the outbox.",
                                         wxFileName(path).GetFullName(), target));
    wxRemoveFile(notice);
    return false;
  }
  if (!wxRemoveFile(path))
    AppLogLine(kTag, 0, wxString::Format("ERROR: cannot delete the rejected message %s.", path));
  wxRemoveFile(notice);
  return false;
}

// Header text both ways, fed any bytes. Received: what the mail lists show is
// one line with no control character, and takes time in proportion to the
// value (libFuzzer's time-out catches the rest); the address reader of
// received mail gives whole mailboxes. Typed: a subject leaves as
// ASCII on lines of at most 76 characters wherever they hold encoded words,
// and reads back as typed; typed addresses are refused, or leave in ASCII on
// such lines and read back as they left, by the whole-list parser and by the
// reader of received mail alike.
#include "FuzzEnv.h"
#include "core/Bytes.h"
#include "core/MailText.h"
#include "localmail/AddressHeader.h"
#include "localmail/RFC822Parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
std::string Unfolded(std::string line) {
  std::string out;
  for (char c : line)
    if (c != '\n') out += c;
  return out;
}

void CheckLines(const std::string& header) {
  size_t start = 0;
  for (;;) {
    size_t end = header.find('\n', start);
    const std::string line = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.find("=?") != std::string::npos && line.size() > 76) abort();
    if (start > 0 && (line.empty() || (line[0] != ' ' && line[0] != '\t'))) abort();
    if (end == std::string::npos) return;
    start = end + 1;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzContext();
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // Received addresses, read element by element, are whole mailboxes.
  for (const rfc822address& a : ReceivedMailboxes(bytes))
    if (a.address != a.localpart + "@" + a.domain || a.domain.empty()) abort();

  const wxString shown = mail_text::DisplayHeader(bytes);
  for (wxUniChar c : shown)
    if (c.GetValue() < 0x20 || (c.GetValue() >= 0x7F && c.GetValue() <= 0x9F)) abort();

  // Typed text is what a text field holds: valid UTF-8 on one line.
  if (!IsValidUtf8(bytes.data(), bytes.size()) || bytes.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return 0;
  const wxString typed = wxString::FromUTF8(bytes.data(), bytes.size());
  // Typed "=?" that no mail program reads as an encoded word stays as it is,
  // on a line as long as it makes, and a run of more blanks than a line
  // holds cannot fold within the limit: only other values are held to it.
  size_t run = 0, longestRun = 0;
  for (char c : bytes) longestRun = std::max(longestRun, run = (c == ' ' || c == '\t') ? run + 1 : 0);
  const bool heldToLimit = bytes.find("=?") == std::string::npos && longestRun < 8;
  const std::string subject = mail_text::Header("Subject", typed);
  if (heldToLimit) CheckLines(subject);
  if (subject == "Subject: " + bytes) {
    if (!mail_text::IsAscii(bytes)) abort();  // text that is not ASCII is always encoded
  } else {
    if (!mail_text::IsAscii(subject)) abort();
    // Read back as a mail program reads it, blanks between words included.
    const wxString back = mail_text::DisplayHeader(Unfolded(subject).substr(9));
    wxString want = typed;
    while (!want.empty() && (want.Last() == ' ' || want.Last() == '\t')) want.RemoveLast();  // dropped at the end
    for (wxString::iterator it = want.begin(); it != want.end(); ++it) {
      const wxUniChar::value_type c = (*it).GetValue();
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) *it = ' ';
    }
    if (back != want) abort();
  }

  // Typed addresses leave in ASCII, and the parser of arriving mail reads
  // back every address as it left, in order.
  std::string to;
  std::vector<std::string> sent;
  if (AddressHeader("To", typed, to, nullptr, &sent)) {
    if (!mail_text::IsAscii(to)) abort();
    if (heldToLimit) CheckLines(to);
    CRFC822Parser parser;
    const ArrayOfRFC822address& back = parser.Parse(BytesToWx(Unfolded(to).substr(4)));
    if (back.GetCount() != sent.size()) abort();
    for (size_t i = 0; i < sent.size(); ++i)
      if (back[i].address != sent[i]) abort();
    // A list read whole is read alike element by element, as received mail
    // is: the same mailboxes, each the end of its route, its local part plain.
    const std::vector<rfc822address> received = ReceivedMailboxes(Unfolded(to).substr(4));
    if (received.size() != sent.size()) abort();
    for (size_t i = 0; i < sent.size(); ++i)
      if (received[i].address != PlainLocalPart(back[i].final_local) + "@" + back[i].final_domain) abort();
    // ASCII as typed: the same parser finds the same addresses in the typed text.
    if (mail_text::IsAscii(bytes)) {
      CRFC822Parser typedParser;
      const ArrayOfRFC822address& typedList = typedParser.Parse(BytesToWx(bytes));
      if (typedList.GetCount() != sent.size()) abort();
      for (size_t i = 0; i < sent.size(); ++i)
        if (typedList[i].address != sent[i]) abort();
    }
  }
  return 0;
}

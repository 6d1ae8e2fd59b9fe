// Address headers (To, From) as a user typed them, made fit to send.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

// Why typed addresses cannot leave.
struct AddressRefusal {
  // True when the text is not an address list at all: some of it belongs to
  // no address, name, comment, group or separator (an address after another
  // without a comma, a quote, bracket or comment left open), so sent as it
  // stands it would lose or change an address.
  bool unreadable = false;
  std::string why;  // UTF-8
};

// "Name: value" for typed addresses, read as the address list they are: every
// address (local part, domain, route, brackets) stays as typed but for a
// domain that is not ASCII, which leaves as its IDNA A-label; a local part
// that is not ASCII cannot leave. A display name or group name that cannot
// stand as it is (not ASCII, or it looks like an encoded word) becomes
// RFC 2047 encoded words as a whole, without its quotes; such a comment keeps
// its parentheses around its encoded words. The line keeps its exact bytes
// when nothing is encoded and it fits a mail's line; else it is folded
// (core/MailText.h), only at blanks between the list's parts, never inside a
// quoted string or an address. `addresses`, when given, receives each address
// as it leaves, in order.
bool AddressHeader(const std::string& name, const wxString& typed, std::string& line,
                   AddressRefusal* refusal = nullptr, std::vector<std::string>* addresses = nullptr);

// Address headers (To, From) as a user typed them, made fit to send.
#pragma once

#include <wx/string.h>

#include <string>

// "Name: value" for typed addresses, read as the address list they are: every
// address (local part, domain, route, brackets) stays exactly as typed; a
// display name or group name that cannot stand as it is (not ASCII, or it
// looks like an encoded word) becomes RFC 2047 encoded words as a whole,
// without its quotes; such a comment keeps its parentheses around its encoded
// words. The line is folded where it holds encoded words (core/MailText.h).
// False, with `why`, when the text is not an address list that can be read
// (a quote, bracket or comment that is not closed): sent as it stands it
// would lose an address.
bool AddressHeader(const std::string& name, const wxString& typed, std::string& line, std::string* why = nullptr);

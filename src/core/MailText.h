// Text that a user typed, as it becomes the text of a mail: always UTF-8, and
// declared, so a mail program shows it as typed. Plain ASCII text keeps the
// exact bytes it always had (typed text itself is Utf8, core/Bytes.h).
// Passwords, ids, tokens and stored forms are not mail text: they keep
// MailBytes (core/Bytes.h).
#pragma once

#include <wx/string.h>
#include <string>

namespace mail_text {

bool IsAscii(const std::string& bytes);

// A header value: unchanged when it is ASCII; else each run of words that are
// not ASCII becomes RFC 2047 encoded words ("=?UTF-8?B?...?="). For an address
// header (`address`) a word that holds an address ("@", "<", ">") is left as
// typed and quotes around a display name are dropped with the encoding.
std::string HeaderValue(const wxString& value, bool address = false);

// The header lines that declare a body of typed text: none for an ASCII body,
// else "MIME-Version: 1.0", "Content-Type: text/plain; charset=UTF-8" and
// "Content-Transfer-Encoding: 8bit", each ended by a line feed.
std::string BodyHeader(const std::string& body);

// The Content-Type value of a text part holding these bytes: "text/plain" for
// ASCII, "text/plain; charset=UTF-8" otherwise.
std::string TextPartType(const std::string& body);

// A header value as a mail program shows it: RFC 2047 encoded words ("B" or
// "Q", in UTF-8, ISO-8859-1 or US-ASCII) decoded, and the blanks between two
// of them dropped; the rest shown as text (UTF-8 where it is, else byte for
// byte). An encoded word in another charset, or one that does not decode,
// stays as it stands.
wxString DisplayHeader(const std::string& bytes);

}  // namespace mail_text

// Text that a user typed, as it becomes the text of a mail: always UTF-8, and
// declared, so a mail program shows it as typed. Plain ASCII text keeps the
// exact bytes it always had (typed text itself is Utf8, core/Bytes.h).
// Passwords, ids, tokens and stored forms are not mail text: they keep
// MailBytes (core/Bytes.h).
#pragma once

#include <wx/string.h>
#include <string>
#include <vector>

namespace mail_text {

// The longest line a mail may hold, without its line end (RFC 5322): relays
// break longer lines or refuse the mail.
const size_t kMaxLineLength = 998;

bool IsAscii(const std::string& bytes);

// A word of typed text that cannot stand in a header as it is: it is not
// ASCII, or a mail program could read it as an encoded word ("=?...?=").
bool NeedsEncoding(const std::string& word);

// One header line built from text that stands as written and typed text that
// travels in RFC 2047 encoded words ("=?UTF-8?B?...?="). A line that holds
// encoded words is folded (a line feed before a blank) so that no line is
// longer than 76 characters; folding only ever inserts a line feed before a
// blank that is there, so unfolding gives back the value (but for blanks
// that end it, which are dropped).
class HeaderLine {
 public:
  explicit HeaderLine(const std::string& name) : m_Name(name) {}
  // ASCII text written as it stands. The caller puts a blank between it and
  // encoded text wherever the header's grammar allows, so the line can fold.
  void Plain(const std::string& ascii) { m_Items.push_back({false, ascii}); }
  // ASCII text that stands as it is and is never folded, blanks and all (a
  // quoted string, an address).
  void Fixed(const std::string& ascii) { m_Items.push_back({false, ascii, true}); }
  // UTF-8 text that becomes one or more encoded words.
  void Encoded(const std::string& utf8) { m_Items.push_back({true, utf8}); }
  // "Name: value", without a line end.
  std::string Text() const;

 private:
  struct Item {
    bool encoded;
    std::string text;
    bool fixed = false;
  };
  std::string m_Name;
  std::vector<Item> m_Items;
};

// "Name: value" for a header of free text (a subject): the value as typed
// when every word can stand as it is and the line fits kMaxLineLength; else
// each run of words that cannot (not ASCII, or longer than any line holds)
// becomes encoded words, and the line is folded.
std::string Header(const std::string& name, const wxString& value);

// The header lines that declare a body of typed text: none for an ASCII body,
// else "MIME-Version: 1.0", "Content-Type: text/plain; charset=UTF-8" and
// "Content-Transfer-Encoding: 8bit", each ended by a line feed.
std::string BodyHeader(const std::string& body);

// A body of typed text as it leaves, with the header lines that declare it:
// as BodyHeader says while every line fits kMaxLineLength, else
// quoted-printable (which gives back every byte, trailing blanks included).
struct Body {
  std::string header;  // lines each ended by a line feed, or none
  std::string text;
};
Body TypedBody(const std::string& text);

// The Content-Type value of a text part holding these bytes: "text/plain" for
// ASCII, "text/plain; charset=UTF-8" otherwise.
std::string TextPartType(const std::string& body);

// A header value as a mail program shows it: RFC 2047 encoded words ("B" or
// "Q", in UTF-8, ISO-8859-1 or US-ASCII) decoded, the blanks between two of
// them dropped, and adjacent words of one charset read as one text (a
// character may be split between them); the rest shown as text (what of it
// is UTF-8, its other bytes byte for byte). In words that declare UTF-8, each
// invalid sequence is shown as U+FFFD. An encoded word in another charset,
// or one that does not decode, stays as it stands. Control characters are
// shown as blanks. Takes time in proportion to the value's length.
wxString DisplayHeader(const std::string& bytes);

}  // namespace mail_text

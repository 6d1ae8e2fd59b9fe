// Lexer for RFC 822 address headers: atoms, specials, quoted strings, domain
// literals; comments, blanks and folded line breaks between tokens vanish.
#pragma once

#include <deque>
#include <iosfwd>
#include <stdexcept>
#include <string>

// The one failure type of the lexer and the parser; thrown by value.
class rfc822_syntax_error : public std::runtime_error {
 public:
  explicit rfc822_syntax_error(const std::string& what) : std::runtime_error(what) {}
};

namespace rfc822 {

struct token {
  // `damaged`: what a received header holds where no token can be read (a
  // quote or bracket never closed, a stray byte); no rule of the parser takes it.
  enum { atom = 0, special = 1, domain_literal = 2, quoted_string = 3, damaged = 4 };
  int type = atom;
  std::string text;  // as it stands in the input, quotes/brackets/backslashes kept
  size_t begin = 0, end = 0;  // where it stands in the input
};

// The tokens of an address-header text, in input order.
std::deque<token> lex(const std::string& text);

// Where a comment stands in the input: from its "(" to after its ")".
struct span {
  size_t begin, end;
};

// The tokens of addresses as a user typed them: UTF-8 (bytes from 0x80) is
// text in atoms, quoted strings and comments, the comments are kept in
// `comments` in input order, and a quote, bracket or comment that is not
// closed, or a character that belongs to no token or comment, is an error.
std::deque<token> lex_typed(const std::string& text, std::deque<span>& comments);

// The tokens of a received address header, read as a mail reader reads it:
// UTF-8 (bytes from 0x80) is text in atoms, quoted strings and comments; a
// line break stands between tokens like a blank; any other byte that belongs
// to no token (a control byte, DEL, ")", "\", "]") is a one-byte `damaged`
// token; a comment left open runs to the end, and a quoted string or domain
// literal that cannot be read becomes one `damaged` token. Never throws.
std::deque<token> lex_received(const std::string& text);

// Skips a comment whose "(" lies just before `from`; returns the position after
// the matching ")" or `end` when the text ends inside the comment.
std::string::const_iterator eat_comment(std::string::const_iterator from,
                                        std::string::const_iterator end);

// Diagnostics: atom('jo'), char('@'), domain-literal('[1.2.3.4]'), quoted-string('"x"').
std::ostream& operator<<(std::ostream& out, const token& t);

}  // namespace rfc822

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
  enum { atom = 0, special = 1, domain_literal = 2, quoted_string = 3 };
  int type = atom;
  std::string text;  // as it stands in the input, quotes/brackets/backslashes kept
};

// The tokens of an address-header text, in input order.
std::deque<token> lex(const std::string& text);

// Skips a comment whose "(" lies just before `from`; returns the position after
// the matching ")" or `end` when the text ends inside the comment.
std::string::const_iterator eat_comment(std::string::const_iterator from,
                                        std::string::const_iterator end);

// Diagnostics: atom('jo'), char('@'), domain-literal('[1.2.3.4]'), quoted-string('"x"').
std::ostream& operator<<(std::ostream& out, const token& t);

}  // namespace rfc822

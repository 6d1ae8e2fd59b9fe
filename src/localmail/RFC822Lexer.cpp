#include "localmail/RFC822Lexer.h"

#include <ostream>

namespace rfc822 {

namespace {

const char kLineBreak[] = "Line break without proper continuation.";
const char kQuotedPair[] = "Incomplete 'quoted-pair'.";
const char kQuotedString[] = "Quoted-string lacks terminating '\"'.";
const char kDomainLiteral[] = "domain-literal lacks terminating ']'.";
const char kCommentChar[] = "Unallowed character in comment.";

bool IsSpecial(unsigned char c) {
  switch (c) {
    case '<': case '>': case '@': case ',': case ';': case ':': case '.':
      return true;
  }
  return false;
}

bool IsAtomChar(unsigned char c) {
  if (c < 0x21 || c > 0x7F) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';':
    case ':': case '\\': case '.': case '[': case ']': case '"':
      return false;
  }
  return true;
}

}  // namespace

std::string::const_iterator eat_comment(std::string::const_iterator from,
                                        std::string::const_iterator end) {
  // Iterative, so a header full of "(" cannot exhaust the stack.
  size_t depth = 1;
  auto p = from;
  while (p != end) {
    unsigned char c = (unsigned char)*p;
    if (c == '(') {
      ++depth;
      ++p;
    } else if (c == ')') {
      ++p;
      if (--depth == 0) return p;
    } else if (c == '\\') {
      ++p;
      if (p == end) throw rfc822_syntax_error(kQuotedPair);
      ++p;
    } else if (c >= 0x80 && c <= 0x9F) {
      throw rfc822_syntax_error(kCommentChar);
    } else {
      ++p;
    }
  }
  return end;
}

std::deque<token> lex(const std::string& text) {
  std::deque<token> out;
  auto p = text.cbegin();
  const auto end = text.cend();
  while (p != end) {
    unsigned char c = (unsigned char)*p;
    if (c == '(') {
      p = eat_comment(p + 1, end);
    } else if (IsAtomChar(c)) {
      token t;
      t.type = token::atom;
      while (p != end && IsAtomChar((unsigned char)*p)) t.text += *p++;
      out.push_back(std::move(t));
    } else if (IsSpecial(c)) {
      out.push_back(token{token::special, std::string(1, (char)c)});
      ++p;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r') {
        ++p;
        if (p == end || *p != '\n') throw rfc822_syntax_error(kLineBreak);
      }
      ++p;  // past the LF
      if (p == end) break;
      if (*p != ' ' && *p != '\t') throw rfc822_syntax_error(kLineBreak);
      while (p != end && (*p == ' ' || *p == '\t')) ++p;
    } else if (c == ' ' || c == '\t') {
      ++p;
    } else if (c == '[' || c == '"') {
      const bool literal = c == '[';
      const char close = literal ? ']' : '"';
      const char* failure = literal ? kDomainLiteral : kQuotedString;
      token t;
      t.type = literal ? token::domain_literal : token::quoted_string;
      t.text += *p++;
      for (;;) {
        if (p == end) throw rfc822_syntax_error(failure);
        unsigned char b = (unsigned char)*p;
        if (b == (unsigned char)close) {
          t.text += *p++;
          break;
        }
        if (b == '\\') {
          t.text += *p++;
          if (p == end) throw rfc822_syntax_error(kQuotedPair);
          t.text += *p++;
          continue;
        }
        if (b >= 0x80 || (literal && b == '[')) throw rfc822_syntax_error(failure);
        t.text += *p++;
      }
      out.push_back(std::move(t));
    } else {
      ++p;  // ")", "\", "]", control bytes and 8-bit bytes between tokens
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const token& t) {
  const char* name = nullptr;
  switch (t.type) {
    case token::atom: name = "atom"; break;
    case token::special: name = "char"; break;
    case token::domain_literal: name = "domain-literal"; break;
    case token::quoted_string: name = "quoted-string"; break;
    default: throw std::logic_error("token type is unknown!");
  }
  return out << name << "('" << t.text << "')";
}

}  // namespace rfc822

#include "localmail/RFC822Lexer.h"

#include <ostream>

namespace rfc822 {

namespace {

const char kLineBreak[] = "Line break without proper continuation.";
const char kQuotedPair[] = "Incomplete 'quoted-pair'.";
const char kQuotedString[] = "Quoted-string lacks terminating '\"'.";
const char kDomainLiteral[] = "domain-literal lacks terminating ']'.";
const char kCommentChar[] = "Unallowed character in comment.";
const char kComment[] = "Comment lacks terminating ')'.";
const char kStray[] = "Character that belongs to no address, name or comment.";

bool IsSpecial(unsigned char c) {
  switch (c) {
    case '<': case '>': case '@': case ',': case ';': case ':': case '.':
      return true;
  }
  return false;
}

bool IsAtomChar(unsigned char c, bool typed) {
  if (c < 0x21 || (c > 0x7F && !typed)) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';':
    case ':': case '\\': case '.': case '[': case ']': case '"':
      return false;
  }
  return true;
}

// A comment whose "(" lies just before `from`; typed text may hold UTF-8.
std::string::const_iterator skip_comment(std::string::const_iterator from, std::string::const_iterator end,
                                         bool typed) {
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
    } else if (c >= 0x80 && c <= 0x9F && !typed) {
      throw rfc822_syntax_error(kCommentChar);
    } else {
      ++p;
    }
  }
  if (typed) throw rfc822_syntax_error(kComment);
  return end;
}

std::deque<token> lex_text(const std::string& text, bool typed, std::deque<span>* comments) {
  std::deque<token> out;
  auto p = text.cbegin();
  const auto end = text.cend();
  auto at = [&](std::string::const_iterator i) { return (size_t)(i - text.cbegin()); };
  while (p != end) {
    unsigned char c = (unsigned char)*p;
    const auto start = p;
    if (c == '(') {
      p = skip_comment(p + 1, end, typed);
      if (comments) comments->push_back({at(start), at(p)});
    } else if (IsAtomChar(c, typed)) {
      token t;
      t.type = token::atom;
      while (p != end && IsAtomChar((unsigned char)*p, typed)) t.text += *p++;
      t.begin = at(start);
      t.end = at(p);
      out.push_back(std::move(t));
    } else if (IsSpecial(c)) {
      ++p;
      out.push_back(token{token::special, std::string(1, (char)c), at(start), at(p)});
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
        if ((b >= 0x80 && !typed) || (literal && b == '[')) throw rfc822_syntax_error(failure);
        t.text += *p++;
      }
      t.begin = at(start);
      t.end = at(p);
      out.push_back(std::move(t));
    } else {
      // ")", "\", "]", control bytes and 8-bit bytes between tokens: a
      // received header goes on; typed text that holds one is no address list.
      if (typed) throw rfc822_syntax_error(kStray);
      ++p;
    }
  }
  return out;
}

}  // namespace

std::string::const_iterator eat_comment(std::string::const_iterator from,
                                        std::string::const_iterator end) {
  return skip_comment(from, end, false);
}

std::deque<token> lex(const std::string& text) { return lex_text(text, false, nullptr); }

std::deque<token> lex_typed(const std::string& text, std::deque<span>& comments) {
  comments.clear();
  return lex_text(text, true, &comments);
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

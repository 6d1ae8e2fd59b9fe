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

// How a text is read: as bytes (only ASCII is text; a stray character goes,
// a broken quote or line throws), as typed (UTF-8 is text; anything that
// belongs to no token throws) or as received (UTF-8 is text; nothing throws).
enum class Reading { kPlain, kTyped, kReceived };

bool Utf8IsText(Reading how) { return how != Reading::kPlain; }

// A comment whose "(" lies just before `from`.
std::string::const_iterator skip_comment(std::string::const_iterator from, std::string::const_iterator end,
                                         Reading how) {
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
      if (p == end) {
        if (how == Reading::kReceived) return end;
        throw rfc822_syntax_error(kQuotedPair);
      }
      ++p;
    } else if (c >= 0x80 && c <= 0x9F && !Utf8IsText(how)) {
      throw rfc822_syntax_error(kCommentChar);
    } else {
      ++p;
    }
  }
  if (how == Reading::kTyped) throw rfc822_syntax_error(kComment);
  return end;
}

std::deque<token> lex_text(const std::string& text, Reading how, std::deque<span>* comments) {
  const bool utf8 = Utf8IsText(how), received = how == Reading::kReceived;
  // Read as typed or received, DEL is a control byte like the others (see
  // below), no text: what leaves typed is read alike when it is received.
  auto atomChar = [&](unsigned char b) { return IsAtomChar(b, utf8) && !(b == 0x7F && how != Reading::kPlain); };
  std::deque<token> out;
  auto p = text.cbegin();
  const auto end = text.cend();
  auto at = [&](std::string::const_iterator i) { return (size_t)(i - text.cbegin()); };
  while (p != end) {
    unsigned char c = (unsigned char)*p;
    const auto start = p;
    if (c == '(') {
      p = skip_comment(p + 1, end, how);
      if (comments) comments->push_back({at(start), at(p)});
    } else if (atomChar(c)) {
      token t;
      t.type = token::atom;
      while (p != end && atomChar((unsigned char)*p)) t.text += *p++;
      t.begin = at(start);
      t.end = at(p);
      out.push_back(std::move(t));
    } else if (IsSpecial(c)) {
      ++p;
      out.push_back(token{token::special, std::string(1, (char)c), at(start), at(p)});
    } else if ((c == '\r' || c == '\n') && !received) {
      if (c == '\r') {
        ++p;
        if (p == end || *p != '\n') throw rfc822_syntax_error(kLineBreak);
      }
      ++p;  // past the LF
      if (p == end) break;
      if (*p != ' ' && *p != '\t') throw rfc822_syntax_error(kLineBreak);
      while (p != end && (*p == ' ' || *p == '\t')) ++p;
    } else if (c == ' ' || c == '\t' || (received && (c == '\r' || c == '\n'))) {
      ++p;
    } else if (c == '[' || c == '"') {
      const bool literal = c == '[';
      const char close = literal ? ']' : '"';
      const char* failure = literal ? kDomainLiteral : kQuotedString;
      token t;
      t.type = literal ? token::domain_literal : token::quoted_string;
      t.text += *p++;
      for (;;) {
        // Received, what cannot be read stays one token no rule takes; an
        // open quote takes the rest of the text, as it does for a mail reader.
        if (p == end) {
          if (!received) throw rfc822_syntax_error(failure);
          t.type = token::damaged;
          break;
        }
        unsigned char b = (unsigned char)*p;
        if (b == (unsigned char)close) {
          t.text += *p++;
          break;
        }
        if (b == '\\') {
          t.text += *p++;
          if (p == end) {
            if (!received) throw rfc822_syntax_error(kQuotedPair);
            t.type = token::damaged;
            break;
          }
          t.text += *p++;
          continue;
        }
        if ((b >= 0x80 && !utf8) || (literal && b == '[')) {
          if (!received) throw rfc822_syntax_error(failure);
          t.type = token::damaged;
          break;
        }
        t.text += *p++;
      }
      t.begin = at(start);
      t.end = at(p);
      out.push_back(std::move(t));
    } else {
      // ")", "\", "]", control bytes and, read as bytes, 8-bit bytes between
      // tokens: typed text that holds one is no address list. Received, such
      // a byte is one `damaged` token: the element that holds it is no
      // mailbox (skipped, "jo\0@hub" would read as "jo@hub"), and the
      // elements around it still count.
      if (how == Reading::kTyped) throw rfc822_syntax_error(kStray);
      ++p;
      if (received) out.push_back(token{token::damaged, std::string(1, (char)c), at(start), at(p)});
    }
  }
  return out;
}

}  // namespace

std::string::const_iterator eat_comment(std::string::const_iterator from,
                                        std::string::const_iterator end) {
  return skip_comment(from, end, Reading::kPlain);
}

std::deque<token> lex(const std::string& text) { return lex_text(text, Reading::kPlain, nullptr); }

std::deque<token> lex_received(const std::string& text) { return lex_text(text, Reading::kReceived, nullptr); }

std::deque<token> lex_typed(const std::string& text, std::deque<span>& comments) {
  comments.clear();
  return lex_text(text, Reading::kTyped, &comments);
}

std::ostream& operator<<(std::ostream& out, const token& t) {
  const char* name = nullptr;
  switch (t.type) {
    case token::atom: name = "atom"; break;
    case token::special: name = "char"; break;
    case token::domain_literal: name = "domain-literal"; break;
    case token::quoted_string: name = "quoted-string"; break;
    case token::damaged: name = "damaged"; break;
    default: throw std::logic_error("token type is unknown!");
  }
  return out << name << "('" << t.text << "')";
}

}  // namespace rfc822

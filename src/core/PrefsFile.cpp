/*
 * Turns preference text into statements the way the program reads it, then edits that text. The
 * Lexer yields one token at a time: punctuation, known words, decoded strings, integers, or an
 * error token that carries its reason and line. Read walks `word ( string , value ) ;` sequences;
 * on a fault it keeps the first reason and skips to the next ';'. ReadValue turns each value into
 * a prefixed form ("b:", "s:", "i:"), so differently written literals compare equal. EditOwnFile
 * and OverrideContrary build a Wanted table from the edits and replace each statement that
 * Wanted::Replacement picks, using the statements' byte offsets.
 */
#include "core/PrefsFile.h"

#include <cstdint>
#include <map>

namespace prefsfile {

namespace {

// End is returned at the end of the text, and again on every later call; Error tokens carry
// `error` and `line`.
enum class Kind { End, Single, Word, String, Int, Error };

// begin and end are byte offsets into the lexed text; Read slices statement and value text with
// them.
struct Token {
  Kind kind = Kind::End;
  char c = 0;           // Single: the character
  std::string text;     // Word: the word; String: the bytes it stands for
  uint64_t number = 0;  // Int
  size_t begin = 0, end = 0;
  const char* error = nullptr;  // Error: why
  int line = 0;                 // Error: where
};

// Only these words make a Word token; any other run of letters and underscores is an "unknown
// keyword" fault. Read accepts only user_pref and lockPref at a statement's start, and ReadValue
// only true and false as values.
const char* const kWords[] = {"pref", "true", "false", "user_pref", "sticky", "locked", "sticky_pref", "lockPref"};

bool IsWordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as 1 to 4 bytes; e.g. 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9. Callers pass at most 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += (char)cp;
  } else if (cp < 0x800) {
    out += (char)(0xC0 | (cp >> 6));
    out += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += (char)(0xE0 | (cp >> 12));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  } else {
    out += (char)(0xF0 | (cp >> 18));
    out += (char)(0x80 | ((cp >> 12) & 0x3F));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  }
}

// The program's tokens, one at a time. The text ends at its first NUL; a
// byte-order mark at its start is no part of it.
class Lexer {
 public:
  // m_s is held by reference, so the text must outlive the Lexer. A byte-order mark is skipped
  // only when it lies wholly before the first NUL.
  explicit Lexer(const std::string& text) : m_s(text) {
    m_n = text.find('\0');
    if (m_n == std::string::npos) m_n = text.size();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0 && m_n >= 3) m_i = 3;
  }

  size_t Length() const { return m_n; }
  int Line() const { return m_line; }

  // Blanks, line ends and comments are consumed and the loop goes on; every other path returns
  // exactly one token. m_line counts from 1.
  Token Next() {
    for (;;) {
      Token t;
      t.begin = m_i;
      if (m_i >= m_n) {
        t.begin = t.end = m_n;
        return t;  // End
      }
      const char c = m_s[m_i];
      switch (c) {
        case '(': case ')': case '+': case ',': case '-': case ';':
          ++m_i;
          t.kind = Kind::Single;
          t.c = c;
          t.end = m_i;
          return t;
        case ' ': case '\t': case '\v': case '\f':
          ++m_i;
          continue;
        case '\n':
          ++m_i;
          ++m_line;
          continue;
        case '\r':
          EndOfLine();
          continue;
        case '#':
          ++m_i;
          LineComment();
          continue;
        case '/': {
          ++m_i;
          const char d = m_i < m_n ? m_s[m_i] : '\0';
          if (d == '/') {
            ++m_i;
            LineComment();
            continue;
          }
          if (d == '*') {
            ++m_i;
            if (BlockComment()) continue;
            return Fault(t, "unterminated /* comment");
          }
          // The character after the slash is taken with it, unless it ends
          // a line (that line end is counted as any other).
          if (d != '\n' && d != '\r' && m_i < m_n) ++m_i;
          return Fault(t, "expected '/' or '*' after '/'");
        }
        case '"': case '\'':
          return Quoted(t, c);
        default:
          break;
      }
      if (IsWordChar(c)) {
        while (m_i < m_n && IsWordChar(m_s[m_i])) ++m_i;
        t.text = m_s.substr(t.begin, m_i - t.begin);
        for (const char* w : kWords)
          if (t.text == w) {
            t.kind = Kind::Word;
            t.end = m_i;
            return t;
          }
        return Fault(t, "unknown keyword");
      }
      // Once the value passes 0xFFFFFFFF it is pinned just above it, so later digits cannot wrap
      // the 64-bit sum; "4294967296" is a fault. Values up to 0xFFFFFFFF pass here, so ReadValue
      // can accept 2147483648 after '-'.
      if (IsDigit(c)) {
        uint64_t v = 0;
        bool over = false;
        while (m_i < m_n && IsDigit(m_s[m_i])) {
          v = v * 10 + (uint64_t)(m_s[m_i] - '0');
          if (v > 0xFFFFFFFFull) {
            over = true;
            v = 0xFFFFFFFFull + 1;
          }
          ++m_i;
        }
        // "123foo" is no number; the word is read again as a token of its own.
        if (m_i < m_n && IsWordChar(m_s[m_i])) return Fault(t, "unexpected character in integer literal");
        if (over) return Fault(t, "integer literal overflowed");
        t.kind = Kind::Int;
        t.number = v;
        t.end = m_i;
        return t;
      }
      ++m_i;
      return Fault(t, "unexpected character");
    }
  }

 private:
  // A line of 0 means the lexer's current line; Quoted passes the line of its first fault instead.
  // end is set to m_i, so the text already consumed is not lexed again.
  Token& Fault(Token& t, const char* why, int line = 0) {
    t.kind = Kind::Error;
    t.error = why;
    t.line = line ? line : m_line;
    t.end = m_i;
    return t;
  }

  // At a '\r': one line end, with a '\n' that follows it.
  void EndOfLine() {
    ++m_i;
    if (m_i < m_n && m_s[m_i] == '\n') ++m_i;
    ++m_line;
  }

  // The line end that closes the comment is consumed and counted here.
  void LineComment() {
    while (m_i < m_n) {
      const char c = m_s[m_i];
      if (c == '\n') {
        ++m_i;
        ++m_line;
        return;
      }
      if (c == '\r') {
        EndOfLine();
        return;
      }
      ++m_i;
    }
  }

  bool BlockComment() {
    while (m_i < m_n) {
      const char c = m_s[m_i];
      if (c == '*' && m_i + 1 < m_n && m_s[m_i + 1] == '/') {
        m_i += 2;
        return true;
      }
      if (c == '\r') {
        EndOfLine();
        continue;
      }
      if (c == '\n') ++m_line;
      ++m_i;
    }
    return false;
  }

  // Up to `digits` hexadecimal digits: the value, or -1 at the first
  // character that is none (which is left to be read again).
  long Hex(int digits) {
    // Digits read before a bad character stay consumed: "\x4g" takes '4', fails at 'g', and 'g' is
    // then read as an ordinary byte of the string.
    long v = 0;
    for (int k = 0; k < digits; ++k) {
      const int d = m_i < m_n ? HexDigit(m_s[m_i]) : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
      ++m_i;
    }
    return v;
  }

  bool Match(char c) {
    if (m_i < m_n && m_s[m_i] == c) {
      ++m_i;
      return true;
    }
    return false;
  }

  // A string literal; a fault inside it is told once the literal has ended,
  // with the line of the first one.
  Token Quoted(Token& t, char quote) {
    ++m_i;
    const char* fault = nullptr;
    int faultLine = 0;
    auto fail = [&](const char* why) {
      if (!fault) {
        fault = why;
        faultLine = m_line;
      }
    };
    std::string bytes;
    for (;;) {
      if (m_i >= m_n) {
        fail("unterminated string literal");
        break;
      }
      const char c = m_s[m_i++];
      if (c == quote) break;
      if (c == '\n') {
        ++m_line;
        bytes += c;
        continue;
      }
      // A CR LF pair counts as one line and is kept in the bytes as written.
      if (c == '\r') {
        ++m_line;
        bytes += c;
        if (Match('\n')) bytes += '\n';
        continue;
      }
      if (c != '\\') {
        bytes += c;
        continue;
      }
      if (m_i >= m_n) {
        // The text ends after the backslash: the literal never closes.
        fail("unexpected escape sequence character after '\\'");
        continue;
      }
      const char e = m_s[m_i];
      if (e == '\n' || e == '\r') {
        // The line end stays to be read as part of the string.
        fail("unexpected escape sequence character after '\\'");
        continue;
      }
      ++m_i;
      switch (e) {
        case '"': case '\'': case '\\':
          bytes += e;
          break;
        case 'n':
          bytes += '\n';
          break;
        case 'r':
          bytes += '\r';
          break;
        case 'x': {
          const long v = Hex(2);
          if (v < 0)
            fail("malformed \\x escape sequence");
          else if (v == 0)
            fail("\\x00 is not allowed");
          else
            bytes += (char)v;
          break;
        }
        case 'u': {
          const long v = Hex(4);
          if (v < 0) {
            fail("malformed \\u escape sequence");
          } else if ((v & 0xFC00) == 0xD800) {
            long low = -1;
            if (Match('\\') && Match('u')) low = Hex(4);
            if (low >= 0 && (low & 0xFC00) == 0xDC00)
              AppendUtf8(bytes, 0x10000 + (((uint32_t)v - 0xD800) << 10) + ((uint32_t)low - 0xDC00));
            else if (low >= 0)
              fail("invalid low surrogate after high surrogate");
            else
              fail("expected low surrogate after high surrogate");
          } else if ((v & 0xFC00) == 0xDC00) {
            fail("expected high surrogate before low surrogate");
          } else if (v == 0) {
            fail("\\u0000 is not allowed");
          } else {
            AppendUtf8(bytes, (uint32_t)v);
          }
          break;
        }
        default:
          fail("unexpected escape sequence character after '\\'");
          break;
      }
    }
    // On a fault, end is already past the closing quote, so Read's skip to ';' starts after the
    // string.
    if (fault) return Fault(t, fault, faultLine);
    t.kind = Kind::String;
    t.text = bytes;
    t.end = m_i;
    return t;
  }

  const std::string& m_s;
  size_t m_n = 0;
  size_t m_i = 0;
  int m_line = 1;
};

bool IsSingle(const Token& t, char c) { return t.kind == Kind::Single && t.c == c; }
bool IsWord(const Token& t, const char* w) { return t.kind == Kind::Word && t.text == w; }

// A value that starts with `t`; false when none does (then `t` is the token
// that showed it, `why` says so).
bool ReadValue(Lexer& lex, Token& t, std::string& value, size_t& end, const char*& why) {
  if (IsWord(t, "true") || IsWord(t, "false")) {
    value = std::string("b:") + (t.text == "true" ? "1" : "0");
    end = t.end;
    return true;
  }
  if (t.kind == Kind::String) {
    value = "s:" + t.text;
    end = t.end;
    return true;
  }
  if (t.kind == Kind::Int) {
    if (t.number > 0x7FFFFFFFull) {
      why = "integer literal overflowed";
      return false;
    }
    value = "i:" + std::to_string(t.number);
    end = t.end;
    return true;
  }
  if (IsSingle(t, '-') || IsSingle(t, '+')) {
    const bool minus = t.c == '-';
    t = lex.Next();
    if (t.kind != Kind::Int) {
      why = minus ? "expected integer literal after '-'" : "expected integer literal after '+'";
      return false;
    }
    if (t.number > (minus ? 0x80000000ull : 0x7FFFFFFFull)) {
      why = "integer literal overflowed";
      return false;
    }
    value = "i:" + std::string(minus && t.number ? "-" : "") + std::to_string(t.number);
    end = t.end;
    return true;
  }
  why = "expected pref value after ','";
  return false;
}

}  // namespace

// Example: in `user_pref(1, 2); user_pref("a", 1);` the fault at 1 is recorded, the skip passes
// the first ';', and statement "a" is still read.
Reading Read(const std::string& text) {
  Reading r;
  Lexer lex(text);
  // For an Error token, the lexer's own reason and line win over the parser's `why`. A ';' inside
  // a string or comment never stops the skip, because those are never Single tokens.
  auto fault = [&](Token t, const char* why) {
    if (r.clean) {
      r.clean = false;
      r.fault = t.kind == Kind::Error ? t.error : why;
      r.faultLine = t.kind == Kind::Error ? t.line : lex.Line();
    }
    // The program reads on after the next ';'.
    while (t.kind != Kind::End && !IsSingle(t, ';')) t = lex.Next();
    return t.kind == Kind::End ? t : lex.Next();
  };
  Token t = lex.Next();
  while (t.kind != Kind::End) {
    Statement s;
    if (IsWord(t, "user_pref")) {
      s.locked = false;
    } else if (IsWord(t, "lockPref")) {
      s.locked = true;
    } else {
      t = fault(t, "expected 'user_pref' at start of pref definition");
      continue;
    }
    // begin is the start of the first word; end, set below, is just past the ';'.
    s.begin = t.begin;
    t = lex.Next();
    if (!IsSingle(t, '(')) {
      t = fault(t, "expected '(' after pref specifier");
      continue;
    }
    t = lex.Next();
    if (t.kind != Kind::String) {
      t = fault(t, "expected pref name after '('");
      continue;
    }
    s.name = t.text;
    t = lex.Next();
    if (!IsSingle(t, ',')) {
      t = fault(t, "expected ',' after pref name");
      continue;
    }
    t = lex.Next();
    // Taken before ReadValue, so for a signed number valueText spans the sign, anything between it
    // and the digits, and the digits.
    const size_t valueBegin = t.begin;
    size_t valueEnd = 0;
    const char* why = nullptr;
    if (!ReadValue(lex, t, s.value, valueEnd, why)) {
      t = fault(t, why);
      continue;
    }
    s.valueText = text.substr(valueBegin, valueEnd - valueBegin);
    t = lex.Next();
    if (!IsSingle(t, ')')) {
      t = fault(t, "expected ')' after pref value");
      continue;
    }
    t = lex.Next();
    if (!IsSingle(t, ';')) {
      t = fault(t, "expected ';' after ')'");
      continue;
    }
    s.end = t.end;
    r.statements.push_back(s);
    t = lex.Next();
  }
  // Length() is shorter than the text only when it holds a NUL. That is reported only when no
  // earlier fault was, because faultLine must stay with the first fault.
  if (r.clean && lex.Length() < text.size()) {
    // What follows a NUL is never read: nothing added after it would be.
    r.clean = false;
    r.fault = "a NUL byte, after which nothing is read";
    r.faultLine = lex.Line();
  }
  return r;
}

// Accepts exactly one value, with only blanks or comments after it and no NUL. For example "+1"
// and "1" both give "i:1", "'a'" gives "s:a", and "1 2" gives an empty string.
std::string Value(const std::string& literal) {
  Lexer lex(literal);
  Token t = lex.Next();
  std::string value;
  size_t end = 0;
  const char* why = nullptr;
  if (!ReadValue(lex, t, value, end, why) || lex.Next().kind != Kind::End || lex.Length() != literal.size())
    return std::string();
  return value;
}

// The two forms differ only by the blank after the comma; the name and the literal go in as given.
std::string ReplacedStatement(const std::string& name, const std::string& literal) {
  return "user_pref(\"" + name + "\", " + literal + ");";
}

std::string AddedStatement(const std::string& name, const std::string& literal) {
  return "user_pref(\"" + name + "\"," + literal + ");";
}

namespace {

// The edits by name, the last value of a name holding, in the order of
// their first mention.
struct Wanted {
  std::vector<std::pair<std::string, std::string>> order;  // name, literal
  std::map<std::string, std::pair<size_t, std::string>> byName;  // name -> index, value
  explicit Wanted(const Edits& edits) {
    for (const auto& e : edits) {
      auto it = byName.find(e.first);
      if (it == byName.end()) {
        byName[e.first] = {order.size(), Value(e.second)};
        order.push_back(e);
      } else {
        order[it->second.first].second = e.second;
        it->second.second = Value(e.second);
      }
    }
  }
  // The literal that replaces s, or null when s sets nothing otherwise.
  const std::string* Replacement(const Statement& s) const {
    auto it = byName.find(s.name);
    if (it == byName.end()) return nullptr;
    // A lock is none of the set-up's: its value holds over any user_pref.
    if (!s.locked && s.value == it->second.second) return nullptr;
    return &order[it->second.first].second;
  }
};

// The text with every contrary statement replaced where it stands.
Edited ReplaceInPlace(const std::string& text, const Reading& reading, const Wanted& wanted) {
  Edited e;
  size_t at = 0;
  for (const Statement& s : reading.statements) {
    const std::string* literal = wanted.Replacement(s);
    if (!literal) continue;
    e.text.append(text, at, s.begin - at);
    e.text += ReplacedStatement(s.name, *literal);
    at = s.end;
    ++e.contrary;
  }
  e.text.append(text, at, std::string::npos);
  e.changed = e.contrary > 0;
  return e;
}

}  // namespace

// Example: `user_pref("a", 2);` with the edit a="1" becomes `user_pref("a", 1);` followed by a
// line end, since a change was made and the text did not end with one.
Edited EditOwnFile(const std::string& text, const Edits& edits) {
  const Wanted wanted(edits);
  const Reading reading = Read(text);
  Edited e;
  if (reading.clean) {
    e = ReplaceInPlace(text, reading, wanted);
  } else {
    // Comments and faulty text are dropped here; every statement taken is written on its own line,
    // replaced or copied byte for byte.
    for (const Statement& s : reading.statements) {
      const std::string* literal = wanted.Replacement(s);
      e.text += literal ? ReplacedStatement(s.name, *literal) : text.substr(s.begin, s.end - s.begin);
      e.text += '\n';
      e.contrary += literal ? 1 : 0;
    }
    e.rewritten = true;
  }
  // Every name some statement sets is skipped here: after replacement, all of a wanted name's
  // statements hold its value, so adding it again is not needed.
  std::map<std::string, bool> set;
  for (const Statement& s : reading.statements) set[s.name] = true;
  std::string added;
  for (const auto& w : wanted.order)
    if (!set.count(w.first)) added += AddedStatement(w.first, w.second) + "\n";
  if (!added.empty() || e.changed) {
    // A last line without its line end (perhaps a // comment) ends first.
    if (!e.text.empty() && e.text.back() != '\n') e.text += '\n';
    e.text += added;
  }
  // Recomputed by comparing texts, because the rebuilt branch never sets it and a replacement can
  // equal the original bytes.
  e.changed = e.text != text;
  e.old = reading;
  return e;
}

// `reading` must be the Reading of this same `text`, since its offsets index into it. Nothing is
// appended, not even a line end.
Edited OverrideContrary(const std::string& text, const Reading& reading, const Edits& edits) {
  Edited e = ReplaceInPlace(text, reading, Wanted(edits));
  e.old = reading;
  return e;
}

}  // namespace prefsfile

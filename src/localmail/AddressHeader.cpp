#include "localmail/AddressHeader.h"

#include "core/Bytes.h"
#include "core/MailText.h"
#include "localmail/RFC822Lexer.h"

#include <algorithm>
#include <vector>

namespace {
using rfc822::token;

bool Is(const token& t, char c) { return t.type == token::special && t.text[0] == c; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsWord(const token& t) { return t.type == token::atom || t.type == token::quoted_string; }

// Which tokens belong to a display name or a group's name: those before a
// "<" or a group's ":", and those before the local part of an address
// written without brackets ("Zoë z@x"). Everything else is address.
std::vector<bool> NameTokens(const std::deque<token>& tokens) {
  std::vector<bool> name(tokens.size(), false);
  auto mark = [&](size_t from, size_t to) { std::fill(name.begin() + from, name.begin() + to, true); };
  // Tokens [start, stop) are an address without brackets: the words and dots
  // just before its "@" are its local part.
  auto plainAddress = [&](size_t start, size_t stop) {
    size_t at = start;
    while (at < stop && !Is(tokens[at], '@')) ++at;
    size_t local = at;
    if (at < stop && local > start && IsWord(tokens[local - 1])) {
      --local;
      while (local >= start + 2 && Is(tokens[local - 1], '.') && IsWord(tokens[local - 2])) local -= 2;
    }
    mark(start, local);
  };
  size_t start = 0;
  bool inBrackets = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const token& t = tokens[i];
    if (inBrackets) {
      if (Is(t, '>')) {
        inBrackets = false;
        start = i + 1;
      }
      continue;
    }
    if (Is(t, '<')) {
      mark(start, i);
      inBrackets = true;
    } else if (Is(t, ':')) {
      mark(start, i);
      start = i + 1;
    } else if (Is(t, ',') || Is(t, ';') || Is(t, '>')) {
      plainAddress(start, i);
      start = i + 1;
    }
  }
  if (!inBrackets) plainAddress(start, tokens.size());
  return name;
}

// A stretch of the typed text that may be replaced by encoded words.
struct Piece {
  size_t begin, end;
  bool comment;
  std::string text;  // what it says: a name without its quotes, a comment without its parentheses
};

// The words of a name with what stands between them, its quoted strings
// without their quotes and backslashes.
std::string NameText(const std::string& bytes, const std::deque<token>& tokens, size_t first, size_t last) {
  std::string text;
  for (size_t k = first; k <= last; ++k) {
    if (k > first) text += bytes.substr(tokens[k - 1].end, tokens[k].begin - tokens[k - 1].end);
    const std::string& t = tokens[k].text;
    if (tokens[k].type != token::quoted_string) {
      text += t;
      continue;
    }
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      if (t[i] == '\\') ++i;
      text += t[i];
    }
  }
  return text;
}
}  // namespace

bool AddressHeader(const std::string& name, const wxString& typed, std::string& line, std::string* why) {
  const std::string bytes = Utf8(typed);
  std::deque<rfc822::span> comments;
  std::deque<token> tokens;
  try {
    tokens = rfc822::lex_typed(bytes, comments);
  } catch (const rfc822_syntax_error& e) {
    if (why) *why = e.what();
    return false;
  }
  // The names, each a run of its tokens that no comment interrupts, and the
  // comments, in the order they stand.
  std::vector<Piece> pieces;
  for (const rfc822::span& c : comments)
    pieces.push_back({c.begin, c.end, true, bytes.substr(c.begin + 1, c.end - c.begin - 2)});
  const std::vector<bool> isName = NameTokens(tokens);
  size_t next = 0;  // the first comment after the token looked at
  for (size_t i = 0; i < tokens.size();) {
    if (!isName[i]) {
      ++i;
      continue;
    }
    size_t last = i;
    while (last + 1 < tokens.size() && isName[last + 1]) {
      while (next < comments.size() && comments[next].begin < tokens[last].end) ++next;
      if (next < comments.size() && comments[next].begin < tokens[last + 1].begin) break;
      ++last;
    }
    pieces.push_back({tokens[i].begin, tokens[last].end, false, NameText(bytes, tokens, i, last)});
    i = last + 1;
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.begin < b.begin; });

  mail_text::HeaderLine header(name);
  size_t pos = 0;     // the typed bytes up to here are handed over
  char last = ' ';    // the last byte handed over
  auto plain = [&](const std::string& text) {
    if (text.empty()) return;
    header.Plain(text);
    last = text.back();
  };
  bool any = false;
  for (const Piece& p : pieces) {
    if (!mail_text::NeedsEncoding(bytes.substr(p.begin, p.end - p.begin))) continue;
    any = true;
    plain(bytes.substr(pos, p.begin - pos));
    // Blanks around encoded words, where the grammar allows them, let the line fold.
    if (!IsBlank(last)) plain(" ");
    if (p.comment) plain("(");
    header.Encoded(p.text);
    last = 'x';
    if (p.comment) plain(")");
    pos = p.end;
    // A separator may stay next to the word, then a blank.
    if (pos < bytes.size() && std::string(",;:").find(bytes[pos]) != std::string::npos) plain(bytes.substr(pos++, 1));
    if (pos < bytes.size() && !IsBlank(bytes[pos])) plain(" ");
  }
  if (!any) {
    line = name + ": " + bytes;
    return true;
  }
  plain(bytes.substr(pos));
  line = header.Text();
  return true;
}

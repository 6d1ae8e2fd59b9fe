#include "localmail/RFC822Parser.h"

#include "core/Bytes.h"

#include <wx/arrimpl.cpp>

#include <algorithm>

WX_DEFINE_OBJARRAY(ArrayOfRFC822address);

using rfc822::token;

namespace {
const char kEnd[] = "Unexpected end of input.";
const char kNeither[] = "Input is neither 'addr_spec' nor 'route_addr'.";
}  // namespace

rfc822parser::rfc822parser(const std::deque<token>& tokens, address_committer* committer)
    : m_tokens(tokens), m_committer(committer) {}

bool rfc822parser::next_is(char special) const {
  return !empty() && front().type == token::special && front().text.size() == 1 &&
         front().text[0] == special;
}

std::string rfc822parser::expect_special(char special, const char* message) {
  if (empty()) throw rfc822_syntax_error(kEnd);
  if (!next_is(special)) throw rfc822_syntax_error(message);
  ++m_pos;
  return std::string(1, special);
}

std::string rfc822parser::expect_type(int type1, int type2, const char* message) {
  if (empty()) throw rfc822_syntax_error(kEnd);
  if (front().type != type1 && front().type != type2) throw rfc822_syntax_error(message);
  return m_tokens[m_pos++].text;
}

size_t rfc822parser::phrase_end() const {
  // A name may hold dots after its first word ("J. Ng <jo@hub>"), as older
  // mail programs write them.
  size_t i = m_pos;
  while (i < m_tokens.size()) {
    const token& t = m_tokens[i];
    const bool word = t.type == token::atom || t.type == token::quoted_string;
    if (!word && !(i > m_pos && t.type == token::special && t.text == ".")) break;
    ++i;
  }
  return i;
}

void rfc822parser::commit(const rfc822address& a) {
  if (m_committer) (*m_committer)(a);
}

void rfc822parser::addresses() {
  // Empty elements between commas, before the first and after the last
  // address are allowed, as RFC 5322's obsolete list syntax allows them.
  for (;;) {
    while (next_is(',')) ++m_pos;
    if (empty()) return;
    address();
    if (!next_is(',')) return;
  }
}

void rfc822parser::address() {
  size_t i = phrase_end();
  if (i >= m_tokens.size()) throw rfc822_syntax_error(kNeither);
  const token& t = m_tokens[i];
  if (t.type == token::special && t.text == ":") {
    m_pos = i;  // the group's name is dropped
    group();
  } else {
    commit(mailbox());
  }
}

void rfc822parser::group() {
  if (!next_is(':')) throw rfc822_syntax_error("Expected a ':'.");
  ++m_pos;
  // A group may have no members ("undisclosed-recipients:;"), and empty
  // elements between commas.
  for (;;) {
    while (next_is(',')) ++m_pos;
    if (empty()) throw rfc822_syntax_error("Missing ';' at end of address group.");
    if (next_is(';')) {
      ++m_pos;
      return;
    }
    commit(mailbox());
    if (!empty() && !next_is(',') && !next_is(';')) throw rfc822_syntax_error("Expected ','.");
  }
}

void rfc822parser::mailboxes() {
  commit(mailbox());
  while (next_is(',')) {
    comma();
    commit(mailbox());
  }
}

rfc822address rfc822parser::mailbox() {
  size_t i = phrase_end();
  if (i >= m_tokens.size()) throw rfc822_syntax_error(kNeither);
  const token& t = m_tokens[i];
  const bool brackets = t.type == token::special && t.text == "<";
  if (brackets) m_pos = i;  // the display name is dropped
  const size_t begin = m_pos;
  rfc822address a = brackets ? route_addr() : addr_spec();
  a.begin = begin;
  a.end = m_pos;
  return a;
}

rfc822address rfc822parser::route_addr() {
  smaller_than();
  if (next_is('@')) {
    rfc822address r = route();
    rfc822address a = addr_spec();
    greater_than();
    const std::string& H = r.domain;
    const std::string& F = r.localpart;
    rfc822address out;
    if (F.empty()) {
      out.address = "<@" + H + ":" + a.address + ">";
      out.localpart = a.address;
    } else {
      out.address = "<@" + H + "," + F + a.address + ">";
      out.localpart = "<" + F + a.address + ">";
    }
    out.domain = H;
    out.final_local = a.localpart;
    out.final_domain = a.domain;
    return out;
  }
  rfc822address a = addr_spec();
  greater_than();
  return a;
}

rfc822address rfc822parser::route() {
  at();
  rfc822address r;
  r.domain = domain();
  std::string& F = r.localpart;
  for (;;) {
    if (empty()) throw rfc822_syntax_error("Expected ':'.");
    if (next_is(':')) {
      if (!F.empty()) F += ":";
      ++m_pos;
      return r;
    }
    comma();
    if (!F.empty()) F += ",";
    F += at();
    F += domain();
  }
}

rfc822address rfc822parser::addr_spec() {
  rfc822address a;
  a.localpart = local_part();
  at();
  a.domain = domain();
  a.address = a.localpart + "@" + a.domain;
  a.final_local = a.localpart;
  a.final_domain = a.domain;
  return a;
}

std::string rfc822parser::local_part() {
  std::string result = word();
  for (;;) {
    size_t saved = m_pos;
    try {
      dot();
      std::string w = word();
      result += "." + w;
    } catch (const rfc822_syntax_error&) {
      m_pos = saved;  // a "." not followed by a word stays unread
      return result;
    }
  }
}

std::string rfc822parser::domain() {
  std::string result = sub_domain();
  for (;;) {
    size_t saved = m_pos;
    try {
      dot();
      std::string s = sub_domain();
      result += "." + s;
    } catch (const rfc822_syntax_error&) {
      m_pos = saved;
      return result;
    }
  }
}

std::string rfc822parser::word() {
  return expect_type(token::atom, token::quoted_string, "Expected 'word'.");
}
std::string rfc822parser::sub_domain() {
  return expect_type(token::atom, token::domain_literal, "Expected 'sub_domain'.");
}
std::string rfc822parser::atom() { return expect_type(token::atom, token::atom, "Expected 'atom'."); }
std::string rfc822parser::domain_ref() { return atom(); }
std::string rfc822parser::quoted_string() {
  return expect_type(token::quoted_string, token::quoted_string, "Expected 'quoted_string'.");
}
std::string rfc822parser::domain_literal() {
  return expect_type(token::domain_literal, token::domain_literal, "Expected 'domain_literal'.");
}

std::string rfc822parser::comma() {
  if (!next_is(',')) throw rfc822_syntax_error("Expected ','.");
  while (next_is(',')) ++m_pos;
  return ",";
}

std::string rfc822parser::at() { return expect_special('@', "Expected '@'."); }
std::string rfc822parser::dot() { return expect_special('.', "Expected '.'."); }
std::string rfc822parser::smaller_than() { return expect_special('<', "Expected '<'."); }
std::string rfc822parser::greater_than() { return expect_special('>', "Expected '>'."); }

// ---------------------------------------------------------------- adapter

CRFC822Parser::CRFC822Parser() {}
CRFC822Parser::~CRFC822Parser() {}

void CRFC822Parser::operator()(const rfc822address& a) { m_List.Add(a); }

ArrayOfRFC822address& CRFC822Parser::Parse(const wxString& text) {
  m_List.Clear();
  try {
    std::string bytes = MailBytes(text);
    size_t nul = bytes.find('\0');
    if (nul != std::string::npos) bytes.resize(nul);
    rfc822parser parser(rfc822::lex(bytes), this);
    parser.addresses();
  } catch (...) {
    // The list holds what was committed before the failure.
  }
  return m_List;
}

bool SoleMailbox(const wxString& text, rfc822address& mailbox) {
  try {
    std::string bytes = MailBytes(text);
    if (bytes.find('\0') != std::string::npos) return false;
    // Read as typed text: a stray character or an open comment is refused
    // rather than skipped, so nothing hides between the parts.
    std::deque<rfc822::span> comments;
    rfc822parser parser(rfc822::lex_typed(bytes, comments), nullptr);
    rfc822address a = parser.mailbox();
    if (!parser.empty() || a.address.empty() || a.address[0] == '<') return false;
    mailbox = a;
    return true;
  } catch (const rfc822_syntax_error&) {
    return false;
  }
}

namespace {
bool IsDotAtomText(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = (unsigned char)text[i];
    if (c == '.') {
      if (text[i - 1] == '.') return false;
      continue;
    }
    // RFC 5322's atext, and UTF-8 as RFC 6531 adds it.
    if (c < 0x21 || c == 0x7F) return false;
    if (c < 0x80 && std::string("()<>[]:;@\\,\"").find((char)c) != std::string::npos) return false;
  }
  return true;
}

bool IsSpecial(const token& t, char special) {
  return t.type == token::special && t.text.size() == 1 && t.text[0] == special;
}

bool IsSeparator(const token& t) { return IsSpecial(t, ',') || IsSpecial(t, ';') || IsSpecial(t, ':'); }
}  // namespace

std::string PlainLocalPart(const std::string& localpart) {
  if (localpart.find('"') == std::string::npos) return localpart;
  std::string text;
  bool quoted = false;
  for (size_t i = 0; i < localpart.size(); ++i) {
    const char c = localpart[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && quoted && i + 1 < localpart.size()) {
      text += localpart[++i];
    } else {
      text += c;
    }
  }
  return !quoted && IsDotAtomText(text) ? text : localpart;
}

namespace {
// Where a source route that begins at `from` (just after a "<") ends: after
// its ":" ("@a,@b:" of "<@a,@b:jo@hub>"), so that its commas and colon stand
// inside the brackets; `from` itself when no whole route begins there.
size_t RouteEnd(const std::deque<token>& tokens, size_t from) {
  size_t k = from;
  const size_t n = tokens.size();
  for (;;) {
    if (k >= n || !IsSpecial(tokens[k], '@')) return from;
    ++k;
    // A domain: sub-domains (atoms or domain literals) between dots.
    for (;;) {
      if (k >= n || (tokens[k].type != token::atom && tokens[k].type != token::domain_literal)) return from;
      ++k;
      if (k >= n || !IsSpecial(tokens[k], '.')) break;
      ++k;
    }
    if (k < n && IsSpecial(tokens[k], ':')) return k + 1;
    if (k >= n || !IsSpecial(tokens[k], ',')) return from;
    while (k < n && IsSpecial(tokens[k], ',')) ++k;
  }
}

bool IsControlByte(const token& t) {
  return t.type == token::damaged && t.text.size() == 1 && ((unsigned char)t.text[0] < 0x20 || t.text[0] == 0x7F);
}

// The address that begins at tokens[from] (just after a "<" when `angle`,
// a source route allowed there) when what stands after it, up to tokens[to],
// is text a mail reader drops: words, a quoted name, a stray ">", ")" or "]",
// an empty "<>", a "<" never closed. Not when that text holds another "@"
// (two addresses side by side: neither is sure) or a control byte, or begins
// with a "." (the domain would be another one). `a.end` is set after the
// address's last token, `a.begin` is left to the caller.
bool AddressBeforeStrayText(const std::deque<token>& tokens, size_t from, size_t to, bool angle,
                            rfc822address& a) {
  size_t after;
  try {
    rfc822parser parser(std::deque<token>(tokens.begin() + from, tokens.begin() + to), nullptr);
    if (angle && from < to && IsSpecial(tokens[from], '@')) parser.route();
    a = parser.addr_spec();
    after = from + parser.position();
    if (angle) {
      // Read again as the angle address it is, so that a route keeps its form.
      std::deque<token> inner(tokens.begin() + from - 1, tokens.begin() + after);
      inner.push_back(token{token::special, ">", 0, 0});
      a = rfc822parser(inner, nullptr).route_addr();
    }
  } catch (const rfc822_syntax_error&) {
    return false;
  }
  if (after < to && IsSpecial(tokens[after], '.')) return false;
  for (size_t k = after; k < to; ++k)
    if (IsSpecial(tokens[k], '@') || IsControlByte(tokens[k])) return false;
  a.end = after;
  return true;
}

const size_t kNoAngle = (size_t)-1;

// The mailbox of the element [begin, end) whose first "<" is tokens[angle]
// (`kNoAngle` for none): the angle address, whatever words stand before or
// after it (a name, the address written again as its own name), a "<" never
// closed ending at the element's end; else the address the element begins
// with.
bool ElementMailbox(const std::deque<token>& tokens, size_t begin, size_t end, size_t angle, rfc822address& a) {
  if (angle != kNoAngle) {
    size_t close = angle + 1;
    while (close < end && !IsSpecial(tokens[close], '>')) ++close;
    if (AddressBeforeStrayText(tokens, angle + 1, close, true, a)) {
      a.begin = angle;
      a.end = std::min(close + 1, end);
      return true;
    }
  }
  if (!AddressBeforeStrayText(tokens, begin, end, false, a)) return false;
  a.begin = begin;
  return true;
}
}  // namespace

std::vector<rfc822address> ReceivedMailboxes(const std::string& value) {
  const std::deque<token> tokens = rfc822::lex_received(value);
  const size_t n = tokens.size();
  std::vector<rfc822address> out;
  // One element of the list, [begin, end), whose first "<" is `angle`; one
  // damaged element drops no other.
  auto read = [&](size_t begin, size_t end, size_t angle) {
    rfc822address a;
    if (!ElementMailbox(tokens, begin, end, angle, a)) return;
    a.localpart = PlainLocalPart(a.final_local);
    a.domain = a.final_domain;
    a.address = a.localpart + "@" + a.domain;
    a.final_local = a.localpart;
    out.push_back(a);
  };
  size_t begin = 0, angle = kNoAngle;
  for (size_t k = 0; k <= n; ++k) {
    if (k < n) {
      if (IsSpecial(tokens[k], '<')) {
        if (angle == kNoAngle) angle = k;
        k = RouteEnd(tokens, k + 1) - 1;
        continue;
      }
      if (!IsSeparator(tokens[k])) continue;
    }
    if (k > begin) read(begin, k, angle);
    begin = k + 1;
    angle = kNoAngle;
  }
  return out;
}

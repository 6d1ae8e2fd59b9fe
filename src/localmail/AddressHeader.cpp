#include "localmail/AddressHeader.h"

#include "core/Bytes.h"
#include "core/MailText.h"
#include "localmail/RFC822Lexer.h"
#include "localmail/RFC822Parser.h"

#include <idn2.h>

#include <algorithm>

namespace {
using rfc822::token;

bool Is(const token& t, char c) { return t.type == token::special && t.text[0] == c; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

class Collector : public rfc822parser::address_committer {
 public:
  void operator()(const rfc822address& a) override { list.push_back(a); }
  std::vector<rfc822address> list;
};

// The mailboxes of the tokens, which must be one address list read to its
// end: the same parser reads the list where it arrives.
std::vector<rfc822address> ReadWhole(const std::deque<token>& tokens) {
  Collector collector;
  rfc822parser parser(tokens, &collector);
  parser.addresses();
  if (!parser.empty()) throw rfc822_syntax_error("Expected ','.");
  return collector.list;
}

// What a token of a list is part of.
enum Role { kSeparator, kName, kLocalPart, kDomain, kAddress };

// A domain label that is not ASCII as its IDNA A-label ("xn--...").
bool ToALabel(std::string& label, std::string& why) {
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(label.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    why = "\"" + label + "\" cannot stand in an international domain name: " + idn2_strerror(rc);
    return false;
  }
  label = out;
  idn2_free(out);
  return true;
}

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

bool Refuse(AddressRefusal* refusal, bool unreadable, const std::string& why) {
  if (refusal) {
    refusal->unreadable = unreadable;
    refusal->why = why;
  }
  return false;
}
}  // namespace

bool AddressHeader(const std::string& name, const wxString& typed, std::string& line, AddressRefusal* refusal,
                   std::vector<std::string>* addresses) {
  const std::string bytes = Utf8(typed);
  std::deque<rfc822::span> comments;
  std::deque<token> tokens;
  std::vector<rfc822address> mailboxes;
  try {
    tokens = rfc822::lex_typed(bytes, comments);
    mailboxes = ReadWhole(tokens);
  } catch (const rfc822_syntax_error& e) {
    return Refuse(refusal, true, e.what());
  }

  // Each token's part, and the address it belongs to.
  std::vector<Role> role(tokens.size(), kSeparator);
  std::vector<long> owner(tokens.size(), -1);
  for (size_t n = 0; n < mailboxes.size(); ++n) {
    bool domain = false;  // after an "@", up to a route's ":"
    for (size_t k = mailboxes[n].begin; k < mailboxes[n].end; ++k) {
      owner[k] = (long)n;
      const token& t = tokens[k];
      if (Is(t, '@')) domain = true;
      if (Is(t, ':')) domain = false;
      role[k] = t.type == token::special ? kAddress : domain ? kDomain : kLocalPart;
    }
  }
  for (size_t k = 0; k < tokens.size(); ++k)
    if (owner[k] < 0 && !Is(tokens[k], ',') && !Is(tokens[k], ';') && !Is(tokens[k], ':')) role[k] = kName;

  // Servers without SMTPUTF8 refuse or mangle addresses that are not ASCII:
  // a domain has an ASCII form, a local part has none.
  bool converted = false;
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (mail_text::IsAscii(tokens[k].text)) continue;
    const std::string address = owner[k] >= 0 ? mailboxes[owner[k]].address : std::string();
    if (role[k] == kLocalPart)
      return Refuse(refusal, false,
                    "The part before \"@\" in " + address + " is not ASCII: mail servers refuse such an address.");
    if (role[k] != kDomain) continue;
    std::string why;
    if (tokens[k].type != token::atom || !ToALabel(tokens[k].text, why))
      return Refuse(refusal, false, "The domain of " + address + " is not ASCII and has no ASCII form" +
                                        (why.empty() ? std::string(".") : ": " + why));
    converted = true;
  }
  if (addresses) {
    addresses->clear();
    for (const rfc822address& a : converted ? ReadWhole(tokens) : mailboxes) addresses->push_back(a.address);
  }

  // The names to encode: each a run of name tokens that no comment interrupts.
  const size_t longest = mail_text::kMaxLineLength - std::min(mail_text::kMaxLineLength, name.size() + 2);
  auto needsEncoding = [&](const std::string& text) {
    return mail_text::NeedsEncoding(text) || text.size() > longest;
  };
  std::vector<size_t> runEnd(tokens.size(), 0);  // for the first token of a run to encode: after its last
  bool any = false;
  size_t nextComment = 0;
  for (size_t i = 0; i < tokens.size();) {
    if (role[i] != kName) {
      ++i;
      continue;
    }
    size_t last = i;
    bool encode = needsEncoding(tokens[i].text);
    while (last + 1 < tokens.size() && role[last + 1] == kName) {
      while (nextComment < comments.size() && comments[nextComment].begin < tokens[last].end) ++nextComment;
      if (nextComment < comments.size() && comments[nextComment].begin < tokens[last + 1].begin) break;
      ++last;
      encode = encode || needsEncoding(tokens[last].text);
    }
    // What stands between the words counts too ("=?" and "?=" apart).
    encode = encode || mail_text::NeedsEncoding(bytes.substr(tokens[i].begin, tokens[last].end - tokens[i].begin));
    if (encode) runEnd[i] = last + 1;
    any = any || encode;
    i = last + 1;
  }
  for (const rfc822::span& c : comments) any = any || needsEncoding(bytes.substr(c.begin, c.end - c.begin));
  if (!any && !converted && name.size() + 2 + bytes.size() <= mail_text::kMaxLineLength) {
    line = name + ": " + bytes;
    return true;
  }

  // The list rebuilt from its parts, with blanks where they let the line fold.
  mail_text::HeaderLine header(name);
  char last = ' ';  // the last byte handed over
  // Where a blank goes in before the next part that has none: after an
  // encoded word (a separator may stay next to it), and after a separator,
  // so that the line can fold there.
  enum { kNoBlank, kBlankUnlessSeparator, kBlank } blank = kNoBlank;
  auto hand = [&](const std::string& text, bool fixed) {
    if (text.empty()) return;
    if (fixed)
      header.Fixed(text);
    else
      header.Plain(text);
    last = text.back();
  };
  // The blank due before a part that starts at `at` (a separator or not).
  auto blankBefore = [&](size_t at, size_t pos, bool separator) {
    if (at == pos && (blank == kBlank || (blank == kBlankUnlessSeparator && !separator))) hand(" ", false);
  };
  auto encoded = [&](const std::string& text, bool comment) {
    if (!IsBlank(last)) hand(" ", false);
    if (comment) hand("(", true);
    header.Encoded(text);
    last = 'x';
    if (comment) hand(")", true);
    blank = kBlankUnlessSeparator;
  };
  size_t pos = 0;      // the typed bytes up to here are handed over
  long previous = -1;  // the last token handed over
  size_t c = 0;        // the next comment
  for (size_t k = 0; k <= tokens.size(); ++k) {
    const size_t begin = k < tokens.size() ? tokens[k].begin : bytes.size();
    // Comments before the token. The blanks around a comment may fold even
    // inside an address: they are no part of it, and a comment in encoded
    // words may need the room.
    for (; c < comments.size() && comments[c].begin < begin; ++c) {
      hand(bytes.substr(pos, comments[c].begin - pos), false);
      blankBefore(comments[c].begin, pos, false);
      blank = kNoBlank;
      const std::string text = bytes.substr(comments[c].begin, comments[c].end - comments[c].begin);
      if (needsEncoding(text))
        encoded(text.substr(1, text.size() - 2), true);
      else
        hand(text, false);
      pos = comments[c].end;
    }
    if (k == tokens.size()) break;
    const token& t = tokens[k];
    const bool separator = role[k] == kSeparator;
    const bool afterComment = c > 0 && comments[c - 1].end == pos;
    const bool inAddress = !afterComment && previous >= 0 && owner[previous] >= 0 && owner[previous] == owner[k];
    hand(bytes.substr(pos, t.begin - pos), inAddress);
    blankBefore(t.begin, pos, separator);
    // A separator right after an encoded word needs a blank after it.
    blank = !separator ? kNoBlank : (blank == kBlankUnlessSeparator && t.begin == pos) ? kBlank : kBlankUnlessSeparator;
    if (runEnd[k] > 0) {
      encoded(NameText(bytes, tokens, k, runEnd[k] - 1), false);
      k = runEnd[k] - 1;
    } else {
      hand(t.text, true);
    }
    pos = tokens[k].end;
    previous = (long)k;
  }
  hand(bytes.substr(pos), false);
  line = header.Text();
  return true;
}

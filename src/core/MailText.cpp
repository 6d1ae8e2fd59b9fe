#include "core/MailText.h"

#include "core/Bytes.h"

#include <wx/base64.h>

#include <strings.h>

#include <algorithm>

namespace mail_text {

namespace {
// Lines that hold encoded words stay within 76 characters. An encoded word
// carries at most 39 bytes: "=?UTF-8?B?", 52 base64 characters and "?=" make
// 64, so "Subject: " and a word, or a blank, a comment's parentheses and a
// word, fit a line.
const size_t kWordBytes = 39;
const size_t kLineLimit = 76;

// Lengths of the UTF-8 sequences that start at each position are kept whole:
// a word never ends inside a character.
size_t CharEnd(const std::string& s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && ((unsigned char)s[j] & 0xC0) == 0x80) ++j;
  return j;
}

// The encoded words of a text, in order.
std::vector<std::string> EncodedWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size()) {
      size_t next = CharEnd(text, end);
      if (next - i > kWordBytes && end > i) break;
      end = next;
    }
    words.push_back("=?UTF-8?B?" + std::string(wxBase64Encode(text.data() + i, end - i).utf8_str()) + "?=");
    i = end;
  }
  return words;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Text split into runs of blanks and runs of other characters, in order.
struct Piece {
  std::string text;
  bool blank;
};
std::vector<Piece> Pieces(const std::string& text) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < text.size();) {
    const bool blank = IsBlank(text[i]);
    size_t j = i;
    while (j < text.size() && IsBlank(text[j]) == blank) ++j;
    pieces.push_back({text.substr(i, j - i), blank});
    i = j;
  }
  return pieces;
}
}  // namespace

bool IsAscii(const std::string& bytes) {
  for (char c : bytes)
    if ((unsigned char)c >= 0x80) return false;
  return true;
}

bool NeedsEncoding(const std::string& word) {
  if (!IsAscii(word)) return true;
  const size_t open = word.find("=?");
  return open != std::string::npos && word.find("?=", open + 2) != std::string::npos;
}

std::string HeaderLine::Text() const {
  // The value as pieces: blanks, where a line may fold, and the text between.
  std::vector<Piece> pieces;
  for (const Item& item : m_Items) {
    if (item.fixed) {
      if (!item.text.empty()) pieces.push_back({item.text, false});
      continue;
    }
    if (!item.encoded) {
      for (Piece& p : Pieces(item.text)) pieces.push_back(std::move(p));
      continue;
    }
    bool first = true;
    for (std::string& word : EncodedWords(item.text)) {
      // The blank between two encoded words is not text.
      if (!first) pieces.push_back({" ", true});
      pieces.push_back({std::move(word), false});
      first = false;
    }
  }
  // Blanks that end a value are no text a reader shows, and could only
  // lengthen its last line.
  while (!pieces.empty() && pieces.back().blank) pieces.pop_back();
  std::string out = m_Name + ": ";
  size_t column = out.size();
  bool lineHasText = true;  // the name: a line may fold at the value's first blanks
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].blank) {
      out += pieces[i].text;
      column += pieces[i].text.size();
      lineHasText = true;
      continue;
    }
    // The text up to the next blank stays on one line.
    size_t next = 0;
    for (size_t k = i + 1; k < pieces.size() && !pieces[k].blank; ++k) next += pieces[k].text.size();
    const std::string& blanks = pieces[i].text;
    if (lineHasText && next > 0 && column + blanks.size() + next > kLineLimit) {
      // The line keeps what blanks it has room for; the next one starts
      // with the others (one, unless there were many).
      const size_t keep = std::min(blanks.size() - 1, kLineLimit > column ? kLineLimit - column : 0);
      out += blanks.substr(0, keep) + '\n' + blanks.substr(keep);
      column = blanks.size() - keep;
      lineHasText = false;
      continue;
    }
    out += blanks;
    column += blanks.size();
  }
  return out;
}

std::string Header(const std::string& name, const wxString& value) {
  const std::string bytes = Utf8(value);
  const std::string whole = name + ": " + bytes;
  const std::vector<Piece> pieces = Pieces(bytes);
  // A word longer than any line can hold is encoded too: encoded words fold.
  const size_t longest = kMaxLineLength - std::min(kMaxLineLength, name.size() + 2);
  auto encodes = [&](const Piece& p) { return !p.blank && (NeedsEncoding(p.text) || p.text.size() > longest); };
  HeaderLine line(name);
  bool any = false;
  for (size_t i = 0; i < pieces.size();) {
    if (!encodes(pieces[i])) {
      line.Plain(pieces[i++].text);
      continue;
    }
    // A run of such words with the blanks between them is one text: blanks
    // between encoded words vanish when they are read.
    size_t last = i;
    for (size_t k = i + 1; k < pieces.size(); ++k) {
      if (pieces[k].blank) continue;
      if (!encodes(pieces[k])) break;
      last = k;
    }
    std::string run;
    for (size_t k = i; k <= last; ++k) run += pieces[k].text;
    line.Encoded(run);
    any = true;
    i = last + 1;
  }
  // A value that needs no encoding keeps its exact bytes while the line fits.
  if (!any && whole.size() <= kMaxLineLength) return whole;
  return line.Text();
}

std::string BodyHeader(const std::string& body) {
  if (IsAscii(body)) return std::string();
  return "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n";
}

std::string TextPartType(const std::string& body) {
  return IsAscii(body) ? "text/plain" : "text/plain; charset=UTF-8";
}

namespace {
bool HasLongLine(const std::string& text) {
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if ((end == std::string::npos ? text.size() : end) - start > kMaxLineLength) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Quoted-printable (RFC 2045): line feeds stay line breaks, other lines are
// cut by soft breaks within 76 characters, and blanks that end a line are
// encoded so that no relay can drop them.
std::string QuotedPrintable(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = (unsigned char)text[i];
    if (c == '\n') {
      out += '\n';
      column = 0;
      continue;
    }
    const bool endsLine = i + 1 == text.size() || text[i + 1] == '\n';
    const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !endsLine);
    std::string piece = literal ? std::string(1, (char)c) : std::string{'=', kHex[c >> 4], kHex[c & 15]};
    // Room for a soft break after the piece, unless the line ends with it.
    if (column + piece.size() > (endsLine ? 76u : 75u)) {
      out += "=\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  }
  return out;
}
}  // namespace

Body TypedBody(const std::string& text) {
  if (!HasLongLine(text)) return {BodyHeader(text), text};
  return {"MIME-Version: 1.0\nContent-Type: " + TextPartType(text) + "\nContent-Transfer-Encoding: quoted-printable\n",
          QuotedPrintable(text)};
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 as mail programs read it in encoded words: the padding may be left
// out. False for any other character, or a lone last character.
bool DecodeBase64(const std::string& text, std::string& raw) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  if (text.size() - end > 2) return false;
  unsigned bits = 0;
  int count = 0;
  for (size_t i = 0; i < end; ++i) {
    int v = Base64Value(text[i]);
    if (v < 0) return false;
    bits = (bits << 6) | (unsigned)v;
    count += 6;
    if (count >= 8) {
      count -= 8;
      raw += (char)((bits >> count) & 0xFF);
    }
  }
  return count < 6;  // six bits left over: a character too many
}

void DecodeQ(const std::string& text, std::string& raw) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      raw += ' ';
    } else if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      raw += (char)(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      raw += text[i];
    }
  }
}

bool EndsToken(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '?'; }

enum Charset { kUnknown, kUtf8, kLatin1 };

struct Word {
  Charset charset = kUnknown;
  std::string raw;
  size_t end = 0;  // position after the word
};

// The encoded word "=?charset?enc?text?=" that starts at `at`. Neither the
// charset nor the text holds a "?" or a blank, so each try looks no further
// than the next "?" or blank: a value is read in time proportional to its
// length, however many "=?" it holds.
bool ReadWord(const std::string& s, size_t at, Word& word) {
  if (s.compare(at, 2, "=?") != 0) return false;
  size_t q1 = at + 2;
  while (q1 < s.size() && !EndsToken(s[q1])) ++q1;
  if (q1 + 2 >= s.size() || s[q1] != '?' || s[q1 + 2] != '?') return false;
  const char enc = s[q1 + 1];
  size_t q3 = q1 + 3;
  while (q3 < s.size() && !EndsToken(s[q3])) ++q3;
  if (q3 + 1 >= s.size() || s[q3] != '?' || s[q3 + 1] != '=') return false;
  // A language tag ("UTF-8*en") does not change the charset.
  std::string cs = s.substr(at + 2, q1 - at - 2);
  cs = cs.substr(0, cs.find('*'));
  if (strcasecmp(cs.c_str(), "UTF-8") == 0)
    word.charset = kUtf8;
  else if (strcasecmp(cs.c_str(), "ISO-8859-1") == 0 || strcasecmp(cs.c_str(), "US-ASCII") == 0)
    word.charset = kLatin1;
  else
    return false;
  const std::string encoded = s.substr(q1 + 3, q3 - q1 - 3);
  word.raw.clear();
  if (enc == 'B' || enc == 'b') {
    if (!DecodeBase64(encoded, word.raw)) return false;
  } else if (enc == 'Q' || enc == 'q') {
    DecodeQ(encoded, word.raw);
  } else {
    return false;
  }
  word.end = q3 + 2;
  return true;
}

// Bytes read as UTF-8: each valid sequence is its character, each invalid
// one U+FFFD (`replace`) or its bytes one for one.
wxString ReadUtf8(const std::string& bytes, bool replace) {
  wxString out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t valid = 0;  // the start of the valid bytes not shown yet
  for (size_t i = 0; i < bytes.size();) {
    size_t invalid;
    const size_t len = Utf8SequenceLength(s + i, bytes.size() - i, invalid);
    if (len > 0) {
      i += len;
      continue;
    }
    out += wxString::FromUTF8(bytes.data() + valid, i - valid);
    if (replace)
      out += wxUniChar(0xFFFD);
    else
      out += BytesToWx(bytes.data() + i, invalid);
    i += invalid;
    valid = i;
  }
  out += wxString::FromUTF8(bytes.data() + valid, bytes.size() - valid);
  return out;
}

wxString Shown(Charset charset, const std::string& raw) {
  return charset == kUtf8 ? ReadUtf8(raw, true) : BytesToWx(raw);
}
}  // namespace

wxString DisplayHeader(const std::string& bytes) {
  wxString out;
  std::string plain;  // bytes since the last encoded word
  std::string raw;    // the decoded bytes of adjacent encoded words of one charset
  Charset charset = kUnknown;
  auto flushWords = [&]() {
    if (charset != kUnknown) out += Shown(charset, raw);
    raw.clear();
    charset = kUnknown;
  };
  Word word;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '=' && ReadWord(bytes, i, word)) {
      // Only blanks since the last encoded word: they are not text.
      const bool adjacent = charset != kUnknown && plain.find_first_not_of(" \t\r\n") == std::string::npos;
      if (!adjacent || word.charset != charset) {
        flushWords();
        if (!adjacent) out += ReadUtf8(plain, false);
      }
      plain.clear();
      charset = word.charset;
      raw += word.raw;
      i = word.end;
      continue;
    }
    if (charset != kUnknown && !IsBlank(bytes[i]) && bytes[i] != '\r' && bytes[i] != '\n') {
      flushWords();
      out += ReadUtf8(plain, false);
      plain.clear();
    }
    plain += bytes[i++];
  }
  flushWords();
  out += ReadUtf8(plain, false);
  // Decoded or not, a header value is one line of text.
  for (wxString::iterator it = out.begin(); it != out.end(); ++it) {
    const wxUniChar::value_type c = (*it).GetValue();
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) *it = ' ';
  }
  return out;
}

}  // namespace mail_text

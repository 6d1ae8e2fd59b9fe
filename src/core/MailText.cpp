#include "core/MailText.h"

#include "core/Bytes.h"

#include <wx/base64.h>

#include <strings.h>

#include <vector>

namespace mail_text {

namespace {
// An encoded word is at most 75 characters: "=?UTF-8?B?" and "?=" leave 63,
// fifteen base64 groups, 45 bytes.
const size_t kWordBytes = 45;

// Lengths of the UTF-8 sequences that start at each position are kept whole:
// a word never ends inside a character.
size_t CharEnd(const std::string& s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && ((unsigned char)s[j] & 0xC0) == 0x80) ++j;
  return j;
}

std::string EncodedWords(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size()) {
      size_t next = CharEnd(text, end);
      if (next - i > kWordBytes && end > i) break;
      end = next;
    }
    if (!out.empty()) out += ' ';  // blanks between encoded words are not text
    out += "=?UTF-8?B?" + std::string(wxBase64Encode(text.data() + i, end - i).utf8_str()) + "?=";
    i = end;
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HoldsAddress(const std::string& word) { return word.find_first_of("@<>") != std::string::npos; }
}  // namespace

bool IsAscii(const std::string& bytes) {
  for (char c : bytes)
    if ((unsigned char)c >= 0x80) return false;
  return true;
}

std::string HeaderValue(const wxString& value, bool address) {
  const std::string bytes = Utf8(value);
  if (IsAscii(bytes)) return bytes;
  // Words and the blanks between them, in order.
  struct Piece {
    std::string text;
    bool blank;
  };
  std::vector<Piece> pieces;
  for (size_t i = 0; i < bytes.size();) {
    bool blank = IsBlank(bytes[i]);
    size_t j = i;
    while (j < bytes.size() && IsBlank(bytes[j]) == blank) ++j;
    pieces.push_back({bytes.substr(i, j - i), blank});
    i = j;
  }
  auto encodes = [&](const Piece& p) { return !p.blank && !IsAscii(p.text) && !(address && HoldsAddress(p.text)); };
  std::string out;
  for (size_t i = 0; i < pieces.size();) {
    if (!encodes(pieces[i])) {
      out += pieces[i++].text;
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
    if (address && run.size() >= 2 && run.front() == '"' && run.back() == '"') run = run.substr(1, run.size() - 2);
    out += EncodedWords(run);
    i = last + 1;
  }
  return out;
}

std::string BodyHeader(const std::string& body) {
  if (IsAscii(body)) return std::string();
  return "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n";
}

std::string TextPartType(const std::string& body) {
  return IsAscii(body) ? "text/plain" : "text/plain; charset=UTF-8";
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text of one encoded word "=?charset?enc?text?=" that starts at `at`;
// `end` receives the position after it. False when there is none there, or
// it does not decode.
bool DecodeWord(const std::string& s, size_t at, size_t& end, wxString& text) {
  if (s.compare(at, 2, "=?") != 0) return false;
  size_t q1 = s.find('?', at + 2);
  if (q1 == std::string::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
  size_t q3 = s.find("?=", q1 + 3);
  if (q3 == std::string::npos) return false;
  const std::string charset = s.substr(at + 2, q1 - at - 2), encoded = s.substr(q1 + 3, q3 - q1 - 3);
  if (encoded.find_first_of(" \t\r\n") != std::string::npos) return false;
  std::string raw;
  const char enc = s[q1 + 1];
  if (enc == 'B' || enc == 'b') {
    size_t bad = 0;
    wxMemoryBuffer b = wxBase64Decode(encoded.data(), encoded.size(), wxBase64DecodeMode_Relaxed, &bad);
    if (b.GetDataLen() == 0 && !encoded.empty()) return false;
    raw.assign(static_cast<const char*>(b.GetData()), b.GetDataLen());
  } else if (enc == 'Q' || enc == 'q') {
    for (size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] == '_') {
        raw += ' ';
      } else if (encoded[i] == '=' && i + 2 < encoded.size() && HexValue(encoded[i + 1]) >= 0 &&
                 HexValue(encoded[i + 2]) >= 0) {
        raw += (char)(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2]));
        i += 2;
      } else {
        raw += encoded[i];
      }
    }
  } else {
    return false;
  }
  // A language tag ("UTF-8*en") does not change the charset.
  const std::string cs = charset.substr(0, charset.find('*'));
  if (strcasecmp(cs.c_str(), "UTF-8") == 0)
    text = TextFromBytes(raw);
  else if (strcasecmp(cs.c_str(), "ISO-8859-1") == 0 || strcasecmp(cs.c_str(), "US-ASCII") == 0)
    text = BytesToWx(raw);
  else
    return false;
  end = q3 + 2;
  return true;
}
}  // namespace

wxString DisplayHeader(const std::string& bytes) {
  wxString out;
  std::string plain;  // bytes not yet shown
  bool afterWord = false;
  for (size_t i = 0; i < bytes.size();) {
    size_t end;
    wxString word;
    if (DecodeWord(bytes, i, end, word)) {
      // Only blanks since the last encoded word: they are not text.
      if (!(afterWord && plain.find_first_not_of(" \t\r\n") == std::string::npos)) out += TextFromBytes(plain);
      plain.clear();
      out += word;
      afterWord = true;
      i = end;
      continue;
    }
    plain += bytes[i++];
    if (!IsBlank(plain.back()) && plain.back() != '\r' && plain.back() != '\n') afterWord = false;
  }
  return out + TextFromBytes(plain);
}

}  // namespace mail_text

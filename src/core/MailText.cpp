#include "core/MailText.h"

#include <wx/base64.h>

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

std::string Utf8(const wxString& text) {
  wxScopedCharBuffer u = text.utf8_str();
  return std::string(u.data(), u.length());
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

}  // namespace mail_text

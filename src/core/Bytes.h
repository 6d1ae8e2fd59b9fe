// Mail, batches, wire lines and scrambled values are bytes. These helpers carry
// them through wxString one byte to one character, never through the locale.
#pragma once

#include <wx/string.h>
#include <string>
#include <utility>
#include <vector>

inline wxString BytesToWx(const std::string& b) { return wxString::From8BitData(b.data(), b.size()); }
inline wxString BytesToWx(const char* p, size_t n) { return wxString::From8BitData(p, n); }
inline std::string WxToBytes(const wxString& s) {
  wxCharBuffer b = s.To8BitData();
  return std::string(b.data(), b.length());
}
// The length of the UTF-8 sequence at the start of `s` (`n` > 0 bytes) when
// it is UTF-8 as RFC 3629 defines it: no overlong form, no surrogate, nothing
// above U+10FFFF; else 0, and `invalid` is the length of the broken sequence
// (its first byte and the bytes after it that still fit it). The toolkit's
// own conversion takes some of these, and a string holding one has no UTF-8
// form at all.
inline size_t Utf8SequenceLength(const unsigned char* s, size_t n, size_t& invalid) {
  const unsigned char c = s[0];
  invalid = 1;
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;       // overlong
    else if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;       // overlong
    else if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;  // a continuation byte, C0/C1 (overlong) or F5 and above
  }
  for (size_t k = 1; k < len; ++k) {
    invalid = k;
    if (k >= n) return 0;
    if (k == 1 ? (s[1] < lo || s[1] > hi) : (s[k] & 0xC0) != 0x80) return 0;
  }
  return len;
}
// True when the bytes are UTF-8 as RFC 3629 defines it.
inline bool IsValidUtf8(const char* p, size_t n) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
  size_t invalid;
  for (size_t i = 0; i < n;) {
    const size_t len = Utf8SequenceLength(s + i, n - i, invalid);
    if (len == 0) return false;
    i += len;
  }
  return true;
}
// Calls `each` with every line of `text`, without its line end: a line ends
// at LF, a CR before the LF goes with it, and a last line that no LF ends
// counts too (text that ends with LF has no empty line after it).
template <class Each>
void SplitLines(const std::string& text, Each each) {
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    size_t end = nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl;
    each(text.substr(pos, end - pos));
    pos = nl + 1;
  }
}
// The lines of `text`, split as above.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  SplitLines(text, [&](std::string line) { lines.push_back(std::move(line)); });
  return lines;
}
// Bytes that may hold blanks, line breaks and any other byte, written in a
// line of a restart file as lower-case hexadecimal, and read back: false when
// `hex` is empty or is no such text.
inline std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
inline bool FromHex(const std::string& hex, std::string& bytes) {
  if (hex.empty() || hex.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char c = hex[k];
      v *= 16;
      if (c >= '0' && c <= '9') v += c - '0';
      else if (c >= 'a' && c <= 'f') v += c - 'a' + 10;
      else return false;
    }
    bytes += (char)v;
  }
  return true;
}
// Text for display or settings: UTF-8 when it is valid UTF-8, else byte for byte.
inline wxString TextFromBytes(const std::string& b) {
  if (IsValidUtf8(b.data(), b.size())) return wxString::FromUTF8(b.data(), b.size());
  return BytesToWx(b);
}
// The UTF-8 bytes of text (typed text, program arguments, wire words).
inline std::string Utf8(const wxString& s) {
  wxScopedCharBuffer u = s.utf8_str();
  return std::string(u.data(), u.length());
}
// Bytes for a mail file built from text: one byte per character when every
// character fits a byte (scrambled tokens, 8-bit mail), else UTF-8.
inline std::string MailBytes(const wxString& s) {
  for (wxUniChar c : s)
    if (c.GetValue() > 0xFF) return Utf8(s);
  return WxToBytes(s);
}

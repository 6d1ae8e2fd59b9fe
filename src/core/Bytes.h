// Mail, batches, wire lines and scrambled values are bytes. These helpers carry
// them through wxString one byte to one character, never through the locale.
#pragma once

#include <wx/string.h>
#include <string>

inline wxString BytesToWx(const std::string& b) { return wxString::From8BitData(b.data(), b.size()); }
inline wxString BytesToWx(const char* p, size_t n) { return wxString::From8BitData(p, n); }
inline std::string WxToBytes(const wxString& s) {
  wxCharBuffer b = s.To8BitData();
  return std::string(b.data(), b.length());
}
// Text for display or settings: UTF-8 when it is valid UTF-8, else byte for byte.
inline wxString TextFromBytes(const std::string& b) {
  wxString s = wxString::FromUTF8(b.data(), b.size());
  if (s.empty() && !b.empty()) s = BytesToWx(b);
  return s;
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

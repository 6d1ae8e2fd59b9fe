// MD5 digests (RFC 1321, through libmd): message ids for the duplicate check
// and the router login.
#pragma once

#include <wx/string.h>
#include <md5.h>
#include <string>

class CMD5 {
 public:
  CMD5();
  virtual ~CMD5() {}

  void Update(const unsigned char* data, size_t count);
  // The string's bytes, one per character (never through the locale).
  void Update(const wxString& text);
  void Update(const std::string& bytes);
  void Finalize();
  void Digest(unsigned char out[16]) const;
  // 32 lower-case hexadecimal digits.
  wxString HexDigest() const;

 private:
  MD5_CTX m_ctx;
  unsigned char m_digest[16];
};

// A small multipart mail builder: one boundary per mail, base64 attachments.
#pragma once

#include <wx/string.h>

#include <string>

class CMIME {
 public:
  CMIME();
  virtual ~CMIME();

  wxString mimehead();
  wxString mimetextbndry();
  // The same for a text part of these bytes: a part that is not ASCII names
  // its character set (typed text is UTF-8).
  wxString mimetextbndry(const std::string& text);
  wxString mime64bndry(const wxString& name);
  // The whole file in base64 followed by "\n\n". Throws -1 (cannot open),
  // -2 (no memory for the file) or -3 (no memory for the encoding).
  wxString mime64encode(const wxString& path);
  wxString mimefooter();
  wxString GetBoundary() const { return m_Boundary; }

  // RFC 2045 base64, a LF after every 76 characters; the out buffer is malloc'ed,
  // NUL-terminated, and freed by the caller. 0, or -1 when memory runs out.
  static int encode_base64(unsigned char* data, long size, unsigned char** out, long* outlen);
  // Skips LF, CR and blanks between groups; stops at limit (-1: none) or when
  // fewer than four characters remain. 0, or -1 when memory runs out.
  static int decode_base64(unsigned char* text, long size, unsigned char** out, long* outlen, long limit);

 private:
  wxString m_Boundary;
};

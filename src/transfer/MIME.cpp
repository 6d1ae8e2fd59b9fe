/*
 * Builds the pieces of one multipart mail around a single boundary that is fixed when the object
 * is made. A caller concatenates them in order: mimehead, a text part from mimetextbndry, then per
 * attachment mime64bndry followed by mime64encode, and mimefooter last. The static base64 coders
 * work on malloc'ed buffers and are also usable alone.
 */
#include "transfer/MIME.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/MailText.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

CMIME::CMIME() {
  time_t now = time(nullptr);
  // A clock value outside int range stamps -1, so a boundary is always formed; objects made in the
  // same second share it.
  int stamp = (now < 0 || now > INT_MAX) ? -1 : (int)now;
  m_Boundary = wxString::Format("tallora-bndry1.%d", stamp);
}

CMIME::~CMIME() {}

wxString CMIME::mimehead() {
  return "MIME-Version: 1.0\n" +
         wxString::Format("Content-type: multipart/mixed; boundary=\"%s\"\n", m_Boundary);
}

wxString CMIME::mimetextbndry() { return mimetextbndry(std::string()); }

wxString CMIME::mimetextbndry(const std::string& text) {
  return wxString::Format("--%s\n", m_Boundary) + "Content-Type: " + mail_text::TextPartType(text) + "\n" +
         "Content-Transfer-Encoding: 8bit\n\n";
}

wxString CMIME::mime64bndry(const wxString& name) {
  return wxString::Format("--%s\n", m_Boundary) +
         wxString::Format("Content-Type: application/octet-stream; name=\"%s\"\n", name) +
         wxString::Format("Content-disposition: attachment; filename=\"%s\"\n", name) +
         "Content-transfer-encoding: base64\n\n";
}

wxString CMIME::mime64encode(const wxString& path) {
  // Never through a link, never waiting on a FIFO; a file beyond the bound
  // (its text would take several times that in memory) is too large to mail.
  std::string bytes;
  // -2 when the read failed with EFBIG, else -1; mime64encode itself reads no more than
  // ReadDataFile returns.
  if (!ReadDataFile(path, bytes, "MIME")) throw errno == EFBIG ? -2 : -1;
  const long size = (long)bytes.size();
  unsigned char* buf = (unsigned char*)&bytes[0];
  unsigned char* enc = nullptr;
  long enclen = 0;
  if (encode_base64(buf, size, &enc, &enclen) != 0) throw -3;
  wxString text = wxString::From8BitData((const char*)enc, enclen);
  free(enc);
  return text + "\n\n";
}

wxString CMIME::mimefooter() { return wxString::Format("--%s--\n", m_Boundary); }

int CMIME::encode_base64(unsigned char* data, long size, unsigned char** out, long* outlen) {
  // Example: 57 bytes gives room 75+0+6=81, while the exact need is 76 characters, one LF and the
  // NUL, 78.
  long room = (long)(size * 1.33);
  room += room / 76 * 2 + 6;
  // The estimate is generous; make sure it is never short for any size.
  long exact = (size + 2) / 3 * 4;
  exact += exact / 76 + 1;
  if (room < exact) room = exact;
  unsigned char* buf = (unsigned char*)malloc(room);
  if (!buf) return -1;
  long o = 0, line = 0;
  for (long i = 0; i < size; i += 3) {
    unsigned v = (unsigned)data[i] << 16;
    if (i + 1 < size) v |= (unsigned)data[i + 1] << 8;
    if (i + 2 < size) v |= data[i + 2];
    // Each group of three bytes gives four characters; a last group of one byte ends in "==", of
    // two bytes in "=".
    buf[o++] = kAlphabet[(v >> 18) & 63];
    buf[o++] = kAlphabet[(v >> 12) & 63];
    buf[o++] = i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    buf[o++] = i + 2 < size ? kAlphabet[v & 63] : '=';
    line += 4;
    // An LF after every 19 groups; a shorter last line gets none here.
    if (line == 76) {
      buf[o++] = '\n';
      line = 0;
    }
  }
  buf[o] = '\0';
  // Should shrinking fail, the larger buffer is handed out unchanged.
  unsigned char* shrunk = (unsigned char*)realloc(buf, o + 1);
  *out = shrunk ? shrunk : buf;
  *outlen = o;
  return 0;
}

int CMIME::decode_base64(unsigned char* text, long size, unsigned char** out, long* outlen, long limit) {
  unsigned char table[256];
  memset(table, 0, sizeof table);
  // Characters outside the alphabet stay mapped to 0 and decode as zero bits.
  for (int i = 0; i < 64; ++i) table[(unsigned char)kAlphabet[i]] = (unsigned char)i;
  unsigned char* buf = (unsigned char*)malloc(size / 4 * 3 + 3);
  if (!buf) return -1;
  long o = 0, i = 0;
  // The limit is checked per group, so up to two bytes beyond it may be written; they are cut
  // below.
  while (limit == -1 || o < limit) {
    while (i < size && (text[i] == '\n' || text[i] == '\r' || text[i] == ' ')) ++i;
    // A trailing group of fewer than four characters is dropped.
    if (size - i < 4) break;
    unsigned char a = table[text[i]], b = table[text[i + 1]], c = table[text[i + 2]], d = table[text[i + 3]];
    buf[o++] = (unsigned char)((a << 2) | (b >> 4));
    if (text[i + 2] != '=') buf[o++] = (unsigned char)((b << 4) | (c >> 2));
    if (text[i + 3] != '=') buf[o++] = (unsigned char)((c << 6) | d);
    i += 4;
  }
  if (limit != -1 && o > limit) o = limit;
  // At least one byte, so an empty result still returns a buffer to free.
  unsigned char* shrunk = (unsigned char*)realloc(buf, o ? o : 1);
  *out = shrunk ? shrunk : buf;
  *outlen = o;
  return 0;
}

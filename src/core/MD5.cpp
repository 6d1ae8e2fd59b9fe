/*
 * Feeds bytes into a libmd MD5 context: construction starts it, each Update adds bytes (a wxString
 * through MailBytes), and Finalize must follow the last Update before Digest or HexDigest reads
 * the result.
 */
#include "core/MD5.h"
#include "core/Bytes.h"

#include <cstring>

CMD5::CMD5() {
  MD5Init(&m_ctx);
  // Until Finalize runs, the digest reads as sixteen zero bytes.
  memset(m_digest, 0, sizeof m_digest);
}

void CMD5::Update(const unsigned char* data, size_t count) { MD5Update(&m_ctx, data, count); }

void CMD5::Update(const std::string& bytes) {
  Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void CMD5::Update(const wxString& text) { Update(MailBytes(text)); }

void CMD5::Finalize() { MD5Final(m_digest, &m_ctx); }

void CMD5::Digest(unsigned char out[16]) const { memcpy(out, m_digest, sizeof m_digest); }

wxString CMD5::HexDigest() const {
  wxString hex;
  for (unsigned char b : m_digest) hex += wxString::Format("%02x", b);
  return hex;
}

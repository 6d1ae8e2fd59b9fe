/*
 * Shared helpers for the mail-client configurators. They turn C strings into wxString, a password
 * into scrambled hex, signature placeholders into the registry's dealer and application names, and
 * a user into an address on the settings' domain. The C-string InitPaths converts its arguments
 * and calls the variant's wxString InitPaths.
 */
#include "clients/MailClientBase.h"

#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/Registry.h"

const char CMailClientBase::kDefaultSignature[] =
    "\n\n\n----\nThis e-mail was delivered via satellite phone using %agent%'s %application% "
    "software.\nPlease be kind and keep your replies short.\n\n";

wxString FromUtf8OrEmpty(const char* s) {
  if (!s) return wxEmptyString;
  wxString w = wxString::FromUTF8(s);
  // Input that is not valid UTF-8 makes FromUTF8 give empty, so non-empty input is then taken byte
  // for byte rather than lost.
  if (w.empty() && *s) w = wxString::From8BitData(s);
  return w;
}

CMailClientBase::CMailClientBase(const wxFileName& iniFile) : CIniBase(iniFile) {}
CMailClientBase::~CMailClientBase() {}

void CMailClientBase::InitPaths(const char* program, const char* user, const char* fullName,
                                const char* appName) {
  InitPaths(FromUtf8OrEmpty(program), FromUtf8OrEmpty(user), FromUtf8OrEmpty(fullName),
            FromUtf8OrEmpty(appName));
}

wxString CMailClientBase::ScrambledHex(const wxString& password, size_t* byteCount) {
  std::string clear = MailBytes(password);
  std::string scrambled = WxToBytes(Process(BytesToWx(clear)));
  wxString hex;
  // Each byte gives two lower-case digits, so bytes 0x0A 0xFF give "0aff".
  for (unsigned char c : scrambled) hex += wxString::Format("%02x", (unsigned)c);
  if (byteCount) *byteCount = scrambled.size();
  return hex;
}

wxString CMailClientBase::ExpandSignature(const wxString& signature) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  wxString s = signature;
  s.Replace("%agent%", reg->m_Agent.Tier1Dealer);
  s.Replace("%application%", reg->m_Agent.AppName);
  return s;
}

wxString CMailClientBase::AccountAddress(const wxString& user) {
  return wxString::Format("%s@%s", user, GetAppContext().GetTheRegistry()->m_Sat.domain);
}

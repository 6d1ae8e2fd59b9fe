#include "core/Scrambler.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/IniBase.h"

#include <wx/filename.h>

// 59 bytes; shared with the provider's server.
const char CPasswordScrambler::kBuiltInKey[] =
    "Tq7#vLw2!pZ9xK4$mN8&rB3*eJ6@hD1^gF5%cS0(yU2)aW7+oI9=tE4_kRz";

wxString CPasswordScrambler::Key() {
  const wxFileName& ini = GetAppContext().m_IniPath;
  if (ini.IsOk() && ini.FileExists()) {
    CIniBase file(ini);
    wxString key = file.GetString("All", "ScramblerKey", "", 0);
    if (!key.empty()) return key;
  }
  return wxString::FromAscii(kBuiltInKey);
}

wxString CPasswordScrambler::Process(const wxString& in) {
  wxString setting = Key();
  std::string key = WxToBytes(setting);
  // A key with characters beyond one byte each has no byte form (and would
  // leave nothing to combine with): it cannot serve, the built-in one does.
  if (key.empty()) {
    AppLogLine(wxEmptyString, 0,
               "The [All] ScramblerKey setting holds characters that are not single bytes; the built-in key is used.");
    key = kBuiltInKey;
  }
  std::string bytes = WxToBytes(in);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(bytes[i] ^ key[i % key.size()]);
  return BytesToWx(bytes);
}

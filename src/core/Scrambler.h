// The program's reversible password scrambler: a repeating-key XOR. The key is
// shared with the provider's server; its built-in value is the default of the
// "Tallora.Ini" setting [All] ScramblerKey, so it can be changed without a rebuild.
#pragma once

#include <wx/string.h>

class CPasswordScrambler {
 public:
  // Every character (one byte, see Bytes.h) XOR the key byte at the same
  // position modulo the key's length. Applying it twice gives the input back.
  static wxString Process(const wxString& in);
  static wxString UnProcess(const wxString& in) { return Process(in); }
  // The key in force (the setting, else the built-in value).
  static wxString Key();
  static const char kBuiltInKey[];
};

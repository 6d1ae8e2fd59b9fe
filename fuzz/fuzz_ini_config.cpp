// The toolkit's configuration object against the project's INI reader: for
// any bytes of an INI file or the settings file, the configuration holds
// exactly the entries the reader reads (the last of a name given twice), by
// the same paths and with the same values, and its text written back reads
// as the same entries again; or the bytes are refused and it holds nothing.
// The toolkit names every entry as the reader does (no name read as a mark of
// its own: "!" first, a "/" path, a byte-order mark dropped).
// Both styles: values as they stand (the data folder's INI files) and
// values escaped (the settings file).
#include "FuzzEnv.h"

#include "core/IniBase.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {
std::map<wxString, wxString> ReaderEntries(const std::string& bytes, bool escaped) {
  std::vector<size_t> unreadable;
  std::map<wxString, wxString> out;
  for (const IniEntry& e : ReadIniText(bytes, escaped, unreadable))
    out[(e.section.empty() ? wxString() : "/" + e.section) + "/" + e.name] = e.value;
  return out;
}

void Check(const std::string& bytes, long style) {
  const bool escaped = !(style & wxCONFIG_USE_NO_ESCAPE_CHARACTERS);
  CConfigCopy config(bytes, style);
  if (!config.IsWhole()) return;  // nothing handed over: no memory or no /proc
  config.SetExpandEnvVars(false);
  if (!config.Refused().empty()) {
    if (config.GetNumberOfEntries(true) != 0 || config.GetNumberOfGroups(true) != 0) __builtin_trap();
    return;
  }
  const std::map<wxString, wxString> ours = ReaderEntries(bytes, escaped);
  if (config.GetNumberOfEntries(true) != ours.size()) __builtin_trap();
  // The toolkit's own entries, by the names it gives them, are ours: none
  // read under another name (a mark of its own dropped, a path followed).
  std::vector<wxString> groups(1, wxString());
  for (size_t i = 0; i < groups.size(); ++i) {
    config.SetPath(groups[i].empty() ? wxString("/") : groups[i]);
    wxString name;
    long index;
    for (bool more = config.GetFirstEntry(name, index); more; more = config.GetNextEntry(name, index))
      if (!ours.count(groups[i] + "/" + name)) __builtin_trap();
    for (bool more = config.GetFirstGroup(name, index); more; more = config.GetNextGroup(name, index))
      groups.push_back(groups[i] + "/" + name);
  }
  config.SetPath("/");
  for (const auto& entry : ours) {
    wxString value;
    if (!config.Read(entry.first, &value) || value != entry.second) __builtin_trap();
  }
  // Written back, the file reads as it did: nothing is lost on a save.
  std::string again;
  if (!ConfigText(config, again)) __builtin_trap();
  if (ReaderEntries(again, escaped) != ours) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzContext();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes, wxCONFIG_USE_NO_ESCAPE_CHARACTERS);
  Check(bytes, 0);
  return 0;
}

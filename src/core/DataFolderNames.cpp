#include "core/DataFolderNames.h"

#include "core/AppContext.h"
#include "core/Init.h"

namespace data_folder {

wxArrayString NamesInUse(CInit* init) {
  wxArrayString taken;
  for (const char* fixed : kFixedNames) taken.Add(fixed);
  if (!init || GetAppContext().m_IniPath.GetFullPath().empty()) {
    for (const IniNamed& n : kIniNames) taken.Add(n.def);
    return taken;
  }
  for (const IniNamed& n : kIniNames) {
    const wxString given = init->GetString(n.section, n.key, "", 256).AfterLast('/');
    taken.Add(given.empty() ? wxString(n.def) : given);
  }
  // The folders as the program uses them (a name it does not take falls back).
  taken.Add(init->GetTmpPath().GetDirs().Last());
  taken.Add(init->GetInBoxPath().GetDirs().Last());
  return taken;
}

bool TakesANameInUse(const wxString& name, const wxArrayString& inUse) {
  // The hidden temporary names of the writers begin with ".".
  wxString plain = name;
  while (plain.StartsWith(".")) plain.Remove(0, 1);
  for (const wxString& t : inUse) {
    if (t.empty()) continue;
    if (plain.CmpNoCase(t) == 0 || plain.Lower().StartsWith(t.Lower() + ".")) return true;
  }
  return false;
}

}  // namespace data_folder

// A user's spool is the folder of its name in the data folder: one named like
// the restart folder would have its mail purged with the restart files, one
// named like the outbox would mix it with the outgoing mail, one named like a
// file of the data folder (its log, the usage log) would take that file's
// place or never be made.
bool NamesADataFolder(const wxString& name) {
  using namespace data_folder;
  if (GetAppContext().m_IniPath.GetFullPath().empty()) return TakesANameInUse(name, NamesInUse(nullptr));
  CInit init;
  return TakesANameInUse(name, NamesInUse(&init));
}

#include "core/Platform.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/filefn.h>
#include <sys/stat.h>

bool wxCopyDir(const wxString& source, const wxString& target) {
  if (source.empty() || target.empty()) return false;
  wxString from = wxFileName::DirName(source).GetPath();
  wxString to = wxFileName::DirName(target).GetPath();
  if (!wxDirExists(from)) return false;
  if (!wxDirExists(to) && !wxFileName::Mkdir(to, 0777, wxPATH_MKDIR_FULL)) return false;

  wxDir dir(from);
  if (!dir.IsOpened()) return false;
  bool ok = true;
  wxString name;
  for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); more;
       more = dir.GetNext(&name)) {
    wxString src = from + wxFILE_SEP_PATH + name;
    wxString dst = to + wxFILE_SEP_PATH + name;
    struct stat st;
    if (lstat(src.fn_str(), &st) != 0) {
      ok = false;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link into a folder could loop: copy only what a link to a file names.
      struct stat target_st;
      if (stat(src.fn_str(), &target_st) != 0 || !S_ISREG(target_st.st_mode)) continue;
      ok = wxCopyFile(src, dst, true) && ok;
    } else if (S_ISDIR(st.st_mode)) {
      ok = wxCopyDir(src, dst) && ok;
    } else if (S_ISREG(st.st_mode)) {
      ok = wxCopyFile(src, dst, true) && ok;
    }
  }
  return ok;
}

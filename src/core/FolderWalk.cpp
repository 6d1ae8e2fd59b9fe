#include "core/FolderWalk.h"

#include <wx/filefn.h>
#include <wx/filename.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Visit = std::function<bool(const wxString&, FolderEntry)>;

FolderEntry KindOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return FolderEntry::Link;
  if (S_ISDIR(st.st_mode)) return FolderEntry::Folder;
  if (S_ISREG(st.st_mode)) return FolderEntry::File;
  return FolderEntry::Other;
}

bool MatchingFile(const wxString& path, FolderEntry kind, const wxString& mask) {
  return kind == FolderEntry::File && (mask.empty() || wxMatchWild(mask, path.AfterLast(wxFILE_SEP_PATH), false));
}

// Walks the folder open at fd (which it closes): its names are all read before
// any is visited, and one descriptor per level of the walk is open. False: the
// visitor ended the walk.
bool WalkOpen(int fd, const wxString& prefix, const Visit& visit, bool recursive) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return true;
  }
  std::vector<std::pair<std::string, FolderEntry>> entries;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // The entry itself, never what a link names.
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.emplace_back(name, KindOf(st));
  }
  // Subfolders first, as the toolkit's walk has them; each in name order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const bool aFolder = a.second == FolderEntry::Folder, bFolder = b.second == FolderEntry::Folder;
    return aFolder != bFolder ? aFolder : a.first < b.first;
  });
  bool going = true;
  for (const auto& entry : entries) {
    const wxString name(entry.first.c_str(), *wxConvFileName);
    if (name.empty()) continue;  // a name this system's file names cannot spell
    const wxString path = prefix + name;
    if (!visit(path, entry.second)) {
      going = false;
      break;
    }
    if (!recursive || entry.second != FolderEntry::Folder) continue;
    // O_NOFOLLOW: a folder swapped for a link since it was looked at is not entered.
    int sub = openat(dirfd(dir), entry.first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0 && !WalkOpen(sub, path + wxFILE_SEP_PATH, visit, recursive)) {
      going = false;
      break;
    }
  }
  closedir(dir);
  return going;
}

}  // namespace

void WalkFolder(const wxString& folder, const Visit& visit, bool recursive) {
  if (folder.empty()) return;
  int fd = ::open(folder.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  WalkOpen(fd, wxFileName::DirName(folder).GetPathWithSep(), visit, recursive);
}

wxArrayString RegularFilesBelow(const wxString& folder, const wxString& mask, bool recursive) {
  wxArrayString files;
  WalkFolder(
      folder,
      [&](const wxString& path, FolderEntry kind) {
        if (MatchingFile(path, kind, mask)) files.Add(path);
        return true;
      },
      recursive);
  return files;
}

bool HasRegularFile(const wxString& folder, const wxString& mask) {
  bool found = false;
  WalkFolder(
      folder,
      [&](const wxString& path, FolderEntry kind) {
        found = MatchingFile(path, kind, mask);
        return !found;
      },
      false);
  return found;
}

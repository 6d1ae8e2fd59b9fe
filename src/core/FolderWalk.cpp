#include "core/FolderWalk.h"

#include "core/AppLog.h"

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

// One walk: the folder it started from, open for the whole walk, and the
// folders it did not enter for their depth.
struct Walk {
  int root = -1;
  const Visit* visit = nullptr;
  bool recursive = true;
  wxString firstTooDeep;
  size_t tooDeep = 0;
  bool whole = true;  // every folder below was read, and every entry seen
};

// An entry as the listing found it.
struct Entry {
  std::string name;
  FolderEntry kind;
  dev_t dev;
  ino_t ino;
};

// Opens the folder that `trail` names below the walk's root, one level after
// the other, each open closed before the next is made: never more than two
// descriptors besides the root's. O_NOFOLLOW: a folder swapped for a link
// since it was listed is not entered; nor is one swapped for another folder
// (`dev`, `ino`: the one listed).
int OpenTrail(const Walk& walk, const std::vector<std::string>& trail, dev_t dev, ino_t ino) {
  int fd = openat(walk.root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; fd >= 0 && i < trail.size(); ++i) {
    int next = openat(fd, trail[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  struct stat st;
  if (fd >= 0 && !trail.empty() && (fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Walks the folder that `trail` names, its names all read (and the folder
// closed) before any is visited: no level holds a descriptor while the levels
// below it are walked. False: the visitor ended the walk.
bool WalkLevel(Walk& walk, std::vector<std::string>& trail, const wxString& prefix, dev_t dev, ino_t ino) {
  int fd = OpenTrail(walk, trail, dev, ino);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    if (fd >= 0) ::close(fd);
    walk.whole = false;
    return true;
  }
  std::vector<Entry> entries;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // The entry itself, never what a link names.
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      walk.whole = false;
      continue;
    }
    entries.push_back({name, KindOf(st), st.st_dev, st.st_ino});
  }
  closedir(dir);
  // Subfolders first, as the toolkit's walk has them; each in name order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const bool aFolder = a.kind == FolderEntry::Folder, bFolder = b.kind == FolderEntry::Folder;
    return aFolder != bFolder ? aFolder : a.name < b.name;
  });
  for (const Entry& entry : entries) {
    const wxString name(entry.name.c_str(), *wxConvFileName);
    if (name.empty()) continue;  // a name this system's file names cannot spell
    const wxString path = prefix + name;
    if (!(*walk.visit)(path, entry.kind)) return false;
    if (!walk.recursive || entry.kind != FolderEntry::Folder) continue;
    if ((int)trail.size() + 1 >= kMaxFolderDepth) {
      if (walk.tooDeep++ == 0) walk.firstTooDeep = path;
      continue;
    }
    trail.push_back(entry.name);
    const bool going = WalkLevel(walk, trail, path + wxFILE_SEP_PATH, entry.dev, entry.ino);
    trail.pop_back();
    if (!going) return false;
  }
  return true;
}

}  // namespace

bool WalkFolder(const wxString& folder, const Visit& visit, bool recursive) {
  if (folder.empty()) return false;
  Walk walk;
  walk.root = ::open(folder.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (walk.root < 0) return false;
  walk.visit = &visit;
  walk.recursive = recursive;
  std::vector<std::string> trail;
  WalkLevel(walk, trail, wxFileName::DirName(folder).GetPathWithSep(), 0, 0);
  ::close(walk.root);
  if (walk.tooDeep > 0)
    AppLogLine("Folders", 0,
               wxString::Format("ERROR: %s holds folders nested more than %d levels deep: what %s%s holds was not "
                                "reached (not listed, sent or removed).",
                                folder, kMaxFolderDepth, walk.firstTooDeep,
                                walk.tooDeep > 1 ? wxString::Format(" and %zu other such folders", walk.tooDeep - 1)
                                                 : wxString()));
  return walk.whole && walk.tooDeep == 0;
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

bool HasRegularFile(const wxString& folder, const wxString& mask,
                    const std::function<bool(const wxString& path)>& passOver) {
  bool found = false;
  WalkFolder(
      folder,
      [&](const wxString& path, FolderEntry kind) {
        found = MatchingFile(path, kind, mask) && !(passOver && passOver(path));
        return !found;
      },
      false);
  return found;
}

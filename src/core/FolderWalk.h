// Walking a folder's tree without following symbolic links. Sync and backup
// tools leave links in mail folders: a link to the folder itself would make a
// walk that follows it endless, and a link to a folder or file elsewhere would
// let mail outside the folder be listed, sent and deleted. Every walk of the
// data folder's folders goes through here.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>

// What a walk meets at a name.
enum class FolderEntry {
  File,    // a regular file
  Folder,  // a real folder (never a link to one)
  Link,    // a symbolic link, whatever it names; never followed
  Other,   // a FIFO, socket or device
};

// How many levels below its folder a walk reaches: far deeper than any mail
// folder tree. A folder at the last level is reported but not entered.
constexpr int kMaxFolderDepth = 64;

// Calls visit(path, kind) for each entry below folder: subfolders first, each
// followed by its content, then the other entries, each group in name order.
// It descends only into real folders: below the given folder, a link is
// reported as a link and never followed. A folder that cannot be read is
// passed over. visit returns false to end the walk. recursive false: the
// folder's own entries only. The walk holds no descriptor per level (each
// folder is read whole and closed before the walk goes below it), and it
// stops at kMaxFolderDepth levels; the application log names what it did not
// reach. True when it reached everything below the folder: false when the
// folder or a folder below it could not be read, or one was too deep to enter.
bool WalkFolder(const wxString& folder, const std::function<bool(const wxString& path, FolderEntry kind)>& visit,
                bool recursive = true);

// The regular files below folder whose names match mask (wildcards as wxDir
// takes them; empty: every name), hidden ones included, subfolders' too when
// recursive. Links, FIFOs and devices are never listed.
wxArrayString RegularFilesBelow(const wxString& folder, const wxString& mask, bool recursive = true);

// True when the folder itself holds a regular file whose name matches mask
// and that `passOver` (when given) does not pass over.
bool HasRegularFile(const wxString& folder, const wxString& mask,
                    const std::function<bool(const wxString& path)>& passOver = nullptr);

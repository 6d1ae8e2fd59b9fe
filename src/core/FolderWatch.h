// Whether anything changed in a set of folders since a look at them began:
// a name given, taken or changed in one of them, or a file in one written,
// or its rights or times changed. The system reports these (inotify) for the
// local file systems it knows; on any other (a network share, where another
// computer's changes are never reported) the watch answers that things may
// have changed, as it does when the system cannot watch or lost track.
#pragma once

#include <wx/string.h>

class CFolderWatch {
 public:
  CFolderWatch() = default;
  ~CFolderWatch();
  CFolderWatch(const CFolderWatch&) = delete;
  CFolderWatch& operator=(const CFolderWatch&) = delete;

  // Begins a new look: what was watched is forgotten.
  void Begin();
  // Adds a folder to the look, before its names are read. False (and Quiet
  // false until the next Begin) when it cannot be watched.
  bool Add(const wxString& folder);
  // Whether nothing changed in the folders added since they were added.
  bool Quiet();

 private:
  void Stop();
  int m_fd = -1;
  bool m_whole = false;  // every folder added is watched, and nothing was reported yet
};

// What the user's tools can leave at the name of a data file in place of the
// file: a FIFO (a reader that opens it waits for a writer for ever), a link to
// /dev/zero (a reader that follows it reads without end), a file far larger
// than any real one (sparse: it costs no disk).
#pragma once

#include <wx/filename.h>
#include <wx/string.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

enum class Planted { Fifo, LinkToZero, Oversize };

constexpr Planted kEveryPlanted[] = {Planted::Fifo, Planted::LinkToZero, Planted::Oversize};

inline const char* PlantedName(Planted p) {
  switch (p) {
    case Planted::Fifo: return "a FIFO";
    case Planted::LinkToZero: return "a link to /dev/zero";
    case Planted::Oversize: return "a sparse file of 4 GB";
  }
  return "";
}

// Puts it at `path` (its folder made when missing, what was there removed).
inline bool Plant(const wxString& path, Planted p) {
  wxFileName::Mkdir(wxFileName(path).GetPath(), 0700, wxPATH_MKDIR_FULL);
  const std::string name(path.fn_str());
  ::unlink(name.c_str());
  switch (p) {
    case Planted::Fifo: return ::mkfifo(name.c_str(), 0600) == 0;
    case Planted::LinkToZero: return ::symlink("/dev/zero", name.c_str()) == 0;
    case Planted::Oversize: {
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      bool ok = fd >= 0 && ::ftruncate(fd, off_t(4) << 30) == 0;
      if (fd >= 0) ::close(fd);
      return ok;
    }
  }
  return false;
}

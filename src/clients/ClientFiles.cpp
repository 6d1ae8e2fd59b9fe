/*
 * Reads a client file whole, and replaces one by writing a hidden temporary file beside it,
 * syncing it, setting its mode and renaming it over the target; on failure the temporary file is
 * removed.
 */
#include "clients/ClientFiles.h"

#include "core/FileIO.h"

#include <wx/filename.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadClientFile(const wxString& path, std::string& bytes) {
  bytes.clear();
  int fd = ::open(PathBytes(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  ssize_t n;
  while ((n = ReadSome(fd, buf, sizeof buf)) > 0) bytes.append(buf, (size_t)n);
  ::close(fd);
  // 0 means end of file; a negative read error returns false with the bytes read so far kept.
  return n == 0;
}

bool ReplaceClientFile(const wxString& path, const std::string& bytes, mode_t mode, wxString* why) {
  wxFileName name(path);
  std::string target = PathBytes(path);
  // Hidden, so that the client never takes it for one of its own files.
  std::string temp = PathBytes(name.GetPathWithSep() + "." + name.GetFullName() + ".XXXXXX");
  auto fail = [&](const wxString& what) {
    if (why) *why = wxString::Format("%s: %s", what, strerror(errno));
    return false;
  };
  if (target.empty() || temp.empty()) {
    errno = EINVAL;
    return fail(wxString::Format("cannot write %s", path));
  }
  int fd = ::mkostemp(&temp[0], O_CLOEXEC);  // owner-only until it is whole
  if (fd < 0) return fail(wxString::Format("cannot create a temporary file beside %s", path));
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fchmod(fd, mode) == 0 &&
            SyncOpenFile(fd, wxString(temp.c_str(), wxConvFile));
  // errno is kept before close can change it.
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = err;
    return fail(wxString::Format("cannot write %s", path));
  }
  // A rename within one folder swaps the target in a single step.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    errno = err;
    return fail(wxString::Format("cannot replace %s", path));
  }
  // Syncs the folder so the rename lasts; a bare name means the current folder.
  SyncFolder(name.GetPath().empty() ? wxString(".") : name.GetPath());
  return true;
}

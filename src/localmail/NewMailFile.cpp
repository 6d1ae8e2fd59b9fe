#include "localmail/NewMailFile.h"

#include "core/FileIO.h"
#include "localmail/SMTPServer.h"

#include <wx/filename.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CNewMailFile::CNewMailFile(const wxString& folder, const wxString& name, unsigned number)
    : m_folder(wxFileName::DirName(folder).GetPathWithSep()), m_name(name), m_number(number) {
  m_hidden = m_folder + "." + name + ".In";
  std::string hidden = PathBytes(m_hidden);
  // What a killed run left under this name may be a second link to a mail
  // that was named: it goes, and the file is made anew, never truncated.
  ::unlink(hidden.c_str());
  m_fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (m_fd < 0) Fail("cannot create", m_hidden);
}

CNewMailFile::~CNewMailFile() {
  if (m_fd >= 0) ::close(m_fd);
  if (m_path.empty()) ::unlink(PathBytes(m_hidden).c_str());
}

bool CNewMailFile::Fail(const wxString& what, const wxString& path) {
  m_why = wxString::Format("%s %s: %s", what, path, strerror(errno));
  return false;
}

bool CNewMailFile::Copy(const wxString& from) {
  if (m_fd < 0) return false;
  int in = ::open(PathBytes(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail("cannot open", from);
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ReadSome(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      ok = Fail("cannot read", from);
      break;
    }
    if (!WriteAll(m_fd, buf, (size_t)n)) {
      ok = Fail("cannot write", m_hidden);
      break;
    }
  }
  ::close(in);
  return ok;
}

bool CNewMailFile::Finish(bool written) {
  if (m_fd < 0) return false;
  bool ok = written && (SyncOpenFile(m_fd, m_hidden) || Fail("cannot flush", m_hidden));
  if (::close(m_fd) != 0 && ok) ok = Fail("cannot write", m_hidden);
  m_fd = -1;
  if (!written && m_why.empty()) m_why = "cannot write " + m_hidden;
  return ok;
}

bool CNewMailFile::Name() {
  wxString named = RenameToFreeName(m_hidden, m_folder + m_name,
                                    [this] { return CSMTPServer::mkMailFileName(m_folder, m_number); });
  if (named.empty()) return Fail("cannot name", m_hidden);
  m_path = named;
  return true;
}

void CNewMailFile::Withdraw() {
  if (!m_path.empty()) ::unlink(PathBytes(m_path).c_str());
}

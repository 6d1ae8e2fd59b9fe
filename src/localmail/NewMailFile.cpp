#include "localmail/NewMailFile.h"

#include "core/FileIO.h"
#include "core/FolderWalk.h"
#include "core/QuietPeriod.h"
#include "localmail/SMTPServer.h"

#include <wx/filename.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace {
// The names of the hidden files that mail files of this process are writing
// (names only: a folder may be spelled in more than one way).
std::mutex g_mtxHeld;
std::multiset<wxString>& Held() {
  static auto* held = new std::multiset<wxString>;  // used by threads until the process ends
  return *held;
}
}  // namespace

void CNewMailFile::Hold(bool held) {
  const wxString name = wxFileName(m_hidden).GetFullName();
  std::lock_guard<std::mutex> lock(g_mtxHeld);
  if (held) {
    Held().insert(name);
  } else {
    auto it = Held().find(name);
    if (it != Held().end()) Held().erase(it);
  }
}

unsigned CNewMailFile::RemoveLeftovers(const wxString& folder, bool received) {
  // Only the names the writers make: a mail file's hidden name, and the
  // data a session receives in the outbox.
  static const wxString kTail = ".Mail.In";
  auto leftover = [received](const wxString& name) {
    if (!name.EndsWith(kTail)) return false;
    const bool hidden = name[0] == '.';
    return name.length() > kTail.length() + (hidden ? 1 : 0) && (hidden || received);
  };
  struct stat st;
  wxString path = wxFileName::DirName(folder).GetPath();
  if (::lstat(PathBytes(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  wxArrayString found;
  WalkFolder(
      path,
      [&](const wxString& entry, FolderEntry kind) {
        if (kind == FolderEntry::File && leftover(wxFileName(entry).GetFullName())) found.Add(entry);
        return true;
      },
      false);
  unsigned removed = 0;
  std::lock_guard<std::mutex> lock(g_mtxHeld);
  for (const wxString& entry : found)
    if (!Held().count(wxFileName(entry).GetFullName()) && ::unlink(PathBytes(entry).c_str()) == 0) ++removed;
  return removed;
}

CNewMailFile::CNewMailFile(const wxString& folder, const wxString& name, unsigned number)
    : m_folder(wxFileName::DirName(folder).GetPathWithSep()), m_name(name), m_number(number) {
  m_hidden = m_folder + "." + name + ".In";
  Hold(true);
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
  Hold(false);
}

bool CNewMailFile::Fail(const wxString& what, const wxString& path) {
  m_why = wxString::Format("%s %s: %s", what, path, strerror(errno));
  return false;
}

bool CNewMailFile::Copy(const wxString& from) {
  if (m_fd < 0) return false;
  // A mail of the data folder: a regular file, never through a link.
  return CopyDataFile(from, m_fd, m_hidden, "NewMail", kMailFileLimit, m_why);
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
  // Spools and the outbox are written by this process alone.
  wxString named = RenameToFreeName(
      m_hidden, m_folder + m_name, [this] { return CSMTPServer::mkMailFileName(m_folder, m_number); }, true);
  if (named.empty()) return Fail("cannot name", m_hidden);
  m_path = named;
  // Whole as it takes its name (an outbox mail too): no session waits for it.
  quiet_period::WrittenWhole(m_path);
  return true;
}

void CNewMailFile::Withdraw() {
  if (!m_path.empty()) ::unlink(PathBytes(m_path).c_str());
}

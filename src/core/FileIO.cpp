#include "core/FileIO.h"
#include "core/AppLog.h"
#include "core/RefusalLog.h"

#include <wx/filename.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <map>
#include <set>
#include <memory>

std::string PathBytes(const wxString& path) {
  wxCharBuffer b = path.fn_str();
  return std::string(b.data() ? b.data() : "");
}

namespace {
std::atomic<bool (*)(int, size_t, void*)> g_writeGate{nullptr};
std::atomic<void*> g_writeGateData{nullptr};
}  // namespace

void SetWriteGate(bool (*gate)(int fd, size_t n, void* data), void* data) {
  // A gate is never seen without its data: it goes first and comes last.
  g_writeGate = nullptr;
  g_writeGateData = data;
  g_writeGate = gate;
}

bool WriteAll(int fd, const char* p, size_t n) {
  if (auto gate = g_writeGate.load()) {
    if (!gate(fd, n, g_writeGateData.load())) {
      errno = ENOSPC;
      return false;
    }
  }
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

ssize_t ReadSome(int fd, char* p, size_t n) {
  ssize_t r;
  do r = ::read(fd, p, n);
  while (r < 0 && errno == EINTR);
  return r;
}

namespace {
std::atomic<int (*)(const std::string&, void*)> g_unlinkGate{nullptr};
std::atomic<void*> g_unlinkGateData{nullptr};
}  // namespace

void SetUnlinkGate(int (*gate)(const std::string& path, void* data), void* data) {
  // As the write gate: never seen without its data.
  g_unlinkGate = nullptr;
  g_unlinkGateData = data;
  g_unlinkGate = gate;
}

int UnlinkFile(const wxString& path) {
  const std::string bytes = PathBytes(path);
  if (auto gate = g_unlinkGate.load()) {
    if (int err = gate(bytes, g_unlinkGateData.load())) return err;
  }
  if (bytes.empty()) return ENOENT;
  return ::unlink(bytes.c_str()) == 0 ? 0 : errno;
}

namespace {
std::atomic<void (*)(const wxString&, void*)> g_syncObserver{nullptr};
std::atomic<void*> g_syncObserverData{nullptr};

void Observe(const wxString& path) {
  if (auto observer = g_syncObserver.load()) observer(path, g_syncObserverData.load());
}
}  // namespace

void SetSyncObserver(void (*observer)(const wxString& path, void* data), void* data) {
  g_syncObserverData = data;
  g_syncObserver = observer;
}

bool SyncToDisk(const wxString& folder) {
  int fd = ::open(PathBytes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // One flush of the whole file system covers every file just written there,
  // however many, and fsync of the folder its entries (new names, renames).
  bool ok = ::syncfs(fd) == 0;
  int err = ok ? 0 : errno;
  if (::fsync(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  ::close(fd);
  Observe(folder);
  if (!ok) errno = err;  // the first flush's failure, whatever the calls after it did
  return ok;
}

bool SyncOpenFile(int fd, const wxString& path) {
  bool ok = ::fsync(fd) == 0;
  int err = errno;
  Observe(path);
  errno = err;
  return ok;
}

bool SyncFile(const wxString& path) {
  int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  bool ok = SyncOpenFile(fd, path);
  ::close(fd);
  return ok;
}

bool SyncFolder(const wxString& folder) {
  int fd = ::open(PathBytes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = SyncOpenFile(fd, folder);
  int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

namespace {
bool MakeFolderLevel(const wxFileName& dir, int mode, bool full) {
  const std::string path = PathBytes(dir.GetPath());
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT || dir.GetDirCount() == 0) return false;
  wxFileName parent = dir;
  parent.RemoveLastDir();
  if (full && !MakeFolderLevel(parent, mode, true)) return false;
  bool made = ::mkdir(path.c_str(), (mode_t)mode) == 0;
  if (!made && errno != EEXIST) return false;
  if (SyncFolder(parent.GetPathWithSep())) return true;
  int err = errno;
  if (made) ::rmdir(path.c_str());
  errno = err;
  return false;
}
}  // namespace

bool MakeFolderOnDisk(const wxString& folder, int mode, bool full) {
  static std::mutex mtx;
  std::lock_guard<std::mutex> lock(mtx);
  return MakeFolderLevel(wxFileName::DirName(folder), mode, full);
}

bool RenameNoReplace(const wxString& from, const wxString& to, bool soleWriter) {
  std::string f = PathBytes(from), t = PathBytes(to);
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  const int renameErr = errno;
  // A file system without the no-replace rename: link() never replaces either.
  if (::link(f.c_str(), t.c_str()) == 0) {
    ::unlink(f.c_str());
    return true;
  }
  const int linkErr = errno;
  if (linkErr != EPERM && linkErr != ENOSYS && linkErr != EOPNOTSUPP) return false;
  const wxString folder = wxFileName(to).GetPath();
  const wxString refused = wxString::Format("the file system of %s refuses the rename that never replaces a file "
                                            "(renameat2: %s) and links (link: %s)",
                                            folder, strerror(renameErr), strerror(linkErr));
  if (!soleWriter) {
    AppLogLine("Files", 0, wxString::Format("ERROR: %s, so %s cannot be named without risk of replacing another "
                                            "file.", refused, to));
    errno = linkErr;
    return false;
  }
  AppLogLine("Files", 0, wxString::Format("%s; %s is named by a rename once the name is found free.", refused, to));
  // Every writer of the folder is in this process and names its files here.
  static std::mutex mtx;
  std::lock_guard<std::mutex> lock(mtx);
  struct stat st;
  if (::lstat(t.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && ::rename(f.c_str(), t.c_str()) == 0;
}

wxString RealFolder(const wxString& path) {
  wxString p = path;
  while (p.size() > 1 && p.EndsWith("/")) p.RemoveLast();
  char* real = ::realpath(PathBytes(p).c_str(), nullptr);
  if (!real) return p;
  wxString r(real, *wxConvFileName);
  free(real);
  return r;
}

wxString RenameToFreeName(const wxString& from, const wxString& first, const std::function<wxString()>& next,
                          bool soleWriter) {
  wxString name = first;
  // Far more tries than names can be taken while it runs.
  for (int tries = 0; tries < 100000; ++tries) {
    if (RenameNoReplace(from, name, soleWriter)) return name;
    if (errno != EEXIST) return wxEmptyString;
    name = next();
  }
  return wxEmptyString;
}

void KeepOwnerOnly(const wxString& path) {
  std::string p = PathBytes(path);
  struct stat st;
  if (p.empty() || ::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_mode & 077) ::chmod(p.c_str(), st.st_mode & 0700);
}

void KeepOwnerOnly(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_mode & 077) ::fchmod(fd, st.st_mode & 0700);
}

namespace {
// The files that no writer replaces, by their absolute path, as the entry
// they were then (device and inode): the damaged ones that could not be set
// aside, and the user's own that a reader could not read (with the cause).
struct KeptFile {
  dev_t dev;
  ino_t ino;
  wxString unread;    // why its reader failed on it; empty for a damaged file
  bool known = true;  // false: the entry could not be looked at then (dev, ino unknown)
};

// Whether an lstat(2) that failed with `err` found nothing there: any other
// failure (a folder on the way refused, an I/O error) tells nothing of the
// entry, which may well be there.
bool NothingThere(int err) { return err == ENOENT || err == ENOTDIR; }
std::mutex g_keptMtx;
std::map<wxString, KeptFile>& KeptFiles() {
  static auto* kept = new std::map<wxString, KeptFile>;  // used by threads until the process ends
  return *kept;
}

wxString KeptKey(const wxString& path) {
  wxFileName f(path);
  f.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
  return f.GetFullPath();
}
}  // namespace

const char kDamagedSuffix[] = ".damaged";

FileStanding StandingOf(const wxString& path, int64_t limit) {
  struct stat st;
  if (::lstat(PathBytes(path).c_str(), &st) != 0)
    return NothingThere(errno) ? FileStanding::None : FileStanding::Unknown;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (int64_t)st.st_size > limit)
    return FileStanding::Foreign;
  return FileStanding::Own;
}

wxString LinkAside(const wxString& path, const wxString& suffix) {
  const std::string from = PathBytes(path);
  struct stat kept, taken;
  const bool there = ::lstat(from.c_str(), &kept) == 0;
  // link() never replaces a file: an earlier copy keeps its name. A name that
  // is this very file already (set aside before and still in place) serves
  // again, so a file refused at every look is kept once, not once a look.
  wxString aside;
  int err = there ? 0 : errno;
  if (!there && !NothingThere(err)) {
    // It cannot be looked at now, so it is not known to be gone: kept.
    std::lock_guard<std::mutex> lock(g_keptMtx);
    KeptFiles()[KeptKey(path)] = KeptFile{0, 0, wxString(), false};
  }
  for (int n = 0; there && n < 1000; ++n) {
    wxString candidate = path + suffix + (n == 0 ? wxString() : wxString::Format("-%d", n));
    const std::string to = PathBytes(candidate);
    if (::link(from.c_str(), to.c_str()) == 0) {
      aside = candidate;
      break;
    }
    err = errno;
    if (err != EEXIST) break;
    if (::lstat(to.c_str(), &taken) == 0 && taken.st_dev == kept.st_dev && taken.st_ino == kept.st_ino) {
      aside = candidate;
      break;
    }
  }
  if (there) {
    std::lock_guard<std::mutex> lock(g_keptMtx);
    if (aside.empty())
      KeptFiles()[KeptKey(path)] = KeptFile{kept.st_dev, kept.st_ino, wxString()};
    else
      KeptFiles().erase(KeptKey(path));
  }
  errno = err;
  return aside;
}

bool KeptInPlace(const wxString& path, wxString* why) {
  std::lock_guard<std::mutex> lock(g_keptMtx);
  if (KeptFiles().empty()) return false;
  auto it = KeptFiles().find(KeptKey(path));
  if (it == KeptFiles().end()) return false;
  struct stat st;
  if (::lstat(PathBytes(path).c_str(), &st) != 0) {
    // Gone: nothing is lost by writing there now. Not to be looked at now,
    // it may still be there: kept.
    if (NothingThere(errno)) {
      KeptFiles().erase(it);
      return false;
    }
  } else if (!it->second.known) {
    // First seen since it was kept: this is the entry kept.
    it->second.dev = st.st_dev;
    it->second.ino = st.st_ino;
    it->second.known = true;
  } else if (st.st_dev != it->second.dev || st.st_ino != it->second.ino) {
    // Replaced by someone else: nothing is lost by writing there now.
    KeptFiles().erase(it);
    return false;
  }
  if (why && it->second.unread.empty())
    *why = wxString::Format("%s was refused as damaged and could not be set aside, so it is kept as it is and not "
                            "replaced until it can be set aside (or is removed)",
                            path);
  else if (why)
    *why = wxString::Format("%s could not be read (%s), so it is kept as it is and not written over until it can "
                            "be read whole",
                            path, it->second.unread);
  return true;
}

namespace {
// A file of the user's that its reader could not read: kept as the entry it
// is now, unless it is kept as damaged already.
void MarkUnread(const wxString& path, const wxString& cause) {
  struct stat st;
  const bool seen = ::lstat(PathBytes(path).c_str(), &st) == 0;
  // Gone: nothing to write over. Not to be looked at now, it may still be
  // there: kept all the same, as whatever is found there first.
  if (!seen && NothingThere(errno)) return;
  std::lock_guard<std::mutex> lock(g_keptMtx);
  const wxString key = KeptKey(path);
  auto it = KeptFiles().find(key);
  // A damaged file kept in place stays so: a read of it that fails for a
  // moment does not make it one that a whole read would free.
  if (it != KeptFiles().end() && it->second.unread.empty()) {
    // Not to be looked at now, it may be another file since: kept as
    // whatever is found there first, so no writer takes it for one replaced.
    if (!seen) it->second.known = false;
    if (!seen || !it->second.known || (it->second.dev == st.st_dev && it->second.ino == st.st_ino)) return;
  }
  const wxString why = cause.empty() ? wxString("it could not be read") : cause;
  KeptFiles()[key] = KeptFile{seen ? st.st_dev : 0, seen ? st.st_ino : 0, why, seen};
}

// A file read whole (or gone) may be written again, unless it is kept as damaged.
void ForgetUnread(const wxString& path) {
  std::lock_guard<std::mutex> lock(g_keptMtx);
  if (KeptFiles().empty()) return;
  auto it = KeptFiles().find(KeptKey(path));
  if (it != KeptFiles().end() && !it->second.unread.empty()) KeptFiles().erase(it);
}
}  // namespace

bool NotTheUsersFile(const wxString& path, int64_t limit) { return StandingOf(path, limit) == FileStanding::Foreign; }

namespace {
// The refused files' notes, which each session's log names again.
std::mutex g_refusedMtx;
}  // namespace

wxString SetAsideDamagedFile(const wxString& tag, const wxString& path, const wxString& why, bool moveIfNoLink) {
  wxString aside = LinkAside(path, kDamagedSuffix);
  if (aside.empty() && moveIfNoLink && (errno == EPERM || errno == EACCES)) {
    // Linux's protected links refuse a second name for another user's file
    // that this user may neither read nor write; a rename that never replaces
    // moves it aside all the same (the folder is this user's).
    int n = 0;
    aside = RenameToFreeName(path, path + kDamagedSuffix,
                             [&] { return wxString::Format("%s%s-%d", path, kDamagedSuffix, ++n); });
  } else if (!aside.empty() && ::unlink(PathBytes(path).c_str()) != 0) {
    AppLogLine(tag, 0, wxString::Format("ERROR: %s is damaged (%s). It is kept as %s as well, but could not be "
                                        "moved away: %s.",
                                        path, why, aside, strerror(errno)));
    return wxEmptyString;
  }
  if (aside.empty()) {
    AppLogLine(tag, 0, wxString::Format("ERROR: %s is damaged (%s) and could not be set aside: %s. It is kept as "
                                        "it is: nothing replaces it until it can be set aside (or is removed).",
                                        path, why, strerror(errno)));
    return wxEmptyString;
  }
  // The run's first session keeps this line in the log it begins anew.
  AppLogLine(tag, 0, wxString::Format("ERROR: %s is damaged (%s). It was set aside as %s; "
                                      "what could be read from it is kept.",
                                      path, why, aside));
  return aside;
}

wxArrayString SetAsideCopies(const wxString& folder, const wxString& name) {
  wxArrayString out;
  const std::string dir = PathBytes(folder), prefix = PathBytes(name) + kDamagedSuffix;
  if (name.empty() || dir.empty()) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  // Names only: nothing is opened, and a link is looked at, not followed.
  while (struct dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string full = dir + "/" + entry;
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    out.Add(wxString(full.c_str(), *wxConvFileName));
  }
  ::closedir(d);
  out.Sort();
  return out;
}

wxString RefusedFileText(const wxString& path, int err, int64_t limit, const char* use) {
  switch (err) {
    case ELOOP:
      return wxString::Format("\"%s\" is a symbolic link, not a regular file: it is not %s", path, use);
    case EINVAL:
    case EISDIR:
      return wxString::Format("\"%s\" is no regular file (a folder, a FIFO or a device): it is not %s", path, use);
    case EFBIG:
      return wxString::Format("\"%s\" is larger than %lld bytes: it is not %s", path, (long long)limit, use);
    default:
      return wxString::Format("\"%s\" cannot be %s: %s", path, use, wxString(strerror(err)));
  }
}

int OpenRegularFile(const wxString& path, wxString* why, int flags, FileLinks links, mode_t mode) {
  const std::string name = PathBytes(path);
  // O_NONBLOCK: opening a FIFO or a device never waits for a peer.
  const int noFollow = links == FileLinks::Refuse ? O_NOFOLLOW : 0;
  int fd = -1;
  // A signal that cuts the open short is no answer about the file.
  if (!name.empty()) {
    do fd = ::open(name.c_str(), flags | noFollow | O_NONBLOCK | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
  }
  if (name.empty()) errno = ENOENT;
  // A FIFO opened for writing with no reader says ENXIO: no regular file.
  if (fd < 0 && errno == ENXIO) errno = EINVAL;
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      fd = -1;
      errno = err;
    } else if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = EINVAL;
    } else {
      // A regular file's reads never wait anyway; callers expect plain reads.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
  }
  if (fd < 0 && why) {
    int err = errno;
    *why = RefusedFileText(path, err);
    errno = err;
  }
  return fd;
}

int OpenFileToWrite(const wxString& path, int flags, mode_t mode) {
  return OpenRegularFile(path, nullptr, flags, FileLinks::Refuse, mode);
}

int ReadOpenFile(int fd, std::string& bytes, int64_t limit) {
  bytes.clear();
  int err = 0;
  struct stat st;
  // A file larger than the bound (a sparse one costs no disk) is refused
  // before a byte of it is held.
  if (fstat(fd, &st) != 0)
    err = errno ? errno : EIO;
  else if ((int64_t)st.st_size > limit)
    err = EFBIG;
  else
    bytes.reserve((size_t)st.st_size);
  char buf[65536];
  while (!err) {
    ssize_t n = ReadSome(fd, buf, sizeof buf);
    if (n < 0) {
      err = errno ? errno : EIO;
      break;
    }
    if (n == 0) break;
    // Checked as it is read: a file that grows while it is read is bounded too.
    if ((int64_t)(bytes.size() + (size_t)n) > limit) {
      err = EFBIG;
      break;
    }
    bytes.append(buf, (size_t)n);
  }
  if (err) std::string().swap(bytes);
  return err;
}

bool ReadWholeFile(const wxString& path, std::string& bytes, int64_t limit, wxString* why, FileLinks links) {
  bytes.clear();
  int fd = OpenRegularFile(path, why, O_RDONLY, links);
  if (fd < 0) return false;
  const int err = ReadOpenFile(fd, bytes, limit);
  ::close(fd);
  if (err) {
    if (why) *why = RefusedFileText(path, err, limit);
    errno = err;
    return false;
  }
  return true;
}

namespace {
// The entries refused so far, by name, each with what was refused and why: a
// reader that meets the same refused entry again and again (a FIFO at
// "Net.Ini" is met by every session) names it once in each session's log.
struct Refusal {
  int err;
  dev_t dev;
  ino_t ino;
  unsigned session;  // the log session that last named it
  wxString tag, path;
  int64_t limit;
  FileLinks links;
};
unsigned g_logSession = 0;
std::map<std::string, Refusal>& RefusedFiles() {
  static auto* refused = new std::map<std::string, Refusal>;  // used by threads until the process ends
  return *refused;
}
// Logs a refusal with errno `err` unless this entry was refused for the same
// reason and named already in this session; err 0 (read) or ENOENT (no file)
// forgets the name.
void NoteRefusal(const wxString& tag, const wxString& path, int err, int64_t limit,
                 FileLinks links = FileLinks::Refuse) {
  const std::string key = PathBytes(path);
  // Read whole, or gone: nothing of it is lost by writing there.
  if (err == 0 || err == ENOENT) ForgetUnread(path);
  {
    std::lock_guard<std::mutex> lock(g_refusedMtx);
    if (err == 0 || err == ENOENT) {
      RefusedFiles().erase(key);
      return;
    }
    struct stat st;
    Refusal now{err, 0, 0, g_logSession, tag, path, limit, links};
    if (::lstat(key.c_str(), &st) == 0) now.dev = st.st_dev, now.ino = st.st_ino;
    auto it = RefusedFiles().find(key);
    if (it != RefusedFiles().end() && it->second.err == err && it->second.dev == now.dev &&
        it->second.ino == now.ino && it->second.session == g_logSession)
      return;
    RefusedFiles()[key] = now;
  }
  AppLogLine(tag, 0, "ERROR: " + RefusedFileText(path, err, limit) + ".");
}

// Why the data file at `path` is refused now, as OpenDataFile finds it: 0
// when it is read, ENOENT when it is gone.
// The data file opened as its readers open it: a regular file of at most
// `limit` bytes; -1 with errno (EFBIG when it is larger) otherwise.
int OpenWithinLimit(const wxString& path, int64_t limit, FileLinks links) {
  int fd = OpenRegularFile(path, nullptr, O_RDONLY, links);
  if (fd < 0) return -1;
  struct stat st;
  const int err = fstat(fd, &st) != 0 ? errno : (int64_t)st.st_size > limit ? EFBIG : 0;
  if (err == 0) return fd;
  ::close(fd);
  errno = err;
  return -1;
}

int RefusalNow(const wxString& path, int64_t limit, FileLinks links) {
  int fd = OpenWithinLimit(path, limit, links);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}
}  // namespace

bool FirstInLogSession(const wxString& what) {
  static std::set<wxString> said;  // in the session below
  static unsigned session = 0;
  std::lock_guard<std::mutex> lock(g_refusedMtx);
  if (session != g_logSession) {
    said.clear();
    session = g_logSession;
  }
  return said.insert(what).second;
}

void NameRefusalsAgain() {
  {
    // A file kept in place that is gone is nothing to keep: a file made at
    // its name later is a new one.
    std::lock_guard<std::mutex> lock(g_keptMtx);
    auto& kept = KeptFiles();
    for (auto it = kept.begin(); it != kept.end();) {
      struct stat st;
      if (::lstat(PathBytes(it->first).c_str(), &st) != 0 && NothingThere(errno))
        it = kept.erase(it);
      else
        ++it;
    }
  }
  std::vector<std::pair<wxString, wxString>> lines;
  {
    std::lock_guard<std::mutex> lock(g_refusedMtx);
    ++g_logSession;
    auto& refused = RefusedFiles();
    for (auto it = refused.begin(); it != refused.end();) {
      const int err = RefusalNow(it->second.path, it->second.limit, it->second.links);
      if (err == 0 || err == ENOENT) {
        it = refused.erase(it);
        continue;
      }
      struct stat st;
      if (::lstat(it->first.c_str(), &st) == 0) it->second.dev = st.st_dev, it->second.ino = st.st_ino;
      it->second.err = err;
      it->second.session = g_logSession;
      lines.emplace_back(it->second.tag,
                         "ERROR: " + RefusedFileText(it->second.path, err, it->second.limit) + ".");
      ++it;
    }
  }
  for (const auto& l : lines) AppLogLine(l.first, 0, l.second);
}

bool ReadDataFile(const wxString& path, std::string& bytes, const wxString& tag, int64_t limit, FileLinks links) {
  bool read = ReadWholeFile(path, bytes, limit, nullptr, links);
  const int err = read ? 0 : errno;
  NoteRefusal(tag, path, err, limit, links);
  errno = err;
  return read;
}

UnreadFile SettleUnreadFile(const wxString& tag, const wxString& path, int err, const wxString& why, int64_t limit,
                            bool moveIfNoLink, wxString* aside) {
  if (aside) aside->clear();
  if (err == ENOENT) return UnreadFile::Missing;
  switch (StandingOf(path, limit)) {
    case FileStanding::None:
      return UnreadFile::Missing;
    case FileStanding::Foreign: {
      // Kept, it would be refused at every look: it goes aside whole.
      const wxString to = SetAsideDamagedFile(tag, path, why, moveIfNoLink);
      if (aside) *aside = to;
      return to.empty() ? UnreadFile::Stuck : UnreadFile::SetAside;
    }
    case FileStanding::Own:
    case FileStanding::Unknown:
      break;
  }
  // The user's own file, refused for a moment (EACCES, EPERM, EIO): what it
  // holds is not known, so it is neither set aside nor written over.
  MarkUnread(path, wxString(strerror(err)));
  if (FirstInLogSession(wxString::Format("unread %d ", err) + path))
    AppLogLine(tag, 0, wxString::Format("ERROR: %s. It is kept as it is, and nothing is written over it until it can "
                                        "be read whole.",
                                        why));
  return UnreadFile::Kept;
}

int OpenDataFile(const wxString& path, const wxString& tag, int64_t limit) {
  int fd = OpenWithinLimit(path, limit, FileLinks::Refuse);
  const int err = fd < 0 ? errno : 0;
  NoteRefusal(tag, path, err, limit);
  errno = err;
  return fd;
}

bool CopyDataFile(const wxString& from, int to, const wxString& toName, const wxString& tag, int64_t limit,
                  wxString& why) {
  int in = OpenDataFile(from, tag, limit);
  if (in < 0) {
    int err = errno;
    why = RefusedFileText(from, err, limit);
    errno = err;
    return false;
  }
  char buf[65536];
  int err = 0;
  int64_t copied = 0;
  for (;;) {
    ssize_t n = ReadSome(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      err = errno;
      why = wxString::Format("cannot read %s: %s", from, strerror(err));
      break;
    }
    // Checked as it is copied: a file that grows while it is copied is
    // bounded too.
    copied += n;
    if (copied > limit) {
      err = EFBIG;
      why = RefusedFileText(from, err, limit);
      break;
    }
    if (!WriteAll(to, buf, (size_t)n)) {
      err = errno;
      why = wxString::Format("cannot write %s: %s", toName, strerror(err));
      break;
    }
  }
  ::close(in);
  errno = err;
  return err == 0;
}

namespace {
// The temporary names of the replacements this process is writing now.
std::mutex g_tempNamesMtx;
std::set<std::string>& TempNamesInUse() {
  static auto* names = new std::set<std::string>;  // used by threads until the process ends
  return *names;
}

// The process id in a temporary name that ReplaceFileDurably gave `target`
// ("." target "." pid "." serial ".tmp"); 0 when `name` is none of them.
long TempNameOwner(const std::string& name, const std::string& target) {
  const std::string head = "." + target + ".", tail = ".tmp";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return 0;
  const std::string mid = name.substr(head.size(), name.size() - head.size() - tail.size());
  const size_t dot = mid.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == mid.size() ||
      mid.find_first_not_of("0123456789.") != std::string::npos || mid.find('.', dot + 1) != std::string::npos ||
      dot > 9)
    return 0;
  return atol(mid.substr(0, dot).c_str());
}

// Removes what killed replacements of `target` left in `folder`: temporary
// names of a process that no longer runs, or of this process's id (an earlier
// process had it) that no replacement here is writing. The caller holds
// g_tempNamesMtx.
void RemoveKilledTempFiles(const std::string& folder, const std::string& target) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const long self = (long)getpid();
  std::vector<std::string> gone;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    const long owner = TempNameOwner(name, target);
    if (owner <= 0) continue;
    const std::string path = folder + "/" + name;
    bool dead = owner == self ? TempNamesInUse().count(path) == 0
                              : ::kill((pid_t)owner, 0) != 0 && errno == ESRCH;
    if (dead) gone.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& path : gone) ::unlink(path.c_str());
}

// Whether `path` is a file that holds exactly `bytes`, with the rights `mode`.
bool HoldsAlready(const wxString& path, const std::string& bytes, mode_t mode) {
  struct stat st;
  if (::lstat(PathBytes(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != mode ||
      (uint64_t)st.st_size != bytes.size())
    return false;
  std::string now;
  return ReadWholeFile(path, now) && now == bytes;
}
}  // namespace

bool ReplaceFileDurably(const wxString& path, const std::string& bytes, wxString* why, mode_t mode) {
  // What the file holds already is not written again: no wear, no flushes.
  if (HoldsAlready(path, bytes, mode)) return true;
  CDurableFile file(path, mode);
  file.Write(bytes.data(), bytes.size());
  return file.Commit(why);
}

CDurableFile::CDurableFile(const wxString& path, mode_t mode) : m_target(path), m_mode(mode) {
  static std::atomic<unsigned> serial{0};
  wxFileName target(path);
  const wxString folder = target.GetPath();
  const std::string folderBytes = PathBytes(folder.empty() ? wxString(".") : folder);
  const std::string targetName = PathBytes(target.GetFullName());
  {
    std::lock_guard<std::mutex> lock(g_tempNamesMtx);
    RemoveKilledTempFiles(folderBytes, targetName);
  }
  // A name that is taken (what a process of this id left, a link planted
  // there, or a file of someone else's) is passed over for the next one:
  // O_EXCL never follows a link.
  for (int tries = 0; m_fd < 0 && tries < 1000; ++tries) {
    const wxString suffix = wxString::Format(".%d.%u.tmp", (int)getpid(), serial.fetch_add(1));
    m_temp = target.GetPathWithSep() + "." + target.GetFullName() + suffix;
    m_inUse = folderBytes + "/." + targetName + PathBytes(suffix);
    {
      std::lock_guard<std::mutex> lock(g_tempNamesMtx);
      TempNamesInUse().insert(m_inUse);
    }
    m_fd = ::open(PathBytes(m_temp).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd >= 0 || errno != EEXIST) break;
    std::lock_guard<std::mutex> lock(g_tempNamesMtx);
    TempNamesInUse().erase(m_inUse);
    m_inUse.clear();
  }
  if (m_fd < 0) {
    m_failed = true;
    m_why = wxString::Format("cannot create %s: %s", m_temp, strerror(errno));
  }
}

CDurableFile::~CDurableFile() {
  if (!m_done && m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
    ::unlink(PathBytes(m_temp).c_str());
  }
  Release();
}

void CDurableFile::Release() {
  if (m_inUse.empty()) return;
  std::lock_guard<std::mutex> lock(g_tempNamesMtx);
  TempNamesInUse().erase(m_inUse);
  m_inUse.clear();
}

bool CDurableFile::Write(const char* p, size_t n) {
  if (m_failed || m_done) return false;
  if (!WriteAll(m_fd, p, n)) {
    m_failed = true;
    m_why = wxString::Format("cannot write %s: %s", m_temp, strerror(errno));
  }
  return !m_failed;
}

bool CDurableFile::Commit(wxString* why, const std::function<wxString()>* fresh) {
  if (m_done) {
    if (why) *why = m_why;
    return !m_failed;
  }
  m_done = true;
  const int fd = m_fd;
  m_fd = -1;
  bool ok = !m_failed;
  // The rights are set on the open file: the creation's are cut by the umask.
  if (ok && m_mode != 0600 && ::fchmod(fd, m_mode) != 0) {
    ok = false;
    m_why = wxString::Format("cannot set the rights of %s: %s", m_temp, strerror(errno));
  }
  if (ok && !SyncOpenFile(fd, m_temp)) {
    ok = false;
    m_why = wxString::Format("cannot flush %s to disk: %s", m_temp, strerror(errno));
  }
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    m_why = wxString::Format("cannot write %s: %s", m_temp, strerror(errno));
  }
  // A damaged file that could not be set aside is never written over.
  if (ok && !fresh && KeptInPlace(m_target, &m_why)) ok = false;
  if (ok && fresh) {
    const wxString named = RenameToFreeName(m_temp, m_target, *fresh);
    if (named.empty()) {
      ok = false;
      m_why = wxString::Format("cannot name %s: %s", m_temp, strerror(errno));
    } else {
      m_target = named;
    }
  } else if (ok && ::rename(PathBytes(m_temp).c_str(), PathBytes(m_target).c_str()) != 0) {
    ok = false;
    m_why = wxString::Format("cannot replace %s: %s", m_target, strerror(errno));
  }
  if (!ok && fd >= 0) ::unlink(PathBytes(m_temp).c_str());
  Release();
  m_failed = !ok;
  if (!ok) {
    m_why += fresh ? wxString() : wxString("; it keeps what it held");
    if (why) *why = m_why;
    return false;
  }
  // The new name is on disk only once the folder is.
  const wxString folder = wxFileName(m_target).GetPath();
  if (!SyncFolder(folder.empty() ? wxString(".") : folder)) {
    m_failed = true;
    m_why = wxString::Format("it was %s, but its folder %s could not be flushed to disk: %s",
                             fresh ? "written" : "replaced", folder, strerror(errno));
    if (why) *why = m_why;
    return false;
  }
  return true;
}

std::recursive_mutex& FileUpdateLock(const wxString& path) {
  static std::mutex guard;
  static std::map<wxString, std::unique_ptr<std::recursive_mutex>> locks;
  // No "~" expansion: the toolkit's look-up of the home folder is not safe
  // from two threads at once.
  wxFileName f(path);
  f.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
  std::lock_guard<std::mutex> lock(guard);
  std::unique_ptr<std::recursive_mutex>& m = locks[f.GetFullPath()];
  if (!m) m.reset(new std::recursive_mutex);
  return *m;
}

#include "connection/PortLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char kPortLockName[] = "SlvrpWhsmhvpGhjlt";

wxString CMutex::PathFor(const char* name) { return wxString::Format("/tmp/%s.sem", name); }

CMutex::CMutex(bool initiallyLocked, const char* name)
    : m_name(wxString::FromUTF8(name ? name : "")), m_fd(-1), m_bLocked(false), m_holder(nullptr) {
  wxCharBuffer path = PathFor(name ? name : "").fn_str();
  m_path = path.data() ? std::string(path.data()) : std::string();
  {
    std::lock_guard<std::mutex> l(m_mtx);
    EnsureOpen();
  }
  if (initiallyLocked) Lock(1);
}

CMutex::~CMutex() {
  std::lock_guard<std::mutex> l(m_mtx);
  if (m_fd >= 0) {
    if (m_bLocked) ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
  }
}

bool CMutex::EnsureOpen() {
  if (m_fd >= 0) {
    struct stat open, named;
    if (fstat(m_fd, &open) == 0 && lstat(m_path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
        open.st_ino == named.st_ino)
      return true;
    ::close(m_fd);
    m_fd = -1;
  }
  // An existing file is opened as it is, never with O_CREAT: in a sticky /tmp
  // with fs.protected_regular set, O_CREAT on another user's file fails even
  // though the file is there. Never follow a link planted in /tmp, and never
  // wait in the open: a FIFO planted there would hold it (and this lock's
  // mutex, and with it hang-up and exit) until someone wrote to it. Read
  // access is enough for flock, so a file another user made read-only still locks.
  const int base = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(m_path.c_str(), O_RDWR | base);
  if (fd < 0 && errno == EACCES) fd = ::open(m_path.c_str(), O_RDONLY | base);
  for (int attempt = 0; fd < 0 && errno == ENOENT && attempt < 3; ++attempt) {
    fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | base, 0666);
    if (fd >= 0) {
      // Other programs, maybe of other users, open the same file.
      fchmod(fd, 0666);
    } else if (errno == EEXIST) {
      // Made by another program meanwhile: open that one.
      fd = ::open(m_path.c_str(), O_RDWR | base);
      if (fd < 0 && errno == EACCES) fd = ::open(m_path.c_str(), O_RDONLY | base);
    }
  }
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = EINVAL;
    }
  }
  if (fd < 0) {
    const int err = errno;
    wxString why = err == EINVAL ? wxString("not a regular file") : wxString::FromUTF8(strerror(err));
    m_openError = wxString::FromUTF8(m_path.c_str()) + ": " + why;
    return false;
  }
  m_fd = fd;
  m_openError.clear();
  return true;
}

bool CMutex::Lock(int tries, const void* holder) {
  for (int i = 0;; ++i) {
    {
      std::lock_guard<std::mutex> l(m_mtx);
      if (m_bLocked) {
        if (m_holder == holder) return true;
      } else {
        // A lock that cannot be opened may well be held: the port counts as busy.
        if (!EnsureOpen()) return false;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
          m_bLocked = true;
          m_holder = holder;
          return true;
        }
      }
    }
    if (tries != 0 && i >= tries) return false;
    ::usleep(1000);
  }
}

bool CMutex::Unlock(const void* holder) {
  std::lock_guard<std::mutex> l(m_mtx);
  if (!m_bLocked || m_holder != holder) return false;
  m_bLocked = false;
  m_holder = nullptr;
  return ::flock(m_fd, LOCK_UN) == 0;
}

bool CMutex::Transfer(const void* from, const void* to) {
  std::lock_guard<std::mutex> l(m_mtx);
  if (!m_bLocked || m_holder != from) return false;
  m_holder = to;
  return true;
}

void CMutex::ForceUnlock() {
  std::lock_guard<std::mutex> l(m_mtx);
  if (!m_bLocked) return;
  m_bLocked = false;
  m_holder = nullptr;
  ::flock(m_fd, LOCK_UN);
}

bool CMutex::IsLocked() const {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_bLocked;
}

bool CMutex::IsHeldBy(const void* holder) const {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_bLocked && m_holder == holder;
}

bool CMutex::IsOpen() const {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_fd >= 0;
}

wxString CMutex::OpenError() const {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_openError;
}

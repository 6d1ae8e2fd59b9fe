#include "connection/PortLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char kPortLockName[] = "SlvrpWhsmhvpGhjlt";

wxString CMutex::PathFor(const char* name) { return wxString::Format("/tmp/%s.sem", name); }

CMutex::CMutex(bool initiallyLocked, const char* name) : m_fd(-1), m_bLocked(false), m_holder(0) {
  wxCharBuffer path = PathFor(name).fn_str();
  // Never follow a link planted in /tmp; read access is enough for flock, so a
  // file that another user created read-only still locks.
  int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  m_fd = ::open(path, O_RDWR | flags, 0666);
  if (m_fd < 0) m_fd = ::open(path, O_RDONLY | flags, 0666);
  if (m_fd >= 0) {
    struct stat st;
    // Other programs (maybe of other users) open the same file.
    if (fstat(m_fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) != 0666)
      fchmod(m_fd, 0666);
  }
  if (initiallyLocked) Lock(1);
}

CMutex::~CMutex() {
  Unlock();
  if (m_fd >= 0) ::close(m_fd);
}

bool CMutex::Lock(int tries) {
  if (m_fd < 0) return true;
  bool ok = false;
  if (tries == 0) {
    int r;
    do r = ::flock(m_fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    ok = r == 0;
  } else {
    for (int i = 0;; ++i) {
      ok = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
      ::usleep(1000);
      if (ok || i >= tries) break;
    }
  }
  m_bLocked = ok;
  if (ok) m_holder = wxThread::GetCurrentId();
  return ok;
}

bool CMutex::Unlock() {
  if (m_fd < 0) {
    m_bLocked = false;
    return true;
  }
  if (!m_bLocked) return false;
  m_bLocked = false;
  return ::flock(m_fd, LOCK_UN) == 0;
}

bool CMutex::IsHeldByCurrentThread() const { return m_bLocked && m_holder == wxThread::GetCurrentId(); }

#include "core/FolderWatch.h"

#include "core/FileIO.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace {
// The file systems whose changes this computer makes all of: every change
// is reported.
bool Local(const wxString& folder) {
  struct statfs fs;
  if (::statfs(PathBytes(folder).c_str(), &fs) != 0) return false;
  switch ((unsigned long)fs.f_type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}
}  // namespace

CFolderWatch::~CFolderWatch() { Stop(); }

void CFolderWatch::Stop() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_whole = false;
}

void CFolderWatch::Begin() {
  Stop();
  m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  m_whole = m_fd >= 0;
}

bool CFolderWatch::Add(const wxString& folder) {
  const uint32_t events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                          IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;
  if (m_whole && (!Local(folder) || inotify_add_watch(m_fd, PathBytes(folder).c_str(), events) < 0)) Stop();
  return m_whole;
}

bool CFolderWatch::Quiet() {
  if (!m_whole) return false;
  // One event, of any kind (a change, a watch gone, the queue overflowed),
  // and the look no longer stands.
  char event[sizeof(struct inotify_event) + 256];
  const ssize_t n = ::read(m_fd, event, sizeof event);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  Stop();
  return false;
}

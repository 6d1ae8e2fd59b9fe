// The serial-port lock shared with other programs on this machine. It is an
// advisory lock (flock) on the file "/tmp/<name>.sem": the kernel drops it when
// its holder ends, so a crashed holder never blocks the port for good, and
// every program that locks the same file is kept out while it is held.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

// The name that the programs sharing the serial port agree on.
extern const char kPortLockName[];

class CMutex {
 public:
  // Opens (or creates, mode 0666) the lock file; on failure the lock is
  // treated as always free. initiallyLocked takes the lock at once when free.
  CMutex(bool initiallyLocked, const char* name);
  virtual ~CMutex();

  // tries 0: wait until free. Otherwise up to tries + 1 attempts 1 ms apart.
  bool Lock(int tries);
  // Frees the lock when this object holds it (true); false when it did not.
  bool Unlock();

  bool IsLocked() const { return m_bLocked; }
  // The thread that took the lock holds it (so its session may release it).
  bool IsHeldByCurrentThread() const;
  bool IsOpen() const { return m_fd >= 0; }
  static wxString PathFor(const char* name);

 private:
  int m_fd;
  bool m_bLocked;
  wxThreadIdType m_holder;
};

// The serial-port lock shared with other programs on this machine. It is an
// advisory lock (flock) on the file "/tmp/<name>.sem": the kernel drops it when
// its holder ends, so a crashed holder never blocks the port for good, and
// every program that locks the same file is kept out while it is held.
//
// Inside this process the lock knows its holder (a token: the session that
// dials, then the link that the dial brought up). Another holder is kept out
// just as another program is, and only the holder frees it. Every operation
// may come from any thread.
#pragma once

#include <wx/string.h>

#include <mutex>
#include <string>

// The name that the programs sharing the serial port agree on.
extern const char kPortLockName[];

class CMutex {
 public:
  // Opens the lock file (creating it, mode 0666, only when it does not exist).
  // initiallyLocked takes the lock at once, for no particular holder, when free.
  CMutex(bool initiallyLocked, const char* name);
  virtual ~CMutex();

  // Takes the lock for holder. tries 0: wait until free; otherwise up to
  // tries + 1 attempts 1 ms apart. The holder that already holds it gets it
  // again. A lock file that cannot be opened counts as held: false at once.
  bool Lock(int tries, const void* holder = nullptr);
  // Frees the lock when holder holds it (true); false otherwise.
  bool Unlock(const void* holder = nullptr);
  // Hands the held lock from one holder to another; false when `from` does not hold it.
  bool Transfer(const void* from, const void* to);
  // Frees the lock whoever holds it (the clean-up after a crash of this program's own state).
  void ForceUnlock();

  bool IsLocked() const;
  bool IsHeldBy(const void* holder) const;
  bool IsOpen() const;
  // Why the lock file could not be opened; empty when it could.
  wxString OpenError() const;
  wxString GetName() const { return m_name; }
  static wxString PathFor(const char* name);

 private:
  // Under m_mtx: (re)opens the lock file unless the open descriptor still is
  // the file at the path (a file deleted by a clean-up of /tmp is left behind).
  bool EnsureOpen();

  mutable std::mutex m_mtx;
  wxString m_name;
  std::string m_path;
  int m_fd;
  bool m_bLocked;
  const void* m_holder;
  wxString m_openError;
};

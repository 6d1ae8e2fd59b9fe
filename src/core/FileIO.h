// Small helpers over file descriptors for code that handles mail and batches as
// bytes: a path as the bytes the system takes, and reads and writes that carry
// on after a signal.
#pragma once

#include <wx/string.h>

#include <sys/types.h>
#include <string>

// The path in the file system's encoding; "" when it cannot be converted.
std::string PathBytes(const wxString& path);
// Writes all n bytes; false on the first failed write (errno tells why).
bool WriteAll(int fd, const char* p, size_t n);
// One read(2), repeated when a signal interrupts it.
ssize_t ReadSome(int fd, char* p, size_t n);

// ---- Durability ----
// Flushes the file system that holds `folder` to disk (every file written in
// it, and the folder's own entries): what was written survives a power loss
// from here on. False when the folder cannot be opened or the flush fails.
bool SyncToDisk(const wxString& folder);
// Flushes one file's bytes to disk.
bool SyncFile(const wxString& path);
// Tests observe every SyncToDisk through this (null: none).
void SetSyncObserver(void (*observer)(const wxString& folder, void* data), void* data);

// ---- Rights ----
// Takes group and other rights away from an existing file (a file that holds
// passwords or settings stays owner-only whatever rights it had).
void KeepOwnerOnly(const wxString& path);

// ---- Damaged data files ----
// Renames a damaged data file aside (never replacing a file) so that nothing
// writes over it, and logs why under `tag`. Returns the new path ("" when the
// rename failed; the log says so too).
wxString SetAsideDamagedFile(const wxString& tag, const wxString& path, const wxString& why);

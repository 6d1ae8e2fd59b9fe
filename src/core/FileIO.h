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

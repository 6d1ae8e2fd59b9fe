// A disk with little room left, for the program's own file layer: writes
// through it to files whose path starts with a given prefix (a folder, or one
// file) take up to `room` bytes in all; a write that would go past it fails
// with ENOSPC, as on a full disk. Other files are written as usual. The
// limit is lifted when the object goes out of scope.
#pragma once

#include "core/FileIO.h"

#include <wx/string.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class FullDisk {
 public:
  // A prefix that names a folder ends with "/" and covers what lies in it.
  FullDisk(const wxString& prefix, int64_t room) : m_room(room) {
    std::string p = PathBytes(prefix);
    bool folder = !p.empty() && p.back() == '/';
    if (folder) p.pop_back();
    // The descriptors name their files by real path; a file not made yet
    // by its folder's.
    char real[PATH_MAX];
    size_t slash = p.rfind('/');
    if (::realpath(p.c_str(), real))
      p = real;
    else if (slash != std::string::npos && slash > 0 && ::realpath(p.substr(0, slash).c_str(), real))
      p = real + p.substr(slash);
    m_prefix = folder ? p + "/" : p;
    SetWriteGate(&FullDisk::Gate, this);
  }
  ~FullDisk() { SetWriteGate(nullptr, nullptr); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // Bytes refused so far.
  int64_t Refused() {
    std::lock_guard<std::mutex> l(m_mtx);
    return m_refused;
  }

 private:
  static bool Gate(int fd, size_t n, void* data) {
    FullDisk* self = static_cast<FullDisk*>(data);
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = ::readlink(link, target, sizeof target - 1);
    if (len <= 0 || std::string(target, (size_t)len).compare(0, self->m_prefix.size(), self->m_prefix) != 0)
      return true;
    std::lock_guard<std::mutex> l(self->m_mtx);
    if (self->m_used + (int64_t)n > self->m_room) {
      self->m_refused += (int64_t)n;
      return false;
    }
    self->m_used += (int64_t)n;
    return true;
  }

  std::string m_prefix;
  int64_t m_room;
  std::mutex m_mtx;
  int64_t m_used = 0, m_refused = 0;
};

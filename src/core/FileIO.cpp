#include "core/FileIO.h"

#include <unistd.h>

#include <cerrno>

std::string PathBytes(const wxString& path) {
  wxCharBuffer b = path.fn_str();
  return std::string(b.data() ? b.data() : "");
}

bool WriteAll(int fd, const char* p, size_t n) {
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

// Deletes refused, for the program's own file layer (UnlinkFile): a delete of
// a file whose name was listed fails with the error given (EACCES unless told
// otherwise), as many times as listed; other files are deleted as usual. The
// refusals end when the object goes out of scope.
#pragma once

#include "core/FileIO.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

class RefusedDeletes {
 public:
  explicit RefusedDeletes(int err = EACCES) : m_err(err) { SetUnlinkGate(&RefusedDeletes::Gate, this); }
  ~RefusedDeletes() { SetUnlinkGate(nullptr, nullptr); }
  RefusedDeletes(const RefusedDeletes&) = delete;
  RefusedDeletes& operator=(const RefusedDeletes&) = delete;

  // The next `times` deletes of a file named `name`, in any folder, fail.
  void Refuse(const std::string& name, int times = 1) {
    std::lock_guard<std::mutex> l(m_mtx);
    m_left[name] += times;
  }
  // How many deletes of a file named `name` were refused so far.
  int Refused(const std::string& name) {
    std::lock_guard<std::mutex> l(m_mtx);
    return m_refused[name];
  }

 private:
  static int Gate(const std::string& path, void* data) {
    RefusedDeletes* self = static_cast<RefusedDeletes*>(data);
    const std::string name = path.substr(path.rfind('/') + 1);
    std::lock_guard<std::mutex> l(self->m_mtx);
    auto it = self->m_left.find(name);
    if (it == self->m_left.end() || it->second <= 0) return 0;
    --it->second;
    ++self->m_refused[name];
    return self->m_err;
  }

  int m_err;
  std::mutex m_mtx;
  std::map<std::string, int> m_left, m_refused;
};

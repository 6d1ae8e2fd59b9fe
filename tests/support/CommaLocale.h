// Switches the C library's number format to a locale that writes a decimal
// comma (German), built on the fly with localedef into the test's HOME, so
// tests can show that numbers are read and written the same in any locale.
#pragma once

#include "support/RunProgram.h"

#include <clocale>
#include <cstdlib>
#include <string>

class CommaLocale {
 public:
  CommaLocale() {
    const char* old = setlocale(LC_NUMERIC, nullptr);
    m_old = old ? old : "C";
    std::string dir = std::string(getenv("HOME") ? getenv("HOME") : "/tmp") + "/locales";
    std::string name = "de_DE.UTF-8";
    if (!setlocale(LC_NUMERIC, name.c_str())) {
      RunProgram({"mkdir", "-p", dir});
      RunProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", dir + "/" + name});
      setenv("LOCPATH", dir.c_str(), 1);
      m_ok = setlocale(LC_NUMERIC, name.c_str()) != nullptr;
    } else {
      m_ok = true;
    }
  }
  ~CommaLocale() { setlocale(LC_NUMERIC, m_old.c_str()); }
  // Whether the comma locale is in force (localedef and the de_DE source exist).
  bool ok() const { return m_ok; }

 private:
  std::string m_old;
  bool m_ok = false;
};

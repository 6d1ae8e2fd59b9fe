/*
 * Reads and writes floating-point text in the C locale, so "." is the decimal point whatever the
 * user's locale. One "C" locale, made on first use and kept, serves both; if it cannot be made,
 * the thread's current locale is used.
 */
#include "core/CNumbers.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}
}  // namespace

double AtofC(const char* text) {
  if (!text) return 0;
  return CLocale() ? strtod_l(text, nullptr, CLocale()) : strtod(text, nullptr);
}

std::string FormatC(const char* format, double value) {
  // The calling thread alone switches to the C locale, for this one call.
  locale_t previous = CLocale() ? uselocale(CLocale()) : (locale_t)0;
  char buf[64];
  int n = snprintf(buf, sizeof buf, format, value);
  std::string out;
  // Output that fits the 64-byte buffer is copied; longer output is formatted again into a string
  // with room for the terminator, then cut to n.
  if (n >= 0 && (size_t)n < sizeof buf) {
    out.assign(buf, (size_t)n);
  } else if (n > 0) {
    out.resize((size_t)n + 1);
    snprintf(&out[0], out.size(), format, value);
    out.resize((size_t)n);
  }
  if (previous) uselocale(previous);
  return out;
}

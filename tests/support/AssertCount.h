// Counts the toolkit's assertions while it lives, in place of the handler
// that was set before; that one is set again however the test ends.
#pragma once

#include <wx/debug.h>
#include <wx/string.h>

class AssertCount {
 public:
  AssertCount() : m_old(wxSetAssertHandler(&AssertCount::Handler)) { s_count = 0; }
  ~AssertCount() { wxSetAssertHandler(m_old); }
  AssertCount(const AssertCount&) = delete;
  AssertCount& operator=(const AssertCount&) = delete;

  int Count() const { return s_count; }

 private:
  static void Handler(const wxString&, int, const wxString&, const wxString&, const wxString&) { ++s_count; }
  static inline int s_count = 0;
  wxAssertHandler_t m_old;
};

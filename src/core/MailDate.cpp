/*
 * Writes header dates with fixed English day and month names from a broken-down time, and flattens
 * header values onto one line.
 */
#include "core/MailDate.h"

wxString MailDateText(const struct tm& t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_mon and tm_wday count from 0 and tm_year from 1900, so a tm_year of 126 prints as 2026.
  return wxString::Format("%s, %02d %s %04d %02d:%02d:%02d", days[t.tm_wday], t.tm_mday, months[t.tm_mon],
                          t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

wxString MailDateNowUtc() {
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  return MailDateText(t);
}

wxString OneHeaderLine(const wxString& value) {
  wxString line;
  line.reserve(value.size());
  for (wxUniChar c : value) {
    if (c == '\r' || c == '\n') {
      // A CR LF pair or any run of breaks adds one blank, and a blank already ending the line
      // absorbs it.
      if (!line.EndsWith(" ")) line += ' ';
      continue;
    }
    line += c;
  }
  return line;
}

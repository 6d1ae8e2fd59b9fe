/*
 * Turns a fix into display text and sets its time from UTC date parts. Latitude and longitude are
 * split into whole degrees and minutes, the time is broken down with gmtime_r and strftime, and
 * UpdTime builds the moment with timegm.
 */
#include "position/PosInfo.h"

#include <cmath>
#include <ctime>

namespace {
// The sign goes only into the letter: -12.5 gives whole -12 and minutes -30, printed "12 30.00 S".
wxString FormatDegrees(double value, char positive, char negative) {
  double whole = std::trunc(value);
  double minutes = (value - whole) * 60.0;
  return wxString::Format("%2.0f %2.2f %c", std::fabs(whole), std::fabs(minutes),
                          value < 0 ? negative : positive);
}
}  // namespace

CPosInfo::CPosInfo()
    : m_Time((time_t)0), m_Lat(0), m_Lon(0), m_Speed(0), m_Course(0), m_bValid(false),
      m_nSats(0), m_nQuality(0) {}

CPosInfo::~CPosInfo() {}

wxString CPosInfo::FormatLat() { return FormatDegrees(m_Lat, 'N', 'S'); }
wxString CPosInfo::FormatLon() { return FormatDegrees(m_Lon, 'E', 'W'); }

wxString CPosInfo::FormatUtcTime() {
  // The moment broken down in UTC, written in the C library's "%c" form.
  time_t t = (time_t)(m_Time.GetValue().GetValue() / 1000);
  // m_Time holds milliseconds and division truncates toward zero; this floors instead, so -1500 ms
  // gives -2 seconds, not -1.
  if (m_Time.GetValue() < 0 && m_Time.GetValue().GetValue() % 1000) --t;
  struct tm tmv;
  char buf[128] = "";
  // When gmtime_r fails, buf stays empty and an empty string is returned.
  if (gmtime_r(&t, &tmv)) strftime(buf, sizeof buf, "%c", &tmv);
  return wxString(buf);
}

wxString CPosInfo::Format() {
  return wxString::Format("%s UTC - %s - %s", FormatUtcTime(), FormatLat(), FormatLon());
}

void CPosInfo::UpdTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm tmv = {};
  tmv.tm_year = year - 1900;
  tmv.tm_mon = month - 1;
  tmv.tm_mday = day;
  tmv.tm_hour = hour;
  tmv.tm_min = minute;
  tmv.tm_sec = second;
  // timegm: the values are UTC, whatever the local zone and its daylight saving.
  m_Time = wxDateTime((time_t)timegm(&tmv));
}

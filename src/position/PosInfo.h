// A vessel's position fix as the reporting features use it: the moment in UTC,
// latitude and longitude in signed degrees, speed and course.
#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

class CPosInfo {
 public:
  CPosInfo();
  virtual ~CPosInfo();

  // "%2.0f %2.2f %c": whole degrees and minutes without sign, then N/S or E/W.
  wxString FormatLat();
  wxString FormatLon();
  // "%s UTC - %s - %s": the UTC date and time ("%c"), latitude, longitude.
  wxString Format();
  // The UTC date and time of the fix in the C library's "%c" form.
  wxString FormatUtcTime();
  // Sets the time to the given UTC date and time (month 1 to 12).
  void UpdTime(int year, int month, int day, int hour, int minute, int second);

  wxDateTime m_Time;  // the moment of the fix
  double m_Lat;       // degrees, north positive
  double m_Lon;       // degrees, east positive
  double m_Speed;     // knots over ground
  double m_Course;    // degrees true over ground
  bool m_bValid;
  int m_nSats;
  int m_nQuality;
};

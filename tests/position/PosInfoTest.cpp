/*
 * Tests for CPosInfo: the degree-minute text of latitude and longitude, and the UTC time it stores
 * and formats.
 */
#include "position/PosInfo.h"

#include <gtest/gtest.h>
#include <clocale>
#include <cstdlib>
#include <ctime>

TEST(PosInfo, LatitudeAndLongitudeTexts) {
  struct Case {
    double value;
    const char* lat;
    const char* lon;
  } cases[] = {
      {12.5, "12 30.00 N", "12 30.00 E"},
      {5.5, " 5 30.00 N", " 5 30.00 E"},
      {-0.5, " 0 30.00 S", " 0 30.00 W"},
      {-0.25, " 0 15.00 S", " 0 15.00 W"},
      {0.0, " 0 0.00 N", " 0 0.00 E"},
      {-123.75, "123 45.00 S", "123 45.00 W"},
      // Minutes are not carried into the degrees.
      {10.999999, "10 60.00 N", "10 60.00 E"},
  };
  // Degrees take two right-aligned columns, minutes are the fraction times 60 with two decimals,
  // and the sign picks N/S or E/W, so -0.25 gives " 0 15.00 S".
  for (const Case& c : cases) {
    CPosInfo p;
    p.m_Lat = c.value;
    p.m_Lon = c.value;
    EXPECT_EQ(p.FormatLat(), c.lat) << c.value;
    EXPECT_EQ(p.FormatLon(), c.lon) << c.value;
  }
}

TEST(PosInfo, NewRecordFormatsTheEpochInUtc) {
  // The C locale fixes the weekday and month names in Format.
  setlocale(LC_TIME, "C");
  CPosInfo p;
  EXPECT_EQ(p.m_Time.GetTicks(), 0);
  EXPECT_EQ(p.Format(), "Thu Jan  1 00:00:00 1970 UTC -  0 0.00 N -  0 0.00 E");
}

TEST(PosInfo, UpdTimeStoresTheGivenUtcWhateverTheLocalZone) {
  setlocale(LC_TIME, "C");
  for (const char* tz : {"UTC", "America/New_York", "Pacific/Auckland", "Asia/Kolkata"}) {
    setenv("TZ", tz, 1);
    tzset();
    CPosInfo p;
    p.UpdTime(2009, 2, 1, 12, 30, 0);
    // 2009-02-01 12:30:00 UTC is 1233491400 s after the epoch in every zone.
    EXPECT_EQ(p.m_Time.GetTicks(), 1233491400) << tz;
    EXPECT_TRUE(p.Format().StartsWith("Sun Feb  1 12:30:00 2009 UTC - ")) << tz << ": " << p.Format();
  }
}

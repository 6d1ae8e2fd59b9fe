/*
 * Tests for CNMEAParser: bytes go in through ParseBuffer, which frames "$...*hh" sentences across
 * reads, checks the XOR checksum and counts every accepted sentence in m_dwCommandCount. For GGA,
 * GSA, GSV, RMB, RMC and ZDA it also fills that type's public fields and counter. The helpers
 * build sentences with a correct checksum and sum the per-type counters, so a case can prove that
 * only the expected type moved. Most tests start from a fresh parser; the others feed earlier
 * sentences on purpose to check which values carry over and which reset.
 */
#include "position/NMEAParser.h"
#include "support/CommaLocale.h"

#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>

namespace {
const char kGGA[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

// Every read must be accepted, so a false return fails the test at the read that caused it.
void Feed(CNMEAParser& p, const std::string& bytes) {
  EXPECT_TRUE(p.ParseBuffer((const uint8_t*)bytes.data(), (uint32_t)bytes.size()));
}

// "$" + body + "*" + its checksum + CR LF.
std::string Sentence(const std::string& body) {
  // The checksum is the XOR of every byte between "$" and "*"; a body of "AB" gives 0x41 ^ 0x42 =
  // 0x03, written "*03".
  uint8_t sum = 0;
  for (char c : body) sum ^= (uint8_t)c;
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// Sum of the six per-type counters; a sentence of any other type leaves it unchanged.
uint32_t KnownCounts(const CNMEAParser& p) {
  return p.m_dwGGACount + p.m_dwGSACount + p.m_dwGSVCount + p.m_dwRMBCount + p.m_dwRMCCount + p.m_dwZDACount;
}
}  // namespace

TEST(NMEAParser, FixSentenceSetsItsValuesAndCounts) {
  CNMEAParser p;
  Feed(p, kGGA);
  EXPECT_EQ(p.m_btGGAHour, 12);
  EXPECT_EQ(p.m_btGGAMinute, 35);
  EXPECT_EQ(p.m_btGGASecond, 19);
  // 4807.038 is degrees and minutes: 48 + 7.038 / 60 = 48.1173.
  EXPECT_NEAR(p.m_dGGALatitude, 48.1173, 1e-9);
  EXPECT_NEAR(p.m_dGGALongitude, 11.0 + 31.0 / 60, 1e-9);
  EXPECT_EQ(p.m_btGGAGPSQuality, 1);
  EXPECT_EQ(p.m_btGGANumOfSatsInUse, 8);
  EXPECT_DOUBLE_EQ(p.m_dGGAHDOP, 0.9);
  EXPECT_DOUBLE_EQ(p.m_dGGAAltitude, 545.4);
  EXPECT_EQ(p.m_dwGGACount, 1u);
  EXPECT_EQ(p.m_dwCommandCount, 1u);
  // From a standing start (time and altitude 0) the climb is 545.4 m in 2119 s.
  EXPECT_NEAR(p.m_dGGAVertSpeed, 545.4 / (2119 / 60.0), 1e-9);
  EXPECT_NEAR(p.m_dGGAVertSpeed, 15.44, 0.01);

  // The same time again, then a time past the full hour: the climb rate stays.
  double climb = p.m_dGGAVertSpeed;
  // An unchanged time leaves the rate as it was.
  Feed(p, kGGA);
  EXPECT_DOUBLE_EQ(p.m_dGGAVertSpeed, climb);
  // 13:00:05 gives 5 s, earlier than 2119 s, so the rate is kept; the time and the altitude of 600
  // m are still stored as the new start.
  Feed(p, Sentence("GPGGA,130005,4807.038,N,01131.000,E,1,08,0.9,600.0,M,46.9,M,,"));
  EXPECT_DOUBLE_EQ(p.m_dGGAVertSpeed, climb);
  EXPECT_EQ(p.m_dwGGACount, 3u);
  // A minute later, 30 m higher: 30 m per minute.
  Feed(p, Sentence("GPGGA,130105,4807.038,N,01131.000,E,1,08,0.9,630.0,M,46.9,M,,"));
  EXPECT_NEAR(p.m_dGGAVertSpeed, 30.0, 1e-9);
}

TEST(NMEAParser, ChecksumsAndFraming) {
  std::string gga = kGGA;
  // The bytes between "$" and "*", so a case can append a checksum of its own choosing or none.
  std::string ggaBody = gga.substr(1, gga.find('*') - 1);
  // A "$" inside an open sentence becomes part of it, so that checksum fails and nothing counts;
  // an over-long sentence is dropped alone and the sentence after it is still read.
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t sentences;  // handed on, known or not
    uint32_t gga;
  } cases[] = {
      {"good checksum", gga, 1, 1},
      {"wrong checksum", "$" + ggaBody + "*48\r\n", 0, 0},
      {"checksum cut short by the line end", "$" + ggaBody + "*4\r\n", 0, 0},
      {"no checksum, ended by CR", "$" + ggaBody + "\r\n", 1, 1},
      {"noise and line ends before and between", "xx\n\r" + gga + "\r\n\r\n" + gga, 2, 2},
      {"unknown type counts only as a sentence", Sentence("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"), 1, 0},
      {"lower-case name is another type", Sentence("gpgga,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,,,"), 1, 0},
      {"name of seven characters is kept", Sentence("PGRMEXY,1"), 1, 0},
      {"name of eight characters is dropped", Sentence("PGRMEXYZ,1"), 0, 0},
      {"a second $ does not restart the sentence", "$GPG" + gga, 0, 0},
      {"255 data characters are kept", Sentence("GPGGA," + std::string(255, '9')), 1, 1},
      {"256 data characters are dropped", Sentence("GPGGA," + std::string(256, '9')), 0, 0},
      {"an over-long sentence does not swallow the next", Sentence("GPXXX," + std::string(400, 'A')) + gga, 1, 1},
      {"bytes above 127 and NUL inside data", Sentence(std::string("GPTXT,\xff\x80\0x", 10)), 1, 0},
  };
  // A fresh parser per case: m_dwCommandCount counts each sentence that passed framing and
  // checksum, the GGA counter only the GGAs parsed, and KnownCounts equal to it shows that no
  // other type's counter moved.
  for (const Case& c : cases) {
    CNMEAParser p;
    Feed(p, c.bytes);
    EXPECT_EQ(p.m_dwCommandCount, c.sentences) << c.what;
    EXPECT_EQ(p.m_dwGGACount, c.gga) << c.what;
    EXPECT_EQ(KnownCounts(p), c.gga) << c.what;
  }
}

TEST(NMEAParser, SentenceSplitAcrossReadsIsParsedOnceWhenWhole) {
  std::string s = kGGA;
  // The cuts fall after "$", inside the name, after the name, in the data, at "*", after "*" and
  // between the checksum digits; the first part alone never yields a sentence, and the rest
  // completes it exactly once.
  for (size_t cut : {1ul, 4ul, 6ul, 20ul, s.find('*'), s.find('*') + 1, s.find('*') + 2}) {
    CNMEAParser p;
    Feed(p, s.substr(0, cut));
    EXPECT_EQ(p.m_dwCommandCount, 0u) << cut;
    Feed(p, s.substr(cut));
    EXPECT_EQ(p.m_dwGGACount, 1u) << cut;
    EXPECT_EQ(p.m_dwCommandCount, 1u) << cut;
    EXPECT_NEAR(p.m_dGGALatitude, 48.1173, 1e-9) << cut;
  }
  // Byte by byte, two sentences; a zero-length read changes nothing.
  CNMEAParser p;
  std::string two = s + Sentence("GPZDA,201530.00,04,07,2002,00,00");
  for (char c : two) {
    Feed(p, std::string(1, c));
    // A zero-length read returns true and leaves the partial sentence in place.
    EXPECT_TRUE(p.ParseBuffer((const uint8_t*)"", 0));
  }
  EXPECT_EQ(p.m_dwGGACount, 1u);
  EXPECT_EQ(p.m_dwZDACount, 1u);
}

TEST(NMEAParser, ResetClearsValuesButKeepsTheSentenceInProgress) {
  CNMEAParser p;
  Feed(p, kGGA);
  Feed(p, Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"));
  std::string s = kGGA;
  // The first 30 bytes of a GGA stay pending while Reset runs.
  Feed(p, s.substr(0, 30));
  // Reset puts each field back to its default (mode 'M', fix mode 1, steer '?', year 2000, day 1)
  // and zeroes the GGA counter, yet the total of 2 sentences and the pending bytes survive.
  p.Reset();
  EXPECT_EQ(p.m_dwGGACount, 0u);
  EXPECT_EQ(p.m_dGGALatitude, 0);
  EXPECT_EQ(p.m_cGSAMode, 'M');
  EXPECT_EQ(p.m_btGSAFixMode, 1);
  EXPECT_FALSE(p.IsSatUsedInSolution(4));
  EXPECT_EQ(p.m_cRMBDirectionToSteer, '?');
  EXPECT_EQ(p.m_wRMCYear, 2000);
  EXPECT_EQ(p.m_btZDADay, 1);
  EXPECT_EQ(p.m_dwCommandCount, 2u);
  // The rest of the GGA completes the sentence begun before Reset, so it counts once and the total
  // becomes 3.
  Feed(p, s.substr(30));
  EXPECT_EQ(p.m_dwGGACount, 1u);
  EXPECT_EQ(p.m_dwCommandCount, 3u);
}

TEST(NMEAParser, EachSentenceType) {
  struct Case {
    const char* sentence;
    std::function<void(const CNMEAParser&)> check;
  } cases[] = {
      {"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n",
       [](const CNMEAParser& p) {
         EXPECT_EQ(p.m_cGSAMode, 'A');
         EXPECT_EQ(p.m_btGSAFixMode, 3);
         const uint16_t want[12] = {4, 5, 0, 9, 12, 0, 0, 24, 0, 0, 0, 0};
         // Empty satellite fields read as 0 and keep their slot, so 09 lands in slot 3, not 2.
         for (int i = 0; i < 12; ++i) EXPECT_EQ(p.m_wGSASatsInSolution[i], want[i]) << i;
         EXPECT_DOUBLE_EQ(p.m_dGSAPDOP, 2.5);
         EXPECT_DOUBLE_EQ(p.m_dGSAHDOP, 1.3);
         EXPECT_DOUBLE_EQ(p.m_dGSAVDOP, 2.1);
         EXPECT_EQ(p.m_dwGSACount, 1u);
       }},
      {"$GPRMB,A,0.66,L,003,004,4917.24,N,12309.57,W,001.3,052.5,000.5,V*20\r\n",
       [](const CNMEAParser& p) {
         EXPECT_EQ(p.m_cRMBDataStatus, 'A');
         EXPECT_DOUBLE_EQ(p.m_dRMBCrosstrackError, 0.66);
         EXPECT_EQ(p.m_cRMBDirectionToSteer, 'L');
         EXPECT_STREQ(p.m_szRMBOriginWaypoint, "003");
         EXPECT_STREQ(p.m_szRMBDestWaypoint, "004");
         EXPECT_NEAR(p.m_dRMBDestLatitude, 49 + 17.24 / 60, 1e-9);
         // A West longitude is negative: -(123 + 9.57 / 60).
         EXPECT_NEAR(p.m_dRMBDestLongitude, -(123 + 9.57 / 60), 1e-9);
         EXPECT_DOUBLE_EQ(p.m_dRMBRangeToDest, 1.3);
         EXPECT_DOUBLE_EQ(p.m_dRMBBearingToDest, 52.5);
         EXPECT_DOUBLE_EQ(p.m_dRMBDestClosingVelocity, 0.5);
         EXPECT_EQ(p.m_cRMBArrivalStatus, 'V');
         EXPECT_EQ(p.m_dwRMBCount, 1u);
       }},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n",
       [](const CNMEAParser& p) {
         EXPECT_EQ(p.m_btRMCHour, 12);
         EXPECT_EQ(p.m_btRMCMinute, 35);
         EXPECT_EQ(p.m_btRMCSecond, 19);
         EXPECT_EQ(p.m_cRMCDataValid, 'A');
         EXPECT_NEAR(p.m_dRMCLatitude, 48.1173, 1e-9);
         EXPECT_NEAR(p.m_dRMCLongitude, 11.0 + 31.0 / 60, 1e-9);
         EXPECT_DOUBLE_EQ(p.m_dRMCGroundSpeed, 22.4);
         EXPECT_DOUBLE_EQ(p.m_dRMCCourse, 84.4);
         EXPECT_EQ(p.m_btRMCDay, 23);
         EXPECT_EQ(p.m_btRMCMonth, 3);
         // A two-digit year has 2000 added: 94 becomes 2094.
         EXPECT_EQ(p.m_wRMCYear, 2094);
         // Magnetic variation West is negative, East positive.
         EXPECT_DOUBLE_EQ(p.m_dRMCMagVar, -3.1);
         EXPECT_EQ(p.m_dwRMCCount, 1u);
       }},
      {"$IIRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E*7F\r\n",
       [](const CNMEAParser& p) {
         // A talker other than GP is parsed the same way, by the RMC part of the name.
         EXPECT_EQ(p.m_btRMCHour, 22);
         EXPECT_NEAR(p.m_dRMCLatitude, 49 + 16.45 / 60, 1e-9);
         EXPECT_NEAR(p.m_dRMCLongitude, -(123 + 11.12 / 60), 1e-9);
         EXPECT_EQ(p.m_btRMCDay, 19);
         EXPECT_EQ(p.m_btRMCMonth, 11);
         EXPECT_EQ(p.m_wRMCYear, 2094);
         EXPECT_DOUBLE_EQ(p.m_dRMCMagVar, 20.3);
         EXPECT_EQ(p.m_dwRMCCount, 1u);
       }},
      {"$GPZDA,201530.00,04,07,2002,-05,30*4B\r\n",
       [](const CNMEAParser& p) {
         EXPECT_EQ(p.m_btZDAHour, 20);
         EXPECT_EQ(p.m_btZDAMinute, 15);
         EXPECT_EQ(p.m_btZDASecond, 30);
         EXPECT_EQ(p.m_btZDADay, 4);
         EXPECT_EQ(p.m_btZDAMonth, 7);
         EXPECT_EQ(p.m_wZDAYear, 2002);
         // The local zone hour keeps its minus sign.
         EXPECT_EQ(p.m_btZDALocalZoneHour, -5);
         EXPECT_EQ(p.m_btZDALocalZoneMinute, 30);
         EXPECT_EQ(p.m_dwZDACount, 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    CNMEAParser p;
    Feed(p, c.sentence);
    c.check(p);
  }
}

TEST(NMEAParser, AbsentFieldsKeepOrResetTheirValues) {
  CNMEAParser p;
  Feed(p, Sentence("GPRMB,A,0.66,L,003,004,4917.24,N,12309.57,W,001.3,052.5,000.5,A"));
  Feed(p, Sentence("GPRMC,123519,A,4807.038,S,01131.000,W,022.4,084.4,230394,003.1,E"));
  Feed(p, Sentence("GPZDA,201530.00,04,07,2002,-05,30"));
  Feed(p, Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"));
  // Every field empty.
  Feed(p, Sentence("GPRMB,,,,,,,,,,,,,"));
  Feed(p, Sentence("GPRMC,,,,,,,,,,,"));
  Feed(p, Sentence("GPZDA,,,,,,"));
  Feed(p, Sentence("GPGSA,,,,,,,,,,,,,,,,,"));
  // After sentences with every field empty, status and letter fields fall back to 'V' or '?',
  // numbers to 0, strings to "" and the ZDA date to 1/1/1, while positions, times, the RMC year
  // and the GSA modes keep their last values; each empty sentence still counts.
  EXPECT_EQ(p.m_cRMBDataStatus, 'V');
  EXPECT_EQ(p.m_dRMBCrosstrackError, 0);
  EXPECT_EQ(p.m_cRMBDirectionToSteer, '?');
  EXPECT_STREQ(p.m_szRMBOriginWaypoint, "");
  EXPECT_STREQ(p.m_szRMBDestWaypoint, "");
  EXPECT_NEAR(p.m_dRMBDestLatitude, 49 + 17.24 / 60, 1e-9);  // kept
  EXPECT_EQ(p.m_dRMBRangeToDest, 0);
  EXPECT_EQ(p.m_cRMBArrivalStatus, 'V');
  EXPECT_EQ(p.m_btRMCHour, 12);  // kept
  EXPECT_EQ(p.m_cRMCDataValid, 'V');
  EXPECT_NEAR(p.m_dRMCLatitude, -48.1173, 1e-9);  // kept
  // The longitude stays West from the earlier sentence, though the empty one carried no
  // hemisphere.
  EXPECT_NEAR(p.m_dRMCLongitude, -(11.0 + 31.0 / 60), 1e-9);
  EXPECT_EQ(p.m_dRMCGroundSpeed, 0);
  EXPECT_EQ(p.m_dRMCCourse, 0);
  EXPECT_EQ(p.m_wRMCYear, 2094);  // kept
  EXPECT_EQ(p.m_dRMCMagVar, 0);
  EXPECT_EQ(p.m_btZDAHour, 20);  // kept
  EXPECT_EQ(p.m_btZDADay, 1);
  EXPECT_EQ(p.m_btZDAMonth, 1);
  EXPECT_EQ(p.m_wZDAYear, 1);
  EXPECT_EQ(p.m_btZDALocalZoneHour, 0);
  EXPECT_EQ(p.m_cGSAMode, 'A');  // kept
  EXPECT_EQ(p.m_btGSAFixMode, 3);
  EXPECT_EQ(p.m_wGSASatsInSolution[0], 0);
  EXPECT_EQ(p.m_dGSAPDOP, 0);
  EXPECT_EQ(p.m_dwRMBCount, 2u);
  EXPECT_EQ(p.m_dwRMCCount, 2u);
  EXPECT_EQ(p.m_dwZDACount, 2u);
  EXPECT_EQ(p.m_dwGSACount, 2u);

  // A sentence cut short after its first fields.
  Feed(p, Sentence("GPRMC,083000"));
  // The time field alone updates the hour; the fields the sentence lacks keep their values, and
  // the sentence still counts.
  EXPECT_EQ(p.m_btRMCHour, 8);
  EXPECT_NEAR(p.m_dRMCLatitude, -48.1173, 1e-9);
  EXPECT_EQ(p.m_dwRMCCount, 3u);
}

TEST(NMEAParser, FieldsShorterThanTheirDigitPairsCountAsAbsent) {
  CNMEAParser p;
  // Reference values; each case below must leave them untouched.
  Feed(p, "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
  struct Case {
    const char* what;
    const char* body;
  } cases[] = {
      {"time of four digits", "GPRMC,1235,A,4807.038,N,01131.000,E,1,2,230394,,"},
      {"latitude without minutes, longitude of four digits", "GPRMC,123519,A,48,N,0113,E,1,2,230394,,"},
      {"latitude of one digit, longitude without minutes", "GPRMC,123519,A,4,S,011,W,1,2,230394,,"},
      {"date of five digits", "GPRMC,123519,A,4807.038,N,01131.000,E,1,2,23039,,"},
  };
  // Time and date need six digits, a latitude at least four (ddmm) and a longitude five (dddmm); a
  // shorter field counts as absent and the stored value stays.
  for (const Case& c : cases) {
    Feed(p, Sentence(c.body));
    EXPECT_EQ(p.m_btRMCHour, 12) << c.what;
    EXPECT_EQ(p.m_btRMCMinute, 35) << c.what;
    EXPECT_NEAR(p.m_dRMCLatitude, 48.1173, 1e-9) << c.what;
    EXPECT_NEAR(p.m_dRMCLongitude, 11.0 + 31.0 / 60, 1e-9) << c.what;
    EXPECT_EQ(p.m_btRMCDay, 23) << c.what;
    EXPECT_EQ(p.m_wRMCYear, 2094) << c.what;
  }
  // Just long enough: whole degrees and minutes without a fraction.
  Feed(p, Sentence("GPRMC,0102030,A,4807,S,01131,W,1,2,0102034,,"));
  // "0102030" reads as 01:02:03 from its first six digits, "0102034" as 1 February 2003, and
  // "4807" S as -(48 + 7 / 60).
  EXPECT_EQ(p.m_btRMCHour, 1);
  EXPECT_EQ(p.m_btRMCSecond, 3);
  EXPECT_NEAR(p.m_dRMCLatitude, -(48 + 7 / 60.0), 1e-9);
  EXPECT_NEAR(p.m_dRMCLongitude, -(11 + 31 / 60.0), 1e-9);
  EXPECT_EQ(p.m_btRMCDay, 1);
  EXPECT_EQ(p.m_btRMCMonth, 2);
  EXPECT_EQ(p.m_wRMCYear, 2003);
}

TEST(NMEAParser, SatellitesInView) {
  CNMEAParser p;
  Feed(p, "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n");
  Feed(p, "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74\r\n");
  Feed(p, "$GPGSV,3,2,11,14,25,170,00,16,57,208,39,18,67,296,40,19,40,246,00*74\r\n");
  Feed(p, "$GPGSV,3,3,11,22,42,067,42,24,14,311,43,27,05,244,00,,,,*4D\r\n");
  // Slot = (message number - 1) * 4 + position in the message: satellite 04 is the second of
  // message 1, so it sits in slot 1.
  EXPECT_EQ(p.m_dwGSVCount, 3u);
  EXPECT_EQ(p.m_wGSVTotalNumSatsInView, 11);
  // After the last message of the set this reads 0.
  EXPECT_EQ(p.m_btGSVTotalNumOfMsg, 0);
  const CNMEAParser::t_SatInfo& four = p.m_GSVSatInfo[1];
  EXPECT_EQ(four.m_wPRN, 4);
  EXPECT_EQ(four.m_wElevation, 15);
  EXPECT_EQ(four.m_wAzimuth, 270);
  EXPECT_EQ(four.m_wSNR, 0);
  // In use because the earlier GSA listed 04 among its satellites.
  EXPECT_TRUE(four.m_bUsedInSolution);
  EXPECT_FALSE(p.m_GSVSatInfo[0].m_bUsedInSolution);  // satellite 3
  // Message 3 of 3 fills slots 8 to 11; its empty fourth satellite is all zeros.
  EXPECT_EQ(p.m_GSVSatInfo[8].m_wPRN, 22);
  EXPECT_EQ(p.m_GSVSatInfo[8].m_wSNR, 42);
  EXPECT_EQ(p.m_GSVSatInfo[9].m_wPRN, 24);
  EXPECT_TRUE(p.m_GSVSatInfo[9].m_bUsedInSolution);
  EXPECT_EQ(p.m_GSVSatInfo[10].m_wAzimuth, 244);
  EXPECT_EQ(p.m_GSVSatInfo[11].m_wPRN, 0);
  EXPECT_FALSE(p.m_GSVSatInfo[11].m_bUsedInSolution);

  // Refused: total out of 1..8, message number absent, 0, negative or above 9.
  for (const char* body : {"GPGSV,9,1,11,01,02,003,04,,,,,,,,,,,,", "GPGSV,0,1,11,01,02,003,04,,,,,,,,,,,,",
                           "GPGSV,,1,11,01,02,003,04,,,,,,,,,,,,", "GPGSV,3,,11,01,02,003,04,,,,,,,,,,,,",
                           "GPGSV,3,0,11,01,02,003,04,,,,,,,,,,,,", "GPGSV,3,-1,11,01,02,003,04,,,,,,,,,,,,",
                           "GPGSV,3,10,11,01,02,003,04,,,,,,,,,,,,"}) {
    // A refused GSV neither counts nor writes satellite 1 into any slot.
    Feed(p, Sentence(body));
    EXPECT_EQ(p.m_dwGSVCount, 3u) << body;
    for (int i = 0; i < CNMEAParser::kSatSlots; ++i) EXPECT_NE(p.m_GSVSatInfo[i].m_wPRN, 1) << body;
  }
  // Message 9 reaches the last four slots and no further.
  Feed(p, Sentence("GPGSV,8,9,36,31,01,002,03,32,,,,33,,,,34,05,006,07"));
  // Message 9 fills slots (9 - 1) * 4 = 32 to 35 even though it claims a total of 8.
  EXPECT_EQ(p.m_dwGSVCount, 4u);
  EXPECT_EQ(p.m_GSVSatInfo[32].m_wPRN, 31);
  EXPECT_EQ(p.m_GSVSatInfo[35].m_wPRN, 34);
  EXPECT_EQ(p.m_GSVSatInfo[35].m_wSNR, 7);
}

TEST(NMEAParser, NumbersReadTheSameInACommaDecimalLocale) {
  CommaLocale comma;
  // Without the comma-decimal locale the checks below would prove nothing.
  ASSERT_TRUE(comma.ok());
  CNMEAParser p;
  Feed(p, kGGA);
  // "0.9" and "545.4" still read with a point as the decimal separator.
  EXPECT_DOUBLE_EQ(p.m_dGGAHDOP, 0.9);
  EXPECT_DOUBLE_EQ(p.m_dGGAAltitude, 545.4);
  EXPECT_NEAR(p.m_dGGALatitude, 48.1173, 1e-9);
}

TEST(NMEAParser, GetField) {
  CNMEAParser p;
  const char* data = "A,,BC*7,DEFGHIJ";
  struct Case {
    int n, size;
    bool ok;
    const char* out;
  } cases[] = {
      {0, 25, true, "A"},       {1, 25, false, ""},       {2, 25, true, "BC"}, {3, 25, true, "DEFGHIJ"},
      {3, 4, true, "DEF"},      {3, 1, true, ""},         {4, 25, false, ""},  {40, 25, false, ""},
  };
  for (const Case& c : cases) {
    char dest[32];
    memset(dest, 'x', sizeof dest);
    // A field ends at "," or "*", and the text after "*" up to the next comma belongs to no field,
    // so field 3 is DEFGHIJ; size counts the terminator, so 4 gives "DEF" and 1 gives "", and an
    // empty or missing field returns false with dest set to "".
    EXPECT_EQ(p.GetField(data, dest, c.n, c.size), c.ok) << c.n << "/" << c.size;
    EXPECT_STREQ(dest, c.out) << c.n << "/" << c.size;
  }
  char dest[4] = "zz";
  // Null data, null dest or a zero size return false without touching dest.
  EXPECT_FALSE(p.GetField(nullptr, dest, 0, 4));
  EXPECT_FALSE(p.GetField(data, nullptr, 0, 4));
  EXPECT_FALSE(p.GetField(data, dest, 0, 0));
  EXPECT_STREQ(dest, "zz");
  EXPECT_FALSE(p.GetField("A,", dest, 1, 4));  // empty last field
  EXPECT_STREQ(dest, "");
}

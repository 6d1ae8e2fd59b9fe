#include "position/TrackKML.h"
#include "support/TestEnv.h"
#include "core/Bytes.h"

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <string>

#include <sys/stat.h>

namespace {
// A record line: the name padded to `width` characters sets the line's length.
std::string Line(int id, const std::string& name, const char* date, const char* time,
                 const char* pos, const char* course, const char* speed, size_t width = 11) {
  std::string n = name;
  if (n.size() < width) n.append(width - n.size(), ' ');
  return std::to_string(id) + "|" + n + "|" + date + "|" + time + "|" + pos + "|" + course + "|" +
         speed + "\n";
}

std::string Write(TestEnv& env, const std::string& body) {
  wxString path = env.Path("t.trk");
  WriteFileBytes(path, "EXTENDED YOTREPS\n" + body);
  return path.ToStdString();
}

// Every character of the text is one that XML 1.0 allows, and the text is UTF-8.
bool OnlyXmlCharacters(const std::string& text) {
  if (!IsValidUtf8(text.data(), text.size())) return false;
  for (wxUniChar c : wxString::FromUTF8(text.data(), text.size())) {
    wxUint32 v = c.GetValue();
    bool ok = v < 0x20 ? (v == '\t' || v == '\n' || v == '\r')
                       : (v <= 0xD7FF || (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF));
    if (!ok) return false;
  }
  return true;
}

// Converts a one-record track whose vessel is `name` and checks that the
// document is well-formed UTF-8 XML that names the vessel as `shown`.
void ExpectNameShown(TestEnv& env, const std::string& name, const std::string& shown) {
  wxString kml = env.Path("names.kml");
  std::string body = Line(1, name, "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5");
  ASSERT_EQ(trkKML(Write(env, body).c_str(), kml.c_str(), nullptr), 1);
  EXPECT_TRUE(OnlyXmlCharacters(ReadFileBytes(kml)));
  TiXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(kml.c_str(), TIXML_ENCODING_UTF8)) << doc.ErrorDesc();
  TiXmlElement* folder = doc.RootElement()->FirstChildElement("Folder")->FirstChildElement("Folder");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->FirstChildElement("name")->GetText(), shown);
  TiXmlElement* track = folder->FirstChildElement("Placemark");
  EXPECT_EQ(track->FirstChildElement("name")->GetText(), shown + " Track");
  TiXmlElement* mark = track->NextSiblingElement("Placemark");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->FirstChildElement("name")->GetText(), shown + " on 2009-03-05 12:30:00");
}
}  // namespace

TEST(TrackFile, RecordLinesAndTheirFields) {
  TestEnv env;
  std::string body = Line(1, "ALPHA", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5") +
                     // 54 characters with the line end: too short to be a record.
                     Line(2, "SHORT", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5", 10) +
                     Line(0, "ZERO", "05/03/2009", "1230", "12 30 N 123 45 E", "270", "6.5") +
                     Line(-4, "NEG", "05/03/2009", "1230", "12 30 N 123 45 E", "270", "6.5") +
                     "x|NOTNUM     |05/03/2009|1230|12 30 N 123 45 E|270|6.5\n" +
                     // Lower-case hemisphere letters mean north and east; runs of "|" count as one.
                     "|7||lower      |01-02-2010|0905|01 06 s 002 03 w|5|10.25\n";
  ASSERT_EQ(Line(2, "SHORT", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5", 10).size(), 54u);
  trackList* list = parseTrackFile(Write(env, body).c_str(), nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 2);
  const trackRecord& a = list->records[0];
  EXPECT_EQ(a.id, 1);
  EXPECT_STREQ(a.name, "ALPHA");
  EXPECT_EQ(a.time.tm_mday, 5);
  EXPECT_EQ(a.time.tm_mon, 3);
  EXPECT_EQ(a.time.tm_year, 2009);
  EXPECT_EQ(a.time.tm_hour, 12);
  EXPECT_EQ(a.time.tm_min, 30);
  EXPECT_EQ(a.time.tm_sec, 0);
  EXPECT_FLOAT_EQ(a.latitude, -12.5f);
  EXPECT_FLOAT_EQ(a.longitude, -123.75f);
  EXPECT_EQ(a.course, 270);
  EXPECT_FLOAT_EQ(a.speed, 6.5f);
  const trackRecord& b = list->records[1];
  EXPECT_EQ(b.id, 7);
  EXPECT_STREQ(b.name, "lower");
  EXPECT_EQ(b.time.tm_mday, 1);
  EXPECT_EQ(b.time.tm_mon, 2);
  EXPECT_FLOAT_EQ(b.latitude, 1.1f);
  EXPECT_FLOAT_EQ(b.longitude, 2.05f);
  EXPECT_FLOAT_EQ(b.speed, 10.25f);
  freeTrackList(list);

  char buf[64];
  formattedPosition(-12.5f, -123.75f, buf);
  EXPECT_STREQ(buf, "LAT: 12  30 S LON: 123  45 W");
}

// A line longer than the reader's bound is read to its end and skipped
// whole: its tail never passes for a record of its own (here a position
// that no report holds), whether the line is a record's or the header's. A
// line of exactly the bound is read whole, as before.
TEST(TrackFile, ALineLongerThanTheBoundIsSkippedWhole) {
  TestEnv env;
  const std::string real = Line(1, "ALPHA", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5");
  const std::string fake = Line(9, "FAKE", "05/03/2009", "1300", "45 00 S 010 00 W", "090", "5.0");
  // A record padded with blanks before its line end to `total` bytes.
  auto padded = [&](size_t total) {
    std::string line = real;
    line.insert(line.size() - 1, total - line.size(), ' ');
    return line;
  };
  // `head` bytes, then the fake record: its last 55 bytes are a record line.
  auto longWithFake = [&](const std::string& head) {
    return head.substr(0, kTrackLineLimit) + fake;
  };
  ASSERT_GT(fake.size(), 54u);
  const std::string header(kTrackLineLimit, ' ');
  struct Case {
    const char* what;
    std::string file;
    int records;  // all named ALPHA
  } cases[] = {
      {"a record line of exactly the bound", "EXTENDED YOTREPS\n" + padded(kTrackLineLimit) + real, 2},
      {"a record line one byte longer", "EXTENDED YOTREPS\n" + padded(kTrackLineLimit + 1) + real, 1},
      {"a long line whose tail is a record", "EXTENDED YOTREPS\n" + longWithFake(padded(600)) + real, 1},
      {"a long last line without its end", "EXTENDED YOTREPS\n" + real + longWithFake(padded(600)).substr(0, 565), 1},
      {"a long header line", "EXTENDED YOTREPS" + longWithFake(header).substr(16) + real, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const wxString path = env.Path("long.trk"), kml = env.Path("long.kml");
    ASSERT_TRUE(WriteFileBytes(path, c.file));
    trackList* list = parseTrackFile(path.c_str(), nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, c.records);
    for (int i = 0; i < list->count; ++i) EXPECT_STREQ(list->records[i].name, "ALPHA");
    freeTrackList(list);
    EXPECT_EQ(trkKML(path.c_str(), kml.c_str(), nullptr), c.records);
    EXPECT_EQ(ReadFileBytes(kml).find("FAKE"), std::string::npos);
  }
}

TEST(TrackFile, FilterLongNamesAndEmptyFiles) {
  TestEnv env;
  std::string body = Line(1, "ALPHA", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5") +
                     Line(2, "ALBATROSS", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5") +
                     Line(3, "BRAVO", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5") +
                     Line(4, "AVERYLONGBOATNAME", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5") +
                     // Fewer than seven fields: skipped.
                     "5|SHORTFIELDS|05/03/2009|1230|12 30 S 123 45 W|270                \n";
  std::string path = Write(env, body);
  trackList* all = parseTrackFile(path.c_str(), nullptr);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->count, 4);
  EXPECT_STREQ(all->records[3].name, "AVERYLONGBO");  // cut to the record's 11 characters
  freeTrackList(all);
  trackList* al = parseTrackFile(path.c_str(), "AL");
  ASSERT_NE(al, nullptr);
  EXPECT_EQ(al->count, 2);
  freeTrackList(al);

  EXPECT_EQ(parseTrackFile(env.Path("missing.trk").c_str(), nullptr), nullptr);
  WriteFileBytes(env.Path("empty.trk"), "");
  EXPECT_EQ(parseTrackFile(env.Path("empty.trk").c_str(), nullptr), nullptr);
  // Only the header: no records, and no KML written.
  std::string header = Write(env, "");
  wxString kml = env.Path("out.kml");
  EXPECT_EQ(trkKML(header.c_str(), kml.c_str(), nullptr), 0);
  EXPECT_FALSE(wxFileExists(kml));
}

static const char kGoldenKml[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<kml xmlns=\"http://earth.google.com/kml/2.1\">\n"
    "<Folder>\n"
    "<Folder>\n"
    "<name>ALPHA</name>\n"
    "<Placemark>\n"
    "<name>ALPHA Track</name>\n"
    "<Style>\n<LineStyle>\n<color>ff398cff</color>\n<width>2</width>\n</LineStyle>\n</Style>\n"
    "<LineString>\n<coordinates>\n"
    "-123.750000,-12.500000,0\n"
    "</coordinates>\n</LineString>\n</Placemark>\n"
    "<Placemark>\n"
    "<name>ALPHA on 2009-03-05 12:30:00</name>\n"
    "<Style>\n<IconStyle>\n<scale>0.750000</scale>\n<Icon>\n"
    "<href>http://track.zenthar-sat.example/pics/dots/orange.gif</href>\n"
    "</Icon>\n</IconStyle>\n</Style>\n"
    "<visibility>TRUE</visibility><description>LAT: 12  30 S LON: 123  45 W COG: 270 SOG: 6.5</description><Point>\n"
    "<coordinates>-123.750000,-12.500000,0</coordinates>\n"
    "</Point>\n</Placemark>\n"
    "</Folder>\n"
    "<Folder>\n"
    "<name>BRAVO</name>\n"
    "<Placemark>\n"
    "<name>BRAVO Track</name>\n"
    "<Style>\n<LineStyle>\n<color>ff0006f2</color>\n<width>2</width>\n</LineStyle>\n</Style>\n"
    "<LineString>\n<coordinates>\n"
    "20.000000,9.500000,0\n"
    "20.500000,10.000000,0\n"
    "</coordinates>\n</LineString>\n</Placemark>\n"
    "<Placemark>\n"
    "<name>BRAVO on 2009-03-01 08:00:00</name>\n"
    "<Style>\n<IconStyle>\n<scale>0.500000</scale>\n<Icon>\n"
    "<href>http://track.zenthar-sat.example/pics/dots/red.gif</href>\n"
    "</Icon>\n</IconStyle>\n</Style>\n"
    "<visibility>FALSE</visibility><description>LAT: 09  30 N LON: 020   0 E COG: 045 SOG: 4.5</description><Point>\n"
    "<coordinates>20.000000,9.500000,0</coordinates>\n"
    "</Point>\n</Placemark>\n"
    "<Placemark>\n"
    "<name>BRAVO on 2009-03-02 12:00:00</name>\n"
    "<Style>\n<IconStyle>\n<scale>0.750000</scale>\n<Icon>\n"
    "<href>http://track.zenthar-sat.example/pics/dots/red.gif</href>\n"
    "</Icon>\n</IconStyle>\n</Style>\n"
    "<visibility>TRUE</visibility><description>LAT: 10   0 N LON: 020  30 E COG: 090 SOG: 5.0</description><Point>\n"
    "<coordinates>20.500000,10.000000,0</coordinates>\n"
    "</Point>\n</Placemark>\n"
    "</Folder>\n"
    "</Folder>\n"
    "</kml>\n";

TEST(TrackKml, GoldenDocumentSortedByVesselAndTime) {
  TestEnv env;
  // BRAVO first in the file and newest first: ALPHA's folder comes first, BRAVO oldest first.
  std::string body = Line(1, "BRAVO", "02/03/2009", "1200", "10 00 N 020 30 E", "090", "5.0") +
                     Line(2, "BRAVO", "01/03/2009", "0800", "09 30 N 020 00 E", "045", "4.5") +
                     Line(3, "ALPHA", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5");
  wxString kml = env.Path("Report.kml");
  EXPECT_EQ(trkKML(Write(env, body).c_str(), kml.c_str(), nullptr), 3);
  EXPECT_EQ(ReadFileBytes(kml), kGoldenKml);
}

// The map shows the boat's positions: it is the owner's alone, whatever the
// umask lets through and whatever rights the map it replaces had.
TEST(TrackKml, TheMapIsTheOwnersAlone) {
  TestEnv env;
  const mode_t mask = ::umask(0);
  wxString kml = env.Path("Report.kml");
  const std::string body = Line(1, "ALPHA", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5");
  for (bool before : {false, true}) {
    SCOPED_TRACE(before ? "over a map open to others" : "a new map");
    if (before) {
      ASSERT_TRUE(WriteFileBytes(kml, "an older map"));
      ASSERT_EQ(::chmod(kml.c_str(), 0644), 0);
    }
    EXPECT_EQ(trkKML(Write(env, body).c_str(), kml.c_str(), nullptr), 1);
    struct stat st;
    ASSERT_EQ(::stat(kml.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  ::umask(mask);
}

TEST(TrackKml, SeventeenthVesselWrapsToTheFirstColour) {
  TestEnv env;
  std::string body;
  for (int i = 0; i < 17; ++i) {
    char name[8];
    snprintf(name, sizeof name, "V%02d", i);
    body += Line(i + 1, name, "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5");
  }
  wxString kml = env.Path("many.kml");
  ASSERT_EQ(trkKML(Write(env, body).c_str(), kml.c_str(), nullptr), 17);
  std::string text = ReadFileBytes(kml);
  size_t v16 = text.find("<name>V16</name>");
  ASSERT_NE(v16, std::string::npos);
  EXPECT_EQ(text.compare(text.find("<color>", v16), 24, "<color>ff398cff</color>\n"), 0);
  size_t v15 = text.find("<name>V15</name>");
  EXPECT_EQ(text.compare(text.find("<color>", v15), 24, "<color>ff2b3344</color>\n"), 0);
}

TEST(TrackKml, NamesAreEscapedSoTheDocumentStaysWellFormed) {
  TestEnv env;
  std::string body = Line(1, "A&B<C>\"'", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5");
  wxString kml = env.Path("esc.kml");
  ASSERT_EQ(trkKML(Write(env, body).c_str(), kml.c_str(), nullptr), 1);
  TiXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(kml.c_str())) << doc.ErrorDesc();
  TiXmlElement* folder = doc.RootElement()->FirstChildElement("Folder")->FirstChildElement("Folder");
  ASSERT_NE(folder, nullptr);
  EXPECT_STREQ(folder->FirstChildElement("name")->GetText(), "A&B<C>\"'");
}

// The document says UTF-8: a Latin-1 name is written as UTF-8, and the cut to
// the record's 11 bytes never splits a UTF-8 character.
TEST(TrackKml, NamesAreWrittenAsUtf8WhateverTheirBytes) {
  TestEnv env;
  struct Case {
    const char* what;
    std::string name;  // as the track file holds it
    std::string shown;  // in the document
  } cases[] = {
      {"Latin-1", "S\xF8rensen", "S\xC3\xB8rensen"},
      {"Latin-1 of 12 bytes", "\xC5LESUND\xD8\xD8\xD8\xD8\xD8",
       "\xC3\x85LESUND\xC3\x98\xC3\x98\xC3\x98\xC3\x98"},
      {"UTF-8 that fits", "Troms\xC3\xB8", "Troms\xC3\xB8"},
      {"UTF-8 of 12 bytes", "\xC3\x85LESUND\xC3\x98\xC3\x98", "\xC3\x85LESUND\xC3\x98"},
      {"a three-byte character across the cut", "ABCDEFGHI\xE2\x82\xAC", "ABCDEFGHI"},
      {"a four-byte character across the cut", "ABCDEFGH\xF0\x9F\x9A\xA2X", "ABCDEFGH"},
      {"UTF-8 of exactly 11 bytes", "ABCDEFGHI\xC3\xB8", "ABCDEFGHI\xC3\xB8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectNameShown(env, c.name, c.shown);
  }
}

TEST(TrackKml, RefusedWriteIsAFailure) {
  TestEnv env;
  std::string body;
  // Enough text that the disk refuses it before the stream closes.
  for (int i = 0; i < 400; ++i)
    body += Line(i + 1, "ALPHA", "05/03/2009", "1230", "12 30 S 123 45 W", "270", "6.5");
  EXPECT_EQ(trkKML(Write(env, body).c_str(), "/dev/full", nullptr), 0);
  EXPECT_EQ(trkKML(Write(env, body).c_str(), env.Path("nofolder/x.kml").c_str(), nullptr), 0);
  EXPECT_EQ(trkKML(nullptr, env.Path("x.kml").c_str(), nullptr), 0);
}


// A name holding characters that XML 1.0 does not allow loses them, as it
// loses control characters: the document stays one that every parser reads.
TEST(TrackKml, CharactersXmlDoesNotAllowAreDropped) {
  TestEnv env;
  struct Case {
    const char* what;
    std::string name;   // as the track file holds it
    std::string shown;  // in the document
  } cases[] = {
      {"U+FFFE", "AB\xEF\xBF\xBE" "CD", "ABCD"},
      {"U+FFFF", "\xEF\xBF\xBF" "AB", "AB"},
      {"U+FFFE and U+FFFF with UTF-8 letters", "\xC3\x85\xEF\xBF\xBE\xEF\xBF\xBFX", "\xC3\x85X"},
      {"C0 controls", "A\x01" "B\x1F" "C\x7F", "ABC\x7F"},
      {"a C0 control beside U+FFFF", "A\x02\xEF\xBF\xBF" "B", "AB"},
      {"the last character XML allows below the surrogates and above them",
       "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD"},
      {"a lone surrogate: the name is read byte for byte", "A\xED\xA0\x80" "B", "A\xC3\xAD\xC2\xA0\xC2\x80" "B"},
      {"bytes that are no UTF-8: read byte for byte", "A\xFF\xFE" "B", "A\xC3\xBF\xC3\xBE" "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectNameShown(env, c.name, c.shown);
  }
}

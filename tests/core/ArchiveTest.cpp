/*
 * Checks the binary archive format against exact bytes and reads it back. WriteWith writes through
 * a file stream and returns the bytes, while Unhex and PathWith turn hand-written hex into a file
 * to read. Every stream starts with kStart; each item follows as a type byte and its payload, with
 * objects enclosed between 3C and 3E. LogCapture collects the logged errors, and the tests show
 * that the first failure sticks: each later read or write is refused without another log line.
 */
#include "core/Archive.h"
#include "core/Bytes.h"
#include "support/TestEnv.h"
#include "LogCapture.h"

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Formats bytes as two uppercase hex digits separated by single spaces, for example "\x00\xFFz"
// becomes "00 FF 7A". buf holds a space, two digits and the terminator.
std::string Hex(const std::string& b) {
  std::string out;
  char buf[4];
  for (unsigned char c : b) {
    snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", c);
    out += buf;
  }
  return out;
}

// Inverse of Hex: spaces are skipped and every other character starts a pair parsed as one base-16
// byte, so the input must be complete pairs.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') { ++i; continue; }
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Laid out as in StreamStartFailures: a four-byte header length of 0 (no header text), then the
// version 1 as four bytes, which is what WriteWith's archive puts first.
const std::string kStart = "00 00 00 00 00 00 00 01";

// Writes a file through the file streams the callers use and returns its bytes.
std::string WriteWith(TestEnv& env, const std::function<void(wxArchive&)>& body) {
  wxString path = env.Path("w.dat");
  {
    wxFileOutputStream out(path);
    wxArchive ar(out, 1, wxEmptyString, false);
    body(ar);
    // Checked while the archive still exists, after the body has written.
    EXPECT_TRUE(ar.IsArchiveOk());
  }
  return ReadFileBytes(path);
}

// Reads use r.dat, so writing a hex fixture never overwrites a file WriteWith produced.
wxString PathWith(TestEnv& env, const std::string& bytes) {
  wxString path = env.Path("r.dat");
  WriteFileBytes(path, bytes);
  return path;
}

}  // namespace

// The cases show the layout: int is 69, a size byte and four big-endian bytes (5 gives 69 04 00 00
// 00 05). Strings are 73, a four-byte unit count and two bytes per unit: 00 before a byte below
// 0x80 and FF before a higher one. Unsigned types carry no size byte (99999 is 6C 00 01 86 9F),
// and a null C string is written like an empty one.
TEST(Archive, GoldenBytesOfEachItem) {
  TestEnv env(false);
  struct Case {
    const char* name;
    std::function<void(wxArchive&)> write;
    std::string payload;
  };
  // The record's three bytes go out raw after 72 and the count 3.
  wxMemoryBuffer rec;
  rec.AppendData("\x00\xFFz", 3);
  // Two elements: after the array's own count, each gets its own unit count, so the 0x80 element
  // ends in FF 80.
  wxArrayString list;
  list.Add("a");
  list.Add(wxString::From8BitData("\x80"));
  std::vector<Case> cases = {
      {"empty file", [](wxArchive&) {}, ""},
      {"int 5", [](wxArchive& a) { a << 5; }, "69 04 00 00 00 05"},
      {"int -1", [](wxArchive& a) { a << -1; }, "69 04 FF FF FF FF"},
      {"true", [](wxArchive& a) { a << true; }, "62 01"},
      {"false", [](wxArchive& a) { a << false; }, "62 00"},
      {"string ab", [](wxArchive& a) { a << wxString("ab"); }, "73 00 00 00 02 00 61 00 62"},
      {"string E9", [](wxArchive& a) { a << wxString::From8BitData("\xE9"); }, "73 00 00 00 01 FF E9"},
      {"string 41 E9", [](wxArchive& a) { a << wxString::From8BitData("A\xE9"); },
       "73 00 00 00 02 00 41 FF E9"},
      {"string with NUL", [](wxArchive& a) { a << wxString::From8BitData("\0x", 2); },
       "73 00 00 00 02 00 00 00 78"},
      {"empty string", [](wxArchive& a) { a << wxString(); }, "73 00 00 00 00"},
      {"C string", [](wxArchive& a) { a << "ab"; }, "73 00 00 00 02 00 61 00 62"},
      {"null C string", [](wxArchive& a) { a << static_cast<const char*>(nullptr); }, "73 00 00 00 00"},
      {"uint32 99999", [](wxArchive& a) { a << 99999u; }, "6C 00 01 86 9F"},
      {"uint8", [](wxArchive& a) { a << static_cast<unsigned char>(0xAB); }, "63 AB"},
      {"uint16", [](wxArchive& a) { a << static_cast<unsigned short>(0x1234); }, "77 12 34"},
      {"uint64", [](wxArchive& a) { a << 0x0102030405060708ULL; }, "71 01 02 03 04 05 06 07 08"},
      {"double 1.0", [](wxArchive& a) { a << 1.0; }, "64 3F FF 80 00 00 00 00 00 00 00"},
      {"double -2.5", [](wxArchive& a) { a << -2.5; }, "64 C0 00 A0 00 00 00 00 00 00 00"},
      {"array", [&](wxArchive& a) { a << list; },
       "61 00 00 00 02 00 00 00 01 00 61 00 00 00 01 FF 80"},
      {"record", [&](wxArchive& a) { a.Write(rec); }, "72 00 00 00 03 00 FF 7A"},
      {"nested objects",
       [](wxArchive& a) {
         // Each object opens with 3C and closes with 3E, and nesting gives 3C ... 3C ... 3E 3E.
         a.EnterObject();
         a << 1;
         a.EnterObject();
         a << true;
         a.LeaveObject();
         a.LeaveObject();
       },
       "3C 69 04 00 00 00 01 3C 62 01 3E 3E"},
  };
  for (const Case& c : cases) {
    // An empty payload expects kStart alone, with no trailing space.
    std::string want = c.payload.empty() ? kStart : kStart + " " + c.payload;
    EXPECT_EQ(Hex(WriteWith(env, c.write)), want) << c.name;
  }
}

TEST(Archive, ValuesReadBackExactly) {
  TestEnv env(false);
  std::string all;
  // All 256 byte values go through a string, an array element and a record, so no value is lost in
  // any of the three forms.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  wxArrayString list;
  list.Add(wxString());
  list.Add(BytesToWx(all));
  wxMemoryBuffer rec;
  rec.AppendData(all.data(), all.size());
  WriteWith(env, [&](wxArchive& a) {
    a << -123456 << 7u << true << BytesToWx(all) << 3.14159 << list << 0xFFFFFFFFFFFFFFFFULL
      << static_cast<unsigned char>(200) << static_cast<unsigned short>(65000);
    a.Write(rec);
  });
  wxFileInputStream in(env.Path("w.dat"));
  wxArchive ar(in, 0, wxEmptyString, false);
  int i = 0;
  unsigned u = 0;
  bool b = false;
  wxString s;
  double d = 0;
  wxArrayString l;
  unsigned long long q = 0;
  unsigned char c = 0;
  unsigned short w = 0;
  wxMemoryBuffer r;
  // Reads must follow the write order item by item: each read checks the type of the next item.
  ar >> i >> u >> b >> s >> d >> l >> q >> c >> w;
  EXPECT_TRUE(ar.Read(r));
  EXPECT_TRUE(ar.IsArchiveOk());
  EXPECT_EQ(i, -123456);
  EXPECT_EQ(u, 7u);
  EXPECT_TRUE(b);
  EXPECT_EQ(WxToBytes(s), all);
  EXPECT_DOUBLE_EQ(d, 3.14159);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], wxString());
  EXPECT_EQ(WxToBytes(l[1]), all);
  EXPECT_EQ(q, 0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(c, 200);
  EXPECT_EQ(w, 65000);
  EXPECT_EQ(std::string(static_cast<char*>(r.GetData()), r.GetDataLen()), all);
  // The last item ends exactly at the end of the file: not yet at its end.
  EXPECT_FALSE(ar.Eof());
}

// The reader accepts int sizes 1, 2, 4 and 8. Size 1 with FE gives 254 (no sign extension), size 8
// keeps the low four bytes (2 here), and size 3 is refused with one error.
TEST(Archive, ReaderAcceptsOtherForms) {
  TestEnv env(false);
  struct Case {
    const char* name;
    std::string payload;
    bool ok;
    int intValue;        // for int cases
    std::string bytes;   // for string cases
  };
  std::vector<Case> ints = {
      {"size 1", "69 01 FE", true, 254, ""},
      {"size 2", "69 02 FF FF", true, 65535, ""},
      {"size 8 keeps low 32 bits", "69 08 00 00 00 01 00 00 00 02", true, 2, ""},
      {"size 3 rejected", "69 03 00 00 01", false, 0, ""},
  };
  for (const Case& c : ints) {
    LogCapture log;
    wxFileInputStream in(PathWith(env, Unhex(kStart + " " + c.payload)));
    wxArchive ar(in, 0, wxEmptyString, false);
    // The sentinel 77 shows that a refused read leaves its target unchanged.
    int v = 77;
    EXPECT_EQ(ar.ReadInt(v), c.ok) << c.name;
    EXPECT_EQ(v, c.ok ? c.intValue : 77) << c.name;
    if (!c.ok) {
      ASSERT_EQ(log.errors.size(), 1u);
      EXPECT_EQ(log.errors[0],
                "Cannot read back 'int' value because it's of unknown size (need 1, 2, 4 or 8)");
    }
  }
  // Units with a zero high byte read back as the same bytes; any non-zero bool is true.
  wxFileInputStream in(PathWith(env, Unhex(kStart + " 73 00 00 00 02 00 41 00 E9 62 07")));
  wxArchive ar(in, 0, wxEmptyString, false);
  wxString s;
  bool b = false;
  // 00 E9 is read as the same byte E9 as the written form FF E9.
  EXPECT_TRUE(ar.ReadString(s));
  EXPECT_EQ(WxToBytes(s), "A\xE9");
  // The payload byte 07 reads as true.
  EXPECT_TRUE(ar.ReadBool(b));
  EXPECT_TRUE(b);
}

// A string sits where an int is asked for: the read fails, the archive turns not-ok with code -2,
// and one error is logged.
TEST(Archive, TypeMismatchSticks) {
  TestEnv env(false);
  WriteWith(env, [](wxArchive& a) { a << wxString("x") << 5 << 6; });
  LogCapture log;
  wxFileInputStream in(env.Path("w.dat"));
  wxArchive ar(in, 0, wxEmptyString, false);
  int v = 42;
  EXPECT_FALSE(ar.ReadInt(v));
  EXPECT_EQ(v, 42);
  EXPECT_FALSE(ar.IsArchiveOk());
  EXPECT_EQ(ar.GetErrorCode(), -2);
  // Every later read is refused, silently.
  wxString s;
  EXPECT_FALSE(ar.ReadString(s));
  // Both chained reads are refused and log nothing further.
  ar >> v >> v;
  EXPECT_EQ(v, 42);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0], "Expected chunk item of type 'i' but got type 'string'");
}

// The header is a four-byte count of two-byte units, then the version as four bytes. Header text
// is compared case-sensitively, an empty expected header accepts any text, and a maximum of 0
// accepted version 7.
TEST(Archive, StreamStartFailures) {
  TestEnv env(false);
  struct Case {
    const char* name;
    std::string bytes;
    unsigned long maxVersion;
    const char* header;
    const char* error;  // null: accepted
  };
  std::vector<Case> cases = {
      {"empty file", "", 0, "", "No valid header found in stream but expected header ''"},
      {"any header, any version", "00 00 00 01 00 78 00 00 00 07", 0, "", nullptr},
      {"header case differs", "00 00 00 01 00 78 00 00 00 01", 0, "X",
       "Wrong header in start of stream, expected header 'X and got 'x'"},
      {"header matches", "00 00 00 01 00 58 00 00 00 01", 0, "X", nullptr},
      {"version above maximum", "00 00 00 00 00 00 00 02", 1, "",
       "Invalid version in stream, got v1 but expected v2 or higher"},
      {"no version", "00 00 00 00 00 00", 0, "", "No version information found in stream"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    wxFileInputStream in(PathWith(env, Unhex(c.bytes)));
    // Constructing a reading archive performs the header and version check right away.
    wxArchive ar(in, c.maxVersion, c.header, false);
    if (c.error) {
      EXPECT_FALSE(ar.IsArchiveOk()) << c.name;
      ASSERT_EQ(log.errors.size(), 1u) << c.name;
      EXPECT_EQ(log.errors[0], c.error) << c.name;
    } else {
      EXPECT_TRUE(ar.IsArchiveOk()) << c.name;
      EXPECT_TRUE(log.errors.empty()) << c.name;
    }
  }
}

// A reading archive refuses writes and a writing archive refuses reads, each with one logged error
// and the target untouched.
TEST(Archive, WrongDirectionIsRefused) {
  TestEnv env(false);
  WriteWith(env, [](wxArchive& a) { a << 1; });
  {
    LogCapture log;
    wxFileInputStream in(env.Path("w.dat"));
    wxArchive ar(in, 0, wxEmptyString, false);
    EXPECT_FALSE(ar.IsWriting());
    EXPECT_FALSE(ar.WriteInt(3));
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], "Cannot write while in read mode!");
  }
  // The refused write left the file holding only the one int written before.
  EXPECT_EQ(Hex(ReadFileBytes(env.Path("w.dat"))), kStart + " 69 04 00 00 00 01");
  LogCapture log;
  wxFileOutputStream out(env.Path("w2.dat"));
  wxArchive ar(out, 1, wxEmptyString, false);
  int v = 9;
  EXPECT_TRUE(ar.IsWriting());
  EXPECT_FALSE(ar.ReadInt(v));
  EXPECT_EQ(v, 9);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0], "Cannot read while in write mode!");
}

// Two kinds of end are told apart: data that stops cleanly before an expected item, and data that
// stops inside an item.
TEST(Archive, EndOfDataAndTruncation) {
  TestEnv env(false);
  {
    // A read after the last item: the data ends where an item was expected
    // (a count that announced more, or a file cut between two items).
    LogCapture log;
    wxFileInputStream in(PathWith(env, Unhex(kStart + " 69 04 00 00 00 05")));
    wxArchive ar(in, 0, wxEmptyString, false);
    int v = 0;
    EXPECT_TRUE(ar.ReadInt(v));
    EXPECT_FALSE(ar.Eof());
    // The failed read leaves v at 5 and makes Eof true, with one error naming the type that was
    // expected.
    EXPECT_FALSE(ar.ReadInt(v));
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(ar.Eof());
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], "The data ends where an item of type 'i' was expected: it was cut short");
  }
  // An item the data ends inside of is damage at once, whatever it is: the
  // file was cut short. Every later read is refused.
  const struct {
    const char* name;
    std::string payload;
    std::function<bool(wxArchive&)> read;
  } cut[] = {
      {"int", "69 04 00 00", [](wxArchive& a) { int v = 7; return a.ReadInt(v); }},
      {"int, no payload", "69", [](wxArchive& a) { int v = 7; return a.ReadInt(v); }},
      {"string", "73 00 00 00 03 00 41 00", [](wxArchive& a) { wxString s; return a.ReadString(s); }},
      {"string count", "73 00 00", [](wxArchive& a) { wxString s; return a.ReadString(s); }},
      {"array", "61 00 00 00 02 00 00 00 01 00 41 00 00",
       [](wxArchive& a) { wxArrayString l; return a.ReadArrayString(l); }},
      {"record", "72 00 00 00 04 01 02 03", [](wxArchive& a) { wxMemoryBuffer r; return a.Read(r); }},
      {"double", "64 00 01 02", [](wxArchive& a) { double d; return a.ReadDouble(d); }},
      {"skipped in an object", "3C 73 00 00 00 09 00 41",
       [](wxArchive& a) { return a.EnterObject() && a.LeaveObject(); }},
  };
  for (const auto& c : cut) {
    LogCapture log;
    wxFileInputStream in(PathWith(env, Unhex(kStart + " " + c.payload)));
    wxArchive ar(in, 0, wxEmptyString, false);
    EXPECT_FALSE(c.read(ar)) << c.name;
    // Same code -2 as a type mismatch, so the damage sticks.
    EXPECT_EQ(ar.GetErrorCode(), -2) << c.name;
    ASSERT_EQ(log.errors.size(), 1u) << c.name;
    EXPECT_EQ(log.errors[0], "The data ends inside an item: it was cut short") << c.name;
    int v = 1;
    // This later read is refused without a second logged error.
    EXPECT_FALSE(ar.ReadInt(v)) << c.name;
    EXPECT_EQ(log.errors.size(), 1u) << c.name;
  }
}

// Counts of FFFFFFFF or FFFFFFF0 with only a few bytes behind them make each read fail. The
// targets keep their prior values: "keep", an empty list and an empty buffer.
TEST(Archive, HugeCountsInADamagedFileAreBoundedByTheData) {
  TestEnv env(false);
  wxString s = "keep";
  wxArrayString l;
  wxMemoryBuffer r;
  struct Case {
    const char* name;
    std::string payload;
    std::function<bool(wxArchive&)> read;
  };
  std::vector<Case> cases = {
      {"string", "73 FF FF FF FF 00 41 00 42", [&](wxArchive& a) { return a.ReadString(s); }},
      {"array", "61 FF FF FF FF 00 00 00 01 00 41", [&](wxArchive& a) { return a.ReadArrayString(l); }},
      {"record", "72 FF FF FF F0 01 02 03", [&](wxArchive& a) { return a.Read(r); }},
  };
  for (const Case& c : cases) {
    wxFileInputStream in(PathWith(env, Unhex(kStart + " " + c.payload)));
    wxArchive ar(in, 0, wxEmptyString, false);
    EXPECT_FALSE(c.read(ar)) << c.name;
  }
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(r.GetDataLen(), 0u);
}

// LeaveObject skips whatever the reader left unread in the current object, nested objects
// included, up to its matching 3E, so the next read sees the item after the object.
TEST(Archive, ObjectsSkipWhatTheReaderDoesNotAsk) {
  TestEnv env(false);
  WriteWith(env, [](wxArchive& a) {
    a.EnterObject();
    a << 1 << wxString("two") << 3;
    a.EnterObject();  // a nested object the reader never enters
    a << 99 << true;
    a.LeaveObject();
    a.LeaveObject();
    a << 4;
    a.EnterObject();
    a << 5;
    a.LeaveObject();
    a << 6;
  });
  LogCapture log;
  wxFileInputStream in(env.Path("w.dat"));
  wxArchive ar(in, 0, wxEmptyString, false);
  int v = 0;
  wxString s;
  EXPECT_TRUE(ar.EnterObject());
  EXPECT_TRUE(ar.ReadInt(v));
  EXPECT_TRUE(ar.ReadString(s));
  EXPECT_TRUE(ar.LeaveObject());  // skips 3 and the whole nested object
  EXPECT_TRUE(ar.ReadInt(v));
  EXPECT_EQ(v, 4);
  EXPECT_TRUE(ar.EnterObject());
  EXPECT_TRUE(ar.ReadInt(v));
  EXPECT_EQ(v, 5);
  // Past the object's end: refused without an error, and the leave still works.
  EXPECT_FALSE(ar.ReadInt(v));
  // The refused read past the object's end leaves v unchanged.
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(ar.LeaveObject());
  EXPECT_TRUE(ar.ReadInt(v));
  EXPECT_EQ(v, 6);
  EXPECT_TRUE(log.errors.empty());
  EXPECT_TRUE(ar.IsArchiveOk());
}

TEST(Archive, SyncErrors) {
  TestEnv env(false);
  {
    LogCapture log;
    std::string bytes;
    {
      wxFileOutputStream out(env.Path("w.dat"));
      wxArchive ar(out, 1, wxEmptyString, false);
      // LeaveObject at level 0 fails, and that failure makes the WriteInt that follows fail too,
      // so the file holds only kStart.
      EXPECT_FALSE(ar.LeaveObject());
      EXPECT_FALSE(ar.WriteInt(1));  // the first failure sticks
    }
    EXPECT_EQ(Hex(ReadFileBytes(env.Path("w.dat"))), kStart);
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], "Sync Error: Level dropped below 0, too much LeaveObject() calls ?");
  }
  {
    LogCapture log;
    wxFileInputStream in(PathWith(env, Unhex(kStart + " 69 04 00 00 00 01 3E")));
    wxArchive ar(in, 0, wxEmptyString, false);
    // EnterObject facing a 3E marker fails with a sync error.
    EXPECT_FALSE(ar.EnterObject());
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0],
              "Sync Error: Illegal LeaveObject() header encountered, expected EnterObject()");
  }
  {
    LogCapture log;
    // Inside the object, LeaveObject meets the byte 5A, which is no known type, and stops with an
    // error naming it.
    wxFileInputStream in(PathWith(env, Unhex(kStart + " 3C 5A 00 3E")));
    wxArchive ar(in, 0, wxEmptyString, false);
    EXPECT_TRUE(ar.EnterObject());
    EXPECT_FALSE(ar.LeaveObject());
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], "Unknown 'Z' header in stream");
  }
}

// Every string comes back as it was written: bytes as bytes, and text beyond
// one byte a character (stored behind a 0xFEFF unit as UTF-16).
TEST(Archive, EveryStringRoundTrips) {
  TestEnv env(false);
  // Some strings mix bytes and wide characters, one holds a character beyond 16 bits, one a unit
  // whose high byte is FF like the byte marker, and one begins with U+FEFF itself.
  std::vector<wxString> strings = {
      wxString(),
      "plain",
      BytesToWx(std::string("A\xE9\0\xFF", 4)),
      BytesToWx("\xC3\xA9"),               // two Latin-1 characters that look like UTF-8
      wxString::FromUTF8("\xE2\x82\xAC"),  // U+20AC
      wxString::FromUTF8("caf\xC3\xA9 \xE2\x82\xAC 5"),
      wxString::FromUTF8("\xF0\x9D\x84\x9E clef"),  // beyond 16 bits
      wxString::FromUTF8("\xEF\xBE\x9E\xC3\xA9"),  // U+FF9E, whose unit looks like a byte
      wxString::FromUTF8("\xEF\xBB\xBF" "bom first"),
  };
  // Each string is written alone and again inside one array, so both the single and the array
  // paths are checked in one file.
  std::string bytes = WriteWith(env, [&](wxArchive& a) {
    for (const wxString& s : strings) a.WriteString(s);
    wxArrayString list;
    for (const wxString& s : strings) list.Add(s);
    a.WriteArrayString(list);
  });
  wxFileInputStream in(PathWith(env, bytes));
  wxArchive ar(in, 0, wxEmptyString, false);
  for (const wxString& s : strings) {
    wxString back;
    ASSERT_TRUE(ar.ReadString(back));
    // The comparison uses == so that a failure prints both strings as bytes.
    EXPECT_TRUE(back == s) << WxToBytes(s) << " came back as " << WxToBytes(back);
  }
  wxArrayString list;
  ASSERT_TRUE(ar.ReadArrayString(list));
  ASSERT_EQ(list.size(), strings.size());
  for (size_t i = 0; i < strings.size(); ++i) EXPECT_TRUE(list[i] == strings[i]) << i;
  // Bytes keep their form; the euro sign is the mark and its unit.
  EXPECT_EQ(Hex(WriteWith(env, [](wxArchive& a) { a.WriteString(BytesToWx("A\xE9")); })),
            kStart + " 73 00 00 00 02 00 41 FF E9");
  // The euro sign alone gives a count of 2: the FE FF mark plus its single unit 20 AC.
  EXPECT_EQ(Hex(WriteWith(env, [](wxArchive& a) { a.WriteString(wxString::FromUTF8("\xE2\x82\xAC")); })),
            kStart + " 73 00 00 00 02 FE FF 20 AC");
}

// A marker where a value belongs, outside any object, is damage: recorded, so
// every later read is refused and a reader of a counted list stops there.
TEST(Archive, AMarkerWhereAValueBelongsIsDamage) {
  // A 3C or 3E where an int is asked for, outside any object, fails the read, makes the archive
  // not-ok, logs one error naming '<' or '>', and leaves v at 7 through a second refused read.
  TestEnv env(false);
  for (const char* marker : {"3C", "3E"}) {
    LogCapture log;
    wxFileInputStream in(PathWith(env, Unhex(kStart + " " + marker + " 69 04 00 00 00 01")));
    wxArchive ar(in, 0, wxEmptyString, false);
    int v = 7;
    EXPECT_FALSE(ar.ReadInt(v)) << marker;
    EXPECT_FALSE(ar.IsArchiveOk()) << marker;
    EXPECT_FALSE(ar.ReadInt(v)) << marker;
    EXPECT_EQ(v, 7);
    ASSERT_EQ(log.errors.size(), 1u) << marker;
    EXPECT_EQ(log.errors[0], wxString("Expected chunk item of type 'i' but got type '") +
                                 (marker == std::string("3C") ? "<" : ">") + "'");
  }
}

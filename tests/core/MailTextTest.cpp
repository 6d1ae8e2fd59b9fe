// Typed text as it becomes mail text: UTF-8 always, header values that are
// not ASCII in RFC 2047 encoded words on lines of at most 76 characters, a
// body that is not ASCII declared; and received header text as the mail
// lists show it.
#include "core/MailText.h"
#include "core/Bytes.h"
#include "support/HeaderLines.h"

#include <gtest/gtest.h>
#include <wx/base64.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {
wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }
wxString U(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

// The text that a mail program reads from a value of encoded words: every
// "=?UTF-8?B?...?=" decoded; blanks between two encoded words dropped.
std::string Decoded(const std::string& value) {
  std::string out;
  size_t i = 0;
  bool lastEncoded = false;
  while (i < value.size()) {
    if (value.compare(i, 10, "=?UTF-8?B?") == 0) {
      size_t end = value.find("?=", i + 10);
      EXPECT_NE(end, std::string::npos) << value;
      if (end == std::string::npos) return out;
      EXPECT_LE(end + 2 - i, 75u) << "an encoded word is at most 75 characters";
      wxMemoryBuffer b = wxBase64Decode(value.substr(i + 10, end - i - 10).c_str());
      std::string piece((const char*)b.GetData(), b.GetDataLen());
      EXPECT_TRUE(IsValidUtf8(piece.data(), piece.size())) << "a word ends inside a character";
      if (lastEncoded) {
        // The blanks between two encoded words are not text.
        while (!out.empty() && out.back() == ' ') out.pop_back();
      }
      out += piece;
      i = end + 2;
      lastEncoded = true;
      continue;
    }
    if (value[i] != ' ') lastEncoded = false;
    out += value[i++];
  }
  return out;
}

}  // namespace

TEST(MailText, TypedSubjectsThatCannotStandAsTheyAreGoInEncodedWords) {
  struct Case {
    const char* typed;
    const char* expected;
  } cases[] = {
      {"Landfall at six", "Subject: Landfall at six"},  // ASCII: as it always was
      {"a=b?c 50%=? ?=x", "Subject: a=b?c 50%=? ?=x"},  // no encoded word can be read in these
      {"Men\xC3\xBC", "Subject: =?UTF-8?B?TWVuw7w=?="},
      // Neighbouring words travel in one encoded text; an ASCII word between
      // keeps its blanks.
      {"Caf\xC3\xA9 Men\xC3\xBC", "Subject: =?UTF-8?B?Q2Fmw6kgTWVuw7w=?="},
      {"Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen", "Subject: =?UTF-8?B?R3LDvMOfZQ==?= aus =?UTF-8?B?TcO8bmNoZW4=?="},
      // Typed text that a mail program would take for an encoded word is
      // encoded itself, so that it reads back as typed.
      {"=?UTF-8?Q?x?=", "Subject: =?UTF-8?B?PT9VVEYtOD9RP3g/PQ==?="},
      {"\xC3\x85ngstr\xC3\xB6m =?utf-8?Q?x?=", "Subject: =?UTF-8?B?w4VuZ3N0csO2bSA9P3V0Zi04P1E/eD89?="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string header = mail_text::Header("Subject", U(c.typed));
    EXPECT_EQ(header, c.expected);
    EXPECT_EQ(Decoded(header.substr(9)), c.typed);
    EXPECT_EQ(mail_text::DisplayHeader(header.substr(9)), U(c.typed));
  }
}

// RFC 2047 lines hold at most 76 characters, RFC 5322 lines at most 998:
// a long value is folded between its words and reads back as typed.
TEST(MailText, LongHeadersAreFoldedAndReadBackAsTyped) {
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  std::string mixed = "Ahoy";
  for (int i = 0; i < 30; ++i) mixed += " Gr\xC3\xBC\xC3\x9F" "e aus dem Hafen";
  std::string snowmen;
  for (int i = 0; i < 40; ++i) snowmen += "\xC3\xA9\xE2\x98\x83";
  const std::string longAscii = "Re: " + std::string(90, 'x') + " Caf\xC3\xA9";
  for (const std::string& typed : {accents, mixed, snowmen, longAscii}) {
    SCOPED_TRACE(typed);
    for (const char* name : {"Subject", "X-Comment"}) {
      const std::string header = mail_text::Header(name, U(typed));
      EXPECT_TRUE(mail_text::IsAscii(header));
      EXPECT_NE(header.find('\n'), std::string::npos) << "folded";
      ExpectFoldedHeader(header);
      const std::string value = UnfoldedHeader(header).substr(strlen(name) + 2);
      EXPECT_EQ(Decoded(value), typed);
      EXPECT_EQ(mail_text::DisplayHeader(value), U(typed));
    }
  }
  // Blanks that end a value that is encoded are no text a reader shows.
  EXPECT_EQ(mail_text::Header("Subject", U("Men\xC3\xBC  ")), "Subject: =?UTF-8?B?TWVuw7w=?=");
}

// A value that needs no encoding keeps its exact bytes while its line fits
// RFC 5322's 998 characters (robot command subjects among them); a longer
// one is folded at its blanks, and a word that no line could hold goes in
// encoded words. Either way it reads back as typed.
TEST(MailText, HeaderLinesNeverExceedTheLimitOfAMailLine) {
  std::string words;
  while (words.size() < 1000) words += (words.empty() ? "" : " ") + std::string("harbour");
  words.resize(1000);
  words.back() = 's';  // a blank that ends a value is no text
  struct Case {
    std::string typed;
    bool exact;
  } cases[] = {
      {"REQ: chpw alice@@@@@@ secret@@@@@@", true},
      {std::string(989, 'w'), true},  // "Subject: " and 989 make 998
      {words.substr(0, 989), true},
      {std::string(990, 'w'), false},
      {words, false},
      {std::string(1000, 'x'), false},
      {"x " + std::string(1500, 'y') + " z", false},
      {"Men\xC3\xBC " + std::string(1200, 'p'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 40) + "... of " + std::to_string(c.typed.size()));
    const std::string header = mail_text::Header("Subject", U(c.typed));
    EXPECT_EQ(header == "Subject: " + c.typed, c.exact);
    EXPECT_TRUE(mail_text::IsAscii(header));
    ExpectFoldedHeader(header);
    EXPECT_EQ(mail_text::DisplayHeader(UnfoldedHeader(header).substr(9)), U(c.typed));
  }
}

TEST(MailText, TypedTextIsUtf8AndABodyThatIsNotAsciiIsDeclared) {
  // "Café" fits Latin-1 and "Café ☃" does not: both leave as UTF-8.
  EXPECT_EQ(Utf8(U("Caf\xC3\xA9")), "Caf\xC3\xA9");
  EXPECT_EQ(Utf8(U("Caf\xC3\xA9 \xE2\x98\x83")), "Caf\xC3\xA9 \xE2\x98\x83");
  EXPECT_EQ(mail_text::BodyHeader("Plain words.\n"), "");
  EXPECT_EQ(mail_text::BodyHeader("Caf\xC3\xA9\n"),
            "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n");
  EXPECT_EQ(mail_text::TextPartType("Plain"), "text/plain");
  EXPECT_EQ(mail_text::TextPartType("Caf\xC3\xA9"), "text/plain; charset=UTF-8");
}

// Received bytes are shown as UTF-8 only when they are UTF-8 (RFC 3629);
// anything else byte for byte, never lost.
TEST(MailText, OnlyValidUtf8IsTakenForUtf8) {
  struct Case {
    std::string bytes;
    bool utf8;
  } cases[] = {
      {"plain", true},
      {"Caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},               // U+20AC
      {"\xF0\x9F\x98\x80", true},           // U+1F600
      {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF, the last
      {"\xEF\xBF\xBF", true},               // U+FFFF
      {"\xED\x9F\xBF", true},               // U+D7FF, before the surrogates
      {std::string("a\0b", 3), true},       // a NUL is a character
      {"x \xF4\x90\x80\x80 y", false},      // above U+10FFFF
      {"\xED\xA0\x80", false},              // a surrogate
      {"\xED\xBF\xBF", false},
      {"\xE0\x80\x80", false},              // an overlong NUL
      {"\xE0\x81\x81", false},              // an overlong "A"
      {"\xC0\x80", false},
      {"\xC1\x81", false},
      {"\xF0\x80\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\x80", false},                      // a continuation byte alone
      {"\xE2\x82", false},                  // cut short
      {"\xC3\x28", false},
      {"Caf\xE9", false},                   // Latin-1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(IsValidUtf8(c.bytes.data(), c.bytes.size()), c.utf8);
    const wxString text = TextFromBytes(c.bytes);
    if (c.utf8) {
      EXPECT_EQ(Utf8(text), c.bytes);
    } else {
      EXPECT_EQ(text.length(), c.bytes.size()) << "one character for each byte";
      EXPECT_EQ(WxToBytes(text), c.bytes);
    }
  }
  // The received subject keeps every word.
  const wxString shown = mail_text::DisplayHeader("x \xF4\x90\x80\x80 y");
  EXPECT_TRUE(shown.StartsWith("x \xF4")) << shown;
  EXPECT_TRUE(shown.EndsWith(" y")) << shown;
}

// What the mailbox viewer shows of a header: encoded words decoded in the
// charsets a mail program reads, anything else as it stands.
TEST(MailText, HeadersAreShownWithTheirEncodedWordsDecoded) {
  struct Case {
    std::string bytes;
    const char* shown;  // UTF-8
  } cases[] = {
      {"Hello there", "Hello there"},
      {"=?UTF-8?B?TWVuw7w=?=", "Men\xc3\xbc"},
      {"Re: =?utf-8?q?Men=C3=BC_heute?=", "Re: Men\xc3\xbc heute"},
      {"=?ISO-8859-1?Q?Caf=E9?= au lait", "Caf\xc3\xa9 au lait"},
      {"=?UTF-8?B?YQ==?=  =?UTF-8?B?Yg==?=", "ab"},         // blanks between two words are not text
      {"=?UTF-8?B?YQ==?=\n =?UTF-8?B?Yg==?=", "ab"},        // nor is a fold
      {"=?UTF-8?B?YQ==?= x =?UTF-8?B?Yg==?=", "a x b"},    // other text between them is
      {"=?UTF-8?B?YQ==?=x", "ax"},
      {"=?KOI8-R?B?8NLJ18XU?=", "=?KOI8-R?B?8NLJ18XU?="},  // a charset it does not read
      {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},              // an unknown encoding
      {"=?UTF-8?B?unfinished", "=?UTF-8?B?unfinished"},
      {"=?UTF-8?B?a?b?=", "=?UTF-8?B?a?b?="},              // a "?" inside is no encoded word
      {"=?UTF-8?B?Y?=", "=?UTF-8?B?Y?="},                  // one base64 character too many
      {"=?UTF-8?B?Y!==?=", "=?UTF-8?B?Y!==?="},            // not base64
      {"Men\xc3\xbc", "Men\xc3\xbc"},  // raw UTF-8
      {"Caf\xe9", "Caf\xc3\xa9"},      // raw 8-bit: byte for byte
      // As common readers read them: base64 without its padding, and a
      // character split between two adjacent words of one charset.
      {"=?utf-8?B?w6k?=", "\xc3\xa9"},
      {"=?UTF-8?B?TWVuw7w?= =?UTF-8?B?YQ?=", "Men\xc3\xbc" "a"},
      {"=?UTF-8?Q?=C3?= =?UTF-8?Q?=A9?=", "\xc3\xa9"},
      {"=?UTF-8?B?w6nD?= =?utf-8?b?qQ==?=", "\xc3\xa9\xc3\xa9"},
      {"=?UTF-8?Q?=C3?= x =?UTF-8?Q?=A9?=", "\xef\xbf\xbd x \xef\xbf\xbd"},  // not adjacent: each alone
      {"=?ISO-8859-1?Q?=E9?= =?UTF-8?Q?=A9?=", "\xc3\xa9\xef\xbf\xbd"},      // another charset: each alone
      // Control characters, decoded or not, are shown as blanks: a header
      // value is one line.
      {"=?UTF-8?Q?=0D=0ABcc:_x?=", "  Bcc: x"},
      {"tab\there\x7f" "del", "tab here del"},
      {"=?UTF-8?B?wpA=?=", " "},  // U+0090
      {"=?UTF-8?Q?a=00b?=", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(mail_text::DisplayHeader(c.bytes), U(c.shown)) << c.bytes;
}

// Bytes that are not UTF-8 show no character that was never sent: in words
// that declare UTF-8 each invalid sequence is U+FFFD, as mail programs show
// it; in raw text only the bytes of invalid sequences are read byte for byte,
// the valid sequences around them as UTF-8.
TEST(MailText, InvalidUtf8IsShownWithoutInventingCharacters) {
  struct Case {
    std::string bytes;
    const char* shown;  // UTF-8
  } cases[] = {
      // x, F4 90 80 80 (above U+10FFFF), y
      {"=?utf-8?B?eCD0kICAIHk=?=", "x \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd y"},
      {"=?UTF-8?Q?J=C3=B6rg_=FF_M=C3=BCller?=", "J\xc3\xb6rg \xef\xbf\xbd M\xc3\xbcller"},
      {"=?UTF-8?Q?=E2=82?= ok", "\xef\xbf\xbd ok"},                 // cut short: one sequence
      {"=?UTF-8?Q?=E2=82=E2=82=AC?=", "\xef\xbf\xbd\xe2\x82\xac"},  // then a whole one
      {"=?UTF-8?Q?=ED=A0=80?=", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"=?UTF-8?Q?=C0=80?=", "\xef\xbf\xbd\xef\xbf\xbd"},              // overlong
      {"J\xC3\xB6rg \xFF M\xC3\xBCller", "J\xc3\xb6rg \xc3\xbf M\xc3\xbcller"},
      {"M\xFCller", "M\xc3\xbcller"},
      {"Caf\xE9 cr\xC3\xA8me", "Caf\xc3\xa9 cr\xc3\xa8me"},
      {"\xE9t\xE9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(mail_text::DisplayHeader(c.bytes), U(c.shown)) << c.bytes;
}

// A received header full of "=?" that never closes: read in time
// proportional to its length, as a plain value of that length is. Reading
// each from its "=?" to the end of the value took 8 s at 80 KB, so over a
// minute at 256 KB, thousands of times as long as the plain value; the best of
// three runs of each keeps a loaded machine's pauses out of the comparison.
TEST(MailText, DecodingTakesTimeInProportionToTheLength) {
  const size_t size = 256 << 10;
  auto bestOfThree = [](const std::string& value) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const wxString shown = mail_text::DisplayHeader(value);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      EXPECT_GT(shown.length(), 0u);
    }
    return best;
  };
  std::string plain;
  while (plain.size() < size) plain += "plain words of a subject ";
  const double linear = bestOfThree(plain);
  for (const std::string unit : {"=?x?Q? ", "=?", "=?a", "=?x?Q?a", "=?UTF-8?Q?=C3", "=?UTF-8?Q?a?=?"}) {
    std::string value;
    while (value.size() < size) value += unit;
    EXPECT_LT(bestOfThree(value), 50 * linear + 0.5) << unit;
  }
}

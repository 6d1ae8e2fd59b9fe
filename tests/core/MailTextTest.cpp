// Typed text as it becomes mail text: UTF-8 always, header values that are
// not ASCII in RFC 2047 encoded words, a body that is not ASCII declared.
#include "core/MailText.h"
#include "core/Bytes.h"

#include <gtest/gtest.h>
#include <wx/base64.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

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
      EXPECT_FALSE(wxString::FromUTF8(piece.data(), piece.size()).empty()) << "a word ends inside a character";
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

TEST(MailText, HeaderValuesThatAreNotAsciiGoInEncodedWords) {
  struct Case {
    const char* typed;
    bool address;
    const char* expected;
  } cases[] = {
      {"Landfall at six", false, "Landfall at six"},  // ASCII: as it always was
      {"Zoe <zoe@shore.example>", true, "Zoe <zoe@shore.example>"},
      {"Men\xC3\xBC", false, "=?UTF-8?B?TWVuw7w=?="},
      // Neighbouring words travel in one encoded text; an ASCII word between
      // keeps its blanks.
      {"Caf\xC3\xA9 Men\xC3\xBC", false, "=?UTF-8?B?Q2Fmw6kgTWVuw7w=?="},
      {"Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen", false, "=?UTF-8?B?R3LDvMOfZQ==?= aus =?UTF-8?B?TcO8bmNoZW4=?="},
      // In an address header only the display name is encoded, without its quotes.
      {"Zo\xC3\xAB <zoe@shore.example>", true, "=?UTF-8?B?Wm/Dqw==?= <zoe@shore.example>"},
      {"\"Zo\xC3\xAB \xC3\x84ngstr\xC3\xB6m\" <z@shore.example>", true,
       "=?UTF-8?B?Wm/DqyDDhG5nc3Ryw7Zt?= <z@shore.example>"},
      {"zo\xC3\xAB@shore.example", true, "zo\xC3\xAB@shore.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string value = mail_text::HeaderValue(U(c.typed), c.address);
    EXPECT_EQ(value, c.expected);
    if (!c.address) {
      EXPECT_EQ(Decoded(value), c.typed);
    }
  }
  // A long value becomes several words, none over 75 characters and none
  // ending inside a character; together they read as typed.
  std::string typed;
  for (int i = 0; i < 40; ++i) typed += "\xC3\xA9\xE2\x98\x83";
  std::string value = mail_text::HeaderValue(U(typed.c_str()));
  EXPECT_TRUE(mail_text::IsAscii(value));
  EXPECT_GT(std::count(value.begin(), value.end(), '?'), 8);
  EXPECT_EQ(Decoded(value), typed);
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
      {"=?UTF-8?B?YQ==?= x =?UTF-8?B?Yg==?=", "a x b"},    // other text between them is
      {"=?KOI8-R?B?8NLJ18XU?=", "=?KOI8-R?B?8NLJ18XU?="},  // a charset it does not read
      {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},              // an unknown encoding
      {"=?UTF-8?B?unfinished", "=?UTF-8?B?unfinished"},
      {"Men\xc3\xbc", "Men\xc3\xbc"},  // raw UTF-8
      {"Caf\xe9", "Caf\xc3\xa9"},      // raw 8-bit: byte for byte
  };
  for (const Case& c : cases) EXPECT_EQ(mail_text::DisplayHeader(c.bytes), U(c.shown)) << c.bytes;
  // What the composer writes reads back as typed, however long.
  for (const char* typed : {"Gr\xc3\xbc\xc3\x9f" "e aus \xc3\x85land", "\xe2\x82\xac 12 f\xc3\xbcr die Karte und noch viel mehr Text, "
                            "der weit \xc3\xbc" "ber eine Zeile hinausgeht \xe2\x80\x94 \xc3\xa4\xc3\xb6\xc3\xbc"})
    EXPECT_EQ(mail_text::DisplayHeader(mail_text::HeaderValue(U(typed))), U(typed));
}

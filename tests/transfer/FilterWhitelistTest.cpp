/*
 * Tests the mail filter whitelist, which is stored in "xmailfilt.dat" as the eight start bytes, an
 * "i" item holding the count, and one "s" item per expression. A new CFilterWhitelist reads that
 * file. The second test plants damaged files and checks that the list never gains entries beyond
 * those stored.
 */
#include "transfer/FilterWhitelist.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <string>

namespace {
std::string U32(unsigned v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string Str(const std::string& s) {
  std::string out = "s" + U32((unsigned)s.size());
  for (unsigned char c : s) out += std::string{char(c >= 0x80 ? 0xFF : 0), char(c)};
  return out;
}
std::string Int(int v) { return "i\4" + U32((unsigned)v); }
const std::string kStart("\0\0\0\0\0\0\0\1", 8);
}  // namespace

TEST(FilterWhitelist, GoldenFileAndRoundTrip) {
  TestEnv env;
  {
    CFilterWhitelist w;
    EXPECT_TRUE(w.GetExpressions().empty());
    // An empty list matches nothing.
    EXPECT_FALSE(w.Match("anyone@x"));  // an empty list matches nothing
    w.GetExpressions().Add("Partner.com");
    w.GetExpressions().Add(wxString::From8BitData("j\xf6rg@"));
    ASSERT_TRUE(w.Write());
  }
  EXPECT_EQ(ReadFileBytes(env.Path("xmailfilt.dat")), kStart + Int(2) + Str("Partner.com") + Str("j\xf6rg@"));
  CFilterWhitelist r;
  ASSERT_EQ(r.GetExpressions().size(), 2u);
  // An expression found inside the address matches regardless of letter case; "partner.co" lacks
  // the final "m".
  EXPECT_TRUE(r.Match("Jo <jo@PARTNER.COM>"));
  EXPECT_FALSE(r.Match("jo@partner.co"));
}

TEST(FilterWhitelist, DamagedFilesNeverWidenTheList) {
  TestEnv env;
  struct Case {
    std::string bytes;
    size_t count;
  } cases[] = {
      {kStart + Int(3) + Str("q1") + Str("q2"), 2},
      {kStart + Int(0) + Str("q1"), 0},
      {kStart + Int(-4) + Str("q1"), 0},
      {kStart + Int(2) + Str("q1") + Int(7), 1},  // an unreadable item is not an empty (match-all) entry
      {kStart, 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    WriteFileBytes(env.Path("xmailfilt.dat"), c.bytes);
    CFilterWhitelist w;
    EXPECT_EQ(w.GetExpressions().size(), c.count);
    EXPECT_FALSE(w.Match("nobody@nowhere"));
  }
}

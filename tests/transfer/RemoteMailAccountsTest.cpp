/*
 * Tests CRemoteMailAccounts against the file it stores, fetchmail.dat. The helpers build the
 * expected bytes by hand as tagged, big-endian values, and a test compares them with what Write
 * produced. The tests also read the file back, check how Read handles a missing, truncated or
 * foreign file, and check the poll lines that Format derives from the stored accounts.
 */
#include "transfer/RemoteMailAccounts.h"

#include "core/Registry.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {
// Four bytes, most significant first; 25 gives 00 00 00 19.
std::string U32(unsigned v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string Str(const std::string& s) {
  std::string out = "s" + U32((unsigned)s.size());
  // Each byte becomes two: a high byte (0xFF for 0x80 and above, else 0) then the byte itself, so
  // "pw" is 's', 00 00 00 02, 00 'p', 00 'w'.
  for (unsigned char c : s) out += std::string{char(c >= 0x80 ? 0xFF : 0), char(c)};
  return out;
}
// The tag, the width 4, then the value.
std::string Int(int v) { return "i\4" + U32((unsigned)v); }
std::string Bool(bool b) { return std::string("b") + char(b ? 1 : 0); }
const std::string kStart("\0\0\0\0\0\0\0\1", 8);

// The port follows the ssl flag: 995 with it, 110 without.
t_CRemoteMailInfo Box(const char* server, bool enabled, bool ssl, const wxString& password = "pw") {
  t_CRemoteMailInfo r;
  r.m_bEnabled = enabled;
  r.m_LocalUser = "skipper";
  r.m_Protocol = "POP3";
  r.m_Username = "jo";
  r.m_Password = password;
  r.m_Server = server;
  r.m_TCPPort = ssl ? 995 : 110;
  r.m_bSSL = ssl;
  return r;
}
}  // namespace

TEST(RemoteMailAccounts, GoldenFileAndRoundTrip) {
  TestEnv env;
  CRemoteMailAccounts a;
  a.Add(Box("pop.a", true, true));
  a.Add(Box("imap.b", false, false, wxString::From8BitData("p\xe9\"q")));
  // GetAt hands back the stored entry, so the change lands in the list.
  a.GetAt(1)->m_Protocol = "IMAP";
  a.Add(Box("pop.c", true, false));
  a.Add(Box("pop.d", true, false));
  // The header holds the count of 4 and then Write's three flags and number in call order; only
  // the first record is compared byte for byte, and the rest are checked by reading back.
  ASSERT_TRUE(a.Write(true, true, false, 25));
  std::string head = kStart + "l" + U32(0x43211234) + "l" + U32(1) + "l" + U32(4) + Bool(true) + Bool(true) +
                     Bool(false) + Int(25);
  std::string first = Bool(true) + Bool(true) + Str("skipper") + Str("POP3") + Int(995) + Str("pw") + Str("jo") +
                      Str("pop.a");
  std::string file = ReadFileBytes(env.Path("fetchmail.dat"));
  EXPECT_EQ(file.substr(0, head.size() + first.size()), head + first);
  struct stat st;
  ASSERT_EQ(stat(env.Path("fetchmail.dat").fn_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  CRemoteMailAccounts r;
  bool e = false, as = false, d = true;
  int m = 0;
  ASSERT_TRUE(r.Read(e, as, d, m));
  EXPECT_TRUE(e);
  EXPECT_TRUE(as);
  EXPECT_FALSE(d);
  EXPECT_EQ(m, 25);
  ASSERT_EQ(r.GetCount(), 4u);
  const char* servers[] = {"pop.a", "imap.b", "pop.c", "pop.d"};
  for (unsigned long i = 0; i < 4; ++i) EXPECT_EQ(r.GetAt(i)->m_Server, servers[i]);
  EXPECT_EQ(r.GetAt(1)->m_Password, wxString::From8BitData("p\xe9\"q"));
  EXPECT_EQ(r.GetAt(1)->m_Protocol, "IMAP");
  EXPECT_FALSE(r.GetAt(1)->m_bEnabled);
  // Out-of-range indices leave the list as it was.
  r.Delete(4);  // at the end: nothing
  r.Delete(-1);
  EXPECT_EQ(r.GetCount(), 4u);
  // Later entries move down one place.
  r.Delete(1);
  EXPECT_EQ(r.GetAt(1)->m_Server, "pop.c");
}

TEST(RemoteMailAccounts, MissingShortAndForeignFiles) {
  TestEnv env;
  CRemoteMailAccounts a;
  bool e = false, as = true, d = true;
  int m = 0;
  // With no file, Read fails but still sets the defaults true, false, false and 10.
  EXPECT_FALSE(a.Read(e, as, d, m));
  EXPECT_TRUE(e);
  EXPECT_FALSE(as);
  EXPECT_FALSE(d);
  EXPECT_EQ(m, 10);
  EXPECT_FALSE(a.isFetchMailAccounts());
  EXPECT_EQ(a.Format(), "");

  std::string head = kStart + "l" + U32(0x43211234) + "l" + U32(1) + "l" + U32(3) + Bool(true) + Bool(false) +
                     Bool(false) + Int(10);
  std::string rec = Bool(true) + Bool(false) + Str("u") + Str("POP3") + Int(110) + Str("p") + Str("n") + Str("s");
  // Two whole records and the first 12 bytes of a third.
  WriteFileBytes(env.Path("fetchmail.dat"), head + rec + rec + rec.substr(0, 12));
  EXPECT_TRUE(a.Read());
  EXPECT_EQ(a.GetCount(), 2u);  // the whole records before the damage

  // An unknown leading number: nothing is read and the list is emptied.
  WriteFileBytes(env.Path("fetchmail.dat"), kStart + "l" + U32(0x12345678) + "l" + U32(1));
  EXPECT_FALSE(a.Read());
  EXPECT_EQ(a.GetCount(), 0u);
}

TEST(RemoteMailAccounts, PollLines) {
  TestEnv env;
  env.ctx().GetTheRegistry()->m_Sat.domain = "sat.example";
  // Format lists only enabled accounts, and only when Write was told to fetch; ssl adds " ssl",
  // otherwise a trailing space remains, and quotes in a password go through unescaped.
  struct Case {
    bool fetching;
    std::vector<t_CRemoteMailInfo> boxes;
    bool configured;
    const char* lines;
  } cases[] = {
      {true, {Box("pop.a", false, false), Box("pop.b", false, true)}, true, ""},
      {false, {Box("pop.a", true, false)}, false, ""},
      {true, {}, false, ""},
      {true,
       {Box("pop.a", true, true), Box("pop.b", false, false), Box("pop.c", true, false, "se\"cret")},
       true,
       "poll pop.a protocol POP3 port 995 username \"jo\" password \"pw\" to skipper@sat.example ssl\n"
       "poll pop.c protocol POP3 port 110 username \"jo\" password \"se\"cret\" to skipper@sat.example \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    CRemoteMailAccounts w;
    for (const auto& b : c.boxes) w.Add(b);
    ASSERT_TRUE(w.Write(c.fetching, false, false, 10));
    // A fresh object, so both answers come from what Write stored.
    CRemoteMailAccounts r;
    EXPECT_EQ(r.isFetchMailAccounts(), c.configured);
    EXPECT_EQ(r.Format(), c.lines);
  }
}

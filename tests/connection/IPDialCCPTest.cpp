// The router's control protocol: golden bytes and documents, and whole dials
// against the test router on loopback.
#include "IPDialTestSupport.h"
#include "support/Deadline.h"
#include "support/Wait.h"
#include "connection/IPDialCCP.h"
#include "connection/IPDialCCPProto.h"
#include "core/Init.h"
#include "peers/TestRouter.h"

#include <tinyxml.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string Hex(const std::string& bytes) {
  static const char h[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += h[c >> 4];
    out += h[c & 15];
  }
  return out;
}

TEST(CCPProtoTest, HeaderIsFiveBigEndianWords) {
  ReqRespHeader h;
  h.msgClass = 2;
  h.command = 3;
  h.constant = 2;
  h.resultCode = 0x01020304;
  h.length = 0x8899aabb;
  std::string b = CCPHeaderBytes(h);
  EXPECT_EQ("00000002000000030000000201020304" "8899aabb", Hex(b));
  ReqRespHeader back = CCPHeaderFromBytes(reinterpret_cast<const unsigned char*>(b.data()));
  EXPECT_EQ(0x8899aabbu, back.length);
  EXPECT_EQ(0x01020304u, back.resultCode);
  EXPECT_EQ(3u, back.command);
}

TEST(CCPProtoTest, LoginDigest) {
  // MD5 over 64 bytes: salt and password, filled with the shared filler byte.
  EXPECT_EQ("5a1t073b4c5d140b75e935423a489c93bede", CCPCredentials("5a1t", "secret").ToStdString());
  // Salt and password beyond 64 bytes together: only the first 64 count.
  EXPECT_EQ(std::string(40, 'S') + "310600d74b6a751a7fc06f80782f53b5",
            CCPCredentials(wxString('S', 40), wxString('P', 30)).ToStdString());
  EXPECT_EQ(CCPCredentials(wxString('S', 40), wxString('P', 24)),
            CCPCredentials(wxString('S', 40), wxString('P', 30)));
  EXPECT_EQ("<Auth><Credentials>a&amp;&lt;b&gt;", CCPLoginPayload("a&<b>", "x").Left(34).ToStdString());
}

TEST(CCPProtoTest, DefaultPasswordIsTheLastSixCharacters) {
  EXPECT_EQ(":4D:5E", CCPDefaultPassword("00:1A:2B:3C:4D:5E").ToStdString());
  EXPECT_EQ("4D5E", CCPDefaultPassword("4D5E").ToStdString());
}

TEST(CCPProtoTest, DialParametersInTheir284Form) {
  EXPECT_EQ("<Config><var name=\"connectMode\">2</var><var name=\"userLogin\">false</var></Config>",
            CCPDialParams(2, false).ToStdString());
  EXPECT_EQ("<Config><var name=\"connectMode\">0</var><var name=\"userLogin\">true</var></Config>",
            CCPDialParams(0, true).ToStdString());
}

// Which rules a filter document enables, and rule 11's and 22's ports.
struct Enabled {
  std::vector<int> rules;
};
std::vector<int> EnabledRules(const std::string& doc) {
  std::vector<int> out;
  for (int i = 0; i < 24; i++)
    if (doc.find("<Var Name=\"filterRule[" + std::to_string(i) + "].enabled\">True</Var>") !=
        std::string::npos)
      out.push_back(i);
  return out;
}
std::string Ports(const std::string& doc, int i) {
  auto val = [&](const std::string& f) {
    std::string key = "<Var Name=\"filterRule[" + std::to_string(i) + "]." + f + "\">";
    size_t p = doc.find(key);
    if (p == std::string::npos) return std::string("?");
    p += key.size();
    return doc.substr(p, doc.find('<', p) - p);
  };
  return val("dest_port_start") + "-" + val("dest_port_end");
}

TEST(CCPProtoTest, FilterDocuments) {
  std::string tmpl = CIPDialCCP::SetDefaultFilterRule().ToStdString();
  EXPECT_EQ(0u, tmpl.find("<Config><Var Name=\"filtersEnabled\">True</Var><Var Name=\"filtersAction\">1</Var>"
                          "<Var Name=\"filterRule[0].used\">0</Var><Var Name=\"filterRule[0].enabled\">False</Var>"
                          "<Var Name=\"filterRule[0].protocol\">0</Var>"));
  EXPECT_NE(std::string::npos,
            tmpl.find("<Var Name=\"filterRule[14].used\">1</Var><Var Name=\"filterRule[14].enabled\">True</Var>"
                      "<Var Name=\"filterRule[14].protocol\">17</Var><Var Name=\"filterRule[14].dest_port_start\">53</Var>"
                      "<Var Name=\"filterRule[14].dest_port_end\">53</Var>"));
  EXPECT_EQ("</Config>", tmpl.substr(tmpl.size() - 9));
  // One line, no white space between elements.
  EXPECT_EQ(std::string::npos, tmpl.find_first_of("\r\n\t"));
  EXPECT_EQ(std::string::npos, tmpl.find("> "));

  struct Case {
    bool block;
    int compression;
    std::vector<int> enabled;
    std::string rule22;
  } cases[] = {
      {true, 3, {11, 14, 15, 18}, "3119-3121"},
      {true, 1, {11, 22}, "3119-3121"},
      {true, 0, {11, 22}, "3119-3121"},
      {false, 1, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}, "3119-3121"},
  };
  for (const Case& c : cases) {
    std::string doc = CCPFilterDocument(CCPFirewallRules(c.block, 443, c.compression)).ToStdString();
    EXPECT_EQ(c.enabled, EnabledRules(doc)) << c.block << " " << c.compression;
    EXPECT_EQ("443-443", Ports(doc, 11));
    EXPECT_EQ(c.rule22, Ports(doc, 22));
  }
  EXPECT_EQ("8443-8443", Ports(CCPFilterDocument(CCPFirewallRules(true, 8443, 1)).ToStdString(), 11));
}

TEST(CCPProtoTest, ReplyReaders) {
  t_CCPRouterInfo info = CCPParseRouterInfo(
      "<Info><Router><Salt>ab</Salt><HWAddr>00:11</HWAddr><First>0,2000,100</First></Router></Info>");
  EXPECT_TRUE(info.ok);
  EXPECT_EQ("ab", info.salt.ToStdString());
  EXPECT_FALSE(CCPParseRouterInfo("<Info><Router><Salt>ab</Salt><First>1,0,0</First></Router></Info>").ok);
  int f1, f2, f3;
  CCPParseFirst("0,2000,100", f1, f2, f3);
  EXPECT_EQ(0, f1);
  EXPECT_EQ(1900, f2 - f3);

  t_CCPStatus st = CCPParseStatus(
      "<Status><Router><RebootNeeded>1</RebootNeeded></Router><Interface><ConnState>2x</ConnState></Interface></Status>");
  EXPECT_TRUE(st.hasReboot && st.hasConnState);
  EXPECT_EQ(1, st.rebootNeeded);
  EXPECT_EQ(2, st.connState);

  int signal = -5;
  t_CarrierStatus carrier = CARRIER_UP;
  EXPECT_TRUE(CCPParseDiags("<Diag><Interface><var>63</var><var>DOWN</var></Interface></Diag>", signal, carrier));
  EXPECT_EQ(63, signal);
  EXPECT_EQ(CARRIER_DOWN, carrier);
  EXPECT_FALSE(CCPParseDiags("<Diag><Interface><var>InVaLiD</var><var>UP</var></Interface></Diag>", signal, carrier));
  EXPECT_FALSE(CCPParseDiags("<Diag><Interface><var>50</var></Interface></Diag>", signal, carrier));
}

// A reply that ends inside a character, in a buffer of exactly its size: the
// parser steps over as many bytes as a character's first byte announces, and
// is never to read past the reply's end (the ctest RouterRepliesUnderValgrind
// runs this test under valgrind, which names every such read).
TEST(CCPProtoTest, AReplyThatEndsInsideACharacterIsNeverReadPastItsEnd) {
  // Read as UTF-8: declared so, or marked so.
  const char* heads[] = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\"?>\n", "\xEF\xBB\xBF"};
  const char* starts[] = {"<Info><Router><Salt>ab", "<Info><Router><Salt>ab</Salt><HWAddr>",
                          "<Status><Router><RebootNeeded>1", "<Diag><Interface><var>6", "<Diag><Interface><var"};
  const char* cuts[] = {"\xC3", "\xE3", "\xE3\x81", "\xF0", "\xF0\x9F", "\xF0\x9F\x98", "x\xF4"};
  for (const char* head : heads)
  for (const char* start : starts)
    for (const char* cut : cuts) {
      std::string reply = std::string(head) + start + cut;
      reply.shrink_to_fit();
      ASSERT_GT(reply.size(), 15u) << "held in a buffer of its own size, not inside the string";
      EXPECT_FALSE(CCPParseRouterInfo(reply).ok) << reply;
      t_CCPStatus st = CCPParseStatus(reply);
      EXPECT_FALSE(st.hasConnState) << reply;
      int signal = 0;
      t_CarrierStatus carrier = CARRIER_DOWN;
      EXPECT_FALSE(CCPParseDiags(reply, signal, carrier)) << reply;
    }
}

// Replies that the parser would nest without bound although a reading of
// their own saw them flat (a quote in unknown markup running to the end, a
// character's first byte after a byte-order mark hiding each end tag), at a
// size a reply may have: every reader refuses them, none runs out of stack.
std::vector<std::pair<const char*, std::string>> RepliesNestedBeyondAnyBound() {
  auto times = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  return {{"unknown markup with a quote", "<1 \">" + times("<Info>", 150000) + "</Info>"},
          {"unknown markup with an apostrophe", "<'>" + times("<Info>", 150000) + "</Info>"},
          {"a lead byte after a byte-order mark", "\xEF\xBB\xBF" + times("<a>\xC2</a>", 120000) + "</Info>"}};
}

TEST(CCPProtoTest, RepliesTheParserWouldNestWithoutBoundAreRefusedByEveryReader) {
  for (const auto& reply : RepliesNestedBeyondAnyBound()) {
    SCOPED_TRACE(reply.first);
    ASSERT_LT(reply.second.size(), (size_t)CCP_MAX_PAYLOAD);
    EXPECT_FALSE(CCPParseRouterInfo(reply.second).ok);
    t_CCPStatus st = CCPParseStatus(reply.second);
    EXPECT_FALSE(st.hasReboot || st.hasConnState);
    int signal = 0;
    t_CarrierStatus carrier = CARRIER_DOWN;
    EXPECT_FALSE(CCPParseDiags(reply.second, signal, carrier));
  }
}

TEST(CCPProtoTest, ReplyValuesLaidOutOverLinesReadTheSameWhateverTheParsersBlanksSetting) {
  const bool before = TiXmlBase::IsWhiteSpaceCondensed();
  for (bool condense : {true, false}) {
    SCOPED_TRACE(condense ? "blanks condensed" : "blanks kept");
    TiXmlBase::SetCondenseWhiteSpace(condense);
    t_CCPRouterInfo info = CCPParseRouterInfo(
        "<Info>\n <Router>\n  <Salt>\n   s4lt\n  </Salt>\n  <HWAddr>\t00:11:22:33:44:55 </HWAddr>\n"
        "  <First>\n   0,2000,100\n  </First>\n </Router>\n</Info>\n");
    t_CCPStatus st = CCPParseStatus(
        "<Status>\n <Router><RebootNeeded>\n 1\n</RebootNeeded></Router>\n"
        " <Interface><ConnState> 2 </ConnState></Interface>\n</Status>\n");
    int signal = -1;
    t_CarrierStatus carrier = CARRIER_DOWN;
    bool diags = CCPParseDiags("<Diag>\n <Interface>\n  <var>\n   63\n  </var>\n  <var>\n   UP\n  </var>\n"
                               " </Interface>\n</Diag>\n",
                               signal, carrier);
    TiXmlBase::SetCondenseWhiteSpace(before);

    EXPECT_TRUE(info.ok);
    EXPECT_EQ("s4lt", info.salt);
    EXPECT_EQ("00:11:22:33:44:55", info.hwaddr);
    EXPECT_EQ("0,2000,100", info.first);
    EXPECT_EQ(CCPCredentials("s4lt", "pw"), CCPCredentials(info.salt, "pw"));
    EXPECT_TRUE(st.hasReboot && st.hasConnState);
    EXPECT_EQ(1, st.rebootNeeded);
    EXPECT_EQ(2, st.connState);
    EXPECT_TRUE(diags);
    EXPECT_EQ(63, signal);
    EXPECT_EQ(CARRIER_UP, carrier);
  }
}

// ------------------------------------------------------------------ whole dials

class CCPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteLoopbackNetIni(env, 1, router.Port());
    Reg()->m_DUN.type = 1;
    Reg()->m_DUN.ipdialoverride = false;
    Reg()->m_DUN.ipdevpassword = "";
    Reg()->m_ZentWifi = t_ZentWifiInfo();
    Reg()->m_Brisko.compression = 1;
    Reg()->m_Gateway.xport = 443;
    CIPDialCCP::s_routerRebootState = 0;
    router.password = ":4D:5E";  // the default: last six characters of the hardware address
  }
  void TearDown() override {
    CIPDialBase::CloseDeviceConnection();
  }
  std::string Dial(std::string* hwaddr = nullptr) {
    CInit init;
    CIPDialCCP d(&owner, abort);
    try {
      EXPECT_TRUE(d.DialUp(init));
      if (hwaddr) *hwaddr = d.m_HWAddr.ToStdString();
      return "";
    } catch (DialFailure& f) {
      return f.message;
    }
  }
  // Class:command of every request, in order.
  std::vector<std::string> Sequence() {
    std::vector<std::string> out;
    for (auto& r : router.Requests()) out.push_back(std::to_string(r.cls) + ":" + std::to_string(r.cmd));
    return out;
  }
  TestEnv env;
  FastClock clock;
  RecordingOwner owner;
  TestRouter router;
  t_CancelFlag abort{false};
};

TEST_F(CCPTest, DialSendsTheRequestsInOrderWithGoldenBytes) {
  std::string hw;
  ASSERT_EQ("", Dial(&hw));
  EXPECT_EQ("00:1A:2B:3C:4D:5E", hw);
  // info, login, status, diags, dial parameters, filters, apply, status, connect, polls
  EXPECT_EQ((std::vector<std::string>{"2:3", "1:0", "2:2", "2:7", "3:1", "3:1", "3:8", "2:2", "4:4", "2:2", "2:2"}),
            Sequence());
  auto reqs = router.Requests();
  const std::string info = "<Info><Router/><Interface name=\"all\" refresh=\"1\"/></Info>";
  EXPECT_EQ(Hex(std::string("\0\0\0\2\0\0\0\3\0\0\0\2\0\0\0\0\0\0\0", 19) + char(info.size()) + info),
            Hex(reqs[0].raw));
  EXPECT_EQ("<Auth><Credentials>" + router.ExpectedCredentials() + "</Credentials></Auth>", reqs[1].payload);
  EXPECT_EQ("<Status><Router/><Interface name=\"USB1\"/></Status>", reqs[2].payload);
  EXPECT_EQ("<Diag><Interface name=\"USB1\" refresh=\"1\"><var name=\"SS\"/><var name=\"CS\"/></Interface></Diag>",
            reqs[3].payload);
  EXPECT_EQ("<Config><var name=\"connectMode\">2</var><var name=\"userLogin\">false</var></Config>",
            reqs[4].payload);
  EXPECT_EQ((std::vector<int>{11, 22}), EnabledRules(reqs[5].payload));
  EXPECT_EQ(0u, reqs[6].length);
  EXPECT_EQ("<Interface name=\"USB1\"/>", reqs[8].payload);
  for (auto& r : reqs) {
    EXPECT_EQ(2u, r.constant);
    EXPECT_EQ(0u, r.result);
    EXPECT_EQ(r.payload.size(), r.length);
  }
  for (const char* line : {"Authenticating with device", "Blocking all traffic except email(mail.zenthar-sat.example:443) "
                           "and web(proxy.zenthar-sat.example:3120)", "Current signal strength is 80%", "Dialing...",
                           "Connected"})
    EXPECT_TRUE(owner.Has(line)) << line;
  EXPECT_TRUE(CIPDialBase::IsDeviceConnected());
}

TEST_F(CCPTest, SplitHeaderAndMultiMessageReplies) {
  router.splitHeader = true;
  router.messagesPerReply = 3;
  ASSERT_EQ("", Dial());
  EXPECT_TRUE(owner.Has("Connected"));
}

TEST_F(CCPTest, AnnouncedLengthIsBounded) {
  router.bogusLength = 0x7FFFFFF0u;
  EXPECT_EQ("ERROR: Device authentication failed", Dial());
  EXPECT_TRUE(owner.AnyContains("Router reply too long"));
}

// A reply is bounded as a whole, not only per message: a router that never
// closes its tag (here 2.5 MB in 64 KB messages) is cut off at the limit; and
// a reply nested far deeper than the router's documents (50,000 elements, or
// the forms that the parser nests while they look flat, all under the size
// limit) is refused before the XML reader sees it.
TEST_F(CCPTest, ARouterReplyIsBoundedInSizeAndInDepth) {
  const std::string info = "<Router><Salt>5a1t</Salt><HWAddr>00:1A:2B:3C:4D:5E</HWAddr><First>1,0,0</First></Router>";
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "<a>";
  for (int i = 0; i < 50000; ++i) deep += "</a>";
  struct Case {
    const char* name;
    std::string body;
    std::string line;
  };
  const std::string nested = "Router reply nested deeper than 32 elements; ignored";
  std::vector<Case> cases = {
      {"endless reply", "<Info>" + std::string(2500 * 1024, 'x') + info + "</Info>", "Router reply too long"},
      {"deep nesting", "<Info>" + deep + info + "</Info>", nested},
  };
  // A reply that is no UTF-8 is read as Latin-1 text, where a lead byte
  // stands alone: that one is flat, and holds no router information.
  for (const auto& reply : RepliesNestedBeyondAnyBound())
    cases.push_back({reply.first, reply.second,
                     reply.second.compare(0, 3, "\xEF\xBB\xBF") == 0 ? "Failed to get router info" : nested});
  // And the other way round: declared UTF-8, each lead byte hides a start tag
  // from a reading of the bytes received, while the readers, which read the
  // text (the lead byte as the character it stands for), nest each.
  std::string hidden = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Info>";
  for (int i = 0; i < 150000; ++i) hidden += "x\xC2<a>";
  cases.push_back({"start tags hidden from the bytes received", hidden + "</Info>", nested});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.line != "Router reply too long" ? c.body.size() : 0u, (size_t)CCP_MAX_PAYLOAD);
    TestRouter r;
    r.password = ":4D:5E";
    r.routerInfoBody = c.body;
    r.maxMessage = 64 * 1024;
    WriteLoopbackNetIni(env, 1, r.Port(), "ATZ OK", "+++ OK ATH OK", 25);
    owner.lines.clear();
    EXPECT_EQ("ERROR: Device authentication failed", Dial());
    EXPECT_TRUE(owner.AnyContains(c.line));
    EXPECT_TRUE(r.Requests(1, 0).empty()) << "logged in on a refused reply";
  }
}

TEST_F(CCPTest, LoginOutcomes) {
  struct Case {
    const char* name;
    std::string first, devpassword, routerPassword;
    std::string err, line;
    bool takeControl;
  } cases[] = {
      {"wrong password", "1,0,0", "nope", "right", "ERROR: Device authentication failed",
       "Invalid password. Enter device password in connection settings.", false},
      {"configured password", "1,0,0", "ri&<ht", "ri&<ht", "", "Connected", false},
      {"another device in control", "0,1000,101", "", ":4D:5E", "ERROR: Device authentication failed",
       "Another device has control of the router", false},
      {"control taken over", "0,1000,100", "", ":4D:5E", "", "Connected", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRouter r;
    r.first = c.first;
    r.password = c.routerPassword;
    WriteLoopbackNetIni(env, 1, r.Port());
    Reg()->m_DUN.ipdevpassword = c.devpassword;
    owner.lines.clear();
    CInit init;
    CIPDialCCP d(&owner, abort);
    std::string err;
    try {
      d.DialUp(init);
    } catch (DialFailure& f) {
      err = f.message;
    }
    EXPECT_EQ(c.err, err);
    EXPECT_TRUE(owner.Has(c.line));
    EXPECT_EQ(c.takeControl ? 1u : 0u, r.Requests(3, 6).size());
    CIPDialBase::CloseDeviceConnection();
  }
}

TEST_F(CCPTest, AlreadyConnectedSendsNoConfiguration) {
  router.statesBefore = {2};
  ASSERT_EQ("", Dial());
  EXPECT_TRUE(owner.Has("Already connected. No need to redial."));
  EXPECT_TRUE(router.Requests(3, 1).empty());
  EXPECT_TRUE(router.Requests(4, 4).empty());
}

TEST_F(CCPTest, SignalThreshold) {
  for (auto c : {std::make_pair("49", false), std::make_pair("50", true)}) {
    SCOPED_TRACE(c.first);
    TestRouter r;
    r.password = ":4D:5E";
    r.signal = c.first;
    WriteLoopbackNetIni(env, 1, r.Port());
    owner.lines.clear();
    CInit init;
    CIPDialCCP d(&owner, abort);
    bool ok = false;
    try {
      ok = d.DialUp(init);
    } catch (DialFailure& f) {
      EXPECT_EQ("ERROR: Dialup failed", f.message);
    }
    EXPECT_EQ(c.second, ok);
    EXPECT_EQ(c.second ? 1u : 0u, r.Requests(4, 4).size());
    EXPECT_EQ(!c.second, owner.Has("Signal strength of 49% is insufficient to sustain connection"));
    CIPDialBase::CloseDeviceConnection();
  }
}

TEST_F(CCPTest, ConnectResultCode4) {
  router.resultCodes["4:4"] = 4;
  EXPECT_EQ("ERROR: Dialup failed", Dial());
  EXPECT_TRUE(owner.Has("WAN device not connected. Check USB modem"));
}

TEST_F(CCPTest, RebootRuleForAnUnresponsivePhone) {
  router.signal = "Invalid";
  EXPECT_EQ("ERROR: Dialup failed", Dial());
  EXPECT_TRUE(owner.Has("ERROR: The satellite phone is unresponsive"));
  EXPECT_TRUE(owner.Has(
      "ERROR: Rebooting router to see if that fixes the issue. Wait 1 minute before trying again."));
  EXPECT_EQ(1u, router.Requests(3, 5).size());
  CIPDialBase::CloseDeviceConnection();

  owner.lines.clear();
  EXPECT_EQ("ERROR: Dialup failed", Dial());  // second time: advice only
  EXPECT_TRUE(owner.Has("ERROR: If that fails then power cycle the router and try again"));
  EXPECT_EQ(1u, router.Requests(3, 5).size());
  CIPDialBase::CloseDeviceConnection();

  router.signal = "75";  // a reading starts over
  EXPECT_EQ("", Dial());
  CIPDialBase::CloseDeviceConnection();
  router.DropCall();
  EXPECT_EQ(0, CIPDialCCP::s_routerRebootState);
  router.signal = "invalid";
  EXPECT_EQ("ERROR: Dialup failed", Dial());
  EXPECT_EQ(2u, router.Requests(3, 5).size());
}

TEST_F(CCPTest, PendingRebootStopsTheDial) {
  router.rebootNeeded = 1;
  EXPECT_EQ("ERROR: Dialup failed", Dial());
  EXPECT_TRUE(owner.Has("Rebooting device. Please try again in 1 minute."));
  EXPECT_EQ(1u, router.Requests(3, 5).size());
  EXPECT_TRUE(router.Requests(4, 4).empty());
}

TEST_F(CCPTest, FilteringModes) {
  struct Case {
    int firewall;
    size_t configs;  // configuration requests: dial parameters + filter document
    bool ok;
    const char* line;
  } cases[] = {{1, 2, true, "Setting default firewall rules"},
               {2, 1, true, "Using unmodified device filtering rules"},
               {7, 1, false, "Unable to update filters"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firewall);
    TestRouter r;
    r.password = ":4D:5E";
    WriteLoopbackNetIni(env, 1, r.Port());
    Reg()->m_ZentWifi.firewall = c.firewall;
    owner.lines.clear();
    CInit init;
    CIPDialCCP d(&owner, abort);
    bool ok = false;
    try {
      ok = d.DialUp(init);
    } catch (DialFailure&) {
    }
    EXPECT_EQ(c.ok, ok);
    EXPECT_EQ(c.configs, r.Requests(3, 1).size());
    EXPECT_TRUE(owner.Has(c.line));
    if (c.firewall == 1) {
      EXPECT_EQ(13u, EnabledRules(r.Requests(3, 1)[1].payload).size());
    }
    CIPDialBase::CloseDeviceConnection();
  }
}

TEST_F(CCPTest, IdleAfterConnectingEndsTheDial) {
  router.statesAfterConnect = {1, 0};
  EXPECT_EQ("ERROR: Dialup failed", Dial());
  EXPECT_TRUE(owner.Has("WAN Status: Idle"));
  // 1 Connecting poll, then eleven Idle polls.
  EXPECT_EQ(12u, router.Requests(2, 2).size() - 2);
}

TEST_F(CCPTest, CancelDuringTheStatePollEndsTheDial) {
  router.statesAfterConnect = {0};  // never connecting: only cancel (or the bound) ends it
  Deadline bound("a dial whose router never makes its call");
  std::thread canceller([this] {
    WaitUntil([this] { return !router.Requests(4, 4).empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    abort.Cancel(CANCEL_PROGRAM_END);
  });
  // A stopped dial says what stopped it: it did not fail.
  EXPECT_EQ("Stopped because the program is ending", Dial());
  canceller.join();
  EXPECT_EQ(1u, router.Requests(4, 4).size());
}

// A router that stays in "Connecting", or in its call (or in ending it)
// after the disconnect, is asked no longer than its bound, which the log
// states for the dial before it waits; each ends saying what the router did.
TEST_F(CCPTest, ARouterThatStaysConnectingOrInItsCallIsAskedNoLongerThanItsBound) {
  router.statesAfterConnect = {1};
  // Only the bounds end the dial and the hang-ups.
  Deadline bound("the dial and hang-ups of a router that stays where it is");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ("ERROR: Dialup failed", Dial());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900)) << "no shorter";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3 + 2 * 3 + 1));
  for (const char* line : {"Waiting for the router's satellite call (at most 3 seconds)", "WAN Status: Connecting",
                           "The router did not make its call within 3 seconds"})
    EXPECT_TRUE(owner.Has(line)) << line;

  // In its call, ending it, connecting or making it again: no end, as "is
  // the call up" says of those states; the call stays one that may be up.
  for (int state : {2, 3, 1, 7}) {
    SCOPED_TRACE(state);
    router.statesAfterConnect = {1, 2};
    router.statesAfterDisconnect = {state};
    owner.lines.clear();
    ASSERT_EQ("", Dial());
    CInit init;
    CIPDialCCP d(&owner, abort);
    d.SetCallSeconds(2);
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.HangUp(init));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2 + 2 * 3 + 1));
    EXPECT_TRUE(owner.Has("The router did not end its call within 2 seconds"));
    EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    EXPECT_TRUE(CIPDialBase::CallMayBeUp()) << "a call the router did not say ended was forgotten";
  }
  // An attempt that ended in an error leaves no call: the hang-up is over,
  // and the log says what the router said.
  // (Set once the dial is up: before it, the router still reports what
  // followed the last disconnect.)
  router.statesAfterConnect = {1, 2};
  router.statesAfterDisconnect = {0};
  owner.lines.clear();
  ASSERT_EQ("", Dial());
  router.statesAfterDisconnect = {4};
  CInit init;
  CIPDialCCP d(&owner, abort);
  EXPECT_TRUE(d.HangUp(init));
  EXPECT_TRUE(owner.Has("WAN Status: Connecting error"));
  EXPECT_FALSE(CIPDialBase::CallMayBeUp());
}

TEST_F(CCPTest, HangUp) {
  ASSERT_EQ("", Dial());
  CInit init;
  CIPDialCCP d(&owner, abort);
  EXPECT_TRUE(d.HangUp(init));
  EXPECT_EQ(1u, router.Requests(5, 4).size());
  EXPECT_EQ("<Interface name=\"USB1\"/>", router.Requests(5, 4)[0].payload);
  EXPECT_TRUE(owner.Has("Disconnecting from device..."));
  EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
  // The hang-up does not log in again.
  EXPECT_EQ(1u, router.Requests(1, 0).size());
}

// A request the router leaves unanswered within its step (it never answers
// it, or answers it late) ends the connection it was asked on: what the
// router says later on it answers nothing asked after. The next question is
// asked on a new connection and takes that connection's own answer: a call
// that is there is up, one that went is over, and a router that cannot be
// asked leaves it not known, never "up".
TEST_F(CCPTest, AnUnansweredRequestEndsItsConnectionAndTheNextQuestionGoesOnANewOne) {
  const struct {
    const char* name;
    bool late;     // answered after its step, else never
    bool dropped;  // the call ends meanwhile
    t_CallAnswer answer;
  } cases[] = {
      {"never answered, the call there", false, false, CALL_ANSWER_UP},
      {"never answered, the call gone", false, true, CALL_ANSWER_ENDED},
      {"answered late", true, false, CALL_ANSWER_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner.lines.clear();
    TestRouter router;
    router.password = ":4D:5E";
    WriteLoopbackNetIni(env, 1, router.Port());
    CIPDialCCP::s_routerRebootState = 0;
    ASSERT_EQ("", Dial());
    if (c.dropped) router.DropCall();
    if (c.late)
      router.HoldAnswer(2, 2);
    else
      router.SkipAnswer(2, 2);
    CIPDialCCP d(&owner, abort);
    d.SetStepSeconds(1);
    wxString why;
    // While the late answer is held, the router serves no new connection.
    EXPECT_EQ(d.AskCall(why), c.answer) << why;
    EXPECT_TRUE(owner.Has("The device did not answer within its step: its connection is closed, and the next "
                          "question is asked on a new one."));
    if (c.dropped) {
      EXPECT_EQ(why.ToStdString(), "the router reports its link state 0 (Idle)");
    }
    if (c.late) {
      ASSERT_TRUE(router.ReleaseAnswer());
      // The call ends; the late answer said it was up.
      router.DropCall();
      EXPECT_EQ(d.AskCall(why), CALL_ANSWER_ENDED) << why;
    }
    CIPDialBase::CloseDeviceConnection();
  }
}

// A router that answers each request twice: the second copy came before the
// next request left, and answers nothing asked after it (it is named in the
// log). So a status asked once the call ended says Idle.
TEST_F(CCPTest, ADuplicateAnswerNeverAnswersTheNextQuestion) {
  ASSERT_EQ("", Dial());
  router.twice = true;
  CIPDialCCP d(&owner, abort);
  d.SetStepSeconds(1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const int written = router.answersWritten;
    EXPECT_EQ(i == 0 ? 2 : 0, d.GetConnectionState());
    // The second copy has come (on loopback, once written) before the next
    // request leaves.
    ASSERT_TRUE(WaitUntil([&] { return router.answersWritten == written + 2; }));
    router.DropCall();
  }
  EXPECT_TRUE(owner.AnyContains("Dropped an answer of the router to a status request that no request waits for"));
}

// A router whose answers run one behind for good never answers a question
// within its step, on any connection: whether its call is up is not known,
// never taken from the answer to an earlier question, and each question ends
// within its steps.
TEST_F(CCPTest, ARouterWhoseAnswersRunBehindIsNeverTakenForOneThatAnswers) {
  ASSERT_EQ("", Dial());
  router.behind = true;
  CIPDialCCP d(&owner, abort);
  d.SetStepSeconds(1);
  Deadline bound("questions to a router whose answers run behind");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    wxString why;
    EXPECT_EQ(d.AskCall(why), CALL_ANSWER_UNKNOWN) << why;
    router.DropCall();
  }
}

TEST_F(CCPTest, HangUpWhenIdleSendsNoDisconnect) {
  router.statesBefore = {2};
  ASSERT_EQ("", Dial());
  router.statesBefore = {0};
  CInit init;
  CIPDialCCP d(&owner, abort);
  EXPECT_TRUE(d.HangUp(init));
  EXPECT_TRUE(router.Requests(5, 4).empty());
}

}  // namespace

/*
 * Drives password change and recovery requests through `CIPPasswd` against a local `TestProvider`
 * and checks their effects. The fixture writes a gateway identity, and each test then queues
 * accounts or scripted replies on the server. `Run` starts one request, waits for its sessions to
 * end and reads the posted result codes. The tests compare the exact request line the server got,
 * the local password file, the registry identity and the application log, including failed
 * replies, wire faults and unreadable network settings.
 */
#include "ConnTestUtil.h"
#include "connection/IPPasswd.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "core/Scrambler.h"
#include "peers/TestProvider.h"
#include "support/FileFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

struct Password : ::testing::Test {
  TestEnv env;
  TestProvider server;
  CRegistry* reg = nullptr;
  std::string dealer;

  void SetUp() override {
    server.UseForSessions(2, 2);
    reg = GetAppContext().GetTheRegistry();
    reg->m_Gateway.username = "alice";
    reg->m_Gateway.password = "s3cret";
    reg->m_Gateway.realname = "Alice Sailor";
    reg->WriteGatewayInfo();
    // The dealer is read back from the registry so that the expected request lines in the tests
    // match whatever the settings hold.
    dealer = WxToBytes(reg->GetCopy().m_Agent.Tier1Dealer);
    ASSERT_FALSE(dealer.empty());
  }

  // Runs one request to its end; returns the sub-codes of the 70101 posts.
  std::vector<long> Run(e_PwTypes type, const wxString& account, const wxString& oldPw = "",
                        const wxString& newPw = "", TestEnv* in = nullptr) {
    new CIPPasswd(nullptr, type, account, oldPw, newPw);
    // Posts are read only after every session has ended; reading earlier could miss the final done
    // or failed code.
    EXPECT_TRUE(WaitForSessionsToEnd());
    std::vector<long> codes;
    // Cases that make their own `TestEnv` pass it here, because the posts are recorded in that
    // environment and not in the fixture's.
    for (const RecordedPost& p : (in ? in : &env)->ctx().Posts())
      if (p.id == ID_MAIL_THREAD_MSG) {
        EXPECT_EQ(p.target, POST_TO_FRAME);
        codes.push_back(p.extra);
      }
    return codes;
  }
};

const std::vector<long> kDone = {ID_MAIL_THREAD_DONE};
const std::vector<long> kFailed = {ID_MAIL_THREAD_FAILED};

// A printable password whose scrambled form holds the given bytes.
std::string PasswordScramblingTo(const std::string& wanted) {
  // Builds the password so that XOR with the key byte at the same index gives the next wanted
  // byte. For example, key byte 0x41 and wanted 0x20 give 0x61, which is 'a'. A candidate is taken
  // only if it is printable and not a space (0x21 to 0x7E); otherwise 'k' fills that position and
  // the next key byte is tried. The loop stops at 20 characters or at the end of the key.
  std::string key = WxToBytes(CPasswordScrambler::Key());
  std::string pw;
  size_t next = 0;
  for (size_t i = 0; pw.size() < 20 && i < key.size(); ++i) {
    unsigned char c;
    if (next < wanted.size() && (c = (unsigned char)(key[i] ^ wanted[next])) > ' ' && c < 0x7F) {
      pw += (char)c;
      ++next;
    } else {
      pw += 'k';
    }
  }
  // If this fails, the key had too few positions that give a printable character for the wanted
  // bytes.
  EXPECT_EQ(next, wanted.size());
  return pw;
}

std::string ScrambleByHand(const std::string& pw) {
  std::string key = WxToBytes(CPasswordScrambler::Key());
  std::string out = pw;
  // `i % key.size()` repeats the key for passwords longer than it, matching the index pairing used
  // above.
  for (size_t i = 0; i < out.size(); ++i) out[i] = (char)(out[i] ^ key[i % key.size()]);
  return out;
}

}  // namespace

TEST_F(Password, ChangeSendsEveryScrambledByteAndUpdatesThatUsersEntry) {
  // NUL, CR, LF and space are the bytes most likely to cut a line-based request short, so both
  // scrambled passwords are made to contain them.
  std::string oldPw = PasswordScramblingTo(std::string("\0\r\n ", 4));
  std::string newPw = PasswordScramblingTo(std::string(" \n\r\0\0", 5));
  std::string oldScr = ScrambleByHand(oldPw), newScr = ScrambleByHand(newPw);
  for (char c : {'\0', '\r', '\n', ' '}) {
    EXPECT_NE(oldScr.find(c), std::string::npos);
    EXPECT_NE(newScr.find(c), std::string::npos);
  }
  server.AddAccount("crew", oldPw);
  { CInit init; init.AddUser("crew", BytesToWx(oldPw)); }

  EXPECT_EQ(Run(PW_CHANGE, "crew", BytesToWx(oldPw), BytesToWx(newPw)), kDone);

  // Each scrambled password is sent raw and followed by six '@' characters, and the line ends in
  // CRLF. The embedded control bytes must arrive unchanged.
  EXPECT_EQ(server.ReceivedOn(0),
            "chpw " + dealer + " crew " + oldScr + "@@@@@@" + newScr + "@@@@@@\r\n");
  EXPECT_EQ(server.Password("crew"), newPw) << "the server reads back exactly the typed password";
  EXPECT_EQ(WxToBytes(CInit().GetPassword("crew")), newPw);
  reg->Create();
  EXPECT_EQ(reg->m_Gateway.password, "s3cret") << "the main identity is untouched";
  std::string log = AppLogText();
  EXPECT_NE(log.find("Opening connection to 127.0.0.1"), std::string::npos);
  EXPECT_NE(log.find("Password succesfully changed."), std::string::npos);
  EXPECT_NE(log.find("Finished."), std::string::npos);
  EXPECT_EQ(log.find("Connecting to"), std::string::npos) << "an open network dials nothing";
  // Neither plaintext password may appear anywhere in the log.
  EXPECT_EQ(log.find(oldPw), std::string::npos);
  EXPECT_EQ(log.find(newPw), std::string::npos);
  EXPECT_EQ(env.ctx().UdpStatuses(), std::vector<int>{2});
}

// The main account is one account in any letter case: its new password
// reaches the identity, whose name keeps its spelling.
TEST_F(Password, ChangeOfTheMainAccountUpdatesTheIdentity) {
  for (const char* account : {"alice", "Alice", "ALICE"}) {
    SCOPED_TRACE(account);
    TestEnv fresh;  // a fresh recorder, settings and password file per case
    server.UseForSessions(2, 2);
    CRegistry* r = GetAppContext().GetTheRegistry();
    r->m_Gateway.username = "alice";
    r->m_Gateway.password = "s3cret";
    r->m_Gateway.realname = "Alice Sailor";
    r->WriteGatewayInfo();
    server.AddAccount(account, "s3cret");
    EXPECT_EQ(Run(PW_CHANGE, account, "s3cret", "n3w-pass", &fresh), kDone);
    EXPECT_EQ(server.Password(account), "n3w-pass");
    r->Create();
    EXPECT_EQ(r->m_Gateway.username, "alice");
    EXPECT_EQ(r->m_Gateway.password, "n3w-pass");
    EXPECT_EQ(r->m_Gateway.realname, "Alice Sailor");
    EXPECT_EQ(CInit().GetPassword("alice"), "n3w-pass");
  }
}

TEST_F(Password, RecoverySendsDealerAndAccountOnly) {
  server.AddAccount("alice", "s3cret");
  EXPECT_EQ(Run(PW_RECOVER, "alice"), kDone);
  EXPECT_EQ(server.ReceivedOn(0), "rcpw " + dealer + " alice\r\n");
  EXPECT_NE(AppLogText().find("Account password has been sent to email address of record."), std::string::npos);
  reg->Create();
  EXPECT_EQ(reg->m_Gateway.password, "s3cret");
}

// Success needs a reply that begins with "ACK"; anything else is logged and fails.
TEST_F(Password, RepliesOtherThanACKFail) {
  struct Case {
    e_PwTypes type;
    std::string reply;
    std::vector<long> result;
  } cases[] = {
      {PW_RECOVER, "ACK\r\n", kDone},
      {PW_RECOVER, "NACK\r\n", kFailed},
      {PW_RECOVER, "ERROR: no such account ACK\r\n", kFailed},
      {PW_CHANGE, "NACK\r\n", kFailed},
      {PW_CHANGE, "ERROR: bad password\r\n", kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    TestEnv fresh;  // a fresh recorder and log per case
    server.UseForSessions(2, 2);
    server.Script(c.type == PW_CHANGE ? "chpw" : "rcpw", TestProvider::Reply::Lines(c.reply));
    EXPECT_EQ(Run(c.type, "crew", "old", "new", &fresh), c.result);
    // Drops the trailing CRLF. A failed reply is expected in the log after a space and before a
    // newline, e.g. "NACK\r\n" is looked for as " NACK\n".
    std::string trimmed = c.reply.substr(0, c.reply.size() - 2);
    if (c.result == kFailed) {
      EXPECT_NE(AppLogText().find(" " + trimmed + "\n"), std::string::npos);
    }
    if (c.type == PW_CHANGE) {
      // Only an ACK writes the new password locally; otherwise the lookup is expected to return
      // "...".
      EXPECT_EQ(CInit().GetPassword("crew"), c.result == kDone ? "new" : "...");
    }
  }
}

// A failed connection or exchange ends the request with exactly one failure post.
TEST_F(Password, WireFailuresEndWithOneFailurePost) {
  struct Case {
    const char* name;
    std::function<void(TestProvider&)> fault;
    std::string logged;
  } cases[] = {
      {"server down", [](TestProvider& s) { s.Stop(); }, "Connect error Connection refused"},
      {"no reply", [](TestProvider& s) { TestProvider::Reply r; r.stall = true; s.Script("rcpw", r); },
       "Receive timeout"},
      {"closed mid-reply",
       [](TestProvider& s) { auto r = TestProvider::Reply::Lines("AC"); r.closeAfter = true; s.Script("rcpw", r); },
       "Remote host closed connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv fresh;
    // Each fault gets its own provider, so stopping or stalling it leaves the fixture's server
    // untouched.
    TestProvider local;
    local.UseForSessions(1, 1);
    c.fault(local);
    // The fault is applied only to `local`, which serves the sessions for this case.
    EXPECT_EQ(Run(PW_RECOVER, "alice", "", "", &fresh), kFailed);
    std::string log = AppLogText();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("Finished."), std::string::npos);
    // Releases `local` so the next case's provider can serve sessions.
    local.Release();
  }
}

// A password change whose network settings cannot be read (an open refused,
// a read failed) reaches no server on values the file did not give: it ends
// with one failure post and says why, and the local password stays. The
// next request reads the file and goes through.
TEST_F(Password, AChangeWhoseNetworkSettingsCannotBeReadReachesNoServer) {
  server.AddAccount("crew", "old-pw");
  { CInit init; init.AddUser("crew", "old-pw"); }
  const std::string netIni = std::string(GetAppContext().m_NetIniPath.GetFullPath().fn_str());
  // `Run` here reads the fixture's `env`, which keeps every post, so the expected list grows by
  // one failure per refusal.
  std::vector<long> posts;
  for (const PassingRefusal& r : kPassingRefusals) {
    SCOPED_TRACE(r.what);
    AppLogTruncate();
    FailFileCall(netIni, r.call, r.err);
    posts.push_back(ID_MAIL_THREAD_FAILED);
    EXPECT_EQ(Run(PW_CHANGE, "crew", "old-pw", "new-pw"), posts);
    // Confirms the injected file fault was actually triggered; without this check the case could
    // pass untested.
    EXPECT_EQ(TakeUnmadeFileFaults(), 0);
    const std::string log = AppLogText();
    EXPECT_NE(log.find("The network settings file " + netIni + " could not be read (" + strerror(r.err) +
                       "): no session or dial runs"),
              std::string::npos)
        << log;
    // No connection at all: the request stopped before any session or dial.
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(server.Password("crew"), "old-pw");
  }
  EXPECT_EQ(WxToBytes(CInit().GetPassword("crew")), "old-pw");
  // With no fault armed, the file is read and the same change succeeds, adding one done code.
  posts.push_back(ID_MAIL_THREAD_DONE);
  EXPECT_EQ(Run(PW_CHANGE, "crew", "old-pw", "new-pw"), posts);
  EXPECT_EQ(server.Password("crew"), "new-pw");
  EXPECT_EQ(WxToBytes(CInit().GetPassword("crew")), "new-pw");
}

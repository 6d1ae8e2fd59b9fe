// Mail received from the test provider, in both transfer modes, as the mail
// client then meets it through the local POP3 server: every mail listed, none
// hidden, and none delivered twice when a flush failed before the client
// fetched it.
#include "ServerFixture.h"
#include "support/FdPath.h"

#include "transfer/MailRegular.h"
#include "transfer/MailSessionFixture.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

// ---- The flush of one folder's file system fails (syncfs(2) reports EIO, as
// it does for a write error since Linux 5.8) while a test asks for it.
namespace {
std::mutex g_failMtx;
std::string g_failSyncfsOf;  // the folder whose flush fails; "" for none

std::string RealPath(const wxString& path) {
  char out[PATH_MAX];
  return realpath(WxToBytes(path).c_str(), out) ? std::string(out) : std::string();
}
}  // namespace

extern "C" int syncfs(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "syncfs"));
  {
    std::lock_guard<std::mutex> lock(g_failMtx);
    if (!g_failSyncfsOf.empty() && FdPath(fd) == g_failSyncfsOf) {
      errno = EIO;
      return -1;
    }
  }
  return real(fd);
}

namespace {

// The writes of one file fail (a full disk) while a test asks for it.
struct FailWritesOf {
  std::string path;
  static bool Gate(int fd, size_t, void* self) { return FdPath(fd) != static_cast<FailWritesOf*>(self)->path; }
};

class ReceivedMail : public MailSession {
 protected:
  CPop3Server* pop = nullptr;
  int popPort = 0;

  void SetUp() override {
    MailSession::SetUp();
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.pop3port = 0;  // a free port
    reg->m_Mail.transread = reg->m_Mail.transwrite = false;
    pop = new CPop3Server(env.ctx().m_IniPath);
    ASSERT_TRUE(WaitUntil([] { return CPop3Server::GetBoundPort() != 0; }));
    popPort = CPop3Server::GetBoundPort();
  }

  void TearDown() override {
    // The listener first: stopped, it starts no session that would outlive the test.
    delete pop;
    pop = nullptr;
    EXPECT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
    SetWriteGate(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_failMtx);
    g_failSyncfsOf.clear();
  }

  void Mode(bool perFile) {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.blockrestart = !perFile;
    reg->m_Mail.readpipe = 0;
    reg->WriteSatInfo();
  }

  bool Receive(bool perFile) {
    Mode(perFile);
    if (!perFile) return RunSession(false, true);
    CMailRegular m(nullptr, false);
    return RunAttempt(m, false, true);
  }

  // What the mail client finds in alice's maildrop: the text of each mail
  // (RETR), taken (DELE) when `take`.
  std::vector<std::string> Fetch(bool take) {
    std::vector<std::string> mails;
    Client c(popPort);
    EXPECT_EQ(c.Line().substr(0, 3), "+OK");
    EXPECT_EQ(c.Cmd("USER alice").substr(0, 3), "+OK");
    EXPECT_EQ(c.Cmd("PASS alice-pw").substr(0, 3), "+OK");
    std::string stat = c.Cmd("STAT");
    int count = -1;
    EXPECT_EQ(sscanf(stat.c_str(), "+OK %d", &count), 1) << stat;
    for (int i = 1; i <= count; ++i) {
      EXPECT_EQ(c.Cmd("RETR " + std::to_string(i)).substr(0, 3), "+OK");
      mails.push_back(c.Multi());
      if (take) {
        EXPECT_EQ(c.Cmd("DELE " + std::to_string(i)).substr(0, 3), "+OK");
      }
    }
    EXPECT_EQ(c.Cmd("QUIT").substr(0, 3), "+OK");
    return mails;
  }

  // Each subject the number of times the mails hold it.
  static std::map<std::string, int> Subjects(const std::vector<std::string>& mails) {
    std::map<std::string, int> out;
    for (const std::string& m : mails) {
      size_t at = m.find("Subject: ");
      if (at == std::string::npos) continue;
      size_t end = m.find_first_of("\r\n", at);
      ++out[m.substr(at + 9, end - at - 9)];
    }
    return out;
  }

  // Names in alice's spool folder that begin with a dot.
  std::vector<std::string> HiddenInSpool() {
    std::vector<std::string> out;
    wxDir dir(env.Path("alice"));
    wxString name;
    if (dir.IsOpened())
      for (bool more = dir.GetFirst(&name, "", wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
        if (name.StartsWith(".")) out.push_back(WxToBytes(name));
    return out;
  }
};

// A mail the provider names with a leading dot lands under a name the mail
// client lists, in both modes: never hidden, never in the shape of the
// hidden copies that delivery keeps for itself.
TEST_F(ReceivedMail, AMailTheProviderNamesWithALeadingDotIsListed) {
  for (bool perFile : {false, true}) {
    const std::string subject = perFile ? "dot name, file by file" : "dot name, in a block";
    for (const char* name : {".hidden", "..twice"})
      mail.Queue("alice", name, MailText("a@shore.example", "alice@sat.example", subject + " " + name, "body\n"));
    ASSERT_TRUE(Receive(perFile)) << subject;
    EXPECT_EQ(mail.Waiting("alice"), 0u);
    EXPECT_EQ(HiddenInSpool(), std::vector<std::string>{}) << subject;
    std::map<std::string, int> listed = Subjects(Fetch(true));
    EXPECT_EQ(listed, (std::map<std::string, int>{{subject + " .hidden", 1}, {subject + " ..twice", 1}}));
  }
}

// A flush of the spool copies that fails keeps their messages for the next
// pass (block mode) or leaves them out of the record (per-file mode, with its
// "ACK" lost): when the mail client fetches the copies before the next
// session, that session still knows they were delivered.
TEST_F(ReceivedMail, AFailedFlushThenAFetchDeliversNoMailTwice) {
  struct Case {
    const char* what;
    bool perFile;
  } cases[] = {{"block: the flush of the spool copies fails", false},
               {"per-file: the record cannot be written and the ACK is lost", true}};
  int n = 0;
  for (const Case& c : cases) {
    std::map<std::string, int> expected;
    for (int i = 0; i < 3; ++i) {
      const std::string subject = "letter " + std::to_string(n++);
      mail.Queue("alice", "L" + std::to_string(n), MailText("a@shore.example", "alice@sat.example", subject, "b\n"));
      expected[subject] = 1;
    }
    wxFileName::Mkdir(env.Path("alice"), 0700, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(Tmp(), 0700, wxPATH_MKDIR_FULL);
    FailWritesOf record;
    if (c.perFile) {
      // The record's file exists, so that the gate knows it by its path.
      ASSERT_TRUE(WriteFileBytes(Tmp() + "alice" + restart_files::kDeliveredSuffix, ""));
      record.path = RealPath(Tmp() + "alice" + restart_files::kDeliveredSuffix);
      SetWriteGate(&FailWritesOf::Gate, &record);
      MailProvider::Faults lose;
      lose.loseDownloadAck = true;
      mail.SetFaults(lose);
    } else {
      std::lock_guard<std::mutex> lock(g_failMtx);
      g_failSyncfsOf = RealPath(env.Path("alice"));
    }
    Receive(c.perFile);
    SetWriteGate(nullptr, nullptr);
    mail.SetFaults(MailProvider::Faults());
    {
      std::lock_guard<std::mutex> lock(g_failMtx);
      g_failSyncfsOf.clear();
    }
    const std::string log = AppLogText();
    EXPECT_NE(log.find(c.perFile ? "it could be delivered again" : "Could not flush the spool copies"),
              std::string::npos)
        << c.what << "\n" << log;
    std::vector<std::string> fetched = Fetch(true);
    EXPECT_EQ(Subjects(fetched), expected) << c.what;
    ASSERT_TRUE(Receive(c.perFile)) << c.what;
    EXPECT_EQ(Subjects(Fetch(true)), (std::map<std::string, int>{})) << c.what << ": delivered again";
    EXPECT_EQ(mail.Waiting("alice"), 0u) << c.what;
  }
}

}  // namespace

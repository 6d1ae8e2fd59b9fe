// A file of the user's that one open refuses (EACCES, EPERM) or one read
// fails on (EIO) is not damaged: it stays where it is with every byte, the
// log names it, nothing is written over it until it has been read whole, and
// the mail it decides on waits rather than going astray. A call cut short by
// a signal (EINTR) is made again.
#include "transfer/MailSessionFixture.h"

#include "RobotTestUtil.h"

#include "connection/ConnectionProfile.h"
#include "core/FileIO.h"
#include "peers/RobotPeer.h"
#include "support/FileFaults.h"
#include "transfer/FileTransferAccounts.h"
#include "transfer/FilterWhitelist.h"
#include "transfer/MailBot.h"
#include "transfer/MailRegular.h"
#include "transfer/RemoteMailAccounts.h"
#include "transfer/RobotHook.h"
#include "transfer/SubAccounts.h"

#include <wx/dir.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// One of the user's files and the store that reads and writes it.
struct Store {
  const char* what;
  std::function<wxString()> file;
  // Writes the file with the one entry `name`, through the store's writer.
  std::function<bool(const std::string& name)> fill;
  // Reads the file as the store does (`names` gets what it found), then
  // writes it with the entry `added` too: whether that write was made.
  std::function<bool(const std::string& added, std::vector<std::string>& names)> readThenAdd;
};

std::vector<std::string> Strings(const wxArrayString& list) {
  std::vector<std::string> out;
  for (const wxString& s : list) out.push_back(WxToBytes(s));
  return out;
}

const std::vector<Store>& Stores() {
  static const std::vector<Store> stores = {
      {"the sub-accounts", [] { return CSubAccounts().GetSubAccFilePath().GetFullPath(); },
       [](const std::string& name) {
         CSubAccounts s;
         return s.Add("alice", name, "pw-" + name) && s.Write();
       },
       [](const std::string& added, std::vector<std::string>& names) {
         CSubAccounts s;
         s.Read();
         for (const wxString& key : s.GetKeys()) names.push_back(WxToBytes(key.AfterFirst('+')));
         return s.Add("alice", added, "pw-" + added) && s.Write();
       }},
      {"the outgoing whitelist", [] { return CFilterWhitelist().GetFilePath().GetFullPath(); },
       [](const std::string& name) {
         CFilterWhitelist w;
         w.GetExpressions().Clear();
         w.GetExpressions().Add(name);
         return w.Write();
       },
       [](const std::string& added, std::vector<std::string>& names) {
         CFilterWhitelist w;  // reads the list as it is built
         names = Strings(w.GetExpressions());
         w.GetExpressions().Add(added);
         return w.Write();
       }},
      {"the held-mail list", [] { return CMailBot::GetFilePath().GetFullPath(); },
       [](const std::string& name) { return WriteHeldList({name.c_str()}); },
       [](const std::string& added, std::vector<std::string>& names) {
         CMailBot bot;
         bot.Read();
         for (size_t i = 0; i < bot.GetBigMails().GetCount(); ++i) names.push_back(WxToBytes(bot.GetBigMails()[i].m_Id));
         CBigMailObj rec;
         rec.m_Id = added;
         rec.m_Received = wxDateTime::UNow();
         bot.GetBigMails().Add(rec);
         return bot.Write();
       }},
      {"the remote mailboxes", [] { return CRemoteMailAccounts().GetMailAccountsFilePath().GetFullPath(); },
       [](const std::string& name) {
         CRemoteMailAccounts r;
         t_CRemoteMailInfo box;
         box.m_Server = name;
         r.Add(box);
         return r.Write(true, false, false, 10);
       },
       [](const std::string& added, std::vector<std::string>& names) {
         CRemoteMailAccounts r;
         r.Read();
         for (size_t i = 0; i < r.GetCount(); ++i) names.push_back(WxToBytes(r.GetAt(i)->m_Server));
         t_CRemoteMailInfo box;
         box.m_Server = added;
         r.Add(box);
         return r.Write(true, false, false, 10);
       }},
      {"the file transfers", [] { return CFileTransferAccounts().GetFileXferFilePath().GetFullPath(); },
       [](const std::string& name) {
         CFileTransferAccounts t;
         t_CFileTransferInfo info;
         info.m_Account = name;
         return t.Add(info) && t.Write();
       },
       [](const std::string& added, std::vector<std::string>& names) {
         CFileTransferAccounts t;
         t.Read();
         names = Strings(t.GetKeys());
         t_CFileTransferInfo info;
         info.m_Account = added;
         return t.Add(info) && t.Write();
       }},
      {"the connection profiles", [] { return CConnectionProfiles::GetFilePath().GetFullPath(); },
       [](const std::string& name) {
         ArrayOfCConnectionProfileObj list;
         CConnectionProfileObj p;
         p.profile = name;
         list.Add(p);
         wxString problem;
         return CConnectionProfiles::Write(list, problem);
       },
       [](const std::string& added, std::vector<std::string>& names) {
         ArrayOfCConnectionProfileObj list;
         wxString problem;
         CConnectionProfiles::Read(list, problem);
         for (size_t i = 0; i < list.GetCount(); ++i) names.push_back(WxToBytes(list[i].profile));
         CConnectionProfileObj p;
         p.profile = added;
         list.Add(p);
         return CConnectionProfiles::Write(list, problem);
       }},
  };
  return stores;
}

struct Refusal {
  const char* what;
  FileCall call;
  int err;
};

// The names in the data folder that a file set aside would take.
std::vector<std::string> SetAsideNames(const TestEnv& env) {
  std::vector<std::string> out;
  wxDir dir(env.DataDir());
  wxString name;
  for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
    if (name.Contains(".damaged")) out.push_back(WxToBytes(name));
  return out;
}

}  // namespace

// Refused once, each store's file keeps every byte and its name, the log
// says so, and no writer of it writes until it has been read whole: then the
// store reads what it held and adds to it.
TEST(RefusedForAMoment, EachStoresFileIsKeptAndNotWrittenUntilReadWhole) {
  const Refusal refusals[] = {{"an open refused (EACCES)", FileCall::Open, EACCES},
                              {"an open refused (EPERM)", FileCall::Open, EPERM},
                              {"a read failed (EIO)", FileCall::Read, EIO}};
  for (const Store& s : Stores()) {
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(std::string(s.what) + ", " + r.what);
      TestEnv env;
      CInit().AddUser("alice", "alice-pw");
      const wxString path = s.file();
      ASSERT_TRUE(s.fill("first"));
      const std::string before = ReadFileBytes(path);
      ASSERT_FALSE(before.empty());
      AppLogTruncate();
      FailFileCall(path, r.call, r.err);
      std::vector<std::string> names;
      EXPECT_FALSE(s.readThenAdd("second", names));
      EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the file was never read";
      EXPECT_EQ(names, std::vector<std::string>());
      EXPECT_EQ(ReadFileBytes(path), before) << "the file was written over";
      EXPECT_EQ(SetAsideNames(env), std::vector<std::string>());
      const std::string log = ReadFileBytes(AppLogPath());
      EXPECT_NE(log.find("\"" + WxToBytes(path) + "\" cannot be read: " + strerror(r.err)), std::string::npos) << log;
      EXPECT_NE(log.find("is kept as it is"), std::string::npos) << log;
      EXPECT_EQ(log.find("is damaged"), std::string::npos) << log;
      // Read whole, it takes what it held and the new entry.
      names.clear();
      EXPECT_TRUE(s.readThenAdd("second", names));
      EXPECT_EQ(names, std::vector<std::string>{"first"});
      names.clear();
      s.readThenAdd("third", names);
      EXPECT_EQ(names.size(), 2u) << "the entry of the write before is missing";
    }
  }
}

// A signal that cuts the open or a read of the file short is no refusal: the
// call is made again and the file read whole at once.
TEST(RefusedForAMoment, AnInterruptedCallIsMadeAgain) {
  for (const Store& s : Stores()) {
    for (FileCall call : {FileCall::Open, FileCall::Read}) {
      SCOPED_TRACE(std::string(s.what) + (call == FileCall::Open ? ", open" : ", read"));
      TestEnv env;
      CInit().AddUser("alice", "alice-pw");
      ASSERT_TRUE(s.fill("first"));
      FailFileCall(s.file(), call, EINTR);
      std::vector<std::string> names;
      EXPECT_TRUE(s.readThenAdd("second", names));
      EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the file was never read";
      EXPECT_EQ(names.size(), 1u);
      EXPECT_EQ(SetAsideNames(env), std::vector<std::string>());
    }
  }
}

// ---- Through whole sessions against the test provider.

namespace {

class RefusedInASession : public MailSession {
 protected:
  // A transfer object of the mode.
  static std::unique_ptr<CMail> Session(bool perFile) {
    return std::unique_ptr<CMail>(perFile ? static_cast<CMail*>(new CMailRegular(nullptr, false))
                                          : new CMailPro(nullptr, false));
  }

  // A receive session of the mode, with what it said it could not do.
  bool Receive(bool perFile, wxArrayString* shortfalls = nullptr) {
    std::unique_ptr<CMail> m = Session(perFile);
    const bool ok = RunAttempt(*m, false, true);
    if (shortfalls) *shortfalls = m->Shortfalls();
    return ok;
  }

  void Mode(bool perFile) {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.blockrestart = !perFile;
    reg->m_Mail.readpipe = 1;
    reg->WriteSatInfo();
  }

  // Runs `each` for every refusal in the batch mode, then in the per-file
  // mode (set first), with the round's number, counted from 1.
  void EveryModeAndRefusal(const std::vector<Refusal>& refusals,
                           const std::function<void(bool perFile, const Refusal&, const std::string& n)>& each) {
    int round = 0;
    for (bool perFile : {false, true}) {
      for (const Refusal& r : refusals) {
        SCOPED_TRACE(std::string(perFile ? "per file, " : "batch, ") + r.what);
        Mode(perFile);
        each(perFile, r, std::to_string(++round));
      }
    }
  }

  std::vector<std::string> SetAside() { return SetAsideNames(env); }

  static bool Says(const wxArrayString& lines, const wxString& part) {
    for (const wxString& l : lines)
      if (l.Contains(part)) return true;
    return false;
  }
};

}  // namespace

// The sub-account list refused at a session's start: no mail is taken from
// the server (a crew mail would land in the captain's spool), the list stays
// as it was, and the next session reads it and delivers each mail to its own
// spool.
TEST_F(RefusedInASession, TheSubAccountListRefusedAtTheStartIsReadByTheNextSession) {
  {
    CSubAccounts subs;
    ASSERT_TRUE(subs.Add("alice", "crew", "crewpw"));
    ASSERT_TRUE(subs.Write());
  }
  const wxString list = CSubAccounts().GetSubAccFilePath().GetFullPath();
  const std::string before = ReadFileBytes(list);
  const std::string forCrew = MailText("friend@land.example", "alice+crew@sat.example", "Watch", "for the crew\n");
  const std::string forAlice = MailText("friend@land.example", "alice@sat.example", "Course", "for alice\n");
  const std::vector<Refusal> refusals = {{"open EACCES", FileCall::Open, EACCES}, {"read EIO", FileCall::Read, EIO}};
  EveryModeAndRefusal(refusals, [&](bool perFile, const Refusal& r, const std::string& n) {
    const int round = std::stoi(n);
    mail.Queue("alice", "C" + n, forCrew + n + "\n");
    mail.Queue("alice", "A" + n, forAlice + n + "\n");
    AppLogTruncate();
    FailFileCall(list, r.call, r.err);
    wxArrayString shortfalls;
    EXPECT_TRUE(Receive(perFile, &shortfalls));
    EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the list was never read";
    EXPECT_EQ(ReadFileBytes(list), before);
    EXPECT_EQ(SetAside(), std::vector<std::string>());
    EXPECT_EQ(Spool("alice").size(), size_t(round - 1)) << "mail was delivered without the list";
    EXPECT_EQ(Spool("alice/crew").size(), size_t(round - 1));
    EXPECT_EQ(mail.Waiting("alice"), 2u);
    EXPECT_TRUE(Says(shortfalls, "no mail was received (" + list + " could not be read)"))
        << (shortfalls.empty() ? wxString() : shortfalls[0]);
    const std::string log = AppLogText();
    EXPECT_NE(log.find("\"" + WxToBytes(list) + "\" cannot be read: " + strerror(r.err)), std::string::npos)
        << log;
    // The next session reads the list: each mail reaches its own spool.
    EXPECT_TRUE(Receive(perFile));
    EXPECT_EQ(mail.Waiting("alice"), 0u);
    bool crewGot = false, aliceGot = false;
    for (const auto& f : Spool("alice/crew"))
      crewGot = crewGot || f.second.find("for the crew\n" + n) != std::string::npos;
    for (const auto& f : Spool("alice")) aliceGot = aliceGot || f.second.find("for alice\n" + n) != std::string::npos;
    EXPECT_TRUE(crewGot);
    EXPECT_TRUE(aliceGot);
    EXPECT_EQ(Spool("alice").size(), size_t(round));
    EXPECT_EQ(Spool("alice/crew").size(), size_t(round));
  });
}

// The outgoing whitelist refused once, with sending restricted to it: no mail
// is rejected or deleted; what the list would decide on stays in the outbox,
// and the next session sends it.
TEST_F(RefusedInASession, TheWhitelistRefusedOnceRejectsNothing) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Misc.usewhitelistonsend = true;
  reg->WriteMISCInfo();
  {
    CFilterWhitelist w;
    w.GetExpressions().Add("shore.example");
    ASSERT_TRUE(w.Write());
  }
  const wxString list = CFilterWhitelist().GetFilePath().GetFullPath();
  const std::string before = ReadFileBytes(list);
  const Refusal refusals[] = {{"open EACCES", FileCall::Open, EACCES},
                              {"open EPERM", FileCall::Open, EPERM},
                              {"read EIO", FileCall::Read, EIO}};
  size_t sent = 0;
  int round = 0;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const int mails = 3;
    for (int i = 0; i < mails; ++i) {
      const std::string n = std::to_string(++round);
      PutOutbox("0000000" + n + ".Mail", MailText("alice@sat.example", "bob@shore.example", "Letter " + n,
                                                   "Letter " + n + "\n"));
    }
    AppLogTruncate();
    FailFileCall(list, r.call, r.err);
    ASSERT_TRUE(RunSession(true, false));
    EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the list was never read";
    EXPECT_EQ(ReadFileBytes(list), before);
    EXPECT_EQ(SetAside(), std::vector<std::string>());
    const std::string log = AppLogText();
    EXPECT_EQ(log.find("Rejected"), std::string::npos) << log;
    EXPECT_NE(log.find("is neither sent nor rejected: the outgoing whitelist"), std::string::npos) << log;
    EXPECT_EQ(OutboxCount(), 1u) << "the mail the list could not decide on stays";
    EXPECT_TRUE(Spool("alice").empty()) << "a rejection notice was delivered";
    sent += mails - 1;
    // The next session reads the list, and sends it.
    ASSERT_TRUE(RunSession(true, false));
    EXPECT_EQ(OutboxCount(), 0u);
    sent += 1;
    size_t letters = 0;
    for (const auto& e : mail.Uploaded()) letters += CountOf(e.data, "Subject: Letter ");
    EXPECT_EQ(letters, sent) << "a mail went twice or not at all";
  }
}

// The held-mail list refused while a robot notice arrives keeps its entries;
// the notice waits in the restart folder, neither delivered nor dropped, and
// the next session adds what it announces to the list and delivers it.
TEST_F(RefusedInASession, TheHeldListRefusedWhenANoticeArrivesKeepsItsEntries) {
  InstallMailRobot();
  struct Uninstall {
    ~Uninstall() { SetMailRobotHook(nullptr); }
  } uninstall;
  RobotPeer robot{mail, "sat.example"};
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Misc.bigmailnotifyenum = BIGMAIL_NOTIFY_PRIMARY;
  reg->WriteMISCInfo();
  const wxString list = CMailBot::GetFilePath().GetFullPath();
  auto held = [] {
    CMailBot bot;
    bot.Read();
    std::vector<std::string> ids;
    for (size_t i = 0; i < bot.GetBigMails().GetCount(); ++i) ids.push_back(WxToBytes(bot.GetBigMails()[i].m_Id));
    return ids;
  };
  int round = 0;
  for (bool perFile : {false, true}) {
    for (const Refusal& r : {Refusal{"open EACCES", FileCall::Open, EACCES}, Refusal{"read EIO", FileCall::Read, EIO}}) {
      SCOPED_TRACE(std::string(perFile ? "per file, " : "batch, ") + r.what);
      Mode(perFile);
      ::unlink(WxToBytes(list).c_str());
      ASSERT_TRUE(WriteHeldList({"old-1", "old-2"}, "alice"));
      const std::string before = ReadFileBytes(list);
      const std::string id = "new-" + std::to_string(++round);
      robot.QueueReply("alice", "X-BigMail: " + id + ";alice;Bob <bob@x.example>;204800;Mon, 1 Jun 2009;big one\n"
                       "Subject: held " + id + "\n", "held\n");
      const size_t delivered = Spool("alice").size();
      AppLogTruncate();
      FailFileCall(list, r.call, r.err);
      wxArrayString shortfalls;
      EXPECT_TRUE(Receive(perFile, &shortfalls));
      EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the list was never read";
      EXPECT_EQ(ReadFileBytes(list), before) << "the list was written over";
      EXPECT_EQ(SetAside(), std::vector<std::string>());
      EXPECT_EQ(Spool("alice").size(), delivered) << "the notice was delivered before its entry was listed";
      EXPECT_EQ(mail.Waiting("alice"), 0u);
      EXPECT_TRUE(Says(shortfalls, "a robot notice stays in"))
          << (shortfalls.empty() ? wxString() : shortfalls[0]);
      // The next session reads the list: the entry joins those it held, and
      // the notice is delivered once.
      EXPECT_TRUE(Receive(perFile));
      EXPECT_EQ(held(), (std::vector<std::string>{"old-1", "old-2", id}));
      EXPECT_EQ(Spool("alice").size(), delivered + 1);
      EXPECT_TRUE(Receive(perFile));
      EXPECT_EQ(Spool("alice").size(), delivered + 1);
      EXPECT_EQ(held().size(), 3u);
    }
  }
}

// A "Net.Ini" update comes while the file in use cannot be read: what that
// file maps is not known, so the update waits and the file stays; the next
// session installs it.
TEST_F(RefusedInASession, ANetIniUpdateWaitsWhileTheFileInUseCannotBeRead) {
  const wxString netIni = GetAppContext().m_NetIniPath.GetFullPath();
  const std::string inUse = ReadFileBytes(netIni);
  ASSERT_FALSE(inUse.empty());
  const std::string fresh = inUse + "; a newer list\n";
  mail.SetNetIni(fresh);
  // Each "xini" is answered while one open of the file in use is refused.
  const TestProvider::Handler xini = server.HandlerFor("xini");
  server.On("xini", [&](TestProvider::Conn& c, const std::string& line) {
    FailFileCall(netIni, FileCall::Open, EACCES);
    xini(c, line);
  });
  AppLogTruncate();
  ASSERT_TRUE(RunSession(false, true));
  server.On("xini", xini);
  EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the file in use was not read";
  EXPECT_EQ(ReadFileBytes(netIni), inUse);
  const std::string log = AppLogText();
  EXPECT_NE(log.find("Network settings update refused: \"" + WxToBytes(netIni) + "\" cannot be read: " +
                     strerror(EACCES) + "; Net.Ini is kept as it is"),
            std::string::npos)
      << log;
  ASSERT_TRUE(RunSession(false, true));
  EXPECT_EQ(ReadFileBytes(netIni), fresh);
}

// "Tallora.Ini" refused at a session's start (its open refused, its read
// failed): the local users, the outbox and the restart folder it names are
// not known, so the session connects nowhere and says so naming the file
// (never the data folder that an unknown file name would leave); nothing is
// sent, received or written, and the next session reads the file and does
// it all. The session reads the file once: its later look-ups read that one
// reading.
TEST_F(RefusedInASession, TalloraIniRefusedAtASessionsStartRunsNothingOnTheDefaults) {
  const wxString ini = GetAppContext().m_IniPath.GetFullPath();
  const std::string before = ReadFileBytes(ini);
  const std::vector<Refusal> refusals = {{"open EACCES", FileCall::Open, EACCES},
                                         {"open EPERM", FileCall::Open, EPERM},
                                         {"read EIO", FileCall::Read, EIO}};
  EveryModeAndRefusal(refusals, [&](bool perFile, const Refusal& r, const std::string& n) {
    const int round = std::stoi(n);
    mail.Queue("bob", "B" + n, MailText("friend@land.example", "bob@sat.example", "For bob " + n, "hi\n"));
    PutOutbox("0000000" + n + ".Mail", MailText("alice@sat.example", "x@shore.example", "Out " + n, "out\n"));
    const size_t uploaded = mail.Uploaded().size();
    const int connections = server.Connections();
    AppLogTruncate();
    FailFileCall(ini, r.call, r.err);
    std::string failure;
    EXPECT_FALSE(RunAttempt(*Session(perFile), true, true, &failure));
    EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "Tallora.Ini was never read";
    const std::string named = "\"" + WxToBytes(ini) + "\" cannot be read: " + strerror(r.err);
    EXPECT_NE(failure.find(named), std::string::npos) << failure;
    EXPECT_EQ(server.Connections(), connections) << "a session on the defaults reached the server";
    EXPECT_EQ(mail.Waiting("bob"), 1u);
    EXPECT_EQ(mail.Uploaded().size(), uploaded);
    EXPECT_EQ(OutboxCount(), 1u);
    EXPECT_EQ(ReadFileBytes(ini), before);
    const std::string log = AppLogText();
    EXPECT_EQ(log.find("is no regular file"), std::string::npos) << log;
    EXPECT_NE(log.find(named), std::string::npos) << log;
    // The next session reads it: bob's mail lands and the outbox empties.
    ASSERT_TRUE(RunAttempt(*Session(perFile), true, true, &failure)) << failure;
    EXPECT_EQ(mail.Waiting("bob"), 0u);
    EXPECT_EQ(Spool("bob").size(), size_t(round));
    EXPECT_EQ(OutboxCount(), 0u);
  });
}

// The outgoing whitelist damaged (garbage set aside), or a folder at its
// name, with sending restricted to it: the list is not known, as when it is
// refused for a moment, so no mail is rejected; each mail stays in the
// outbox, and every session says why, until a list is saved again. Then the
// mail goes, once.
TEST_F(RefusedInASession, ADamagedWhitelistHoldsTheMailUntilAListIsSavedAgain) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  reg->m_Misc.usewhitelistonsend = true;
  reg->WriteMISCInfo();
  const wxString list = CFilterWhitelist().GetFilePath().GetFullPath();
  const struct {
    const char* what;
    std::function<bool()> damage;
    const char* says;
  } cases[] = {
      {"garbage", [&] { return WriteFileBytes(list, "no list at all, but a note\n"); }, "was damaged and set aside as"},
      {"a folder", [&] { return wxFileName::Mkdir(list, 0700); }, "a folder stands at the name of the outgoing"},
  };
  size_t sent = 0;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.damage());
    const std::string n = std::to_string(++round);
    PutOutbox("0000000" + n + ".Mail", MailText("alice@sat.example", "bob@shore.example", "Letter " + n,
                                                 "Letter " + n + "\n"));
    for (int session = 0; session < 2; ++session) {
      AppLogTruncate();
      ASSERT_TRUE(RunSession(true, false));
      const std::string log = AppLogText();
      EXPECT_EQ(log.find("Rejected"), std::string::npos) << log;
      EXPECT_NE(log.find("0000000" + n + ".Mail is neither sent nor rejected: "), std::string::npos) << log;
      if (session == 1) {
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
      }
      EXPECT_EQ(OutboxCount(), 1u);
      EXPECT_TRUE(Spool("alice").empty()) << "a rejection notice was delivered";
    }
    // A list saved again decides: the mail goes.
    if (wxDirExists(list)) {
      ASSERT_TRUE(wxFileName::Rmdir(list));
    }
    {
      CFilterWhitelist w;
      w.GetExpressions().Clear();
      w.GetExpressions().Add("shore.example");
      ASSERT_TRUE(w.Write());
    }
    ASSERT_TRUE(RunSession(true, false));
    EXPECT_EQ(OutboxCount(), 0u);
    ++sent;
    size_t letters = 0;
    for (const auto& e : mail.Uploaded()) letters += CountOf(e.data, "Subject: Letter ");
    EXPECT_EQ(letters, sent);
    // The next case begins with no list.
    ASSERT_EQ(::unlink(list.fn_str()), 0);
  }
}

// Damage that drops a local user stops his mail for good: the password file,
// or "Tallora.Ini" (the name of the password file lost), damaged and set
// aside, and the settings rebuilt in its place list bob no longer. Every
// session says so, naming him and the copy, and ends saying his mail stays
// on the server, until he is a local user again.
TEST_F(RefusedInASession, DamageThatDropsALocalUserIsSaidAtEverySession) {
  const wxString ini = GetAppContext().m_IniPath.GetFullPath();
  const wxString passwords = env.Path("passwords.ini"), passwd = env.Path("passwd.ini");
  const auto damage = [](const wxString& path, const std::string& what) {
    std::string bytes = ReadFileBytes(path);
    const size_t at = bytes.find(what);
    if (at == std::string::npos) return false;
    bytes.insert(at + what.size(), std::string("\0x", 2));
    return WriteFileBytes(path, bytes);
  };
  const struct {
    const char* what;
    std::function<bool()> damage;  // damages a file and reads it, as a session would
    std::vector<std::string> lost;
    wxString copy;
    std::function<void()> mend;
  } cases[] = {
      {"the password file", [&] { return damage(passwords, "bob=bob") && CInit().GetUserNames().size() == 2; },
       {"bob"}, passwords + kDamagedSuffix, [] { CInit().AddUser("bob", "bob-pw"); }},
      {"Tallora.Ini",
       [&] {
         // Its password file is its own, named as only Tallora.Ini names it.
         if (::rename(passwords.fn_str(), passwd.fn_str()) != 0) return false;
         CIniBase(GetAppContext().m_IniPath).SetString("POP3", "Passwords", "passwd.ini");
         if (CInit().GetUserNames().size() != 3 || !damage(ini, "Passwords=passwd.ini")) return false;
         CInit();
         // The next start completes it from the seed: the seed's password file.
         CIniBase(GetAppContext().m_IniPath).SetString("POP3", "Passwords", "passwords.ini");
         return WriteFileBytes(passwords, ReadFileBytes(TestEnv::SourceDir() + "/resources/spool/passwords.ini"));
       },
       // In the file's order: bob came back last.
       {"alice", "carol", "bob"}, ini + kDamagedSuffix,
       [] { CIniBase(GetAppContext().m_IniPath).SetString("POP3", "Passwords", "passwd.ini"); }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(++round);
    for (const std::string& u : users)
      mail.Queue(u, u + n, MailText("friend@land.example", u + "@sat.example", "For " + u, "hi\n"));
    ASSERT_TRUE(c.damage());
    ASSERT_TRUE(wxFileExists(c.copy));
    std::string names;
    for (const std::string& u : c.lost) names += (names.empty() ? "" : ", ") + u;
    for (int session = 0; session < 2; ++session) {
      AppLogTruncate();
      wxArrayString shortfalls;
      EXPECT_TRUE(Receive(false, &shortfalls));
      const std::string log = AppLogText();
      EXPECT_NE(log.find(std::string("ERROR: The local user") + (c.lost.size() == 1 ? " " : "s ") + names +
                         (c.lost.size() == 1 ? " is" : " are") + " listed in " + WxToBytes(c.copy) +
                         ", which was damaged and set aside"),
                std::string::npos)
          << log;
      EXPECT_TRUE(Says(shortfalls, "the mail of " + names + " stays on the server (no local user since " + c.copy))
          << (shortfalls.empty() ? wxString() : shortfalls[0]);
      for (const std::string& u : c.lost) EXPECT_EQ(mail.Waiting(u), 1u) << u;
    }
    c.mend();
    AppLogTruncate();
    wxArrayString shortfalls;
    EXPECT_TRUE(Receive(false, &shortfalls));
    for (const std::string& u : users) EXPECT_EQ(mail.Waiting(u), 0u) << u;
    EXPECT_EQ(AppLogText().find("damaged and set aside"), std::string::npos) << AppLogText();
    EXPECT_TRUE(shortfalls.empty()) << shortfalls[0];
    // The copy goes once the user has looked at it.
    ASSERT_EQ(::unlink(c.copy.fn_str()), 0);
  }
}

// A session reads "Tallora.Ini" once, when it is made, and every look-up of
// it (its folders, its local users, its server, its time-outs) reads that
// reading: the file refused from then on changes nothing of the session, which
// sends and delivers as it would.
TEST_F(RefusedInASession, ASessionReadsTalloraIniOnceAndRunsOnThatReading) {
  const wxString ini = GetAppContext().m_IniPath.GetFullPath();
  const Refusal refusals[] = {{"open EACCES", FileCall::Open, EACCES}, {"read EIO", FileCall::Read, EIO}};
  EveryModeAndRefusal(std::vector<Refusal>(std::begin(refusals), std::end(refusals)),
                      [&](bool perFile, const Refusal& r, const std::string& n) {
    for (const std::string& u : users)
      mail.Queue(u, u + n, MailText("friend@land.example", u + "@sat.example", "For " + u, "hi\n"));
    PutOutbox("0000000" + n + ".Mail", MailText("alice@sat.example", "x@shore.example", "Out " + n, "out\n"));
    AppLogTruncate();
    const int later = 1000;
    FailFileCall(ini, r.call, r.err, later, 1);
    std::string failure;
    const bool ok = RunAttempt(*Session(perFile), true, true, &failure);
    EXPECT_EQ(TakeUnmadeFileFaults(), later) << "the session read Tallora.Ini again";
    ASSERT_TRUE(ok) << failure;
    for (const std::string& u : users) EXPECT_EQ(mail.Waiting(u), 0u) << u;
    EXPECT_EQ(OutboxCount(), 0u);
  });
}

// A file of the user's that its reader could not read for a moment (one open
// refused, one read failed) is no empty file: it keeps its bytes, and nothing
// replaces it until it has been read whole. What is not the user's file at
// the name (a link, a FIFO) is set aside. The settings file refused at start
// leaves the program on defaults that nobody chose: none of them is saved
// over it or exported.
#include "core/AppLog.h"
#include "core/FileIO.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "support/FileFaults.h"
#include "support/PlantedFiles.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Refusal {
  const char* what;
  FileCall call;
  int err;
};

const Refusal kRefusals[] = {{"an open refused (EACCES)", FileCall::Open, EACCES},
                             {"an open refused (EPERM)", FileCall::Open, EPERM},
                             {"a read failed (EIO)", FileCall::Read, EIO}};

wxString SettingsFile() { return TestEnv::Home() + "/.Tallora"; }

// The user's settings, as a hand-kept file holds them.
const char kSettings[] =
    "[Gateway]\nusername=alice\npassword=s3cret\ngateway=127.0.0.1\nxport=4443\n"
    "[Connection]\ntype=0\nuseifopen=0\n"
    "[MailFilter]\noutcutoffsize=900\n"
    "[Misc]\nusewhitelistonsend=1\nnumcrew=3\n"
    "[Tracking]\nFleetName=north\n";

std::vector<wxString> NamesIn(const wxString& folder, const wxString& part) {
  std::vector<wxString> out;
  wxDir dir(folder);
  wxString name;
  for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
    if (name.Contains(part)) out.push_back(name);
  return out;
}

}  // namespace

// Refused once at start, the settings file keeps every byte: the settings in
// its place are the defaults, which no save writes over it and no export
// hands on; the log says so. Once it is gone, nothing of it can be lost.
TEST(UnreadSettings, AFileRefusedAtStartKeepsItsBytesAndNothingIsSavedOverIt) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    TestEnv env;
    ASSERT_TRUE(WriteFileBytes(SettingsFile(), kSettings));
    const std::vector<wxString> asideBefore = NamesIn(TestEnv::Home(), ".Tallora.damaged");
    AppLogTruncate();
    FailFileCall(SettingsFile(), r.call, r.err);
    {
      CRegistry reg;
      EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the settings file was never read";
      wxString why;
      EXPECT_TRUE(reg.SettingsUnread(&why));
      EXPECT_TRUE(why.Contains(SettingsFile()) && why.Contains(strerror(r.err))) << why;
      EXPECT_NE(reg.m_Gateway.gateway, "127.0.0.1") << "the file was read after all";
      // Every way the program saves or hands the settings on.
      reg.m_Gateway.username = "someone";
      reg.WriteAll();
      reg.UpdateNumCrewAccount();
      reg.SetHighPriorityMesg();
      EXPECT_FALSE(reg.Flush());
      EXPECT_FALSE(reg.Export(env.Path("snapshot.ini")));
      EXPECT_FALSE(wxFileExists(env.Path("snapshot.ini")));
    }
    EXPECT_EQ(ReadFileBytes(SettingsFile()), kSettings);
    EXPECT_EQ(NamesIn(TestEnv::Home(), ".Tallora.damaged"), asideBefore) << "it was set aside";
    const std::string log = ReadFileBytes(AppLogPath());
    EXPECT_NE(log.find("could not be read when Tallora started"), std::string::npos) << log;
    // Said once, however many writers tried.
    EXPECT_EQ(log.find("The settings were not saved"), log.rfind("The settings were not saved")) << log;
    EXPECT_NE(log.find("The settings were not saved"), std::string::npos) << log;
    // Read whole at the next start, the file gives the user's settings back.
    CRegistry again;
    EXPECT_FALSE(again.SettingsUnread());
    EXPECT_EQ(again.m_Gateway.gateway, "127.0.0.1");
    EXPECT_EQ(again.m_Tracking.FleetName, "north");
  }
  // A file gone since holds nothing to lose: the settings are saved again.
  TestEnv env;
  ASSERT_TRUE(WriteFileBytes(SettingsFile(), kSettings));
  FailFileCall(SettingsFile(), FileCall::Open, EACCES);
  CRegistry reg;
  ASSERT_TRUE(reg.SettingsUnread());
  ASSERT_EQ(::unlink(SettingsFile().fn_str()), 0);
  EXPECT_FALSE(reg.SettingsUnread());
  reg.m_Gateway.username = "fresh";
  reg.WriteGatewayInfo();
  EXPECT_EQ(TestEnv::StoredSetting("/Gateway/username"), "fresh");
}

// A signal that cuts the start's read short is no refusal: the file is read
// again at once, and the settings are the user's.
TEST(UnreadSettings, AnInterruptedReadAtStartIsMadeAgain) {
  for (FileCall call : {FileCall::Open, FileCall::Read}) {
    TestEnv env;
    ASSERT_TRUE(WriteFileBytes(SettingsFile(), kSettings));
    FailFileCall(SettingsFile(), call, EINTR);
    CRegistry reg;
    EXPECT_EQ(TakeUnmadeFileFaults(), 0);
    EXPECT_FALSE(reg.SettingsUnread());
    EXPECT_EQ(reg.m_Gateway.gateway, "127.0.0.1");
    EXPECT_EQ(reg.m_Filt.outcutoffsize, "900");
  }
}

// The one rule for the user's files, as the readers settle what they could
// not read: what stands there decides, never why the read failed.
TEST(UnreadFiles, WhatStandsThereDecidesWhetherAFileIsKeptOrSetAside) {
  TestEnv env;
  const wxString path = env.Path("list.dat");
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(WriteFileBytes(path, "the user's own\n"));
    FailFileCall(path, r.call, r.err);
    std::string bytes;
    ASSERT_FALSE(ReadDataFile(path, bytes, "Test"));
    const int err = errno;
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(SettleUnreadFile("Test", path, err, RefusedFileText(path, err), kDataFileLimit), UnreadFile::Kept);
    // No writer replaces it while it is unread...
    wxString why;
    EXPECT_FALSE(ReplaceFileDurably(path, "new\n", &why));
    EXPECT_TRUE(why.Contains(path) && why.Contains(strerror(r.err)) && why.Contains("until it can be read whole"))
        << why;
    EXPECT_EQ(ReadFileBytes(path), "the user's own\n");
    // ...and every writer may, once a reader has read it whole.
    ASSERT_TRUE(ReadDataFile(path, bytes, "Test"));
    EXPECT_TRUE(ReplaceFileDurably(path, "new\n"));
    EXPECT_EQ(NamesIn(env.DataDir(), ".damaged"), std::vector<wxString>());
  }
  // One replaced by another file since it was refused holds nothing unread.
  ASSERT_TRUE(WriteFileBytes(path, "the user's own\n"));
  FailFileCall(path, FileCall::Open, EACCES);
  std::string bytes;
  ASSERT_FALSE(ReadDataFile(path, bytes, "Test"));
  ASSERT_EQ(SettleUnreadFile("Test", path, EACCES, RefusedFileText(path, EACCES), kDataFileLimit), UnreadFile::Kept);
  ASSERT_TRUE(WriteFileBytes(env.Path("other.dat"), "another\n"));
  ASSERT_EQ(::rename(env.Path("other.dat").fn_str(), path.fn_str()), 0);
  EXPECT_TRUE(ReplaceFileDurably(path, "new\n"));
  // What is no file of the user's goes aside whole, and the name is free.
  ASSERT_EQ(::unlink(path.fn_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", path.fn_str()), 0);
  ASSERT_FALSE(ReadDataFile(path, bytes, "Test"));
  wxString aside;
  EXPECT_EQ(SettleUnreadFile("Test", path, errno, RefusedFileText(path, ELOOP), kDataFileLimit, false, &aside),
            UnreadFile::SetAside);
  EXPECT_EQ(aside, path + kDamagedSuffix);
  struct stat st;
  EXPECT_NE(::lstat(path.fn_str(), &st), 0);
  EXPECT_TRUE(ReplaceFileDurably(path, "new\n"));
  // Nothing there is missing, whatever the reader's errno said.
  ASSERT_EQ(::unlink(path.fn_str()), 0);
  EXPECT_EQ(SettleUnreadFile("Test", path, EACCES, "gone", kDataFileLimit), UnreadFile::Missing);
}

// The users file follows the password file: a password file that could not
// be read lists nobody, and is never taken for one that lists nobody.
TEST(UnreadFiles, AnUnreadPasswordFileLeavesTheUsersFileAsItIs) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    TestEnv env;
    CInit init;
    init.AddUser("alice", "pw-a");
    init.AddUser("bob", "pw-b");
    const std::string users = ReadFileBytes(env.Path("users.ini"));
    ASSERT_NE(users.find("Count=2"), std::string::npos);
    const wxString passwords = init.GetPasswordFile().GetFullPath();
    FailFileCall(passwords, r.call, r.err);
    bool whole = true;
    EXPECT_TRUE(init.GetUserNames(&whole).empty());
    EXPECT_FALSE(whole);
    // A start names its user again: the password file is read for the
    // entry, then for the users file's list, which read fails.
    FailFileCall(passwords, r.call, r.err, 1, 1);
    init.ReplaceUser("alice", "alice", "pw-a");
    EXPECT_EQ(TakeUnmadeFileFaults(), 0);
    EXPECT_EQ(ReadFileBytes(env.Path("users.ini")), users) << "the users file lost its users";
    init.AddUser("carol", "pw-c");
    const wxArrayString names = init.GetUserNames(&whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_NE(ReadFileBytes(env.Path("users.ini")).find("Count=3"), std::string::npos);
  }
}

// "Tallora.Ini" that could not be read names no file: its local users, its
// outbox and its restart folder are not known. Nothing is read from a file
// its defaults would name (the data folder itself, for the password file),
// and nothing is written, sent or removed on them; the log names
// "Tallora.Ini". Read whole, it gives them back.
TEST(UnreadFiles, ATalloraIniThatCouldNotBeReadNamesNoFileAndNothingIsDoneOnItsDefaults) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    TestEnv env;
    CInit().AddUser("alice", "pw-a");
    const wxString ini = GetAppContext().m_IniPath.GetFullPath();
    const std::string before = ReadFileBytes(ini), passwords = ReadFileBytes(env.Path("passwords.ini")),
                      users = ReadFileBytes(env.Path("users.ini"));
    ASSERT_TRUE(wxFileName::Mkdir(env.Path("OutBox"), 0700, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(WriteFileBytes(env.Path("OutBox/kept.Mail"), "Subject: kept\n\nkept\n"));
    AppLogTruncate();
    FailFileCall(ini, r.call, r.err);
    {
      CInit init;
      EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "Tallora.Ini was never read";
      wxString why;
      ASSERT_TRUE(init.IniUnread(&why));
      EXPECT_TRUE(why.StartsWith("\"" + ini + "\" cannot be read: " + strerror(r.err))) << why;
      bool whole = true;
      EXPECT_TRUE(init.GetUserNames(&whole).empty());
      EXPECT_FALSE(whole);
      EXPECT_EQ(init.GetPassword("alice"), "");
      init.AddUser("bob", "pw-b");
      init.ReplaceUser("alice", "alice", "new-pw");
      init.DelPasswordEnt("alice");
      EXPECT_FALSE(init.CreateOutBoundEMail("Subject: Acct\n\nAcct 1\n", 0));
      init.PurgeOutBox();
      init.PurgeRestartFiles();
    }
    EXPECT_EQ(ReadFileBytes(ini), before);
    EXPECT_EQ(ReadFileBytes(env.Path("passwords.ini")), passwords);
    EXPECT_EQ(ReadFileBytes(env.Path("users.ini")), users);
    wxArrayString outbox;
    wxDir::GetAllFiles(env.Path("OutBox"), &outbox);
    EXPECT_EQ(outbox.size(), 1u) << "a mail was written into the outbox or one was removed";
    const std::string log = ReadFileBytes(AppLogPath());
    EXPECT_EQ(log.find("is no regular file"), std::string::npos) << log;
    EXPECT_NE(log.find("was not done: \"" + std::string(ini.fn_str()) + "\" cannot be read"), std::string::npos)
        << log;
    bool whole = false;
    EXPECT_EQ(CInit().GetUserNames(&whole).size(), 1u);
    EXPECT_TRUE(whole);
  }
}

namespace {
// The provider's network settings, as a session reads them.
const char kNetIni[] =
    "[ISPS]\n4=Sat\n[HOSTS]\nmail=10.9.9.9\n[PORTS]\n443=\n[BRISKO]\nweb=10.8.8.8\n"
    "[Sat]\nipproto=at\nipdialno=127.0.0.1\nipdialport=77\ndialno=123\nipdialchat=ATD$dialno\n"
    "ipconto=7\nipxferto=9\nipbufsz=512\n";
}  // namespace

// Every look-up through one object reads the network settings as they were
// when it first looked: the file refused after that (an open refused, a read
// failed) never hands a later look-up the defaults in the file's place.
TEST(UnreadNetworkSettings, ALookUpAfterTheFirstNeverReadsTheDefaultsInTheFilesPlace) {
  TestEnv env;
  const wxString netIni = env.Path("Net.Ini");
  ASSERT_TRUE(WriteFileBytes(netIni, kNetIni));
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_DUN.type = 4;
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    CInit init;
    ASSERT_EQ(init.GetISPType(4), "Sat");
    FailFileCall(netIni, r.call, r.err, 100);
    EXPECT_EQ(init.GetHost("mail"), "10.9.9.9");
    EXPECT_EQ(init.GetBriskoPorxyHostIP("web"), "10.8.8.8");
    EXPECT_EQ(init.GetPorts().size(), 1u);
    EXPECT_EQ(init.GetISPProto(4), CInit::PROTO_AT);
    wxString chat, dischat, device;
    int port = 0;
    ASSERT_TRUE(init.GetISPIPDialVals(4, chat, dischat, device, port));
    EXPECT_EQ(chat, "ATD123");
    EXPECT_EQ(port, 77);
    int connect = -1, xfer = -1;
    ASSERT_TRUE(init.GetISPTimeOuts(4, connect, xfer));
    EXPECT_EQ(connect, 7);
    EXPECT_EQ(xfer, 9);
    EXPECT_EQ(init.GetISPIPBufSz(), 512);
    TakeUnmadeFileFaults();
  }
}

// A file that is there and could not be read is unread, and says so: a
// session refuses to run on it. That is the user's own file refused for a
// moment, and what is no file of the user's (a FIFO, a link, one beyond its
// bound), which stays where it is: a reading that could not be made connects
// nowhere. What is not there reads as an empty file, as it always has. The
// next reading reads the file.
TEST(UnreadNetworkSettings, AFileThatIsThereButCouldNotBeReadIsUnread) {
  TestEnv env;
  const wxString netIni = env.Path("Net.Ini");
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(WriteFileBytes(netIni, kNetIni));
    FailFileCall(netIni, r.call, r.err);
    t_NetIni net = std::make_shared<const CNetIni>(wxFileName(netIni));
    EXPECT_EQ(TakeUnmadeFileFaults(), 0);
    wxString why;
    EXPECT_TRUE(net->Unread(&why));
    EXPECT_EQ(why, "The network settings file " + netIni + " could not be read (" + strerror(r.err) +
                       "): no session or dial runs on values that were not read from it. It is read again at the "
                       "next session");
    EXPECT_EQ(ReadFileBytes(netIni), kNetIni);
    CInit again(std::make_shared<const CNetIni>(wxFileName(netIni)));
    EXPECT_FALSE(again.NetIniUnread());
    EXPECT_EQ(again.GetHost("mail"), "10.9.9.9");
  }
  // An interrupted read is made again.
  for (FileCall call : {FileCall::Open, FileCall::Read}) {
    ASSERT_TRUE(WriteFileBytes(netIni, kNetIni));
    FailFileCall(netIni, call, EINTR);
    CInit init;
    EXPECT_FALSE(init.NetIniUnread());
    EXPECT_EQ(init.GetHost("mail"), "10.9.9.9");
    EXPECT_EQ(TakeUnmadeFileFaults(), 0);
  }
  ASSERT_EQ(::unlink(netIni.fn_str()), 0);
  EXPECT_FALSE(CInit().NetIniUnread()) << "missing";
  for (Planted p : kEveryPlanted) {
    SCOPED_TRACE(PlantedName(p));
    ASSERT_TRUE(Plant(netIni, p));
    CInit init;
    wxString why;
    EXPECT_TRUE(init.NetIniUnread(&why));
    EXPECT_TRUE(why.StartsWith("The network settings file " + netIni + " could not be read (it is ")) << why;
    EXPECT_TRUE(init.GetHosts().empty());
    struct stat st;
    EXPECT_EQ(::lstat(netIni.fn_str(), &st), 0) << "set aside";
    EXPECT_EQ(NamesIn(env.DataDir(), "Net.Ini.damaged"), std::vector<wxString>());
    ASSERT_EQ(::unlink(netIni.fn_str()), 0);
  }
}

// An entry that cannot be looked at (its lstat fails with EIO) is not known
// to be gone: the user's file that could not be read is kept, and no writer
// replaces it, also while the entry cannot be looked at when the writer
// comes; a reader that reads it whole frees it.
TEST(UnreadFiles, AnEntryThatCannotBeLookedAtIsNeverTakenForNothingThere) {
  TestEnv env;
  const wxString path = env.Path("list.dat");
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(WriteFileBytes(path, "the user's own\n"));
    FailFileCall(path, r.call, r.err);
    std::string bytes;
    ASSERT_FALSE(ReadDataFile(path, bytes, "Test"));
    const int err = errno;
    FailFileCall(path, FileCall::Lstat, EIO, 100);
    EXPECT_EQ(SettleUnreadFile("Test", path, err, RefusedFileText(path, err), kDataFileLimit), UnreadFile::Kept);
    EXPECT_GT(TakeUnmadeFileFaults(), 0) << "the entry was never looked at";
    wxString why;
    EXPECT_FALSE(ReplaceFileDurably(path, "new\n", &why));
    EXPECT_TRUE(why.Contains(path) && why.Contains("until it can be read whole")) << why;
    FailFileCall(path, FileCall::Lstat, EIO, 100);
    why.clear();
    EXPECT_FALSE(ReplaceFileDurably(path, "new\n", &why));
    EXPECT_TRUE(why.Contains(path)) << why;
    TakeUnmadeFileFaults();
    EXPECT_EQ(ReadFileBytes(path), "the user's own\n");
    ASSERT_TRUE(ReadDataFile(path, bytes, "Test"));
    EXPECT_TRUE(ReplaceFileDurably(path, "new\n"));
  }
  // A damaged file that cannot be looked at when it is to be set aside stays
  // where it is, and nothing replaces it either.
  ASSERT_TRUE(WriteFileBytes(path, "garbage\n"));
  FailFileCall(path, FileCall::Lstat, EIO, 100);
  EXPECT_EQ(SetAsideDamagedFile("Test", path, "not a list"), "");
  TakeUnmadeFileFaults();
  EXPECT_FALSE(ReplaceFileDurably(path, "new\n"));
  EXPECT_EQ(ReadFileBytes(path), "garbage\n");
}

// A damaged file that could not be set aside (every second name is taken)
// stays kept as damaged when a read of it later fails for a moment: it is
// not made one that a whole read frees, and the words for it still say it
// waits to be set aside or removed.
TEST(UnreadFiles, ADamagedFileKeptInPlaceStaysDamagedThroughAPassingRefusal) {
  TestEnv env;
  const wxString path = env.Path("list.dat");
  ASSERT_TRUE(WriteFileBytes(path, "garbage\n"));
  for (int n = 0; n < 1000; ++n)
    ASSERT_TRUE(WriteFileBytes(path + kDamagedSuffix + (n ? wxString::Format("-%d", n) : wxString()), "another\n"));
  EXPECT_EQ(SetAsideDamagedFile("Test", path, "not a list"), "");
  wxString why;
  ASSERT_TRUE(KeptInPlace(path, &why));
  const wxString damaged = "was refused as damaged and could not be set aside";
  EXPECT_TRUE(why.Contains(damaged)) << why;
  FailFileCall(path, FileCall::Open, EACCES);
  std::string bytes;
  ASSERT_FALSE(ReadDataFile(path, bytes, "Test"));
  EXPECT_EQ(SettleUnreadFile("Test", path, EACCES, RefusedFileText(path, EACCES), kDataFileLimit), UnreadFile::Kept);
  why.clear();
  EXPECT_TRUE(KeptInPlace(path, &why));
  EXPECT_TRUE(why.Contains(damaged)) << why;
  ASSERT_TRUE(ReadDataFile(path, bytes, "Test"));
  EXPECT_FALSE(ReplaceFileDurably(path, "new\n"));
  EXPECT_EQ(ReadFileBytes(path), "garbage\n");
  // The user puts a file of his own there (another entry); its read fails
  // while the entry cannot be looked at either: it may be the damaged one or
  // his, and no writer takes it for one replaced.
  const wxString his = env.Path("his.dat");
  ASSERT_TRUE(WriteFileBytes(his, "the user's own\n"));
  ASSERT_EQ(::rename(PathBytes(his).c_str(), PathBytes(path).c_str()), 0);
  FailFileCall(path, FileCall::Open, EACCES);
  ASSERT_FALSE(ReadDataFile(path, bytes, "Test"));
  const int err = errno;
  FailFileCall(path, FileCall::Lstat, EIO, 100);
  EXPECT_EQ(SettleUnreadFile("Test", path, err, RefusedFileText(path, err), kDataFileLimit), UnreadFile::Kept);
  TakeUnmadeFileFaults();
  EXPECT_FALSE(ReplaceFileDurably(path, "new\n"));
  EXPECT_EQ(ReadFileBytes(path), "the user's own\n");
}

// A delete the system refuses is told as refused, whatever the tests' own
// hook says: the file stays and the caller learns why.
TEST(UnreadFiles, ADeleteTheSystemRefusesIsNoDelete) {
  TestEnv env;
  const wxString path = env.Path("sent.Mail");
  ASSERT_TRUE(WriteFileBytes(path, "mail\n"));
  FailFileCall(path, FileCall::Unlink, EACCES);
  EXPECT_EQ(UnlinkFile(path), EACCES);
  EXPECT_EQ(ReadFileBytes(path), "mail\n");
  EXPECT_EQ(UnlinkFile(path), 0);
  EXPECT_EQ(UnlinkFile(path), ENOENT);
}

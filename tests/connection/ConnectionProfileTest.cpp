// The connection profile file "conprof.dat": its record layout, whole and
// owner-only writes, and what a damaged or unwritable file does.
#include "connection/ConnectionProfile.h"
#include "core/AppLog.h"
#include "core/Archive.h"
#include "support/PlantedFiles.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/mstream.h>

#include <sys/stat.h>

namespace {

// Each test gets a new TestEnv in SetUp and drops it in TearDown; env->DataDir() is the folder the
// tests scan for temporary files left behind.
class ConnectionProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { env.reset(new TestEnv); }
  void TearDown() override { env.reset(); }

  // The seed sets the numbers and the flags, so two seeds give records that differ field by field:
  // seed 6 gives dialoveride false, type 8, persist and useifopen true, attempts 9, secs 46,
  // leaveopen true, comtimeout 13, port 5006 and ipdialoverride false.
  static CConnectionProfileObj Sample(const wxString& name, unsigned seed) {
    CConnectionProfileObj p;
    p.profile = name;
    p.username = "user" + name;
    p.password = wxString::From8BitData("p\xe9\x80\xff");  // bytes above 0x7f come back as stored
    p.connection = "Marina";
    p.phonenum = "5551234";
    p.dialoveride = seed & 1;
    p.type = (int)seed + 2;
    p.persist = seed & 2;
    p.attempts = seed + 3;
    p.secs = seed + 40;
    p.useifopen = seed & 4;
    p.leaveopen = !(seed & 1);
    p.comtimeout = (int)seed + 7;
    p.ipdialaddr = "127.0.0.1";
    p.ipdialport = 5000 + seed;
    p.ipdialoverride = !(seed & 2);
    p.ipdevpassword = "dev" + name;
    return p;
  }
  // The password is compared as its 8-bit bytes, so a byte above 0x7f must come back exactly as
  // stored and not merely as an equal wide string.
  static void ExpectSame(const t_DUNInfo& a, const t_DUNInfo& b) {
    EXPECT_EQ(a.profile, b.profile);
    EXPECT_EQ(a.username, b.username);
    EXPECT_EQ(std::string(a.password.To8BitData()), std::string(b.password.To8BitData()));
    EXPECT_EQ(a.connection, b.connection);
    EXPECT_EQ(a.phonenum, b.phonenum);
    EXPECT_EQ(a.dialoveride, b.dialoveride);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.persist, b.persist);
    EXPECT_EQ(a.attempts, b.attempts);
    EXPECT_EQ(a.secs, b.secs);
    EXPECT_EQ(a.useifopen, b.useifopen);
    EXPECT_EQ(a.leaveopen, b.leaveopen);
    EXPECT_EQ(a.comtimeout, b.comtimeout);
    EXPECT_EQ(a.ipdialaddr, b.ipdialaddr);
    EXPECT_EQ(a.ipdialport, b.ipdialport);
    EXPECT_EQ(a.ipdialoverride, b.ipdialoverride);
    EXPECT_EQ(a.ipdevpassword, b.ipdevpassword);
  }
  // The file as the serialiser lays it out item by item, for `count` announced
  // profiles of which `records` are present.
  static std::string HandMade(const ArrayOfCConnectionProfileObj& list, int count) {
    wxMemoryOutputStream out;
    {
      // The archive lives in its own block, so it is finished before the stream's bytes are copied
      // out.
      wxArchive ar(out, 1, wxEmptyString);
      ar.WriteString("1.0");
      // The count is written as given, whatever the list holds, so a test can announce more
      // records than follow, or a negative number.
      ar.WriteInt(count);
      for (size_t i = 0; i < list.GetCount(); ++i) {
        const CConnectionProfileObj& p = list[i];
        // The fields go in the serialiser's order, which is not the order Sample sets them in; the
        // written file must match these bytes exactly.
        ar.WriteBool(p.dialoveride);
        ar.WriteBool(p.ipdialoverride);
        ar.WriteBool(p.leaveopen);
        ar.WriteBool(p.persist);
        ar.WriteBool(p.useifopen);
        ar.WriteInt(p.comtimeout);
        ar.WriteString(p.connection);
        ar.WriteString(p.phonenum);
        ar.WriteString(p.ipdevpassword);
        ar.WriteString(p.ipdialaddr);
        ar.WriteUint32(p.ipdialport);
        ar.WriteUint32(p.attempts);
        ar.WriteString(p.password);
        ar.WriteString(p.profile);
        ar.WriteUint32(p.secs);
        ar.WriteInt(p.type);
        ar.WriteString(p.username);
      }
    }
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return bytes;
  }
  wxString FilePath() { return CConnectionProfiles::GetFilePath().GetFullPath(); }

  std::unique_ptr<TestEnv> env;
};

TEST_F(ConnectionProfileTest, WritesTheRecordLayoutWholeAndOwnerOnlyAndReadsItBack) {
  ArrayOfCConnectionProfileObj list;
  list.Add(Sample("Boat", 1));
  list.Add(Sample("Harbour", 6));
  wxString problem;
  ASSERT_TRUE(CConnectionProfiles::Write(list, problem)) << problem;
  EXPECT_TRUE(problem.empty());

  const std::string bytes = ReadFileBytes(FilePath());
  EXPECT_EQ(bytes.substr(0, 8), std::string("\0\0\0\0\0\0\0\1", 8)) << "empty header, version 1";
  EXPECT_EQ(bytes, HandMade(list, 2));
  struct stat st;
  ASSERT_EQ(stat(FilePath().fn_str(), &st), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for the group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  wxArrayString leftovers;
  wxDir::GetAllFiles(env->DataDir(), &leftovers, "*.tmp", wxDIR_FILES | wxDIR_HIDDEN);
  EXPECT_TRUE(leftovers.empty()) << "no temporary file stays behind";

  ArrayOfCConnectionProfileObj back;
  // A stale entry is put in first: Read must replace the list, not add to it, or the count would
  // be 3.
  back.Add(Sample("stale", 0));
  EXPECT_TRUE(CConnectionProfiles::Read(back, problem));
  EXPECT_TRUE(problem.empty());
  ASSERT_EQ(back.GetCount(), 2u);
  ExpectSame(back[0], list[0]);
  ExpectSame(back[1], list[1]);
  // Find gives the index of the matching name, or -1 when there is none.
  EXPECT_EQ(CConnectionProfiles::Find(back, "Harbour"), 1);
  EXPECT_EQ(CConnectionProfiles::Find(back, "harbour"), -1) << "names are case-sensitive";
}

TEST_F(ConnectionProfileTest, NoFileOrAnEmptyOneIsAnEmptyListWithoutComplaint) {
  ArrayOfCConnectionProfileObj list;
  list.Add(Sample("stale", 0));
  // problem starts out non-empty, so the later check proves that Read clears it.
  wxString problem = "x";
  EXPECT_FALSE(CConnectionProfiles::Read(list, problem));
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_TRUE(problem.empty());
  WriteFileBytes(FilePath(), "");
  EXPECT_FALSE(CConnectionProfiles::Read(list, problem));
  EXPECT_TRUE(problem.empty());
  // An empty file counts as no profiles, not as damage, so no copy is set aside.
  EXPECT_FALSE(wxFileExists(CConnectionProfiles::GetDamagedCopyPath().GetFullPath()));
}

TEST_F(ConnectionProfileTest, ADamagedFileGivesTheProfilesBeforeTheDamageAndIsKeptAside) {
  ArrayOfCConnectionProfileObj two;
  two.Add(Sample("Boat", 1));
  two.Add(Sample("Harbour", 2));
  const std::string whole = HandMade(two, 2);
  ArrayOfCConnectionProfileObj one;
  one.Add(two[0]);
  struct Case {
    const char* what;
    std::string bytes;
    // loaded is the number of whole records before the damage. Cutting 5 bytes ends the file
    // inside Harbour's last field, so only Boat loads.
    size_t loaded;
  } cases[] = {
      {"the count says 3, two records follow", HandMade(two, 3), 2},
      {"cut inside the second record", whole.substr(0, whole.size() - 5), 1},
      {"cut right after the first record", HandMade(one, 2), 1},
      {"no archive at all", "not a profile file", 0},
      {"a negative count", HandMade(ArrayOfCConnectionProfileObj(), -4), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileBytes(FilePath(), c.bytes));
    // The aside copy from the previous case is removed, so the checks below see only the copy made
    // by this case.
    if (CConnectionProfiles::GetDamagedCopyPath().FileExists())
      wxRemoveFile(CConnectionProfiles::GetDamagedCopyPath().GetFullPath());
    ArrayOfCConnectionProfileObj list;
    wxString problem;
    EXPECT_FALSE(CConnectionProfiles::Read(list, problem));
    ASSERT_EQ(list.GetCount(), c.loaded);
    if (c.loaded > 0) ExpectSame(list[0], two[0]);
    EXPECT_NE(problem.Find("is damaged"), wxNOT_FOUND) << problem;
    EXPECT_NE(problem.Find(CConnectionProfiles::GetDamagedCopyPath().GetFullPath()), wxNOT_FOUND) << problem;
    // The aside copy holds exactly the bytes that were read, and the file itself is not changed.
    EXPECT_EQ(ReadFileBytes(CConnectionProfiles::GetDamagedCopyPath().GetFullPath()), c.bytes);
    EXPECT_EQ(ReadFileBytes(FilePath()), c.bytes) << "the file itself is left for the next save";
  }
}

// The page reads the file at every visit: an entry refused there keeps one
// second name however often it is read, not one more per visit.
TEST_F(ConnectionProfileTest, ARefusedFileIsKeptAsideOnceHoweverOftenItIsRead) {
  for (Planted planted : {Planted::Fifo, Planted::LinkToZero}) {
    SCOPED_TRACE(PlantedName(planted));
    const wxString aside = CConnectionProfiles::GetDamagedCopyPath().GetFullPath();
    ::unlink(aside.fn_str());
    ::unlink((aside + "-1").fn_str());
    ASSERT_TRUE(Plant(FilePath(), planted));
    for (int visit = 0; visit < 3; ++visit) {
      ArrayOfCConnectionProfileObj list;
      wxString problem;
      EXPECT_FALSE(CConnectionProfiles::Read(list, problem));
      // The closing quote after the aside path makes the find fail if the message named "-1" or
      // any other suffixed name.
      EXPECT_NE(problem.Find(aside + "\""), wxNOT_FOUND) << problem;
    }
    struct stat st;
    EXPECT_EQ(::lstat(aside.fn_str(), &st), 0);
    // Three reads must reuse the one aside name, not add a new name on each visit.
    EXPECT_NE(::lstat((aside + "-1").fn_str(), &st), 0) << "a second name was given again";
  }
}

TEST_F(ConnectionProfileTest, AFileThatCannotBeReplacedIsReportedAndLeftAsItWas) {
  // A folder where the file belongs: the rename over it fails.
  ASSERT_TRUE(wxFileName::Mkdir(FilePath(), 0700));
  ArrayOfCConnectionProfileObj list;
  list.Add(Sample("Boat", 1));
  wxString problem;
  EXPECT_FALSE(CConnectionProfiles::Write(list, problem));
  EXPECT_NE(problem.Find("could not be saved"), wxNOT_FOUND) << problem;
  EXPECT_NE(problem.Find(FilePath()), wxNOT_FOUND) << problem;
  // The failed save leaves the folder in place, and the cleanup removes its temporary file as
  // well.
  EXPECT_TRUE(wxDirExists(FilePath()));
  wxArrayString leftovers;
  wxDir::GetAllFiles(env->DataDir(), &leftovers, "*.tmp", wxDIR_FILES | wxDIR_HIDDEN);
  EXPECT_TRUE(leftovers.empty());
  // The failure goes into the application log as well as into the message returned to the caller.
  EXPECT_NE(wxString(ReadFileBytes(AppLogPath())).Find("could not be saved"), wxNOT_FOUND)
      << "the cause reaches the application log";
}

}  // namespace

// A file of the user's that its reader could not read for a moment (one open
// refused, one read failed) is no empty file: it keeps its bytes, and nothing
// replaces it until it has been read whole. What is not the user's file at
// the name (a link, a FIFO) is set aside.
#include "core/AppLog.h"
#include "core/FileIO.h"
#include "support/FileFaults.h"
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

std::vector<wxString> NamesIn(const wxString& folder, const wxString& part) {
  std::vector<wxString> out;
  wxDir dir(folder);
  wxString name;
  for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
    if (name.Contains(part)) out.push_back(name);
  return out;
}

}  // namespace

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

#include "core/FolderWatch.h"

#include "core/FileIO.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// Each change in a folder watched, or in a folder inside it watched too,
// ends the quiet; reads do not, and a new look is quiet again.
TEST(FolderWatch, AnyChangeEndsTheQuietAndReadsDoNot) {
  TestEnv env;
  const wxString root = env.Path("outbox"), crew = root + "/crew", mail = crew + "/A.Mail";
  ASSERT_TRUE(wxFileName::Mkdir(crew, 0700, wxPATH_MKDIR_FULL));
  ASSERT_TRUE(WriteFileBytes(mail, "Subject: a\n\nsent\n"));
  struct Change {
    const char* what;
    std::function<void()> act;
  };
  const Change changes[] = {
      {"a file written in place", [&] { ASSERT_TRUE(WriteFileBytes(mail, "Subject: a\n\nSENT\n")); }},
      {"its time set", [&] { ASSERT_EQ(::utimensat(AT_FDCWD, PathBytes(mail).c_str(), nullptr, 0), 0); }},
      {"a file made", [&] { ASSERT_TRUE(WriteFileBytes(root + "/B.Mail", "new\n")); }},
      {"a file renamed",
       [&] { ASSERT_EQ(::rename(PathBytes(root + "/B.Mail").c_str(), PathBytes(root + "/C.Mail").c_str()), 0); }},
      {"a file deleted", [&] { ASSERT_TRUE(wxRemoveFile(root + "/C.Mail")); }},
      {"a folder made", [&] { ASSERT_TRUE(wxFileName::Mkdir(root + "/other", 0700)); }},
  };
  for (const Change& change : changes) {
    CFolderWatch watch;
    watch.Begin();
    // A file system whose changes the system does not report is never quiet:
    // the take then reads the outbox whole each time.
    if (!watch.Add(root)) GTEST_SKIP() << "the system reports no changes on the file system of " << root;
    ASSERT_TRUE(watch.Add(crew));
    EXPECT_TRUE(watch.Quiet()) << change.what;
    EXPECT_EQ(ReadFileBytes(mail).empty(), false);
    EXPECT_TRUE(watch.Quiet()) << "a read ended the quiet before " << change.what;
    change.act();
    EXPECT_FALSE(watch.Quiet()) << change.what;
    EXPECT_FALSE(watch.Quiet()) << change.what << ": the quiet came back without a new look";
  }
}

// A folder that cannot be watched (gone) leaves the look without quiet.
TEST(FolderWatch, AFolderThatCannotBeWatchedIsNeverQuiet) {
  TestEnv env;
  CFolderWatch watch;
  watch.Begin();
  EXPECT_FALSE(watch.Add(env.Path("gone")));
  EXPECT_FALSE(watch.Quiet());
  EXPECT_FALSE(watch.Quiet());
}

}  // namespace

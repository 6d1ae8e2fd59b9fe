// The journal of received mail kept in the restart folder, read as the
// writers of other systems and the crash of a run may leave it.
#include "core/RestartFolder.h"

#include "core/Bytes.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Names(const restart_files::Journal& j) {
  std::vector<std::string> out;
  for (const wxString& n : j.names) out.push_back(WxToBytes(n));
  return out;
}

TEST(RestartJournal, LinesEndedAnyWayAreReadAndOthersPassedOver) {
  TestEnv env;
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
    size_t blocks;
  } cases[] = {
      {"LF", "B 7 100\nM a\nM b\n", {"a", "b"}, 1},
      {"CR LF", "B 7 100\r\nM a\r\nM b\r\n", {"a", "b"}, 1},
      {"a last line torn by a crash", "M a\nM b", {"a", "b"}, 0},
      {"a torn CR LF", "M a\r\nM b\r", {"a", "b"}, 0},
      {"blank lines", "\n\nM a\n\r\n\nM b\n\n", {"a", "b"}, 0},
      {"a CR inside a name is no name", "M a\rb\nM c\n", {"c"}, 0},
      {"blanks belong to the name", "M a b \n", {"a b "}, 0},
      {"a block line that does not add up", "B 7\nB x 1\nB 7 100\nM a\n", {"a"}, 1},
  };
  for (const Case& c : cases) {
    wxString path = env.Path("user.server.x.lst");
    ASSERT_TRUE(WriteFileBytes(path, c.text)) << c.what;
    restart_files::Journal j;
    ASSERT_TRUE(restart_files::ReadJournal(path, j)) << c.what;
    EXPECT_EQ(Names(j), c.names) << c.what;
    EXPECT_EQ(j.blocks.size(), c.blocks) << c.what;
    // What is written back reads back the same.
    ASSERT_TRUE(WriteFileBytes(path, restart_files::JournalText(j))) << c.what;
    restart_files::Journal again;
    ASSERT_TRUE(restart_files::ReadJournal(path, again)) << c.what;
    EXPECT_EQ(Names(again), c.names) << c.what;
    EXPECT_EQ(again.blocks, j.blocks) << c.what;
  }
}

}  // namespace

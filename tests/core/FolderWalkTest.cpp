#include "core/FolderWalk.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

// The descriptors open in this process now, and the highest of their numbers.
int OpenDescriptors(int* highest = nullptr) {
  int count = 0, top = -1;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = atoi(e->d_name);
    if (fd == dirfd(dir)) continue;
    ++count;
    top = std::max(top, fd);
  }
  closedir(dir);
  if (highest) *highest = top;
  return count;
}

// A chain of `levels` folders named "d" below `root`, made one level after
// the other (so no path the system is given passes PATH_MAX), with a mail at
// the levels named in `mails`.
bool MakeChain(const std::string& root, int levels, std::initializer_list<int> mails) {
  if (mkdir(root.c_str(), 0700) != 0) return false;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; fd >= 0 && level <= levels; ++level) {
    int next = mkdirat(fd, "d", 0700) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(fd);
    fd = next;
    if (fd >= 0 && std::count(mails.begin(), mails.end(), level)) {
      int mail = openat(fd, "m.Mail", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (mail < 0) fd = -1;
      close(mail);
    }
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Removes such a chain from its bottom up, one level after the other.
void RemoveChain(const std::string& root) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int next; fd >= 0 && (next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0;) {
    close(fd);
    fd = next;
  }
  while (fd >= 0) {
    unlinkat(fd, "m.Mail", 0);
    int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = up;
    if (fd >= 0 && unlinkat(fd, "d", AT_REMOVEDIR) != 0) break;
  }
  if (fd >= 0) close(fd);
  rmdir(root.c_str());
}

}  // namespace

// A tree 2,000 levels deep, walked with only a few descriptors to spare: the
// walk ends at its bound, every other open works all along, what lies deeper
// is named in the application log, and a mail below the bound is never
// listed (nor sent, nor removed).
TEST(FolderWalk, ADeepTreeIsWalkedToItsBoundWithADescriptorOrTwo) {
  TestEnv env;
  ASSERT_TRUE(wxFileName::Mkdir(env.Path("OutBox"), 0700, wxPATH_MKDIR_FULL));
  const std::string root = std::string(env.Path("OutBox/deep").fn_str());
  ASSERT_TRUE(MakeChain(root, 2000, {3, kMaxFolderDepth + 10})) << root;
  int highest = -1;
  const int before = OpenDescriptors(&highest);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Room for a dozen more descriptors, far fewer than the walk's levels.
  rlimit tight = old;
  tight.rlim_cur = (rlim_t)highest + 13;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

  int most = before, deepest = 0, refused = 0;
  wxArrayString mails;
  const bool whole = WalkFolder(root, [&](const wxString& path, FolderEntry kind) {
    most = std::max(most, OpenDescriptors());
    deepest = std::max(deepest, (int)path.Mid(root.size()).Freq('/'));
    const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (other < 0) ++refused;
    close(other);
    if (kind == FolderEntry::File) mails.Add(path);
    return true;
  });
  setrlimit(RLIMIT_NOFILE, &old);

  EXPECT_LE(most, before + 4) << "descriptors held while walking";
  EXPECT_EQ(refused, 0) << "opens refused while walking";
  EXPECT_EQ(deepest, kMaxFolderDepth);
  EXPECT_FALSE(whole) << "a walk that left folders out for their depth says it reached everything";
  const std::string third = root + "/d/d/d/m.Mail";
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(std::string(mails[0].fn_str()), third);
  EXPECT_EQ(RegularFilesBelow(root, "*.Mail"), mails);
  std::string notReached = root;
  for (int i = 0; i < kMaxFolderDepth; ++i) notReached += "/d";
  const std::string log = ReadFileBytes(env.Path("tallora.log"));
  EXPECT_NE(log.find(notReached + " holds was not reached"), std::string::npos) << log;
  RemoveChain(root);
}

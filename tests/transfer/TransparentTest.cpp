// The transparent mode: the show and Start requests, the one-second polling
// until no transfer is active, and the [Mail] trans* switches.
#include "support/TestEnv.h"

#include "core/Registry.h"
#include "transfer/MailThread.h"
#include "transfer/Transparent.h"

#include <gtest/gtest.h>

namespace {

class Transparent : public ::testing::Test {
 protected:
  TestEnv env;
  std::vector<int> sleeps;
  int activePolls = 0;  // how many polls still find a transfer running

  void SetUp() override {
    SetMailThreadSleepHook([this](int ms) {
      sleeps.push_back(ms);
      // The frame answers after each sleep; the transfer ends after activePolls answers.
      env.ctx().transferActive = activePolls-- > 0;
    });
  }
  void TearDown() override { SetMailThreadSleepHook(nullptr); }

  std::vector<int> PostedIds(t_PostTarget target) {
    std::vector<int> out;
    for (const RecordedPost& p : env.ctx().Posts())
      if (p.target == target) out.push_back(p.id);
    return out;
  }
};

TEST_F(Transparent, AsksForStartAndWaitsWhileATransferRuns) {
  struct Case {
    bool silent;
    int activePolls;
  };
  for (const Case& c : {Case{false, 3}, Case{true, 0}}) {
    SCOPED_TRACE(c.silent);
    env.ctx().transferActive = true;  // a transfer already runs when asked
    sleeps.clear();
    activePolls = c.activePolls;
    size_t before = env.ctx().Posts().size();
    CTransparent().DoMailSession(c.silent);
    std::vector<RecordedPost> posts = env.ctx().Posts();
    posts.erase(posts.begin(), posts.begin() + before);
    std::vector<std::pair<t_PostTarget, int>> got;
    for (const RecordedPost& p : posts) got.push_back({p.target, p.id});
    std::vector<std::pair<t_PostTarget, int>> want;
    if (!c.silent) want.push_back({POST_TO_APP, ID_TASKBAR_MENU_RESTORE});
    want.push_back({POST_TO_FRAME, ID_TOOL_START});
    EXPECT_EQ(got, want);
    // One poll a second, the first one second after the request, until the
    // frame says no transfer is active.
    EXPECT_EQ(sleeps, std::vector<int>((size_t)c.activePolls + 1, 1000));
    EXPECT_FALSE(env.ctx().transferActive);
  }
}

TEST_F(Transparent, SendAndFetchFollowTheSwitches) {
  struct Case {
    bool read, write, silent;
    bool sendStarts, fetchStarts;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, false},
      {false, true, false, false, false},
      {true, false, false, false, true},
      {true, true, false, true, true},
      {true, true, true, true, true},
  };
  CRegistry* reg = GetAppContext().GetTheRegistry();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.read << c.write << c.silent);
    reg->m_Mail.transread = c.read;
    reg->m_Mail.transwrite = c.write;
    reg->m_Mail.transsilent = c.silent;
    reg->WriteMailInfo();
    for (int which = 0; which < 2; ++which) {
      size_t before = env.ctx().Posts().size();
      if (which == 0)
        CTransparent().SendMail();
      else
        CTransparent().FetchMail();
      bool starts = which == 0 ? c.sendStarts : c.fetchStarts;
      std::vector<RecordedPost> posts = env.ctx().Posts();
      size_t added = posts.size() - before;
      EXPECT_EQ(added, starts ? (c.silent ? 1u : 2u) : 0u) << which;
      if (starts) {
        EXPECT_EQ(posts.back().id, ID_TOOL_START);
        EXPECT_EQ(posts.back().target, POST_TO_FRAME);
      }
    }
  }
}

}  // namespace

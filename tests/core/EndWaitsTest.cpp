// What the program's end waits for: a wait a session holds keeps it waiting
// for as long as that wait's own bound says, and not a moment longer;
// everything else shares one allowance, counted from the end's start or from
// the close of the last held wait, whichever is later.
#include "core/EndWaits.h"

#include <gtest/gtest.h>

#include <memory>

using namespace end_waits;

TEST(EndWaits, AHeldWaitIsKeptForItsBoundAndTheAllowanceCountsFromItsClose) {
  const Clock::duration allowance = std::chrono::seconds(kAllowanceSeconds);
  const Clock::duration second = std::chrono::seconds(1);
  const Clock::time_point began = Clock::now();
  // No held wait yet: the allowance counts from the end's start.
  EXPECT_EQ(OpenHeldWaits(), 0);
  EXPECT_TRUE(KeepWaiting(began, began + allowance - second));
  EXPECT_FALSE(KeepWaiting(began, began + allowance));

  EXPECT_TRUE(OpenHeld().empty());
  const Clock::time_point opened = Clock::now();
  auto held = std::make_unique<HeldWait>("the server's answer", 120, "the mails go again");
  auto second_held = std::make_unique<HeldWait>("the hang-up of the call", 3600);
  EXPECT_EQ(OpenHeldWaits(), 2);
  std::vector<Held> open = OpenHeld();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].what, "the server's answer");
  EXPECT_EQ(open[0].cut, "the mails go again");
  EXPECT_LT(open[0].id, open[1].id) << "oldest first, each with an id of its own";
  // Its bound, as its owner said it and as the end announces it, and the
  // second it is given to close after it.
  EXPECT_GE(open[0].bound, opened + std::chrono::seconds(120));
  EXPECT_LE(open[0].bound, Clock::now() + std::chrono::seconds(120));
  EXPECT_EQ(open[0].until, open[0].bound + std::chrono::seconds(kCloseSeconds));
  EXPECT_GE(open[0].until, opened + std::chrono::seconds(120 + kCloseSeconds));
  EXPECT_LE(open[0].until, Clock::now() + std::chrono::seconds(120 + kCloseSeconds));
  struct Case {
    const char* what;
    Clock::duration after;  // after the end's start
    bool waits;
  } cases[] = {
      {"within the allowance", second, true},
      {"past the allowance, within the bound", allowance + second, true},
      {"past the answer's bound", std::chrono::seconds(120 + kCloseSeconds + 1), false},
      {"an hour on", std::chrono::hours(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KeepWaiting(opened, opened + c.after), c.waits);
  }
  // One of two closed: the other still holds the end, for its own bound.
  held.reset();
  open = OpenHeld();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].what, "the hang-up of the call");
  EXPECT_EQ(open[0].cut, "");
  EXPECT_TRUE(KeepWaiting(opened, opened + std::chrono::minutes(59)));
  EXPECT_FALSE(KeepWaiting(opened, opened + std::chrono::hours(2)));
  second_held.reset();
  const Clock::time_point closed = Clock::now();
  EXPECT_EQ(OpenHeldWaits(), 0);
  // The last one closed: what it stopped gets the allowance from then on,
  // however long ago the end began.
  const Clock::time_point longAgo = closed - std::chrono::hours(1);
  EXPECT_TRUE(KeepWaiting(longAgo, closed + allowance - second));
  EXPECT_FALSE(KeepWaiting(longAgo, closed + allowance + second));
  // An end that began after that close counts from its own start.
  const Clock::time_point later = closed + std::chrono::hours(1);
  EXPECT_TRUE(KeepWaiting(later, later + allowance - second));
  EXPECT_FALSE(KeepWaiting(later, later + allowance));
}

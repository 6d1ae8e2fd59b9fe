// What the program's end waits for: a wait a session holds keeps it waiting
// however long that lasts; everything else shares one allowance, counted from
// the end's start or from the close of the last held wait, whichever is later.
#include "core/EndWaits.h"

#include <gtest/gtest.h>

#include <memory>

using namespace end_waits;

TEST(EndWaits, AHeldWaitIsKeptWholeAndTheAllowanceCountsFromItsClose) {
  const Clock::duration allowance = std::chrono::seconds(kAllowanceSeconds);
  const Clock::duration second = std::chrono::seconds(1);
  const Clock::time_point began = Clock::now();
  // No held wait yet: the allowance counts from the end's start.
  EXPECT_EQ(OpenHeldWaits(), 0);
  EXPECT_TRUE(KeepWaiting(began, began + allowance - second));
  EXPECT_FALSE(KeepWaiting(began, began + allowance));

  EXPECT_EQ(OldestHeldWait(), "");
  auto held = std::make_unique<HeldWait>("the server's answer");
  auto second_held = std::make_unique<HeldWait>("the hang-up of the call");
  EXPECT_EQ(OpenHeldWaits(), 2);
  EXPECT_EQ(OldestHeldWait(), "the server's answer");
  struct Case {
    const char* what;
    Clock::duration after;  // after the end's start
  } open[] = {
      {"within the allowance", second},
      {"past the allowance", allowance + second},
      {"an hour on", std::chrono::hours(1)},
  };
  for (const Case& c : open) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(KeepWaiting(began, began + c.after)) << "the end cut a held wait";
  }
  // One of two closed: the other still holds the end.
  held.reset();
  EXPECT_EQ(OldestHeldWait(), "the hang-up of the call");
  EXPECT_TRUE(KeepWaiting(began, began + std::chrono::hours(1)));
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

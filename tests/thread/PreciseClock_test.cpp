// The calibrated clock: follows the counter, hides small backward steps of the wall
// clock, follows large ones after re-basing.
#include "commonlib/thread/PreciseClock.h"

#include <gtest/gtest.h>

namespace {

// Both readings are in milliseconds, while Now() returns seconds: 1700000000000 becomes
// 1700000000.0. The lambdas capture this, so the object must stay in place for as long as the
// clock reads them.
struct FakeClocks {
  int64_t wall = 1700000000000;
  int64_t counter = 5000;
  CPreciseClock::Sources Sources() {
    return {[this] { return wall; }, [this] { return counter; }, [this] { return counter; }};
  }
  void Advance(int64_t ms) {
    wall += ms;
    counter += ms;
  }
};

TEST(PreciseClock, FollowsTheCounterFromTheWallClockBase) {
  FakeClocks c;
  CPreciseClock clock(c.Sources());
  EXPECT_DOUBLE_EQ(clock.Now(), 1700000000.0);
  c.Advance(1234);
  EXPECT_DOUBLE_EQ(clock.Now(), 1700000001.234);
}

TEST(PreciseClock, WallClockOneSecondBackDoesNotDecrease) {
  FakeClocks c;
  CPreciseClock clock(c.Sources());
  clock.Now();
  c.Advance(100);
  double before = clock.Now();
  // Only the wall clock jumps; the counter keeps running. The five 10 ms steps that follow must
  // stay at or above the reading taken before the jump.
  c.wall -= 1000;
  for (int i = 0; i < 5; ++i) {
    c.Advance(10);
    EXPECT_GE(clock.Now(), before);
  }
}

TEST(PreciseClock, WallClockOneHourBackDecreasesFromTheSecondCall) {
  FakeClocks c;
  CPreciseClock clock(c.Sources());
  clock.Now();
  c.Advance(100);
  double before = clock.Now();
  c.wall -= 3600 * 1000;
  c.Advance(10);
  EXPECT_GE(clock.Now(), before) << "the first call still uses the old base";
  c.Advance(10);
  // The wall clock is now 3600 s back and 20 ms on from the earlier reading, about 3599.98 s
  // lower. The bound of 3500 leaves slack.
  EXPECT_LT(clock.Now(), before - 3500);
}

TEST(PreciseClock, SystemClockIsCloseToWallTime) {
  double now = PreciseNow();
  double wall = static_cast<double>(time(nullptr));
  EXPECT_NEAR(now, wall, 2.0);
  EXPECT_GE(PreciseNow(), now);
}

}  // namespace

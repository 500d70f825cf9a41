// The tick timer: durations, their cut, and the reset of the count at midnight.

#include "comm/tick_timer.h"

#include <gtest/gtest.h>

#include "rig/rig.h"

namespace {

// Sets the virtual BIOS clock by hand and checks when a timer counts as expired. A timer holds its
// start and expiry counts; it runs out once the count has passed the expiry, and a count that has
// wrapped at midnight is taken as a day later.
class TickTimerTest : public ::testing::Test {
 protected:
  VirtualClock& clock() { return rig_.clock(); }
  TestMachine rig_;
};

TEST_F(TickTimerTest, ZeroDurationExpiresFromTheNextTick) {
  clock().SetTicks(5000);
  TickTimer timer;
  // Expiry is 5000 itself, and reaching it is not enough: the timer runs out at 5001.
  TimerStart(timer, 0);
  EXPECT_FALSE(TimerExpired(timer));
  clock().AdvanceTicks(1);
  EXPECT_TRUE(TimerExpired(timer));
}

TEST_F(TickTimerTest, NegativeDurationHasExpiredAtOnce) {
  clock().SetTicks(5000);
  TickTimer timer;
  TimerStart(timer, -3);
  EXPECT_TRUE(TimerExpired(timer));
}

TEST_F(TickTimerTest, DurationAboveADayIsCut) {
  clock().SetTicks(1000);
  TickTimer timer;
  TimerStart(timer, 2000000);
  EXPECT_EQ(timer.start, 1000);
  EXPECT_EQ(timer.expiry, 1000 + 1573040);
}

TEST_F(TickTimerTest, RunsAcrossMidnight) {
  clock().SetTicks(kBiosTicksPerDay - 10);
  TickTimer timer;
  TimerStart(timer, 100);
  // A day has 1573040 ticks, so this expiry is 90 past midnight: count 90 still waits, 91 has
  // expired.
  EXPECT_EQ(timer.expiry, 1573130);
  for (int tick = 0; tick < 10; ++tick) {
    EXPECT_FALSE(TimerExpired(timer)) << "before midnight, tick " << tick;
    clock().AdvanceTicks(1);
  }
  ASSERT_EQ(BiosTicks(), 0u);
  for (std::uint32_t count = 0; count <= 90; ++count) {
    clock().SetTicks(count);
    EXPECT_FALSE(TimerExpired(timer)) << "after midnight, count " << count;
  }
  clock().SetTicks(91);
  EXPECT_TRUE(TimerExpired(timer));
}

TEST_F(TickTimerTest, EndingBeforeMidnightAndFirstTestedAfterItHasExpired) {
  clock().SetTicks(kBiosTicksPerDay - 100);
  TickTimer timer;
  TimerStart(timer, 50);
  // Count 3 lies below the start, so it stands for a day plus 3, well past the expiry.
  clock().SetTicks(3);
  EXPECT_TRUE(TimerExpired(timer));
}

}  // namespace

#include "outside/real_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::uint64_t kMicrosPerHour = 3600ull * 1000 * 1000;

// Steady time that moves only when the test or the waiter moves it. The
// waiter records each deadline and either sleeps to it or, standing for a
// host event, wakes after `eventAfter`.
struct FakeHost : ClockWaiter {
  TimePoint now = TimePoint(std::chrono::hours(1000));
  std::vector<TimePoint> deadlines;
  std::chrono::microseconds eventAfter{0};
  int tickReads = 0;

  void WaitUntil(TimePoint deadline) override {
    deadlines.push_back(deadline);
    TimePoint wake = eventAfter.count() > 0 ? now + eventAfter : deadline;
    now = wake < deadline ? wake : deadline;
  }
  void AtTickRead() override { ++tickReads; }
  RealClock::SteadySource Source() {
    return [this] { return now; };
  }
};

TEST(RealClockTest, TicksAndTimeOfDayFollowTheStartingPhase) {
  struct Case {
    std::uint64_t micros;
    std::uint32_t ticks;
    TimeOfDay time;
  } cases[] = {
      {0, 0, {0, 0, 0, 0}},
      {12 * kMicrosPerHour, kBiosTicksPerDay / 2, {12, 0, 0, 0}},
      {8 * kMicrosPerHour + 30 * 60 * 1000000ull + 15'250'000, 557'395, {8, 30, 15, 25}},
      {24 * kMicrosPerHour - 1, kBiosTicksPerDay - 1, {23, 59, 59, 99}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    RealClock clock(&host, c.micros, host.Source());
    EXPECT_EQ(clock.Ticks(), c.ticks) << c.micros;
    TimeOfDay now = clock.Now();
    EXPECT_EQ(now.hour, c.time.hour) << c.micros;
    EXPECT_EQ(now.minute, c.time.minute) << c.micros;
    EXPECT_EQ(now.second, c.time.second) << c.micros;
    EXPECT_EQ(now.hundredths, c.time.hundredths) << c.micros;
  }
}

TEST(RealClockTest, CountIsSteadyAndGoesBackToZeroAtMidnight) {
  FakeHost host;
  RealClock clock(&host, 24 * kMicrosPerHour - 2'000'000, host.Source());
  std::uint32_t previous = clock.Ticks();
  EXPECT_EQ(previous, kBiosTicksPerDay - 37);
  int wraps = 0;
  for (int step = 0; step < 400; ++step) {  // 4 s in 10 ms steps
    host.now += milliseconds(10);
    std::uint32_t ticks = clock.Ticks();
    if (ticks < previous) {
      ++wraps;
      EXPECT_EQ(previous, kBiosTicksPerDay - 1);
      EXPECT_EQ(ticks, 0u);
    } else {
      EXPECT_LE(ticks - previous, 1u);
    }
    previous = ticks;
  }
  EXPECT_EQ(wraps, 1);
  // Two seconds after midnight: 36 ticks into the new day.
  EXPECT_EQ(clock.Ticks(), 36u);
  EXPECT_EQ(clock.Now().hour, 0);
  EXPECT_EQ(clock.Now().second, 2);
}

TEST(RealClockTest, IdleSleepsToTheStartOfTheNextTick) {
  FakeHost host;
  RealClock clock(&host, 10 * kMicrosPerHour + 123'456, host.Source());
  for (int i = 0; i < 50; ++i) {
    std::uint32_t before = clock.Ticks();
    TimePoint start = host.now;
    clock.Idle();
    ASSERT_EQ(host.deadlines.size(), static_cast<std::size_t>(i + 1));
    EXPECT_LE(host.deadlines.back() - start, std::chrono::microseconds(54'926));
    // At the deadline the next tick has begun, a microsecond earlier it had not.
    EXPECT_EQ(clock.Ticks(), (before + 1) % kBiosTicksPerDay);
    host.now -= std::chrono::microseconds(1);
    EXPECT_EQ(clock.Ticks(), before);
    host.now += std::chrono::microseconds(1);
  }
}

TEST(RealClockTest, IdleSleepsToTheStartOfTheRequestedTick) {
  FakeHost host;
  bool seen = false;
  RealClock clock(&host, 10 * kMicrosPerHour + 123'456, host.Source());
  clock.SetScreenSeen([&seen] { return seen; });
  std::uint32_t now = clock.Ticks();

  // The program's request; the screen's is left out while nobody sees it.
  TimePoint expected = clock.TickStartAt(5460);
  clock.wakePlan().RequestWake(now + 5460, WakePlan::Kind::kProgram);
  clock.wakePlan().RequestWake(now + 19, WakePlan::Kind::kLocalScreen);
  clock.Idle();
  EXPECT_EQ(host.deadlines.back(), expected);
  EXPECT_EQ(clock.Ticks(), now + 5460);
  host.now -= std::chrono::microseconds(1);
  EXPECT_EQ(clock.Ticks(), now + 5459);
  host.now += std::chrono::microseconds(1);

  // Seen, the status line's clock counts; woken early by an event, the
  // count shows the time that has passed.
  seen = true;
  host.eventAfter = milliseconds(300);
  now = clock.Ticks();
  expected = clock.TickStartAt(19);
  clock.wakePlan().RequestWake(now + 5460, WakePlan::Kind::kProgram);
  clock.wakePlan().RequestWake(now + 19, WakePlan::Kind::kLocalScreen);
  clock.Idle();
  EXPECT_EQ(host.deadlines.back(), expected);
  EXPECT_EQ(clock.Ticks(), now + 5);

  // Asked for nothing, the idle call ends by the next tick.
  host.eventAfter = {};
  now = clock.Ticks();
  clock.Idle();
  EXPECT_EQ(clock.Ticks(), now + 1);
}

// The clock moves on while the idle call reads it: a tick that begins
// between its look at the count and its deadline must not push the wake-up
// on to the tick after.
TEST(RealClockTest, IdleWakesAtTheTickThatWasNextWhenItLooked) {
  FakeHost host;
  // Every reading of the steady time moves it on a microsecond.
  RealClock clock(&host, 54'924, [&host] { return host.now += std::chrono::microseconds(1); });
  const TimePoint start = host.now;
  clock.Idle();  // reads 54'925 (tick 0); tick 1 begins at 54'926
  ASSERT_EQ(host.deadlines.size(), 1u);
  EXPECT_LE(host.deadlines.back() - start, std::chrono::microseconds(10));
}

TEST(RealClockTest, DelayWaitsTheWholeTimeThroughEarlyWakeUps) {
  FakeHost host;
  host.eventAfter = milliseconds(7);
  RealClock clock(&host, 0, host.Source());
  TimePoint start = host.now;
  clock.Delay(100);
  EXPECT_EQ(host.now, start + milliseconds(100));
  ASSERT_EQ(host.deadlines.size(), 15u);  // 14 wake-ups at 7 ms, then the rest
  for (TimePoint deadline : host.deadlines) EXPECT_EQ(deadline, start + milliseconds(100));
}

TEST(RealClockTest, TickReadsGiveTheHostAChanceToMoveOutput) {
  FakeHost host;
  RealClock clock(&host, 0, host.Source());
  clock.Ticks();
  clock.Ticks();
  EXPECT_EQ(host.tickReads, 2);
}

}  // namespace

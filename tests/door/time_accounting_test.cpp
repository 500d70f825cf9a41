// Time accounting on the virtual clock: elapsed seconds, the time-out, the
// two-minute warning and its re-arming, the inactivity limit, the refresh,
// the sysop's adjustments and midnight.

#include "door/interaction/time_accounting.h"

#include <gtest/gtest.h>

#include "comm/tick_timer.h"
#include "door/door_fixture.h"
#include "door/interaction/key_poll.h"
#include "door/state/door_session.h"
#include "platform/clock.h"

namespace {

constexpr const char* kWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";

// Ticks that make exactly the given whole seconds at 18.2 ticks a second.
std::uint32_t TicksFor(std::uint32_t seconds) {
  return (seconds * 182 + 9) / 10;
}

class TimeAccountingTest : public DoorFixture {
 protected:
  // Starts the door at a known tick count with the given time left.
  void StartWith(std::int32_t timeLeft, std::uint32_t startTicks = 1000) {
    drop.SetTimeLeftSeconds(timeLeft);
    BuildMachine();
    tm().clock().SetTicks(startTicks);
    ASSERT_TRUE(RunStartup());
    CallerBytes();
  }

  void At(std::uint32_t ticksSinceStart) {
    tm().clock().SetTicks((doorSession.doorStartTicks + ticksSinceStart) % kBiosTicksPerDay);
  }

  // One round of the checks: nothing when the session goes on.
  std::optional<ProgramExit> Supervise() { return RunCatching(RunSupervision); }
};

TEST_F(TimeAccountingTest, ElapsedSecondsTruncateAt18Point2TicksASecond) {
  StartWith(3600);
  struct {
    std::uint32_t ticks;
    std::int32_t seconds;
  } cases[] = {{0, 0}, {18, 0}, {19, 1}, {182, 10}, {181, 9}, {65536, 3600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    At(c.ticks);
    EXPECT_EQ(ElapsedSince(doorSession.doorStartTicks), c.seconds);
    EXPECT_EQ(doorSession.elapsedSeconds, c.seconds);
  }
}

TEST_F(TimeAccountingTest, WarningAtTheFirstPollAndTheEndAfterTheTimeLeft) {
  StartWith(100);

  EXPECT_FALSE(Supervise().has_value());
  EXPECT_EQ(CallerBytes(), kWarning);
  EXPECT_EQ(doorSession.twoMinuteWarned, 1);

  // Shown once only.
  At(TicksFor(50));
  EXPECT_FALSE(Supervise().has_value());
  EXPECT_EQ(CallerBytes(), "");

  At(TicksFor(100) - 1);
  doorSession.lastActivityTicks = BiosTicks();
  EXPECT_FALSE(Supervise().has_value());

  At(TicksFor(100));
  std::optional<ProgramExit> end = Supervise();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  EXPECT_FALSE(end->runError);
  EXPECT_EQ(ReadDropFile().TimeLeftSeconds(), 0);
}

TEST_F(TimeAccountingTest, PageUpWhileWarnedReArmsTheWarning) {
  StartWith(100);
  ASSERT_FALSE(Supervise().has_value());
  CallerBytes();

  DoorAdjustTime(300);
  EXPECT_EQ(SecondsLeft(), 400);
  EXPECT_FALSE(Supervise().has_value());
  EXPECT_EQ(doorSession.twoMinuteWarned, 0);
  EXPECT_EQ(CallerBytes(), "");

  // At 120 seconds left it shows again.
  At(TicksFor(280));
  doorSession.lastActivityTicks = BiosTicks();
  EXPECT_FALSE(Supervise().has_value());
  EXPECT_EQ(CallerBytes(), kWarning);
}

TEST_F(TimeAccountingTest, PageDownToNothingEndsWithoutAWarning) {
  StartWith(250);

  DoorAdjustTime(-300);

  std::optional<ProgramExit> end = Supervise();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(CallerBytes(), "");
  EXPECT_EQ(ReadDropFile().TimeLeftSeconds(), -50);
}

TEST_F(TimeAccountingTest, NoTimeLeftAtStartEndsAtTheFirstPoll) {
  StartWith(0);

  ASSERT_TRUE(Supervise().has_value());
  EXPECT_EQ(CallerBytes(), "");
}

TEST_F(TimeAccountingTest, FiveMinutesWithoutAKeyEndTheSession) {
  StartWith(3600);

  At(TicksFor(299));
  EXPECT_FALSE(Supervise().has_value());
  EXPECT_EQ(IdleSecondsLeft(), 1);

  At(TicksFor(300));
  std::optional<ProgramExit> end = Supervise();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(ReadDropFile().TimeLeftSeconds(), 3300);
}

TEST_F(TimeAccountingTest, RefreshFiresOnceASecond) {
  StartWith(3600);
  std::uint32_t start = doorSession.statusRefreshTicks;

  At(TicksFor(1) - 1);
  Supervise();
  EXPECT_EQ(doorSession.statusRefreshTicks, start);

  At(TicksFor(1));
  Supervise();
  EXPECT_EQ(doorSession.statusRefreshTicks, BiosTicks());
  EXPECT_EQ(SecondsToRefresh(), 1);
}

TEST_F(TimeAccountingTest, MidnightDoesNotGiveADayOrStopTheLimits) {
  // Started 100 ticks before midnight.
  StartWith(3600, kBiosTicksPerDay - 100);

  At(TicksFor(60));  // past midnight now
  ASSERT_LT(BiosTicks(), 1000u);
  EXPECT_EQ(ElapsedSince(doorSession.doorStartTicks), 60);
  EXPECT_EQ(SecondsLeft(), 3540);

  // The refresh keeps firing after midnight.
  EXPECT_FALSE(Supervise().has_value());
  EXPECT_EQ(doorSession.statusRefreshTicks, BiosTicks());

  // And the inactivity limit still ends the session.
  At(TicksFor(300));
  EXPECT_TRUE(Supervise().has_value());
}

TEST_F(TimeAccountingTest, StatusLineTimeIsRedrawnByAdjustmentsAndRefresh) {
  drop.StatusLineOn() = 1;
  StartWith(90 * 60);
  std::string before = tm().Row(1) + tm().Row(2);

  At(TicksFor(3600));
  doorSession.lastActivityTicks = BiosTicks();
  EXPECT_FALSE(Supervise().has_value());

  EXPECT_NE(tm().Row(1) + tm().Row(2), before);
}

// The poll's idle call is told the first tick at which a check fires; the
// virtual clock still moves one tick, and LastIdleWakeTicks says how far
// the host would have slept.
class SupervisionWakeTest : public TimeAccountingTest {
 protected:
  // Starts the door and moves on to `sinceStart` ticks after the start, past
  // the drain of the start-up's output, with the last key and the last
  // refresh at the start.
  void StartAt(std::int32_t timeLeft, std::uint32_t sinceStart, std::uint32_t startTicks = 1000) {
    StartWith(timeLeft, startTicks);
    At(sinceStart);
    doorSession.lastActivityTicks = doorSession.statusRefreshTicks = doorSession.doorStartTicks;
  }

  // Ticks from now to the wake-up that an empty poll asks for.
  std::uint32_t WakeAfterEmptyPoll() {
    std::uint32_t before = BiosTicks();
    EXPECT_FALSE(RunCatching([] { DoorPollKey(); }).has_value());
    EXPECT_EQ(BiosTicks(), (before + 1) % kBiosTicksPerDay) << "one tick per idle call";
    return tm().clock().LastIdleWakeTicks();
  }

  std::uint32_t SinceStart() {
    return (BiosTicks() + kBiosTicksPerDay - doorSession.doorStartTicks) % kBiosTicksPerDay;
  }
};

TEST_F(SupervisionWakeTest, EmptyPollSleepsUntilTheFirstCheckThatCanFire) {
  struct Case {
    const char* name;
    std::int32_t timeLeft;
    std::uint32_t sinceStart;  // ticks after the start when the poll runs
    std::uint32_t wakeAt;      // ticks after the start at which a check fires
  } cases[] = {
      {"inactivity before the warning", 3600, 200, TicksFor(300)},
      {"inactivity, part-way", 3600, 4000, TicksFor(300)},
      {"two-minute warning", 400, 200, TicksFor(400 - 120)},
      {"time-out once warned", 100, 200, TicksFor(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAt(c.timeLeft, c.sinceStart);
    // The first poll shows a due warning; the second asks for the next check.
    WakeAfterEmptyPoll();
    std::uint32_t now = SinceStart();
    EXPECT_EQ(WakeAfterEmptyPoll(), c.wakeAt - now);
    CallerBytes();
    testMachine.reset();
  }
}

TEST_F(SupervisionWakeTest, TheWakeUpIsTheTickAtWhichTheCheckFires) {
  StartAt(3600, 200);
  std::uint32_t pollAt = SinceStart();
  std::uint32_t wakeAt = pollAt + WakeAfterEmptyPoll();
  EXPECT_EQ(wakeAt, TicksFor(300));
  At(wakeAt - 1);
  EXPECT_FALSE(Supervise().has_value());
  At(wakeAt);
  EXPECT_TRUE(Supervise().has_value()) << "the inactivity limit";
}

TEST_F(SupervisionWakeTest, StatusLineClockWakesOnlyWhileTheScreenIsSeen) {
  drop.StatusLineOn() = 1;
  StartAt(3600, 200);
  EXPECT_EQ(WakeAfterEmptyPoll(), TicksFor(1));

  tm().clock().SetScreenSeen(false);
  EXPECT_EQ(WakeAfterEmptyPoll(), TicksFor(300) - 201);
}

TEST_F(SupervisionWakeTest, NoSleepPastTheExpiryOfARunningTimer) {
  StartAt(3600, 200);
  TickTimer timer;
  TimerStart(timer, 5);
  for (std::uint32_t left = 6; left > 0; --left) EXPECT_EQ(WakeAfterEmptyPoll(), left);
  EXPECT_TRUE(TimerExpired(timer));
  EXPECT_EQ(WakeAfterEmptyPoll(), TicksFor(300) - 206);
}

TEST_F(SupervisionWakeTest, WakeUpAcrossMidnight) {
  StartAt(3600, 200, kBiosTicksPerDay - 100);
  ASSERT_LT(BiosTicks(), 1000u);
  EXPECT_EQ(WakeAfterEmptyPoll(), TicksFor(300) - 200);
}

}  // namespace

// Time accounting on the virtual clock: elapsed seconds, the time-out, the
// two-minute warning and its re-arming, the inactivity limit, the refresh,
// the sysop's adjustments and midnight.

#include "door/input/time_accounting.h"

#include <gtest/gtest.h>

#include "door/door_fixture.h"
#include "door/session/door_session.h"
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

}  // namespace

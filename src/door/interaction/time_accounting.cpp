#include "door/interaction/time_accounting.h"

#include "comm/tick_timer.h"
#include "door/interaction/at_codes.h"
#include "door/interaction/status_line.h"
#include "door/lifecycle/door_shutdown.h"
#include "door/state/door_session.h"
#include "platform/cpu.h"
#include "platform/rtl.h"
#include "platform/wake_service.h"

namespace {

// Time accounting counts 18.2 ticks to the second (not the timer's 18.2065),
// held here in tenths of a tick so that whole numbers divide it exactly.
constexpr std::int32_t kTenthTicksPerSecond = 182;
constexpr const char* kWarningText = "\r\nWarning only 2 minutes left!!!\r\n\n";

bool StatusLineOn() {
  return doorSession.dropRecord.StatusLineOn() != 0;
}

[[noreturn]] void EndSession() {
  DoorShutdown();
  Halt(0);
}

// Ticks from `now` until ElapsedSince(startTicks) reaches `seconds`, 0 when it
// has; counted across midnight as ElapsedSince counts.
std::int64_t TicksUntilElapsed(std::uint32_t now, std::uint32_t startTicks, std::int64_t seconds) {
  std::int64_t ticks = static_cast<std::int32_t>(now - startTicks);
  if (ticks < 0) ticks += kTicksPerDay;
  // The first tick count whose truncated seconds reach `seconds`.
  std::int64_t needed = seconds <= 0 ? 0 : (seconds * kTenthTicksPerSecond + 9) / 10;
  return needed > ticks ? needed - ticks : 0;
}

// The tick count `ahead` ticks after `now`, across midnight. A wake-up is
// asked for at most a quarter of a day ahead: a tick further on could read
// as one that has passed, and a wake-up that comes early only polls again.
std::uint32_t TickAfter(std::uint32_t now, std::int64_t ahead) {
  constexpr std::int64_t kLongestAhead = kTicksPerDay / 4;
  if (ahead > kLongestAhead) ahead = kLongestAhead;
  return static_cast<std::uint32_t>((now + ahead) % kTicksPerDay);
}

}  // namespace

std::int32_t ElapsedSince(std::uint32_t startTicks) {
  std::int32_t ticks = static_cast<std::int32_t>(BiosTicks() - startTicks);
  // The count restarts at midnight: a start before it is a day of ticks back.
  if (ticks < 0) ticks += kTicksPerDay;
  // Ticks / 18.2, truncated.
  doorSession.elapsedSeconds = ticks * 10 / kTenthTicksPerSecond;
  return doorSession.elapsedSeconds;
}

std::int32_t SecondsLeft() {
  return doorSession.dropRecord.TimeLeftSeconds() - ElapsedSince(doorSession.doorStartTicks);
}

std::int32_t IdleSecondsLeft() {
  return kInactivitySeconds - ElapsedSince(doorSession.lastActivityTicks);
}

std::int32_t SecondsToRefresh() {
  return kRefreshSeconds - ElapsedSince(doorSession.statusRefreshTicks);
}

void DoorAdjustTime(std::int16_t seconds) {
  DropFileRecord& record = doorSession.dropRecord;
  // Wraps like the 32-bit addition it stands for; a sysop cannot reach it.
  record.SetTimeLeftSeconds(static_cast<std::int32_t>(
      static_cast<std::uint32_t>(record.TimeLeftSeconds()) + static_cast<std::uint32_t>(seconds)));
  if (StatusLineOn()) DrawStatusLine(kStatusTime);
}

void RunSupervision() {
  if (SecondsLeft() <= 0) EndSession();

  if (SecondsLeft() <= kWarningSeconds && doorSession.twoMinuteWarned == 0) {
    doorSession.twoMinuteWarned = 1;
    DoorWrite(kWarningText);
  }

  if (SecondsLeft() > kWarningSeconds && doorSession.twoMinuteWarned != 0) {
    doorSession.twoMinuteWarned = 0;
  }

  if (IdleSecondsLeft() <= 0) EndSession();

  if (SecondsToRefresh() <= 0) {
    if (StatusLineOn()) DrawStatusLine(kStatusTime);
    doorSession.statusRefreshTicks = BiosTicks();
  }
}

void ScheduleSupervisionWake() {
  const DoorSession& s = doorSession;
  const std::uint32_t now = BiosTicks();
  const std::int32_t timeLeft = s.dropRecord.TimeLeftSeconds();

  std::int64_t ahead = TicksUntilElapsed(now, s.doorStartTicks, timeLeft);
  if (s.twoMinuteWarned == 0) {
    std::int64_t warning =
        TicksUntilElapsed(now, s.doorStartTicks, std::int64_t{timeLeft} - kWarningSeconds);
    if (warning < ahead) ahead = warning;
  }
  std::int64_t idle = TicksUntilElapsed(now, s.lastActivityTicks, kInactivitySeconds);
  if (idle < ahead) ahead = idle;
  BiosWakeAtTick(TickAfter(now, ahead));

  if (StatusLineOn()) {
    std::int64_t refresh = TicksUntilElapsed(now, s.statusRefreshTicks, kRefreshSeconds);
    BiosWakeAtTick(TickAfter(now, refresh), WakeFor::kLocalScreen);
  }
}

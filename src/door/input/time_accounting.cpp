#include "door/input/time_accounting.h"

#include "comm/tick_timer.h"
#include "door/input/status_line.h"
#include "door/output/at_codes.h"
#include "door/session/door_session.h"
#include "door/session/door_shutdown.h"
#include "platform/cpu.h"
#include "platform/rtl.h"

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

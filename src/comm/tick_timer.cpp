#include "comm/tick_timer.h"

#include "platform/cpu.h"
#include "platform/wake_service.h"

void TimerStart(TickTimer& timer, std::int32_t durationTicks) {
  if (durationTicks > kTicksPerDay) durationTicks = kTicksPerDay;
  timer.start = static_cast<std::int32_t>(BiosTicks());
  timer.expiry = timer.start + durationTicks;
  // No idle call sleeps past the expiry, so whoever tests the timer sees it
  // expire on time.
  if (durationTicks >= 0) BiosTimerRunning(static_cast<std::uint32_t>(timer.expiry % kTicksPerDay));
}

bool TimerExpired(TickTimer timer) {
  const auto now = static_cast<std::int32_t>(BiosTicks());
  if (now > timer.expiry) return true;
  // A count below the start means midnight has passed since the timer began.
  if (now < timer.start) return now + kTicksPerDay > timer.expiry;
  return false;
}

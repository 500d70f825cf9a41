#pragma once

// Time-outs of the serial layer, counted in BIOS timer ticks. A timer is a
// plain value: start it with a duration, then ask whether it has expired. The
// test copes with the tick count going back to 0 at midnight.

#include <cstdint>

// Ticks from one midnight to the next (1800B0h), and the longest duration a
// timer holds.
inline constexpr std::int32_t kTicksPerDay = 1573040;

struct TickTimer {
  std::int32_t start = 0;   // the tick count when the timer was started
  std::int32_t expiry = 0;  // start plus the duration
};

// Starts the timer now and tells the machine that a timer runs until its
// expiry, so no idle call sleeps past it. A duration above
// kTicksPerDay is cut to it; a negative duration gives a timer that has
// expired at once.
void TimerStart(TickTimer& timer, std::int32_t durationTicks);
// True once the duration has passed. A duration of 0 expires from the tick
// after the one in which the timer was started.
bool TimerExpired(TickTimer timer);

// The tick timer needs no start-up; this is here so that the start-up sequence
// can name every layer in its order.
inline void TickTimerInit() {}

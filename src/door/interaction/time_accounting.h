#pragma once

// The caller's time: elapsed seconds on the BIOS tick count, the time left,
// the inactivity limit, the once-a-second refresh, the sysop's adjustments,
// and the supervision checks that every key poll runs. A tick difference
// that went negative because the count restarted at midnight gains one day
// of ticks, so a session past midnight keeps counting.

#include <cstdint>

inline constexpr std::int32_t kWarningSeconds = 120;
inline constexpr std::int32_t kInactivitySeconds = 300;
inline constexpr std::int32_t kRefreshSeconds = 1;

// Whole seconds from startTicks to now, truncated; also kept in
// doorSession.elapsedSeconds.
std::int32_t ElapsedSince(std::uint32_t startTicks);

// timeLeftSeconds minus the seconds since doorStartTicks.
std::int32_t SecondsLeft();

// 300 minus the seconds since the last key.
std::int32_t IdleSecondsLeft();

// 1 minus the seconds since the last refresh.
std::int32_t SecondsToRefresh();

// Adds the signed seconds to timeLeftSeconds without a bound and redraws the
// status line's time part while the status line is on.
void DoorAdjustTime(std::int16_t seconds);

// The checks, in order: no time left ends the session (DoorShutdown, exit
// 0), 120 seconds or less shows the two-minute warning once, more than 120
// re-arms it, 300 seconds without a key ends the session, and once a second
// the status line's time part is redrawn.
void RunSupervision();

// Tells the machine the next tick at which one of the checks can fire, so
// that the poll's idle call sleeps until then unless the caller or the sysop
// does something first: the time-out, the two-minute warning until it has
// been shown, the inactivity limit and, while the status line is on, its
// once-a-second refresh, which only the local screen shows. Called by the
// key poll before it gives its time slice away.
void ScheduleSupervisionWake();

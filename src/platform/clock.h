#pragma once

// Time for the virtual PC: the BIOS tick count, the time of day, the idle call
// and delays. The outside supplies a real clock (outside/real_clock.h); tests use
// the VirtualClock, which moves only when told to and by one tick per idle call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

inline constexpr std::uint32_t kBiosTicksPerDay = 1573040;  // 1800B0h
// Ticks per second of the PC timer: 1193182 / 65536.
inline constexpr double kBiosTicksPerSecond = 18.2065;

struct TimeOfDay {
  std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

// What the program has said about its next wake-up (platform/wake_service.h):
// the tick at which its behaviour can next change, the tick at which only the
// local screen next changes, and the last tick of a timer that is running.
// Each idle call takes the requests, so the program asks again before each;
// a timer counts until its last tick has passed.
//
// Ticks are BIOS tick counts, which go back to 0 at midnight: a tick counts as
// ahead when it is at most half a day after the count now, and as passed
// otherwise.
class WakePlan {
 public:
  enum class Kind : std::uint8_t { kProgram, kLocalScreen };

  // The longest sleep one idle call is given: about an hour.
  static constexpr std::uint32_t kLongestSleepTicks = 65536;

  // The next idle call may sleep until `tick`; of several requests of a kind
  // the earliest holds.
  void RequestWake(std::uint32_t tick, Kind kind);
  // A timer runs through `lastTick`: no idle call sleeps past the start of
  // the tick after it, when the timer has expired.
  void TimerRuns(std::uint32_t lastTick);

  // The ticks from `now` to the end of this idle call, and the requests are
  // cleared: 1 (the next tick) when nothing was asked; 0 when a requested
  // tick has come; else the ticks to the earliest request (a screen request
  // only when `screenSeen`) or to the expiry of a running timer, whichever
  // is first, at most kLongestSleepTicks.
  std::uint32_t TakeTicksToWake(std::uint32_t now, bool screenSeen);

 private:
  // Timers that expire at different ticks; past this many, the latest end
  // is forgotten (a timer's own wait loop ends by every tick anyway).
  static constexpr std::size_t kTimersKept = 16;

  std::optional<std::uint32_t> program_;
  std::optional<std::uint32_t> screen_;
  std::vector<std::uint32_t> timerLastTicks_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The BIOS tick count now: 0 at midnight, kBiosTicksPerDay - 1 at most.
  virtual std::uint32_t Ticks() = 0;
  virtual TimeOfDay Now() = 0;
  // The idle call: wait for an outside event or the wake-up that the plan gives
  // (the next tick when the program asked for nothing).
  virtual void Idle() = 0;
  // A console delay of the given milliseconds.
  virtual void Delay(std::uint32_t delayMs) = 0;

  // The wake-ups the program asked for; a clock that passes its calls on to
  // another gives that one's plan.
  virtual WakePlan& wakePlan() { return wakePlan_; }

 private:
  WakePlan wakePlan_;
};

// Deterministic time for tests. Time is kept in milliseconds since midnight;
// ticks follow from it. Each Idle moves to the start of the next tick, also
// when the program asked to sleep longer: a test runs through every tick, and
// LastIdleWakeTicks says how far the idle call would have slept. Delay moves
// on by its milliseconds. Past midnight the count starts again at 0.
class VirtualClock : public Clock {
 public:
  std::uint32_t Ticks() override;
  TimeOfDay Now() override;
  void Idle() override;
  void Delay(std::uint32_t delayMs) override;

  // Test controls.
  void SetTicks(std::uint32_t ticks);
  void AdvanceTicks(std::uint32_t ticks);
  void AdvanceMs(std::uint64_t ms);
  std::uint64_t IdleCalls() const { return idleCalls_; }
  // The ticks from its start to the wake-up that the last idle call's plan
  // gave (1 when the program asked for nothing).
  std::uint32_t LastIdleWakeTicks() const { return lastIdleWakeTicks_; }
  // Whether a sysop is taken to see the local screen (the plan's screen
  // requests count only then). On by default.
  void SetScreenSeen(bool seen) { screenSeen_ = seen; }

 private:
  std::uint64_t msSinceMidnight_ = 8ull * 3600 * 1000;  // 08:00, an ordinary working day
  std::uint64_t idleCalls_ = 0;
  std::uint32_t lastIdleWakeTicks_ = 0;
  bool screenSeen_ = true;
};

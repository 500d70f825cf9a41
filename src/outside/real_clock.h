#pragma once

// The PC's time on this Linux process. The tick count takes its phase from
// the local time of day when the clock is made (0 at midnight, about 18.2 a
// second) and then follows the monotonic clock, so it moves steadily and never
// backwards while the program runs, whatever happens to the wall clock; it
// goes back to 0 at each midnight after the start. Now() is the same time of
// day, so the two always agree.
//
// Idle and Delay sleep through a ClockWaiter, which waits for outside events
// (caller bytes, sysop keys, signals) and services them while the program
// sleeps; without one they simply sleep. Idle sleeps to the wake-up that the
// program's plan gives (the next tick unless it asked for a later one), and
// counts the plan's local-screen requests only while a sysop sees the screen.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/clock.h"

class ClockWaiter {
 public:
  virtual ~ClockWaiter() = default;
  // Sleeps until an outside event or the deadline, whichever is first, and
  // services what woke it. May end the program (a terminating signal).
  virtual void WaitUntil(std::chrono::steady_clock::time_point deadline) = 0;
  // A tick read: a cheap chance to move pending output out.
  virtual void AtTickRead() {}
};

class RealClock : public Clock {
 public:
  using SteadySource = std::function<std::chrono::steady_clock::time_point()>;

  // The phase from the local time of day now.
  explicit RealClock(ClockWaiter* waiter = nullptr);
  // For tests: the given microseconds since midnight at the given steady
  // instant, with the steady time read from `steady`.
  RealClock(ClockWaiter* waiter, std::uint64_t startMicrosOfDay, SteadySource steady);

  std::uint32_t Ticks() override;
  TimeOfDay Now() override;
  // Waits for an outside event or the start of the tick that the wake plan
  // gives: the next one when the program asked for nothing.
  void Idle() override;
  // Waits the whole time, servicing outside events meanwhile.
  void Delay(std::uint32_t delayMs) override;

  // Whether a sysop sees the local screen now; unset, nobody does.
  void SetScreenSeen(std::function<bool()> screenSeen) { screenSeen_ = std::move(screenSeen); }

  // The steady instant at which the next tick begins.
  std::chrono::steady_clock::time_point NextTickAt() { return TickStartAt(1); }
  // The steady instant at which the tick `ticksAhead` after the current one
  // begins; now for 0.
  std::chrono::steady_clock::time_point TickStartAt(std::uint32_t ticksAhead);

 private:
  // Microseconds since the midnight before the start (past a day after one).
  std::uint64_t MicrosSinceStartDay();
  // The tick count at `micros` since the start's midnight.
  static std::uint32_t TickOfDay(std::uint64_t micros);
  // The steady instant at which the tick `ticksAhead` (at least 1) after the
  // one at `micros` begins.
  std::chrono::steady_clock::time_point TickStartAt(std::uint64_t micros,
                                                    std::uint32_t ticksAhead) const;
  std::chrono::steady_clock::time_point SteadyNow() const;

  ClockWaiter* waiter_;
  SteadySource steady_;
  std::function<bool()> screenSeen_;
  std::chrono::steady_clock::time_point start_;
  std::uint64_t startMicrosOfDay_ = 0;
};

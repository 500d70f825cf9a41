/*
 * Derives both the time of day and the tick count from one running value: the phase taken at
 * construction plus the steady time elapsed since. Ticks and Now reduce that value modulo a day,
 * while TickStartAt goes the other way and turns a future tick back into a steady instant. Idle
 * chains the two directions, from reading to tick to deadline, and Delay needs only the steady
 * clock.
 */
#include "outside/real_clock.h"

#include <time.h>

#include <thread>

namespace {

constexpr std::uint64_t kMicrosPerDay = 24ull * 3600 * 1000 * 1000;

std::uint64_t LocalMicrosOfDay() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  std::uint64_t seconds = static_cast<std::uint64_t>(local.tm_hour) * 3600 +
                          static_cast<std::uint64_t>(local.tm_min) * 60 +
                          static_cast<std::uint64_t>(local.tm_sec);
  // A leap second reads as second 60: keep it in the day.
  std::uint64_t micros = seconds * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  // At 23:59:60.5 the sum is 86,400,500,000, which becomes 86,399,999,999 rather than wrapping to
  // midnight.
  return micros < kMicrosPerDay ? micros : kMicrosPerDay - 1;
}

}  // namespace

RealClock::RealClock(ClockWaiter* waiter)
    : waiter_(waiter),
      start_(std::chrono::steady_clock::now()),
      startMicrosOfDay_(LocalMicrosOfDay()) {}

// start_ is read through steady_, so steady_ must stay declared before it in the class.
RealClock::RealClock(ClockWaiter* waiter, std::uint64_t startMicrosOfDay, SteadySource steady)
    : waiter_(waiter),
      steady_(std::move(steady)),
      start_(SteadyNow()),
      startMicrosOfDay_(startMicrosOfDay % kMicrosPerDay) {}

std::chrono::steady_clock::time_point RealClock::SteadyNow() const {
  return steady_ ? steady_() : std::chrono::steady_clock::now();
}

std::uint64_t RealClock::MicrosSinceStartDay() {
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(SteadyNow() - start_);
  std::int64_t count = elapsed.count();
  // A steady source that steps back counts as no time elapsed; cast unclamped, a negative count
  // would become a huge unsigned one.
  return startMicrosOfDay_ + static_cast<std::uint64_t>(count > 0 ? count : 0);
}

std::uint32_t RealClock::Ticks() {
  // Runs before the clock is read, so time spent in the waiter shows in the returned tick.
  if (waiter_) waiter_->AtTickRead();
  return TickOfDay(MicrosSinceStartDay());
}

std::uint32_t RealClock::TickOfDay(std::uint64_t micros) {
  // Reducing to one day first keeps the product within 64 bits, and multiplying before dividing
  // keeps the fraction.
  return static_cast<std::uint32_t>(micros % kMicrosPerDay * kBiosTicksPerDay / kMicrosPerDay);
}

TimeOfDay RealClock::Now() {
  std::uint64_t micros = MicrosSinceStartDay() % kMicrosPerDay;
  // For example, 3,723,450,000 microseconds make 372,345 hundredths, which split into 01:02:03.45.
  std::uint64_t hundredths = micros / 10000;
  TimeOfDay now;
  now.hour = static_cast<std::uint8_t>(hundredths / 360000);
  now.minute = static_cast<std::uint8_t>(hundredths / 6000 % 60);
  now.second = static_cast<std::uint8_t>(hundredths / 100 % 60);
  now.hundredths = static_cast<std::uint8_t>(hundredths % 100);
  return now;
}

std::chrono::steady_clock::time_point RealClock::TickStartAt(std::uint32_t ticksAhead) {
  if (ticksAhead == 0) return SteadyNow();
  return TickStartAt(MicrosSinceStartDay(), ticksAhead);
}

std::chrono::steady_clock::time_point RealClock::TickStartAt(std::uint64_t micros,
                                                             std::uint32_t ticksAhead) const {
  std::uint64_t days = micros / kMicrosPerDay;
  std::uint64_t inDay = micros % kMicrosPerDay;
  // Ticks counted on from this day's midnight, past the next one if need be.
  std::uint64_t tick = inDay * kBiosTicksPerDay / kMicrosPerDay + ticksAhead;
  // The first microsecond that belongs to that tick.
  std::uint64_t next = (tick * kMicrosPerDay + kBiosTicksPerDay - 1) / kBiosTicksPerDay;
  std::uint64_t target = days * kMicrosPerDay + next;
  // start_ stands for startMicrosOfDay_, not midnight, so the phase comes off again. Because the
  // tick's start was rounded up, TickOfDay at this instant already gives the new tick.
  return start_ + std::chrono::microseconds(static_cast<std::int64_t>(target - startMicrosOfDay_));
}

void RealClock::Idle() {
  // One reading of the clock for both the plan and the deadline: a tick that
  // began between two readings would put the wake-up a tick late.
  const std::uint64_t micros = MicrosSinceStartDay();
  const bool screenSeen = screenSeen_ && screenSeen_();
  const std::uint32_t ticksAhead = wakePlan().TakeTicksToWake(TickOfDay(micros), screenSeen);
  // Even with 0 ticks the waiter is called, with a deadline of now.
  auto deadline = ticksAhead == 0 ? SteadyNow() : TickStartAt(micros, ticksAhead);
  if (waiter_) {
    waiter_->WaitUntil(deadline);
  } else {
    std::this_thread::sleep_until(deadline);
  }
}

void RealClock::Delay(std::uint32_t delayMs) {
  auto deadline = SteadyNow() + std::chrono::milliseconds(delayMs);
  if (!waiter_) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  // WaitUntil may return early for an event, so the wait repeats until the deadline; a delay of 0
  // still calls it once.
  do {
    waiter_->WaitUntil(deadline);
  } while (SteadyNow() < deadline);
}

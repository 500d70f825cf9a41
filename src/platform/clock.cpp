#include "platform/clock.h"

namespace {

constexpr std::uint64_t kMsPerDay = 24ull * 3600 * 1000;

// The tick that is current at a time of day: ticks are spread evenly over the
// day, so the last millisecond before midnight is in tick kBiosTicksPerDay - 1.
std::uint32_t TickAt(std::uint64_t ms) {
  return static_cast<std::uint32_t>(ms * kBiosTicksPerDay / kMsPerDay);
}

// The first millisecond of a tick (kBiosTicksPerDay is midnight of the next day).
std::uint64_t StartOfTick(std::uint64_t tick) {
  return (tick * kMsPerDay + kBiosTicksPerDay - 1) / kBiosTicksPerDay;
}

}  // namespace

std::uint32_t VirtualClock::Ticks() {
  return TickAt(msSinceMidnight_);
}

TimeOfDay VirtualClock::Now() {
  std::uint64_t ms = msSinceMidnight_;
  TimeOfDay now;
  now.hour = static_cast<std::uint8_t>(ms / 3600000);
  now.minute = static_cast<std::uint8_t>(ms / 60000 % 60);
  now.second = static_cast<std::uint8_t>(ms / 1000 % 60);
  now.hundredths = static_cast<std::uint8_t>(ms / 10 % 100);
  return now;
}

void VirtualClock::Idle() {
  ++idleCalls_;
  msSinceMidnight_ = StartOfTick(Ticks() + 1ull) % kMsPerDay;
}

void VirtualClock::Delay(std::uint32_t delayMs) {
  AdvanceMs(delayMs);
}

void VirtualClock::SetTicks(std::uint32_t ticks) {
  msSinceMidnight_ = StartOfTick(ticks % kBiosTicksPerDay);
}

void VirtualClock::AdvanceTicks(std::uint32_t ticks) {
  if (ticks == 0) return;
  std::uint64_t target = (Ticks() + static_cast<std::uint64_t>(ticks)) % kBiosTicksPerDay;
  msSinceMidnight_ = StartOfTick(target);
}

void VirtualClock::AdvanceMs(std::uint64_t ms) {
  msSinceMidnight_ = (msSinceMidnight_ + ms) % kMsPerDay;
}

#pragma once

// Time for the virtual PC: the BIOS tick count, the time of day, the idle call
// and delays. The host supplies a real clock (host/real_clock.h); tests use
// the VirtualClock, which moves only when told to and by one tick per idle call.

#include <cstdint>

inline constexpr std::uint32_t kBiosTicksPerDay = 1573040;  // 1800B0h
// Ticks per second of the PC timer: 1193182 / 65536.
inline constexpr double kBiosTicksPerSecond = 18.2065;

struct TimeOfDay {
  std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The BIOS tick count now: 0 at midnight, kBiosTicksPerDay - 1 at most.
  virtual std::uint32_t Ticks() = 0;
  virtual TimeOfDay Now() = 0;
  // The idle call: wait for a host event or the next tick.
  virtual void Idle() = 0;
  // A console delay of the given milliseconds.
  virtual void Delay(std::uint32_t delayMs) = 0;
};

// Deterministic time for tests. Time is kept in milliseconds since midnight;
// ticks follow from it. Each Idle moves to the start of the next tick; Delay
// moves on by its milliseconds. Past midnight the count starts again at 0.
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

 private:
  std::uint64_t msSinceMidnight_ = 8ull * 3600 * 1000;  // 08:00, an ordinary working day
  std::uint64_t idleCalls_ = 0;
};

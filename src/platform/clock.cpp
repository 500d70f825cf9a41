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

// Ticks from `now` forward to `tick` across midnight, or nothing when `tick`
// lies more than half a day ahead, that is when it has passed.
std::optional<std::uint32_t> TicksAhead(std::uint32_t now, std::uint32_t tick) {
  std::uint32_t ahead =
      (tick % kBiosTicksPerDay + kBiosTicksPerDay - now % kBiosTicksPerDay) % kBiosTicksPerDay;
  if (ahead > kBiosTicksPerDay / 2) return std::nullopt;
  return ahead;
}

}  // namespace

void WakePlan::RequestWake(std::uint32_t tick, Kind kind) {
  std::optional<std::uint32_t>& slot = kind == Kind::kProgram ? program_ : screen_;
  // Seen from the tick held, a tick that is not ahead of it is earlier.
  if (!slot || !TicksAhead(*slot, tick)) slot = tick;
}

void WakePlan::TimerRuns(std::uint32_t lastTick) {
  for (std::uint32_t held : timerLastTicks_) {
    if (held == lastTick) return;
  }
  if (timerLastTicks_.size() < kTimersKept) {
    timerLastTicks_.push_back(lastTick);
    return;
  }
  // Full: the latest end, seen from the new one, gives way to it when it is
  // later than the new one.
  std::uint32_t* latest = nullptr;
  std::uint32_t latestAhead = 0;
  for (std::uint32_t& held : timerLastTicks_) {
    std::uint32_t ahead = TicksAhead(lastTick, held).value_or(0);
    if (ahead > latestAhead) {
      latestAhead = ahead;
      latest = &held;
    }
  }
  if (latest != nullptr) *latest = lastTick;
}

std::uint32_t WakePlan::TakeTicksToWake(std::uint32_t now, bool screenSeen) {
  std::optional<std::uint32_t> program = program_, screen = screen_;
  program_.reset();
  screen_.reset();

  std::uint32_t wake = kLongestSleepTicks;
  std::size_t kept = 0;
  for (std::uint32_t lastTick : timerLastTicks_) {
    std::optional<std::uint32_t> ahead = TicksAhead(now, lastTick);
    if (!ahead) continue;  // expired
    timerLastTicks_[kept++] = lastTick;
    if (*ahead + 1 < wake) wake = *ahead + 1;
  }
  timerLastTicks_.resize(kept);

  if (!program && !screen) return 1;
  for (const std::optional<std::uint32_t>& request :
       {program, screenSeen ? screen : std::nullopt}) {
    if (!request) continue;
    std::optional<std::uint32_t> ahead = TicksAhead(now, *request);
    if (!ahead) return 0;
    if (*ahead < wake) wake = *ahead;
  }
  return wake;
}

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
  lastIdleWakeTicks_ = wakePlan().TakeTicksToWake(Ticks(), screenSeen_);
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

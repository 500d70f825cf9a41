/*
 * Folds the idle limit and the optional log-in deadline into one wait on the link, then works out
 * which of the two ended it, so that a time-out can be told as kLate or kIdle.
 */
#include "bbs/call/caller_wait.h"

#include <algorithm>

Leave LeaveFor(ReadResult result) {
  switch (result) {
    case ReadResult::kClosed:
      return Leave::kGone;
    case ReadResult::kStop:
      return Leave::kStop;
    case ReadResult::kTimeout:
      return Leave::kIdle;
    case ReadResult::kKey:
      break;
  }
  return Leave::kStay;
}

int KeyWait::WaitMs(Clock::time_point now) const {
  auto limit = idle;
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
    // With idle at 300000 and 20 s left the wait is 20000 ms; a deadline already past gives 0, not
    // a negative wait.
    limit = std::clamp(left, std::chrono::milliseconds(0), idle);
  }
  return static_cast<int>(limit.count());
}

bool KeyWait::DeadlineFirst(Clock::time_point now) const {
  return deadline && *deadline - now < idle;
}

Leave ReadKeyOrLeave(CallerLink& link, const KeyWait& wait, std::uint8_t& key) {
  // A key typed ahead does not buy time once the deadline has passed.
  KeyWait::Clock::time_point now = KeyWait::Clock::now();
  if (wait.DeadlinePassed(now)) return Leave::kLate;
  ReadResult result = link.ReadKey(wait.WaitMs(now), key);
  // Judged at the time the wait began, so that the answer matches the limit WaitMs chose.
  if (result == ReadResult::kTimeout && wait.DeadlineFirst(now)) return Leave::kLate;
  return LeaveFor(result);
}

Leave ReadRawOrLeave(CallerLink& link, const KeyWait& wait, int limitMs,
                     bool (*until)(std::string_view), std::string& bytes) {
  KeyWait::Clock::time_point now = KeyWait::Clock::now();
  if (wait.DeadlinePassed(now)) return Leave::kLate;
  int deadlineMs = wait.WaitMs(now);
  ReadResult result = link.ReadRawUntil(std::min(limitMs, deadlineMs), until, bytes);
  if (result == ReadResult::kClosed || result == ReadResult::kStop) return LeaveFor(result);
  // Running into limitMs is a normal end: with limitMs 500, 200 ms left gives kLate, but 2000 ms
  // left gives kStay.
  if (result == ReadResult::kTimeout && deadlineMs <= limitMs && wait.DeadlineFirst(now)) {
    return Leave::kLate;
  }
  return Leave::kStay;
}

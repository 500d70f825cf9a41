#pragma once

// How the host waits for a caller's keys at its own prompts: each key within
// the idle limit, and, until the caller has a node, everything within one
// deadline for the whole log-in, so that a key now and then cannot hold a
// connection at the name prompt for ever.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "bbs/call/caller_link.h"

// Why the host stops talking to the caller, or kStay when the call goes on.
enum class Leave : std::uint8_t {
  kStay,
  kGone,  // the caller hung up, or gave up (no name)
  kStop,  // the host was told to stop
  kIdle,  // no key within the idle limit
  kLate,  // the log-in's deadline passed
};

Leave LeaveFor(ReadResult result);

struct KeyWait {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds idle{300000};
  std::optional<Clock::time_point> deadline;  // none once the caller has a node

  // How long the next wait may take at `now`: the idle limit, or less when
  // the deadline comes first (0 once it has passed).
  int WaitMs(Clock::time_point now) const;
  bool DeadlinePassed(Clock::time_point now) const { return deadline && now >= *deadline; }
  // Whether a wait that starts at `now` ends at the deadline rather than at
  // the idle limit; such a wait that ends without a key is kLate.
  bool DeadlineFirst(Clock::time_point now) const;
};

// The next key, or why there is none.
Leave ReadKeyOrLeave(CallerLink& link, const KeyWait& wait, std::uint8_t& key);
// Raw bytes until `until` says enough or `limitMs` has passed (kStay either
// way), unless the caller leaves or the deadline passes first.
Leave ReadRawOrLeave(CallerLink& link, const KeyWait& wait, int limitMs,
                     bool (*until)(std::string_view), std::string& bytes);

#pragma once

// Calls per address in any one minute, kept by a listening process beside
// its admission cap: Admit says whether a call from an address may be taken
// now, counting it when it may. A refused call is not counted, so an address
// that keeps calling gets its calls back as its older ones leave the minute,
// never fewer than `callsPerMinute` a minute.
//
// An address is one caller however it is written ("10.1.2.3" and
// "::ffff:10.1.2.3" count together); text that is no IP address counts as
// itself. The table forgets an address once a minute has passed since its
// last counted call, and holds at most `maxAddresses`: when a new address
// comes with the table full of addresses called within the minute, the one
// whose last call is the oldest is forgotten to make room (its calls count
// again from nothing), so a flood from many addresses costs bounded memory
// and never turns away an address that has not reached its own limit.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

class CallRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kDefaultMaxAddresses = 4096;

  // 0 calls a minute: no limit, every call admitted and nothing kept.
  explicit CallRateLimit(int callsPerMinute, std::size_t maxAddresses = kDefaultMaxAddresses);

  bool Admit(std::string_view address, Clock::time_point now);

  // How many addresses the table holds now.
  std::size_t Addresses() const { return calls_.size(); }

 private:
  void ForgetIdle(Clock::time_point now);
  void ForgetOldest();

  int callsPerMinute_;
  std::size_t maxAddresses_;
  // Each address's counted calls within the last minute, oldest first.
  std::unordered_map<std::string, std::deque<Clock::time_point>> calls_;
  // When the table was last swept of idle addresses, so that a sweep runs
  // at most once a minute besides those a full table asks for.
  Clock::time_point lastSweep_{};
};

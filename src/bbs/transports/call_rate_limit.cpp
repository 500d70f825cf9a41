/*
 * Keeps a sliding minute of admitted call times for each address, measured by the `now` passed in.
 * Admit turns the address into a key, drops the times that have left the minute, then refuses or
 * records the call, while the two Forget methods bound the table.
 */
#include "bbs/transports/call_rate_limit.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "bbs/settings/address_prefix.h"

namespace {

constexpr auto kMinute = std::chrono::minutes(1);

// The address as one key whichever way it is written: its 16 bytes, IPv4
// as IPv4-mapped IPv6; text that is no IP address stays itself. The first
// character keeps the two kinds apart.
std::string AddressKey(std::string_view address) {
  std::array<std::uint8_t, 16> bytes{};
  if (AddressBytes(address, bytes)) {
    return "a" + std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return "t" + std::string(address);
}

}  // namespace

CallRateLimit::CallRateLimit(int callsPerMinute, std::size_t maxAddresses)
    : callsPerMinute_(callsPerMinute), maxAddresses_(std::max<std::size_t>(1, maxAddresses)) {}

bool CallRateLimit::Admit(std::string_view address, Clock::time_point now) {
  if (callsPerMinute_ <= 0) return true;
  if (now - lastSweep_ >= kMinute) ForgetIdle(now);
  std::string key = AddressKey(address);
  auto found = calls_.find(key);
  if (found == calls_.end()) {
    if (calls_.size() >= maxAddresses_) {
      // Idle entries go first, because losing them resets nobody's count.
      ForgetIdle(now);
      if (calls_.size() >= maxAddresses_) ForgetOldest();
    }
    found = calls_.emplace(std::move(key), std::deque<Clock::time_point>()).first;
  }
  std::deque<Clock::time_point>& times = found->second;
  while (!times.empty() && now - times.front() >= kMinute) times.pop_front();
  // With a limit of 2 and calls at 0 and 20 seconds, one at 30 is refused and one at 60 admitted,
  // the first having expired.
  if (times.size() >= static_cast<std::size_t>(callsPerMinute_)) return false;
  times.push_back(now);
  return true;
}

void CallRateLimit::ForgetIdle(Clock::time_point now) {
  std::erase_if(calls_, [now](const auto& entry) {
    return entry.second.empty() || now - entry.second.back() >= kMinute;
  });
  lastSweep_ = now;
}

void CallRateLimit::ForgetOldest() {
  // back() needs a non-empty deque: Admit records a time in any entry it adds or drains before it
  // returns.
  auto oldest = std::min_element(calls_.begin(), calls_.end(), [](const auto& a, const auto& b) {
    return a.second.back() < b.second.back();
  });
  if (oldest != calls_.end()) calls_.erase(oldest);
}

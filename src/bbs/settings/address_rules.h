#pragma once

// Which callers' addresses the host takes: the address rules file, and a
// limit of calls per address per minute.
//
// The rules file holds one rule a line, read from the top; the first rule
// that matches a caller's address decides, and an address that no rule
// matches is allowed:
//
//   # the board's own network, then nobody else
//   allow 192.168.1.0/24 fd00::/8   # several addresses or prefixes on a line
//   allow ::1
//   deny all
//
// A rule is "allow" or "deny" and one or more targets: an IPv4 or IPv6
// address, a prefix ADDRESS/BITS, or "all". An IPv4 target also matches the
// address written as IPv4-mapped IPv6, as a dual-stack listener reports it.
// "#" starts a comment to the end of the line; blank lines are passed over.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bbs/settings/address_prefix.h"

enum class RuleVerdict : std::uint8_t { kAllow, kDeny };

struct AddressRule {
  RuleVerdict verdict = RuleVerdict::kAllow;
  bool all = false;      // "all": matches every address, one that is not an IP address too
  AddressPrefix prefix;  // when not `all`
  int line = 0;          // the file's line it was read from, 1 the first
};

struct AddressRules {
  std::vector<AddressRule> rules;  // in the file's order
};

// Reads the text of a rules file, `name` being what its errors call it. False
// with one line "NAME line N: ..." in `error` for the first line it cannot
// take; `rules` is then unchanged. On success `rules` holds the text's rules
// only, whatever it held before.
bool ParseAddressRules(std::string_view text, std::string_view name, AddressRules& rules,
                       std::string& error);

// Reads a rules file; its path names it in errors.
bool LoadAddressRules(const std::filesystem::path& file, AddressRules& rules, std::string& error);

// The first rule that matches the numeric address `address` (as getnameinfo
// or inet_ntop writes it, IPv6 with or without brackets), or null when none
// does. Text that is not an IP address is matched by "all" rules only.
const AddressRule* FirstMatchingRule(const AddressRules& rules, std::string_view address);

// The first matching rule's verdict; kAllow when none matches.
RuleVerdict Judge(const AddressRules& rules, std::string_view address);

// Calls per address in any one minute: Admit says whether a call from an
// address may be taken now, counting it when it may. A refused call is not
// counted, so an address that keeps calling gets its calls back as its older
// ones leave the minute, never fewer than `callsPerMinute` a minute.
//
// An address is one caller however it is written ("10.1.2.3" and
// "::ffff:10.1.2.3" count together). The table forgets an address once a
// minute has passed since its last counted call, and holds at most
// `maxAddresses`: when a new address comes with the table full of addresses
// called within the minute, the one whose last call is the oldest is
// forgotten to make room (its calls count again from nothing), so a flood
// from many addresses costs bounded memory and never turns away an address
// that has not reached its own limit.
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

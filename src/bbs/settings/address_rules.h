#pragma once

// Which callers' addresses the host takes: the address rules file. (The
// limit of calls per address per minute, which changes as calls come, is
// bbs/transports/call_rate_limit.h.)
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

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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

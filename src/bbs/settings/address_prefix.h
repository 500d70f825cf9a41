#pragma once

// An IPv4 or IPv6 address with an optional prefix length, as the settings
// that name trusted proxies take: "127.0.0.1", "10.0.0.0/8", "::1",
// "fd00::/8". An IPv4 prefix also matches the same address written as
// IPv4-mapped IPv6 ("::ffff:10.1.2.3"), as a dual-stack listener reports it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AddressPrefix {
  std::array<std::uint8_t, 16> bytes{};  // IPv4 kept as IPv4-mapped IPv6
  int bits = 128;                        // of the 128, IPv4's counted from 96
};

// The numeric address `text` (as getnameinfo or inet_ntop writes it, IPv6
// with or without brackets) as 16 bytes, IPv4 as IPv4-mapped IPv6, so that
// one address has one form however it is written; `*ipv4` (when given) says
// whether it was written as IPv4. False for text that is neither; names are
// never looked up.
bool AddressBytes(std::string_view text, std::array<std::uint8_t, 16>& bytes, bool* ipv4 = nullptr);

// False with a one-line `problem` for text that is not ADDRESS[/BITS]; the
// text in it is quoted with its control characters escaped.
bool ParseAddressPrefix(std::string_view text, AddressPrefix& prefix, std::string& problem);

// Whether the numeric address `address` (as getnameinfo or inet_ntop
// writes it, IPv6 with or without brackets) lies within `prefix`.
bool PrefixMatches(const AddressPrefix& prefix, std::string_view address);

// Whether any of `prefixes` matches.
bool AnyPrefixMatches(const std::vector<AddressPrefix>& prefixes, std::string_view address);

/*
 * Turns numeric addresses and prefixes into a 16-byte form and tests one against the other bit by
 * bit. Parsing and matching both go through AddressBytes, so an IPv4 address sits in the last four
 * bytes on either side and one comparison serves both families. ParseAddressPrefix writes its
 * result only on success, and text that is not an address matches no prefix.
 */
#include "bbs/settings/address_prefix.h"

#include <arpa/inet.h>

#include <cstring>

#include "formats/quoting.h"
#include "formats/text_fields.h"

bool AddressBytes(std::string_view text, std::array<std::uint8_t, 16>& bytes, bool* ipv4) {
  // The text is given whole to the parser, which would stop at a NUL.
  if (text.find('\0') != std::string_view::npos) return false;
  // Brackets are IPv6's, as in "[::1]:2323".
  const bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
  if (bracketed) text = text.substr(1, text.size() - 2);
  std::string copy(text);
  in_addr v4{};
  if (!bracketed && inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    bytes = {};
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &v4, 4);
    if (ipv4 != nullptr) *ipv4 = true;
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
    std::memcpy(bytes.data(), &v6, 16);
    if (ipv4 != nullptr) *ipv4 = false;
    return true;
  }
  return false;
}

bool ParseAddressPrefix(std::string_view text, AddressPrefix& prefix, std::string& problem) {
  std::size_t slash = text.find('/');
  std::string_view address = text.substr(0, slash);
  AddressPrefix result;
  bool ipv4 = false;
  if (!AddressBytes(address, result.bytes, &ipv4)) {
    problem = Quoted(address) + " is not an IPv4 or IPv6 address";
    return false;
  }
  int most = ipv4 ? 32 : 128;
  long bits = most;
  std::string ignored;
  if (slash != std::string_view::npos &&
      !ParseWholeNumber(text.substr(slash + 1), 0, most, bits, ignored)) {
    problem = "the prefix length: " + Quoted(text.substr(slash + 1)) +
              " is not a whole number from 0 to " + std::to_string(most);
    return false;
  }
  // IPv4's length counts from bit 96: /8 is stored as 104, so the clearing below starts at byte 13
  // and leaves the 10 in byte 12.
  result.bits = static_cast<int>(ipv4 ? bits + 96 : bits);
  // Bits past the prefix are cleared, so that 10.1.2.3/8 means 10.0.0.0/8.
  for (int bit = result.bits; bit < 128; ++bit) {
    result.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  }
  prefix = result;
  return true;
}

bool PrefixMatches(const AddressPrefix& prefix, std::string_view address) {
  std::array<std::uint8_t, 16> bytes{};
  if (!AddressBytes(address, bytes)) return false;
  for (int bit = 0; bit < prefix.bits; ++bit) {
    std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    if ((bytes[bit / 8] & mask) != (prefix.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

bool AnyPrefixMatches(const std::vector<AddressPrefix>& prefixes, std::string_view address) {
  for (const AddressPrefix& prefix : prefixes) {
    if (PrefixMatches(prefix, address)) return true;
  }
  return false;
}

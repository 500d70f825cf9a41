/*
 * Table-driven checks of reading an address prefix from text and matching caller addresses against
 * it. Each row first parses its prefix and then compares, so a failure shows which of the two
 * steps broke. Refused texts have a test of their own, which also requires a reason to be given.
 */
#include "bbs/settings/address_prefix.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
  const char* prefix;
  std::string_view address;
  bool matches;
};

TEST(AddressPrefix, MatchesWithinItsBitsOnly) {
  const MatchCase cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.1.2.3/8", "10.9.9.9", true},  // bits past the prefix do not count
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.2.3.4", true},  // as a dual-stack socket reports it
      {"0.0.0.0/0", "192.0.2.1", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"::1", "::1", true},
      {"::1", "[::1]", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"192.0.2.0/25", "192.0.2.127", true},
      {"192.0.2.0/25", "192.0.2.128", false},
      {"127.0.0.1", "localhost", false},    // names are never looked up
      {"10.0.0.0/8", "[10.1.2.3]", false},  // brackets are IPv6's
      {"10.0.0.0/8", "[::ffff:10.1.2.3]", true},
      {"10.0.0.0/8", std::string_view("10.1.2.3\0junk", 13), false},
  };
  for (const MatchCase& c : cases) {
    AddressPrefix prefix;
    std::string problem;
    // Fatal on failure, since matching against a prefix that was never filled in would prove
    // nothing.
    ASSERT_TRUE(ParseAddressPrefix(c.prefix, prefix, problem)) << c.prefix << ": " << problem;
    EXPECT_EQ(PrefixMatches(prefix, c.address), c.matches) << c.prefix << " ~ " << c.address;
  }
}

TEST(AddressPrefix, RefusesWhatIsNotAnAddress) {
  // 33 and 129 are one past the 32 bits of IPv4 and the 128 of IPv6.
  for (const char* text : {"", "bbs.example.org", "10.0.0.0/33", "::/129", "10.0.0.0/", "1.2.3"}) {
    AddressPrefix prefix;
    std::string problem;
    EXPECT_FALSE(ParseAddressPrefix(text, prefix, problem)) << text;
    EXPECT_FALSE(problem.empty()) << text;
  }
}

}  // namespace

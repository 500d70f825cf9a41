// The address rules file (first match wins, no match allows, an error names
// the first bad line and keeps the rules) and the calls per address per
// minute: the sliding minute, addresses however written, the table's bounds.

#include "bbs/settings/address_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/door_process.h"

namespace {

constexpr const char* kRules =
    "# the board's own network, then nobody else\n"
    "allow 192.168.1.0/24 fd00::/8   # two targets on a line\n"
    "deny 192.168.1.66\n"
    "\t allow 10.1.2.3 \r\n"
    "\n"
    "deny 10.0.0.0/8\n"
    "allow [::1]\n"
    "deny all\n";

TEST(AddressRules, FirstMatchWinsAndAllTakesTheRest) {
  AddressRules rules;
  std::string error;
  ASSERT_TRUE(ParseAddressRules(kRules, "rules", rules, error)) << error;
  struct Case {
    const char* address;
    RuleVerdict verdict;
    int line;
  } cases[] = {
      {"192.168.1.9", RuleVerdict::kAllow, 2},
      {"192.168.1.66", RuleVerdict::kAllow, 2},  // the deny below comes too late
      {"::ffff:192.168.1.9", RuleVerdict::kAllow, 2},
      {"fd12:3456::1", RuleVerdict::kAllow, 2},
      {"10.1.2.3", RuleVerdict::kAllow, 4},
      {"10.1.2.4", RuleVerdict::kDeny, 6},
      {"::1", RuleVerdict::kAllow, 7},
      {"[::1]", RuleVerdict::kAllow, 7},
      {"203.0.113.5", RuleVerdict::kDeny, 8},
      {"2001:db8::1", RuleVerdict::kDeny, 8},
      {"ttyS0", RuleVerdict::kDeny, 8},  // not an IP address: only all matches it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Judge(rules, c.address), c.verdict) << c.address;
    const AddressRule* rule = FirstMatchingRule(rules, c.address);
    ASSERT_NE(rule, nullptr) << c.address;
    EXPECT_EQ(rule->line, c.line) << c.address;
  }
}

TEST(AddressRules, AnAddressNoRuleMatchesIsAllowed) {
  struct Case {
    const char* text;
    const char* address;
  } cases[] = {
      {"", "192.0.2.1"},
      {"# nothing but a comment\n\n", "192.0.2.1"},
      {"deny 10.0.0.0/8", "11.0.0.1"},    // no newline at the end
      {"deny 0.0.0.0/0", "2001:db8::1"},  // every IPv4 address is not every address
      {"deny ::/0", "ttyS0"},
  };
  for (const Case& c : cases) {
    AddressRules rules;
    std::string error;
    ASSERT_TRUE(ParseAddressRules(c.text, "rules", rules, error)) << c.text << ": " << error;
    EXPECT_EQ(FirstMatchingRule(rules, c.address), nullptr) << c.text;
    EXPECT_EQ(Judge(rules, c.address), RuleVerdict::kAllow) << c.text;
  }
}

TEST(AddressRules, TheFirstBadLineIsNamedAndTheRulesKept) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"permit 10.0.0.1", "rules line 1: \"permit\" is not allow or deny"},
      {"Allow 10.0.0.1", "rules line 1: \"Allow\" is not allow or deny"},
      {"allow 10.0.0.1\n# fine\ndeny\n", "rules line 3: deny needs an address"},
      {"deny 10.0.0.0/33",
       "rules line 1: \"10.0.0.0/33\": the prefix length: \"33\" is not a "
       "whole number from 0 to 32"},
      {"allow 1.2.3", "rules line 1: \"1.2.3\" is not an IPv4 or IPv6 address"},
      {"allow ::1 bbs.example.org", "rules line 1: \"bbs.example.org\" is not an IPv4"},
      {"allow 10.0.0.1, 10.0.0.2", "rules line 1: \"10.0.0.1,\" is not an IPv4"},
      {"deny 1.2.3.4\x1b[2J", "rules line 1: \"1.2.3.4\\x1B[2J\" is not an IPv4"},
      {"allow=10.0.0.1", "rules line 1: \"allow=10.0.0.1\" is not allow or deny"},
  };
  for (const Case& c : cases) {
    AddressRules rules;
    std::string error;
    ASSERT_TRUE(ParseAddressRules("deny all", "before", rules, error));
    EXPECT_FALSE(ParseAddressRules(c.text, "rules", rules, error)) << c.text;
    EXPECT_TRUE(error.starts_with(c.error)) << c.text << " -> " << error;
    ASSERT_EQ(rules.rules.size(), 1u) << c.text;
    EXPECT_TRUE(rules.rules[0].all) << c.text;
  }
  // A good text replaces the rules held before.
  AddressRules rules;
  std::string error;
  ASSERT_TRUE(ParseAddressRules("deny all", "before", rules, error));
  ASSERT_TRUE(ParseAddressRules("allow ::1", "after", rules, error)) << error;
  EXPECT_EQ(Judge(rules, "192.0.2.1"), RuleVerdict::kAllow);
}

TEST(AddressRules, LoadedFromAFileNamedInItsErrors) {
  e2e::TempDir dir;
  std::filesystem::path good = dir.path() / "address.rules";
  std::filesystem::path bad = dir.path() / "bad.rules";
  e2e::WriteFile(good, kRules);
  e2e::WriteFile(bad, "allow ::1\nallow 300.1.1.1\n");
  AddressRules rules;
  std::string error;
  ASSERT_TRUE(LoadAddressRules(good, rules, error)) << error;
  EXPECT_EQ(Judge(rules, "10.1.2.4"), RuleVerdict::kDeny);
  EXPECT_FALSE(LoadAddressRules(bad, rules, error));
  EXPECT_TRUE(error.starts_with(bad.string() + " line 2: \"300.1.1.1\"")) << error;
  EXPECT_FALSE(LoadAddressRules(dir.path() / "missing.rules", rules, error));
  EXPECT_TRUE(error.starts_with("cannot read " + (dir.path() / "missing.rules").string() + ": "))
      << error;
  EXPECT_FALSE(LoadAddressRules(dir.path(), rules, error));
  EXPECT_NE(error.find("directory"), std::string::npos) << error;
  EXPECT_EQ(Judge(rules, "10.1.2.4"), RuleVerdict::kDeny);  // the good file's rules still
}

using Clock = CallRateLimit::Clock;
using std::chrono::milliseconds;

TEST(CallRateLimit, AtMostSoManyCallsInAnyMinute) {
  const Clock::time_point start = Clock::now();
  struct Step {
    long atMs;
    const char* address;
    bool admitted;
  } steps[] = {
      {0, "10.0.0.1", true},
      {10'000, "10.0.0.1", true},
      {20'000, "10.0.0.1", false},         // a third within the minute
      {20'000, "10.0.0.2", true},          // another caller has calls of its own
      {59'999, "::ffff:10.0.0.1", false},  // the same caller, written as IPv6
      {60'000, "10.0.0.1", true},          // the first call has left the minute
      {60'000, "[::ffff:10.0.0.1]", false},
      // Refused calls were not counted: the call at 10 s leaves at 70 s.
      {70'000, "10.0.0.1", true},
      {70'001, "10.0.0.1", false},
      {70'001, "2001:db8::1", true},
      {70'002, "2001:db8:0::1", true},
      {70'003, "2001:DB8::1", false},
  };
  CallRateLimit limit(2);
  for (const Step& step : steps) {
    EXPECT_EQ(limit.Admit(step.address, start + milliseconds(step.atMs)), step.admitted)
        << step.address << " at " << step.atMs << " ms";
  }
}

TEST(CallRateLimit, OffAdmitsEveryCallAndKeepsNothing) {
  CallRateLimit limit(0);
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(limit.Admit("10.0.0.1", now));
  EXPECT_EQ(limit.Addresses(), 0u);
}

TEST(CallRateLimit, TheTableForgetsIdleAddressesAndStaysWithinItsCap) {
  const Clock::time_point start = Clock::now();
  auto at = [&](long ms) { return start + milliseconds(ms); };

  // A minute after their last calls, addresses are forgotten.
  CallRateLimit idle(1);
  EXPECT_TRUE(idle.Admit("10.0.0.1", at(0)));
  EXPECT_TRUE(idle.Admit("10.0.0.2", at(1'000)));
  EXPECT_EQ(idle.Addresses(), 2u);
  EXPECT_TRUE(idle.Admit("10.0.0.3", at(60'500)));
  EXPECT_EQ(idle.Addresses(), 2u);  // the first gone
  EXPECT_TRUE(idle.Admit("10.0.0.4", at(121'000)));
  EXPECT_EQ(idle.Addresses(), 1u);

  // Full of addresses called within the minute: the one called longest ago
  // makes room, and counts from nothing when it calls again.
  CallRateLimit full(1, 3);
  EXPECT_TRUE(full.Admit("10.0.0.1", at(0)));
  EXPECT_TRUE(full.Admit("10.0.0.2", at(1)));
  EXPECT_TRUE(full.Admit("10.0.0.3", at(2)));
  EXPECT_FALSE(full.Admit("10.0.0.2", at(3)));
  EXPECT_TRUE(full.Admit("10.0.0.4", at(4)));  // 10.0.0.1 forgotten
  EXPECT_EQ(full.Addresses(), 3u);
  EXPECT_FALSE(full.Admit("10.0.0.3", at(5)));  // still held
  EXPECT_TRUE(full.Admit("10.0.0.1", at(6)));   // again, though within its minute
  EXPECT_EQ(full.Addresses(), 3u);
  EXPECT_TRUE(full.Admit("10.0.0.2", at(7)));  // forgotten when 10.0.0.1 came back
  for (int i = 0; i < 1000; ++i) {
    full.Admit("192.0.2." + std::to_string(i % 250), at(10 + i));
    ASSERT_LE(full.Addresses(), 3u);
  }
}

}  // namespace

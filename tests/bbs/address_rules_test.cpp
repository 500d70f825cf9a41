// The address rules file: first match wins, no match allows, an error names
// the first bad line and keeps the rules.

#include "bbs/settings/address_rules.h"

#include <gtest/gtest.h>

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
    // Counted from 1 in the text, not an index into the parsed rules.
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
    // Fatal, because the next check reads through the pointer.
    ASSERT_NE(rule, nullptr) << c.address;
    EXPECT_EQ(rule->line, c.line) << c.address;
  }
}

// A text without any rules is a valid one, so an empty or comment-only file parses and lets
// everybody in. The wide prefixes stay within their own family, and only the word all reaches a
// peer such as ttyS0.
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
    // Null tells "no rule matched" apart from a matching allow rule; Judge answers kAllow for
    // both.
    EXPECT_EQ(FirstMatchingRule(rules, c.address), nullptr) << c.text;
    EXPECT_EQ(Judge(rules, c.address), RuleVerdict::kAllow) << c.text;
  }
}

TEST(AddressRules, TheFirstBadLineIsNamedAndTheRulesKept) {
  struct Case {
    const char* text;
    // Only the start of the message is compared, so a row may stop once the line and the offending
    // word are named.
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
    // Each row starts from one known rule, so that whatever a failed parse leaves behind can be
    // recognised.
    ASSERT_TRUE(ParseAddressRules("deny all", "before", rules, error));
    EXPECT_FALSE(ParseAddressRules(c.text, "rules", rules, error)) << c.text;
    EXPECT_TRUE(error.starts_with(c.error)) << c.text << " -> " << error;
    ASSERT_EQ(rules.rules.size(), 1u) << c.text;
    // No text in the table uses all, so this flag proves that the surviving rule is the earlier
    // one.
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
  // The fault is on the second line, behind a good one, so the load must both count lines and drop
  // what it had already read.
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
  // A directory can exist and still not be readable as a file, so it is tried apart from the
  // missing path.
  EXPECT_FALSE(LoadAddressRules(dir.path(), rules, error));
  EXPECT_NE(error.find("directory"), std::string::npos) << error;
  // If a failed load had emptied the rules, or left just "allow ::1" from the bad file, this
  // address would now be allowed.
  EXPECT_EQ(Judge(rules, "10.1.2.4"), RuleVerdict::kDeny);  // the good file's rules still
}

}  // namespace

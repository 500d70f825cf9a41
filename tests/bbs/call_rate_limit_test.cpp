// The calls per address per minute: the sliding minute, addresses however
// written, the table's bounds.

#include "bbs/transports/call_rate_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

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

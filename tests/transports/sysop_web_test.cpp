/*
 * Runs two functions over tables of text: ParseSysopWebAddress, which fills in a kind, host and
 * port or gives an error, and SysopHostAllowed, which judges a Host header by itself. The two
 * tests share no state, and a row in either table stands alone, so a new case needs only a new
 * row.
 */
#include "bbs/transports/sysop_web.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SysopWebAddressTest, OnlyThisMachinesAddressesAreTaken) {
  struct Case {
    const char* text;
    bool ok;
    SysopWebAddress::Kind kind;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, SysopWebAddress::Kind::kLoopback, "127.0.0.1", 8080},
      {"localhost:1", true, SysopWebAddress::Kind::kLoopback, "127.0.0.1", 1},
      {"[::1]:65535", true, SysopWebAddress::Kind::kLoopback, "::1", 65535},
      {"unix:/run/doorhost/sysop.sock", true, SysopWebAddress::Kind::kUnix, "", 0},
      {"0.0.0.0:8080", false, {}, "", 0},
      {"127.0.0.2:8080", false, {}, "", 0},
      {"[::]:8080", false, {}, "", 0},
      {"bbs.example.org:8080", false, {}, "", 0},
      {"8080", false, {}, "", 0},
      {"localhost:65536", false, {}, "", 0},
      {"localhost:-1", false, {}, "", 0},
      {"unix:sysop.sock", false, {}, "", 0},
  };
  for (const Case& c : cases) {
    SysopWebAddress address;
    std::string error;
    EXPECT_EQ(ParseSysopWebAddress(c.text, address, error), c.ok) << c.text;
    // A refusal must name the option and fit on one line; the row's other columns are placeholders
    // and are skipped.
    if (!c.ok) {
      EXPECT_NE(error.find("--sysop-web"), std::string::npos) << c.text << ": " << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(address.kind, c.kind) << c.text;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
  std::string error;
  EXPECT_FALSE(ParseSysopWebAddress("unix:/" + std::string(200, 'x'), error));
  EXPECT_FALSE(ParseSysopWebAddress(std::string("localhost:80\0", 13), error));
}

// A browser names this machine in its Host header; a name pointed here by
// another site does not pass.
TEST(SysopWebAddressTest, HostHeadersThatNameThisMachine) {
  for (const char* host : {"localhost", "localhost:8080", "127.0.0.1:1", "[::1]", "[::1]:443"}) {
    EXPECT_TRUE(SysopHostAllowed(host)) << host;
  }
  // localhost.example.org catches a check that compares only the start of the name.
  for (const char* host : {"", "bbs.example.org", "localhost.example.org", "127.0.0.1:x",
                           "[::2]:80", "[::1]x", "localhost:"}) {
    EXPECT_FALSE(SysopHostAllowed(host)) << host;
  }
}

}  // namespace

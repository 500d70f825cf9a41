// HOST:PORT: the forms taken, and which fault each malformed text has.

#include "formats/host_port.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text :2323 appears twice with different emptyHost values, since only that argument decides
// whether a missing host is a fault. Port digits are read as decimal, so 007 is 7, while a sign or
// a trailing space makes the port bad.
TEST(HostPort, TakesHostsAndPortsAndNamesTheFirstFault) {
  constexpr EmptyHost kAllowed = EmptyHost::kAllowed;
  constexpr EmptyHost kRefused = EmptyHost::kRefused;
  struct Case {
    const char* text;
    EmptyHost emptyHost;
    HostPortFault fault;
    // Stays empty on every fault, even where the host could be read, as in h:0; the port is then
    // 0, which no valid address can have.
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:2323", kRefused, HostPortFault::kNone, "127.0.0.1", 2323},
      {"bbs.example:23", kRefused, HostPortFault::kNone, "bbs.example", 23},
      {"[::1]:23", kRefused, HostPortFault::kNone, "::1", 23},
      {"[::]:65535", kAllowed, HostPortFault::kNone, "::", 65535},
      {":2323", kAllowed, HostPortFault::kNone, "", 2323},
      {"h:007", kRefused, HostPortFault::kNone, "h", 7},
      {":2323", kRefused, HostPortFault::kNoHost, "", 0},
      {"[]:23", kRefused, HostPortFault::kNoHost, "", 0},
      {"localhost", kRefused, HostPortFault::kNoColon, "", 0},
      {"", kAllowed, HostPortFault::kNoColon, "", 0},
      {"[::1]23", kRefused, HostPortFault::kUnclosedBracket, "", 0},
      {"[::1:23", kRefused, HostPortFault::kUnclosedBracket, "", 0},
      {"[::1]", kRefused, HostPortFault::kUnclosedBracket, "", 0},
      {"::1:23", kAllowed, HostPortFault::kBareIpv6, "", 0},
      // The host is judged before the port.
      {":0", kRefused, HostPortFault::kNoHost, "", 0},
      {"[::1]:", kRefused, HostPortFault::kBadPort, "", 0},
      {"h:0", kRefused, HostPortFault::kBadPort, "", 0},
      {"h:65536", kRefused, HostPortFault::kBadPort, "", 0},
      {"h:-1", kRefused, HostPortFault::kBadPort, "", 0},
      {"h:+23", kRefused, HostPortFault::kBadPort, "", 0},
      {"h:telnet", kRefused, HostPortFault::kBadPort, "", 0},
      {"h:23 ", kRefused, HostPortFault::kBadPort, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HostPort address = ParseHostPort(c.text, c.emptyHost);
    EXPECT_EQ(address.fault, c.fault);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    // The error text must be there exactly when the fault is kBadPort; other faults leave it
    // empty.
    EXPECT_EQ(address.portError.empty(), c.fault != HostPortFault::kBadPort);
  }
}

// A port that is no number and one out of range get different messages, both quoting the text as
// typed. The first case also shows that the colons inside the brackets are not taken for the one
// before the port.
TEST(HostPort, ABadPortSaysWhichTextAndWhy) {
  HostPort notNumber = ParseHostPort("[::1]:telnet", EmptyHost::kRefused);
  EXPECT_EQ(notNumber.portText, "telnet");
  EXPECT_EQ(notNumber.portError, "\"telnet\" is not a number");

  HostPort tooLarge = ParseHostPort("h:70000", EmptyHost::kRefused);
  EXPECT_EQ(tooLarge.portText, "70000");
  EXPECT_EQ(tooLarge.portError, "\"70000\" is not a whole number from 1 to 65535");
}

// Parsing strips the brackets, so formatting has to put them back around a host with colons: ::1
// and 23 written as ::1:23 would be refused as kBareIpv6. Texts such as h:007 cannot be listed
// here, because the port is kept as a number and loses its zeros.
TEST(HostPort, WritesAnAddressSoThatItReadsBackTheSame) {
  for (const char* text : {"127.0.0.1:2323", "[::1]:23", ":2323", "[::]:65535", "bbs:7"}) {
    // An empty host has to be allowed because :2323 is among the texts.
    HostPort address = ParseHostPort(text, EmptyHost::kAllowed);
    EXPECT_EQ(FormatHostPort(address.host, address.port), text);
  }
}

}  // namespace

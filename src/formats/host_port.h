#pragma once

// HOST:PORT, the form of every address the door's lines and the BBS's
// listeners are given. HOST is a name, an IPv4 address or an IPv6 address
// in brackets ("[::1]:23"); PORT is a whole decimal number from 1 to 65535.
// The parser says what is wrong and leaves the wording to the caller, whose
// messages speak of its own option or variable.

#include <cstdint>
#include <string>
#include <string_view>

// Whether an empty HOST (":23") is taken: a listener may mean every local
// address by it.
enum class EmptyHost : std::uint8_t { kAllowed, kRefused };

enum class HostPortFault : std::uint8_t {
  kNone,
  kUnclosedBracket,  // "[" without "]:" after the address
  kNoColon,          // no ":" at all
  kBareIpv6,         // a ":" in HOST outside brackets
  kNoHost,           // HOST empty where it is refused
  kBadPort,          // PORT is not a whole number from 1 to 65535
};

struct HostPort {
  HostPortFault fault = HostPortFault::kNone;
  std::string host;  // without the brackets
  std::uint16_t port = 0;
  // The text after the colon, also when it is no port (a view into the text
  // parsed), and for kBadPort the one line that says why.
  std::string_view portText;
  std::string portError;
};

// The faults are checked in the order of the enum: the brackets or the
// colon, then the host, then the port.
HostPort ParseHostPort(std::string_view text, EmptyHost emptyHost);

// HOST:PORT as it is written, an IPv6 address back in its brackets
// ("[::1]:23"), so that it reads again as the same address.
std::string FormatHostPort(std::string_view host, std::uint16_t port);

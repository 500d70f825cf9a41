#pragma once

// What a transport hands to the call it starts: where the caller came from,
// how the caller's line is coded, and how to tell the listener the caller
// has a node. The call (caller_session.h) takes it with the line's
// descriptor.

#include <cstdint>
#include <functional>
#include <string>

// How the bytes on the line that the call and the door get are coded.
enum class CallerCoding : std::uint8_t {
  kTelnet,  // the caller's own socket, with telnet on it (telnet callers)
  kRaw,     // a local socket with the caller's bytes as they are (SSH and web)
};

// Where a call came from, as the transport that took the connection knows it.
struct CallerOrigin {
  std::string peer;            // the caller's address
  std::string via = "telnet";  // the transport: telnet, ssh or web
  std::string nameOffer;  // a name the transport already has (an SSH login), offered at the prompt
  CallerCoding coding = CallerCoding::kTelnet;
  // Called once, when the caller has reached a node or the call ends before
  // that: the connection no longer counts against the cap on callers who
  // have not reached a node.
  std::function<void()> admitted;
};

// Runs one call on a connected line in the calling thread and returns when
// the call is over (serve's runner runs the caller session and writes the
// log line). The line is the runner's to close.
using CallRunner = std::function<void(int lineFd, const CallerOrigin& origin)>;

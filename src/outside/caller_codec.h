#pragma once

// What a caller's line does to the bytes between the UART and the transport,
// so that the door's output suits today's terminals while the door's own
// bytes (and its capture file) stay as it wrote them.
//
// Towards the caller: with telnet every FFh is doubled; with utf8 the code
// page 437 characters from 80h up become UTF-8, and every ESC "[2J" (clear
// screen) is followed by ESC "[H" (cursor home): an ANSI-BBS terminal homes
// the cursor on a clear, an xterm-class terminal does not, and the door's
// screens are drawn from wherever the cursor is.
//
// From the caller: with telnet, commands and subnegotiations are removed
// (and option requests answered); then a DEL byte, which is what today's
// terminals send for Backspace, becomes BS unless the line keeps DEL; then,
// with utf8, UTF-8 becomes code page 437 (a typed house, U+2302, arrives as
// 7Fh, since it is no Backspace key).
//
// Both directions take their input in pieces of any size: a sequence split
// across calls is coded as if it came in one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/cp437.h"
#include "formats/telnet_codec.h"
#include "outside/terminal_keys.h"
#include "outside/wiring.h"

class CallerCodec {
 public:
  // The most bytes that Encode appends for one byte: a clear screen's last
  // byte and the cursor home after it.
  static constexpr std::size_t kMostEncodedBytes = 4;

  CallerCodec(LineCoding coding, bool utf8, DelKey del, TelnetPolicy policy = TelnetPolicy::Door());

  // The telnet requests that the answering end sends first; empty on a raw line.
  std::string Offer();
  // Bytes from the caller: data for the UART is appended to `data` (never
  // more bytes than came), answers to the caller's option requests to
  // `answers`.
  void Decode(std::string_view wire, std::string& data, std::string& answers);
  // One byte from the UART: what goes on the wire for it is appended to `wire`.
  void Encode(std::uint8_t byte, std::string& wire);
  // A run of bytes from the UART, coded as byte by byte.
  void Encode(std::string_view bytes, std::string& wire);

 private:
  std::optional<TelnetDecoder> telnet_;
  bool utf8_;
  DelKey del_;
  Utf8ToCp437 fromUtf8_;
  // How much of ESC "[2J" the last bytes out were (utf8 only).
  std::size_t clearMatched_ = 0;
};

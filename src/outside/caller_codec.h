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
// (and option requests answered); then the escape sequences of the editing,
// cursor and function keys become what the door reads (below); then a DEL
// byte, which is what today's terminals send for Backspace, becomes BS
// unless the line keeps DEL; then, with utf8, UTF-8 becomes code page 437 (a
// typed house, U+2302, arrives as 7Fh, since it is no Backspace key).
//
// The door takes a caller's ESC and the two bytes after it as one key, and
// knows only ESC "[" with A, B, C or D (the cursor keys), H (Home) and K
// (End). So the sequences of today's terminals (CSI and SS3, with parameters
// and modifiers, rxvt's and the Linux console's forms) arrive as:
//   the cursor keys, either form, any modifier   ESC "[" and A, B, C or D
//   Home: ESC "[H", "OH", "[1~", "[7~"           ESC "[H"
//   End: ESC "[F", "OF", "[4~", "[8~", "[K"      ESC "[K"
//   Delete: ESC "[3~"                            BS, as the door has no delete
//   keypad Enter and keys in application mode    CR and the keys' characters
//   Insert, PgUp, PgDn, the function keys, a
//   terminal's reports, any other sequence       nothing
// A sequence's bytes are held until it is complete and never reach the
// door as text. A lone ESC is held until a byte comes that cannot continue
// a sequence or until kKeySequenceGap passes without one; it then reaches
// the door as ESC and two NULs, which the door reads as the Esc key at once
// instead of waiting for two more bytes and taking the caller's next keys
// for them. Bytes after a pause longer than kKeySequenceGap never continue
// a sequence: the held bytes are settled first.
//
// Both directions take their input in pieces of any size: a sequence split
// across calls is coded as if it came in one.

#include <chrono>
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

  using TimePoint = std::chrono::steady_clock::time_point;
  // The longest pause a terminal makes between the bytes of one key's
  // sequence: long enough for a serial line at 110 bit/s, short enough that
  // the Esc key is not felt to lag.
  static constexpr std::chrono::milliseconds kKeySequenceGap{150};
  // The most bytes that Decode appends to `data` for one byte that came (a
  // lone ESC).
  static constexpr std::size_t kMostDecodedBytes = 3;

  // The telnet requests that the answering end sends first; empty on a raw line.
  std::string Offer();

  // Bytes from the caller, received at `now`: data for the UART is appended
  // to `data` (at most kMostDecodedBytes for each byte that came or is held
  // from before), answers to the caller's option requests to `answers`.
  void Decode(std::string_view wire, std::string& data, std::string& answers, TimePoint now);
  // The same, received now.
  void Decode(std::string_view wire, std::string& data, std::string& answers);
  // When the bytes of an unfinished key sequence stop being waited for;
  // none while nothing is held. The line calls ReleaseHeldKeys then, even
  // if nothing more comes, so that a lone ESC is not held for ever.
  std::optional<TimePoint> HeldUntil() const;
  // From HeldUntil on: a held lone ESC is appended to `data` as the Esc key,
  // an unfinished sequence is dropped. Before it, or with nothing held, this
  // does nothing.
  void ReleaseHeldKeys(TimePoint now, std::string& data);
  // One byte from the UART: what goes on the wire for it is appended to `wire`.
  void Encode(std::uint8_t byte, std::string& wire);
  // A run of bytes from the UART, coded as byte by byte.
  void Encode(std::string_view bytes, std::string& wire);

 private:
  // Where the caller's bytes stand in a key's escape sequence.
  enum class KeyState : std::uint8_t {
    kText,     // no sequence
    kEsc,      // ESC held
    kCsi,      // ESC "[" and what followed
    kConsole,  // ESC "[[": the Linux console's F1 to F5
    kSs3,      // ESC "O" and what followed
  };
  // Takes one byte as the terminal sent it; what the door is to read for
  // it is appended to `keys`.
  void FilterKey(char ch, TimePoint now, std::string& keys);
  // The sequence ends with `final`; what the door reads for its key.
  std::string_view CsiKey(char final) const;
  static std::string_view Ss3Key(char final);
  void Hold(KeyState state, TimePoint now);
  // Settles what is held (a lone ESC becomes the Esc key) and goes back to text.
  void SettleHeld(std::string& keys);
  // Bytes for the door after the key sequences: the DEL rule, then UTF-8.
  void ToDoor(std::string_view keys, std::string& data);

  std::optional<TelnetDecoder> telnet_;
  bool utf8_;
  DelKey del_;
  Utf8ToCp437 fromUtf8_;
  // How much of ESC "[2J" the last bytes out were (utf8 only).
  std::size_t clearMatched_ = 0;

  KeyState keyState_ = KeyState::kText;
  TimePoint keyDeadline_{};
  std::size_t keyLength_ = 0;  // bytes of the sequence after its introducer
  int keyParameter_ = 0;       // the first parameter, 0 when none
  int keyParameters_ = 0;      // parameters after the first (';' seen)
  bool keyDigitLast_ = false;  // the last byte was a digit (rxvt ends with '$')
  bool keyNoKey_ = false;      // a private marker or intermediate: a report, no key
};

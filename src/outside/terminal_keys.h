#pragma once

// The sysop's keys: what a terminal sends (xterm's sequences, with the forms
// of the Linux console and rxvt for the function keys) turned into BIOS
// keyboard words, a character and a PC scan code.
//
// Extended keys (function keys with Shift, Ctrl and Alt, Alt with a letter or
// digit, cursor and page keys, Insert, Delete) give character 0 and their scan
// code. Ordinary keys give their character and the scan code of the key that
// types it on a US keyboard; Backspace (DEL or BS) is 08h, by the rule of
// TerminalByteToPc that a caller's line follows too. UTF-8 characters that
// code page 437 has arrive as their code there (the house, U+2302, as 7Fh);
// the rest are dropped, as are sequences the decoder does not know.
//
// ESC starts a sequence, so a lone ESC is only known to be the Esc key when
// nothing follows it for a moment: the caller then calls Expire.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/cp437.h"

// What a terminal's Backspace key sends and what the PC expects of it.
// Today's terminals send DEL (7Fh); the PC's Backspace types BS (08h), the
// one character that the door's line editing takes as an erase, so DEL
// would be stored as a character. kKeep leaves DEL as typed, for a caller
// who means code page 437's house.
enum class DelKey { kBackspace, kKeep };

inline constexpr std::uint8_t kDelByte = 0x7F;
inline constexpr std::uint8_t kBackspaceByte = 0x08;

// A byte as a terminal sent it (before any UTF-8 decoding, so that a typed
// U+2302 is not taken for the key) as the PC should receive it.
constexpr std::uint8_t TerminalByteToPc(std::uint8_t byte, DelKey del) {
  return byte == kDelByte && del == DelKey::kBackspace ? kBackspaceByte : byte;
}

// A terminal's window size in character cells.
struct TerminalSize {
  int columns = 0;
  int rows = 0;
  bool operator==(const TerminalSize&) const = default;
};

// What a watcher of the door's console asks of its keyboard, in sequences of
// the form of a terminal's private control sequences that no keyboard sends:
// ESC "[>0k" (only watch; its keys are dropped) and ESC "[>1k" (take the
// keyboard from whoever has it). They are no keys.
enum class KeyboardRequest { kWatchOnly, kTake };

struct KeyboardRequestAt {
  std::size_t keysBefore = 0;  // how many keys of Feed's `keys` came before it
  KeyboardRequest request = KeyboardRequest::kWatchOnly;
  bool operator==(const KeyboardRequestAt&) const = default;
};

struct BiosKey {
  std::uint8_t character = 0;
  std::uint8_t scanCode = 0;
  bool operator==(const BiosKey&) const = default;
};

class KeyDecoder {
 public:
  // How long a terminal may take between the bytes of one sequence.
  static constexpr int kSequenceTimeoutMs = 40;
  // The most bytes an unfinished sequence may hold before it is given up.
  static constexpr std::size_t kLongestSequence = 64;

  // Decodes the bytes; every key they complete is appended to `keys`.
  void Feed(std::string_view bytes, std::vector<BiosKey>& keys);
  // Whether bytes wait for the rest of a sequence.
  bool Pending() const { return !pending_.empty() || utf8_.Pending(); }
  // Nothing more came: a lone ESC is the Esc key, an unfinished sequence is
  // taken as the keys it started with.
  void Expire(std::vector<BiosKey>& keys);
  // The last window size that came in the form of a terminal's size report,
  // ESC "[8;" rows ";" columns "t", and none after that until the next one.
  // A terminal sends it only when asked, which the door never does; `doorhost
  // watch` sends it for its own terminal when it attaches and on every
  // resize. It is no key.
  std::optional<TerminalSize> TakeReportedSize() { return std::exchange(reportedSize_, {}); }
  // The keyboard requests that came since the last call, in order, each with
  // its place among the keys of the Feed or Expire that decoded it.
  std::vector<KeyboardRequestAt> TakeKeyboardRequests() { return std::exchange(requests_, {}); }

 private:
  // Decodes what `pending_` holds; with `final`, a sequence cut short is not
  // waited for.
  void Decode(std::vector<BiosKey>& keys, bool final);
  // The length of the escape sequence at the start of `bytes` (0: it is not
  // complete yet; kTooLong: no final byte within kLongestSequence), and its
  // key when it is one the decoder knows.
  static std::size_t EscapeSequence(std::string_view bytes, BiosKey& key, bool& known);
  static constexpr std::size_t kTooLong = static_cast<std::size_t>(-1);
  void Plain(std::uint8_t byte, std::vector<BiosKey>& keys);

  std::string pending_;
  Utf8ToCp437 utf8_;
  std::optional<TerminalSize> reportedSize_;
  std::vector<KeyboardRequestAt> requests_;
};

#include "outside/caller_codec.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::string_view kClearScreen = "\x1b[2J";
constexpr std::string_view kCursorHome = "\x1b[H";

constexpr char kEsc = '\x1b';
// The Esc key as the door reads it at once: ESC and two bytes that make no
// cursor key.
constexpr std::string_view kEscKey{"\x1b\0\0", 3};
constexpr std::string_view kUp = "\x1b[A";
constexpr std::string_view kDown = "\x1b[B";
constexpr std::string_view kRight = "\x1b[C";
constexpr std::string_view kLeft = "\x1b[D";
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kEnd = "\x1b[K";
constexpr std::string_view kBackspace = "\x08";
// No key sends a sequence this long; a longer one is given up, so that a
// stream that never ends one is not swallowed whole.
constexpr std::size_t kLongestSequence = 32;

bool IsFinal(char ch) {
  return ch >= 0x40 && ch <= 0x7E;
}

// A cursor key's final letter, upper case (xterm, VT220) or lower case
// (rxvt's Shift and Ctrl forms).
std::string_view CursorKey(char final) {
  switch (final) {
    case 'A':
    case 'a':
      return kUp;
    case 'B':
    case 'b':
      return kDown;
    case 'C':
    case 'c':
      return kRight;
    case 'D':
    case 'd':
      return kLeft;
    default:
      return {};
  }
}

}  // namespace

CallerCodec::CallerCodec(LineCoding coding, bool utf8, DelKey del, TelnetPolicy policy)
    : utf8_(utf8), del_(del) {
  if (coding == LineCoding::kTelnet) telnet_.emplace(std::move(policy));
}

std::string CallerCodec::Offer() {
  return telnet_ ? telnet_->Offer() : std::string();
}

void CallerCodec::Decode(std::string_view wire, std::string& data, std::string& answers) {
  Decode(wire, data, answers, std::chrono::steady_clock::now());
}

void CallerCodec::Decode(std::string_view wire, std::string& data, std::string& answers,
                         TimePoint now) {
  std::string decoded;
  std::string_view bytes = wire;
  if (telnet_) {
    telnet_->Decode(wire, decoded, answers);
    bytes = decoded;
  }
  if (bytes.empty()) return;
  std::string keys;
  // A pause longer than a terminal makes inside a sequence ended what was
  // held, whether or not the line served the codec in time.
  if (keyState_ != KeyState::kText && now >= keyDeadline_) SettleHeld(keys);
  for (char ch : bytes) FilterKey(ch, now, keys);
  ToDoor(keys, data);
}

std::optional<CallerCodec::TimePoint> CallerCodec::HeldUntil() const {
  if (keyState_ == KeyState::kText) return std::nullopt;
  return keyDeadline_;
}

void CallerCodec::ReleaseHeldKeys(TimePoint now, std::string& data) {
  if (keyState_ == KeyState::kText || now < keyDeadline_) return;
  std::string keys;
  SettleHeld(keys);
  ToDoor(keys, data);
}

void CallerCodec::Hold(KeyState state, TimePoint now) {
  if (state != keyState_) {
    keyLength_ = 0;
    keyParameter_ = 0;
    keyParameters_ = 0;
    keyDigitLast_ = false;
    keyNoKey_ = false;
  }
  keyState_ = state;
  keyDeadline_ = now + kKeySequenceGap;
}

void CallerCodec::SettleHeld(std::string& keys) {
  // An unfinished sequence is no key the door knows: it is dropped.
  if (keyState_ == KeyState::kEsc) keys += kEscKey;
  keyState_ = KeyState::kText;
}

void CallerCodec::FilterKey(char ch, TimePoint now, std::string& keys) {
  switch (keyState_) {
    case KeyState::kText:
      if (ch == kEsc) {
        Hold(KeyState::kEsc, now);
      } else {
        keys += ch;
      }
      return;
    case KeyState::kEsc:
      if (ch == '[') {
        Hold(KeyState::kCsi, now);
      } else if (ch == 'O') {
        Hold(KeyState::kSs3, now);
      } else {
        // Esc, then a key of its own (an Alt key from a terminal that
        // sends Alt as ESC is Esc and the plain key).
        SettleHeld(keys);
        FilterKey(ch, now, keys);
      }
      return;
    case KeyState::kConsole:
      if (IsFinal(ch)) {
        // F1 to F5: no key the door knows.
        keyState_ = KeyState::kText;
      } else {
        SettleHeld(keys);
        FilterKey(ch, now, keys);
      }
      return;
    case KeyState::kCsi:
    case KeyState::kSs3:
      break;
  }

  const bool csi = keyState_ == KeyState::kCsi;
  if (csi && keyLength_ == 0 && ch == '[') {
    Hold(KeyState::kConsole, now);
    return;
  }
  if (++keyLength_ > kLongestSequence) {
    keyState_ = KeyState::kText;
    return;
  }
  if (ch >= '0' && ch <= '9') {
    if (keyParameters_ == 0) keyParameter_ = std::min(keyParameter_ * 10 + (ch - '0'), 9999);
    keyDigitLast_ = true;
    Hold(keyState_, now);
    return;
  }
  const bool digitBefore = std::exchange(keyDigitLast_, false);
  if (ch == ';' || ch == ':') {
    ++keyParameters_;
  } else if (csi && ch == '$' && digitBefore) {
    // rxvt ends the Shift forms of its ESC "[n~" keys with '$'.
    keys += CsiKey(ch);
    keyState_ = KeyState::kText;
    return;
  } else if (ch >= 0x20 && ch <= 0x3F) {
    // A private marker ("<=>?") or an intermediate: a terminal's report or
    // answer, never a key.
    keyNoKey_ = true;
  } else if (IsFinal(ch)) {
    if (csi) {
      keys += CsiKey(ch);
    } else if (!keyNoKey_) {
      keys += Ss3Key(ch);
    }
    keyState_ = KeyState::kText;
    return;
  } else {
    // A control or a byte past ASCII cannot be part of a sequence: what
    // was held is given up, and the byte is taken as it comes.
    SettleHeld(keys);
    FilterKey(ch, now, keys);
    return;
  }
  Hold(keyState_, now);
}

std::string_view CallerCodec::CsiKey(char final) const {
  if (keyNoKey_) return {};
  // Only a first parameter of 1 or none is a key with these finals (ESC
  // "[1;5A" is Ctrl-Up); a larger one is a report, a cursor position say.
  const bool plain = keyParameter_ <= 1;
  switch (final) {
    case 'H':
      return plain ? kHome : std::string_view();
    case 'F':
      return plain ? kEnd : std::string_view();
    case 'K':
      // The ANSI-BBS terminals' End is already what the door reads.
      return keyParameter_ == 0 && keyParameters_ == 0 ? kEnd : std::string_view();
    case '~':
    case '^':
    case '@':
    case '$':
      // ESC "[n~", with rxvt's Ctrl '^', Ctrl-Shift '@' and Shift '$' forms.
      switch (keyParameter_) {
        case 1:  // VT220's Find, Home elsewhere
        case 7:  // rxvt
          return kHome;
        case 4:  // VT220's Select, End elsewhere
        case 8:  // rxvt
          return kEnd;
        case 3:
          return kBackspace;
        default:
          return {};  // Insert, PgUp, PgDn, the function keys, ...
      }
    default:
      return plain ? CursorKey(final) : std::string_view();
  }
}

std::string_view CallerCodec::Ss3Key(char final) {
  // The numeric keypad in application mode: ESC "Oj" to "Oy" for "*+,-./"
  // and the digits, in the order of their codes.
  static constexpr std::string_view kKeypad = "*+,-./0123456789";
  switch (final) {
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'M':
      return "\r";  // the keypad's Enter
    case 'X':
      return "=";
    default:
      if (final >= 'j' && final <= 'y') return kKeypad.substr(final - 'j', 1);
      return CursorKey(final);  // F1 to F4 (P to S) and the rest: nothing
  }
}

void CallerCodec::ToDoor(std::string_view keys, std::string& data) {
  for (char ch : keys) {
    // The Backspace rule looks at the byte as the terminal sent it, before
    // UTF-8 decoding, so that only the key is changed and not a typed house.
    const std::uint8_t byte = TerminalByteToPc(static_cast<std::uint8_t>(ch), del_);
    if (!utf8_) {
      data += static_cast<char>(byte);
      continue;
    }
    std::uint8_t code = 0;
    if (fromUtf8_.Feed(byte, code)) data += static_cast<char>(code);
  }
}

void CallerCodec::Encode(std::uint8_t byte, std::string& wire) {
  const char ch = static_cast<char>(byte);
  if (utf8_ && byte >= 0x80) {
    // UTF-8 never holds FFh, so telnet has nothing to double in it.
    AppendCp437AsUtf8(std::string_view(&ch, 1), wire);
  } else if (telnet_) {
    TelnetEncoder::Encode(std::string_view(&ch, 1), wire);
  } else {
    wire += ch;
  }
  if (!utf8_) return;
  if (ch == kClearScreen[clearMatched_]) {
    if (++clearMatched_ == kClearScreen.size()) {
      wire += kCursorHome;
      clearMatched_ = 0;
    }
  } else {
    clearMatched_ = ch == kClearScreen[0] ? 1 : 0;
  }
}

void CallerCodec::Encode(std::string_view bytes, std::string& wire) {
  // Without utf8 there is no clear screen to follow and nothing to convert.
  if (!utf8_) {
    if (telnet_) {
      TelnetEncoder::Encode(bytes, wire);
    } else {
      wire.append(bytes);
    }
    return;
  }
  for (char ch : bytes) Encode(static_cast<std::uint8_t>(ch), wire);
}

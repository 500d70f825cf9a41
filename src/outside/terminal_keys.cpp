#include "outside/terminal_keys.h"

#include <algorithm>
#include <cctype>

#include "platform/scan_codes.h"

namespace {

constexpr char kEsc = '\x1b';

// Scan codes of the printable ASCII characters (20h to 7Eh) on a US keyboard.
constexpr std::uint8_t kAsciiScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

std::uint8_t LetterScan(char letter) {
  return kAsciiScan[std::toupper(static_cast<unsigned char>(letter)) - 0x20];
}

enum class Modifier { kNone, kShift, kCtrl, kAlt };

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4). The PC keyboard
// gives Alt precedence over Ctrl, and Ctrl over Shift.
Modifier FromParameter(int parameter) {
  int bits = parameter - 1;
  if (bits <= 0) return Modifier::kNone;
  if (bits & 2) return Modifier::kAlt;
  if (bits & 4) return Modifier::kCtrl;
  return Modifier::kShift;
}

// F1 to F12 with each modifier.
std::uint8_t FunctionKey(int number, Modifier modifier) {
  if (number >= 1 && number <= 10) {
    switch (modifier) {
      case Modifier::kNone:
        return static_cast<std::uint8_t>(scan::kF1 + number - 1);
      case Modifier::kShift:
        return static_cast<std::uint8_t>(scan::kShiftF1 + number - 1);
      case Modifier::kCtrl:
        return static_cast<std::uint8_t>(scan::kCtrlF1 + number - 1);
      case Modifier::kAlt:
        return static_cast<std::uint8_t>(scan::kAltF1 + number - 1);
    }
  }
  if (number == 11 || number == 12) {
    // F11 85h, F12 86h; then Shift 87h/88h, Ctrl 89h/8Ah, Alt 8Bh/8Ch.
    return static_cast<std::uint8_t>(scan::kF11 + (number - 11) + 2 * static_cast<int>(modifier));
  }
  return 0;
}

// The cursor and editing keys with each modifier (Shift gives the plain key).
enum class EditKey { kUp, kDown, kRight, kLeft, kHome, kEnd, kPgUp, kPgDn, kInsert, kDelete };

std::uint8_t EditScan(EditKey key, Modifier modifier) {
  //                                    plain  Ctrl  Alt
  static constexpr std::uint8_t kTable[10][3] = {
      {scan::kUp, 0x8D, 0x98},     {scan::kDown, 0x91, 0xA0}, {scan::kRight, 0x74, 0x9D},
      {scan::kLeft, 0x73, 0x9B},   {scan::kHome, 0x77, 0x97}, {scan::kEnd, 0x75, 0x9F},
      {scan::kPgUp, 0x84, 0x99},   {scan::kPgDn, 0x76, 0xA1}, {scan::kInsert, 0x92, 0xA2},
      {scan::kDelete, 0x93, 0xA3},
  };
  int column = modifier == Modifier::kCtrl ? 1 : modifier == Modifier::kAlt ? 2 : 0;
  return kTable[static_cast<int>(key)][column];
}

// The key of a letter that ends a CSI or SS3 sequence: cursor keys, Home and
// End, and F1 to F4.
std::uint8_t FinalLetterKey(char final, Modifier modifier) {
  switch (final) {
    case 'A':
      return EditScan(EditKey::kUp, modifier);
    case 'B':
      return EditScan(EditKey::kDown, modifier);
    case 'C':
      return EditScan(EditKey::kRight, modifier);
    case 'D':
      return EditScan(EditKey::kLeft, modifier);
    case 'H':
      return EditScan(EditKey::kHome, modifier);
    case 'F':
      return EditScan(EditKey::kEnd, modifier);
    case 'P':
      return FunctionKey(1, modifier);
    case 'Q':
      return FunctionKey(2, modifier);
    case 'R':
      return FunctionKey(3, modifier);
    case 'S':
      return FunctionKey(4, modifier);
    default:
      return 0;
  }
}

// The key of CSI n ~ (and rxvt's CSI n ^, $ and @).
std::uint8_t TildeKey(int number, Modifier modifier) {
  switch (number) {
    case 1:
    case 7:
      return EditScan(EditKey::kHome, modifier);
    case 2:
      return EditScan(EditKey::kInsert, modifier);
    case 3:
      return EditScan(EditKey::kDelete, modifier);
    case 4:
    case 8:
      return EditScan(EditKey::kEnd, modifier);
    case 5:
      return EditScan(EditKey::kPgUp, modifier);
    case 6:
      return EditScan(EditKey::kPgDn, modifier);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return FunctionKey(number - 10, modifier);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return FunctionKey(number - 11, modifier);
    case 23:
    case 24:
      return FunctionKey(number - 12, modifier);
    default:
      return 0;
  }
}

// Alt with a letter, a digit, '-' or '='.
std::uint8_t AltScan(char c) {
  if (std::isalpha(static_cast<unsigned char>(c))) return LetterScan(c);
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(0x78 + (c - '1'));
  if (c == '0') return 0x81;
  if (c == '-') return 0x82;
  if (c == '=') return 0x83;
  return 0;
}

// ESC [ 8 ; rows ; columns t, with both numbers from 1 to 9999.
std::optional<TerminalSize> SizeReport(std::string_view sequence) {
  constexpr std::string_view kStart = "\x1b[8;";
  if (sequence.size() < kStart.size() + 4 || sequence.substr(0, kStart.size()) != kStart ||
      sequence.back() != 't') {
    return std::nullopt;
  }
  std::string_view numbers = sequence.substr(kStart.size(), sequence.size() - kStart.size() - 1);
  const std::size_t semicolon = numbers.find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits) {
    int value = 0;
    if (digits.empty() || digits.size() > 4) return 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return 0;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const int rows = number(numbers.substr(0, semicolon));
  const int columns = number(numbers.substr(semicolon + 1));
  if (rows == 0 || columns == 0) return std::nullopt;
  return TerminalSize{columns, rows};
}

std::optional<KeyboardRequest> KeyboardRequestIn(std::string_view sequence) {
  if (sequence == "\x1b[>0k") return KeyboardRequest::kWatchOnly;
  if (sequence == "\x1b[>1k") return KeyboardRequest::kTake;
  return std::nullopt;
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::vector<BiosKey>& keys) {
  pending_.append(bytes);
  Decode(keys, false);
}

void KeyDecoder::Expire(std::vector<BiosKey>& keys) {
  Decode(keys, true);
  utf8_ = Utf8ToCp437{};
}

void KeyDecoder::Decode(std::vector<BiosKey>& keys, bool final) {
  std::size_t at = 0;
  while (at < pending_.size()) {
    std::string_view rest = std::string_view(pending_).substr(at);
    if (rest.front() != kEsc) {
      Plain(static_cast<std::uint8_t>(rest.front()), keys);
      ++at;
      continue;
    }
    BiosKey key;
    bool known = false;
    std::size_t length = EscapeSequence(rest, key, known);
    if (length == 0 || length == kTooLong) {
      // No key's sequence is that long: rather than hold a stream that never
      // ends one, it is taken as typed, as when nothing follows in time. The
      // decision looks only at the sequence's first kLongestSequence bytes,
      // so it is the same however the bytes arrive.
      if (length == 0 && !final) break;
      // Cut short: ESC is the Esc key and what followed it is typed as it stands.
      keys.push_back({0x1B, scan::kEscape});
      ++at;
      continue;
    }
    if (known) {
      keys.push_back(key);
    } else if (auto size = SizeReport(rest.substr(0, length))) {
      reportedSize_ = size;
    } else if (auto request = KeyboardRequestIn(rest.substr(0, length))) {
      requests_.push_back({keys.size(), *request});
    }
    at += length;
  }
  pending_.erase(0, at);
}

std::size_t KeyDecoder::EscapeSequence(std::string_view bytes, BiosKey& key, bool& known) {
  known = false;
  if (bytes.size() < 2) return 0;
  const char second = bytes[1];
  if (second == '[' || second == 'O') {
    // CSI parameters final, or SS3 final (an old xterm puts a modifier digit first).
    std::size_t at = 2;
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (second == '[' && bytes.size() >= 3 && bytes[2] == '[') {
      if (bytes.size() < 4) return 0;
      char letter = bytes[3];
      if (letter >= 'A' && letter <= 'E') {
        key = {0, FunctionKey(letter - 'A' + 1, Modifier::kNone)};
        known = true;
      }
      return 4;
    }
    int params[4] = {0, 0, 0, 0};
    int count = 0;
    bool any = false;
    while (at < bytes.size()) {
      if (at >= kLongestSequence) return kTooLong;
      char c = bytes[at];
      if (c >= '0' && c <= '9') {
        // Parameters past the fourth are read over and not kept.
        if (count < 4) params[count] = std::min(params[count] * 10 + (c - '0'), 9999);
        any = true;
      } else if (c == ';') {
        if (count < 4) ++count;
      } else if (c == '$' && any) {
        // rxvt ends its Shift forms with $, which elsewhere is an intermediate.
        break;
      } else if (c >= 0x20 && c <= 0x3F) {
        // Private markers and intermediates: part of the sequence.
      } else {
        break;
      }
      ++at;
    }
    if (at >= bytes.size()) return 0;
    const char final = bytes[at];
    const std::size_t length = at + 1;
    if (final != '$' &&
        (static_cast<unsigned char>(final) < 0x40 || static_cast<unsigned char>(final) > 0x7E)) {
      // Not a sequence after all: Alt-O (ESC [ has no key of its own),
      // then whatever follows as a key of its own.
      key = {0, AltScan(second)};
      known = key.scanCode != 0;
      return 2;
    }
    std::uint8_t code = 0;
    if (final == '~' || final == '^' || final == '$' || final == '@') {
      Modifier modifier = FromParameter(count >= 1 ? params[1] : 1);
      if (final == '^' || final == '@') modifier = Modifier::kCtrl;
      if (final == '$') modifier = Modifier::kShift;
      code = TildeKey(params[0], modifier);
    } else if (second == 'O') {
      if (final == 'M') {
        key = {'\r', scan::kEnter};
        known = true;
        return length;
      }
      code = FinalLetterKey(final, FromParameter(any ? params[0] : 1));
    } else if (params[0] <= 1) {
      // CSI A, CSI 1;5A and the like; a first parameter above 1 is a report
      // (a cursor position, say), not a key.
      code = FinalLetterKey(final, FromParameter(count >= 1 ? params[1] : 1));
    }
    if (code != 0) {
      key = {0, code};
      known = true;
    }
    return length;
  }
  if (second == kEsc) {
    // ESC ESC: the first one is the Esc key on its own.
    key = {0x1B, scan::kEscape};
    known = true;
    return 1;
  }
  std::uint8_t alt = AltScan(second);
  if (alt != 0) {
    key = {0, alt};
    known = true;
    return 2;
  }
  // ESC before anything else: the Esc key, then that key.
  key = {0x1B, scan::kEscape};
  known = true;
  return 1;
}

void KeyDecoder::Plain(std::uint8_t byte, std::vector<BiosKey>& keys) {
  std::uint8_t code = 0;
  if (!utf8_.Feed(TerminalByteToPc(byte, DelKey::kBackspace), code)) return;
  if (code >= 0x20 && code < 0x7F) {
    keys.push_back({code, kAsciiScan[code - 0x20]});
  } else if (code == kBackspaceByte) {
    keys.push_back({kBackspaceByte, scan::kBackspace});
  } else if (code == kDelByte) {
    // The house typed as a character (U+2302): no key of its own, as a
    // character typed by its code on the numeric pad.
    keys.push_back({kDelByte, 0});
  } else if (code == '\r' || code == '\n') {
    keys.push_back({code, scan::kEnter});
  } else if (code == '\t') {
    keys.push_back({code, scan::kTab});
  } else if (code >= 0x01 && code <= 0x1A) {
    // Ctrl with a letter.
    keys.push_back({code, LetterScan(static_cast<char>('A' + code - 1))});
  } else if (code >= 0x80) {
    keys.push_back({code, 0});
  }
  // NUL (Ctrl-@) and the other controls have no key of their own here.
}

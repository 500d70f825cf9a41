/*
 * Measures, checks, decodes and encodes single UTF-8 characters. Utf8CharLength takes the length
 * from the lead byte, checks the continuation bytes, then decodes the value to reject forms that
 * the bytes alone let through. DecodeUtf8 checks nothing itself, so unchecked input has to go
 * through Utf8CharLength first.
 */
#include "formats/utf8.h"

std::size_t Utf8SequenceLength(std::uint8_t lead) {
  return lead < 0x80                    ? 1
         : lead >= 0xC2 && lead <= 0xDF ? 2
         : lead >= 0xE0 && lead <= 0xEF ? 3
         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                        : 0;
}

char32_t DecodeUtf8(std::string_view sequence) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(sequence[i]); };
  const std::size_t length = sequence.size();
  if (length == 1) return byte(0);
  // The mask keeps the lead byte's value bits, 1Fh, 0Fh or 07h for lengths 2 to 4. E2 82 AC gives
  // 2h, then 82h, then 20ACh.
  char32_t value = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

std::size_t Utf8CharLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  std::size_t length = Utf8SequenceLength(static_cast<std::uint8_t>(bytes[0]));
  if (length == 1) return 1;
  // A character cut short at the end also gives 0, just like a malformed one.
  if (length == 0 || bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsUtf8Continuation(static_cast<std::uint8_t>(bytes[i]))) return 0;
  }
  char32_t value = DecodeUtf8(bytes.substr(0, length));
  // Overlong two-byte forms need no test, as leads C0h and C1h already gave 0. F4 90 80 80 decodes
  // to 110000h and fails here.
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
      (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    return 0;
  }
  return length;
}

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

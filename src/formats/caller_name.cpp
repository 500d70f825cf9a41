#include "formats/caller_name.h"

#include <cstdint>

#include "formats/cp437.h"

namespace {

// The character that the well-formed sequence of `length` bytes holds.
char32_t DecodeUtf8(std::string_view bytes, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  if (length == 1) return byte(0);
  char32_t value = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

}  // namespace

std::size_t Utf8SequenceLength(std::uint8_t lead) {
  return lead < 0x80                    ? 1
         : lead >= 0xC2 && lead <= 0xDF ? 2
         : lead >= 0xE0 && lead <= 0xEF ? 3
         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                        : 0;
}

std::size_t Utf8CharLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  std::size_t length = Utf8SequenceLength(static_cast<std::uint8_t>(bytes[0]));
  if (length == 1) return 1;
  if (length == 0 || bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<std::uint8_t>(bytes[i]) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  char32_t value = DecodeUtf8(bytes, length);
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
      (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    return 0;
  }
  return length;
}

std::string NameToCp437(std::string_view name) {
  bool wide = false;
  for (std::string_view rest = name; !rest.empty();) {
    std::size_t length = Utf8CharLength(rest);
    if (length == 0) return std::string(name);
    wide = wide || length > 1;
    rest.remove_prefix(length);
  }
  if (!wide) return std::string(name);

  std::string out;
  for (std::string_view rest = name; !rest.empty();) {
    std::size_t length = Utf8CharLength(rest);
    char32_t character = DecodeUtf8(rest, length);
    rest.remove_prefix(length);
    if (length == 1) {
      out += static_cast<char>(character);
      continue;
    }
    int code = Cp437FromUnicode(character);
    out += code >= 0x20 && code != 0x7F ? static_cast<char>(code) : kNameStandIn;
  }
  return out;
}

// TextToInt against a reading of its grammar written here from scratch:
// leading spaces, an optional sign, then "$" and one to eight hexadecimal
// digits (a 32-bit pattern) or decimal digits within the signed 32-bit range,
// and nothing after. Both must agree on whether a text is a number and on its
// value; an invalid text gives 0 and an error position inside the text or
// just past it. Numbers IntToText writes read back as themselves.
//
// Input: the text (first 255 bytes); its first four bytes are also taken as
// a number for the round trip.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "door/state/door_session.h"
#include "door/state/text_helpers.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::int32_t> Reference(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i < text.size() && text[i] == '$') {
    ++i;
    std::size_t digits = text.size() - i;
    if (digits < 1 || digits > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
      int d = HexDigit(text[i]);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(d);
    }
    // The pattern's negation wraps like the machine's 32-bit arithmetic.
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
  }
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void Check(std::string_view text) {
  std::int32_t result = TextToInt(Text(text));
  std::int16_t valCode = doorSession.valCode;
  std::optional<std::int32_t> expected = Reference(text);
  if (expected.has_value()) {
    if (valCode != 0 || result != *expected) std::abort();
  } else {
    if (valCode == 0 || result != 0) std::abort();
    if (valCode < 1 || static_cast<std::size_t>(valCode) > text.size() + 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 255));
  Check(text);

  if (size >= 4) {
    std::int32_t number;
    std::memcpy(&number, data, sizeof number);
    std::string written(IntToText(number).View());
    if (TextToInt(Text(written)) != number || doorSession.valCode != 0) std::abort();
    Check(written);
    Check("  +" + written);
  }
  return 0;
}

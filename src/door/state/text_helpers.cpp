#include "door/state/text_helpers.h"

#include <string>

#include "door/state/door_session.h"
#include "platform/dos.h"

Text PadLeft(Text text, std::uint8_t width) {
  if (width > kMaxPadWidth) width = kMaxPadWidth;
  Text& work = doorSession.scratchText;
  work.SetLength(0);
  for (std::size_t i = text.Length(); i < width; ++i) work.Append(' ');
  work.Append(text.View());
  work.SetLength(width);
  return work;
}

Text PadRight(Text text, std::uint8_t width) {
  if (width > kMaxPadWidth) width = kMaxPadWidth;
  while (text.Length() < width) text.Append(' ');
  text.SetLength(width);
  return text;
}

Text UpperCase(Text text) {
  for (std::size_t i = 0; i < text.Length(); ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
  return text;
}

bool FileExists(Text fileName) {
  // A DOS name ends at its first NUL; a text holding one would name some
  // other file than the one asked about, so it names none.
  if (fileName.View().find('\0') != std::string_view::npos) return false;
  std::string name = fileName.Str();
  std::uint8_t attributes = 0;
  if (DosGetAttributes(name.c_str(), attributes) != dos_error::kOk) return false;
  return (attributes & (kAttrDirectory | kAttrVolume)) == 0;
}

Text IntToText(std::int32_t value) {
  // Worked in 64 bits so that the most negative value has a magnitude too.
  std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  Text& work = doorSession.scratchText;
  work.SetLength(0);
  if (value < 0) work.Append('-');
  while (count > 0) work.Append(digits[--count]);
  return work;
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The result of an invalid text: 0, with the position that stopped it.
std::int32_t Invalid(std::size_t position) {
  doorSession.valCode = static_cast<std::int16_t>(position);
  return 0;
}

}  // namespace

std::int32_t TextToInt(Text text) {
  const std::size_t length = text.Length();
  std::size_t pos = 1;  // 1-based position of the next character to read
  while (pos <= length && text.At(pos) == ' ') ++pos;
  bool negative = false;
  if (pos <= length && (text.At(pos) == '+' || text.At(pos) == '-')) {
    negative = text.At(pos) == '-';
    ++pos;
  }

  std::uint32_t magnitude = 0;
  if (pos <= length && text.At(pos) == '$') {
    ++pos;
    if (pos > length) return Invalid(pos);
    std::size_t digits = 0;
    for (; pos <= length; ++pos) {
      int digit = HexDigitValue(text.At(pos));
      if (digit < 0 || digits == 8) return Invalid(pos);
      magnitude = magnitude << 4 | static_cast<std::uint32_t>(digit);
      ++digits;
    }
  } else {
    if (pos > length) return Invalid(pos);
    // A negative text may reach one further than a positive one.
    const std::uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    for (; pos <= length; ++pos) {
      char c = text.At(pos);
      if (c < '0' || c > '9') return Invalid(pos);
      std::uint64_t next = std::uint64_t{magnitude} * 10 + static_cast<std::uint32_t>(c - '0');
      if (next > limit) return Invalid(pos);
      magnitude = static_cast<std::uint32_t>(next);
    }
  }

  doorSession.valCode = 0;
  // The magnitude is a 32-bit pattern; negating it wraps as the machine does,
  // so "-$FFFFFFFF" is 1 and "-2147483648" is the most negative value.
  if (negative) magnitude = 0u - magnitude;
  return static_cast<std::int32_t>(magnitude);
}

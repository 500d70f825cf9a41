#pragma once

// Small text operations shared by the door layer and the application: fixed
// width fields, upper-casing, a file-existence test and the conversions
// between signed 32-bit integers and decimal text. Texts are taken by value
// and returned as new texts of at most 255 characters. PadLeft and IntToText
// build their result in doorSession.scratchText; TextToInt leaves its error
// position in doorSession.valCode.

#include <cstdint>

#include "formats/counted_string.h"

// The widest field PadLeft and PadRight build; a larger width is taken as this.
inline constexpr std::uint8_t kMaxPadWidth = 50;

// Exactly width characters: the text right-aligned behind spaces, or its
// first width characters when it is longer.
Text PadLeft(Text text, std::uint8_t width);

// Exactly width characters: the text left-aligned before spaces, or its
// first width characters when it is longer.
Text PadRight(Text text, std::uint8_t width);

// The text with a to z made A to Z; every other character unchanged.
Text UpperCase(Text text);

// True when the name, used as it is, names an existing file that is neither a
// directory nor a volume label. Any failure of the query counts as false.
bool FileExists(Text fileName);

// Decimal digits with a leading "-" for negative values; 0 gives "0".
Text IntToText(std::int32_t value);

// The value of the whole text: leading spaces, an optional "+" or "-", then
// "$" and one to eight hexadecimal digits (a 32-bit pattern, so $FFFFFFFF is
// -1) or decimal digits within the signed 32-bit range, and nothing after.
// Sets doorSession.valCode to 0 when the text is valid; otherwise the result
// is 0 and valCode the 1-based position of the offending character (one past
// the last character when the text ends too early).
std::int32_t TextToInt(Text text);

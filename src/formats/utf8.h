#pragma once

// The rules of UTF-8, the encoding of today's terminals, in one place for
// everything that reads or writes it: names, typed rumours, terminal keys
// and the caller's line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The length of the UTF-8 sequence that `lead` begins (1 for ASCII), or 0
// for a byte that begins none (a continuation byte, C0h, C1h, F5h-FFh).
std::size_t Utf8SequenceLength(std::uint8_t lead);

// Whether a byte continues a sequence (10xxxxxx).
inline bool IsUtf8Continuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The number of bytes of the first UTF-8 character at the start of `bytes`
// when they begin with a well-formed one (1 for ASCII), else 0. Overlong
// forms, surrogates and values past U+10FFFF are not well-formed.
std::size_t Utf8CharLength(std::string_view bytes);

// The character that a well-formed sequence holds: `sequence` is exactly
// the Utf8CharLength bytes of one character.
char32_t DecodeUtf8(std::string_view sequence);

// Appends the UTF-8 of a character (at most U+10FFFF).
void AppendUtf8(char32_t character, std::string& out);

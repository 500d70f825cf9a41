#pragma once

// A caller's name as the node records hold it: code page 437. Names arrive
// as UTF-8 from today's terminals and from drop files that other packages
// write, or already in the code page from older ones.

#include <cstdint>
#include <string>
#include <string_view>

// The stand-in for a character that code page 437 cannot hold.
inline constexpr char kNameStandIn = '?';

// The name in code page 437. Text that is valid UTF-8 and has bytes above
// 7Fh is converted character by character, with kNameStandIn for each
// character that the code page lacks or holds only as a control glyph (so a
// name never carries ESC or BEL to a terminal). Anything else (plain ASCII,
// or bytes that are not valid UTF-8) is taken as code page 437 already and
// comes back as it is.
std::string NameToCp437(std::string_view name);

// The number of bytes of the first UTF-8 character at the start of `bytes`
// when they begin with a well-formed one (1 for ASCII), else 0.
std::size_t Utf8CharLength(std::string_view bytes);

// The length of the UTF-8 sequence that `lead` begins (1 for ASCII), or 0
// for a byte that begins none (a continuation byte, C0h, C1h, F5h-FFh).
std::size_t Utf8SequenceLength(std::uint8_t lead);

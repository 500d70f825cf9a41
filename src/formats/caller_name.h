#pragma once

// A caller's name as the node records hold it: code page 437. Names arrive
// as UTF-8 from today's terminals and from drop files that other packages
// write, or already in the code page from older ones.

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/utf8.h"

// The stand-in for a character that code page 437 cannot hold.
inline constexpr char kNameStandIn = '?';

// The name in code page 437. Text that is valid UTF-8 and has bytes above
// 7Fh is converted character by character, with kNameStandIn for each
// character that the code page lacks or holds only as a control glyph (so a
// name never carries ESC or BEL to a terminal). Anything else (plain ASCII,
// or bytes that are not valid UTF-8) is taken as code page 437 already and
// comes back as it is.
std::string NameToCp437(std::string_view name);

#pragma once

// The DOS text-file conventions that the door's run-time keeps and that the
// host's tools model: a text ends at the end-of-file mark 1Ah, and appending
// to a text file first cuts off a mark found in its last 128 bytes, and
// everything after it, so that an added line is not hidden behind the mark.

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t kEndOfFileMark = 0x1A;
inline constexpr std::size_t kAppendMarkWindow = 128;

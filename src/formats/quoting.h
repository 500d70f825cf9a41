#pragma once

// A text as the host's messages, record listings and log lines show it: in
// double quotes, with every byte outside printable ASCII written as \xHH, so
// that a caller's name cannot put a control character on the sysop's
// terminal.

#include <cstdint>
#include <string>
#include <string_view>

enum class Quoting : std::uint8_t {
  // For a reader: quotes and backslashes as they are ("C:\BBS").
  kForReading,
  // For a line that a program parses back: the quote and the backslash are
  // escaped as well, so a value can never end the quotes early.
  kForParsing,
};

std::string Quoted(std::string_view text, Quoting quoting = Quoting::kForReading);

// One byte as the quoted texts write it: "\x" and two upper-case hex digits.
std::string HexEscape(std::uint8_t byte);

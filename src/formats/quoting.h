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

// A message that may hold a user's words, safe for a terminal: control
// characters (below 20h, and 7Fh) written as \xHH, everything else, UTF-8
// included, as it is.
std::string WithoutControls(std::string_view text);

// One byte as the quoted texts write it: "\x" and two upper-case hex digits.
std::string HexEscape(std::uint8_t byte);

/*
 * Makes texts fit for messages and log lines by copying them byte by byte and sending the bytes
 * that may not appear as they are through HexEscape.
 */
#include "formats/quoting.h"

#include <cstdio>

std::string Quoted(std::string_view text, Quoting quoting) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool special = quoting == Quoting::kForParsing && (c == '"' || c == '\\');
    if (byte < 0x20 || byte >= 0x7F || special) {
      out += HexEscape(byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += HexEscape(byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string HexEscape(std::uint8_t byte) {
  // Four characters and the closing NUL fill the five bytes exactly: 1Bh gives "\x1B".
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  return escape;
}

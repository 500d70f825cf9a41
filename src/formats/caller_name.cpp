/*
 * Converts a name in two passes: the first proves that the whole text is valid UTF-8, and the
 * second relies on that to map each character.
 */
#include "formats/caller_name.h"

#include <cstdint>

#include "formats/cp437.h"

std::string NameToCp437(std::string_view name) {
  bool wide = false;
  for (std::string_view rest = name; !rest.empty();) {
    std::size_t length = Utf8CharLength(rest);
    if (length == 0) return std::string(name);
    wide = wide || length > 1;
    rest.remove_prefix(length);
  }
  if (!wide) return std::string(name);

  std::string out;
  for (std::string_view rest = name; !rest.empty();) {
    std::size_t length = Utf8CharLength(rest);
    char32_t character = DecodeUtf8(rest.substr(0, length));
    rest.remove_prefix(length);
    if (length == 1) {
      out += static_cast<char>(character);
      continue;
    }
    int code = Cp437FromUnicode(character);
    out += code >= 0x20 && code != 0x7F ? static_cast<char>(code) : kNameStandIn;
  }
  return out;
}

/*
 * Splits a drop file into lines and reads them strictly in order, with one running index that
 * picks both the line and its name for error messages. The first bad line ends the parse, and the
 * caller's info is written only after every line has passed.
 */
#include "formats/door32_sys.h"

#include <algorithm>
#include <vector>

#include "formats/caller_name.h"
#include "formats/text_fields.h"

namespace {

// The order must match the reads in ParseDoor32, and the number of entries is also the number of
// lines taken.
constexpr const char* kLineNames[] = {
    "comm type", "comm handle",    "baud rate",    "BBS name",  "user record", "real name",
    "alias",     "security level", "minutes left", "emulation", "node number",
};

}  // namespace

bool ParseDoor32(std::string_view text, Door32Info& info, std::string& error) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < std::size(kLineNames)) {
    // Without a final LF, end is npos: substr then takes the rest as the last line, and text
    // becomes empty.
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }

  Door32Info result;
  std::size_t index = 0;
  std::string problem;
  // Reports the line at the current index, so each index increment must come after the checks of
  // its field. It returns false so that callers can return its result directly.
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(index + 1) + " (" + kLineNames[index] + "): " + what;
    return false;
  };
  auto number = [&](long min, long max, long& value) {
    if (index >= lines.size()) return fail("missing");
    if (!ParseWholeNumber(lines[index], min, max, value, problem)) return fail(problem);
    return true;
  };
  auto textLine = [&](std::string& value) {
    if (index >= lines.size()) return fail("missing");
    value = std::string(lines[index]);
    return true;
  };

  long value = 0;
  if (!number(kDoor32Local, kDoor32Telnet, value)) return false;
  result.commType = static_cast<int>(value);
  ++index;
  if (!number(0, 1L << 30, value)) return false;
  result.handle = static_cast<int>(value);
  ++index;
  if (!number(0, 2147483647L, value)) return false;
  result.baudRate = static_cast<std::int32_t>(value);
  ++index;
  if (!textLine(result.bbsName)) return false;
  ++index;
  if (!number(0, 2147483647L, result.userRecord)) return false;
  ++index;
  if (!textLine(result.realName)) return false;
  ++index;
  if (!textLine(result.alias)) return false;
  if (result.realName.empty() && result.alias.empty())
    return fail("no name on this line or the one before");
  result.realName = NameToCp437(result.realName);
  result.alias = NameToCp437(result.alias);
  ++index;
  if (!number(0, 65535, value)) return false;
  // Capped before the cast, which would otherwise wrap: 300 becomes 255, not 44.
  result.securityLevel = static_cast<std::uint8_t>(std::min(value, 255L));
  ++index;
  // Enough for a year; more would not fit the door's count of seconds.
  if (!number(0, 525600, result.minutesLeft)) return false;
  ++index;
  if (!number(0, 255, value)) return false;
  result.emulation = static_cast<int>(value);
  ++index;
  if (!number(kDoor32FirstNode, kDoor32LastNode, value)) return false;
  result.node = static_cast<int>(value);

  info = result;
  return true;
}

#include "bbs/settings/host_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "bbs/settings/option_parsers.h"
#include "formats/caller_name.h"
#include "formats/cp437.h"
#include "formats/node_records.h"
#include "formats/quoting.h"
#include "formats/utf8.h"

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

struct ByteSetting {
  const char* name;
  std::uint8_t HostSettings::*field;
  long min;
  long max;
};

constexpr ByteSetting kByteSettings[] = {
    {"statusFg", &HostSettings::statusFg, 0, 15},
    {"statusBg", &HostSettings::statusBg, 0, 7},
    {"statusPagedFg", &HostSettings::statusPagedFg, 0, 15},
    {"localNoColour", &HostSettings::localNoColour, 0, 1},
    {"pageLength", &HostSettings::pageLength, 1, 255},
    {"securityLevel", &HostSettings::securityLevel, 0, 255},
    {"statusLineOn", &HostSettings::statusLineOn, 0, 1},
    {"captureOn", &HostSettings::captureOn, 0, 1},
};

// The BBS's name is shown to every caller: no byte of it may move a cursor,
// ring or start an escape sequence. A name written in UTF-8 is kept in code
// page 437, as the host's texts are.
bool ParseBbsName(std::string_view value, std::string& name, std::string& error) {
  for (char c : value) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "%02Xh", byte);
      error = std::string("the BBS's name may not hold control characters (") + code + ")";
      return false;
    }
  }
  std::string converted = NameToCp437(value);
  if (converted.size() > kBbsNameMax) {
    error = "the BBS's name holds at most " + std::to_string(kBbsNameMax) +
            " characters, this one has " + std::to_string(converted.size());
    return false;
  }
  name = std::move(converted);
  return true;
}

// A macro as the code page 437 that the node record holds: text in UTF-8
// is converted, and a character that the code page lacks refused; other
// text is taken as code page 437 already, as the BBS's name is.
bool MacroToCp437(std::string_view value, std::string& macro, std::string& error) {
  bool utf8 = true, high = false;
  for (std::string_view rest = value; utf8 && !rest.empty();) {
    std::size_t length = Utf8CharLength(rest);
    utf8 = length != 0;
    high = high || length > 1;
    rest.remove_prefix(length);
  }
  if (!utf8 || !high) {
    macro = std::string(value);
    return true;
  }
  return Cp437FromUtf8(value, macro, error);
}

bool ApplySetting(std::string_view key, std::string_view value, HostSettings& settings,
                  std::string& error) {
  if (key == "bbsName") return ParseBbsName(value, settings.bbsName, error);
  if (key == "addressRules") {
    if (value.empty()) {
      error = "addressRules wants a file";
      return false;
    }
    settings.addressRulesFile = std::filesystem::path(value);
    return true;
  }
  if (key == "greeting" || key == "nodesFull") {
    if (value.empty()) {
      error = std::string(key) + " wants a file";
      return false;
    }
    BoardTextFile& file = key == "greeting" ? settings.greeting : settings.nodesFull;
    file = {std::filesystem::path(value), true};
    return true;
  }
  if (key == "callsPerAddressPerMinute") {
    return ParseWholeNumber(value, 0, kCallsPerMinuteMax, settings.callsPerAddressPerMinute, error);
  }
  if (key == "lockSeconds") {
    return ParseWholeNumber(value, 1, kLockSecondsMax, settings.lockSeconds, error);
  }
  for (const ByteSetting& setting : kByteSettings) {
    if (key != setting.name) continue;
    long number = 0;
    if (!ParseWholeNumber(value, setting.min, setting.max, number, error)) return false;
    settings.*setting.field = static_cast<std::uint8_t>(number);
    return true;
  }
  constexpr std::string_view kMacro = "sysopMacro";
  if (key.starts_with(kMacro)) {
    long k = 0;
    std::string ignored;
    if (ParseNumber(key.substr(kMacro.size()), 1, 20, k, ignored) &&
        key.substr(kMacro.size()).front() != '0') {
      std::string macro;
      if (!MacroToCp437(value, macro, error)) return false;
      if (macro.size() > HostNodeConfig::kSysopMacroMax) {
        error = "a macro holds at most " + std::to_string(HostNodeConfig::kSysopMacroMax) +
                " characters, this one has " + std::to_string(macro.size());
        return false;
      }
      settings.sysopMacros[static_cast<std::size_t>(k - 1)] = std::move(macro);
      return true;
    }
  }
  error = "unknown setting \"" + std::string(key) + "\"";
  return false;
}

// The value after "=": up to a comment, a "#" that starts the value or
// follows a blank, or the text between double quotes, which keeps blanks
// and "#" alike; after the closing quote only a comment may follow.
bool ValueOf(std::string_view text, std::string_view& value, std::string& problem) {
  text = Trim(text);
  if (text.starts_with('"')) {
    std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos) {
      problem = "the value's double quote is not closed";
      return false;
    }
    std::string_view after = Trim(text.substr(close + 1));
    if (!after.empty() && !after.starts_with('#')) {
      problem = "\"" + std::string(after) + "\" after the closing double quote";
      return false;
    }
    value = text.substr(1, close - 1);
    return true;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
      text = Trim(text.substr(0, i));
      break;
    }
  }
  value = text;
  return true;
}

}  // namespace

bool ParseHostSettings(std::string_view text, std::string_view name, HostSettings& settings,
                       std::string& error) {
  HostSettings result = settings;
  int lineNumber = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;

    std::string problem;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problem = "expected NAME = VALUE";
    } else {
      std::string_view key = Trim(line.substr(0, equals));
      std::string_view value;
      if (ValueOf(line.substr(equals + 1), value, problem)) {
        ApplySetting(key, value, result, problem);
      }
      // The setting is named, unless the problem already names it.
      if (!problem.empty() && !key.empty() && problem.find(key) == std::string::npos) {
        problem = std::string(key) + ": " + problem;
      }
    }
    if (!problem.empty()) {
      // The problem quotes the line: its control characters stay off the terminal.
      error = std::string(name) + " line " + std::to_string(lineNumber) + ": " +
              WithoutControls(problem);
      return false;
    }
  }
  settings = result;
  return true;
}

bool ReadSettingsText(const std::filesystem::path& file, std::string& text, std::string& error) {
  // A directory opens as a stream and reads as nothing, which would pass for
  // an empty file.
  std::error_code ignored;
  if (std::filesystem::is_directory(file, ignored)) {
    error = "cannot read " + file.string() + ": it is a directory";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream whole;
  whole << in.rdbuf();
  if (in.bad()) {
    error = "cannot read " + file.string();
    return false;
  }
  text = whole.str();
  return true;
}

bool LoadHostSettings(const std::filesystem::path& file, HostSettings& settings,
                      std::string& error) {
  std::string text;
  HostSettings result = settings;
  if (!ReadSettingsText(file, text, error) ||
      !ParseHostSettings(text, file.string(), result, error)) {
    return false;
  }
  // A relative rules file is found beside the settings, wherever serve was
  // started from, as the service's files are.
  std::filesystem::path beside = file.parent_path();
  if (result.addressRulesFile.empty()) {
    std::error_code ignored;
    std::filesystem::path fallback = beside / kDefaultAddressRulesName;
    if (std::filesystem::exists(fallback, ignored)) result.addressRulesFile = fallback;
  } else if (result.addressRulesFile.is_relative()) {
    result.addressRulesFile = beside / result.addressRulesFile;
  }
  // The board's texts are read at each call, so the default ones are kept
  // whether they are there now or not: a greeting.txt written later is shown
  // to the next caller.
  const std::pair<BoardTextFile*, std::string_view> texts[] = {
      {&result.greeting, kDefaultGreetingName},
      {&result.nodesFull, kDefaultNodesFullName},
  };
  for (const auto& [text, fallback] : texts) {
    if (!text->named) {
      *text = {beside / fallback, false};
    } else if (text->path.is_relative()) {
      text->path = beside / text->path;
    }
  }
  settings = std::move(result);
  return true;
}

bool LoadSettingsAddressRules(HostSettings& settings, std::string& error) {
  if (settings.addressRulesFile.empty()) return true;
  return LoadAddressRules(settings.addressRulesFile, settings.addressRules, error);
}

std::string BoardName(const HostSettings& settings) {
  return settings.bbsName.empty() ? std::string(kDefaultBbsName) : settings.bbsName;
}

std::string BoardNameUtf8(const HostSettings& settings) {
  std::string name;
  AppendCp437AsUtf8(BoardName(settings), name);
  return name;
}

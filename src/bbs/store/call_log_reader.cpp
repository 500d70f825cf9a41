#include "bbs/store/call_log_reader.h"

#include <array>
#include <cctype>
#include <optional>

#include "formats/text_fields.h"

namespace {

// Digits at `at` of exactly `width`, as a number; false when any is not a digit.
bool FixedDigits(std::string_view text, std::size_t at, std::size_t width, int& value) {
  if (at + width > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// A log word: printable ASCII without blanks, quotes or backslashes, so that
// what the figures show of it cannot drive a terminal or break a JSON string.
bool IsLogWord(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c <= ' ' || c > '~' || c == '"' || c == '\\') return false;
  }
  return true;
}

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Whether the text at `at` is " key=" (a field's start) or the line's end:
// the closing quote of a name is followed by one of them. A line of the
// time before quotes in names were escaped may hold a bare quote inside the
// name; this tells it from the closing one.
bool FieldOrEndFollows(std::string_view line, std::size_t at) {
  if (at == line.size()) return true;
  if (line[at] != ' ') return false;
  std::size_t key = at + 1;
  std::size_t i = key;
  while (i < line.size() && std::islower(static_cast<unsigned char>(line[i])) != 0) ++i;
  return i > key && i < line.size() && line[i] == '=';
}

// The name's quoted value from the opening quote at `at`; `at` is left
// after the closing quote. \xHH escapes are undone; a backslash that starts
// no escape is a backslash, as older lines wrote it.
bool ReadQuoted(std::string_view line, std::size_t& at, std::string& text, std::string& problem) {
  text.clear();
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"' && FieldOrEndFollows(line, i + 1)) {
      at = i + 1;
      return true;
    }
    if (c == '\\' && i + 3 < line.size() && line[i + 1] == 'x' && IsHexDigit(line[i + 2]) &&
        IsHexDigit(line[i + 3])) {
      text += static_cast<char>(HexValue(line[i + 2]) * 16 + HexValue(line[i + 3]));
      i += 3;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      problem = "a control character in the name";
      return false;
    }
    text += c;
  }
  problem = "the name's quotes are not closed";
  return false;
}

struct Fields {
  std::optional<std::string_view> node, from, runs, door, end, used, via, started;
  std::optional<std::string> name;
};

std::optional<std::string_view>* Slot(Fields& fields, std::string_view key) {
  if (key == "node") return &fields.node;
  if (key == "from") return &fields.from;
  if (key == "runs") return &fields.runs;
  if (key == "door") return &fields.door;
  if (key == "end") return &fields.end;
  if (key == "used") return &fields.used;
  if (key == "via") return &fields.via;
  if (key == "started") return &fields.started;
  return nullptr;
}

// Splits the fields after the leading time: " key=value" each, the name's
// value in quotes.
bool SplitFields(std::string_view line, std::size_t at, Fields& fields, std::string& problem) {
  while (at < line.size()) {
    if (line[at] != ' ') {
      problem = "fields are not separated by a blank";
      return false;
    }
    ++at;
    std::size_t equals = line.find('=', at);
    std::size_t blank = line.find(' ', at);
    if (equals == std::string_view::npos || (blank != std::string_view::npos && blank < equals)) {
      std::string_view word = line.substr(at, blank == std::string_view::npos ? blank : blank - at);
      problem = "\"" + std::string(word.substr(0, 40)) + "\" is not a key=value field";
      return false;
    }
    std::string_view key = line.substr(at, equals - at);
    at = equals + 1;
    if (key == "name") {
      if (fields.name) {
        problem = "name= is given twice";
        return false;
      }
      if (at >= line.size() || line[at] != '"') {
        problem = "the name is not in quotes";
        return false;
      }
      std::string name;
      if (!ReadQuoted(line, at, name, problem)) return false;
      fields.name = std::move(name);
      continue;
    }
    std::size_t valueEnd = line.find(' ', at);
    if (valueEnd == std::string_view::npos) valueEnd = line.size();
    std::string_view value = line.substr(at, valueEnd - at);
    at = valueEnd;
    std::optional<std::string_view>* slot = Slot(fields, key);
    if (slot == nullptr) continue;  // a field of a newer line
    if (slot->has_value()) {
      problem = std::string(key) + "= is given twice";
      return false;
    }
    *slot = value;
  }
  return true;
}

bool Require(const std::optional<std::string_view>& field, const char* key, std::string& problem) {
  if (field) return true;
  problem = std::string("no ") + key + "= field";
  return false;
}

bool NumberField(std::string_view value, const char* key, long max, long& number,
                 std::string& problem) {
  if (ParseWholeNumber(value, 0, max, number, problem)) return true;
  problem = std::string(key) + "=: " + problem;
  return false;
}

bool WordField(std::string_view value, const char* key, std::string& word, std::string& problem) {
  if (!IsLogWord(value)) {
    problem = std::string(key) + "= is not a word";
    return false;
  }
  word = value;
  return true;
}

}  // namespace

bool ParseLogTime(std::string_view text, ZoneForBareTimes bare, std::time_t& when,
                  bool& hadOffset) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (text.size() < 19 || !FixedDigits(text, 0, 4, year) || text[4] != '-' ||
      !FixedDigits(text, 5, 2, month) || text[7] != '-' || !FixedDigits(text, 8, 2, day) ||
      text[10] != 'T' || !FixedDigits(text, 11, 2, hour) || text[13] != ':' ||
      !FixedDigits(text, 14, 2, minute) || text[16] != ':' || !FixedDigits(text, 17, 2, second)) {
    return false;
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  std::string_view zone = text.substr(19);
  long offsetSeconds = 0;
  if (zone == "Z") {
    hadOffset = true;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int offsetHours = 0, offsetMinutes = 0;
    if (!FixedDigits(zone, 1, 2, offsetHours) || !FixedDigits(zone, 4, 2, offsetMinutes) ||
        offsetHours > 23 || offsetMinutes > 59) {
      return false;
    }
    offsetSeconds = (offsetHours * 60L + offsetMinutes) * 60L * (zone[0] == '-' ? -1 : 1);
    hadOffset = true;
  } else if (zone.empty()) {
    hadOffset = false;
  } else {
    return false;
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  if (!hadOffset && bare == ZoneForBareTimes::kLocal) {
    // The zone's own rules decide summer time; a time that a change of the
    // clocks skipped comes out an hour on, as mktime moves it.
    fields.tm_isdst = -1;
    when = std::mktime(&fields);
    return when != static_cast<std::time_t>(-1);
  }
  when = timegm(&fields) - offsetSeconds;
  return true;
}

bool ParseCallLogLine(std::string_view line, LoggedCall& call, std::string& problem) {
  std::size_t blank = line.find(' ');
  std::string_view lead = line.substr(0, blank);
  std::time_t when = 0;
  bool hadOffset = false;
  if (blank == std::string_view::npos ||
      !ParseLogTime(lead, ZoneForBareTimes::kUtc, when, hadOffset)) {
    problem = "the line does not start with a time";
    return false;
  }
  Fields fields;
  if (!SplitFields(line, blank, fields, problem)) return false;
  if (!Require(fields.node, "node", problem) || !Require(fields.from, "from", problem) ||
      !Require(fields.runs, "runs", problem) || !Require(fields.door, "door", problem) ||
      !Require(fields.end, "end", problem) || !Require(fields.used, "used", problem)) {
    return false;
  }
  if (!fields.name) {
    problem = "no name= field";
    return false;
  }

  LoggedCall result;
  result.name = std::move(*fields.name);
  long number = 0;
  if (*fields.node != "-") {
    if (!NumberField(*fields.node, "node", 65535, number, problem)) return false;
    if (number == 0) {
      problem = "node=0 is not a node";
      return false;
    }
    result.node = static_cast<int>(number);
  }
  if (!WordField(*fields.from, "from", result.peer, problem)) return false;
  if (!NumberField(*fields.runs, "runs", 1000000, number, problem)) return false;
  result.doorRuns = static_cast<int>(number);
  if (!WordField(*fields.door, "door", result.doorEnd, problem)) return false;
  if (!WordField(*fields.end, "end", result.callEnd, problem)) return false;
  std::string_view used = *fields.used;
  if (!used.ends_with('s')) {
    problem = "used= is not a number of seconds";
    return false;
  }
  if (!NumberField(used.substr(0, used.size() - 1), "used", 0x7fffffffL, result.secondsUsed,
                   problem)) {
    return false;
  }
  result.via = "telnet";
  if (fields.via && !WordField(*fields.via, "via", result.via, problem)) return false;

  if (fields.started) {
    // Today's line: the end leads, both times in UTC with their offset.
    if (!ParseLogTime(*fields.started, ZoneForBareTimes::kUtc, result.started, hadOffset)) {
      problem = "started= is not a time";
      return false;
    }
    result.ended = when;
  } else {
    // The older line: the start leads, in local time.
    if (!ParseLogTime(lead, ZoneForBareTimes::kLocal, result.started, hadOffset)) {
      problem = "the line does not start with a time";
      return false;
    }
    result.ended = result.started + result.secondsUsed;
  }
  call = std::move(result);
  return true;
}

void ReadCallLog(std::istream& in, const std::function<void(const LoggedCall&)>& take,
                 CallLogReadCount& count) {
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    LoggedCall call;
    std::string problem;
    if (!ParseCallLogLine(line, call, problem)) {
      if (count.malformed++ == 0) {
        count.firstMalformedLine = number;
        count.firstProblem = problem;
      }
      continue;
    }
    ++count.calls;
    take(call);
  }
}

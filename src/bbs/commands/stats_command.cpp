// doorhost stats: reads the call log back (call_log_reader.h) and sums it up
// for the sysop: calls per day and transport, the median and longest call,
// how calls ended, and the hours callers come.

#include "bbs/commands/stats_command.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/settings/command_line.h"
#include "bbs/store/call_log_reader.h"
#include "formats/cp437.h"
#include "formats/quoting.h"

namespace {

// Turns the options into a zone, a period and a list of logs, gathers the matching calls into one
// Figures value, and renders that value as text or JSON. StatsCommand drives it: ReadLogs passes
// each parsed call to Count, which filters it and updates the running totals. The zone has to be
// in Figures before a date is parsed or a call counted, because both depend on it. TextFigures and
// JsonFigures only read the finished totals, sharing Median and BusiestHour. A Failure thrown on
// the way ends the command before either of them runs.
constexpr const char* kUsage =
    "usage: doorhost stats [--log FILE]... [OPTION ...]\n"
    "  --log FILE     a log to read (again for more; - for standard input)\n"
    "  --since DATE   only calls that ended at or after DATE\n"
    "  --until DATE   only calls that ended before DATE (a date alone: its whole day)\n"
    "  --local        days, hours and times without an offset in local time, not UTC\n"
    "  --json         one JSON object in place of the text\n"
    "  -h, --help     this text\n"
    "\n"
    "Reads serve's call log (the files in the order given, - for standard input;\n"
    "standard input when no --log is given) and prints, for the calls that ended in\n"
    "the period: calls per day and per transport, the median and the longest call,\n"
    "how the calls ended (the log's end= words), and calls by hour of the day.\n"
    "A day or an hour is that of the call's start; both are UTC, or local with\n"
    "--local. DATE is YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS with an offset (+01:00, Z)\n"
    "or without one (UTC, or local with --local); --until takes a date's whole day.\n"
    "Both forms of the log's line are read: today's, led by the call's end in UTC,\n"
    "and the older one led by its start in local time. Lines that are not a call's\n"
    "are skipped and counted on standard error. Compressed rotated logs: zcat them\n"
    "into --log -.\n"
    "Exit code: 0 figures printed, 1 no call matched (the empty figures are still\n"
    "printed), 2 a bad option or a log that cannot be read.\n";

// The widest a table of the text figures may be.
constexpr std::size_t kColumns = 80;
// The most of a caller's name that the text shows.
constexpr std::size_t kNameShown = 30;

// Thrown by ParseDate, ReadLogs and StatsCommand itself, and caught in StatsCommand, which adds
// the "doorhost stats: " prefix and the newline; messages carry neither. It has no base class, so
// a handler for std::exception would not catch it.
struct Failure {
  std::string message;
};

// A half-open range on the call's end: two periods that meet at the same instant share no call. An
// unset side sets no limit.
struct Period {
  std::optional<std::time_t> since;  // calls that ended at or after it
  std::optional<std::time_t> until;  // calls that ended before it
};

struct DayFigures {
  long calls = 0;
  std::map<std::string, long> byVia;
};

// Count adds each call it accepts once to every breakdown, so the hours, the ends, the transports
// and the day totals each sum to calls, and lengths has calls entries. The first and last end mean
// nothing while calls is 0, and longest is set exactly when calls is above 0.
struct Figures {
  ZoneForBareTimes zone = ZoneForBareTimes::kUtc;
  long calls = 0;
  long skippedLines = 0;  // lines of the logs that were not a call's
  std::time_t firstEnd = 0;
  std::time_t lastEnd = 0;
  std::map<std::string, DayFigures> days;  // "YYYY-MM-DD": sorted by day
  std::map<std::string, long> byVia;
  std::map<std::string, long> ends;
  std::array<long, 24> hours{};
  std::vector<long> lengths;
  std::optional<LoggedCall> longest;
};

std::tm InZone(std::time_t when, ZoneForBareTimes zone) {
  std::tm fields{};
  if (zone == ZoneForBareTimes::kLocal) {
    localtime_r(&when, &fields);
  } else {
    gmtime_r(&when, &fields);
  }
  return fields;
}

// The result has to fit 64 bytes with its terminator, as strftime leaves the buffer's contents
// undefined otherwise. The longest format used here, a full time with its offset, gives 24
// characters.
std::string Formatted(std::time_t when, ZoneForBareTimes zone, const char* format) {
  std::tm fields = InZone(when, zone);
  char text[64] = "";
  std::strftime(text, sizeof text, format, &fields);
  return text;
}

// A time with its offset, as the log writes it: "2026-12-31T15:09:42+00:00".
std::string IsoTime(std::time_t when, ZoneForBareTimes zone) {
  std::string text = Formatted(when, zone, "%Y-%m-%dT%H:%M:%S%z");
  // strftime's %z gives the offset without a colon, so "+0100" becomes "+01:00" by an insertion
  // before the last two digits.
  if (text.size() >= 5) text.insert(text.size() - 2, ":");
  return text;
}

const char* ZoneName(ZoneForBareTimes zone) {
  return zone == ZoneForBareTimes::kLocal ? "local time" : "UTC";
}

// --since and --until: a day (its midnight; with `wholeDay`, the next one's)
// or a time.
std::time_t ParseDate(const std::string& text, const char* option, ZoneForBareTimes zone,
                      bool wholeDay) {
  std::time_t when = 0;
  bool hadOffset = false;
  // Ten characters can only be a bare date here, so a midnight is appended to reuse the log's own
  // time parser. It is read as UTC first, whatever the zone, so that the date's digits come back
  // unchanged when formatted in UTC below.
  if (text.size() == 10 &&
      ParseLogTime(text + "T00:00:00", ZoneForBareTimes::kUtc, when, hadOffset)) {
    // Added while the value is still in UTC, where a day is always 24 hours; a local day can be 23
    // or 25 when the clocks change. For --until 2026-12-31 the digits become 2027-01-01T00:00:00,
    // which is then read in the chosen zone.
    if (wholeDay) when += 24 * 60 * 60;
    // The day's midnight in the chosen zone, found from the date's own digits.
    std::string day = Formatted(when, ZoneForBareTimes::kUtc, "%Y-%m-%dT00:00:00");
    ParseLogTime(day, zone, when, hadOffset);
    return when;
  }
  // A full time is taken as it stands: wholeDay has no effect on it, and the zone is for text
  // without an offset of its own.
  if (ParseLogTime(text, zone, when, hadOffset)) return when;
  throw Failure{std::string(option) + ": " + Quoted(text) +
                " is not a date (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM:SS, with or without "
                "an offset)"};
}

void Count(const LoggedCall& call, const Period& period, Figures& figures) {
  // The period tests the end, while the day and the hour below come from the start. With --since
  // 2026-05-02, a call from 23:50 on the 1st to 00:10 on the 2nd is counted, under 2026-05-01 and
  // hour 23.
  if (period.since && call.ended < *period.since) return;
  if (period.until && call.ended >= *period.until) return;
  // The test for calls being 0 lets the first accepted call set both ends of the range, so these
  // two lines must stay above the increment. Logs may come in any order, hence a minimum and a
  // maximum instead of the first and last call read.
  if (figures.calls == 0 || call.ended < figures.firstEnd) figures.firstEnd = call.ended;
  if (figures.calls == 0 || call.ended > figures.lastEnd) figures.lastEnd = call.ended;
  ++figures.calls;
  // Indexing creates the day at its first call, so days without calls have no entry and no row in
  // the output.
  DayFigures& day = figures.days[Formatted(call.started, figures.zone, "%Y-%m-%d")];
  ++day.calls;
  ++day.byVia[call.via];
  ++figures.byVia[call.via];
  ++figures.ends[call.callEnd];
  ++figures.hours[static_cast<std::size_t>(InZone(call.started, figures.zone).tm_hour)];
  figures.lengths.push_back(call.secondsUsed);
  // Strictly longer, so of several calls with the same length the one read first is kept.
  if (!figures.longest || call.secondsUsed > figures.longest->secondsUsed) {
    figures.longest = call;
  }
}

// The middle length; of an even count, the mean of the two middle ones,
// rounded down.
std::optional<long> Median(std::vector<long> lengths) {
  if (lengths.empty()) return std::nullopt;
  std::size_t middle = lengths.size() / 2;
  // Takes the vector by value because this reorders it. It puts the element that sorting would
  // place at middle there, with nothing larger before it, without a full sort.
  std::nth_element(lengths.begin(), lengths.begin() + static_cast<long>(middle), lengths.end());
  long upper = lengths[middle];
  if (lengths.size() % 2 == 1) return upper;
  // The lower of the two middle values is the largest of the front part. For 10, 40, 20, 35 the
  // upper is 35 and the lower 20, which gives 20 + 15 / 2 = 27. Adding half the difference avoids
  // a sum that could overflow.
  long lower = *std::max_element(lengths.begin(), lengths.begin() + static_cast<long>(middle));
  return lower + (upper - lower) / 2;
}

std::optional<int> BusiestHour(const Figures& figures) {
  if (figures.calls == 0) return std::nullopt;
  // max_element returns the first of equal maxima, so a tie goes to the earliest hour. Without the
  // check above, an empty log would report hour 0 as the busiest.
  auto most = std::max_element(figures.hours.begin(), figures.hours.end());
  return static_cast<int>(most - figures.hours.begin());
}

// Each log file's calls, in the order given. A file that cannot be read
// stops the whole read, so that figures are never printed from part of what
// the sysop asked for.
void ReadLogs(const std::vector<std::string>& logs, const Period& period, Figures& figures) {
  // One count is shared by all the logs, so the number of skipped lines is a total over them.
  CallLogReadCount count;
  std::string firstPlace;
  auto take = [&](const LoggedCall& call) { Count(call, period, figures); };
  for (const std::string& log : logs) {
    long malformedBefore = count.malformed;
    std::string place = log == "-" ? "standard input" : log;
    if (log == "-") {
      ReadCallLog(std::cin, take, count);
      if (std::cin.bad()) throw Failure{"cannot read standard input"};
    } else {
      std::error_code error;
      // Checked apart because opening a directory for reading can succeed on Linux and fail only
      // at the first read. The error_code form does not throw, so a missing file gives false here
      // and is reported by the open below.
      if (std::filesystem::is_directory(log, error)) throw Failure{log + " is a directory"};
      std::ifstream in(log, std::ios::binary);
      if (!in) throw Failure{"cannot read " + log + ": " + std::strerror(errno)};
      char magic[2] = {};
      in.read(magic, 2);
      // The two bytes that start a gzip file. Without this test a compressed log would be read as
      // lines of text.
      if (in.gcount() == 2 && magic[0] == '\x1f' && magic[1] == '\x8b') {
        throw Failure{log + " is compressed: zcat " + log + " | doorhost stats --log -"};
      }
      // A file shorter than two bytes leaves the stream failed, and seekg does nothing on a failed
      // stream. The seek is needed because the two bytes tested belong to the log's first line.
      in.clear();
      in.seekg(0);
      ReadCallLog(in, take, count);
      if (in.bad()) throw Failure{"cannot read " + log};
    }
    // Holds only for the log during which the shared count left 0, which is the one with the first
    // skipped line. With 0, 2 and 1 such lines in three logs, the second is named and the total is
    // 3.
    if (malformedBefore == 0 && count.malformed > 0) firstPlace = place;
  }
  figures.skippedLines = count.malformed;
  if (count.malformed > 0) {
    // The problem may quote the line: escaped, so that it cannot drive the terminal.
    std::string problem = Quoted(count.firstProblem);
    std::fprintf(
        stderr, "doorhost stats: %ld line%s skipped as not a call's (the first: %s line %ld: %s)\n",
        count.malformed, count.malformed == 1 ? "" : "s", firstPlace.c_str(),
        count.firstMalformedLine, problem.substr(1, problem.size() - 2).c_str());
  }
}

// --- The text figures ---

std::string Duration(long seconds) {
  char text[48];
  // Each unit is what remains after the larger ones. 3725 seconds give "1h 02m 05s"; 93784 give
  // "1d 02h 03m", as the seconds are dropped once there are days.
  long days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60,
       rest = seconds % 60;
  if (days > 0) {
    std::snprintf(text, sizeof text, "%ldd %02ldh %02ldm", days, hours, minutes);
  } else if (hours > 0) {
    std::snprintf(text, sizeof text, "%ldh %02ldm %02lds", hours, minutes, rest);
  } else if (minutes > 0) {
    std::snprintf(text, sizeof text, "%ldm %02lds", minutes, rest);
  } else {
    std::snprintf(text, sizeof text, "%lds", rest);
  }
  return text;
}

// A caller's name for a UTF-8 terminal: its code page 437 characters, control
// bytes as \xHH, at most kNameShown of them.
std::string ShownName(std::string_view name) {
  std::string out;
  // Code page 437 has one byte a character, so this cut cannot split one. It is made before the
  // conversion, since in UTF-8 the same character may take several bytes.
  std::string_view shown = name.substr(0, kNameShown);
  for (char c : shown) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as below 0x20
    // and be escaped as control bytes.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += HexEscape(byte);
    } else {
      AppendCp437AsUtf8(std::string_view(&c, 1), out);
    }
  }
  if (name.size() > kNameShown) out += "...";
  return out;
}

// What each end= word means, for the words this host writes or will.
const char* EndMeaning(std::string_view word) {
  static constexpr std::pair<std::string_view, const char*> kMeanings[] = {
      {"hangup", "hung up at the host menu"},
      {"caller-gone", "the connection went"},
      {"time-up", "the call's time ran out"},
      {"ended-by-door", "the door ended the session"},
      {"idle", "idle at the host's prompts"},
      {"login-timeout", "no name in the log-in's time"},
      {"no-name", "no name given"},
      {"no-node", "every node busy (full)"},
      {"shutdown", "the host was stopped"},
      {"kicked", "put off by the sysop"},
      {"share-lost", "the BBS directory could not be reached"},
      {"denied", "turned away by the address rules"},
      {"too-many-calls", "turned away by the calls-per-minute limit"},
  };
  for (const auto& [known, meaning] : kMeanings) {
    if (known == word) return meaning;
  }
  // A word not in the table is no error: EndTable then prints the word and its count without a
  // meaning.
  return "";
}

// The transports as the day table's columns; when they would not fit in 80
// columns, the least used ones are summed as "other".
std::vector<std::string> ViaColumns(const Figures& figures, std::size_t width,
                                    std::size_t firstWidth) {
  std::vector<std::pair<long, std::string>> byUse;
  // Counts are negated so that the plain ascending sort puts the most used transport first, and
  // equal counts in order of name.
  for (const auto& [via, calls] : figures.byVia) byUse.emplace_back(-calls, via);
  std::sort(byUse.begin(), byUse.end());
  // The day column, one column a transport, and the total.
  std::size_t fit = (kColumns - firstWidth) / width - 1;
  std::vector<std::string> columns;
  for (const auto& [negativeCalls, via] : byUse) columns.push_back(via);
  // With cells of 8 and a day column of 10, fit is 70 / 8 - 1 = 7. Seven transports are all named;
  // nine become the six most used and one "other" column. An empty string marks that column for
  // DayTable and ViaCount.
  if (columns.size() > fit) {
    columns.resize(fit - 1);
    columns.emplace_back();  // the "other" column
  }
  return columns;
}

std::string Cell(const std::string& text, std::size_t width) {
  // Keeps at least one leading space, so neighbouring cells never run together. In a width of 8,
  // "abcdefghij" becomes " abcdef~". The width must be at least 2, or the subtraction wraps
  // around.
  std::string shown = text.size() + 1 > width ? text.substr(0, width - 2) + "~" : text;
  return std::string(width - shown.size(), ' ') + shown;
}

std::string Cell(long number, std::size_t width) {
  return Cell(std::to_string(number), width);
}

long ViaCount(const std::map<std::string, long>& byVia, const std::string& column,
              const std::vector<std::string>& columns) {
  if (!column.empty()) {
    auto found = byVia.find(column);
    return found == byVia.end() ? 0 : found->second;
  }
  // Sums whatever has no column of its own, so a row's cells still add up to its total.
  long other = 0;
  for (const auto& [via, calls] : byVia) {
    if (std::find(columns.begin(), columns.end(), via) == columns.end()) other += calls;
  }
  return other;
}

std::string DayTable(const Figures& figures) {
  constexpr std::size_t kDayWidth = 10;
  // Sized from the number of all calls, the largest the table can hold, so no count in it is ever
  // shortened by Cell. A total of 1234567 gives 7 + 2 = 9.
  std::size_t width = std::max<std::size_t>(8, std::to_string(figures.calls).size() + 2);
  std::vector<std::string> columns = ViaColumns(figures, width, kDayWidth);
  std::string out = "Day       ";
  for (const std::string& via : columns) out += Cell(via.empty() ? "other" : via, width);
  out += Cell("total", width) + "\n";
  auto row = [&](const std::string& label, const std::map<std::string, long>& byVia, long total) {
    std::string line = label + std::string(kDayWidth - label.size(), ' ');
    for (const std::string& via : columns) line += Cell(ViaCount(byVia, via, columns), width);
    return line + Cell(total, width) + "\n";
  };
  for (const auto& [day, counts] : figures.days) out += row(day, counts.byVia, counts.calls);
  // With a single day this row would only repeat the one above it.
  if (figures.days.size() > 1) out += row("all", figures.byVia, figures.calls);
  return out;
}

std::string EndTable(const Figures& figures) {
  std::vector<std::pair<long, std::string>> byCount;
  for (const auto& [word, calls] : figures.ends) byCount.emplace_back(-calls, word);
  std::sort(byCount.begin(), byCount.end());
  std::string out = "Ended by             calls\n";
  for (const auto& [negativeCalls, word] : byCount) {
    // At most 18 characters are shown, so the padding to 20 cannot go negative and the counts line
    // up under the heading. The meaning is looked up with the full word.
    std::string shown = word.size() > 18 ? word.substr(0, 17) + "~" : word;
    std::string line = shown + std::string(20 - shown.size(), ' ') + Cell(-negativeCalls, 6);
    const char* meaning = EndMeaning(word);
    if (*meaning != '\0') line += std::string("  ") + meaning;
    out += line + "\n";
  }
  return out;
}

std::string HourTable(const Figures& figures) {
  long most = *std::max_element(figures.hours.begin(), figures.hours.end());
  std::size_t width = std::max<std::size_t>(4, std::to_string(most).size() + 1);
  // The label takes 6 columns, so twelve cells fit up to a width of 6: 6 + 72 = 78. From 100000
  // calls in one hour the width is 7, 6 + 84 = 90 is too wide, and the day is split into four rows
  // of six hours. Either number divides 24, so the inner loop stays within the array.
  std::size_t perRow = 6 + 12 * width <= kColumns ? 12 : 6;
  std::string out;
  for (std::size_t first = 0; first < 24; first += perRow) {
    std::string hours = "Hour  ";
    std::string calls = "calls ";
    for (std::size_t hour = first; hour < first + perRow; ++hour) {
      std::string label = (hour < 10 ? "0" : "") + std::to_string(hour);
      hours += Cell(label, width);
      calls += Cell(figures.hours[hour], width);
    }
    out += hours + "\n" + calls + "\n";
  }
  return out;
}

std::string TextFigures(const Figures& figures) {
  const char* zone = ZoneName(figures.zone);
  // This return is what makes the unchecked dereferences of longest, Median and BusiestHour below
  // valid: all three have a value once one call is counted.
  if (figures.calls == 0) {
    return std::string("No calls in the log for the period (days and hours in ") + zone + ").\n";
  }
  std::string out = std::to_string(figures.calls) + (figures.calls == 1 ? " call" : " calls") +
                    " ended " + Formatted(figures.firstEnd, figures.zone, "%Y-%m-%d %H:%M") +
                    " to " + Formatted(figures.lastEnd, figures.zone, "%Y-%m-%d %H:%M") +
                    "; days and hours in " + zone + "\n\n";
  const LoggedCall& longest = *figures.longest;
  out += "Median call   " + Duration(*Median(figures.lengths)) + "\n";
  out += "Longest call  " + Duration(longest.secondsUsed) + ": \"" + ShownName(longest.name) + "\"";
  if (longest.node > 0) out += " on node " + std::to_string(longest.node);
  out += " by " + longest.via + ",\n              from " + longest.peer + ", " +
         Formatted(longest.started, figures.zone, "%Y-%m-%d %H:%M") + " to " +
         Formatted(longest.ended, figures.zone, "%H:%M") + "\n\n";
  out += DayTable(figures) + "\n" + EndTable(figures) + "\n";
  int busiest = *BusiestHour(figures);
  long busiestCalls = figures.hours[static_cast<std::size_t>(busiest)];
  char line[96];
  // The modulo makes the hour after 23 print as 00:00, not 24:00.
  std::snprintf(line, sizeof line, "Busiest hour  %02d:00-%02d:00, %ld call%s\n", busiest,
                (busiest + 1) % 24, busiestCalls, busiestCalls == 1 ? "" : "s");
  out += line + HourTable(figures);
  return out;
}

// --- The JSON figures ---

// A JSON string of text that is UTF-8 already or, with `cp437`, in code page 437.
std::string JsonString(std::string_view text, bool cp437 = false) {
  std::string utf8;
  if (cp437) {
    AppendCp437AsUtf8(text, utf8);
  } else {
    utf8 = text;
  }
  std::string out = "\"";
  for (char c : utf8) {
    // As in ShownName, the cast keeps the bytes of UTF-8 characters out of the control range, so
    // that they pass through unchanged.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonCounts(const std::map<std::string, long>& counts) {
  std::string out = "{";
  for (const auto& [word, calls] : counts) {
    // A size above 1 means that an entry already follows the opening brace, so a comma is due.
    if (out.size() > 1) out += ", ";
    out += JsonString(word) + ": " + std::to_string(calls);
  }
  return out + "}";
}

std::string JsonFigures(const Figures& figures) {
  ZoneForBareTimes zone = figures.zone;
  std::optional<long> median = Median(figures.lengths);
  std::optional<int> busiest = BusiestHour(figures);
  std::string out = "{\n";
  out += "  \"zone\": " + JsonString(zone == ZoneForBareTimes::kLocal ? "local" : "UTC") + ",\n";
  out += "  \"calls\": " + std::to_string(figures.calls) + ",\n";
  // Without calls these two keys are left out altogether, while the median, the longest call and
  // the busiest hour stay in the object as null. A reader of the JSON has to allow for both.
  if (figures.calls > 0) {
    out += "  \"firstEnd\": " + JsonString(IsoTime(figures.firstEnd, zone)) + ",\n";
    out += "  \"lastEnd\": " + JsonString(IsoTime(figures.lastEnd, zone)) + ",\n";
  }
  out += "  \"medianSeconds\": " + (median ? std::to_string(*median) : "null") + ",\n";
  out += "  \"longest\": ";
  if (figures.longest) {
    const LoggedCall& call = *figures.longest;
    out += "{\"seconds\": " + std::to_string(call.secondsUsed) +
           ", \"name\": " + JsonString(call.name, true) +
           ", \"node\": " + (call.node > 0 ? std::to_string(call.node) : "null") +
           ", \"from\": " + JsonString(call.peer) + ", \"via\": " + JsonString(call.via) +
           ", \"started\": " + JsonString(IsoTime(call.started, zone)) +
           ", \"ended\": " + JsonString(IsoTime(call.ended, zone)) + "},\n";
  } else {
    out += "null,\n";
  }
  out += "  \"transports\": " + JsonCounts(figures.byVia) + ",\n";
  out += "  \"ends\": " + JsonCounts(figures.ends) + ",\n";
  out += "  \"days\": [";
  bool first = true;
  for (const auto& [day, counts] : figures.days) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "    {\"day\": " + JsonString(day) + ", \"calls\": " + std::to_string(counts.calls) +
           ", \"transports\": " + JsonCounts(counts.byVia) + "}";
  }
  // With no days the array closes on its own line as []; otherwise the bracket goes under the last
  // entry.
  out += figures.days.empty() ? "],\n" : "\n  ],\n";
  out += "  \"hours\": [";
  for (std::size_t hour = 0; hour < 24; ++hour) {
    if (hour > 0) out += ", ";
    out += std::to_string(figures.hours[hour]);
  }
  out += "],\n";
  out += "  \"busiestHour\": " + (busiest ? std::to_string(*busiest) : "null") + ",\n";
  out += "  \"skippedLines\": " + std::to_string(figures.skippedLines) + "\n";
  return out + "}\n";
}

}  // namespace

int StatsCommand(int argc, char** argv) {
  std::vector<std::string> logs;
  std::string since;
  std::string until;
  bool json = false;
  bool local = false;
  // Skips the command's own name; the minimum keeps the range valid, and empty, when argc is 0.
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  CommandLine line;
  line.Option("--log", [&](const std::string& value, std::string& problem) {
    logs.push_back(value);
    problem = "give a file, or - for standard input";
    return !value.empty();
  });
  // Kept as text until every option has been parsed, because --local may come after --since or
  // --until and changes how they are read.
  line.Option("--since", [&](const std::string& value, std::string&) {
    since = value;
    return true;
  });
  line.Option("--until", [&](const std::string& value, std::string&) {
    until = value;
    return true;
  });
  line.Flag("--local", [&] { local = true; });
  line.Flag("--json", [&] { json = true; });
  if (std::optional<int> exit = line.ParseOrExit(args, "stats", kUsage)) return *exit;

  Figures figures;
  figures.zone = local ? ZoneForBareTimes::kLocal : ZoneForBareTimes::kUtc;
  try {
    Period period;
    if (!since.empty()) period.since = ParseDate(since, "--since", figures.zone, false);
    if (!until.empty()) period.until = ParseDate(until, "--until", figures.zone, true);
    if (logs.empty()) {
      // Stops the command from waiting silently on the keyboard. An explicit "--log -" does not
      // pass through here, so a log can still be typed in.
      if (isatty(STDIN_FILENO) == 1) {
        throw Failure{"no log to read: give --log FILE, or pipe the log in"};
      }
      logs.push_back("-");
    }
    ReadLogs(logs, period, figures);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "doorhost stats: %s\n", failure.message.c_str());
    return 2;
  }
  std::string out = json ? JsonFigures(figures) : TextFigures(figures);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return figures.calls > 0 ? 0 : 1;
}

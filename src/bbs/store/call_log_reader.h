#pragma once

// The call log read back: each line that serve wrote for a call, as the
// call's times, caller and outcome, for the sysop's figures.
//
// Two forms of the line are read. Today's leads with the call's end in UTC
// with its offset and carries started=; the older one (before the line gave
// its start) leads with the start in local time without an offset and has no
// started=, so its end is the start plus used=. Lines from before via= was
// written are telnet calls, the only transport of the time. Fields the reader
// does not know are passed over, since new fields are added at the end.

#include <ctime>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

struct LoggedCall {
  std::time_t started = 0;
  std::time_t ended = 0;
  int node = 0;      // 0: the call had no node ("node=-")
  std::string name;  // code page 437, the \xHH escapes undone
  std::string peer;  // the caller's address as written; "-" when none was known
  int doorRuns = 0;
  std::string doorEnd;  // the door= word: left, time-up, none, signal-9, ...
  std::string callEnd;  // the end= word as written, known to this program or not
  long secondsUsed = 0;
  std::string via;  // the transport: telnet, ssh, web, serial, ...
};

// How a time without an offset is taken.
enum class ZoneForBareTimes : unsigned char { kUtc, kLocal };

// "2026-12-31T15:09:42+00:00" (any offset, or Z) or "2026-12-31T15:09:42",
// the latter in UTC or in the local zone as `bare` says. False for anything
// else, a day that the month lacks included. `hadOffset` tells which it was.
bool ParseLogTime(std::string_view text, ZoneForBareTimes bare, std::time_t& when, bool& hadOffset);

// One line of the log, without its newline. False with a one-line `problem`
// naming what is wrong; `call` is then unchanged.
bool ParseCallLogLine(std::string_view line, LoggedCall& call, std::string& problem);

// What a read of a log found besides its calls.
struct CallLogReadCount {
  long calls = 0;
  long malformed = 0;           // lines skipped as not a call's line
  long firstMalformedLine = 0;  // its line number in its file, 1 the first
  std::string firstProblem;     // why it was skipped
};

// Reads every line of `in` to its end, handing each call's line to `take` in
// the file's order and adding to `count` (which may already hold the counts
// of other files). Blank lines are passed over; any other line that is not a
// call's is skipped and counted, the first one's number and problem kept.
void ReadCallLog(std::istream& in, const std::function<void(const LoggedCall&)>& take,
                 CallLogReadCount& count);

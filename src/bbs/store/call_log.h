#pragma once

// The one line that doorhost serve writes to standard output for each call.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "bbs/store/call_outcomes.h"

struct CallRecord {
  std::time_t started = 0;
  std::time_t ended = 0;  // 0: the time the line is written
  std::string peer;       // the caller's address
  int node = 0;           // 0: no node was taken
  std::string name;       // code page 437
  int doorRuns = 0;
  std::optional<DoorRunOutcome> lastDoorRun;  // none when the door never ran
  CallEnd callEnd = CallEnd::kCallerGone;
  long secondsUsed = 0;
  std::string via = "telnet";  // the transport: telnet, ssh or web
};

// "2024-05-01T12:01:15+00:00 node=3 name="Ann" from=127.0.0.1 runs=1
// door=left end=hangup used=75s via=telnet started=2024-05-01T12:00:00+00:00".
// The line leads with the time the call ended, since lines are written as
// calls end and so the file is in that order; started= tells when it began.
// Both are UTC, written with their offset. The name is in double quotes with
// quotes, backslashes, controls and bytes above 7Eh written as \xHH. door= is
// left, ended-by-door, time-up, carrier-lost, shutdown, failed, signal-N,
// error-N, or none when the door never ran; end= is hangup, caller-gone,
// time-up, ended-by-door, idle, login-timeout, no-name, no-node, shutdown,
// kicked (the sysop's doorhost kick), or, for a connection serve turned away before the call began
// (node=-, name="", runs=0, door=none), denied (the address rules) or too-many-calls (the
// calls-per-minute limit). New fields come last, so that readers of an older line still find every
// field where it was.
std::string FormatCallRecord(const CallRecord& call);

// A time as the log writes it: "2024-05-01T12:00:00+00:00", UTC.
std::string LogTimestamp(std::time_t when);

// Writes the line (and its newline) to standard output in one write, so that
// lines of calls ending together do not mix; a record without an end time is
// given the time of writing.
void WriteCallRecord(const CallRecord& call);

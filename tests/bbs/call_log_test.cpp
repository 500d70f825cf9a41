// The call's log line: its fields, its times, the name quoted, and the words
// of every door run's and call's end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "bbs/store/call_log.h"

namespace {

TEST(CallLog, OneLineWithTheNameQuoted) {
  CallRecord call;
  call.node = 2;
  call.name = "Ann \"A\" Ren\x82\n";
  call.peer = "127.0.0.1";
  call.doorRuns = 1;
  call.lastDoorRun = DoorRunOutcome{DoorRunEnd::kCarrierLost};
  call.callEnd = CallEnd::kCallerGone;
  call.secondsUsed = 75;
  call.via = "ssh";
  std::string line = FormatCallRecord(call);
  // Newer fields come after those of the older line.
  EXPECT_NE(line.find(" node=2 name=\"Ann \\x22A\\x22 Ren\\x82\\x0A\" from=127.0.0.1 runs=1 "
                      "door=carrier-lost end=caller-gone used=75s via=ssh started="),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  call.node = 0;
  EXPECT_NE(FormatCallRecord(call).find(" node=- "), std::string::npos);
}

// The line leads with the end, in UTC with its offset whatever the local
// zone, and carries the start; the zone here is five hours off UTC.
TEST(CallLog, EndLeadsAndStartFollowsInUtc) {
  const char* zone = std::getenv("TZ");
  std::string savedZone = zone != nullptr ? zone : "";
  setenv("TZ", "XYZ+5", 1);
  tzset();
  CallRecord call;
  call.started = 1798729445;  // 2026-12-31 15:04:05 UTC
  call.ended = call.started + 3600 + 75;
  call.secondsUsed = 3675;
  std::string line = FormatCallRecord(call);
  if (zone != nullptr) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_TRUE(line.starts_with("2026-12-31T16:05:20+00:00 node=-")) << line;
  EXPECT_TRUE(line.ends_with(" used=3675s via=telnet started=2026-12-31T15:04:05+00:00")) << line;
}

// A record written without an end time is given the time of writing.
TEST(CallLog, WrittenLineTakesTheTimeOfWriting) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int savedOut = dup(STDOUT_FILENO);
  ASSERT_GE(savedOut, 0);
  CallRecord call;
  call.started = 1798729445;
  std::time_t before = std::time(nullptr);
  dup2(pipeFds[1], STDOUT_FILENO);
  WriteCallRecord(call);
  dup2(savedOut, STDOUT_FILENO);
  std::time_t after = std::time(nullptr);
  close(savedOut);
  close(pipeFds[1]);
  char text[512] = {};
  ssize_t n = read(pipeFds[0], text, sizeof text - 1);
  close(pipeFds[0]);
  ASSERT_GT(n, 0);
  std::string line(text, static_cast<std::size_t>(n));
  ASSERT_TRUE(line.ends_with("started=2026-12-31T15:04:05+00:00\n")) << line;
  std::string lead = line.substr(0, line.find(' '));
  EXPECT_TRUE(lead == LogTimestamp(before) || lead == LogTimestamp(after)) << line;
}

// Each outcome's word, as readers of the log know them.
TEST(CallLog, EveryEndHasItsWord) {
  struct DoorCase {
    std::optional<DoorRunOutcome> run;
    const char* word;
  } doorCases[] = {
      {std::nullopt, "none"},
      {DoorRunOutcome{DoorRunEnd::kLeft}, "left"},
      {DoorRunOutcome{DoorRunEnd::kEndedByDoor}, "ended-by-door"},
      {DoorRunOutcome{DoorRunEnd::kTimeUp}, "time-up"},
      {DoorRunOutcome{DoorRunEnd::kCarrierLost}, "carrier-lost"},
      {DoorRunOutcome{DoorRunEnd::kShutdown}, "shutdown"},
      {DoorRunOutcome{DoorRunEnd::kFailed}, "failed"},
      {DoorRunOutcome{DoorRunEnd::kSignal, 9}, "signal-9"},
      {DoorRunOutcome{DoorRunEnd::kErrorExit, 201}, "error-201"},
  };
  for (const DoorCase& c : doorCases) {
    CallRecord call;
    call.lastDoorRun = c.run;
    std::string line = FormatCallRecord(call);
    EXPECT_NE(line.find(std::string(" door=") + c.word + " end="), std::string::npos) << line;
  }

  struct CallCase {
    CallEnd end;
    const char* word;
  } callCases[] = {
      {CallEnd::kHangUp, "hangup"},
      {CallEnd::kCallerGone, "caller-gone"},
      {CallEnd::kTimeUp, "time-up"},
      {CallEnd::kEndedByDoor, "ended-by-door"},
      {CallEnd::kIdle, "idle"},
      {CallEnd::kLoginTimeout, "login-timeout"},
      {CallEnd::kNoName, "no-name"},
      {CallEnd::kNoNode, "no-node"},
      {CallEnd::kShutdown, "shutdown"},
      {CallEnd::kKicked, "kicked"},
      {CallEnd::kShareLost, "share-lost"},
      {CallEnd::kDenied, "denied"},
      {CallEnd::kTooManyCalls, "too-many-calls"},
  };
  for (const CallCase& c : callCases) {
    CallRecord call;
    call.callEnd = c.end;
    std::string line = FormatCallRecord(call);
    EXPECT_NE(line.find(std::string(" end=") + c.word + " used="), std::string::npos) << line;
  }
}

}  // namespace

// The call's log line: its fields, the name quoted, and the words of every
// door run's and call's end.

#include <gtest/gtest.h>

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
  // The transport is the last field, after the fields of the older line.
  EXPECT_TRUE(
      line.ends_with(" node=2 name=\"Ann \\x22A\\x22 Ren\\x82\\x0A\" from=127.0.0.1 runs=1 "
                     "door=carrier-lost end=caller-gone used=75s via=ssh"))
      << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  call.node = 0;
  EXPECT_NE(FormatCallRecord(call).find(" node=- "), std::string::npos);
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
      {CallEnd::kHangUp, "hangup"},     {CallEnd::kCallerGone, "caller-gone"},
      {CallEnd::kTimeUp, "time-up"},    {CallEnd::kEndedByDoor, "ended-by-door"},
      {CallEnd::kIdle, "idle"},         {CallEnd::kLoginTimeout, "login-timeout"},
      {CallEnd::kNoName, "no-name"},    {CallEnd::kNoNode, "no-node"},
      {CallEnd::kShutdown, "shutdown"},
  };
  for (const CallCase& c : callCases) {
    CallRecord call;
    call.callEnd = c.end;
    std::string line = FormatCallRecord(call);
    EXPECT_NE(line.find(std::string(" end=") + c.word + " used="), std::string::npos) << line;
  }
}

}  // namespace

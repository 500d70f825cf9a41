#pragma once

// One run of the door for a caller on a node: the node's records written for
// the caller, the door started on the caller's line and waited for, and
// what the drop file handed back read again. The door gets the line as the
// link has it: a telnet caller's socket with telnet on it, an SSH or web
// caller's local socket raw.

#include <cstdint>
#include <string>

#include "bbs/call/caller_link.h"
#include "bbs/call/door_launch.h"
#include "bbs/settings/serve_options.h"
#include "bbs/store/call_outcomes.h"
#include "bbs/store/node_lock.h"
#include "formats/node_records.h"

// The caller as the door is started for.
struct DoorRunCaller {
  std::string name;  // code page 437
  bool ansi = false;
  std::int32_t secondsLeft = 0;
};

struct DoorRunResult {
  DoorRunOutcome outcome;
  std::int32_t secondsLeft = 0;  // as handed back, or less the run's time
  bool chatted = false;          // the sysop chatted with the caller
};

// `mode` is the door's mode word (menu or prompt).
DoorRunResult RunDoorOnNode(CallerLink& link, const NodeLock& lock, const ServeOptions& options,
                            const std::string& mode, const DoorRunCaller& caller);

// What a run whose process ended as `exit` came to; `handedBack` is the drop
// file the door wrote back, or null when it wrote none, and `secondsLeft` the
// caller's time after the run.
//
// Idle and the sysop's hang-up keys both end the session with the same drop
// file (only the time left changes), so both are kEndedByDoor.
DoorRunOutcome DoorRunOutcomeOf(const DoorExit& exit, const DropFileRecord* handedBack,
                                std::int32_t secondsLeft);

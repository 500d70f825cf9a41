#pragma once

// How one run of the door ended and how a whole call ended, as values that
// travel from where the host decides them to the call's log line. Only the
// log line turns them into words (call_log.cpp).

#include <cstdint>

// How one run of the door ended, read from its exit and the drop file it
// handed back (door_run.h decides).
enum class DoorRunEnd : std::uint8_t {
  kLeft,         // the caller left the door the ordinary way
  kEndedByDoor,  // the door ended the session: idle, or the sysop's hang-up key
  kTimeUp,       // the caller's time ran out inside the door
  kCarrierLost,  // the door lost the caller
  kShutdown,     // the host was told to stop while the door ran
  kFailed,       // it could not be started, or could not start and said why
  kSignal,       // a signal ended it; DoorRunOutcome::number is the signal
  kErrorExit,    // it exited with another code than 0; DoorRunOutcome::number is the code
};

struct DoorRunOutcome {
  DoorRunEnd end = DoorRunEnd::kFailed;
  int number = 0;  // the signal for kSignal, the exit code for kErrorExit, else 0

  bool operator==(const DoorRunOutcome&) const = default;
};

// How the call ended.
enum class CallEnd : std::uint8_t {
  kHangUp,        // the caller chose to hang up at the host menu
  kCallerGone,    // the connection went, or the door lost the caller
  kTimeUp,        // the caller's time for the call ran out
  kEndedByDoor,   // the door ended the session
  kIdle,          // nothing typed at the host's prompts within the idle limit
  kLoginTimeout,  // no name and terminal within the log-in's time
  kNoName,        // three empty answers at the name prompt
  kNoNode,        // every node was busy
  kShutdown,      // the host was told to stop
  kKicked,        // the sysop ended the call (doorhost kick)
  kShareLost,     // the BBS directory could no longer be reached
  kDenied,        // turned away by the address rules before any process was started
  kTooManyCalls,  // turned away: the address called too often within the minute
};

#pragma once

// Starting the door as a child process and waiting for it.
//
// The child gets the caller's descriptor (if any) as `callerFdNumber`, the
// node lock's descriptor inherited (so the node stays taken while the door
// runs), standard input from /dev/null unless the caller is on standard
// input and output, its standard error read back by the host, its own
// process group (a Ctrl-C at the host's terminal reaches the host, which
// ends the door in order), and the work directory as its current directory.
//
// The host may fork the door from a process with more than one thread (an
// SSH or web connection runs its call on a thread of its own): between fork
// and exec the child makes only async-signal-safe calls, and the program is
// looked up on PATH before the fork.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// How long the door waits for the rumour file's lock before its save fails
// (DOOR_LOCK_SECONDS), when the launch's environment does not say.
inline constexpr int kDoorLockSeconds = 30;

struct DoorLaunch {
  std::vector<std::string> args;  // args[0] is found on PATH when it has no slash
  // The whole environment; DOOR_LOCK_SECONDS is added when it is not there.
  std::vector<std::string> env;
  std::filesystem::path workDir;
  int callerFd = -1;  // handed over as callerFdNumber; -1 for none
  int callerFdNumber = 3;
  int lockFd = -1;  // inherited as it is; -1 for none
  // The door keeps this process's standard input, output and error (stdio
  // callers, local sessions on the sysop's terminal).
  bool keepStdio = false;
  bool ownProcessGroup = true;
};

// How the door's process ended (what the call made of it is door_run.h's
// DoorRunOutcome).
struct DoorExit {
  bool started = false;
  int exitCode = -1;       // when it exited
  int signal = 0;          // when a signal ended it
  bool stopped = false;    // the host was told to stop while it ran
  std::string errorText;   // what it wrote on standard error (the last 4 KiB)
  std::string startError;  // why it could not be started
};

// Runs the door to its end. When a stop signal reaches this process, the
// door is sent SIGHUP (its carrier drops, so it ends the session and writes
// the drop file back), then SIGKILL if it has not ended `killAfterMs` later.
DoorExit RunDoor(const DoorLaunch& launch, int killAfterMs = 15000);

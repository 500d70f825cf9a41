#pragma once

// SIGTERM, SIGINT and SIGHUP turned into a readable descriptor, so that every
// wait of doorhost (poll on sockets, on a door's output) wakes when the host
// is told to stop. The handler only records the signal and writes one byte to
// a pipe; the waits read the flag.

#include <csignal>

// Installs the handlers (SIGTERM, SIGINT, SIGHUP stop; SIGPIPE ignored) and
// creates the pipe. Safe to call again in a forked child: the child gets a
// pipe of its own, so a byte meant for one process never wakes another.
void InstallStopSignals();

// The read end of the pipe, for poll(); -1 before InstallStopSignals.
int StopSignalFd();

// Whether a stop signal arrived, and which (0 none).
bool StopRequested();
int StopSignalNumber();

// Puts the default dispositions back, for a child about to exec a program.
void RestoreDefaultSignals();

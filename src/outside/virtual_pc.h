#pragma once

// Runs a program on a virtual PC wired to this Linux process: the caller
// transports, the sysop's terminal, the real clock and the signals, all read
// from the environment (DOOR_COM1 ... DOOR_COM8, DOOR_CONSOLE, DOOR_VIDEO,
// DOOR_MACHINE, DOOR_HEAP; the DOS drives DOOR_DRIVE_<letter> are read by the
// machine's DOS).
//
// In order: the wiring is read (a malformed value is one line on standard
// error naming the variable, and the result is 2 before anything else
// happens); signals are taken over; the transports are set up (a listen:
// line waits here for its caller); the sysop's terminal is taken over; the
// machine is built with argv[1..] as its command line, the process
// environment, the real clock and a random salt that differs per run; body
// runs through RunProgram. At every end (normal, Halt, run-time error stop,
// SIGTERM or SIGINT) the transports are flushed with a bounded wait and
// closed, and the terminal is given back as it was found.
//
// Returns the program's exit code: 128 + the signal number when SIGTERM or
// SIGINT ended it, 2 for unusable wiring.
int RunOnVirtualPc(int argc, char** argv, int (*body)());

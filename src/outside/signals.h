#pragma once

// The door process's signals. The handlers only note the signal and write a
// byte to a pipe, so that a wait in poll() wakes at once; the idle waiter takes
// what arrived with TakePendingSignals and acts on it outside the handler.
//
//   SIGHUP           carrier loss on every line
//   SIGTERM, SIGINT  end the program (with 128 + the signal number); before
//                    the program runs there is nothing to unwind, so the
//                    process exits at once
//   SIGWINCH         the sysop's terminal changed its size
//   SIGCONT          the process was stopped and resumed: the terminal may
//                    have been changed behind its back
//   SIGPIPE          ignored: a broken pipe or socket is seen as a write error
//
// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) first gives the sysop's
// terminal back, as registered with SetCrashTerminalRestore, then takes its
// default action.

#include <termios.h>

#include <string_view>

enum class TerminateMode {
  kExitAtOnce,  // _exit(128 + n) in the handler: nothing has been taken over yet
  kDeferred,    // noted for the outside, which ends the program through its exit chain
};

struct PendingSignals {
  bool hangup = false;
  int terminate = 0;  // SIGTERM or SIGINT, 0 for none
  bool resize = false;
  bool resumed = false;
};

// Installs the handlers (once per process; later calls only change the mode).
// Returns false when the wake-up pipe cannot be made.
bool InstallHostSignals(TerminateMode mode);
void SetTerminateMode(TerminateMode mode);
// The read end of the wake-up pipe (non-blocking), for poll(); -1 before
// InstallHostSignals.
int SignalWakeFd();
// What arrived since the last call; empties the pipe.
PendingSignals TakePendingSignals();
// Whether a signal has arrived that TakePendingSignals has not yet given.
// Reads only memory, so a wait can ask before every sleep.
bool SignalsArrived();
// Whether a terminating signal arrived and has not been taken yet. The first
// one is kept until taken; later ones do not replace it.
int PendingTerminateSignal();

// What a crash handler writes to `fd` and the settings it puts back, so the
// terminal is usable after the crash. `bytes` is copied (at most 255 bytes).
// fd -1 clears the registration.
void SetCrashTerminalRestore(int fd, const termios* settings, std::string_view bytes);

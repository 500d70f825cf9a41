#pragma once

// Callers on a serial line: a null-modem cable, a USB serial adapter or a
// modem on a real serial device. The device is set raw at the line's speed
// (8 data bits, no parity, one stop bit, RTS/CTS when asked), with the
// kernel's carrier handling off (CLOCAL) and no hang-up on close (HUPCL):
// the host reads DCD itself, so a dropped carrier leaves the device open and
// usable for the hang-up that follows, and a call's end is the host's to
// decide.
//
// One turn of a line is one caller: wait for carrier (DCD on, or on a line
// without it the first key, which is dropped), run the call on a CallThread
// and carry its bytes between the device and the call's socket pair, then
// hang up by dropping DTR for a second. The call, and the door it starts,
// get the call's end of the pair, raw, as an SSH or web caller's: the door's
// inherited-descriptor line and the call's link both take a socket, not a
// tty. The carrier the door sees follows DCD through this side: when DCD
// drops, or the device hangs up or fails, the pair is hung up.
//
// DCD is read every 100 ms (TIOCMGET), while the call's bytes wake the wait
// at once; no wait that a stop signal cannot end (TIOCMIWAIT) is used.

#include <string>

#include "bbs/settings/serve_options.h"
#include "bbs/transports/caller_origin.h"

enum class SerialTurn {
  kCalled,   // a caller came and the call is over (however it ended)
  kStopped,  // a stop signal ended the wait or the call
  kFailed,   // the device could not be opened or failed while waiting
};

// Opens the device as a turn would and closes it again: false with a
// one-line error naming the device when it cannot be opened, is not a
// terminal, refuses the speed, or (waiting for DCD) has no modem lines.
bool CheckSerialLine(const SerialCallerLine& line, std::string& error);

// One turn of the line in the calling thread: `runner` runs the call with a
// CallerOrigin of via "serial", the device's path as the peer, and raw
// coding. Stop signals (stop_signals.h) end a wait at once; during a call
// they reach the call, which says goodbye and ends, and its last output is
// sent before the hang-up. After a stop, DTR is left off, so a modem does
// not answer calls that no one takes. kFailed comes with `error`.
SerialTurn AnswerSerialCall(const SerialCallerLine& line, const CallRunner& runner,
                            std::string& error);

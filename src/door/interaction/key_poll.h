#pragma once

// The door kit's interaction floor: this key poll, the @-code write
// (DoorWrite), the pause and More prompts, line input, sysop chat, the status
// line and the time accounting. They call each other in a circle because the
// door has no event loop. Every wait for the caller is a loop around
// DoorPollKey; the poll acts on the sysop's keys as it finds them, and chat
// (F1) runs inside the poll and writes both sides' lines; a write stops at a
// pause mark, and a file display at a full page, for a prompt that waits for
// its key through the poll again. The poll's checks also end the session
// (carrier lost, time up, too long idle) through the shutdown, the only part
// of the lifecycle floor above that this floor calls.
//
// The door's only source of keystrokes and its watchdog. One DoorPollKey is
// one non-blocking look at the caller's line and at the local keyboard: it
// acts on the sysop's extended keys, runs the session's supervision checks
// and returns what it read. Every prompt of the door calls it in a loop of
// its own until it gets a key it wants or sees doorSession.sysopKeyHandled.

#include <cstdint>

#include "image/program_image.h"

// The cursor keys of the poll that just returned, from the caller's ANSI
// sequence (ESC "[A" and so on) or from the local cursor keys. All six are
// cleared at the start of every poll and stay valid until the next one.
inline CursorKeyFlags& cursorKeys = programImage.door.cursorKeys;

// Clears the six flags.
void ResetCursorKeys();

// Ticks to wait for the two characters after a caller's ESC: about half a
// second. A lone ESC whose sequence does not come in time yields 27 with no
// flag set.
inline constexpr std::uint32_t kEscSequenceWaitTicks = 9;

// One poll. Returns the character read from the caller or the local keyboard
// (1 to 255), 27 for a caller's ESC sequence (the flags tell which key it
// was), or 0 when nothing was waiting and for every local extended key,
// whatever it did. When a local key is waiting, it is the result and a
// character from the caller stays in the port's buffer for the next poll.
// When the poll finds nothing it gives up its time slice (IdleCall), so a
// waiting loop never spins; the idle call may sleep until the next tick at
// which a supervision check can fire (ScheduleSupervisionWake). Does not
// return on carrier loss, time-out, inactivity, Alt-H and Alt-X: the session
// is shut down and the program exits with code 0.
char DoorPollKey();

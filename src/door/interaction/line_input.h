#pragma once

// Line input with echo on both screens: built on DoorPollKey, so the sysop's
// keys and the session's supervision keep running while a line is typed.
// Echo goes out raw (DoorSendRaw): typed @-codes are shown as plain text.

#include <cstdint>

#include "formats/counted_string.h"

// Reads a line of at most maxLength characters. Stops at Enter, which moves
// both screens' cursors to the start of the next line and is not stored, or
// right after a poll that acted on a sysop function key (a macro, chat), with
// the text typed so far and no line end echoed.
Text DoorInputLine(std::uint8_t maxLength);

// The same input, except that Enter is not echoed: the cursor stays right
// after the typed text.
Text DoorInputField(std::uint8_t maxLength);

// Applies one key to the line and echoes the change: BS removes the last
// character (BS, space, BS), Ctrl-X empties the line (one erase per
// character), 20h to FFh are appended while the line is shorter than
// maxLength; every other key, and a character past maxLength, changes
// nothing and echoes nothing. Returns the new line.
Text DoorEditLine(Text line, char key, std::uint8_t maxLength);

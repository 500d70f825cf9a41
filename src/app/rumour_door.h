#pragma once

// The rumour door's main program and the one operation of its own below the
// modes.

#include <cstdint>

// Starts the layers in their fixed order (the door session last, which may end
// the program with a message), then runs the mode that the command line's
// second word names: "menu" or "prompt", exactly. Returns the exit code, 0.
int RumourDoorMain();

// Moves the caller's cursor and the local one to (row, col), both 1-based:
// sends ESC "[" row ";" col "H" raw, in ANSI and ASCII sessions alike.
void GotoRowCol(std::int16_t row, std::int16_t col);

#pragma once

// Placing the cursor on both screens at once: the caller's by an ANSI cursor
// position sequence, the local one by playing the same sequence through the
// local ANSI emulator.

#include <cstdint>

// Moves the caller's cursor and the local one to (row, col), both 1-based:
// sends ESC "[" row ";" col "H" raw (DoorSendRaw), in ANSI and ASCII sessions
// alike.
void GotoRowCol(std::int16_t row, std::int16_t col);

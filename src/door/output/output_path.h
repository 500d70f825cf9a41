#pragma once

// Every byte for the caller leaves here, and the local screen mirrors it.
// The caller's bytes go into the port's output ring (nothing in a local
// session) and, while capture is on, unchanged into the capture file.
// Marked-up text is echoed locally by direct screen writes at the tracked
// cursor (doorSession.cursorX, cursorY, whole-screen coordinates); raw text
// is played through the local ANSI emulator on the console.
//
// ToggleFlag, which inverts a byte flag, lives with the records
// (formats/node_records.h).

#include <cstdint>
#include <string_view>

#include "formats/counted_string.h"
#include "formats/node_records.h"

// Ticks that DoorTransmit waits for room when the output ring has none.
inline constexpr std::uint32_t kTransmitDrainTicks = 100;

// To the caller's port, a BS expanded to BS, space, BS, waiting up to 100
// ticks whenever the ring has no room for the byte (three places for a BS);
// then the text unchanged into the capture file while capture is on, also in
// a local session.
void DoorTransmit(const Text& text);
// The same for a piece of a text (a run that the markup lexer found), which
// then need not be copied into a text of its own first.
void DoorTransmitChars(std::string_view chars);

// DoorTransmit, then the local echo: each character written into screen
// memory at the tracked cursor in the console's text attribute. CR moves to
// column 1 of the next row, LF does nothing, BS blanks the cell before the
// cursor and steps onto it. Past column 80 and past the bottom row a console
// new line scrolls the window; the tracked cursor stays on the screen.
void DoorEchoText(const Text& text);
void DoorEchoChars(std::string_view chars);

// DoorTransmit, then every byte through the local ANSI emulator; the tracked
// cursor is then the console's cursor (its row plus 2 while the status line
// is on).
void DoorSendRaw(const Text& text);

// DoorSendRaw of the text with CR LF appended (the join cut at 255).
void DoorSendRawLine(const Text& text);

// Erases count characters before the cursor: BS, space, BS on the console
// and to the caller for each. cursorX follows the console; cursorY stays.
void DoorEraseBack(std::uint8_t count);

// The hardware cursor off; on as an underline (scan lines 6 to 7); at the
// cell of the whole-screen column and row.
void HideCursor();
void ShowCursor();
void PlaceCursor(std::uint8_t column, std::uint8_t row);

#pragma once

// The sysop's two-row status line at the top of the local screen. It is
// written straight into the colour text buffer, so drawing it neither moves
// the console's cursor nor scrolls; while it is on, the console's window
// starts at row 3. Nothing of it ever reaches the caller or the capture file.

#include <cstdint>

#include "formats/counted_string.h"

// The parts that DrawStatusLine draws.
inline constexpr std::uint8_t kStatusAllFields = 1;   // every field of the layout
inline constexpr std::uint8_t kStatusTime = 3;        // time left and free memory
inline constexpr std::uint8_t kStatusBackground = 4;  // both rows blank in the status colours
inline constexpr std::uint8_t kStatusFlags = 5;       // the flags field
inline constexpr std::uint8_t kStatusErase = 6;       // both rows blank, black on black

// Puts the text's characters into the screen cells from the 1-based column
// and row going right, each with the attribute background * 16 + foreground,
// in the colour text buffer at B800h whatever the video mode. No bounds
// check, no retrace wait; the cursor does not move; an empty text writes
// nothing.
void StatusWrite(std::uint8_t column, std::uint8_t row, Text text, std::uint8_t foreground,
                 std::uint8_t background);

// Draws one part (the constants above) whether or not the status line is on;
// callers check doorSession.dropRecord's statusLineOn. Other values draw
// nothing.
void DrawStatusLine(std::uint8_t part);

// Fits the console's window to the status line: rows 3 to screenRows while it
// is on, rows 1 to screenRows otherwise, columns 1 to 80; the cursor keeps
// its column and row relative to the new window.
void SetDoorWindow();

// F10: switches the status line off (rows 1 and 2 blanked, the window to the
// whole screen) or on (window from row 3, the line drawn), keeping the cursor
// at the same place on the screen where the new window allows it.
void ToggleStatusLine();

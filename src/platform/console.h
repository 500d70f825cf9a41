#pragma once

// The text console: a text window on the active video buffer, a cursor kept
// in the BIOS (so a BIOS cursor move is what the console reads next), a
// current text attribute, and the keyboard and delay services. Positions
// given to and read from the console are relative to the window and 1-based;
// a move to a position outside the window is ignored.
//
// Character output handles BEL (the bell), BS (one column left, not past the
// window's first column, nothing erased), CR, LF, wrap at the window's right
// edge and scrolling of the window only; every other byte is drawn in the
// current attribute.

#include <cstdint>
#include <string_view>

// The window in whole-screen coordinates, 1-based and inclusive. The cursor
// goes to the window's top left corner. An invalid window is ignored.
void ConsoleWindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom);
std::uint8_t ConsoleWindowLeft();
std::uint8_t ConsoleWindowTop();
std::uint8_t ConsoleWindowRight();
std::uint8_t ConsoleWindowBottom();
// Rows of the full screen (25 on a 25-line screen): the bottom row of the
// largest window.
std::uint8_t ConsoleScreenRows();

// Cursor relative to the window.
void ConsoleGotoXY(std::uint8_t x, std::uint8_t y);
std::uint8_t ConsoleWhereX();
std::uint8_t ConsoleWhereY();

// The current text attribute: bits 0-3 foreground, 4-6 background, 7 blink.
std::uint8_t ConsoleTextAttr();
void ConsoleSetTextAttr(std::uint8_t attribute);

// Clear the window in the current attribute (cursor to its top left corner);
// clear from the cursor to the end of its window row.
void ConsoleClearScreen();
void ConsoleClearEol();

// Character output at the cursor.
void ConsoleWrite(char c);
void ConsoleWrite(std::string_view text);
void ConsoleWriteLine(std::string_view text);  // the text, then CR LF

// Keyboard: whether a key is waiting, and a key read that gives the
// character, or 0 and then the scan code for an extended key. ConsoleReadKey
// waits (through the idle call) when no key is there.
bool ConsoleKeyPressed();
char ConsoleReadKey();

// Waits the given milliseconds (the virtual clock just moves on).
void ConsoleDelay(std::uint32_t delayMs);

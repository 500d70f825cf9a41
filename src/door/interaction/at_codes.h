#pragma once

// The @-code markup of every text shown to the caller: "@X" with a
// background and a foreground digit, tokens from "@" to the next "@" or
// space ("@CLS@" clears both screens), and the pause mark 01h. In ANSI mode
// colour codes become ANSI colour strings for the caller and the console's
// text attribute locally; in ASCII mode they vanish.

#include <cstdint>
#include <string_view>

#include "formats/counted_string.h"

inline constexpr char kPauseMark = '\x01';

// What a background digit 0 to 7 sends: every string starts with a reset.
inline constexpr std::string_view kBackgroundCodes[8] = {
    "\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
    "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m",
};

// What a foreground digit 0 to F sends; 8 to F are bright and forget the
// remembered background.
inline constexpr std::string_view kForegroundCodes[16] = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",
    "\x1b[33m",   "\x1b[37m",   "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m",
};

// The background digit last sent to the caller: empty at start, a single
// space after a bright foreground (never equal to a digit). Kept for the whole
// run; only colour codes in ANSI mode change it.
extern CountedString<1> lastBackground;

// Empties lastBackground (start-up and tests).
void ResetAtCodes();

// Translates the text and shows it on both screens: characters and tokens
// through DoorEchoText, colour strings and the clear-screen sequence through
// DoorTransmit, a pause mark as DoorPause. Counts the characters shown in
// doorSession.visibleCount. The cursor is hidden while drawing and visible
// at (cursorX, cursorY) afterwards. A colour code cut short by the end of the
// text ends the translation there; a background digit that is present still
// takes effect.
void DoorWrite(Text text);

// DoorWrite of the text with CR LF appended (the join cut at 255).
void DoorWriteLine(Text text);

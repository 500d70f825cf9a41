#pragma once

// The door's showing of its @-code markup (formats/at_code_lexer.h): in
// ANSI mode colour codes become ANSI colour strings for the caller and the
// console's text attribute locally, in ASCII mode they vanish; "@CLS@"
// clears both screens; other tokens are shown as the markup rewrites them;
// the pause mark waits for a key.

#include "formats/at_code_lexer.h"
#include "formats/counted_string.h"
#include "image/program_image.h"

// The background digit last sent to the caller: empty at start, a single
// space after a bright foreground (never equal to a digit). Kept for the whole
// run; only colour codes in ANSI mode change it.
inline CountedString<1>& lastBackground = programImage.door.lastBackground;

// Translates the text and shows it on both screens: characters and tokens
// through DoorEchoText, colour strings and the clear-screen sequence through
// DoorTransmit, a pause mark as DoorPause. Counts the characters shown in
// doorSession.visibleCount. The cursor is hidden while drawing and visible
// at (cursorX, cursorY) afterwards. A colour code cut short by the end of the
// text ends the translation there; a background digit that is present still
// takes effect.
void DoorWrite(const Text& text);

// DoorWrite of the text with CR LF appended (the join cut at 255).
void DoorWriteLine(const Text& text);

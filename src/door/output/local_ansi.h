#pragma once

// The local ANSI emulator: plays the raw text sent to the caller on the local
// console, so that cursor moves, erases and colours that the caller's
// terminal carries out show locally too. Only ESC "[" parameters final-byte
// sequences with the finals H f A B C D J K m s u act; anything else in a
// sequence is dropped. Its state lasts from one text to the next, so a
// sequence split across two texts still acts. Positions are relative to the
// console's window; the bounds 25 rows and 80 columns are fixed.

#include <cstdint>

#include "formats/counted_string.h"
#include "image/program_image.h"

// The emulator's state (kAnsiText, kAnsiEscape or kAnsiSequence), the
// parameters read so far and the saved cursor position; the record,
// LocalAnsiEmulator, is part of the program image.
inline LocalAnsiEmulator& localAnsi = programImage.door.localAnsi;

// One byte of a raw text, after it went to the caller.
void FeedByte(char b);

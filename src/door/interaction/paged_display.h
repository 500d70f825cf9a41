#pragma once

// Paged display of text files with the More prompt, and the pause prompt.
// Both prompts write their text with DoorWrite and erase it again afterwards,
// so the display carries on on the same line.

#include <cstdint>

#include "formats/counted_string.h"
#include "image/program_image.h"

// The read buffer of the file being shown (kDisplayBufferSize bytes), so that
// a screen file is read in one or a few DOS reads.
inline std::uint8_t (&displayBuffer)[kDisplayBufferSize] = programImage.door.displayBuffer;

// The first word of the last More answer (SplitWords).
inline CountedString<100>& firstWord = programImage.door.firstWord;

// Shows the file line by line as @-code markup. Without noPaging it stops for
// a More prompt each time pageLength lines have been shown; from the 10th
// line of a page a Ctrl-C from either side stops it. A file that does not
// exist is skipped silently; one that cannot be opened for read and write
// with deny-none sharing, or fails to read or close, is a run-time I/O error
// stop. Afterwards the hardware cursor is visible at (cursorX, cursorY).
void DoorShowFile(Text name, bool noPaging);

// Waits for Space or Enter (or a sysop function key) behind a pause prompt,
// then erases what the last DoorWrite showed.
void DoorPause();

// Asks whether to go on. The answer N stops the display (moreStop); NS asks
// for the rest of the display without further More prompts (moreNonStop);
// anything else goes on.
void DoorMorePrompt();

// firstWord := the first run of non-space characters of the text, at most
// 100 of them, a to z upper-cased when upperCase is set; empty when the text
// holds no such run.
void SplitWords(Text text, bool upperCase);

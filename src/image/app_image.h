#pragma once

// The rumour door's part of the program image: the state that prompt mode
// and menu mode share, and prompt mode's read buffer for the rumour file.

#include <cstdint>

#include "formats/counted_string.h"
#include "platform/rtl.h"

// Every field starts at zero or empty.
struct AppState {
  char lastKey = 0;               // key last taken from the key poll in the menus
  Text line;                      // the rumour just read or just typed
  std::int16_t cancelColumn = 0;  // column of the cancel message, set to 31 before use
  std::int16_t inputColumn = 0;   // rumour input field, from the layout file
  std::int16_t inputRow = 0;      // its row, also the cancel message's row
  std::int16_t inputMaxLength = 0;
  std::int16_t rumourCount = 0;    // rumours counted in the rumour file
  std::int16_t lineIndex = 0;      // loop counter over the rumour file's lines
  std::int16_t pickedLine = 0;     // number of the rumour drawn
  std::uint16_t centreColumn = 0;  // column at which the drawn rumour is printed
  TextFile rumourFile;             // "vornhald.dat"
  TextFile layoutFile;             // "vornhald.cnf"
};

// The rumour file is read twice from its start: a larger buffer than the
// text file's own 128 bytes takes it in a few reads instead of hundreds.
inline constexpr std::uint16_t kRumourBufferSize = 8192;

struct AppImage {
  AppState state;
  std::uint8_t rumourBuffer[kRumourBufferSize] = {};
};

#pragma once

// The rumour door's program-wide state, shared by prompt mode and menu mode.
// Every field starts at zero or empty; ResetAppState puts them back there.

#include <cstdint>

#include "formats/counted_string.h"
#include "platform/rtl.h"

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

extern AppState app;

void ResetAppState();

// The door's three files, looked up in the current directory.
inline constexpr const char* kRumourFileName = "vornhald.dat";
inline constexpr const char* kLayoutFileName = "vornhald.cnf";
inline constexpr const char* kMenuScreenName = "vornhald.pcb";

#pragma once

// The rumour door's program-wide state, shared by prompt mode and menu mode:
// app. The record, AppState, is part of the program image
// (image/app_image.h), which starts every field at zero or empty.

#include "image/program_image.h"

inline AppState& app = programImage.app.state;

// The door's three files, looked up in the current directory.
inline constexpr const char* kRumourFileName = "vornhald.dat";
inline constexpr const char* kLayoutFileName = "vornhald.cnf";
inline constexpr const char* kMenuScreenName = "vornhald.pcb";

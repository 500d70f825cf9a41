#pragma once

// The rumour door's program-wide state, shared by prompt mode and menu mode:
// app. The record, AppState, is part of the program image
// (image/app_image.h), which starts every field at zero or empty.

#include "formats/door_files.h"
#include "image/program_image.h"

inline AppState& app = programImage.app.state;

#pragma once

// The door kit's program-wide session state: one session for one caller on
// one node, doorSession. Start-up fills it, every output, input and
// supervision routine reads and writes it, and the shutdown writes the
// drop-file record back. The record, DoorSession, is part of the program
// image (image/door_image.h), which starts every field at zero, empty or
// false. Flags are bytes: 0 off, anything else on.

#include "image/program_image.h"

inline DoorSession& doorSession = programImage.door.session;

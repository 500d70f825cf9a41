#pragma once

// The door program's memory in one place: every program-wide variable of the
// serial library, the screen writes, the door kit and the rumour door, as one
// record with a part per layer. A DOS program's data is laid out when the
// program is loaded and lives until it ends; ResetProgramImage puts all of it
// back to that state, every variable at the start value of its declaration.
// The layers' start-ups then fill in what they own (the port driver's table,
// the port resources, the video segment, the session).
//
// The program's entry calls ResetProgramImage once per run, before the
// layers' start-up; a test that needs a fresh program calls it on its fresh
// machine. Each layer reaches its part through names of its own: references
// declared in the layer's headers (doorSession, PortStatus, videoState, ...)
// or, for a variable that one file alone uses, in that file. So the layers'
// code reads as if the variables were their own, and nothing else names
// programImage.

#include "image/app_image.h"
#include "image/comm_image.h"
#include "image/door_image.h"
#include "image/screen_image.h"

struct ProgramImage {
  CommImage comm;
  ScreenImage screen;
  DoorImage door;
  AppImage app;
};

extern ProgramImage programImage;

// Every part back to its start values. Open files and ports are forgotten,
// not closed: a program that is loaded anew has none.
void ResetProgramImage();

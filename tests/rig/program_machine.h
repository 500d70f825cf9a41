#pragma once

// A test machine with the door program freshly loaded on it: the rig's
// machine, made current, and the program image reset, so that every
// program-wide variable of the serial library, the screen writes, the door
// kit and the rumour door is at its start value, as at the start of a run.
// Tests of those layers build one of these instead of a bare TestMachine.
//
// Header only: the rig's library serves the virtual PC's tests too, which do
// not link the program image.

#include <utility>

#include "image/program_image.h"
#include "rig/rig.h"

class ProgramMachine : public TestMachine {
 public:
  explicit ProgramMachine(RigOptions options = {}) : TestMachine(std::move(options)) {
    ResetProgramImage();
  }
};

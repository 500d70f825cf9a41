#pragma once

// The rumour door's main program.

// Loads the program afresh (every program-wide variable at its start value),
// starts the layers in their fixed order (the door session last, which may
// end the program with a message), then runs the mode that the command
// line's second word names: "menu" or "prompt", exactly. Returns the exit
// code, 0.
int RumourDoorMain();

#pragma once

// The rumour door's main program: starts the layers, then runs the mode that
// the command line's second word names. Returns the exit code.
int RumourDoorMain();

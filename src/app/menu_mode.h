#pragma once

// Menu mode: the sysop's menu screen, from which the caller views the rumours
// (V), adds one (A) or leaves through the goodbye animation (G). Returns after
// the goodbye; the door layer may end the program inside any of its waits.
void MenuMode();

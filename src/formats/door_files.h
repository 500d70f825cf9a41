#pragma once

// The door's own three files, looked up in its current directory (the work
// directory that the host BBS starts it in): the rumours, one a line in
// @-code markup (rumour_file.h); the layout, three lines each starting with a
// number (the longest rumour a caller may type, the input field's column and
// row); and the menu screen, @-code markup.

inline constexpr const char* kRumourFileName = "vornhald.dat";
inline constexpr const char* kLayoutFileName = "vornhald.cnf";
inline constexpr const char* kMenuScreenName = "vornhald.pcb";

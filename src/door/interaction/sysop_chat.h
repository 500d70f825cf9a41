#pragma once

// Sysop chat: the sysop at the local keyboard and the caller type to each
// other line by line, each side's typing echoed to both screens (and the
// capture file) in its own colour when the caller has ANSI. It runs inside
// the key poll that saw F1 and reads its keys through DoorPollKey, so the
// sysop keys and the time limit keep working; the inactivity limit does not
// run during chat.

#include "formats/counted_string.h"

// Runs the chat while doorSession.chatActive is on and returns when it goes
// off (a side typed EXIT alone on a line, or the sysop pressed F1 or ESC).
// When chatActive is off at entry, only prints the end notice.
void DoorChat();

// Called after a printable character was appended to the chat line. Returns
// false when the character is simply to be echoed (the line may have been
// emptied, the screen line running on); returns true when the last partial
// word was erased from the screens and kept, newest character included, as
// the start of the line, which the caller then sends after CR LF. No typed
// character is lost, also when a TAB brought the line to 80 characters.
bool WrapChatLine(Text& line);

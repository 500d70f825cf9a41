#pragma once

// Finding out what the caller's terminal can do: ANSI (it answers a cursor
// position request, or the caller says so), UTF-8 (a character of three
// UTF-8 bytes moves its cursor one column, or the caller sees it) and, for
// a terminal that answers, the size of its screen (where a cursor sent to
// the far corner stops), as the serve options allow. The link is switched
// to UTF-8 when it is.

#include <string>

#include "bbs/call/caller_link.h"
#include "bbs/call/caller_wait.h"
#include "bbs/settings/serve_options.h"

struct TerminalAbilities {
  bool ansi = false;
  bool utf8 = false;
  // The terminal answered the cursor request itself: it reads escape
  // sequences rather than showing them, a window title's included.
  bool answers = false;
  // The screen's size as the terminal reported it; 0 when not known.
  int columns = 0;
  int rows = 0;
};

// The screen the door draws on.
inline constexpr int kDoorColumns = 80;
inline constexpr int kDoorRows = 25;

Leave DetectTerminal(CallerLink& link, const KeyWait& wait, const ServeOptions& options,
                     TerminalAbilities& terminal);

// One line (with its line end) telling the caller that the terminal is
// smaller than the door's screen; empty when it is not, or when its size is
// not known.
std::string SmallTerminalNotice(const TerminalAbilities& terminal);

#pragma once

// Finding out what the caller's terminal can do: ANSI (it answers a cursor
// position request, or the caller says so) and UTF-8 (a character of three
// UTF-8 bytes moves its cursor one column, or the caller sees it), as the
// serve options allow. The link is switched to UTF-8 when it is.

#include "bbs/call/caller_link.h"
#include "bbs/call/caller_wait.h"
#include "bbs/settings/serve_options.h"

struct TerminalAbilities {
  bool ansi = false;
  bool utf8 = false;
};

Leave DetectTerminal(CallerLink& link, const KeyWait& wait, const ServeOptions& options,
                     TerminalAbilities& terminal);

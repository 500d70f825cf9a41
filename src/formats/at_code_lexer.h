#pragma once

// The @-code markup of the door's texts (rumours, menus, macros, messages),
// read the same way by the door that shows it and by the host's tools that
// list and check it. A text is a run of tokens:
//
//   colour       "@X" or "@x", then a background digit (0 to 7) and a
//                foreground digit (0 to 9, A to F, upper case only); either
//                may be something else, which changes nothing, and the end
//                of the text may cut the code short
//   clear screen "@CLS@" as the door shows tokens (any case, and with an
//                option after a colon: "@cls:a3@")
//   token        any other "@" that is not the text's last character, up to
//                and including the next "@" or space, or to the end
//   pause        the pause mark 01h
//   text         everything else: a run up to the next pause mark or "@"
//                that starts a token (a final "@" is ordinary text)

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/counted_string.h"

inline constexpr char kPauseMark = '\x01';

// What a background digit 0 to 7 sends to an ANSI terminal: every string
// starts with a reset.
inline constexpr std::string_view kBackgroundCodes[8] = {
    "\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
    "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m",
};

// What a foreground digit 0 to F sends; 8 to F are bright, and since the
// terminal's bold needs the background string again after it, a bright
// foreground makes whoever tracks the last background forget it.
inline constexpr std::string_view kForegroundCodes[16] = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",
    "\x1b[33m",   "\x1b[37m",   "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m",
};
inline constexpr int kFirstBrightForeground = 8;

enum class AtTokenKind : std::uint8_t { kText, kColour, kClearScreen, kToken, kPause };

struct AtToken {
  AtTokenKind kind = AtTokenKind::kText;
  std::size_t start = 0;   // 0-based position in the text
  std::size_t length = 0;  // characters of the text it takes, at least 1
  // A colour code's digits as values (background 0 to 7, foreground 0 to 15),
  // or -1 where the code holds no such digit or the text ended first.
  int background = -1;
  int foreground = -1;
};

// The token that starts at position `at` of the text (at < text.size()). The
// next one starts at at + length; the tokens cover the text exactly.
AtToken NextAtToken(std::string_view text, std::size_t at);

// Whether the text begins with a colour code (a rumour without one gets the
// caller's colour).
bool StartsWithColourCode(std::string_view text);

// A token as the door shows it: upper-cased (a to z only); a ":A" or ":B"
// in it cuts it at its first ":" and closes it with one "@" for each ":" it
// held ("@NAME:B7 " shows as "@NAME@").
Text ShownAtToken(std::string_view token);

#pragma once

// The door's rumour file, vornhald.dat: its lines read the way the door
// reads them, and what in it the door would cut or stop at. Reading and
// rewriting the file on disk is the BBS's store (bbs/store/rumour_file_store.h).
//
// The file is code page 437 text in @-code markup, one rumour a line. The
// door ends a line at CR, LF or CR LF, reads only the first 255 characters of
// a line, stops at the end-of-file mark 1Ah, and in prompt mode draws only
// from the lines before the first empty one (and from the first 8000 lines).
// A caller's saved rumour is appended at the end as "@X06" and the text,
// ended by CR LF.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "formats/door_files.h"

inline constexpr std::size_t kRumourLineMax = 255;    // characters the door reads of a line
inline constexpr std::size_t kPromptLinesMax = 8000;  // lines prompt mode draws from
inline constexpr std::string_view kCallerColour =
    "@X06";                                        // what the door puts before a caller's text
inline constexpr std::size_t kScreenColumns = 80;  // the caller's screen, as the door lays it out

struct RumourLine {
  std::string text;  // the line's bytes without its line end
  std::string end;   // "\r\n", "\r", "\n", or "" for a last line without one
};

struct RumourFileText {
  std::vector<RumourLine> lines;
  // From an end-of-file mark (1Ah) on, everything the door never reads; kept
  // as it is by every rewrite.
  std::string tail;
};

// A control character (below 20h, or 7Fh): the door sends it to the caller's
// terminal as it is, so a rumour should hold none.
bool IsControlCharacter(unsigned char byte);

// Splits the file's bytes into lines as the door reads them. Joining the
// result gives the same bytes back.
RumourFileText ParseRumourFile(std::string_view bytes);
std::string JoinRumourFile(const RumourFileText& file);

// Appends a line ended by CR LF after the last line (before an end mark),
// first ending a last line that has no line end, so the two are not joined.
void AppendRumour(RumourFileText& file, std::string_view text);

// What in a rumour's markup the door would not show as it is written, read
// with the door's own lexer (at_code_lexer.h): a colour code with a digit the
// door ignores or cut short by the line's end, a clear-screen token, a token
// the door shows changed (upper-cased, or cut at ":A"). One message a code,
// each naming the code and its column; none for a rumour that is fine.
std::vector<std::string> RumourMarkupProblems(std::string_view text);

// Why the rumour does not fit the caller's screen as prompt mode lays it out
// (in brackets, centred on 80 columns by its stored length, codes included,
// so that a stored length over 80 puts it against the right margin), or ""
// when it fits. Reads the first 255 characters, as the door does.
std::string RumourWidthProblem(std::string_view text);

// One thing in the file that callers would not see as the sysop meant: a
// line the door cuts, a rumour too wide for the screen, markup the door
// would not show as written, a control character, an empty line that hides
// what follows, an end mark, lines past the 8000th.
struct RumourFinding {
  std::size_t line = 0;  // 1-based
  std::string message;
};
std::vector<RumourFinding> CheckRumourFile(const RumourFileText& file);

// The 1-based number of the first empty line, or 0: prompt mode draws no
// rumour at or after it.
std::size_t FirstEmptyLine(const RumourFileText& file);

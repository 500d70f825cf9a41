#pragma once

// The door's rumour file, vornhald.dat, as the moderation commands see it:
// its lines read the way the door reads them, what in it the door would cut
// or stop at, and the locked, atomic rewrite that never loses a rumour a
// caller saves meanwhile.
//
// The file is code page 437 text in @-code markup, one rumour a line. The
// door ends a line at CR, LF or CR LF, reads only the first 255 characters of
// a line, stops at the end-of-file mark 1Ah, and in prompt mode draws only
// from the lines before the first empty one (and from the first 8000 lines).
// A caller's saved rumour is appended at the end as "@X06" and the text,
// ended by CR LF.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kRumourLineMax = 255;    // characters the door reads of a line
inline constexpr std::size_t kPromptLinesMax = 8000;  // lines prompt mode draws from
inline constexpr std::string_view kCallerColour =
    "@X06";  // what the door puts before a caller's text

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

// One thing in the file that callers would not see as the sysop meant: a
// line the door cuts, a control character, an empty line that hides what
// follows, an end mark, lines past the 8000th.
struct RumourFinding {
  std::size_t line = 0;  // 1-based
  std::string message;
};
std::vector<RumourFinding> CheckRumourFile(const RumourFileText& file);

// The 1-based number of the first empty line, or 0: prompt mode draws no
// rumour at or after it.
std::size_t FirstEmptyLine(const RumourFileText& file);

// Reads the whole file. False with a one-line error.
bool ReadRumourFile(const std::filesystem::path& path, std::string& bytes, std::string& error);

// Changes the file under the lock that the door's appends take, and replaces
// it in one step.
//
// The lock is an fcntl write lock on the whole of the file itself. Holding
// it, the rewrite reads the file, lets `change` edit its lines (false from
// `change` with `error` set leaves the file alone), writes the result to a
// new file beside it (created exclusively under an unpredictable name, given
// the old file's owner, group and mode, synced), renames that over the file,
// and only then lets the lock go. A door appending meanwhile waits for the
// lock, finds that its descriptor is no longer the file at the path, and
// appends to the new file; a rewriter that waited does the same. So nothing
// saved during a rewrite is lost, and a reader sees the old file or the new
// one, never a mix.
//
// A symbolic link, a file that cannot be locked, or a new file that cannot be
// given the old one's owner is refused with a one-line error and nothing
// changed.
bool RewriteRumourFile(const std::filesystem::path& path,
                       const std::function<bool(RumourFileText&, std::string& error)>& change,
                       std::string& error);

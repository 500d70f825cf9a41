#pragma once

// The board's own words: the greeting before the name prompt and the text
// for a caller who finds every node busy, from files the sysop writes, or the
// host's built-in texts where the settings have none.
//
// A board text file is lines of text with the door's @-codes for colour
// ("@X" and two digits, "@CLS@" and the door's other tokens, which are shown
// as the door shows them), written in UTF-8 or code page 437: a file that is
// valid UTF-8 and holds a byte above 7Fh is UTF-8 (a byte order mark at its
// start is dropped), any other is code page 437. Lines end in LF or CR LF; a
// DOS end-of-file mark (1Ah) ends the text. It holds at most
// kBoardTextMaxBytes bytes, in at most kBoardTextMaxLines lines of at most
// kBoardTextMaxLineLength characters; no control character but the tab;
// every colour code whole (a background 0 to 7, or 8 to F to keep the one
// there is, and a foreground 0 to 9 or A to F, upper case); and, in UTF-8,
// only characters of code page 437.
//
// The files are read at each call, so that an edit reaches the next caller
// without a restart; serve checks them at its start.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/settings/host_settings.h"
#include "bbs/settings/serve_options.h"

inline constexpr std::size_t kBoardTextMaxBytes = 4096;
inline constexpr std::size_t kBoardTextMaxLines = 24;
// As long as a text of the door's may be.
inline constexpr std::size_t kBoardTextMaxLineLength = 255;

// A board text as its file gives it: the lines, in code page 437, without
// their line ends.
struct BoardText {
  std::vector<std::string> lines;
};

// The bytes of a board text file as the rules above take them. False with
// one line "NAME line N: ..." (or "NAME: ..." for the whole file) in `error`
// for a text they refuse; `text` is then unchanged.
bool ParseBoardText(std::string_view bytes, std::string_view name, BoardText& text,
                    std::string& error);

// What a caller's terminal gets for a board text: each line ended in CR LF;
// with `ansi` the colour codes as the door sends them, "@CLS@" as a cleared
// screen and the colours reset at the end, without it the codes left out;
// with `utf8` in UTF-8, else in code page 437.
std::string ShowBoardText(const BoardText& text, bool ansi, bool utf8);

enum class BoardTextRead : std::uint8_t {
  kNone,  // no file: the built-in text
  kRead,  // the file's text
  kBad,   // a file that the rules refuse, or that cannot be read
};

// Reads the file that the settings give. The default file missing is kNone,
// a named one missing kBad; kBad sets `error` to one line naming the file.
BoardTextRead ReadBoardText(const BoardTextFile& file, BoardText& text, std::string& error);

// The greeting and the nodes-full text as the caller's terminal takes them:
// the file's text, or the built-in one ("Welcome to NAME." between blank
// lines; "All nodes are busy. Please call again later.") when there is no
// file. A file that went bad since serve started gives the sysop a warning
// and the caller the built-in text.
std::string GreetingBytes(const ServeOptions& options, bool ansi, bool utf8);
std::string NodesFullBytes(const ServeOptions& options, bool ansi, bool utf8);

// Whether both texts' files, where the settings have them, are fit to show:
// for serve's start. False with the first file's error.
bool CheckBoardTexts(const HostSettings& settings, std::string& error);

// Whether the board has texts of its own for a call: a file named in the
// settings, or a default one that is there now. A call that has them learns
// its terminal before the greeting, so that they go out in its character
// set and colours; the built-in greeting reads the same everywhere.
bool HasBoardTexts(const HostSettings& settings);

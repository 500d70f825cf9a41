#pragma once

// serve's messages to the sysop on standard error, one line each, with the
// level that the journal files them under: when standard error is the
// journal's stream (systemd names it in JOURNAL_STREAM), each line starts
// with the kernel-style "<N>" prefix, so `journalctl -p err` finds the
// errors; on a terminal or in a file the line is plain.

#include <string_view>

enum class SysopLevel : int {
  kError = 3,    // something failed: a caller or a change may be lost
  kWarning = 4,  // serve goes on, but the sysop should look
  kNotice = 5,   // worth a line: serve started, stopped, turned callers away
  kInfo = 6,     // routine
};

// Writes `text` and a line end in one write, prefixed as above; a text of
// several lines gets the prefix on each (a line end at its close adds none).
void TellSysop(SysopLevel level, std::string_view text);

// Whether standard error is now the journal's stream.
bool SysopMessagesGoToJournal();

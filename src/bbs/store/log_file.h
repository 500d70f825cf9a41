#pragma once

// The call log's file, when serve is given --log FILE: opened for appending
// and put in place of standard output, where each call's line is written in
// one write. Reopened by name on request (SIGHUP), so that a log renamed by
// a rotation is followed by a new file at the name.

#include <filesystem>
#include <string>

// Opens the file (never through a link) and makes it standard output. A
// missing file is created 0640 whatever the umask; one of this user's that
// every user could read loses those bits. False with `error`.
bool OpenLogFile(const std::filesystem::path& file, std::string& error);

// Opens the file at the name again and makes it standard output; when it
// cannot be opened, standard output stays as it was. Does nothing when no
// log file was opened. False with `error` when the reopen failed.
bool ReopenLogFile(std::string& error);

#pragma once

// The door's own files in its work directory, checked before a caller is
// taken: the layout file (vornhald.cnf) and the menu screen (vornhald.pcb)
// must be there to be read, and the rumour file (vornhald.dat) must be there
// to be read and written, since the door neither creates it nor can tell a
// caller that a confirmed rumour was not stored.

#include <filesystem>
#include <string>

// False with a one-line error naming the first file that is missing or
// cannot be used.
bool CheckDoorFiles(const std::filesystem::path& workDir, std::string& error);

// Everything a command checks before it takes a caller: the BBS and work
// directories are this user's alone (directory_checks.h) and the door's
// files are usable.
bool CheckBeforeCallers(const std::filesystem::path& bbsDir, const std::filesystem::path& workDir,
                        std::string& error);

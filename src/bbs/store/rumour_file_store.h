#pragma once

// The rumour file on disk, as the moderation commands change it: read whole,
// or rewritten under the lock that the door's appends take, in one step, so
// that a rumour a caller saves meanwhile is never lost. The file's format is
// formats/rumour_file.h.

#include <filesystem>
#include <functional>
#include <string>

#include "formats/rumour_file.h"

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

#pragma once

// The rumour file on disk, as the moderation commands change it: read whole,
// or rewritten under the lock that the door's appends take, in one step, so
// that a rumour a caller saves meanwhile is never lost. The file's format is
// formats/rumour_file.h.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "formats/rumour_file.h"

// How long a rewrite waits for the lock unless told otherwise.
inline constexpr std::chrono::milliseconds kRumourLockWait{30000};

// Reads the whole file; a file replaced from another host while it is read
// (ESTALE) is opened again by its path. False with a one-line error.
bool ReadRumourFile(const std::filesystem::path& path, std::string& bytes, std::string& error);

// Changes the file under the lock that the door's appends take, and replaces
// it in one step.
//
// The lock is an fcntl write lock on the whole of the file itself, one of
// the open file (F_OFD_SETLK), which excludes the door's process locks as
// they exclude it. Holding it, the rewrite reads the file, lets `change`
// edit its lines (false from `change` with `error` set leaves the file
// alone), writes the result to a new file beside it (created exclusively
// under an unpredictable name, given the old file's owner, group and mode,
// synced), renames that over the file, and only then lets the lock go. A
// door appending meanwhile waits for the lock, finds that its descriptor is
// no longer the file at the path, and appends to the new file; a rewriter
// that waited does the same. So nothing saved during a rewrite is lost, and
// a reader sees the old file or the new one, never a mix.
//
// The lock is awaited for `lockWait` at most, the time a file replaced
// meanwhile takes to open and lock again included. On a network filesystem a
// file that another host replaced (ESTALE) is opened again by its path, and
// the file at the path is asked of the server by opening it, not from cached
// attributes.
//
// A symbolic link, a file that cannot be locked or is still locked when the
// wait is over, or a new file that cannot be given the old one's owner is
// refused with a one-line error and nothing changed. True when the new file
// is in place. A directory that cannot then be committed to disk leaves the
// change made and seen by every reader, though a crash may undo it: the
// rewrite is still true, and `*warning` (when given) says so in one line;
// otherwise `*warning` is emptied.
bool RewriteRumourFile(const std::filesystem::path& path,
                       const std::function<bool(RumourFileText&, std::string& error)>& change,
                       std::string& error, std::chrono::milliseconds lockWait = kRumourLockWait,
                       std::string* warning = nullptr);

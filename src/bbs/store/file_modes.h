#pragma once

// The modes of the files the store makes, given whatever the umask is: the
// node records and drop files hold callers' names and the call log their
// names and addresses, so none of them may be left readable by every local
// user because the umask happened to allow it.

#include <sys/types.h>

#include <filesystem>

// Files that only serve and its doors read, and they run as one user: the
// node records, the drop files, the lock files.
constexpr mode_t kPrivateFileMode = 0600;
// The call log, which a sysop's group (a group of log readers) may read.
constexpr mode_t kLogFileMode = 0640;

// Opens `path` with `flags` (without O_CREAT or O_EXCL; O_NOFOLLOW is
// honoured), creating it when missing with exactly `mode`: the mode is set
// again after the create, so the umask takes nothing away. `created` says
// whether this call made the file. -1 with errno set on failure; a file made
// but not given its mode is removed again.
int OpenCreatingWithMode(const std::filesystem::path& path, int flags, mode_t mode, bool& created);

// The mode a file keeps when it is replaced or reopened: its own permission
// bits, less those that gave every other user access.
constexpr mode_t WithoutOthers(mode_t mode) {
  return mode & 0770;
}

#pragma once

// Refusing to run on directories that other local users can write: they
// could replace the node records a door trusts, the door's files or the
// lock files, or plant links in their place. A directory passes when it and
// every directory above it up to the root belong to this user or root, and
// none can be written by another user: not by everyone, and not by a group
// that has members besides this user. A directory above may be writable by
// others when it is sticky (as /tmp is), since then nobody else can rename
// or remove what this user owns in it; the directory itself may not.

#include <sys/types.h>

#include <filesystem>
#include <string>

// False with a one-line error naming the first directory that fails.
bool CheckPrivateDirectory(const std::filesystem::path& dir, std::string& error);

// Whether a group has a member other than `uid`: named in the group
// database, or a user whose primary group it is. A group that the database
// does not know counts as having others.
bool GroupHasOtherMembers(gid_t gid, uid_t uid);

#pragma once

// Who serve and its doors run as. A serve started as root opens what needs
// root (listeners on ports below 1024, the log) and then becomes the user
// that --user names before it takes a caller, so that no door runs as root
// unless the sysop asked for it with --allow-root.

#include <string>

// What a start as this process's user comes to, before anything is opened.
enum class StartAs {
  kSelf,         // not root: serve runs as it was started
  kRootAllowed,  // root, and --allow-root: the doors run as root
  kDropToUser,   // root, with --user: DropToUser once the listeners are open
};

// Decides from the effective user and the options. False with a one-line
// error for root with neither --user nor --allow-root, and for a --user
// that is not this process's own user when it is not root (only root can
// become another user).
bool DecideStartAs(const std::string& user, bool allowRoot, StartAs& startAs, std::string& error);

// Becomes `user`: its supplementary groups, its group and its user id, in
// that order, then checks that root cannot be had back. False with a
// one-line error; the process should then stop, since it may be neither.
bool DropToUser(const std::string& user, std::string& error);

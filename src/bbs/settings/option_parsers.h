#pragma once

// The small parsers that doorhost's commands share: addresses, node
// ranges, the door's command line and the directories it runs with. Each
// returns false with a one-line `error` for text it cannot take.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "formats/text_fields.h"

// HOST:PORT (formats/host_port.h), HOST required, with doorhost's wording
// of what is wrong.
struct ListenAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 2323;
};
bool ParseListenAddress(std::string_view text, ListenAddress& address, std::string& error);

// FIRST-LAST or a single N, within 1 to 255, FIRST not above LAST.
struct NodeRange {
  int first = 1;
  int last = 32;
};
bool ParseNodeRange(std::string_view text, NodeRange& range, std::string& error);

// Splits a command into words at blanks. Single quotes keep everything up to
// the next one; double quotes keep blanks and take \" and \\ as escapes. No
// shell is involved: nothing else is special.
bool SplitCommandWords(std::string_view text, std::vector<std::string>& words, std::string& error);

// The door's words with {node} and {mode} replaced in each. When no word
// names {mode} and the mode is not empty, it is appended; likewise {node}
// before it, so "rumours" alone becomes "rumours 3 menu".
std::vector<std::string> ExpandDoorWords(const std::vector<std::string>& words, int node,
                                         std::string_view mode);

// The default door: the rumours program beside this doorhost, "{node} {mode}".
std::vector<std::string> DefaultDoorWords();

// This machine's name as the node locks record it and the runtime
// directory is named: the host name up to its first dot, "localhost" when
// the system has none. DOORHOST_HOSTNAME, when set, is taken instead of the
// system's name (hosts that share a BBS directory under one name, tests). A
// slash, which a path cannot take, becomes '_'.
std::string ThisHostName();

// Where the node consoles' sockets live: $XDG_RUNTIME_DIR/doorhost when that
// is set, else doorhost-run/HOST in the BBS directory (HOST from
// ThisHostName). Both are places that only the sysop can create, unlike a
// fixed name in /tmp that any local user could take first, and both belong
// to one machine, so several hosts that serve one shared BBS directory each
// keep their own sockets and their own serve. Without a BBS directory the
// second is relative: found from inside the BBS directory.
std::filesystem::path DefaultRuntimeDir(const std::filesystem::path& bbsDir = {});

// Creates the runtime directory when missing, and its parent likewise (mode
// 0700, as doorhost-run for the per-host default), and checks that only
// this user can reach it: a real directory (not a link), owned by this
// user, mode 0700.
// With kGroupSearch its group may also pass through it (mode 0710), to
// reach a control socket that serve gives to a group.
enum class RuntimeDirAccess { kOwner, kGroupSearch };
bool PrepareRuntimeDir(const std::filesystem::path& dir, std::string& error,
                       RuntimeDirAccess access = RuntimeDirAccess::kOwner);

// The environment a door is started with: this process's own, without any
// variable that configures the door or its virtual PC (TORVIK, DOOR_*), with
// `extra` set on top.
std::vector<std::string> DoorEnvironment(const std::map<std::string, std::string>& extra);

// An absolute form of a directory that exists, or false with an error.
bool ExistingDirectory(std::string_view text, std::filesystem::path& dir, std::string& error);

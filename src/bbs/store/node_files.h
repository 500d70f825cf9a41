#pragma once

// A node's two host records as doorhost writes them for a caller, and the
// drop file read back after the door.
//
// The door sees the BBS directory as drive D: (DOOR_DRIVE_D) and its own
// work directory as drive C: (DOOR_DRIVE_C, also its current directory), so
// the records name short DOS paths whatever the host directories are called:
// TORVIK is D:\, dropFileDir and captureDir are D:.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "bbs/settings/host_settings.h"
#include "formats/node_records.h"

// The caller a node is set up for.
struct NodeCaller {
  std::string name;  // code page 437, cut to the record's 30 characters
  std::string secondName;
  std::int32_t timeLeftSeconds = 3600;
  bool ansi = true;
  bool local = false;  // the sysop at the keyboard is the caller
  std::int32_t baudRate = 0;
  std::optional<std::uint8_t> securityLevel;  // else the settings' level
};

HostNodeConfig MakeNodeConfig(const HostSettings& settings);
DropFileRecord MakeDropRecord(const NodeCaller& caller, const HostSettings& settings);

std::filesystem::path ConfigPath(const std::filesystem::path& bbsDir, int node);
std::filesystem::path DropPath(const std::filesystem::path& bbsDir, int node);

// The variables that point the door at the node's files: TORVIK and the
// two drives.
std::map<std::string, std::string> NodeDirectoryVariables(const std::filesystem::path& bbsDir,
                                                          const std::filesystem::path& workDir);

// Which version of a file is on disk: a file replaced by a rename has another
// inode, one rewritten in place another modification time.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  bool exists = false;
  bool operator==(const FileStamp& other) const;
};
FileStamp StampOf(const std::filesystem::path& file);

// Writes bytes under a temporary name beside the file, commits them and
// renames the temporary over the file, so that nobody ever reads half a
// record. A new file is 0600, whatever the umask: the records hold callers'
// names, and only serve and the door, one user, read them. A file it
// replaces keeps its permissions, or with kClosedToOthers those less any for
// every other user. False with `error` set (the temporary is removed).
enum class OldMode { kKept, kClosedToOthers };
bool WriteFileAtomically(const std::filesystem::path& file, const std::uint8_t* bytes,
                         std::size_t size, std::string& error, OldMode oldMode = OldMode::kKept);

// Writes CONFIG.n then KVDOOR.n, each in one step; records that every user
// could read are closed to them.
bool WriteNodeRecords(const std::filesystem::path& bbsDir, int node, const HostNodeConfig& config,
                      const DropFileRecord& drop, std::string& error);

// Reads a node's drop file; false when it is missing or shorter than a record.
bool ReadDropRecord(const std::filesystem::path& bbsDir, int node, DropFileRecord& drop);

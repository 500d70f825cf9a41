#pragma once

// Node allocation: a caller holds a node while a lock file of that node is
// locked by its process. The lock is an open-file-description record lock
// (fcntl F_OFD_SETLK) on the whole file: NFS clients pass it to the server
// like any fcntl lock, and like flock it belongs to the open file, so a door
// that inherits the descriptor keeps the node, and the kernel drops the lock
// when the last holder closes the file or dies in any way: a crashed host
// never leaves a node taken. The file (made 0600 whatever the umask, never
// opened through a link) holds the holder as text, "PID@HOST" (HOST from
// ThisHostName, since a process id alone means nothing to another host on a
// shared BBS directory), for people and for messages; it is never removed
// (removing a lock file under a waiting locker would let two callers lock
// two different files of the same name).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Who holds a node, as its lock file says. A file written before the host
// was recorded holds a bare process id: `host` is then empty.
struct NodeHolder {
  pid_t pid = 0;  // 0 when the file says nothing usable
  std::string host;

  // "process PID on HOST", "process PID" without a host, "" without a pid.
  std::string Describe() const;
};

// The holder in a lock file's text: "PID@HOST" or a bare "PID", each with
// or without a line end.
NodeHolder ParseNodeHolder(std::string_view text);

class NodeLock {
 public:
  NodeLock() = default;
  ~NodeLock();
  NodeLock(NodeLock&& other) noexcept;
  NodeLock& operator=(NodeLock&& other) noexcept;
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;

  bool held() const { return fd_ >= 0; }
  int node() const { return node_; }
  // The locked descriptor; a door started with it inherited keeps the node
  // taken for as long as it runs, even past its host.
  int fd() const { return fd_; }
  void Release();

  // Takes node `node` when it is free. False when another process holds it
  // (`holder` is then what its lock file says) or on an error (`error` set).
  static bool TryNode(const std::filesystem::path& dir, int node, NodeLock& lock,
                      NodeHolder& holder, std::string& error);
  // As above with only the holder's process id (0 when unknown), whichever
  // host it runs on.
  static bool TryNode(const std::filesystem::path& dir, int node, NodeLock& lock, pid_t& holder,
                      std::string& error);
  // Takes the lowest free node from first to last. A node whose lock file
  // cannot be used is skipped with one line on standard error, naming it.
  // False when no node could be taken: `error` is empty when some were in
  // use, and says so when none could be used at all.
  static bool Lowest(const std::filesystem::path& dir, int first, int last, NodeLock& lock,
                     std::string& error);
  // Whether some node from first to last is free now, asked of the locks
  // without taking one (so the question never makes another caller's take
  // fail). Unusable lock files are skipped as by Lowest.
  static bool AnyFree(const std::filesystem::path& dir, int first, int last);

  // Who holds node `node` now, as its lock file says, asked of the lock
  // without taking it; none when the node is free or has no lock file.
  static std::optional<NodeHolder> HolderOf(const std::filesystem::path& dir, int node);

  static std::filesystem::path LockPath(const std::filesystem::path& dir, int node);

 private:
  int fd_ = -1;
  int node_ = 0;
};

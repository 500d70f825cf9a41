#pragma once

// Node allocation: a caller holds a node while a lock file of that node is
// locked (flock) by its process. The kernel drops the lock when the holder
// closes the file or dies in any way, so a crashed host never leaves a node
// taken. The file holds the holder's process id as text, for people and for
// messages; it is never removed (removing a lock file under a waiting locker
// would let two callers lock two different files of the same name).

#include <sys/types.h>

#include <filesystem>
#include <string>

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
  // (`holder` is then its pid, 0 when unknown) or on an error (`error` set).
  static bool TryNode(const std::filesystem::path& dir, int node, NodeLock& lock, pid_t& holder,
                      std::string& error);
  // Takes the lowest free node from first to last; false when all are taken
  // (`error` empty) or the lock files cannot be made (`error` set).
  static bool Lowest(const std::filesystem::path& dir, int first, int last, NodeLock& lock,
                     std::string& error);

  static std::filesystem::path LockPath(const std::filesystem::path& dir, int node);

 private:
  int fd_ = -1;
  int node_ = 0;
};

/*
 * Claims nodes with a non-blocking flock on one file per node. Lowest goes through the range with
 * TryNode, and a success puts the open descriptor into the given NodeLock, which owns it until
 * Release, a move or destruction.
 */
#include "doorhost/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace fs = std::filesystem;

NodeLock::~NodeLock() {
  Release();
}

NodeLock::NodeLock(NodeLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), node_(std::exchange(other.node_, 0)) {}

NodeLock& NodeLock::operator=(NodeLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    node_ = std::exchange(other.node_, 0);
  }
  return *this;
}

void NodeLock::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  node_ = 0;
}

fs::path NodeLock::LockPath(const fs::path& dir, int node) {
  return dir / ("node" + std::to_string(node) + ".lock");
}

bool NodeLock::TryNode(const fs::path& dir, int node, NodeLock& lock, pid_t& holder,
                       std::string& error) {
  holder = 0;
  fs::path path = LockPath(dir, node);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, because the calls that follow may change errno.
    int failure = errno;
    if (failure == EWOULDBLOCK) {
      char text[32] = {};
      ssize_t n = pread(fd, text, sizeof text - 1, 0);
      if (n > 0) holder = static_cast<pid_t>(std::atol(text));
    } else {
      error = "cannot lock " + path.string() + ": " + std::strerror(failure);
    }
    close(fd);
    return false;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock is what counts; the text is only for people.
  }
  // A node held before is given up just here, after the new lock is won, so a failed try leaves
  // `lock` as it was.
  lock.Release();
  lock.fd_ = fd;
  lock.node_ = node;
  return true;
}

bool NodeLock::Lowest(const fs::path& dir, int first, int last, NodeLock& lock,
                      std::string& error) {
  error.clear();
  for (int node = first; node <= last; ++node) {
    pid_t holder = 0;
    if (TryNode(dir, node, lock, holder, error)) return true;
    // A node that is merely taken leaves `error` empty and the search goes on; a real error ends
    // it.
    if (!error.empty()) return false;
  }
  return false;
}

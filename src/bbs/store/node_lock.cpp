/*
 * Hands out nodes by taking a write lock on a node's file and keeping the descriptor in a
 * NodeLock. TryNode takes one node and Lowest runs it over a range, while AnyFree and HolderOf
 * only query the lock. The text TryNode writes after winning is what ParseNodeHolder later turns
 * into a NodeHolder for whoever finds the node taken. A busy node and a failure both give false;
 * only the failure fills the error text.
 */
#include "bbs/store/node_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "bbs/settings/option_parsers.h"
#include "bbs/store/file_modes.h"
#include "bbs/store/sysop_messages.h"

namespace fs = std::filesystem;

NodeLock::~NodeLock() {
  Release();
}

// The source is left with -1 and 0, so its destructor closes nothing and the descriptor keeps a
// single owner.
NodeLock::NodeLock(NodeLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), node_(std::exchange(other.node_, 0)) {}

NodeLock& NodeLock::operator=(NodeLock&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose the node.
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    node_ = std::exchange(other.node_, 0);
  }
  return *this;
}

void NodeLock::Release() {
  // The lock goes with this close unless a child process still has the descriptor.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  node_ = 0;
}

fs::path NodeLock::LockPath(const fs::path& dir, int node) {
  return dir / ("node" + std::to_string(node) + ".lock");
}

namespace {

// A node's lock file opened for locking, made when missing; -1 with `error`
// set when it cannot be used.
int OpenLockFile(const fs::path& path, std::string& error) {
  // O_NONBLOCK: a FIFO or device planted at the name must not hang the open.
  bool created = false;
  int fd = OpenCreatingWithMode(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                                kPrivateFileMode, created);
  if (fd < 0) {
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path.string() + " is not a regular file";
    close(fd);
    return -1;
  }
  return fd;
}

void ReportSkipped(int node, const std::string& problem) {
  TellSysop(SysopLevel::kWarning,
            "doorhost: node " + std::to_string(node) + " skipped: " + problem);
}

}  // namespace

std::string NodeHolder::Describe() const {
  if (pid <= 0) return {};
  std::string text = "process " + std::to_string(pid);
  return host.empty() ? text : text + " on " + host;
}

NodeHolder ParseNodeHolder(std::string_view text) {
  NodeHolder holder;
  // With no line end, npos makes substr keep the whole text, and with no @ the whole text is taken
  // as digits. "4211@alpha" gives pid 4211 and host alpha; "4211" gives the pid alone.
  std::size_t end = text.find_first_of("\r\n");
  text = text.substr(0, end);
  std::size_t at = text.find('@');
  std::string_view digits = text.substr(0, at);
  long pid = 0;
  auto [rest, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The number must fill the whole part before the @, so "42x@alpha" is refused, as are 0,
  // negatives and values too large for pid_t. The holder then keeps pid 0 and no host.
  if (fault != std::errc() || rest != digits.data() + digits.size() || pid <= 0 ||
      pid > std::numeric_limits<pid_t>::max()) {
    return holder;
  }
  holder.pid = static_cast<pid_t>(pid);
  if (at != std::string_view::npos) holder.host = std::string(text.substr(at + 1));
  return holder;
}

bool NodeLock::TryNode(const fs::path& dir, int node, NodeLock& lock, pid_t& holder,
                       std::string& error) {
  NodeHolder who;
  bool took = TryNode(dir, node, lock, who, error);
  holder = who.pid;
  return took;
}

bool NodeLock::TryNode(const fs::path& dir, int node, NodeLock& lock, NodeHolder& holder,
                       std::string& error) {
  holder = NodeHolder{};
  fs::path path = LockPath(dir, node);
  int fd = OpenLockFile(path, error);
  if (fd < 0) return false;
  // The zeroed start and length cover the whole file however long it grows, and the F_OFD commands
  // need l_pid to be zero.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    int failure = errno;
    // Either errno can mean that the lock is held elsewhere, so error is left untouched. A holder
    // that has not yet written its text leaves pid 0.
    if (failure == EAGAIN || failure == EACCES) {
      char text[320] = {};
      ssize_t n = pread(fd, text, sizeof text, 0);
      if (n > 0) holder = ParseNodeHolder(std::string_view(text, static_cast<std::size_t>(n)));
    } else {
      error = "cannot lock " + path.string() + ": " + std::strerror(failure);
    }
    close(fd);
    return false;
  }
  std::string self = std::to_string(getpid()) + "@" + ThisHostName() + "\n";
  // Emptied first, or a shorter text would leave the tail of a longer one behind it.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, self.data(), self.size(), 0) < 0) {
    // The lock is what counts; the text is only for people.
  }
  // A node held before is given up only once the new one is won, so a failed try leaves it in
  // place. Trying the node that lock already holds fails, as two opens of one file conflict even
  // within a process.
  lock.Release();
  lock.fd_ = fd;
  lock.node_ = node;
  return true;
}

bool NodeLock::Lowest(const fs::path& dir, int first, int last, NodeLock& lock,
                      std::string& error) {
  bool anyUsable = false;
  for (int node = first; node <= last; ++node) {
    pid_t holder = 0;
    // A new string for each node, since TryNode does not clear it and its emptiness is what tells
    // busy from unusable.
    std::string problem;
    if (TryNode(dir, node, lock, holder, problem)) {
      error.clear();
      return true;
    }
    if (!problem.empty()) {
      ReportSkipped(node, problem);
    } else {
      anyUsable = true;
    }
  }
  // One busy node is enough for an empty error: with node 1 unusable and 2 and 3 busy, the result
  // is a plain false. A range with first above last tries nothing and gets the message.
  error = anyUsable ? std::string()
                    : "no node from " + std::to_string(first) + " to " + std::to_string(last) +
                          " could be used";
  return false;
}

// The answer may be out of date at once, so a caller must still take the node with Lowest or
// TryNode. A missing lock file is created on the way.
bool NodeLock::AnyFree(const fs::path& dir, int first, int last) {
  for (int node = first; node <= last; ++node) {
    std::string problem;
    int fd = OpenLockFile(LockPath(dir, node), problem);
    if (fd < 0) {
      ReportSkipped(node, problem);
      continue;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // The query overwrites whole with a lock that stands in the way, or sets its type to F_UNLCK
    // when there is none.
    bool asked = fcntl(fd, F_OFD_GETLK, &whole) == 0;
    close(fd);
    if (asked && whole.l_type == F_UNLCK) return true;
  }
  return false;
}

std::optional<NodeHolder> NodeLock::HolderOf(const fs::path& dir, int node) {
  // Never made here: asking about a node does not create its lock file.
  int fd =
      open(LockPath(dir, node).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  struct stat info {};
  bool held = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              fcntl(fd, F_OFD_GETLK, &whole) == 0 && whole.l_type != F_UNLCK;
  std::optional<NodeHolder> holder;
  if (held) {
    char text[320] = {};
    ssize_t n = pread(fd, text, sizeof text, 0);
    // A held node whose text cannot be read gives a holder with pid 0, not an empty optional, so
    // taken and free stay distinct.
    holder =
        n > 0 ? ParseNodeHolder(std::string_view(text, static_cast<std::size_t>(n))) : NodeHolder{};
  }
  close(fd);
  return holder;
}

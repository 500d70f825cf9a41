#include "bbs/store/rumour_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int kStaleReads = 5;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string Failed(const std::string& what, const fs::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

using Clock = std::chrono::steady_clock;

// Sleeps for `pause`, or until `deadline` if that comes first, and doubles
// `pause` up to 50 ms for the next time.
void PauseBefore(Clock::time_point deadline, std::chrono::milliseconds& pause) {
  Clock::time_point now = Clock::now();
  if (now < deadline) std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
  pause = std::min(pause * 2, std::chrono::milliseconds(50));
}

// Takes the write lock on the whole file, trying again with growing pauses
// until `deadline`. Trying rather than waiting in the kernel is what bounds
// the wait; the door's saves hold the lock for the moment of one write, so
// a pause rarely meets one. The lock is the open file's (F_OFD_SETLK): it
// excludes the door's process locks all the same, and unlike them it is not
// dropped when this process closes another descriptor of the file, as the
// check of the path below does. False with `failure` set, ETIMEDOUT at the
// end.
bool LockBefore(int fd, Clock::time_point deadline, int& failure) {
  std::chrono::milliseconds pause(1);
  for (;;) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) {
      failure = errno;
      return false;
    }
    if (Clock::now() >= deadline) {
      failure = ETIMEDOUT;
      return false;
    }
    PauseBefore(deadline, pause);
  }
}

// What the locked descriptor turned out to be.
enum class Locked {
  kTheFile,   // still the file at the path, read whole into `bytes`
  kReplaced,  // another file is at the path now: open it and lock again
  kFailed,    // `error` says why
};

Locked CheckLocked(int fd, const fs::path& path, struct stat& held, std::string& bytes,
                   std::string& error) {
  // ESTALE: on a network filesystem, another host renamed a new file over
  // this one and its server let the old one go; the new one is at the path.
  if (fstat(fd, &held) != 0) {
    if (errno == ESTALE) return Locked::kReplaced;
    error = Failed("cannot read", path, errno);
    return Locked::kFailed;
  }
  if (!S_ISREG(held.st_mode)) {
    error = path.string() + " is not a plain file";
    return Locked::kFailed;
  }
  // Opening the path again, rather than only asking for its attributes,
  // makes a network filesystem's client ask the server which file is there
  // now, since another host's rewrite may have replaced it.
  int again = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (again < 0) {
    if (errno == ESTALE || errno == ENOENT) return Locked::kReplaced;
    error = errno == ELOOP ? path.string() + " is a symbolic link; name the file itself"
                           : Failed("cannot open", path, errno);
    return Locked::kFailed;
  }
  struct stat now {};
  bool same = fstat(again, &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
  close(again);
  if (!same) return Locked::kReplaced;
  if (lseek(fd, 0, SEEK_SET) != 0 || !ReadAll(fd, bytes)) {
    if (errno == ESTALE) return Locked::kReplaced;
    error = Failed("cannot read", path, errno);
    return Locked::kFailed;
  }
  return Locked::kTheFile;
}

std::string Seconds(std::chrono::milliseconds wait) {
  long long tenths = (wait.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

// Opens the file, takes the write lock on it and reads it, again and again
// until the descriptor locked is still the file at the path: a rewrite that
// finished while this one waited has replaced it. Gives up when `lockWait`
// has passed. A stale handle (ESTALE) from the open or the lock is the
// server still settling another host's rename; it is tried again after the
// same growing pause as a held lock, so the loop does not spin on the server.
int OpenLocked(const fs::path& path, std::chrono::milliseconds lockWait, struct stat& held,
               std::string& bytes, std::string& error) {
  Clock::time_point deadline = Clock::now() + lockWait;
  std::chrono::milliseconds stalePause(1);
  for (bool replaced = false;; replaced = true) {
    if (replaced && Clock::now() >= deadline) {
      error = path.string() + " was replaced again and again for " + Seconds(lockWait) +
              " while this waited to lock it; nothing was changed";
      return -1;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      int failure = errno;
      if (failure == ESTALE) {
        PauseBefore(deadline, stalePause);
        continue;
      }
      error = failure == ELOOP ? path.string() + " is a symbolic link; name the file itself"
                               : Failed("cannot open", path, failure);
      return -1;
    }
    int failure = 0;
    if (!LockBefore(fd, deadline, failure)) {
      close(fd);
      if (failure == ESTALE) {
        PauseBefore(deadline, stalePause);
        continue;
      }
      error = failure == ETIMEDOUT
                  ? path.string() + " is still locked after " + Seconds(lockWait) +
                        " (a caller saving a rumour, or another command changing it); "
                        "nothing was changed"
                  : Failed("cannot lock", path, failure);
      return -1;
    }
    switch (CheckLocked(fd, path, held, bytes, error)) {
      case Locked::kTheFile:
        return fd;
      case Locked::kReplaced:
        close(fd);
        continue;
      case Locked::kFailed:
        close(fd);
        return -1;
    }
  }
}

// A new file beside `path` under a name nobody can guess, opened for writing.
int CreateBeside(const fs::path& path, fs::path& created, std::string& error) {
  std::random_device random;
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    created = dir / ("." + path.filename().string() + "." + suffix);
    int fd = open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      error = Failed("cannot create a new file beside", path, errno);
      return -1;
    }
  }
  error = "cannot create a new file beside " + path.string();
  return -1;
}

// Writes the new content in a file of the old one's owner, group and mode
// and renames it over the old one. False with `error` when the old file is
// still in place; once the rename is done the change is made, and a
// directory that cannot be committed to disk is only a `warning`.
bool Replace(const fs::path& path, const struct stat& old, std::string_view bytes,
             std::string& error, std::string& warning) {
  fs::path created;
  int fd = CreateBeside(path, created, error);
  if (fd < 0) return false;
  // The owner first: a change of owner may clear the mode's set-id bits.
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    error = "cannot give the new " + path.filename().string() + " the owner of the old one (user " +
            std::to_string(old.st_uid) + ", group " + std::to_string(old.st_gid) +
            "): run this as that user or as root";
  } else if (fchmod(fd, old.st_mode & 07777) != 0) {
    error = Failed("cannot set the mode of a new", path, errno);
  } else if (!WriteAll(fd, bytes) || fsync(fd) != 0) {
    error = Failed("cannot write a new", path, errno);
  }
  if (close(fd) != 0 && error.empty()) error = Failed("cannot write a new", path, errno);
  if (error.empty() && rename(created.c_str(), path.c_str()) != 0) {
    error = Failed("cannot replace", path, errno);
  }
  if (!error.empty()) {
    unlink(created.c_str());
    return false;
  }
  // The rename itself reaches the disk with the directory; until it has, a
  // crash may bring the old file back. The change is made all the same, and
  // every reader sees it, so the rewrite succeeds: calling it a failure would
  // have a sysop make the change twice. A filesystem that cannot sync a
  // directory (EINVAL) commits it otherwise.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int failure = dirFd < 0 ? errno : fsync(dirFd) == 0 ? 0 : errno;
  if (dirFd >= 0) close(dirFd);
  if (failure != 0 && failure != EINVAL) {
    warning = "changed " + path.string() + ", but cannot commit " + dir.string() +
              " to disk: " + std::strerror(failure) + "; the change may not survive a crash";
  }
  return true;
}

}  // namespace

bool ReadRumourFile(const fs::path& path, std::string& bytes, std::string& error) {
  // A file replaced from another host under the read (ESTALE) is read again
  // from the path, a few times.
  for (int attempt = 0;; ++attempt) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ESTALE && attempt < kStaleReads) continue;
      error = Failed("cannot read", path, errno);
      return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    if (ok && S_ISDIR(info.st_mode)) {
      error = path.string() + " is a directory";
      close(fd);
      return false;
    }
    ok = ok && ReadAll(fd, bytes);
    int failure = errno;
    close(fd);
    if (ok) return true;
    if (failure == ESTALE && attempt < kStaleReads) continue;
    error = Failed("cannot read", path, failure);
    return false;
  }
}

bool RewriteRumourFile(const fs::path& path,
                       const std::function<bool(RumourFileText&, std::string& error)>& change,
                       std::string& error, std::chrono::milliseconds lockWait,
                       std::string* warning) {
  struct stat held {};
  std::string bytes;
  int fd = OpenLocked(path, lockWait, held, bytes, error);
  if (fd < 0) return false;
  RumourFileText file = ParseRumourFile(bytes);
  std::string uncommitted;
  bool ok = change(file, error) && Replace(path, held, JoinRumourFile(file), error, uncommitted);
  if (warning != nullptr) *warning = uncommitted;
  // Closing the old file's descriptor lets its lock go, after the rename.
  close(fd);
  return ok;
}

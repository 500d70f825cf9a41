#include "bbs/store/rumour_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace fs = std::filesystem;

namespace {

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

// Opens the file and takes the write lock on it, again and again until the
// descriptor locked is still the file at the path: a rewrite that finished
// while this one waited has replaced it.
int OpenLocked(const fs::path& path, struct stat& held, std::string& error) {
  for (;;) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      int failure = errno;
      error = failure == ELOOP ? path.string() + " is a symbolic link; name the file itself"
                               : Failed("cannot open", path, failure);
      return -1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    int result;
    do {
      result = fcntl(fd, F_SETLKW, &lock);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      error = Failed("cannot lock", path, errno);
      close(fd);
      return -1;
    }
    struct stat now {};
    if (fstat(fd, &held) != 0) {
      error = Failed("cannot read", path, errno);
      close(fd);
      return -1;
    }
    if (!S_ISREG(held.st_mode)) {
      error = path.string() + " is not a plain file";
      close(fd);
      return -1;
    }
    if (stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      return fd;
    }
    close(fd);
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
// and renames it over the old one.
bool Replace(const fs::path& path, const struct stat& old, std::string_view bytes,
             std::string& error) {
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
  // The rename itself reaches the disk with the directory.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

}  // namespace

bool ReadRumourFile(const fs::path& path, std::string& bytes, std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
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
  if (!ok) error = Failed("cannot read", path, errno);
  close(fd);
  return ok;
}

bool RewriteRumourFile(const fs::path& path,
                       const std::function<bool(RumourFileText&, std::string& error)>& change,
                       std::string& error) {
  struct stat held {};
  int fd = OpenLocked(path, held, error);
  if (fd < 0) return false;
  std::string bytes;
  bool ok = lseek(fd, 0, SEEK_SET) == 0 && ReadAll(fd, bytes);
  if (!ok) error = Failed("cannot read", path, errno);
  RumourFileText file = ParseRumourFile(bytes);
  ok = ok && change(file, error);
  ok = ok && Replace(path, held, JoinRumourFile(file), error);
  // Closing the old file's descriptor lets its lock go, after the rename.
  close(fd);
  return ok;
}

#include "bbs/store/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bbs/store/file_modes.h"

namespace {

std::filesystem::path logPath;

bool OpenOntoStdout(const std::filesystem::path& file, std::string& error) {
  bool created = false;
  int fd = OpenCreatingWithMode(file, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                kLogFileMode, created);
  if (fd < 0) {
    error = "cannot open " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = file.string() + " is not a regular file";
    close(fd);
    return false;
  }
  // A log of this user's that every user could read (made under an older
  // umask) is closed to them; a log another user made, as a rotation run
  // by root may, keeps the mode it was given.
  if (!created && info.st_uid == geteuid() && (info.st_mode & 0007) != 0 &&
      fchmod(fd, WithoutOthers(info.st_mode)) != 0) {
    error = "cannot close " + file.string() + " to other users: " + std::strerror(errno);
    close(fd);
    return false;
  }
  // Standard output is inherited by the calls' processes, whose one line
  // each is the log; the doors they start get /dev/null instead.
  if (dup2(fd, STDOUT_FILENO) < 0) {
    error = "cannot use " + file.string() + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  close(fd);
  return true;
}

}  // namespace

bool OpenLogFile(const std::filesystem::path& file, std::string& error) {
  if (!OpenOntoStdout(file, error)) return false;
  logPath = file;
  return true;
}

bool ReopenLogFile(std::string& error) {
  if (logPath.empty()) return true;
  return OpenOntoStdout(logPath, error);
}

#include "bbs/store/file_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int OpenCreatingWithMode(const std::filesystem::path& path, int flags, mode_t mode, bool& created) {
  created = false;
  flags &= ~(O_CREAT | O_EXCL);
  // Create exclusively, to know whether the file is new; a file that is
  // there is opened as it is. A file removed between the two tries is
  // created on the next round.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      if (fchmod(fd, mode) != 0) {
        int failure = errno;
        close(fd);
        unlink(path.c_str());
        errno = failure;
        return -1;
      }
      created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(path.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return -1;
}

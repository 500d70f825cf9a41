/*
 * Tries each file the door needs by opening it with the access the door will want, so the kernel
 * itself answers whether it can be used. CheckBeforeCallers judges the two directories before the
 * files in them. The && chains stop at the first failure, which is the one left in the error text.
 */
#include "bbs/store/door_file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bbs/store/directory_checks.h"
#include "formats/door_files.h"

namespace fs = std::filesystem;

namespace {

// Opens and closes the file as the door will use it; nothing is written.
bool Usable(const fs::path& file, const char* what, int access, std::string& error,
            const char* whenMissing = "") {
  int fd = open(file.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Kept before the strings are built, since that work may change errno.
    int failure = errno;
    error = file.string() + " (" + what + ") ";
    if (failure == ENOENT) {
      error += std::string("is missing") + whenMissing;
    } else {
      error += std::string("cannot be ") + (access == O_RDONLY ? "read" : "written") + ": " +
               std::strerror(failure);
    }
    return false;
  }
  struct stat info {};
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  if (!regular) error = file.string() + " (" + what + ") is not a regular file";
  return regular;
}

}  // namespace

bool CheckDoorFiles(const fs::path& workDir, std::string& error) {
  // The rumour file is tried for reading first, so a missing one is reported by the call that
  // carries the hint about an empty file.
  return Usable(workDir / kLayoutFileName, "the layout file", O_RDONLY, error) &&
         Usable(workDir / kMenuScreenName, "the menu screen", O_RDONLY, error) &&
         Usable(workDir / kRumourFileName, "the rumour file", O_RDONLY, error,
                " (an empty file will do)") &&
         Usable(workDir / kRumourFileName, "the rumour file", O_WRONLY | O_APPEND, error);
}

bool CheckBeforeCallers(const fs::path& bbsDir, const fs::path& workDir, std::string& error) {
  return CheckPrivateDirectory(bbsDir, error) && CheckPrivateDirectory(workDir, error) &&
         CheckDoorFiles(workDir, error);
}

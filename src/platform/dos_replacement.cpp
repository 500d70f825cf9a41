// How DOS replaces a file whole: the handle from DosCreateReplacement writes a
// new file beside the old one, which its close commits and renames over the
// old one, or writes the old file in place where no new file can be made.

#include "platform/dos_system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_linux_calls.h"

using namespace dos_host;

namespace {

// The directory part and the last component of a Linux path.
std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view LastComponent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
}

// A name for the new file of a replacement: random letters and digits, as
// long as the name it replaces (at least 8, so that it cannot be guessed)
// and with that name's dots in the same places, so that it fits wherever
// the old name fits, 8.3 directories included.
std::string RandomNameLike(std::string_view model) {
  static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr std::size_t kChoices = sizeof kCharacters - 1;
  std::size_t length = std::max<std::size_t>(model.size(), 8);
  std::string random(length, '\0');
  std::size_t filled = 0;
  while (filled < length) {
    ssize_t got = ::getrandom(random.data() + filled, length - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled < length) {
    // No kernel randomness: the exclusive create still keeps the name safe.
    std::random_device device;
    for (; filled < length; ++filled) random[filled] = static_cast<char>(device());
  }
  std::string name(length, 'X');
  for (std::size_t i = 0; i < length; ++i) {
    bool dot = i < model.size() && model[i] == '.';
    name[i] = dot ? '.' : kCharacters[static_cast<unsigned char>(random[i]) % kChoices];
  }
  return name;
}

// Errors making the new file of a replacement after which the old file may
// still be rewritten in place.
bool CannotMakeNewFile(int error) {
  return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT;
}

// Makes a directory's new entries durable; a file system that cannot is
// no reason to fail.
void SyncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::uint16_t Dos::CreateReplacement(const char* name, std::uint16_t& handle) {
  std::string path;
  bool exists = false;
  if (std::uint16_t error = Resolve(name, path, exists)) return error;
  struct stat old {};
  bool haveOld = ::lstat(path.c_str(), &old) == 0;
  // Only a plain, writable file is replaced; a link is not followed and is
  // not replaced either, as its target's owner and mode are not its own.
  if (haveOld && (!S_ISREG(old.st_mode) || IsReadOnly(old))) return dos_error::kAccessDenied;

  OpenFile file;
  file.access = kOpenReadWrite;
  file.path = path;
  std::string directory = DirectoryOf(path);
  int createError = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string newPath = JoinPath(directory, RandomNameLike(LastComponent(path)));
    // Made private first: the owner and mode of the old file follow below,
    // or kNewFileMode for a file made afresh.
    int fd = ::open(newPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file.fd = fd;
      file.newPath = newPath;
      break;
    }
    createError = errno;
    if (createError != EEXIST) break;
  }

  if (file.fd >= 0 && haveOld) {
    struct stat made {};
    bool kept = ::fstat(file.fd, &made) == 0;
    if (kept && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)) {
      kept = ::fchown(file.fd, old.st_uid, old.st_gid) == 0;
    }
    if (kept) kept = ::fchmod(file.fd, old.st_mode & 07777) == 0;
    if (!kept) {
      // The new file would take the record away from whoever the host BBS
      // made it for: write the old one in place instead.
      ::close(file.fd);
      ::unlink(file.newPath.c_str());
      file.fd = -1;
      file.newPath.clear();
      createError = EPERM;
    }
  }
  // Whatever the umask; should it fail, the file stays private to its owner.
  if (file.fd >= 0 && !haveOld) ::fchmod(file.fd, kNewFileMode);
  if (file.fd >= 0) {
    file.replacement = Replacement::kNewFile;
    return NewHandle(std::move(file), handle);
  }

  if (haveOld && CannotMakeNewFile(createError)) {
    file.newPath.clear();
    if (SwitchToInPlace(file)) return NewHandle(std::move(file), handle);
  }
  if (createError == ENOENT) return dos_error::kPathNotFound;
  return DosErrorFromErrno(createError == EEXIST ? EACCES : createError, Operation::kOpen);
}

std::uint16_t Dos::FinishReplacement(OpenFile& file) {
  if (file.replacement == Replacement::kInPlace) {
    // Cut to what was written, so that a shorter record leaves no old tail.
    bool done = !file.spoiled && ::ftruncate(file.fd, static_cast<off_t>(file.endBytes)) == 0 &&
                (::fsync(file.fd) == 0 || errno == EINVAL);
    int error = errno;
    if (::close(file.fd) != 0 && done && errno != EINTR) {
      done = false;
      error = errno;
    }
    if (done) return dos_error::kOk;
    return file.spoiled ? dos_error::kWriteFault : DosErrorFromErrno(error, Operation::kWrite);
  }

  bool done = !file.spoiled && (::fsync(file.fd) == 0 || errno == EINVAL);
  int error = errno;
  if (::close(file.fd) != 0 && done && errno != EINTR) {
    done = false;
    error = errno;
  }
  if (done && ::rename(file.newPath.c_str(), file.path.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) {
    ::unlink(file.newPath.c_str());
    return file.spoiled ? dos_error::kWriteFault : DosErrorFromErrno(error, Operation::kWrite);
  }
  SyncDirectory(DirectoryOf(file.path));
  return dos_error::kOk;
}

std::uint16_t Dos::WriteReplacement(OpenFile& file, const std::uint8_t* bytes, std::uint16_t count,
                                    std::uint16_t& actual) {
  if (file.replacement == Replacement::kInPlace) return WriteInPlace(file, bytes, count, actual);
  off_t at = ::lseek(file.fd, 0, SEEK_CUR);
  int error = 0;
  std::size_t done = WriteAll(file.fd, bytes, count, error);
  if (done < count && at == 0 && file.endBytes == 0 && (error == ENOSPC || error == EDQUOT) &&
      SwitchToInPlace(file)) {
    // The disk has no room for a second copy: the first write goes over the
    // old file instead, where it needs no more room than the old file had.
    return WriteInPlace(file, bytes, count, actual);
  }
  // A replacement is all of what was written or nothing.
  if (done < count) file.spoiled = true;
  file.endBytes = std::max<std::uint64_t>(file.endBytes, static_cast<std::uint64_t>(at) + done);
  if (done == 0 && error != 0) return DosErrorFromErrno(error, Operation::kWrite);
  actual = static_cast<std::uint16_t>(done);
  return dos_error::kOk;
}

// A write over the old file is all or nothing as well: the bytes it covers
// are kept first and put back, and the file cut to its old size, when it
// does not go through whole.
std::uint16_t Dos::WriteInPlace(OpenFile& file, const std::uint8_t* bytes, std::uint16_t count,
                                std::uint16_t& actual) {
  off_t at = ::lseek(file.fd, 0, SEEK_CUR);
  struct stat info {};
  if (at < 0 || ::fstat(file.fd, &info) != 0) return DosErrorFromErrno(errno, Operation::kWrite);
  std::vector<std::uint8_t> covered;
  if (file.access != kOpenWrite && at < info.st_size) {
    covered.resize(std::min<std::size_t>(count, static_cast<std::size_t>(info.st_size - at)));
    ssize_t got = ::pread(file.fd, covered.data(), covered.size(), at);
    covered.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  int error = 0;
  std::size_t done = WriteAll(file.fd, bytes, count, error);
  if (done < count) {
    if (!covered.empty()) {
      [[maybe_unused]] ssize_t put = ::pwrite(file.fd, covered.data(), covered.size(), at);
    }
    [[maybe_unused]] int cut = ::ftruncate(file.fd, info.st_size);
    ::lseek(file.fd, at, SEEK_SET);
    file.spoiled = true;
    return DosErrorFromErrno(error != 0 ? error : ENOSPC, Operation::kWrite);
  }
  file.endBytes = std::max<std::uint64_t>(file.endBytes, static_cast<std::uint64_t>(at) + done);
  actual = static_cast<std::uint16_t>(done);
  return dos_error::kOk;
}

bool Dos::SwitchToInPlace(OpenFile& file) {
  struct stat old {};
  if (::lstat(file.path.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || IsReadOnly(old)) {
    return false;
  }
  std::uint8_t access = kOpenReadWrite;
  int fd = ::open(file.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    access = kOpenWrite;
    fd = ::open(file.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return false;
  if (file.fd >= 0) ::close(file.fd);
  if (!file.newPath.empty()) ::unlink(file.newPath.c_str());
  file.fd = fd;
  file.access = access;
  file.newPath.clear();
  file.replacement = Replacement::kInPlace;
  return true;
}

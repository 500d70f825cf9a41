#include "platform/dos_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "formats/text_fields.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/dos_linux_calls.h"
#include "platform/machine.h"

using namespace dos_host;

namespace {

// The longest DOS name accepted: the longest text the door can build.
constexpr std::size_t kMaxNameLength = 255;

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The entry of directory whose name equals component ignoring case: the
// exact spelling when it exists, else the first match in name order, so the
// choice does not depend on the order the directory lists its entries in.
bool FindEntry(const std::string& directory, std::string_view component, std::string& found) {
  std::string exact = JoinPath(directory, component);
  struct stat info {};
  if (::lstat(exact.c_str(), &info) == 0) {
    found = std::string(component);
    return true;
  }
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return false;
  bool matched = false;
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (!SameIgnoringCase(name, component)) continue;
    if (!matched || name < found) found = std::string(name);
    matched = true;
  }
  ::closedir(dir);
  return matched;
}

std::string_view StandardHandleText(const void* buffer, std::uint16_t count) {
  return std::string_view(static_cast<const char*>(buffer), count);
}

}  // namespace

namespace dos_host {

std::uint16_t DosErrorFromErrno(int error, Operation operation) {
  switch (error) {
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOTDIR:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ELOOP:  // the name is a symbolic link, which is never written through
      return dos_error::kAccessDenied;
    case ENOLCK:
      return dos_error::kLockViolation;
    case EBADF:
      return dos_error::kInvalidHandle;
    case ENAMETOOLONG:
      return dos_error::kInvalidName;
    case ENOSPC:
    case EDQUOT:
      return dos_error::kDiskFull;
    default:
      break;
  }
  switch (operation) {
    case Operation::kRead:
      return dos_error::kReadFault;
    case Operation::kWrite:
      return dos_error::kWriteFault;
    case Operation::kOpen:
      break;
  }
  return dos_error::kAccessDenied;
}

bool IsReadOnly(const struct stat& info) {
  return (info.st_mode & S_IWUSR) == 0;
}

std::string JoinPath(const std::string& directory, std::string_view component) {
  if (directory.empty()) return std::string(component);
  if (directory.back() == '/') return directory + std::string(component);
  return directory + "/" + std::string(component);
}

std::size_t WriteAll(int fd, const std::uint8_t* bytes, std::size_t count, int& error) {
  std::size_t done = 0;
  error = 0;
  while (done < count) {
    ssize_t put = ::write(fd, bytes + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // No progress: stop with the short count rather than try for ever.
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  return done;
}

bool ParseLockSeconds(std::string_view text, std::uint32_t& seconds) {
  long value = 0;
  std::string ignored;
  if (!ParseNumber(text, 1, kMaxLockSeconds, value, ignored)) return false;
  seconds = static_cast<std::uint32_t>(value);
  return true;
}

namespace {

int RealOpen(const char* path, int flags) {
  return ::open(path, flags);
}

int RealLock(int fd, int command, struct flock* lock) {
  return ::fcntl(fd, command, lock);
}

}  // namespace

LinuxCalls RealLinuxCalls() {
  return LinuxCalls{RealOpen, RealLock};
}

}  // namespace dos_host

Dos::Dos(const MachineConfig& config)
    : commandLine_(config.commandLine),
      environment_(config.environment),
      hooks_(config.hooks),
      handles_(kMaxHandles) {
  for (std::size_t i = 0; i < 3; ++i) handles_[i].slot = Slot::kStandard;
  std::uint32_t seconds = 0;
  if (dos_host::ParseLockSeconds(Env("DOOR_LOCK_SECONDS"), seconds)) {
    lockWait_ = std::chrono::seconds(seconds);
  }
}

Dos::~Dos() {
  for (OpenFile& file : handles_) {
    if (file.slot != Slot::kFile) continue;
    ::close(file.fd);
    // A replacement the program never finished leaves the old file alone.
    if (file.replacement == Replacement::kNewFile) ::unlink(file.newPath.c_str());
  }
}

std::string Dos::Env(std::string_view name) const {
  for (const auto& [key, value] : environment_) {
    if (key == name) return value;
  }
  for (const auto& [key, value] : environment_) {
    if (SameIgnoringCase(key, name)) return value;
  }
  return {};
}

std::uint16_t Dos::Resolve(const char* name, std::string& linuxPath, bool& exists) const {
  exists = false;
  std::string_view text(name);
  if (text.empty()) return dos_error::kFileNotFound;
  if (text.size() > kMaxNameLength) return dos_error::kInvalidName;

  std::string path;
  if (text.size() >= 2 && text[1] == ':' && UpperAscii(text[0]) >= 'A' &&
      UpperAscii(text[0]) <= 'Z') {
    std::string root = Env(std::string("DOOR_DRIVE_") + UpperAscii(text[0]));
    if (root.empty()) return dos_error::kPathNotFound;
    path = root;
    text.remove_prefix(2);
  } else if (IsSeparator(text.front())) {
    path.push_back('/');
  }

  // Split into components; doubled separators give empty ones, skipped.
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (end > start) components.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string_view component = components[i];
    bool last = i + 1 == components.size();
    if (component == "." || component == "..") {
      path = JoinPath(path, component);
      continue;
    }
    std::string found;
    if (!FindEntry(path, component, found)) {
      if (!last) return dos_error::kPathNotFound;
      linuxPath = JoinPath(path, component);
      return dos_error::kOk;
    }
    path = JoinPath(path, found);
    if (!last) {
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return dos_error::kPathNotFound;
      }
    }
  }
  // Appended rather than assigned from a one-character literal, which g++ 12
  // at -O3 wrongly warns may overlap (-Wrestrict).
  if (path.empty()) path.push_back('.');
  struct stat info {};
  exists = ::stat(path.c_str(), &info) == 0;
  linuxPath = path;
  return dos_error::kOk;
}

std::uint16_t Dos::LinuxPath(const char* name, std::string& linuxPath) const {
  bool exists = false;
  return Resolve(name, linuxPath, exists);
}

std::uint16_t Dos::NewHandle(OpenFile file, std::uint16_t& handle) {
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i].slot != Slot::kFree) continue;
    file.slot = Slot::kFile;
    handles_[i] = std::move(file);
    handle = static_cast<std::uint16_t>(i);
    return dos_error::kOk;
  }
  ::close(file.fd);
  if (file.replacement == Replacement::kNewFile) ::unlink(file.newPath.c_str());
  return dos_error::kTooManyOpenFiles;
}

Dos::OpenFile* Dos::Find(std::uint16_t handle) {
  if (handle >= handles_.size() || handles_[handle].slot == Slot::kFree) return nullptr;
  return &handles_[handle];
}

std::uint16_t Dos::Open(const char* name, std::uint8_t mode, std::uint16_t& handle) {
  return OpenWithFlags(name, mode, 0, handle);
}

std::uint16_t Dos::OpenForAppend(const char* name, std::uint16_t& handle) {
  std::uint16_t opened = 0xFFFF;
  if (std::uint16_t error = OpenWithFlags(name, kOpenReadWrite, O_APPEND, opened)) return error;
  // Appending is writing, which never goes through a link.
  if (handles_[opened].throughLink) {
    Close(opened);
    return dos_error::kAccessDenied;
  }
  handle = opened;
  return dos_error::kOk;
}

std::uint16_t Dos::OpenWithFlags(const char* name, std::uint8_t mode, int extraFlags,
                                 std::uint16_t& handle) {
  std::uint8_t access = mode & 0x07;
  int flags = 0;
  switch (access) {
    case kOpenRead:
      flags = O_RDONLY;
      break;
    case kOpenWrite:
      flags = O_WRONLY;
      break;
    case kOpenReadWrite:
      flags = O_RDWR;
      break;
    default:
      return dos_error::kInvalidAccessCode;
  }
  std::string path;
  bool exists = false;
  if (std::uint16_t error = Resolve(name, path, exists)) return error;
  if (!exists) return dos_error::kFileNotFound;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return DosErrorFromErrno(errno, Operation::kOpen);
  if (S_ISDIR(info.st_mode)) return dos_error::kAccessDenied;
  if (access != kOpenRead && IsReadOnly(info)) return dos_error::kAccessDenied;
  // A handle opened through a link may read but never write: the program
  // opens files it only shows for reading and writing too. Opened without
  // following first, so that a link swapped in meanwhile is still seen.
  bool throughLink = false;
  flags |= extraFlags;
  int fd = calls_.open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP) {
    throughLink = true;
    fd = calls_.open(path.c_str(), flags | O_CLOEXEC);
  }
  if (fd < 0) return DosErrorFromErrno(errno, Operation::kOpen);
  OpenFile file;
  file.fd = fd;
  file.access = access;
  file.path = path;
  file.throughLink = throughLink;
  return NewHandle(std::move(file), handle);
}

std::uint16_t Dos::Create(const char* name, std::uint8_t attributes, std::uint16_t& handle) {
  std::string path;
  bool exists = false;
  if (std::uint16_t error = Resolve(name, path, exists)) return error;
  if (exists) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return DosErrorFromErrno(errno, Operation::kOpen);
    if (S_ISDIR(info.st_mode) || IsReadOnly(info)) return dos_error::kAccessDenied;
  }
  // O_NOFOLLOW: a link at the name, dangling or not, is refused rather than
  // followed to create or empty the file it points at. A file made here gets
  // kNewFileMode whatever the umask; one that was there keeps its mode, so
  // first an exclusive create tells the two apart.
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  bool made = false;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kNewFileMode);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kFlags | O_TRUNC);
    // ENOENT again: the file went between the two opens; once more.
    if (fd < 0 && errno != ENOENT) break;
  }
  if (fd < 0) {
    // The directory vanished between the lookup and the create.
    if (errno == ENOENT) return dos_error::kPathNotFound;
    return DosErrorFromErrno(errno, Operation::kOpen);
  }
  // The umask may have taken bits away; failing that leaves it stricter.
  if (made) ::fchmod(fd, kNewFileMode);
  if ((attributes & kAttrReadOnly) != 0) {
    // DOS hands back a handle open for writing even for a read-only file;
    // only later opens see the attribute.
    struct stat info {};
    if (::fstat(fd, &info) == 0) ::fchmod(fd, info.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  }
  OpenFile file;
  file.fd = fd;
  file.access = kOpenReadWrite;
  file.path = path;
  return NewHandle(std::move(file), handle);
}

std::uint16_t Dos::Read(std::uint16_t handle, void* buffer, std::uint16_t count,
                        std::uint16_t& actual) {
  actual = 0;
  OpenFile* file = Find(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  // The standard handles have no input on this machine: keys come through
  // the BIOS keyboard, and the process's own standard input is the outside's.
  if (file->slot == Slot::kStandard) return dos_error::kOk;
  if (file->access == kOpenWrite) return dos_error::kAccessDenied;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = ::read(file->fd, bytes + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return DosErrorFromErrno(errno, Operation::kRead);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  actual = static_cast<std::uint16_t>(done);
  return dos_error::kOk;
}

std::uint16_t Dos::Write(std::uint16_t handle, const void* buffer, std::uint16_t count,
                         std::uint16_t& actual) {
  actual = 0;
  OpenFile* file = Find(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  if (file->slot == Slot::kStandard) {
    std::string_view text = StandardHandleText(buffer, count);
    if (handle == 1) {
      ConsoleWrite(text);
    } else if (handle == 2) {
      if (hooks_ != nullptr) {
        hooks_->ReportEndText(std::string(text));
      } else {
        // No hooks to tell: the message still reaches the process's own error
        // output. A failed write there has nowhere left to be reported.
        [[maybe_unused]] ssize_t ignored = ::write(2, text.data(), text.size());
      }
    }
    actual = count;
    return dos_error::kOk;
  }
  if (file->access == kOpenRead || file->throughLink) return dos_error::kAccessDenied;
  if (count == 0) {
    // A write of no bytes sets the file's size to the current position.
    off_t position = ::lseek(file->fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->fd, position) != 0) {
      return DosErrorFromErrno(errno, Operation::kWrite);
    }
    // A replacement in place is cut at its close to where it ends now.
    file->endBytes = static_cast<std::uint64_t>(position);
    return dos_error::kOk;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (file->replacement != Replacement::kNone) return WriteReplacement(*file, bytes, count, actual);
  int error = 0;
  std::size_t done = WriteAll(file->fd, bytes, count, error);
  // A disk that fills part way reports the bytes that fitted, as DOS does;
  // the caller sees the short count.
  if (done == 0 && error != 0) return DosErrorFromErrno(error, Operation::kWrite);
  actual = static_cast<std::uint16_t>(done);
  return dos_error::kOk;
}

std::uint16_t Dos::Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin,
                        std::uint32_t& position) {
  position = 0;
  OpenFile* file = Find(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  int whence = 0;
  switch (origin) {
    case kSeekStart:
      whence = SEEK_SET;
      break;
    case kSeekCurrent:
      whence = SEEK_CUR;
      break;
    case kSeekEnd:
      whence = SEEK_END;
      break;
    default:
      return dos_error::kInvalidFunction;
  }
  if (file->slot == Slot::kStandard) return dos_error::kOk;
  off_t result = ::lseek(file->fd, offset, whence);
  if (result < 0) return dos_error::kInvalidFunction;
  position = static_cast<std::uint32_t>(result);
  return dos_error::kOk;
}

std::uint16_t Dos::Close(std::uint16_t handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  // The standard handles stay: the run-time error stop still needs handle 2.
  if (file->slot == Slot::kStandard) return dos_error::kOk;
  OpenFile closing = std::move(*file);
  *file = OpenFile{};
  if (closing.replacement != Replacement::kNone) return FinishReplacement(closing);
  if (::close(closing.fd) != 0 && errno != EINTR) {
    return DosErrorFromErrno(errno, Operation::kWrite);
  }
  return dos_error::kOk;
}

std::uint16_t Dos::Commit(std::uint16_t handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  if (file->slot == Slot::kStandard) return dos_error::kOk;
  if (::fsync(file->fd) != 0 && errno != EINVAL) {
    return DosErrorFromErrno(errno, Operation::kWrite);
  }
  return dos_error::kOk;
}

std::uint16_t Dos::LockFile(std::uint16_t handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  if (file->slot == Slot::kStandard) return dos_error::kOk;
  // Each turn takes the lock on the file the handle has; a rewriter may
  // have renamed a new file over it meanwhile, and then the lock is taken
  // again on that one. Every further turn follows a rewrite that was made
  // meanwhile, so the wait ends when the rewrites do: a sysop's run of
  // deletes holds a caller's save back, it does not fail it.
  //
  // The lock is tried, with growing pauses, never waited for in the kernel:
  // a network file system's lock server that loses a wake-up would hang the
  // node there. A lock not had within lockWait_ gives a write fault, as any
  // failed write does. Saves hold the lock for the moment of one write, so a
  // pause rarely meets one.
  //
  // A file system that keeps no locks at all (ENOLCK, as on some network
  // mounts) gives 33 once the handle is on the file now at its name: the
  // caller may go on without the lock and still writes to the right file.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + lockWait_;
  std::chrono::milliseconds pause(1);
  for (;;) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    std::uint16_t outcome = dos_error::kOk;
    while (calls_.lock(file->fd, F_SETLK, &lock) != 0) {
      if (errno == EINTR) continue;
      if (errno == ENOLCK) {
        outcome = dos_error::kLockViolation;
        break;
      }
      if (errno != EAGAIN && errno != EACCES) return DosErrorFromErrno(errno, Operation::kWrite);
      Clock::time_point now = Clock::now();
      if (now >= deadline) return DosErrorFromErrno(ETIMEDOUT, Operation::kWrite);
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // The new file of a replacement is not at its name until the close, and
    // nobody else writes it: its lock is its own.
    if (file->path.empty() || file->replacement == Replacement::kNewFile) return outcome;
    struct stat held {};
    struct stat named {};
    if (::fstat(file->fd, &held) != 0) return DosErrorFromErrno(errno, Operation::kWrite);
    if (::lstat(file->path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return outcome;
    }
    int flags = ::fcntl(file->fd, F_GETFL);
    if (flags < 0) return DosErrorFromErrno(errno, Operation::kWrite);
    int fresh =
        calls_.open(file->path.c_str(), (flags & (O_ACCMODE | O_APPEND)) | O_NOFOLLOW | O_CLOEXEC);
    if (fresh < 0) return DosErrorFromErrno(errno, Operation::kOpen);
    // Closing the old descriptor gives up the lock on the old file.
    ::close(file->fd);
    file->fd = fresh;
  }
}

std::uint16_t Dos::UnlockFile(std::uint16_t handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  if (file->slot == Slot::kStandard) return dos_error::kOk;
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  if (calls_.lock(file->fd, F_SETLK, &lock) != 0) {
    return DosErrorFromErrno(errno, Operation::kWrite);
  }
  return dos_error::kOk;
}

std::uint16_t Dos::GetAttributes(const char* name, std::uint8_t& attributes) {
  attributes = 0;
  std::string path;
  bool exists = false;
  if (std::uint16_t error = Resolve(name, path, exists)) return error;
  struct stat info {};
  if (!exists || ::stat(path.c_str(), &info) != 0) return dos_error::kFileNotFound;
  attributes = S_ISDIR(info.st_mode) ? kAttrDirectory : kAttrArchive;
  if (IsReadOnly(info)) attributes |= kAttrReadOnly;
  return dos_error::kOk;
}

std::uint16_t Dos::Delete(const char* name) {
  std::string path;
  bool exists = false;
  if (std::uint16_t error = Resolve(name, path, exists)) return error;
  struct stat info {};
  if (!exists || ::stat(path.c_str(), &info) != 0) return dos_error::kFileNotFound;
  if (S_ISDIR(info.st_mode) || IsReadOnly(info)) return dos_error::kAccessDenied;
  if (::unlink(path.c_str()) != 0) return DosErrorFromErrno(errno, Operation::kOpen);
  return dos_error::kOk;
}

std::uint16_t Dos::Rename(const char* from, const char* to) {
  std::string fromPath;
  bool fromExists = false;
  if (std::uint16_t error = Resolve(from, fromPath, fromExists)) return error;
  if (!fromExists) return dos_error::kFileNotFound;
  std::string toPath;
  bool toExists = false;
  if (std::uint16_t error = Resolve(to, toPath, toExists)) return error;
  if (toExists) {
    struct stat info {};
    if (::stat(toPath.c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || IsReadOnly(info))) {
      return dos_error::kAccessDenied;
    }
  }
  if (::rename(fromPath.c_str(), toPath.c_str()) != 0) {
    return DosErrorFromErrno(errno, Operation::kOpen);
  }
  return dos_error::kOk;
}

// The services of dos.h on the current machine. Each ends at an instruction
// boundary, where a pending interrupt is delivered as on return from INT 21h.

namespace {

Dos& CurrentDos() {
  return CurrentMachine().dos();
}

std::uint16_t Serviced(std::uint16_t result) {
  CurrentMachine().Boundary();
  return result;
}

}  // namespace

std::uint16_t DosOpen(const char* name, std::uint8_t mode, std::uint16_t& handle) {
  return Serviced(CurrentDos().Open(name, mode, handle));
}

std::uint16_t DosCreate(const char* name, std::uint8_t attributes, std::uint16_t& handle) {
  return Serviced(CurrentDos().Create(name, attributes, handle));
}

std::uint16_t DosRead(std::uint16_t handle, void* buffer, std::uint16_t count,
                      std::uint16_t& actual) {
  return Serviced(CurrentDos().Read(handle, buffer, count, actual));
}

std::uint16_t DosWrite(std::uint16_t handle, const void* buffer, std::uint16_t count,
                       std::uint16_t& actual) {
  return Serviced(CurrentDos().Write(handle, buffer, count, actual));
}

std::uint16_t DosSeek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin,
                      std::uint32_t& position) {
  return Serviced(CurrentDos().Seek(handle, offset, origin, position));
}

std::uint16_t DosClose(std::uint16_t handle) {
  return Serviced(CurrentDos().Close(handle));
}

std::uint16_t DosCommit(std::uint16_t handle) {
  return Serviced(CurrentDos().Commit(handle));
}

std::uint16_t DosGetAttributes(const char* name, std::uint8_t& attributes) {
  return Serviced(CurrentDos().GetAttributes(name, attributes));
}

std::uint16_t DosDelete(const char* name) {
  return Serviced(CurrentDos().Delete(name));
}

std::uint16_t DosRename(const char* from, const char* to) {
  return Serviced(CurrentDos().Rename(from, to));
}

std::uint16_t DosCreateReplacement(const char* name, std::uint16_t& handle) {
  return Serviced(CurrentDos().CreateReplacement(name, handle));
}

std::uint16_t DosLockFile(std::uint16_t handle) {
  return Serviced(CurrentDos().LockFile(handle));
}

std::uint16_t DosUnlockFile(std::uint16_t handle) {
  return Serviced(CurrentDos().UnlockFile(handle));
}

std::uint16_t DosLinuxPath(const char* name, std::string& linuxPath) {
  return CurrentDos().LinuxPath(name, linuxPath);
}

int ParamCount() {
  int count = static_cast<int>(CurrentDos().commandLine().size());
  CurrentMachine().Boundary();
  return count;
}

Text ParamStr(int index) {
  const std::vector<std::string>& words = CurrentDos().commandLine();
  Text word;
  if (index >= 1 && static_cast<std::size_t>(index) <= words.size()) word = words[index - 1];
  CurrentMachine().Boundary();
  return word;
}

Text GetEnv(std::string_view name) {
  Text value(CurrentDos().Env(name));
  CurrentMachine().Boundary();
  return value;
}

void DosGetTime(std::uint8_t& hour, std::uint8_t& minute, std::uint8_t& second,
                std::uint8_t& hundredths) {
  TimeOfDay now = CurrentMachine().clock().Now();
  hour = now.hour;
  minute = now.minute;
  second = now.second;
  hundredths = now.hundredths;
  CurrentMachine().Boundary();
}

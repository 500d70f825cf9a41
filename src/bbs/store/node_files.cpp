/*
 * Builds a node's two records from the settings and the caller, and moves them to and from disk.
 * MakeNodeConfig and MakeDropRecord fill the records in memory, WriteNodeRecords puts both in the
 * BBS directory through WriteFileAtomically, and ReadDropRecord loads the drop file again. Writer
 * and reader share ConfigPath and DropPath, so the naming is decided in one place. FileStamp
 * stands apart from these and tells whether a file has changed between two looks.
 */
#include "bbs/store/node_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "bbs/store/file_modes.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBbsDrive = "D:";

template <std::size_t N>
CountedString<N> TextOf(const std::string& text) {
  return CountedString<N>(std::string_view(text));
}

}  // namespace

HostNodeConfig MakeNodeConfig(const HostSettings& settings) {
  HostNodeConfig config;
  config.SetDropFileDir(TextOf<HostNodeConfig::kDropFileDirMax>(kBbsDrive));
  config.SetCaptureDir(TextOf<HostNodeConfig::kCaptureDirMax>(kBbsDrive));
  config.ComPortNumber() = 1;
  config.StatusFg() = settings.statusFg;
  config.StatusBg() = settings.statusBg;
  config.StatusPagedFg() = settings.statusPagedFg;
  config.LocalNoColour() = settings.localNoColour;
  // Macros count from 1 in the record and from 0 in the settings, so macro 1 comes from
  // sysopMacros[0].
  for (int k = 1; k <= HostNodeConfig::kSysopMacroCount; ++k) {
    config.SetSysopMacro(k, TextOf<HostNodeConfig::kSysopMacroMax>(
                                settings.sysopMacros[static_cast<std::size_t>(k - 1)]));
  }
  return config;
}

DropFileRecord MakeDropRecord(const NodeCaller& caller, const HostSettings& settings) {
  DropFileRecord drop;
  drop.SetUserName(TextOf<DropFileRecord::kUserNameMax>(caller.name));
  drop.SetSecondName(TextOf<DropFileRecord::kSecondNameMax>(caller.secondName));
  drop.PageLength() = settings.pageLength;
  // A level given for the caller wins even when it is 0, since value_or looks at presence and not
  // at the value.
  drop.SecurityLevel() = caller.securityLevel.value_or(settings.securityLevel);
  drop.SetTimeLeftSeconds(caller.timeLeftSeconds);
  drop.StatusLineOn() = settings.statusLineOn;
  drop.CaptureOn() = settings.captureOn;
  drop.SetGraphics(TextOf<DropFileRecord::kGraphicsMax>(caller.ansi ? "ANS" : ""));
  drop.LocalMode() = caller.local ? 1 : 0;
  drop.SetBaudRate(caller.baudRate);
  return drop;
}

fs::path ConfigPath(const fs::path& bbsDir, int node) {
  return bbsDir / (std::string(HostNodeConfig::kFileName) + std::to_string(node));
}

fs::path DropPath(const fs::path& bbsDir, int node) {
  return bbsDir / (std::string(DropFileRecord::kFileName) + std::to_string(node));
}

std::map<std::string, std::string> NodeDirectoryVariables(const fs::path& bbsDir,
                                                          const fs::path& workDir) {
  return {{"TORVIK", std::string(kBbsDrive) + "\\"},
          {"DOOR_DRIVE_D", bbsDir.string()},
          {"DOOR_DRIVE_C", workDir.string()}};
}

// Two stamps of a missing file are equal, as StampOf leaves their other fields at zero.
bool FileStamp::operator==(const FileStamp& other) const {
  return exists == other.exists && device == other.device && inode == other.inode &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

FileStamp StampOf(const fs::path& file) {
  FileStamp stamp;
  struct stat info {};
  // Any failure of stat counts as missing, not only ENOENT. A link is followed, so the stamp is
  // that of its target.
  if (stat(file.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.modified = info.st_mtim;
  return stamp;
}

// The order is mode, bytes, sync, close, rename. The first errno is kept in failure and skips the
// steps after it, except that the descriptor is closed either way.
bool WriteFileAtomically(const fs::path& file, const std::uint8_t* bytes, std::size_t size,
                         std::string& error, OldMode oldMode) {
  // The temporary shares the file's directory because rename cannot cross filesystems. A bare file
  // name has an empty parent and uses the current directory.
  fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::string name = ".";
  name += file.filename().string();
  name += ".XXXXXX";
  std::string temp = (dir / name).string();
  // The X's are replaced in place, so temp holds the real name for the rename or unlink below.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot write " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  // The temporary takes the mode of the file it replaces, or the private
  // mode for a new file; fchmod sets it whatever the umask is.
  struct stat existing {};
  mode_t mode = kPrivateFileMode;
  if (stat(file.c_str(), &existing) == 0) {
    // An old mode of 0644 becomes 0640 when closed to others and stays 0644 when kept; the 07777
    // mask drops the file type bits.
    mode = oldMode == OldMode::kClosedToOthers ? WithoutOthers(existing.st_mode)
                                               : existing.st_mode & 07777;
  }
  int failure = fchmod(fd, mode) == 0 ? 0 : errno;
  std::size_t done = 0;
  while (failure == 0 && done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A short write goes on from done at the next round. A write of nothing is turned into EIO, or
    // the loop could spin for ever.
    if (n <= 0) {
      failure = n < 0 ? errno : EIO;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The bytes must reach the disk before the name does, or a crash after the rename could leave an
  // empty or partial file there.
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  // Some filesystems report a failed write only at close, so its result counts, but it does not
  // hide an earlier failure.
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temp.c_str(), file.c_str()) != 0) failure = errno;
  if (failure == 0) return true;
  unlink(temp.c_str());
  error = "cannot write " + file.string() + ": " + std::strerror(failure);
  return false;
}

// Each file is replaced whole, but the pair is not one step: when the drop file fails, the new
// config is already in place.
bool WriteNodeRecords(const fs::path& bbsDir, int node, const HostNodeConfig& config,
                      const DropFileRecord& drop, std::string& error) {
  // Records left readable by every user, by the umask of an older start,
  // are closed to them as they are rewritten for the next caller.
  return WriteFileAtomically(ConfigPath(bbsDir, node), config.bytes, sizeof config.bytes, error,
                             OldMode::kClosedToOthers) &&
         WriteFileAtomically(DropPath(bbsDir, node), drop.bytes, sizeof drop.bytes, error,
                             OldMode::kClosedToOthers);
}

bool ReadDropRecord(const fs::path& bbsDir, int node, DropFileRecord& drop) {
  std::ifstream in(DropPath(bbsDir, node), std::ios::binary);
  if (!in) return false;
  in.read(reinterpret_cast<char*>(drop.bytes), sizeof drop.bytes);
  // A longer file passes with its extra bytes unread. After a short one drop may be partly
  // overwritten, so its content means nothing when this is false.
  return static_cast<std::size_t>(in.gcount()) == sizeof drop.bytes;
}

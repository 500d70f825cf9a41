#include "formats/rumour_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace fs = std::filesystem;

namespace {

constexpr char kEndMark = '\x1A';
// The door cuts an end mark this close to the end before it appends; a mark
// further back stays, and what callers add lands after it.
constexpr std::size_t kAppendMarkWindow = 128;

std::string Hex(unsigned char byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02Xh", byte);
  return text;
}

// The control characters of a line, as a finding or nothing.
void CheckControls(const RumourLine& line, std::size_t number,
                   std::vector<RumourFinding>& findings) {
  std::size_t pauseAt = 0, controlAt = 0, others = 0;
  unsigned char control = 0;
  for (std::size_t i = 0; i < line.text.size() && i < kRumourLineMax; ++i) {
    auto byte = static_cast<unsigned char>(line.text[i]);
    if (byte == 0x01) {
      if (pauseAt == 0) pauseAt = i + 1;
    } else if (IsControlCharacter(byte)) {
      if (controlAt == 0) {
        controlAt = i + 1;
        control = byte;
      } else {
        ++others;
      }
    }
  }
  if (pauseAt != 0) {
    findings.push_back({number, "a pause mark (01h) at column " + std::to_string(pauseAt) +
                                    ": the door stops there until the caller presses a key"});
  }
  if (controlAt != 0) {
    std::string more = others == 0 ? "" : " and " + std::to_string(others) + " more";
    findings.push_back({number, "control character " + Hex(control) + " at column " +
                                    std::to_string(controlAt) + more +
                                    ": the door sends control characters to the caller's "
                                    "terminal as they are"});
  }
}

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

bool IsControlCharacter(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

RumourFileText ParseRumourFile(std::string_view bytes) {
  RumourFileText file;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    if (bytes[i] == kEndMark) {
      file.tail = std::string(bytes.substr(i));
      break;
    }
    std::size_t start = i;
    while (i < n && bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != kEndMark) ++i;
    RumourLine line;
    line.text = std::string(bytes.substr(start, i - start));
    if (i < n && bytes[i] == '\r') {
      bool crLf = i + 1 < n && bytes[i + 1] == '\n';
      line.end = crLf ? "\r\n" : "\r";
      i += crLf ? 2 : 1;
    } else if (i < n && bytes[i] == '\n') {
      line.end = "\n";
      ++i;
    }
    file.lines.push_back(std::move(line));
  }
  return file;
}

std::string JoinRumourFile(const RumourFileText& file) {
  std::string bytes;
  for (const RumourLine& line : file.lines) bytes += line.text + line.end;
  return bytes + file.tail;
}

void AppendRumour(RumourFileText& file, std::string_view text) {
  if (!file.lines.empty() && file.lines.back().end.empty()) file.lines.back().end = "\r\n";
  file.lines.push_back({std::string(text), "\r\n"});
}

std::size_t FirstEmptyLine(const RumourFileText& file) {
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    if (file.lines[i].text.empty()) return i + 1;
  }
  return 0;
}

std::vector<RumourFinding> CheckRumourFile(const RumourFileText& file) {
  std::vector<RumourFinding> findings;
  const std::size_t count = file.lines.size();
  const std::size_t firstEmpty = FirstEmptyLine(file);
  std::size_t rumoursAfter = 0;
  for (std::size_t i = firstEmpty; firstEmpty != 0 && i < count; ++i) {
    if (!file.lines[i].text.empty()) ++rumoursAfter;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const RumourLine& line = file.lines[i];
    const std::size_t number = i + 1;
    if (line.text.empty()) {
      if (number != firstEmpty) {
        findings.push_back({number, "empty, a blank line in the view"});
      } else if (rumoursAfter > 0) {
        findings.push_back({number, "empty: prompt mode draws none of the " +
                                        std::to_string(rumoursAfter) + " rumours after it"});
      } else {
        findings.push_back({number,
                            "empty: the rumours callers add go after it, and prompt mode "
                            "never draws them"});
      }
      continue;
    }
    if (line.text.size() > kRumourLineMax) {
      findings.push_back({number, std::to_string(line.text.size()) +
                                      " characters: the door reads only the first " +
                                      std::to_string(kRumourLineMax)});
    }
    CheckControls(line, number, findings);
  }
  if (count > 0 && file.lines.back().end.empty() && !file.lines.back().text.empty()) {
    findings.push_back({count, "no line end: the next rumour a caller adds is joined onto it"});
  }
  if (file.tail.size() > 1) {
    std::string message = "an end-of-file mark (1Ah) follows: the door reads none of the " +
                          std::to_string(file.tail.size() - 1) + " bytes after it";
    if (file.tail.size() > kAppendMarkWindow) message += ", and the rumours callers add go there";
    findings.push_back({count, message});
  }
  if (count > kPromptLinesMax && (firstEmpty == 0 || firstEmpty > kPromptLinesMax)) {
    findings.push_back({kPromptLinesMax + 1, "lines " + std::to_string(kPromptLinesMax + 1) +
                                                 " to " + std::to_string(count) +
                                                 ": prompt mode draws only from the first " +
                                                 std::to_string(kPromptLinesMax) + " lines"});
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const RumourFinding& a, const RumourFinding& b) { return a.line < b.line; });
  return findings;
}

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

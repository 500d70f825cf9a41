// doorhost init DIR: lays out a new BBS that `doorhost serve` can offer at
// once, and prints the command that serves it. Nothing that is already there
// is overwritten, so running it again (or on every service start) is safe.
//
//   DIR/bbs/            the node records, capture files and node locks
//   DIR/door/           the door's files: vornhald.dat, .cnf and .pcb, the
//                       starting set installed with the programs
//   DIR/doorhost.conf   the settings file, every setting explained
//
// The starting door files are looked up beside the programs: in the data
// directory of an installed tree (BINDIR/../share/rumours/door, relative, so
// the tree may move), or, for a doorhost run from the build tree it was built
// in, the source tree's demo/door.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/commands/commands.h"
#include "bbs/settings/command_line.h"
#include "bbs/settings/host_settings.h"
#include "bbs/store/directory_checks.h"
#include "build_info.h"
#include "formats/door_files.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: doorhost init DIR [-h|--help]\n"
    "Lays out a BBS in DIR that doorhost serve offers at once: DIR/bbs/ for the node\n"
    "records, DIR/door/ with the starting door files (vornhald.dat, vornhald.cnf,\n"
    "vornhald.pcb) and DIR/doorhost.conf, a settings file with every setting explained.\n"
    "Missing directories are made with mode 0750 and files with 0640, whatever the umask;\n"
    "files already there are kept as they are.\n"
    "Prints the command that serves the BBS.\n";

constexpr const char* kDoorFiles[] = {kRumourFileName, kLayoutFileName, kMenuScreenName};
// What init makes, whatever the umask: the sysop's own, readable by the
// sysop's group (a BBS package that runs door32 as a user of it, say), and
// closed to everyone else.
constexpr mode_t kDirectoryMode = 0750;
constexpr mode_t kFileMode = 0640;
constexpr const char* kSettingsName = "doorhost.conf";

struct Failure {
  std::string message;
};

fs::path SelfDirectory() {
  std::error_code ignored;
  fs::path self = fs::read_symlink("/proc/self/exe", ignored);
  return self.parent_path();
}

// Where the starting door files are, or a failure naming the places looked in.
fs::path StartingDoorFiles() {
  fs::path self = SelfDirectory();
  std::vector<fs::path> places;
  if (!self.empty()) {
    places.push_back((self / RUMOURS_DATA_FROM_BIN / "door").lexically_normal());
    std::error_code ignored;
    if (fs::equivalent(self, RUMOURS_BUILD_BIN_DIR, ignored)) {
      places.push_back(RUMOURS_SOURCE_DOOR_FILES);
    }
  }
  std::string looked;
  for (const fs::path& place : places) {
    std::error_code ignored;
    if (fs::is_regular_file(place / kDoorFiles[0], ignored)) return place;
    looked += (looked.empty() ? "" : ", ") + place.string();
  }
  throw Failure{
      "cannot find the starting door files (looked in " +
      (looked.empty() ? std::string("nowhere: this program's place is unknown") : looked) + ")"};
}

std::string SettingsText() {
  const HostSettings defaults;
  struct Setting {
    const char* comment;  // lines of explanation before the setting, or nothing
    const char* name;
    std::string value;
  };
  const Setting settings[] = {
      {"The BBS's name (at most 60 characters): the greeting and the callers' window\n"
       "title. Without it callers are welcomed to the rumour door.",
       "bbsName", "\"The Rusty Anchor\""},
      {"The status line on the sysop's screen: its text colour (0 to 15), its\n"
       "background (0 to 7), and the colour of the caller's name while the caller\n"
       "has paged the sysop.",
       "statusFg", std::to_string(defaults.statusFg)},
      {"", "statusBg", std::to_string(defaults.statusBg)},
      {"", "statusPagedFg", std::to_string(defaults.statusPagedFg)},
      {"1: the sysop's screen shows no colours.", "localNoColour",
       std::to_string(defaults.localNoColour)},
      {"Lines on a caller's screen (1 to 255): the list of rumours asks \"More\"\n"
       "after this many.",
       "pageLength", std::to_string(defaults.pageLength)},
      {"The callers' security level (0 to 255), shown on the status line.", "securityLevel",
       std::to_string(defaults.securityLevel)},
      {"1: the status line is on when a call starts (F10 switches it).", "statusLineOn",
       std::to_string(defaults.statusLineOn)},
      {"1: everything a caller is sent is captured to bbs/KVCAP<node>.CAP (Alt-Q\n"
       "switches it).",
       "captureOn", std::to_string(defaults.captureOn)},
      {"The sysop's macros, @-code texts of at most 65 characters that the sysop's\n"
       "keys send to the caller: sysopMacro1 to sysopMacro10 on Shift-F1 to\n"
       "Shift-F10, sysopMacro11 to sysopMacro20 on Ctrl-F1 to Ctrl-F10. @X and two\n"
       "digits (background 0 to 7, foreground 0 to F) choose the colour: @X0E is\n"
       "yellow. No macro is set unless given; these two are examples.",
       "sysopMacro1", "@X0EHello from the sysop!"},
      {"", "sysopMacro11", "@X0AThe rumour mill never sleeps."},
  };
  std::string text =
      "# doorhost's settings for this BBS: what the node records get besides the\n"
      "# caller's own details. serve, door32 and stdio read them with --settings FILE.\n"
      "# One \"name = value\" a line; # starts a comment; double quotes keep blanks at\n"
      "# the ends of a value. A setting left commented out has the value shown.\n";
  for (const Setting& setting : settings) {
    std::string_view comment = setting.comment;
    if (!comment.empty()) text += "\n";
    while (!comment.empty()) {
      std::size_t end = comment.find('\n');
      text += "# " + std::string(comment.substr(0, end)) + "\n";
      comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
    }
    text += "# " + std::string(setting.name) + " = " + setting.value + "\n";
  }
  return text;
}

// Whether a directory exists; a failure when something else is in its place.
// A link to a directory counts as the directory, as serve takes it; a link
// that leads nowhere is no place to make one.
bool DirectoryExists(const fs::path& dir) {
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0) {
    int failure = errno;
    if (failure == ENOENT && lstat(dir.c_str(), &info) != 0) return false;
    throw Failure{"cannot reach " + dir.string() + ": " + std::strerror(failure)};
  }
  if (!S_ISDIR(info.st_mode)) throw Failure{dir.string() + " is there and not a directory"};
  return true;
}

// A directory of the BBS that exists must not be writable by other users:
// serve refuses such a directory.
void CheckNotWritableByOthers(const fs::path& dir) {
  struct stat info {};
  if (stat(dir.c_str(), &info) == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw Failure{dir.string() +
                  " can be written by other users, which serve refuses (chmod go-w " +
                  dir.string() + ")"};
  }
}

void CheckFileSpot(const fs::path& file) {
  struct stat info {};
  if (lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw Failure{file.string() + " is there and not a plain file"};
  }
}

// Makes a directory of exactly kDirectoryMode, whatever the umask; one that
// appeared meanwhile is left as it is.
void MakeDirectory(const fs::path& dir) {
  if (mkdir(dir.c_str(), kDirectoryMode) != 0) {
    if (errno == EEXIST) return;
    throw Failure{"cannot create " + dir.string() + ": " + std::strerror(errno)};
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int error = fd < 0 ? errno : fchmod(fd, kDirectoryMode) != 0 ? errno : 0;
  if (fd >= 0) close(fd);
  if (error != 0)
    throw Failure{"cannot set the mode of " + dir.string() + ": " + std::strerror(error)};
}

// Writes a file that is not there yet, whole or not at all: the bytes go to
// a new file beside it, which is then linked in under the name, never over
// a file of that name. False when the name was taken.
bool CreateFile(const fs::path& file, std::string_view bytes) {
  std::random_device random;
  fs::path temp = file.parent_path() / ("." + file.filename().string() + "." +
                                        std::to_string(random()) + std::to_string(random()));
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) throw Failure{"cannot create " + file.string() + ": " + std::strerror(errno)};
  int error = fchmod(fd, kFileMode) != 0 ? errno : 0;
  while (error == 0 && !bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
    } else {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  bool created = false;
  if (error == 0) {
    if (link(temp.c_str(), file.c_str()) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      error = errno;
    }
  }
  unlink(temp.c_str());
  if (error != 0) throw Failure{"cannot create " + file.string() + ": " + std::strerror(error)};
  return created;
}

std::string ReadWhole(const fs::path& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure{"cannot read " + file.string() + ": " + std::strerror(errno)};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int failure = errno;
      close(fd);
      throw Failure{"cannot read " + file.string() + ": " + std::strerror(failure)};
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

// A word as the shell reads it back.
std::string ShellWord(const std::string& word) {
  bool plain = !word.empty();
  for (char c : word) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::strchr("/._-+:,=@%", c) != nullptr;
    plain = plain && safe;
  }
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// "doorhost" when the shell finds this program by that name, else its path.
std::string DoorhostWord() {
  fs::path self = SelfDirectory();
  if (self.empty()) return "doorhost";
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    fs::path dir(std::string(dirs.substr(0, colon)));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    std::error_code ignored;
    if (dir.empty() || !fs::exists(dir / "doorhost", ignored)) continue;
    // The first doorhost on PATH is the one the shell runs.
    return fs::equivalent(dir / "doorhost", self / "doorhost", ignored)
               ? "doorhost"
               : (self / "doorhost").string();
  }
  return (self / "doorhost").string();
}

int Init(const fs::path& given) {
  const fs::path root = fs::absolute(given).lexically_normal();
  const fs::path bbs = root / "bbs";
  const fs::path door = root / "door";
  const fs::path settings = root / kSettingsName;
  const fs::path source = StartingDoorFiles();

  // Everything is checked before a file is written; the directories made
  // for a place that serve would refuse are taken back.
  std::vector<fs::path> missing;
  for (fs::path dir = root; !DirectoryExists(dir); dir = dir.parent_path()) {
    missing.insert(missing.begin(), dir);
  }
  for (const fs::path& dir : {bbs, door}) {
    if (!DirectoryExists(dir)) missing.push_back(dir);
  }
  for (const fs::path& dir : {root, bbs, door}) CheckNotWritableByOthers(dir);
  for (const char* name : kDoorFiles) CheckFileSpot(door / name);
  CheckFileSpot(settings);
  std::vector<std::pair<fs::path, std::string>> files;
  for (const char* name : kDoorFiles) files.emplace_back(door / name, ReadWhole(source / name));
  files.emplace_back(settings, SettingsText());

  std::string out;
  for (const fs::path& dir : missing) {
    MakeDirectory(dir);
    out += "created " + dir.string() + "/\n";
  }
  // serve judges bbs/ and door/ with every directory above them, which only
  // exist as a whole now; a refusal takes back the directories just made.
  std::string unsafe;
  if (!CheckPrivateDirectory(bbs, unsafe) || !CheckPrivateDirectory(door, unsafe)) {
    for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir) rmdir(dir->c_str());
    throw Failure{unsafe + ", which serve refuses"};
  }
  for (const auto& [file, bytes] : files) {
    out += CreateFile(file, bytes) ? "created " + file.string() + "\n"
                                   : "kept    " + file.string() + " (already there)\n";
  }
  out += "\nServe it to telnet callers (telnet 127.0.0.1 2323) with:\n  " + DoorhostWord() +
         " serve --bbs " + ShellWord(bbs.string()) + " --work " + ShellWord(door.string()) +
         " --settings " + ShellWord(settings.string()) + "\n";
  std::cout << out << std::flush;
  return 0;
}

}  // namespace

int InitCommand(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> words;
  CommandLine line;
  line.Words(words);
  if (std::optional<int> exit = line.ParseOrExit(args, "init", kUsage)) return *exit;
  try {
    if (words.empty()) throw Failure{"give the directory for the BBS (doorhost init --help)"};
    if (words.size() > 1) throw Failure{"unexpected \"" + words[1] + "\""};
    return Init(fs::path(words[0]));
  } catch (const Failure& failure) {
    std::cerr << "doorhost init: " << failure.message << '\n' << std::flush;
    return 2;
  }
}

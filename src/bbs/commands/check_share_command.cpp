// doorhost check-share DIR [--other DIR]: whether a directory that several
// hosts share keeps what the board needs of it: locks that every opener
// sees, appends that land at the file's real end, and a rename that another
// opener sees at once. Each check says what is wrong and the mount or volume
// options that put it right.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bbs/commands/commands.h"
#include "bbs/settings/command_line.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: doorhost check-share DIR [--other DIR]\n"
    "Tests a directory that several hosts share for what the board needs of it:\n"
    "  locks     a lock taken through one open is seen through another, and by\n"
    "            another process\n"
    "  append    a write to a file opened for appending lands at its real end after\n"
    "            another opener made it longer\n"
    "  rename    a file renamed over another, and a new name, are seen at once by\n"
    "            another opener\n"
    "Each failure names the mount and volume options that put it right. The exit code\n"
    "is 0 when all hold, 1 when one does not.\n"
    "  --other DIR   the same directory through another mount (another host's, or a\n"
    "                second mount on this one), for the other opener; else DIR again\n"
    "  -h, --help    this text\n";

// A share that does not answer (a dead server behind a hard mount) must not
// hang the command.
constexpr int kCheckSeconds = 60;

struct Check {
  const char* name;
  std::string problem;  // empty: it holds
  const char* fix;
};

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool WriteFile(const fs::path& path, std::string_view text, std::string& problem) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    problem = Errno("cannot write " + path.string());
    return false;
  }
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!ok) problem = Errno("cannot write " + path.string());
  if (close(fd) != 0 && ok) {
    problem = Errno("cannot write " + path.string());
    ok = false;
  }
  return ok;
}

std::optional<std::string> ReadFile(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[512];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

bool TryLock(int fd, int command, struct flock& lock) {
  lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, command, &lock) == 0;
}

// The host's locks are the open file's (F_OFD_SETLK), the door's are the
// process's (F_SETLK): each must keep out every other open, on this mount
// and on the other.
std::string CheckLocks(const fs::path& here, const fs::path& there) {
  std::string problem;
  if (!WriteFile(here, "lock\n", problem)) return problem;
  int first = open(here.c_str(), O_RDWR | O_CLOEXEC);
  int second = open(there.c_str(), O_RDWR | O_CLOEXEC);
  if (first < 0 || second < 0) {
    problem = Errno("cannot open " + (first < 0 ? here : there).string());
  } else {
    struct flock lock {};
    if (!TryLock(first, F_OFD_SETLK, lock)) {
      problem = errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP
                    ? "the file system keeps no locks (" + std::string(std::strerror(errno)) + ")"
                    : Errno("a lock could not be taken");
    } else if (TryLock(second, F_OFD_SETLK, lock)) {
      problem = "a lock taken through one open is not seen through another";
    } else {
      pid_t child = fork();
      if (child == 0) {
        int fd = open(there.c_str(), O_RDWR | O_CLOEXEC);
        struct flock other {};
        _exit(fd < 0 ? 2 : TryLock(fd, F_SETLK, other) ? 1 : 0);
      }
      int status = 0;
      if (child < 0 || waitpid(child, &status, 0) != child) {
        problem = Errno("cannot start the other process");
      } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problem = "a lock taken by one process is not seen by another";
      }
    }
  }
  if (first >= 0) close(first);
  if (second >= 0) close(second);
  return problem;
}

// The rumour file's saves open it for appending and write one line; the
// opener may have seen the file's size before another host added to it.
std::string CheckAppend(const fs::path& here, const fs::path& there) {
  std::string problem;
  if (!WriteFile(here, "first\n", problem)) return problem;
  int late = open(here.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (late < 0) return Errno("cannot open " + here.string());
  struct stat seen {};
  fstat(late, &seen);
  int other = open(there.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  bool wrote = other >= 0 && write(other, "second\n", 7) == 7;
  if (other >= 0) close(other);
  if (!wrote) {
    close(late);
    return Errno("cannot append to " + there.string());
  }
  wrote = write(late, "third\n", 6) == 6;
  close(late);
  if (!wrote) return Errno("cannot append to " + here.string());
  const std::string expected = "first\nsecond\nthird\n";
  for (const fs::path& path : {here, there}) {
    std::optional<std::string> text = ReadFile(path);
    if (!text) return Errno("cannot read " + path.string());
    if (*text != expected) {
      return "an append landed where this opener had seen the end, not at the file's end "
             "(read back through " +
             path.string() + ": " + std::to_string(text->size()) + " bytes of " +
             std::to_string(expected.size()) + ")";
    }
  }
  return {};
}

// A moderator's change writes a new file and renames it over the old one;
// every host must open the new one from then on. A new name must not be
// hidden by the memory of its absence either.
std::string CheckRename(const fs::path& here, const fs::path& there, const fs::path& hereNew,
                        const fs::path& hereMissing, const fs::path& thereMissing) {
  std::string problem;
  if (!WriteFile(here, "old\n", problem)) return problem;
  // The other opener looks both up first, so that its caches hold them.
  struct stat info {};
  if (!ReadFile(there)) return Errno("cannot read " + there.string());
  stat(thereMissing.c_str(), &info);
  if (!WriteFile(hereNew, "new\n", problem)) return problem;
  if (rename(hereNew.c_str(), here.c_str()) != 0)
    return Errno("cannot rename in " + here.parent_path().string());
  if (!WriteFile(hereMissing, "made\n", problem)) return problem;
  std::optional<std::string> text = ReadFile(there);
  if (!text || *text != "new\n") {
    return "a file renamed over another is not seen at once through the other opener";
  }
  if (!ReadFile(thereMissing)) return "a new file is not seen at once through the other opener";
  return {};
}

void Say(const std::string& line) {
  std::string text = line + "\n";
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

int RunChecks(const fs::path& dir, const fs::path& other) {
  std::string stem = ".doorhost-check-share." + std::to_string(getpid()) + ".";
  auto here = [&](const char* name) { return dir / (stem + name); };
  auto there = [&](const char* name) { return other / (stem + name); };
  // The other opener must see this one's files at all, or it names another
  // directory.
  std::string problem;
  if (!WriteFile(here("probe"), "probe\n", problem)) {
    Say(problem);
    return 1;
  }
  bool same = ReadFile(there("probe")).has_value();
  unlink(here("probe").c_str());
  if (!same) {
    Say("--other " + other.string() + " does not show the files of " + dir.string() +
        ": name the same directory through the other mount");
    return 2;
  }
  // Each check runs both ways round when there are two mounts: a cache that
  // misleads may be on either side.
  std::vector<std::pair<fs::path, fs::path>> ways = {{dir, other}};
  if (other != dir) ways.emplace_back(other, dir);
  auto both = [&](auto&& check) {
    for (const auto& [first, second] : ways) {
      std::string found = check(first, second);
      if (!found.empty()) {
        return ways.size() == 1 ? found : found + " (writing through " + first.string() + ")";
      }
    }
    return std::string();
  };
  auto in = [&](const fs::path& base, const char* name) { return base / (stem + name); };
  std::vector<Check> checks = {
      {"locks", both([&](const fs::path& a, const fs::path& b) {
         return CheckLocks(in(a, "lock"), in(b, "lock"));
       }),
       "mount with locks that go to the server: NFS version 4, or 3 with the lock service on "
       "every host, never nolock or local_lock= other than none; a GlusterFS volume keeps its "
       "locks translator on (features.locks)"},
      {"append", both([&](const fs::path& a, const fs::path& b) {
         return CheckAppend(in(a, "append"), in(b, "append"));
       }),
       "mount GlusterFS with attribute-timeout=0 and its volume with performance.stat-prefetch "
       "off and performance.quick-read off; NFS with actimeo=0 (or noac)"},
      {"rename", both([&](const fs::path& a, const fs::path& b) {
         unlink(in(a, "missing").c_str());
         return CheckRename(in(a, "rename"), in(b, "rename"), in(a, "rename.new"), in(a, "missing"),
                            in(b, "missing"));
       }),
       "mount GlusterFS with entry-timeout=0 and negative-timeout=0 (and attribute-timeout=0); "
       "NFS with lookupcache=none"},
  };
  for (const char* name : {"lock", "append", "rename", "rename.new", "missing"}) {
    unlink(here(name).c_str());
  }
  bool held = true;
  for (const Check& check : checks) {
    if (check.problem.empty()) {
      Say(std::string(check.name) + ": ok");
    } else {
      held = false;
      Say(std::string(check.name) + ": " + check.problem);
      Say(std::string("  to fix: ") + check.fix);
    }
  }
  return held ? 0 : 1;
}

}  // namespace

int CheckShareCommand(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> words;
  std::optional<fs::path> other;
  CommandLine line;
  line.Words(words);
  line.Option("--other", [&](const std::string& value, std::string& problem) {
    problem = "give a directory";
    if (value.empty()) return false;
    other = value;
    return true;
  });
  if (std::optional<int> exit = line.ParseOrExit(args, "check-share", kUsage)) return *exit;
  if (words.size() != 1) {
    std::fprintf(
        stderr, "doorhost check-share: %s (doorhost check-share --help)\n",
        words.empty() ? "give the shared directory" : ("unexpected \"" + words[1] + "\"").c_str());
    return 2;
  }
  fs::path dir = words[0];
  // The checks run in a process of their own, which is given up on when the
  // share does not answer: a stat on a dead mount can wait for ever.
  pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "doorhost check-share: cannot start the checks: %s\n",
                 std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    for (const fs::path& path : {dir, other.value_or(dir)}) {
      struct stat info {};
      if (stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "doorhost check-share: %s: %s\n", path.c_str(), std::strerror(errno));
        _exit(2);
      }
      if (!S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "doorhost check-share: %s: not a directory\n", path.c_str());
        _exit(2);
      }
    }
    _exit(RunChecks(dir, other.value_or(dir)));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCheckSeconds);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (done < 0 && errno != EINTR) return 1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      std::fprintf(stderr, "doorhost check-share: %s: the share did not answer in %d s\n",
                   dir.c_str(), kCheckSeconds);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

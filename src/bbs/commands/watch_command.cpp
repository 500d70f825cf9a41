// doorhost watch NODE: the sysop's view of a door that serve runs. The door
// draws its local screen as terminal bytes on its console socket and takes
// terminal bytes from it as the sysop's keys; this command relays between
// that socket and this terminal, set raw meanwhile, and tells the door this
// terminal's size (when it attaches and after every resize), so that the
// door draws for it as for a terminal of its own: the notice when it is
// under 80 x 25, the whole screen again after a resize. Ctrl-] detaches and
// leaves the door running. The terminal is given back once: the door's
// farewell leaves the alternate screen when the door ends, and this command
// does it only when the door did not.

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/commands/commands.h"
#include "bbs/settings/command_line.h"
#include "bbs/settings/option_parsers.h"
#include "bbs/settings/serve_options.h"
#include "bbs/store/node_lock.h"
#include "bbs/transports/stop_signals.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDetachKey = 0x1D;  // Ctrl-]
// Colours off, wrap and cursor back on, back from the alternate screen: the
// terminal as a shell expects it, whatever the door's frames left.
constexpr std::string_view kTerminalReset = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l\r\n";

constexpr const char* kUsage =
    "usage: doorhost watch NODE [--bbs DIR | --runtime DIR]\n"
    "Shows the local screen of the door that serve runs on NODE (1 to 255) and makes this\n"
    "keyboard its local keyboard. Ctrl-] detaches; the door keeps running.\n"
    "  --bbs DIR       the BBS directory that serve was given: its runtime directory is found\n"
    "                  as serve finds it ($XDG_RUNTIME_DIR/doorhost, else DIR/doorhost-run/HOST)\n"
    "  --runtime DIR   the runtime directory that serve was given\n"
    "  -h, --help      this text\n";

volatile sig_atomic_t resized = 0;

void OnResize(int) {
  resized = 1;
}

// Whether the door's output has left this terminal in the alternate screen:
// the sequences that enter and leave it, also when a read splits one.
class AlternateScreen {
 public:
  void Follow(std::string_view bytes) {
    std::string window = tail_;
    window.append(bytes);
    const std::size_t enter = window.rfind(kEnter);
    const std::size_t leave = window.rfind(kLeave);
    if (enter != std::string::npos && (leave == std::string::npos || enter > leave)) on_ = true;
    if (leave != std::string::npos && (enter == std::string::npos || leave > enter)) on_ = false;
    tail_ = window.substr(window.size() - std::min(window.size(), kEnter.size() - 1));
  }
  bool on() const { return on_; }

 private:
  static constexpr std::string_view kEnter = "\x1b[?1049h";
  static constexpr std::string_view kLeave = "\x1b[?1049l";
  std::string tail_;
  bool on_ = false;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = fd == STDOUT_FILENO ? write(fd, bytes.data(), bytes.size())
                                    : send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      poll(&pfd, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Raw mode on the terminal for as long as it lives.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    cfmakeraw(&raw);
    active_ = tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Tells the door this terminal's size in the form of a terminal's size
// report, which the door's console takes as the watcher's window. Nothing
// when the output is no terminal: the door then takes 80 x 25.
bool SendSize(int socketFd) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return true;
  }
  const std::string report =
      "\x1b[8;" + std::to_string(size.ws_row) + ";" + std::to_string(size.ws_col) + "t";
  return WriteAll(socketFd, report);
}

enum class RelayEnd { kDetached, kDoorEnded, kStopped };

// SIGWINCH is blocked outside the wait and let in only during it, so that
// a resize is never missed between a look at the flag and the wait.
RelayEnd Relay(int socketFd, AlternateScreen& screen) {
  sigset_t blocked, during;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGWINCH);
  sigprocmask(SIG_BLOCK, &blocked, &during);
  sigdelset(&during, SIGWINCH);
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);

  if (!SendSize(socketFd)) return RelayEnd::kDoorEnded;
  bool inputOpen = true;
  for (;;) {
    pollfd fds[3] = {{socketFd, POLLIN, 0},
                     {inputOpen ? STDIN_FILENO : -1, POLLIN, 0},
                     {StopSignalFd(), POLLIN, 0}};
    if (ppoll(fds, 3, nullptr, &during) < 0 && errno != EINTR) return RelayEnd::kStopped;
    if (StopRequested()) return RelayEnd::kStopped;
    if (resized) {
      resized = 0;
      if (!SendSize(socketFd)) return RelayEnd::kDoorEnded;
    }
    char buffer[4096];
    if (fds[0].revents != 0) {
      ssize_t n = recv(socketFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return RelayEnd::kDoorEnded;
      if (n > 0) {
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        screen.Follow(bytes);
        if (!WriteAll(STDOUT_FILENO, bytes)) return RelayEnd::kStopped;
      }
    }
    if (inputOpen && fds[1].revents != 0) {
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        // Input ended (a pipe, not a terminal): keep showing the screen.
        inputOpen = false;
        continue;
      }
      std::string_view keys(buffer, static_cast<std::size_t>(n));
      std::size_t detach = keys.find(kDetachKey);
      if (!WriteAll(socketFd, keys.substr(0, detach))) return RelayEnd::kDoorEnded;
      if (detach != std::string_view::npos) return RelayEnd::kDetached;
    }
  }
}

}  // namespace

int WatchCommand(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  fs::path bbsDir;
  std::optional<fs::path> runtimeDir;
  std::vector<std::string> words;
  CommandLine line;
  line.Option("--bbs", [&](const std::string& value, std::string&) {
    bbsDir = fs::path(value);
    return true;
  });
  line.Option("--runtime", [&](const std::string& value, std::string&) {
    runtimeDir = fs::path(value);
    return true;
  });
  line.Words(words);
  if (std::optional<int> exit = line.ParseOrExit(args, "watch", kUsage)) return *exit;
  long node = 0;
  if (words.empty()) {
    std::fputs("doorhost watch: which node? (doorhost watch --help)\n", stderr);
    return 2;
  }
  if (words.size() > 1) {
    std::fprintf(stderr, "doorhost watch: unexpected \"%s\" (doorhost watch --help)\n",
                 words[1].c_str());
    return 2;
  }
  std::string error;
  if (!ParseNumber(words[0], 1, 255, node, error)) {
    std::fprintf(stderr, "doorhost watch: node %s (doorhost watch --help)\n", error.c_str());
    return 2;
  }

  fs::path path =
      NodeConsolePath(runtimeDir.value_or(DefaultRuntimeDir(bbsDir)), static_cast<int>(node));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "doorhost watch: %s is too long a path for a socket\n", path.c_str());
    return 2;
  }
  std::strcpy(address.sun_path, path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int failure = errno;
    if (fd >= 0) close(fd);
    // With several hosts on one BBS directory the node may be another's:
    // its lock says which, so the sysop knows where to watch it.
    std::optional<NodeHolder> holder;
    if (!bbsDir.empty()) holder = NodeLock::HolderOf(bbsDir, static_cast<int>(node));
    if (holder && !holder->host.empty() && holder->host != ThisHostName()) {
      std::fprintf(stderr, "doorhost watch: node %ld is on host %s: watch it there\n", node,
                   holder->host.c_str());
      return 1;
    }
    std::fprintf(stderr, "doorhost watch: no door is running on node %ld (%s: %s)\n", node,
                 path.c_str(), std::strerror(failure));
    return 1;
  }

  InstallStopSignals();
  std::fprintf(stderr, "Watching node %ld. Ctrl-] detaches; the door keeps running.\r\n", node);
  RelayEnd end;
  {
    RawTerminal raw(STDIN_FILENO);
    AlternateScreen screen;
    end = Relay(fd, screen);
    close(fd);
    // The door's farewell has given the terminal back already when it ended
    // while watched; a second reset would put the cursor back over it.
    if (isatty(STDOUT_FILENO) && screen.on()) WriteAll(STDOUT_FILENO, kTerminalReset);
  }
  if (end == RelayEnd::kDetached) {
    std::fprintf(stderr, "Detached from node %ld; the door keeps running.\n", node);
  } else if (end == RelayEnd::kDoorEnded) {
    std::fprintf(stderr, "The door on node %ld has ended.\n", node);
  }
  return 0;
}

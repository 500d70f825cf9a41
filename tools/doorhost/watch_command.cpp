// doorhost watch NODE: the sysop's view of a door that serve runs. The door
// draws its local screen as terminal bytes on its console socket and takes
// terminal bytes from it as the sysop's keys; this command only relays
// between that socket and this terminal, set raw meanwhile. Ctrl-] detaches
// and leaves the door running.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "doorhost/commands.h"
#include "doorhost/host_options.h"
#include "doorhost/serve_options.h"
#include "doorhost/stop_signals.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDetachKey = 0x1D;  // Ctrl-]
// Colours off, cursor shown, back from the alternate screen: the terminal as
// a shell expects it, whatever the door's frames left.
constexpr std::string_view kTerminalReset = "\x1b[0m\x1b[?25h\x1b[?1049l\r\n";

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

enum class RelayEnd { kDetached, kDoorEnded, kStopped };

RelayEnd Relay(int socketFd) {
  bool inputOpen = true;
  for (;;) {
    pollfd fds[3] = {{socketFd, POLLIN, 0},
                     {inputOpen ? STDIN_FILENO : -1, POLLIN, 0},
                     {StopSignalFd(), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 && errno != EINTR) return RelayEnd::kStopped;
    if (StopRequested()) return RelayEnd::kStopped;
    char buffer[4096];
    if (fds[0].revents != 0) {
      ssize_t n = recv(socketFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return RelayEnd::kDoorEnded;
      if (n > 0 &&
          !WriteAll(STDOUT_FILENO, std::string_view(buffer, static_cast<std::size_t>(n)))) {
        return RelayEnd::kStopped;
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
  fs::path runtimeDir = DefaultRuntimeDir();
  long node = 0;
  std::string error;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--runtime" && i + 1 < args.size()) {
      runtimeDir = fs::path(args[++i]);
    } else if (node == 0 && !args[i].starts_with("-")) {
      if (!ParseNumber(args[i], 1, 255, node, error)) {
        std::fprintf(stderr, "doorhost watch: node %s\n", error.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "doorhost watch: unexpected \"%s\"\n", std::string(args[i]).c_str());
      return 2;
    }
  }
  if (node == 0) {
    std::fputs("doorhost watch: usage: watch NODE [--runtime DIR]\n", stderr);
    return 2;
  }

  fs::path path = NodeConsolePath(runtimeDir, static_cast<int>(node));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "doorhost watch: %s is too long a path for a socket\n", path.c_str());
    return 2;
  }
  std::strcpy(address.sun_path, path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "doorhost watch: no door is running on node %ld (%s: %s)\n", node,
                 path.c_str(), std::strerror(errno));
    if (fd >= 0) close(fd);
    return 1;
  }

  InstallStopSignals();
  std::fprintf(stderr, "Watching node %ld. Ctrl-] detaches; the door keeps running.\r\n", node);
  RelayEnd end;
  {
    RawTerminal raw(STDIN_FILENO);
    end = Relay(fd);
    close(fd);
    if (isatty(STDOUT_FILENO)) WriteAll(STDOUT_FILENO, kTerminalReset);
  }
  if (end == RelayEnd::kDetached) {
    std::fprintf(stderr, "Detached from node %ld; the door keeps running.\n", node);
  } else if (end == RelayEnd::kDoorEnded) {
    std::fprintf(stderr, "The door on node %ld has ended.\n", node);
  }
  return 0;
}

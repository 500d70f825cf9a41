#include "outside/sysop_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "outside/signals.h"
#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/video_memory.h"

namespace {

// Alternate screen, cleared, no automatic wrap at the right edge (the
// renderer places every run itself, and a glyph in the bottom right cell must
// not scroll the screen).
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[0m\x1b[?7l\x1b[H\x1b[2J";
// Normal attributes, wrap and cursor back on, normal screen.
constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// A watcher's output that is not taken grows no further than this; past it
// the watcher is dropped.
constexpr std::size_t kWatcherBacklogBytes = 1 << 20;
// How long a tty write may wait for a terminal that does not take its output.
constexpr int kTtyWriteWaitMs = 2000;
// How long a new watcher's first frame waits for its size report; a
// watcher that sends none is drawn for as 80 x 25 after it.
constexpr std::chrono::milliseconds kSizeReportWait{500};

using SteadyClock = std::chrono::steady_clock;

// Writes everything, waiting for the descriptor when it is full, for at most
// kTtyWriteWaitMs in all. False when the terminal is gone or stuck.
bool WriteAll(int fd, std::string_view bytes) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(kTtyWriteWaitMs);
  while (!bytes.empty()) {
    ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(done));
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno == EAGAIN) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return false;
      pollfd wait{fd, POLLOUT, 0};
      ::poll(&wait, 1, static_cast<int>(left.count()));
      continue;
    }
    return false;
  }
  return true;
}

void MakeRaw(termios& settings) {
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  settings.c_cflag |= CS8;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

std::string TooSmallNotice(int columns, int rows) {
  return "\x1b[0m\x1b[H\x1b[2J\x1b[?25l"
         "The door's screen needs a terminal of at least 80 x 25.\r\n"
         "This one is " +
         std::to_string(columns) + " x " + std::to_string(rows) +
         ": make it larger to see the screen.\r\n"
         "The door goes on running meanwhile.";
}

// The socket's directory must be ours and closed to everyone else, and the
// path itself either free or a stale socket of ours that nobody answers on.
bool CheckSocketPath(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  fs::path socketPath(path);
  fs::path directory = socketPath.parent_path();
  if (directory.empty()) directory = ".";
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) {
    error = "the directory " + directory.string() + " does not exist";
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = directory.string() + " is not a directory";
    return false;
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    error =
        "the directory " + directory.string() + " must belong to this user and be closed to others";
    return false;
  }
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
      error = path + " exists and is not a socket of this user";
      return false;
    }
    // A socket that answers belongs to a door that still runs.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    bool live =
        probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    if (live) {
      error = path + " is in use by another door";
      return false;
    }
    ::unlink(path.c_str());
  } else if (errno != ENOENT) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<SysopTerminal> SysopTerminal::OpenTty(std::string& error) {
  auto view = std::make_unique<View>();
  if (::isatty(0)) {
    // Standard input is the terminal; write to it through a descriptor of its
    // own opened for writing, so a redirected standard output does not matter.
    view->inFd = 0;
    view->outFd = ::open("/proc/self/fd/0", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (view->outFd < 0) view->outFd = ::isatty(1) ? ::dup(1) : -1;
    if (view->outFd < 0) {
      error = "the terminal on standard input cannot be written to";
      return nullptr;
    }
  } else {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error = "there is no terminal to use";
      return nullptr;
    }
    view->inFd = fd;
    view->outFd = ::dup(fd);
  }
  view->ownsFds = true;
  if (::tcgetattr(view->inFd, &view->saved) != 0) {
    error = std::string("the terminal's settings cannot be read: ") + std::strerror(errno);
    if (view->inFd != 0) ::close(view->inFd);
    ::close(view->outFd);
    return nullptr;
  }
  view->hasSettings = true;
  std::unique_ptr<SysopTerminal> terminal(new SysopTerminal);
  terminal->view_ = std::move(view);
  terminal->Begin(*terminal->view_);
  return terminal;
}

std::unique_ptr<SysopTerminal> SysopTerminal::OpenSocket(const std::string& path,
                                                         std::string& error) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "the socket path must have 1 to " + std::to_string(sizeof address.sun_path - 1) +
            " characters";
    return nullptr;
  }
  if (!CheckSocketPath(path, error)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("no socket: ") + std::strerror(errno);
    return nullptr;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Nobody else may connect even for a moment, whatever the umask says.
  mode_t previous = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 2) != 0) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    if (bound == 0) ::unlink(path.c_str());
    return nullptr;
  }
  std::unique_ptr<SysopTerminal> terminal(new SysopTerminal);
  terminal->isSocket_ = true;
  terminal->listenFd_ = fd;
  terminal->socketPath_ = path;
  return terminal;
}

std::unique_ptr<SysopTerminal> SysopTerminal::OpenDescriptors(int inFd, int outFd) {
  auto view = std::make_unique<View>();
  view->inFd = inFd;
  view->outFd = outFd;
  std::unique_ptr<SysopTerminal> terminal(new SysopTerminal);
  terminal->view_ = std::move(view);
  terminal->Begin(*terminal->view_);
  return terminal;
}

SysopTerminal::~SysopTerminal() {
  GiveBack();
}

void SysopTerminal::Begin(View& view) {
  if (view.hasSettings) {
    termios raw = view.saved;
    MakeRaw(raw);
    ::tcsetattr(view.inFd, TCSADRAIN, &raw);
    std::string restore(kLeaveScreen);
    SetCrashTerminalRestore(view.outFd, &view.saved, restore);
  }
  Write(kEnterScreen);
  view.renderer.Invalidate();
  forceFrame_ = true;
  CheckSize(SizeChange::kFirstLook);
}

void SysopTerminal::Write(std::string_view bytes) {
  if (!view_ || bytes.empty()) return;
  if (view_->blockingWrites) {
    WriteAll(view_->outFd, bytes);
    return;
  }
  view_->pending.append(bytes);
  FlushPending();
}

void SysopTerminal::FlushPending() {
  if (!view_ || view_->pending.empty()) return;
  while (!view_->pending.empty()) {
    ssize_t done = ::send(view_->outFd, view_->pending.data(), view_->pending.size(), MSG_NOSIGNAL);
    if (done > 0) {
      view_->pending.erase(0, static_cast<std::size_t>(done));
    } else if (done < 0 && errno == EINTR) {
      continue;
    } else if (done < 0 && errno == EAGAIN) {
      break;
    } else {
      Detach();
      return;
    }
  }
  if (view_ && view_->pending.size() > kWatcherBacklogBytes) Detach();
}

void SysopTerminal::Detach() {
  if (!view_) return;
  if (view_->ownsFds) {
    if (view_->inFd > 2) ::close(view_->inFd);
    if (view_->outFd > 2 && view_->outFd != view_->inFd) ::close(view_->outFd);
  }
  view_.reset();
}

void SysopTerminal::PollFds(std::vector<pollfd>& fds) const {
  if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
  if (view_ && view_->inFd >= 0) {
    short events = POLLIN;
    if (!view_->pending.empty()) events |= POLLOUT;
    fds.push_back({view_->inFd, events, 0});
  }
}

bool SysopTerminal::AwaitingSize() const {
  return view_ && isSocket_ && !view_->sizeReported &&
         SteadyClock::now() < view_->attached + kSizeReportWait;
}

std::optional<SysopTerminal::TimePoint> SysopTerminal::NextDeadline() const {
  std::optional<TimePoint> deadline;
  if (AwaitingSize()) {
    deadline = view_->attached + kSizeReportWait;
  } else if (framePending_) {
    deadline = lastFrame_ + kFrameInterval;
  }
  if (view_ && view_->decoder.Pending()) {
    TimePoint expiry = view_->lastInput + std::chrono::milliseconds(KeyDecoder::kSequenceTimeoutMs);
    if (!deadline || expiry < *deadline) deadline = expiry;
  }
  return deadline;
}

void SysopTerminal::Service(Machine& machine) {
  if (givenBack_) return;
  if (listenFd_ >= 0) AcceptWatcher();
  ReadInput(machine, false);
  FlushPending();
  ExpireKeys(machine);
  Draw(machine);
}

void SysopTerminal::Serve(std::span<const pollfd> reported, Machine& machine) {
  if (givenBack_) return;
  auto revents = [&reported](int fd) {
    short found = 0;
    for (const pollfd& entry : reported) {
      if (entry.fd == fd) found = static_cast<short>(found | entry.revents);
    }
    return found;
  };
  // The view's descriptor before a watcher comes: a new one was not polled.
  const int viewFd = view_ ? view_->inFd : -1;
  const short viewEvents = viewFd >= 0 ? revents(viewFd) : 0;
  if (listenFd_ >= 0 && (revents(listenFd_) & POLLIN)) AcceptWatcher();
  if (viewEvents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ReadInput(machine, true);
  if (viewEvents & (POLLOUT | POLLERR | POLLHUP)) FlushPending();
  ExpireKeys(machine);
  Draw(machine);
}

void SysopTerminal::ExpireKeys(Machine& machine) {
  if (view_ && view_->decoder.Pending() &&
      SteadyClock::now() - view_->lastInput >=
          std::chrono::milliseconds(KeyDecoder::kSequenceTimeoutMs)) {
    std::vector<BiosKey> keys;
    view_->decoder.Expire(keys);
    for (const BiosKey& key : keys) machine.bios().PushKey(key.character, key.scanCode);
  }
}

void SysopTerminal::AcceptWatcher() {
  while (true) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (view_) {
      static constexpr std::string_view kBusy = "Another watcher is attached to this door.\r\n";
      [[maybe_unused]] ssize_t ignored = ::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    view_ = std::make_unique<View>();
    view_->inFd = fd;
    view_->outFd = fd;
    view_->ownsFds = true;
    view_->blockingWrites = false;
    view_->attached = SteadyClock::now();
    Begin(*view_);
  }
}

void SysopTerminal::ReadInput(Machine& machine, bool ready) {
  if (!view_ || view_->inFd < 0) return;
  char buffer[512];
  while (view_) {
    // A tty blocks: it is read only when poll has said that it has input.
    if (!std::exchange(ready, false)) {
      pollfd check{view_->inFd, POLLIN, 0};
      if (::poll(&check, 1, 0) <= 0) return;
    }
    ssize_t got = ::read(view_->inFd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR)) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      // The watcher left, or the terminal is gone: the door goes on headless.
      if (isSocket_) {
        Detach();
      } else {
        // The screen is still drawn through outFd; only the input is given up.
        if (view_->ownsFds && view_->inFd > 2 && view_->inFd != view_->outFd) {
          ::close(view_->inFd);
        }
        view_->inFd = -1;
      }
      return;
    }
    view_->lastInput = SteadyClock::now();
    std::vector<BiosKey> keys;
    view_->decoder.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), keys);
    for (const BiosKey& key : keys) machine.bios().PushKey(key.character, key.scanCode);
    if (auto size = view_->decoder.TakeReportedSize(); size && isSocket_) {
      const bool changed =
          view_->sizeReported && (size->columns != view_->columns || size->rows != view_->rows);
      view_->sizeReported = true;
      view_->columns = size->columns;
      view_->rows = size->rows;
      CheckSize(changed ? SizeChange::kChanged : SizeChange::kFirstLook);
    }
    if (static_cast<std::size_t>(got) < sizeof buffer) return;
  }
}

void SysopTerminal::CheckSize(SizeChange change) {
  if (!view_) return;
  bool known = false;
  if (isSocket_) {
    known = view_->sizeReported;
  } else {
    winsize size{};
    known = view_->hasSettings && ::ioctl(view_->outFd, TIOCGWINSZ, &size) == 0 &&
            size.ws_col > 0 && size.ws_row > 0;
    if (known) {
      view_->columns = size.ws_col;
      view_->rows = size.ws_row;
    }
  }
  const bool small = known && (view_->columns < kScreenColumns || view_->rows < kScreenRows);
  if (small) {
    view_->tooSmall = true;
    ShowTooSmall();
  } else if (view_->tooSmall || change == SizeChange::kChanged) {
    // A resized terminal may have moved, cut or kept what was drawn: the
    // screen is drawn whole again.
    view_->tooSmall = false;
    Write("\x1b[0m\x1b[2J");
    view_->renderer.Invalidate();
    forceFrame_ = true;
  }
}

void SysopTerminal::ShowTooSmall() {
  Write(TooSmallNotice(view_->columns, view_->rows));
}

void SysopTerminal::Resized() {
  // A watcher's window is not this process's: it reports its own size.
  if (givenBack_ || !view_ || isSocket_) return;
  CheckSize(SizeChange::kChanged);
}

void SysopTerminal::Resumed() {
  if (givenBack_ || !view_) return;
  if (view_->hasSettings) {
    termios raw = view_->saved;
    MakeRaw(raw);
    ::tcsetattr(view_->inFd >= 0 ? view_->inFd : view_->outFd, TCSADRAIN, &raw);
  }
  Write(kEnterScreen);
  view_->renderer.Invalidate();
  forceFrame_ = true;
  CheckSize(SizeChange::kFirstLook);
}

ScreenFrame SysopTerminal::Capture(Machine& machine) const {
  ScreenFrame frame;
  VideoMemory& video = machine.video();
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      frame.at(column, row) = video.Cell(column + 1, row + 1);
    }
  }
  Bios::CursorState cursor = machine.bios().Cursor();
  frame.cursorColumn = cursor.column < kScreenColumns ? cursor.column : kScreenColumns - 1;
  frame.cursorRow = cursor.row < kScreenRows ? cursor.row : kScreenRows - 1;
  // A cursor parked below the screen (a common way to hide it) is hidden.
  frame.cursorVisible =
      cursor.visible && cursor.column < kScreenColumns && cursor.row < kScreenRows;
  return frame;
}

bool SysopTerminal::Changed(Machine& machine) const {
  if (forceFrame_ || !haveDrawn_) return true;
  if (machine.video().Generation() != drawnGeneration_) return true;
  if (machine.bios().BellCount() != drawnBells_) return true;
  Bios::CursorState cursor = machine.bios().Cursor();
  return cursor.column != drawnCursorColumn_ || cursor.row != drawnCursorRow_ ||
         cursor.visible != drawnCursorVisible_;
}

void SysopTerminal::Draw(Machine& machine) {
  if (givenBack_) return;
  // A watcher's first frame waits for its size, so that a small window gets
  // the notice first, as a tty does.
  if (AwaitingSize()) return;
  if (!Changed(machine)) {
    framePending_ = false;
    return;
  }
  if (!forceFrame_ && SteadyClock::now() - lastFrame_ < kFrameInterval) {
    framePending_ = true;
    return;
  }
  DrawNow(machine);
}

void SysopTerminal::DrawNow(Machine& machine) {
  latest_ = Capture(machine);
  Bios::CursorState cursor = machine.bios().Cursor();
  std::uint32_t bells = machine.bios().BellCount();
  bool ring = haveDrawn_ && bells != drawnBells_;
  drawnGeneration_ = machine.video().Generation();
  drawnBells_ = bells;
  drawnCursorColumn_ = cursor.column;
  drawnCursorRow_ = cursor.row;
  drawnCursorVisible_ = cursor.visible;
  haveDrawn_ = true;
  framePending_ = false;
  forceFrame_ = false;
  lastFrame_ = SteadyClock::now();
  if (!view_ || view_->tooSmall) return;
  std::string out = view_->renderer.Render(*latest_);
  if (ring) out += '\a';
  Write(out);
}

void SysopTerminal::GiveBack(Machine* machine) {
  if (givenBack_) return;
  if (machine) latest_ = Capture(*machine);
  givenBack_ = true;
  if (view_) {
    std::string farewell(kLeaveScreen);
    if (latest_) farewell += ScreenRenderer::PlainText(*latest_);
    if (!view_->blockingWrites) {
      // A watcher gets what it will take in a short while, then is closed.
      view_->pending.append(farewell);
      auto deadline = SteadyClock::now() + std::chrono::milliseconds(500);
      while (view_ && !view_->pending.empty() && SteadyClock::now() < deadline) {
        pollfd wait{view_->outFd, POLLOUT, 0};
        ::poll(&wait, 1, 50);
        FlushPending();
      }
    } else {
      WriteAll(view_->outFd, farewell);
    }
    if (view_ && view_->hasSettings) {
      ::tcsetattr(view_->inFd >= 0 ? view_->inFd : view_->outFd, TCSADRAIN, &view_->saved);
      SetCrashTerminalRestore(-1, nullptr, {});
    }
    Detach();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(socketPath_.c_str());
  }
}

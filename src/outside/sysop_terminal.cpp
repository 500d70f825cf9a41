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
// How long the door's farewell may wait for watchers that are slow to take it.
constexpr std::chrono::milliseconds kFarewellWait{500};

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
  terminal->views_.push_back(std::move(view));
  terminal->keyboard_ = terminal->views_.back().get();
  terminal->Begin(*terminal->keyboard_);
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
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, static_cast<int>(kMaxWatchers)) != 0) {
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
  terminal->views_.push_back(std::move(view));
  terminal->keyboard_ = terminal->views_.back().get();
  terminal->Begin(*terminal->keyboard_);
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
  Write(view, kEnterScreen);
  view.renderer.Invalidate();
  view.needsFrame = true;
  CheckSize(view, SizeChange::kFirstLook);
}

void SysopTerminal::Write(View& view, std::string_view bytes) {
  if (view.gone || bytes.empty()) return;
  if (view.blockingWrites) {
    WriteAll(view.outFd, bytes);
    return;
  }
  view.pending.append(bytes);
  FlushPending(view);
}

void SysopTerminal::FlushPending(View& view) {
  while (!view.gone && !view.pending.empty()) {
    ssize_t done = ::send(view.outFd, view.pending.data(), view.pending.size(), MSG_NOSIGNAL);
    if (done > 0) {
      view.pending.erase(0, static_cast<std::size_t>(done));
    } else if (done < 0 && errno == EINTR) {
      continue;
    } else if (done < 0 && errno == EAGAIN) {
      break;
    } else {
      Detach(view);
      return;
    }
  }
  if (view.pending.size() > kWatcherBacklogBytes) Detach(view);
}

void SysopTerminal::Detach(View& view) {
  if (view.gone) return;
  if (view.ownsFds) {
    if (view.inFd > 2) ::close(view.inFd);
    if (view.outFd > 2 && view.outFd != view.inFd) ::close(view.outFd);
  }
  view.inFd = view.outFd = -1;
  view.pending.clear();
  view.gone = true;
  if (keyboard_ == &view) keyboard_ = nullptr;
}

void SysopTerminal::Sweep() {
  std::erase_if(views_, [](const std::unique_ptr<View>& view) { return view->gone; });
}

void SysopTerminal::PollFds(std::vector<pollfd>& fds) const {
  if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
  for (const auto& view : views_) {
    if (view->inFd < 0) continue;
    short events = POLLIN;
    if (!view->pending.empty()) events |= POLLOUT;
    fds.push_back({view->inFd, events, 0});
  }
}

bool SysopTerminal::AwaitingSize(const View& view) const {
  return isSocket_ && !view.sizeReported && SteadyClock::now() < view.attached + kSizeReportWait;
}

std::optional<SysopTerminal::TimePoint> SysopTerminal::NextDeadline() const {
  std::optional<TimePoint> deadline;
  auto consider = [&deadline](TimePoint at) {
    if (!deadline || at < *deadline) deadline = at;
  };
  if (framePending_) consider(lastFrame_ + kFrameInterval);
  for (const auto& view : views_) {
    if (AwaitingSize(*view)) consider(view->attached + kSizeReportWait);
    if (view->decoder.Pending()) {
      consider(view->lastInput + std::chrono::milliseconds(KeyDecoder::kSequenceTimeoutMs));
    }
  }
  return deadline;
}

void SysopTerminal::Service(Machine& machine) {
  if (givenBack_) return;
  if (listenFd_ >= 0) AcceptWatchers();
  for (std::size_t i = 0; i < views_.size(); ++i) {
    View& view = *views_[i];
    ReadInput(view, machine, false);
    FlushPending(view);
    ExpireKeys(view, machine);
  }
  Sweep();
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
  // Only the views that were polled: a watcher accepted now was not.
  const std::size_t polled = views_.size();
  if (listenFd_ >= 0 && (revents(listenFd_) & POLLIN)) AcceptWatchers();
  for (std::size_t i = 0; i < polled; ++i) {
    View& view = *views_[i];
    const short events = view.inFd >= 0 ? revents(view.inFd) : 0;
    if (events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ReadInput(view, machine, true);
    if (events & (POLLOUT | POLLERR | POLLHUP)) FlushPending(view);
    ExpireKeys(view, machine);
  }
  Sweep();
  Draw(machine);
}

void SysopTerminal::ExpireKeys(View& view, Machine& machine) {
  if (view.gone || !view.decoder.Pending() ||
      SteadyClock::now() - view.lastInput <
          std::chrono::milliseconds(KeyDecoder::kSequenceTimeoutMs)) {
    return;
  }
  std::vector<BiosKey> keys;
  view.decoder.Expire(keys);
  Deliver(view, keys, false, machine);
}

void SysopTerminal::AcceptWatchers() {
  while (true) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (views_.size() >= kMaxWatchers) {
      const std::string busy =
          "This door has " + std::to_string(kMaxWatchers) + " watchers already.\r\n";
      [[maybe_unused]] ssize_t ignored = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    auto view = std::make_unique<View>();
    view->inFd = fd;
    view->outFd = fd;
    view->ownsFds = true;
    view->blockingWrites = false;
    view->attached = SteadyClock::now();
    views_.push_back(std::move(view));
    Begin(*views_.back());
  }
}

void SysopTerminal::TakeKeyboard(View& view) {
  keyboard_ = &view;
}

void SysopTerminal::Deliver(View& view, const std::vector<BiosKey>& keys, bool sizeReported,
                            Machine& machine) {
  std::vector<KeyboardRequestAt> requests = view.decoder.TakeKeyboardRequests();
  if (!view.spoken && (!keys.empty() || sizeReported || !requests.empty())) {
    view.spoken = true;
    // A watcher that does not start by asking only to watch is a sysop at
    // a keyboard.
    const bool watchOnly = !requests.empty() && requests.front().keysBefore == 0 &&
                           requests.front().request == KeyboardRequest::kWatchOnly;
    if (!watchOnly) TakeKeyboard(view);
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i <= keys.size(); ++i) {
    for (; next < requests.size() && requests[next].keysBefore <= i; ++next) {
      if (requests[next].request == KeyboardRequest::kTake) {
        TakeKeyboard(view);
      } else if (keyboard_ == &view) {
        keyboard_ = nullptr;
      }
    }
    if (i < keys.size() && keyboard_ == &view) {
      machine.bios().PushKey(keys[i].character, keys[i].scanCode);
    }
  }
}

void SysopTerminal::ReadInput(View& view, Machine& machine, bool ready) {
  if (view.gone || view.inFd < 0) return;
  char buffer[512];
  while (!view.gone) {
    // A tty blocks: it is read only when poll has said that it has input.
    if (!std::exchange(ready, false)) {
      pollfd check{view.inFd, POLLIN, 0};
      if (::poll(&check, 1, 0) <= 0) return;
    }
    ssize_t got = ::read(view.inFd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR)) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      // The watcher left, or the terminal is gone: the door goes on headless.
      if (isSocket_) {
        Detach(view);
      } else {
        // The screen is still drawn through outFd; only the input is given up.
        if (view.ownsFds && view.inFd > 2 && view.inFd != view.outFd) ::close(view.inFd);
        view.inFd = -1;
      }
      return;
    }
    view.lastInput = SteadyClock::now();
    std::vector<BiosKey> keys;
    view.decoder.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), keys);
    std::optional<TerminalSize> size = view.decoder.TakeReportedSize();
    Deliver(view, keys, size.has_value(), machine);
    if (size && isSocket_) {
      const bool changed =
          view.sizeReported && (size->columns != view.columns || size->rows != view.rows);
      view.sizeReported = true;
      view.columns = size->columns;
      view.rows = size->rows;
      CheckSize(view, changed ? SizeChange::kChanged : SizeChange::kFirstLook);
    }
    if (static_cast<std::size_t>(got) < sizeof buffer) return;
  }
}

void SysopTerminal::CheckSize(View& view, SizeChange change) {
  if (view.gone) return;
  bool known = false;
  if (isSocket_) {
    known = view.sizeReported;
  } else {
    winsize size{};
    known = view.hasSettings && ::ioctl(view.outFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
            size.ws_row > 0;
    if (known) {
      view.columns = size.ws_col;
      view.rows = size.ws_row;
    }
  }
  const bool small = known && (view.columns < kScreenColumns || view.rows < kScreenRows);
  if (small) {
    view.tooSmall = true;
    Write(view, TooSmallNotice(view.columns, view.rows));
  } else if (view.tooSmall || change == SizeChange::kChanged) {
    // A resized terminal may have moved, cut or kept what was drawn: the
    // screen is drawn whole again.
    view.tooSmall = false;
    Write(view, "\x1b[0m\x1b[2J");
    view.renderer.Invalidate();
    view.needsFrame = true;
  }
}

void SysopTerminal::Resized() {
  // A watcher's window is not this process's: it reports its own size.
  if (givenBack_ || isSocket_) return;
  for (const auto& view : views_) CheckSize(*view, SizeChange::kChanged);
}

void SysopTerminal::Resumed() {
  if (givenBack_) return;
  for (const auto& view : views_) {
    if (view->hasSettings) {
      termios raw = view->saved;
      MakeRaw(raw);
      ::tcsetattr(view->inFd >= 0 ? view->inFd : view->outFd, TCSADRAIN, &raw);
    }
    Write(*view, kEnterScreen);
    view->renderer.Invalidate();
    view->needsFrame = true;
    CheckSize(*view, SizeChange::kFirstLook);
  }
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
  if (!haveDrawn_) return true;
  for (const auto& view : views_) {
    // A new watcher's first frame, once its size has come or the wait is over.
    if (view->needsFrame && !view->tooSmall && !AwaitingSize(*view)) return true;
  }
  if (machine.video().Generation() != drawnGeneration_) return true;
  if (machine.bios().BellCount() != drawnBells_) return true;
  Bios::CursorState cursor = machine.bios().Cursor();
  return cursor.column != drawnCursorColumn_ || cursor.row != drawnCursorRow_ ||
         cursor.visible != drawnCursorVisible_;
}

void SysopTerminal::Draw(Machine& machine) {
  if (givenBack_) return;
  if (!Changed(machine)) {
    framePending_ = false;
    return;
  }
  // A view's first frame goes at once; changes of the screen as the frame
  // limit allows.
  bool firstFrame = false;
  for (const auto& view : views_) {
    firstFrame = firstFrame || (view->needsFrame && !view->tooSmall && !AwaitingSize(*view));
  }
  if (!firstFrame && haveDrawn_ && SteadyClock::now() - lastFrame_ < kFrameInterval) {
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
  lastFrame_ = SteadyClock::now();
  for (std::size_t i = 0; i < views_.size(); ++i) {
    View& view = *views_[i];
    // A watcher's first frame waits for its size, so that a small window
    // gets the notice first, as a tty does; it is drawn whole later.
    if (view.gone || view.tooSmall || AwaitingSize(view)) continue;
    std::string out = view.renderer.Render(*latest_);
    if (ring && !view.needsFrame) out += '\a';
    view.needsFrame = false;
    Write(view, out);
  }
  Sweep();
}

void SysopTerminal::GiveBack(Machine* machine) {
  if (givenBack_) return;
  if (machine) latest_ = Capture(*machine);
  givenBack_ = true;
  std::string farewell(kLeaveScreen);
  if (latest_) farewell += ScreenRenderer::PlainText(*latest_);
  for (const auto& view : views_) {
    if (view->blockingWrites) {
      WriteAll(view->outFd, farewell);
    } else {
      view->pending.append(farewell);
      FlushPending(*view);
    }
  }
  // Watchers get what they take in a short while, then are closed.
  auto deadline = SteadyClock::now() + kFarewellWait;
  std::vector<pollfd> waiting;
  while (SteadyClock::now() < deadline) {
    waiting.clear();
    for (const auto& view : views_) {
      if (!view->gone && !view->pending.empty()) waiting.push_back({view->outFd, POLLOUT, 0});
    }
    if (waiting.empty()) break;
    ::poll(waiting.data(), waiting.size(), 50);
    for (const auto& view : views_) FlushPending(*view);
  }
  for (const auto& view : views_) {
    if (!view->gone && view->hasSettings) {
      ::tcsetattr(view->inFd >= 0 ? view->inFd : view->outFd, TCSADRAIN, &view->saved);
      SetCrashTerminalRestore(-1, nullptr, {});
    }
    Detach(*view);
  }
  Sweep();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(socketPath_.c_str());
  }
}

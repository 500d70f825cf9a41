#include "outside/stdio_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

class StdioLine : public BufferedLine {
 public:
  StdioLine(const PortWiring& wiring, int inFd, int outFd)
      : BufferedLine(wiring),
        inFd_(inFd),
        outFd_(outFd),
        inKind_(KindOf(inFd)),
        outKind_(KindOf(outFd)) {
    termios mode{};
    if (isatty(inFd_) && tcgetattr(inFd_, &mode) == 0) {
      savedMode_ = mode;
      // Raw bytes both ways; ISIG stays so that Ctrl-C still ends the door.
      mode.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
      mode.c_oflag &= ~OPOST;
      mode.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
      mode.c_cflag &= ~(CSIZE | PARENB);
      mode.c_cflag |= CS8;
      mode.c_cc[VMIN] = 1;
      mode.c_cc[VTIME] = 0;
      tcsetattr(inFd_, TCSANOW, &mode);
    }
  }
  ~StdioLine() override { RestoreTerminal(); }

  void PollFds(std::vector<pollfd>& fds) const override {
    if (finished_) return;
    if (const short events = InputEvents()) fds.push_back({inFd_, events, 0});
    if (OutputPending()) fds.push_back({outFd_, POLLOUT, 0});
  }

  void Serve(std::span<const pollfd> reported) override {
    if (finished_) return;
    // Output first, so that answers to what is read now have the room that
    // writing made.
    PumpOutput(outFd_, outKind_, ReventsOf(reported, outFd_));
    PumpInput(inFd_, inKind_, ReventsOf(reported, inFd_));
    AfterTransfer();
  }

  void Pump() override {
    if (finished_) return;
    PumpOutput(outFd_, outKind_, std::nullopt);
    PumpInput(inFd_, inKind_, std::nullopt);
    AfterTransfer();
  }

  void WriteOutput() override {
    if (finished_ || !OutputPending() || writeBlocked()) return;
    PumpOutput(outFd_, outKind_, std::nullopt);
    AfterTransfer();
  }

  void Finish(std::chrono::milliseconds limit) override {
    if (finished_) return;
    FlushUntil(outFd_, outKind_, std::chrono::steady_clock::now() + limit);
    if (hangUpPending_) HangUp();
    RestoreTerminal();
    finished_ = true;
  }

 private:
  static FdKind KindOf(int fd) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) return FdKind::kSocket;
    return FdKind::kShared;
  }

  void AfterTransfer() {
    CheckStall(outFd_, outKind_);
    if (hangUpPending_ && !OutputPending()) HangUp();
  }

  void RestoreTerminal() {
    if (!savedMode_) return;
    tcsetattr(inFd_, TCSANOW, &*savedMode_);
    savedMode_.reset();
  }

  // The door hung up: the caller's reader sees the end of the output and
  // nothing more is read.
  void HangUp() {
    hangUpPending_ = false;
    RestoreTerminal();
    DiscardOutput();
    EndInput();
    // A socket as standard input and output is shut down for every holder.
    if (inKind_ == FdKind::kSocket) shutdown(inFd_, SHUT_RDWR);
    if (outKind_ == FdKind::kSocket) shutdown(outFd_, SHUT_RDWR);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, inFd_);
      dup2(null, outFd_);
      close(null);
    }
    finished_ = true;
  }

  int inFd_, outFd_;
  FdKind inKind_, outKind_;
  std::optional<termios> savedMode_;
  bool finished_ = false;  // hung up or finished: no more transfers
};

}  // namespace

std::shared_ptr<OutsideLine> OpenStdioLine(const PortWiring& wiring, std::string& error, int inFd,
                                           int outFd) {
  if (fcntl(inFd, F_GETFD) < 0 || fcntl(outFd, F_GETFD) < 0) {
    error = DescribePort(wiring) + ": standard input or output is not open";
    return nullptr;
  }
  return std::make_shared<StdioLine>(wiring, inFd, outFd);
}

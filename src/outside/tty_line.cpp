#include "outside/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t kUartClock = 115200;  // bit/s at divisor 1
// How often a line with modem lines reads them while the program waits.
constexpr std::chrono::milliseconds kModemLinesInterval{100};

struct Speed {
  std::uint32_t bitsPerSecond;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

// The device speed nearest to the divisor's rate. A divisor of 0 counts as
// 65536, as the chip does.
speed_t SpeedOfDivisor(std::uint16_t divisor) {
  const double rate = static_cast<double>(kUartClock) / (divisor == 0 ? 65536.0 : divisor);
  const Speed* best = &kSpeeds[0];
  for (const Speed& s : kSpeeds) {
    if (std::abs(s.bitsPerSecond - rate) < std::abs(best->bitsPerSecond - rate)) best = &s;
  }
  return best->code;
}

// The divisor the UART starts with for the device's present speed.
std::uint16_t DivisorOfSpeed(speed_t code) {
  for (const Speed& s : kSpeeds) {
    if (s.code == code) return static_cast<std::uint16_t>(kUartClock / s.bitsPerSecond);
  }
  return 3;  // a speed with no divisor of its own: 38400 bit/s
}

void ApplyLineControl(std::uint8_t lineControl, termios& mode) {
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  mode.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  mode.c_cflag |= kSizes[lineControl & 0x03];
  if (lineControl & 0x04) mode.c_cflag |= CSTOPB;
  if (lineControl & 0x08) {
    mode.c_cflag |= PARENB;
    if (!(lineControl & 0x10)) mode.c_cflag |= PARODD;
    if (lineControl & 0x20) mode.c_cflag |= CMSPAR;  // with PARODD mark, without space
  }
}

void MakeRaw(termios& mode) {
  mode.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  mode.c_oflag &= ~OPOST;
  mode.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The program sees carrier in DCD; the kernel must not hang up on it, nor
  // drop DTR when the device is closed: the call belongs to the host after us.
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cflag &= ~(HUPCL | CRTSCTS);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
}

class TtyLine : public BufferedLine {
 public:
  TtyLine(const PortWiring& wiring, int fd, const termios& saved)
      : BufferedLine(wiring), fd_(fd), saved_(saved), mode_(saved) {
    MakeRaw(mode_);
    tcsetattr(fd_, TCSANOW, &mode_);
    startDivisor_ = DivisorOfSpeed(cfgetospeed(&saved_));
    int lines = 0;
    modemLines_ = ioctl(fd_, TIOCMGET, &lines) == 0;
    if (modemLines_) ReadLines(lines);
    lastLinesRead_ = std::chrono::steady_clock::now();
  }
  ~TtyLine() override { CloseDevice(); }

  std::uint16_t startDivisor() const override { return startDivisor_; }

  ModemInputs Inputs() override { return modemLines_ ? inputs_ : BufferedLine::Inputs(); }

  void SetOutputs(bool dtr, bool rts, bool out1, bool out2) override {
    if (!modemLines_) {
      BufferedLine::SetOutputs(dtr, rts, out1, out2);
      return;
    }
    // A real line: the modem hangs up when DTR drops, and says so in DCD.
    wantDtr_ = dtr;
    wantRts_ = rts;
    outputsChanged_ = true;
  }

  void SetFormat(std::uint16_t divisor, std::uint8_t lineControl) override {
    divisor_ = divisor;
    lineControl_ = lineControl;
    formatChanged_ = true;
  }

  void SetBreak(bool on) override {
    breakOn_ = on;
    breakChanged_ = true;
  }

  void PollFds(std::vector<pollfd>& fds) const override {
    if (fd_ < 0) return;
    short events = 0;
    if ((modemLines_ || connected()) && ReceiveRoom() > 0) events |= POLLIN;
    if (OutputPending()) events |= POLLOUT;
    if (events != 0) fds.push_back({fd_, events, 0});
  }

  void Serve(std::span<const pollfd> reported) override {
    if (fd_ < 0) return;
    Transfer(ReventsOf(reported, fd_));
  }

  void Pump() override {
    if (fd_ < 0) return;
    Transfer(std::nullopt);
  }

  void WriteOutput() override {
    if (fd_ < 0 || !OutputPending() || writeBlocked()) return;
    if (PumpOutput(fd_, FdKind::kNonBlocking, std::nullopt) == Io::kClosed) Gone();
    AfterTransfer();
  }

  std::optional<TimePoint> NextDeadline() const override {
    std::optional<TimePoint> due = BufferedLine::NextDeadline();
    if (fd_ >= 0 && modemLines_) {
      // No poll event tells of a change of DCD: the lines are read this often.
      const TimePoint look = lastLinesRead_ + kModemLinesInterval;
      if (!due || look < *due) due = look;
    }
    return due;
  }

  void DropCarrier() override {
    BufferedLine::DropCarrier();
    inputs_ = ModemInputs{};
    sighupSeen_ = true;
  }

  void Finish(std::chrono::milliseconds limit) override {
    if (fd_ < 0) return;
    ApplySettings();
    FlushUntil(fd_, FdKind::kNonBlocking, std::chrono::steady_clock::now() + limit);
    CloseDevice();
  }

 private:
  // Output first, so that answers to what is read now have the room that
  // writing made.
  void Transfer(Readiness ready) {
    ApplySettings();
    if (PumpOutput(fd_, FdKind::kNonBlocking, ready) == Io::kClosed) {
      Gone();
      return;
    }
    if (modemLines_) {
      int lines = 0;
      if (ioctl(fd_, TIOCMGET, &lines) == 0) ReadLines(lines);
      lastLinesRead_ = std::chrono::steady_clock::now();
      // A modem speaks before carrier comes (result codes), so its input is
      // read whatever the carrier.
      PumpInput(fd_, FdKind::kNonBlocking, ready);
    } else if (connected()) {
      PumpInput(fd_, FdKind::kNonBlocking, ready);
    }
    if (inputEnded()) {
      Gone();
      return;
    }
    AfterTransfer();
  }

  void AfterTransfer() {
    if (CheckStall(fd_, FdKind::kNonBlocking) == Io::kClosed) {
      Gone();
      return;
    }
    if (hangUpPending_ && !OutputPending()) CloseDevice();
  }

  void ReadLines(int lines) {
    if (sighupSeen_) return;  // a hang-up from outside holds until the end
    inputs_.dcd = lines & TIOCM_CAR;
    inputs_.dsr = lines & TIOCM_DSR;
    inputs_.cts = lines & TIOCM_CTS;
    inputs_.ri = lines & TIOCM_RNG;
  }

  // The device failed or its other side closed: a pseudo-terminal's hang-up,
  // or a serial adapter unplugged.
  void Gone() {
    CloseOutput();
    LoseCarrier();
    inputs_ = ModemInputs{};
    CloseDevice();
  }

  void ApplySettings() {
    if (fd_ < 0) return;
    if (formatChanged_) {
      formatChanged_ = false;
      ApplyUartFormat(divisor_, lineControl_, mode_);
      tcsetattr(fd_, TCSANOW, &mode_);
    }
    if (outputsChanged_ && modemLines_) {
      outputsChanged_ = false;
      int on = 0, off = 0;
      (wantDtr_ ? on : off) |= TIOCM_DTR;
      (wantRts_ ? on : off) |= TIOCM_RTS;
      if (on != 0) ioctl(fd_, TIOCMBIS, &on);
      if (off != 0) ioctl(fd_, TIOCMBIC, &off);
    }
    if (breakChanged_) {
      breakChanged_ = false;
      ioctl(fd_, breakOn_ ? TIOCSBRK : TIOCCBRK);
    }
  }

  void CloseDevice() {
    hangUpPending_ = false;
    if (fd_ < 0) return;
    DiscardOutput();
    tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
    fd_ = -1;
  }

  int fd_;
  termios saved_;            // the device's settings when it was opened, put back at the end
  termios mode_;             // the settings in force
  bool modemLines_ = false;  // false on a pseudo-terminal, which has none
  ModemInputs inputs_;
  bool sighupSeen_ = false;
  std::uint16_t startDivisor_ = 3;
  bool wantDtr_ = true, wantRts_ = true, outputsChanged_ = false;
  std::uint16_t divisor_ = 3;
  std::uint8_t lineControl_ = 0x03;
  bool formatChanged_ = false;
  bool breakOn_ = false, breakChanged_ = false;
  TimePoint lastLinesRead_{};
};

}  // namespace

void ApplyUartFormat(std::uint16_t divisor, std::uint8_t lineControl, termios& mode) {
  const speed_t speed = SpeedOfDivisor(divisor);
  cfsetispeed(&mode, speed);
  cfsetospeed(&mode, speed);
  ApplyLineControl(lineControl, mode);
}

std::shared_ptr<OutsideLine> OpenTtyLine(const PortWiring& wiring, std::string& error) {
  const int fd = open(wiring.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = DescribePort(wiring) + ": cannot open: " + std::strerror(errno);
    return nullptr;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    error = DescribePort(wiring) + ": not a terminal device";
    close(fd);
    return nullptr;
  }
  return std::make_shared<TtyLine>(wiring, fd, saved);
}

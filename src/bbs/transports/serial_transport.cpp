#include "bbs/transports/serial_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "bbs/store/call_state.h"
#include "bbs/transports/call_thread.h"
#include "bbs/transports/stop_signals.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often DCD is read while a line waits for carrier or carries a call.
constexpr int kCarrierLookMs = 100;
// How long DTR stays off at a hang-up: long enough for a modem to go on hook.
constexpr int kHangUpMs = 1000;
// How long the call's last output may take to leave before the hang-up.
constexpr auto kDrainLimit = std::chrono::seconds(2);
// What each direction holds between the device and the call: the call's
// own queues do the rest.
constexpr std::size_t kCarryBytes = 1024;
// How often a device whose output queue is full is looked at again.
constexpr int kOutputLookMs = 20;

// What may wait for the caller below the door, in the device's queue and in
// the call's socket: about a quarter of a second at the line's speed (ten
// bits a byte), so that a key that stops the door's output (Ctrl-C, N at
// More) takes effect at once however slow the line.
std::size_t DeviceQueueBytes(long bitsPerSecond) {
  return std::max<std::size_t>(64, static_cast<std::size_t>(bitsPerSecond / 10 / 4));
}
// The least send buffer asked for the call's socket (the kernel doubles what
// it is asked, for its own bookkeeping).
constexpr int kSmallestSendBuffer = 4096;

struct Speed {
  long bitsPerSecond;
  speed_t code;
};
constexpr Speed kSpeedCodes[] = {
    {300, B300},       {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedCode(long bitsPerSecond, speed_t& code) {
  for (const Speed& speed : kSpeedCodes) {
    if (speed.bitsPerSecond == bitsPerSecond) {
      code = speed.code;
      return true;
    }
  }
  return false;
}

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Sleeps up to `ms`, or less when a stop signal comes.
void PauseUnlessStopped(int ms) {
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  while (!StopRequested() && MsLeft(until) > 0) {
    pollfd stop{StopSignalFd(), POLLIN, 0};
    poll(&stop, stop.fd >= 0 ? 1 : 0, MsLeft(until));
  }
}

// The device, open for one turn of the line.
class SerialDevice {
 public:
  explicit SerialDevice(const SerialCallerLine& line) : line_(line) {}
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;
  ~SerialDevice() {
    if (fd_ >= 0) close(fd_);
  }

  // Opens and sets up the device, DTR and RTS on.
  bool Open(std::string& error) {
    fd_ = open(line_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return Fail("cannot open: " + std::string(std::strerror(errno)), error);
    termios mode{};
    if (tcgetattr(fd_, &mode) != 0) return Fail("not a terminal device", error);
    // Terminal programs lock the device they use; two on one line would
    // take each other's bytes.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return Fail("in use by another program", error);
    speed_t speed = B38400;
    if (!SpeedCode(line_.bitsPerSecond, speed)) return Fail("no such speed", error);
    cfmakeraw(&mode);
    mode.c_cflag |= CLOCAL | CREAD;
    mode.c_cflag &= ~(HUPCL | CRTSCTS);
    if (line_.hardwareFlow) mode.c_cflag |= CRTSCTS;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    cfsetispeed(&mode, speed);
    cfsetospeed(&mode, speed);
    termios set{};
    if (tcsetattr(fd_, TCSANOW, &mode) != 0 || tcgetattr(fd_, &set) != 0 ||
        cfgetospeed(&set) != speed) {
      return Fail("cannot run at " + std::to_string(line_.bitsPerSecond) + " bit/s", error);
    }
    int lines = 0;
    modemLines_ = ioctl(fd_, TIOCMGET, &lines) == 0;
    if (line_.carrier == SerialCarrier::kDcd && !modemLines_) {
      return Fail("has no carrier line (DCD) to wait for: add ,nodcd", error);
    }
    SetDtr(true);
    return true;
  }

  int fd() const { return fd_; }

  // Whether DCD is on; false too when the lines cannot be read.
  bool Carrier() const {
    int lines = 0;
    return ioctl(fd_, TIOCMGET, &lines) == 0 && (lines & TIOCM_CAR) != 0;
  }

  // DTR (and RTS with it, unless the kernel drives RTS for flow control).
  void SetDtr(bool on) {
    if (!modemLines_) return;
    int bits = TIOCM_DTR | (line_.hardwareFlow ? 0 : TIOCM_RTS);
    ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
  }

  // How many more bytes the device's output queue may take now.
  std::size_t OutputRoom() const {
    const std::size_t limit = DeviceQueueBytes(line_.bitsPerSecond);
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return limit;
    return static_cast<std::size_t>(queued) >= limit ? 0 : limit - static_cast<std::size_t>(queued);
  }

  // Waits until output written so far has left, within the limit.
  void Drain(Clock::time_point deadline) {
    for (;;) {
      int queued = 0;
      if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0 || MsLeft(deadline) == 0) return;
      // A plain sleep: a stop is no reason to cut the goodbye short.
      poll(nullptr, 0, std::min(kOutputLookMs, MsLeft(deadline)));
    }
  }

  void DiscardInput() { tcflush(fd_, TCIFLUSH); }

 private:
  bool Fail(const std::string& what, std::string& error) {
    error = line_.device + ": " + what;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return false;
  }

  const SerialCallerLine& line_;
  int fd_ = -1;
  bool modemLines_ = false;  // false on a pseudo-terminal, which has none
};

// Whether poll reported a hang-up or an error with nothing left to read.
bool DeviceGone(short revents) {
  return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (revents & POLLIN) == 0;
}

// Waits for a caller: DCD on, or on a line without it a key (dropped).
SerialTurn WaitForCaller(const SerialCallerLine& line, SerialDevice& device, std::string& error) {
  const bool dcd = line.carrier == SerialCarrier::kDcd;
  for (;;) {
    if (StopRequested()) return SerialTurn::kStopped;
    if (dcd && device.Carrier()) {
      // What a modem said before carrier (its result codes) is not the caller's.
      device.DiscardInput();
      return SerialTurn::kCalled;
    }
    pollfd fds[2] = {{device.fd(), POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, dcd ? kCarrierLookMs : -1);
    if (ready < 0 && errno != EINTR) {
      error = line.device + ": waiting for a caller: " + std::strerror(errno);
      return SerialTurn::kFailed;
    }
    if (StopRequested()) return SerialTurn::kStopped;
    if (ready <= 0) continue;
    if (DeviceGone(fds[0].revents)) {
      error = line.device + ": the device hung up";
      return SerialTurn::kFailed;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    char buffer[256];
    ssize_t n = read(device.fd(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      error = line.device + ": " + (n == 0 ? "the device hung up" : std::strerror(errno));
      return SerialTurn::kFailed;
    }
    if (!dcd) {
      // The key that called is not part of the call; nor is what came with it.
      device.DiscardInput();
      return SerialTurn::kCalled;
    }
  }
}

// Carries the call's bytes between the device and the call's end of the
// pair until the call ends (its last output then sent, within a limit) or
// the carrier goes.
void Carry(const SerialCallerLine& line, SerialDevice& device, CallThread& call) {
  const bool dcd = line.carrier == SerialCarrier::kDcd;
  std::string toCall, toCaller;
  char buffer[kCarryBytes];
  for (;;) {
    const std::size_t room = toCaller.empty() ? 0 : device.OutputRoom();
    short deviceEvents =
        static_cast<short>((toCall.size() < kCarryBytes ? POLLIN : 0) | (room > 0 ? POLLOUT : 0));
    short callEvents = static_cast<short>((toCaller.size() < kCarryBytes ? POLLIN : 0) |
                                          (toCall.empty() ? 0 : POLLOUT));
    pollfd fds[2] = {{device.fd(), deviceEvents, 0}, {call.fd(), callEvents, 0}};
    // A full output queue gives no event when it empties below the limit.
    int timeoutMs = dcd ? kCarrierLookMs : -1;
    if (!toCaller.empty() && room == 0) timeoutMs = kOutputLookMs;
    int ready = poll(fds, 2, timeoutMs);
    if (ready < 0 && errno != EINTR) return;
    if (dcd && !device.Carrier()) return;
    if (ready <= 0) continue;

    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(call.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) toCaller.append(buffer, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // The call is over; what it said last is still for the caller.
        Clock::time_point deadline = Clock::now() + kDrainLimit;
        while (!toCaller.empty() && MsLeft(deadline) > 0) {
          ssize_t written = write(device.fd(), toCaller.data(), toCaller.size());
          if (written > 0) {
            toCaller.erase(0, static_cast<std::size_t>(written));
            continue;
          }
          if (written < 0 && errno != EAGAIN && errno != EINTR) break;
          pollfd space{device.fd(), POLLOUT, 0};
          poll(&space, 1, std::min(100, MsLeft(deadline)));
        }
        device.Drain(deadline);
        return;
      }
    }
    if ((fds[1].revents & POLLOUT) && !toCall.empty()) {
      ssize_t n = send(call.fd(), toCall.data(), toCall.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) toCall.erase(0, static_cast<std::size_t>(n));
    }
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(device.fd(), buffer, kCarryBytes - toCall.size());
      if (n > 0) {
        toCall.append(buffer, static_cast<std::size_t>(n));
        NoteCallerInput();
      }
      // End of input or an error (EIO: a pseudo-terminal's other side closed).
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    } else if (DeviceGone(fds[0].revents)) {
      return;
    }
    if ((fds[0].revents & POLLOUT) && room > 0) {
      ssize_t n = write(device.fd(), toCaller.data(), std::min(room, toCaller.size()));
      if (n > 0) toCaller.erase(0, static_cast<std::size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    }
  }
}

}  // namespace

bool CheckSerialLine(const SerialCallerLine& line, std::string& error) {
  SerialDevice device(line);
  return device.Open(error);
}

SerialTurn AnswerSerialCall(const SerialCallerLine& line, const CallRunner& runner,
                            std::string& error) {
  SerialDevice device(line);
  if (!device.Open(error)) return SerialTurn::kFailed;
  SerialTurn turn = WaitForCaller(line, device, error);
  if (turn != SerialTurn::kCalled) {
    if (turn == SerialTurn::kStopped) device.SetDtr(false);
    return turn;
  }

  CallerOrigin origin;
  origin.peer = line.device;
  origin.via = "serial";
  // The call's socket, which the door inherits as its line, holds little
  // more than the device's queue does.
  const int sendBuffer =
      std::max(kSmallestSendBuffer, static_cast<int>(DeviceQueueBytes(line.bitsPerSecond)));
  CallRunner bounded = [&runner, sendBuffer](int callFd, const CallerOrigin& callOrigin) {
    setsockopt(callFd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    runner(callFd, callOrigin);
  };
  CallThread call;
  if (!call.Start(origin, bounded, error)) {
    error = line.device + ": " + error;
    return SerialTurn::kFailed;
  }
  Carry(line, device, call);
  // Hangs up the call's line when the carrier went; waits for the call.
  call.End();

  device.SetDtr(false);
  if (StopRequested()) return SerialTurn::kStopped;
  PauseUnlessStopped(kHangUpMs);
  if (StopRequested()) return SerialTurn::kStopped;
  device.SetDtr(true);
  // Keys typed into the hang-up do not call again.
  device.DiscardInput();
  return SerialTurn::kCalled;
}

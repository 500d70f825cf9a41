#include "host/host_line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "host/socket_line.h"
#include "host/stdio_line.h"
#include "host/tty_line.h"

namespace {

// What a shared descriptor is given at a time once poll says it is writable:
// a pipe then has room for at least a page and a terminal for at least this
// much, so the write cannot block the program.
constexpr std::size_t kSharedWriteChunk = 256;

void IgnoreSigpipeOnce() {
  static const bool done = [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      std::signal(SIGPIPE, SIG_IGN);
    }
    return true;
  }();
  (void)done;
}

// Whether a poll with no wait finds `fd` ready for `events`; POLLERR, POLLHUP
// and POLLNVAL count as ready, so that the read or write that follows sees
// the condition.
bool ReadyNow(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, 0);
    if (r >= 0) return r > 0;
    if (errno != EINTR) return true;
  }
}

}  // namespace

BufferedLine::BufferedLine(LineCoding coding, bool utf8, TelnetPolicy policy) : utf8_(utf8) {
  IgnoreSigpipeOnce();
  if (coding == LineCoding::kTelnet) telnet_.emplace(std::move(policy));
}

bool BufferedLine::Receive(LineByte& byte) {
  if (received_.empty()) return false;
  byte = LineByte{received_.front(), 0};
  received_.pop_front();
  return true;
}

bool BufferedLine::Transmit(std::uint8_t byte) {
  // With the line gone a byte goes nowhere, as on a modem without a call.
  if (!outputOpen_) return true;
  if (out_.size() - outStart_ >= kOutputLimit) {
    refused_ = true;
    return false;
  }
  const char ch = static_cast<char>(byte);
  if (utf8_ && byte >= 0x80) {
    std::string text;
    AppendCp437AsUtf8(std::string_view(&ch, 1), text);
    // UTF-8 never contains FFh, so nothing needs doubling.
    out_ += text;
  } else if (telnet_) {
    TelnetEncoder::Encode(std::string_view(&ch, 1), out_);
  } else {
    out_ += ch;
  }
  return true;
}

ModemInputs BufferedLine::Inputs() {
  return ModemInputs{connected_, connected_, connected_, false};
}

void BufferedLine::SetOutputs(bool dtr, bool rts, bool out1, bool out2) {
  (void)rts;
  (void)out1;
  (void)out2;
  const bool wasOn = dtr_;
  dtr_ = dtr;
  if (wasOn && !dtr && connected_) {
    LoseCarrier();
    outputOpen_ = false;  // what is queued still goes out before the line closes
    hangUpPending_ = true;
    OnHangUp();
  }
}

void BufferedLine::DropCarrier() {
  LoseCarrier();
}

void BufferedLine::LoseCarrier() {
  connected_ = false;
}

void BufferedLine::CloseOutput() {
  outputOpen_ = false;
  DiscardOutput();
}

void BufferedLine::DiscardOutput() {
  out_.clear();
  outStart_ = 0;
}

std::size_t BufferedLine::ReceiveRoom() const {
  return received_.size() >= kReceiveLimit ? 0 : kReceiveLimit - received_.size();
}

void BufferedLine::QueueTelnetOffer() {
  if (telnet_) out_ += telnet_->Offer();
}

void BufferedLine::Deliver(std::string_view wire) {
  std::string decoded;
  std::string_view data = wire;
  if (telnet_) {
    std::string replies;
    telnet_->Decode(wire, decoded, replies);
    if (outputOpen_) out_ += replies;
    data = decoded;
  }
  for (char ch : data) {
    auto byte = static_cast<std::uint8_t>(ch);
    if (utf8_) {
      std::uint8_t code = 0;
      if (fromUtf8_.Feed(byte, code)) received_.push_back(code);
    } else {
      received_.push_back(byte);
    }
  }
}

BufferedLine::Io BufferedLine::ReadAvailable(int fd, FdKind kind) {
  char buffer[2048];
  // A few reads at most, so that a fast sender cannot keep the program here.
  for (int round = 0; round < 8; ++round) {
    const std::size_t room = ReceiveRoom();
    if (room == 0) return Io::kDone;
    if (kind == FdKind::kShared && !ReadyNow(fd, POLLIN)) return Io::kWouldBlock;
    const std::size_t want = std::min(room, sizeof buffer);
    const ssize_t n =
        kind == FdKind::kSocket ? recv(fd, buffer, want, MSG_DONTWAIT) : read(fd, buffer, want);
    if (n > 0) {
      Deliver(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return Io::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::kWouldBlock;
    // A reset connection, EIO from a terminal whose other side has gone, ...
    return Io::kClosed;
  }
  return Io::kDone;
}

void BufferedLine::PumpInput(int fd, FdKind kind) {
  if (inputEnded_) return;
  if (ReceiveRoom() == 0) {
    if (!connected_) return;
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) LoseCarrier();
    return;
  }
  if (ReadAvailable(fd, kind) == Io::kClosed) {
    inputEnded_ = true;
    LoseCarrier();
  }
}

short BufferedLine::InputEvents() const {
  if (inputEnded_) return 0;
  if (ReceiveRoom() > 0) return POLLIN;
  return connected_ ? POLLRDHUP : 0;
}

BufferedLine::Io BufferedLine::WriteAvailable(int fd, FdKind kind) {
  while (outStart_ < out_.size()) {
    std::size_t n = out_.size() - outStart_;
    if (kind == FdKind::kShared) {
      if (!ReadyNow(fd, POLLOUT)) return Io::kWouldBlock;
      n = std::min(n, kSharedWriteChunk);
    }
    const char* from = out_.data() + outStart_;
    const ssize_t written = kind == FdKind::kSocket ? send(fd, from, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                                                    : write(fd, from, n);
    if (written > 0) {
      outStart_ += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Keep the queue from growing at the front while the reader is slow.
      if (outStart_ >= kOutputLimit) {
        out_.erase(0, outStart_);
        outStart_ = 0;
      }
      return Io::kWouldBlock;
    }
    return Io::kClosed;  // EPIPE, a reset, EIO
  }
  DiscardOutput();
  return Io::kDone;
}

void BufferedLine::FlushUntil(int fd, FdKind kind, std::chrono::steady_clock::time_point deadline) {
  while (OutputPending()) {
    const Io io = WriteAvailable(fd, kind);
    if (io == Io::kClosed) {
      CloseOutput();
      LoseCarrier();
      return;
    }
    if (io == Io::kDone) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100))) < 0 &&
        errno != EINTR) {
      return;
    }
  }
}

std::shared_ptr<HostLine> OpenHostLine(const PortWiring& wiring, std::string& error,
                                       const LineOpenOptions& options) {
  switch (wiring.kind) {
    case TransportKind::kStdio:
      return OpenStdioLine(wiring, error);
    case TransportKind::kListen:
    case TransportKind::kConnect:
    case TransportKind::kFd:
      return OpenSocketLine(wiring, error, options);
    case TransportKind::kTty:
      return OpenTtyLine(wiring, error);
  }
  error = DescribePort(wiring) + ": unknown transport";
  return nullptr;
}

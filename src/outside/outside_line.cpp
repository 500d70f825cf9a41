#include "outside/outside_line.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "outside/socket_line.h"
#include "outside/stdio_line.h"
#include "outside/tty_line.h"

namespace {

// What a shared descriptor that cannot be written without waiting (a
// terminal) is given at a time once poll says it is writable: a terminal
// then has room for at least this much, so the write cannot block the
// program.
constexpr std::size_t kSharedWriteChunk = 256;

bool IsRegularFile(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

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

BufferedLine::BufferedLine(const PortWiring& wiring, TelnetPolicy policy)
    : codec_(wiring.coding, wiring.utf8, wiring.keepDel ? DelKey::kKeep : DelKey::kBackspace,
             std::move(policy)),
      stallLimit_(wiring.stallSeconds) {
  IgnoreSigpipeOnce();
}

short BufferedLine::ReventsOf(std::span<const pollfd> reported, int fd) {
  short revents = 0;
  for (const pollfd& entry : reported) {
    if (entry.fd == fd) revents = static_cast<short>(revents | entry.revents);
  }
  return revents;
}

bool BufferedLine::Receive(LineByte& byte) {
  if (received_.empty()) return false;
  byte = LineByte{received_.front(), 0};
  received_.pop_front();
  return true;
}

bool BufferedLine::Transmit(std::uint8_t byte) {
  return TransmitBurst(&byte, 1) == 1;
}

std::size_t BufferedLine::TransmitBurst(const std::uint8_t* bytes, std::size_t count) {
  // With the line gone bytes go nowhere, as on a modem without a call.
  if (!outputOpen_) return count;
  const std::size_t pending = out_.size() - outStart_;
  const std::size_t limit = behind_ ? kBehindOutputLimit : kOutputLimit;
  if (pending >= limit) {
    refused_ = true;
    return 0;
  }
  const std::size_t taken = std::min(count, limit - pending);
  codec_.Encode(std::string_view(reinterpret_cast<const char*>(bytes), taken), out_);
  if (taken < count) refused_ = true;
  return taken;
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

void BufferedLine::Abandon() {
  CloseOutput();
  EndInput();
  DropCarrier();
}

void BufferedLine::DiscardOutput() {
  out_.clear();
  outStart_ = 0;
  stallSince_.reset();
}

std::size_t BufferedLine::ReceiveRoom() const {
  return received_.size() >= kReceiveLimit ? 0 : kReceiveLimit - received_.size();
}

void BufferedLine::QueueTelnetOffer() {
  out_ += codec_.Offer();
}

void BufferedLine::Deliver(std::string_view wire) {
  std::string data, answers;
  codec_.Decode(wire, data, answers);
  received_.insert(received_.end(), data.begin(), data.end());
  if (answers.empty() || !outputOpen_) return;
  // A caller who keeps asking while they take nothing would have the
  // answers pile up without end.
  if (out_.size() - outStart_ + answers.size() > kOutputLimit + kAnswerRoom) {
    Abandon();
    return;
  }
  out_ += answers;
}

BufferedLine::Io BufferedLine::ReadAvailable(int fd, FdKind kind, bool polled, bool hungUp) {
  char buffer[2048];
  // A few reads at most, so that a fast sender cannot keep the program here.
  for (int round = 0; round < 8; ++round) {
    const std::size_t room = ReceiveRoom();
    if (room == 0) return Io::kDone;
    const std::size_t want = std::min(room, sizeof buffer);
    // A read may bring as many bytes of telnet answers as it reads. Past the
    // first read the output queue must have room for them: the answers go
    // out before more requests are read.
    if (round > 0 && out_.size() - outStart_ + want > kOutputLimit + kAnswerRoom) {
      return Io::kDone;
    }
    // A shared descriptor may block: it is read only when poll says so.
    if (kind == FdKind::kShared && !(polled && round == 0) && !ReadyNow(fd, POLLIN)) {
      return Io::kWouldBlock;
    }
    const ssize_t n =
        kind == FdKind::kSocket ? recv(fd, buffer, want, MSG_DONTWAIT) : read(fd, buffer, want);
    if (n > 0) {
      Deliver(std::string_view(buffer, static_cast<std::size_t>(n)));
      // Less than asked for is all there was; poll tells when more comes.
      if (static_cast<std::size_t>(n) < want && !hungUp) return Io::kDone;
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

void BufferedLine::PumpInput(int fd, FdKind kind, Readiness ready) {
  ReadInput(fd, kind, ready);
  // After the read, so that the rest of a key's sequence that the kernel
  // already has is seen before the held bytes are given up on.
  if (codec_.HeldUntil()) {
    std::string data;
    codec_.ReleaseHeldKeys(std::chrono::steady_clock::now(), data);
    received_.insert(received_.end(), data.begin(), data.end());
  }
}

void BufferedLine::ReadInput(int fd, FdKind kind, Readiness ready) {
  if (inputEnded_) return;
  constexpr short kHangUp = POLLRDHUP | POLLHUP | POLLERR;
  if (ReceiveRoom() == 0) {
    if (!connected_) return;
    short revents = 0;
    if (ready) {
      revents = *ready;
    } else {
      pollfd p{fd, POLLRDHUP, 0};
      if (poll(&p, 1, 0) > 0) revents = p.revents;
    }
    if (revents & kHangUp) LoseCarrier();
    return;
  }
  if (ready && !(*ready & (POLLIN | kHangUp | POLLNVAL))) return;
  const bool hungUp = ready && (*ready & kHangUp);
  if (ReadAvailable(fd, kind, ready.has_value(), hungUp) == Io::kClosed) {
    inputEnded_ = true;
    LoseCarrier();
  }
}

short BufferedLine::InputEvents() const {
  if (inputEnded_) return 0;
  if (ReceiveRoom() > 0) return POLLIN;
  return connected_ ? POLLRDHUP : 0;
}

BufferedLine::Io BufferedLine::PumpOutput(int fd, FdKind kind, Readiness ready) {
  if (!OutputPending()) return Io::kDone;
  if (ready && !(*ready & (POLLOUT | POLLERR | POLLHUP | POLLNVAL))) return Io::kWouldBlock;
  const Io io = WriteAvailable(fd, kind, ready.has_value());
  if (io == Io::kClosed) {
    CloseOutput();
    LoseCarrier();
  }
  return io;
}

void BufferedLine::NoteKernelFull() {
  if (!shortQueueWhenBehind_ || sampling_) return;
  // A caller not yet seen to keep up is taken to be behind until the sample
  // says otherwise; one who kept up last time keeps the whole queue while
  // this sample runs, since a kernel that is full says only that the door
  // writes faster than they read.
  behind_ = !keptUp_;
  sampling_ = true;
  sampleStart_ = std::chrono::steady_clock::now();
  sampleBytes_ = 0;
}

void BufferedLine::NoteWritten(std::size_t written) {
  if (!sampling_) return;
  sampleBytes_ += written;
  // A caller who took the whole queue's worth within the sample keeps up
  // with it, and is known to as soon as they have; one who did not is
  // behind and measured again.
  const bool tookQueue = sampleBytes_ >= kOutputLimit;
  const TimePoint now = std::chrono::steady_clock::now();
  if (!tookQueue && now - sampleStart_ < kBehindSample) return;
  keptUp_ = tookQueue;
  behind_ = !tookQueue;
  sampling_ = !tookQueue;
  sampleStart_ = now;
  sampleBytes_ = 0;
}

BufferedLine::Io BufferedLine::WriteAvailable(int fd, FdKind kind, bool polled) {
  writeBlocked_ = false;
  bool first = true;
  while (outStart_ < out_.size()) {
    std::size_t n = out_.size() - outStart_;
    const char* from = out_.data() + outStart_;
    if (kind == FdKind::kShared && sharedWrites_ == SharedWrites::kNoWait) {
      // One write of everything pending that takes what the descriptor has
      // room for and never waits, without poll's word and without the
      // descriptor's flags, which other holders share.
      iovec piece{const_cast<char*>(from), n};
      const ssize_t written = pwritev2(fd, &piece, 1, -1, RWF_NOWAIT);
      if (written < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
        // Not for this descriptor (a terminal, a file) or this kernel.
        sharedWrites_ = IsRegularFile(fd) ? SharedWrites::kWhole : SharedWrites::kPolled;
        continue;
      }
      if (written > 0) {
        outStart_ += static_cast<std::size_t>(written);
        NoteWritten(static_cast<std::size_t>(written));
        stallSince_ = std::chrono::steady_clock::now();
        if (static_cast<std::size_t>(written) == n) continue;
        writeBlocked_ = true;  // the rest waits for poll to report room
        NoteKernelFull();
        break;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        writeBlocked_ = true;
        NoteKernelFull();
        break;
      }
      return Io::kClosed;  // EPIPE, EIO
    }
    if (kind == FdKind::kShared && sharedWrites_ == SharedWrites::kPolled) {
      // A shared descriptor may block: it is written only when poll says so.
      const bool known = polled && std::exchange(first, false);
      if (!known && !ReadyNow(fd, POLLOUT)) {
        writeBlocked_ = true;
        return Io::kWouldBlock;
      }
      n = std::min(n, kSharedWriteChunk);
    } else if (kind == FdKind::kShared) {
      // A regular file never keeps a writer waiting: all of it at once.
    } else if (behind_ && !probing_ && !(polled && std::exchange(first, false)) &&
               !ReadyNow(fd, POLLOUT)) {
      // For a caller who is behind, the kernel is given more only when poll
      // says it has room, which for these descriptors means it holds little.
      writeBlocked_ = true;
      return Io::kWouldBlock;
    }
    const ssize_t written = kind == FdKind::kSocket ? send(fd, from, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                                                    : write(fd, from, n);
    if (written > 0) {
      outStart_ += static_cast<std::size_t>(written);
      NoteWritten(static_cast<std::size_t>(written));
      // The caller takes output: the stall clock starts again.
      stallSince_ = std::chrono::steady_clock::now();
      // A short write filled the kernel: poll says when it takes more.
      if (kind != FdKind::kShared && static_cast<std::size_t>(written) < n) {
        writeBlocked_ = true;
        NoteKernelFull();
        break;
      }
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      writeBlocked_ = true;
      NoteKernelFull();
      break;
    }
    return Io::kClosed;  // EPIPE, a reset, EIO
  }
  if (outStart_ == out_.size()) {
    DiscardOutput();
    return Io::kDone;
  }
  // Keep the queue from growing at the front while the reader is slow.
  if (outStart_ >= kOutputLimit) {
    out_.erase(0, outStart_);
    outStart_ = 0;
  }
  return Io::kWouldBlock;
}

void BufferedLine::FlushUntil(int fd, FdKind kind, TimePoint deadline) {
  while (OutputPending()) {
    const Io io = WriteAvailable(fd, kind, false);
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

BufferedLine::Io BufferedLine::CheckStall(int fd, FdKind kind) {
  if (!OutputPending()) {
    stallSince_.reset();
    return Io::kDone;
  }
  const TimePoint now = std::chrono::steady_clock::now();
  if (!stallSince_) {
    stallSince_ = now;
    return Io::kDone;
  }
  if (stallLimit_.count() == 0 || now - *stallSince_ < stallLimit_) return Io::kDone;
  // Poll reports room only once much of the kernel's buffer has drained,
  // but the kernel takes a byte as soon as any has: a caller who reads a
  // little at a time is still taking output. One write without poll's word
  // tells them apart from one who takes nothing.
  const TimePoint since = *stallSince_;
  probing_ = true;
  const Io io = PumpOutput(fd, kind, std::nullopt);
  probing_ = false;
  if (io == Io::kClosed || !stallSince_ || *stallSince_ != since) return io;
  Abandon();
  return Io::kDone;
}

std::optional<OutsideLine::TimePoint> BufferedLine::NextDeadline() const {
  // A lone ESC reaches the door when no more of a sequence comes in time.
  std::optional<TimePoint> due = connected_ ? codec_.HeldUntil() : std::nullopt;
  if (stallLimit_.count() == 0 || !OutputPending()) return due;
  // Output that no Serve has seen yet starts its clock at the next one at
  // the latest, which is no later than now.
  const TimePoint stall =
      (stallSince_ ? *stallSince_ : std::chrono::steady_clock::now()) + stallLimit_;
  return due && *due < stall ? due : stall;
}

std::shared_ptr<OutsideLine> OpenOutsideLine(const PortWiring& wiring, std::string& error,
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

#include "outside/socket_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// How long a closing socket waits for the caller to close their side, so
// that the kernel does not answer their last keys with a reset that could
// cost them the door's last output. Within Finish's limit.
constexpr std::chrono::milliseconds kCloseLinger{500};
// How often a listen: wait asks whether to stop.
constexpr int kAcceptPollMs = 200;
// What a TCP socket may hold that it has not sent yet before poll stops
// reporting room: output that waits for a slow caller waits in the line,
// where a key that stops it is seen, not in the kernel. What is in flight
// is the connection's own affair and stays as large as the network allows.
constexpr int kUnsentLowWater = 512;

void SetNoDelay(int fd) {
  // Keys and their echo are single bytes; they should not wait for each other.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

enum class Ownership {
  kOwn,         // listen:, connect: the door's own socket, closed at the end
  kHandedOver,  // fd: the host's; left open while DTR is on
};

class SocketLine : public BufferedLine {
 public:
  SocketLine(const PortWiring& wiring, int fd, Ownership ownership)
      : BufferedLine(wiring), fd_(fd), ownership_(ownership) {
    if (wiring.kind == TransportKind::kListen) QueueTelnetOffer();
    KeepKernelQueueShort();
  }
  ~SocketLine() override {
    if (fd_ >= 0 && ownership_ == Ownership::kOwn) close(fd_);
  }

  void PollFds(std::vector<pollfd>& fds) const override {
    if (fd_ < 0) return;
    short events = InputEvents();
    if (OutputPending()) events |= POLLOUT;
    if (events != 0) fds.push_back({fd_, events, 0});
  }

  void Serve(std::span<const pollfd> reported) override {
    if (fd_ < 0) return;
    Transfer(ReventsOf(reported, fd_));
  }

  void Pump() override { Transfer(std::nullopt); }

  void WriteOutput() override {
    if (fd_ < 0 || !OutputPending() || writeBlocked()) return;
    PumpOutput(fd_, FdKind::kSocket, std::nullopt);
    AfterTransfer();
  }

  void Finish(std::chrono::milliseconds limit) override {
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    FlushUntil(fd_, FdKind::kSocket, deadline);
    if (hangUpPending_ || (ownership_ == Ownership::kHandedOver && !dtr())) {
      HangUp();  // DTR off at the end is a hang-up too
    } else if (ownership_ == Ownership::kOwn) {
      CloseGently(std::min(deadline, std::chrono::steady_clock::now() + kCloseLinger));
    } else {
      fd_ = -1;  // DTR on: the call stays with whoever handed it over
    }
  }

 private:
  // Lets the line see whether the caller keeps up: a TCP socket's unsent
  // bytes, kept small, or what a local socket's reader has not taken yet
  // (its size is set by whoever made the pair). A TCP socket also sends
  // each write at once, whichever way the door got it: a key's echo does
  // not wait for the acknowledgement of the output before it.
  void KeepKernelQueueShort() {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
    if (address.ss_family == AF_INET || address.ss_family == AF_INET6) {
      SetNoDelay(fd_);
      int lowWater = kUnsentLowWater;
      setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof lowWater);
      SetShortQueueWhenBehind(true);
    } else if (address.ss_family == AF_UNIX) {
      SetShortQueueWhenBehind(true);
    }
  }

  // Output first, so that answers to what is read now have the room that
  // writing made.
  void Transfer(Readiness ready) {
    PumpOutput(fd_, FdKind::kSocket, ready);
    PumpInput(fd_, FdKind::kSocket, ready);
    AfterTransfer();
  }

  void AfterTransfer() {
    CheckStall(fd_, FdKind::kSocket);
    if (hangUpPending_ && !OutputPending()) HangUp();
  }

  // Ends the call for every holder of the socket, the host too.
  void HangUp() {
    hangUpPending_ = false;
    DiscardOutput();
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
  }

  // Sends the end of the stream after the output, then waits a little for the
  // caller to close, throwing away what they still type.
  void CloseGently(std::chrono::steady_clock::time_point deadline) {
    shutdown(fd_, SHUT_WR);
    char buffer[512];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) continue;
      break;  // their end of the stream, or an error
    }
    close(fd_);
    fd_ = -1;
  }

  int fd_;
  Ownership ownership_;
};

std::string Where(const PortWiring& wiring) {
  return DescribePort(wiring) + ": ";
}

// The addresses of HOST:PORT; an empty host (listen: only) is every local one.
addrinfo* Resolve(const PortWiring& wiring, bool passive, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  const std::string service = std::to_string(wiring.tcpPort);
  addrinfo* found = nullptr;
  const int r = getaddrinfo(wiring.host.empty() ? nullptr : wiring.host.c_str(), service.c_str(),
                            &hints, &found);
  if (r != 0) {
    error = Where(wiring) + "cannot resolve \"" + wiring.host + "\": " + gai_strerror(r);
    return nullptr;
  }
  return found;
}

int Listen(const PortWiring& wiring, std::string& error) {
  addrinfo* found = Resolve(wiring, true, error);
  if (found == nullptr) return -1;
  int listener = -1;
  int lastErrno = 0;
  for (addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
      listener = fd;
    } else {
      lastErrno = errno;
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (listener < 0) error = Where(wiring) + "cannot listen: " + std::strerror(lastErrno);
  return listener;
}

int AcceptOne(const PortWiring& wiring, int listener, const LineOpenOptions& options,
              std::string& error) {
  for (;;) {
    if (options.stopWaiting && options.stopWaiting()) {
      error = Where(wiring) + "stopped while waiting for a caller";
      return -1;
    }
    pollfd p{listener, POLLIN, 0};
    const int ready = poll(&p, 1, options.stopWaiting ? kAcceptPollMs : -1);
    if (ready < 0 && errno != EINTR) {
      error = Where(wiring) + "waiting for a caller: " + std::strerror(errno);
      return -1;
    }
    if (ready <= 0) continue;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // A caller who gave up between poll and accept is no reason to stop.
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) continue;
    error = Where(wiring) + "accepting a caller: " + std::strerror(errno);
    return -1;
  }
}

int Connect(const PortWiring& wiring, std::string& error) {
  addrinfo* found = Resolve(wiring, false, error);
  if (found == nullptr) return -1;
  int connected = -1;
  int lastErrno = 0;
  for (addrinfo* a = found; a != nullptr && connected < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    int r;
    do r = connect(fd, a->ai_addr, a->ai_addrlen);
    while (r < 0 && errno == EINTR);
    if (r == 0) {
      connected = fd;
    } else {
      lastErrno = errno;
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (connected < 0) error = Where(wiring) + "cannot connect: " + std::strerror(lastErrno);
  return connected;
}

}  // namespace

std::shared_ptr<OutsideLine> OpenSocketLine(const PortWiring& wiring, std::string& error,
                                            const LineOpenOptions& options) {
  switch (wiring.kind) {
    case TransportKind::kListen: {
      const int listener = Listen(wiring, error);
      if (listener < 0) return nullptr;
      const int fd = AcceptOne(wiring, listener, options, error);
      close(listener);  // exactly one caller
      if (fd < 0) return nullptr;
      return std::make_shared<SocketLine>(wiring, fd, Ownership::kOwn);
    }
    case TransportKind::kConnect: {
      const int fd = Connect(wiring, error);
      if (fd < 0) return nullptr;
      return std::make_shared<SocketLine>(wiring, fd, Ownership::kOwn);
    }
    case TransportKind::kFd: {
      int type = 0;
      socklen_t size = sizeof type;
      if (fcntl(wiring.fd, F_GETFD) < 0) {
        error = Where(wiring) + "descriptor " + std::to_string(wiring.fd) + " is not open";
        return nullptr;
      }
      if (getsockopt(wiring.fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
        error = Where(wiring) + "descriptor " + std::to_string(wiring.fd) +
                " is not a connected stream socket";
        return nullptr;
      }
      return std::make_shared<SocketLine>(wiring, wiring.fd, Ownership::kHandedOver);
    }
    default:
      error = Where(wiring) + "not a socket transport";
      return nullptr;
  }
}

#include "bbs/transports/listeners.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "bbs/store/sysop_messages.h"
#include "formats/host_port.h"
#include "formats/proxy_header.h"

namespace {

// Enough for a flood of connections to wait while the listener turns the
// ones over the cap away.
constexpr int kBacklog = 128;

int Listen(const ListenAddress& address, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string port = std::to_string(address.port);
  int status = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
  if (status != 0) {
    error = address.host + ": " + gai_strerror(status);
    return -1;
  }
  int fd = -1;
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, kBacklog) == 0) break;
    error = address.host + ":" + port + ": " + std::strerror(errno);
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

std::string PeerName(const sockaddr_storage& peer) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, host, sizeof host);
  } else if (peer.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, host, sizeof host);
  }
  return host;
}

// Takes `count` bytes off the socket, which holds them already.
bool Consume(int fd, std::size_t count) {
  char sink[512];
  while (count > 0) {
    ssize_t got = recv(fd, sink, std::min(count, sizeof sink), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

enum class HeaderRead { kNone, kRead, kRefused };

// Reads the PROXY header at the start of the connection, if there is one,
// taking off the socket only bytes that belong to it: a connection without
// one keeps all it sent for the call. The bytes are peeked until they are
// surely a header's start (its first 6 or 12), then taken as they come, so
// that each wait is the kernel's, for bytes not yet seen.
HeaderRead ReadHeader(int fd, ProxyHeader& header, std::string& problem) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kProxyHeaderWaitMs);
  std::string taken;  // the header's bytes already off the socket
  std::string seen(kProxyV2FixedBytes + 0xFFFF, '\0');
  for (;;) {
    ssize_t got = recv(fd, seen.data(), seen.size() - taken.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    bool ended = got == 0;
    std::string bytes = taken + seen.substr(0, got > 0 ? static_cast<std::size_t>(got) : 0);
    switch (ReadProxyHeader(bytes, header, problem)) {
      case ProxyHeaderStatus::kComplete:
        if (!Consume(fd, header.length - taken.size())) {
          problem = "the connection failed in its PROXY header";
          return HeaderRead::kRefused;
        }
        return HeaderRead::kRead;
      case ProxyHeaderStatus::kNone:
        return HeaderRead::kNone;
      case ProxyHeaderStatus::kMalformed:
        return HeaderRead::kRefused;
      case ProxyHeaderStatus::kNeedMore:
        break;
    }
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      problem =
          std::string("the connection failed before its PROXY header: ") + std::strerror(errno);
      return HeaderRead::kRefused;
    }
    if (ended) {
      if (bytes.empty()) return HeaderRead::kNone;
      problem = "the connection ended inside its PROXY header";
      return HeaderRead::kRefused;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (bytes.empty()) return HeaderRead::kNone;
      problem = "a PROXY header not complete in " + std::to_string(kProxyHeaderWaitMs) + " ms";
      return HeaderRead::kRefused;
    }
    bool committed = bytes.starts_with("PROXY ") || bytes.starts_with(kProxyV2Signature);
    if (committed && got > 0) {
      // Short of the header's end, so all of it is the header's.
      if (!Consume(fd, static_cast<std::size_t>(got))) {
        problem = "the connection failed in its PROXY header";
        return HeaderRead::kRefused;
      }
      taken = bytes;
    }
    if (committed || got < 0) {
      pollfd wait{fd, POLLIN, 0};
      poll(&wait, 1, static_cast<int>(left.count()));
    } else {
      // A few bytes that may yet be either; the kernel would only say they
      // are there.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

}  // namespace

const char* WayName(WayIn way) {
  switch (way) {
    case WayIn::kSsh:
      return "ssh";
    case WayIn::kWeb:
      return "web";
    case WayIn::kTelnet:
      break;
  }
  return "telnet";
}

bool OpenListeners(const ServeOptions& options, std::vector<Listener>& listeners,
                   std::string& error) {
  std::vector<Listener> wanted;
  auto want = [&](WayIn way, const ListenAddress& address) {
    Listener listener;
    listener.way = way;
    listener.address = address;
    if (way != WayIn::kWeb) listener.trustedProxies = options.trustedProxies;
    wanted.push_back(std::move(listener));
  };
  if (options.telnet) want(WayIn::kTelnet, options.listen);
  if (options.ssh) want(WayIn::kSsh, *options.ssh);
  if (options.web) want(WayIn::kWeb, *options.web);
  for (Listener& listener : wanted) {
    listener.fd = Listen(listener.address, error);
    if (listener.fd < 0) {
      error = std::string("cannot listen for ") + WayName(listener.way) + " callers on " + error;
      CloseListeners(wanted);
      return false;
    }
  }
  listeners = std::move(wanted);
  return true;
}

void CloseListeners(std::vector<Listener>& listeners) {
  for (Listener& listener : listeners) {
    if (listener.fd >= 0) close(listener.fd);
    listener.fd = -1;
  }
}

std::string DescribeListeners(const std::vector<Listener>& listeners) {
  std::string text;
  for (const Listener& listener : listeners) {
    if (!text.empty()) text += ", ";
    text += FormatHostPort(listener.address.host, listener.address.port) + " (" +
            WayName(listener.way) + ")";
  }
  return text;
}

int AcceptCaller(const Listener& listener, std::string& peer) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
  if (fd < 0) return fd;
  peer = PeerName(address);
  if (AnyPrefixMatches(listener.trustedProxies, peer)) {
    ProxyHeader header;
    std::string problem;
    switch (ReadHeader(fd, header, problem)) {
      case HeaderRead::kRead:
        if (header.kind == ProxyHeaderKind::kProxied) peer = header.source;
        break;
      case HeaderRead::kNone:
        break;
      case HeaderRead::kRefused:
        TellSysop(SysopLevel::kWarning, "doorhost serve: " + peer + " (" + WayName(listener.way) +
                                            "): " + problem + "; connection closed");
        close(fd);
        errno = ECONNABORTED;
        return -1;
    }
  }
  // A call is many small writes (a prompt, an echo, a screen in pieces);
  // held back for the caller's delayed acknowledgement, each would cost tens
  // of milliseconds. The option stays with the socket, so the door that
  // inherits it writes without delay too.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

#include "bbs/transports/listeners.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats/host_port.h"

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
  if (options.telnet) wanted.push_back({WayIn::kTelnet, options.listen});
  if (options.ssh) wanted.push_back({WayIn::kSsh, *options.ssh});
  if (options.web) wanted.push_back({WayIn::kWeb, *options.web});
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
  // A call is many small writes (a prompt, an echo, a screen in pieces);
  // held back for the caller's delayed acknowledgement, each would cost tens
  // of milliseconds. The option stays with the socket, so the door that
  // inherits it writes without delay too.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

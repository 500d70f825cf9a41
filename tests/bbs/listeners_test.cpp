// The listening sockets and the connections taken from them: every way in
// hands its call a socket that sends small writes at once.

#include "bbs/transports/listeners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/door_process.h"

namespace {

int ConnectTo(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(Listeners, EveryWayInHandsItsCallASocketWithNagleOff) {
  ServeOptions options;
  options.listen = {"127.0.0.1", e2e::FreePort()};
  options.ssh = ListenAddress{"127.0.0.1", e2e::FreePort()};
  options.web = ListenAddress{"127.0.0.1", e2e::FreePort()};
  std::vector<Listener> listeners;
  std::string error;
  ASSERT_TRUE(OpenListeners(options, listeners, error)) << error;
  ASSERT_EQ(listeners.size(), 3u);
  for (const Listener& listener : listeners) {
    SCOPED_TRACE(WayName(listener.way));
    int caller = ConnectTo(listener.address.port);
    ASSERT_GE(caller, 0);
    std::string peer;
    int taken = AcceptCaller(listener, peer);
    ASSERT_GE(taken, 0);
    EXPECT_EQ(peer, "127.0.0.1");
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(getsockopt(taken, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
    close(taken);
    close(caller);
  }
  CloseListeners(listeners);
}

}  // namespace

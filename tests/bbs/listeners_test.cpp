// The listening sockets and the connections taken from them: every way in
// hands its call a socket that sends small writes at once.

#include "bbs/transports/listeners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "e2e/door_process.h"
#include "formats/proxy_header.h"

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

// What the caller's side sent after the header, as the call would read it:
// up to `count` bytes, waiting for each at most 30 s.
std::string ReadUpTo(int fd, std::size_t count) {
  std::string bytes;
  while (bytes.size() < count) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 30000) != 1) break;
    char buffer[256];
    ssize_t got = recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string Binary(unsigned char command, unsigned char family, const std::string& block) {
  std::string bytes(kProxyV2Signature);
  bytes += static_cast<char>(command);
  bytes += static_cast<char>(family);
  bytes += static_cast<char>(block.size() >> 8);
  bytes += static_cast<char>(block.size() & 0xFF);
  return bytes + block;
}

class ProxiedListener : public ::testing::Test {
 protected:
  void Open(const char* trusted) {
    ServeOptions options;
    options.listen = {"127.0.0.1", e2e::FreePort()};
    options.ssh = ListenAddress{"127.0.0.1", e2e::FreePort()};
    options.web = ListenAddress{"127.0.0.1", e2e::FreePort()};
    AddressPrefix prefix;
    std::string problem;
    ASSERT_TRUE(ParseAddressPrefix(trusted, prefix, problem)) << problem;
    options.trustedProxies = {prefix};
    std::string error;
    ASSERT_TRUE(OpenListeners(options, listeners_, error)) << error;
  }
  void TearDown() override { CloseListeners(listeners_); }

  std::vector<Listener> listeners_;
};

// From a trusted balancer the header's source is the caller, and the bytes
// after it are the call's; a header that names nobody, or none at all,
// leaves the balancer's own address; a broken one closes the connection.
TEST_F(ProxiedListener, TheHeaderFromATrustedBalancerNamesTheCaller) {
  Open("127.0.0.0/8");
  const std::string block("\x0A\x00\x00\x07\x7F\x00\x00\x01\xD4\x31\x09\x13", 12);
  const std::string tlv("\x04\x00\x03xyz", 6);
  struct Case {
    const char* name;
    std::string first;   // sent before the listener takes the connection
    std::string second;  // sent while it reads (empty: none)
    bool closeAfter;     // the caller hangs up once both are sent
    const char* peer;    // empty: the connection is refused
    const char* after;   // what the call then reads
  } cases[] = {
      {"text", "PROXY TCP4 10.0.0.7 127.0.0.1 54321 2323\r\nhello", "", false, "10.0.0.7", "hello"},
      {"text in two pieces", "PROXY TCP6 2001:db8::", "5 ::1 1 2\r\nSSH-2.0-x", false,
       "2001:db8::5", "SSH-2.0-x"},
      {"binary with an extension", Binary(0x21, 0x11, block + tlv) + "\xFF\xFD\x01", "", false,
       "10.0.0.7", "\xFF\xFD\x01"},
      {"binary in two pieces", Binary(0x21, 0x11, block).substr(0, 9),
       Binary(0x21, 0x11, block).substr(9) + "hi", false, "10.0.0.7", "hi"},
      {"binary LOCAL", Binary(0x20, 0x00, "") + "hi", "", false, "127.0.0.1", "hi"},
      {"text UNKNOWN", "PROXY UNKNOWN\r\nhi", "", false, "127.0.0.1", "hi"},
      {"no header", "SSH-2.0-x\r\n", "", false, "127.0.0.1", "SSH-2.0-x\r\n"},
      {"nothing sent", "", "", false, "127.0.0.1", ""},
      {"nothing sent and gone", "", "", true, "127.0.0.1", ""},
      {"malformed", "PROXY TCP4 10.0.0.256 127.0.0.1 1 2\r\nhello", "", false, "", ""},
      {"cut short by a hang-up", "PROXY TCP4 10.0.0.7 ", "", true, "", ""},
      {"cut short and silent", std::string(kProxyV2Signature) + "\x21", "", false, "", ""},
  };
  for (const Listener& listener : listeners_) {
    if (listener.way == WayIn::kWeb) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(WayName(listener.way)) + ": " + c.name);
      int caller = ConnectTo(listener.address.port);
      ASSERT_GE(caller, 0);
      ASSERT_EQ(send(caller, c.first.data(), c.first.size(), 0),
                static_cast<ssize_t>(c.first.size()));
      std::thread rest([&] {
        if (!c.second.empty()) send(caller, c.second.data(), c.second.size(), MSG_NOSIGNAL);
        if (c.closeAfter) shutdown(caller, SHUT_WR);
      });
      std::string peer;
      int taken = AcceptCaller(listener, peer);
      int failure = errno;
      rest.join();
      if (*c.peer == '\0') {
        EXPECT_EQ(taken, -1);
        EXPECT_EQ(failure, ECONNABORTED);
        // The caller's side sees the connection closed.
        EXPECT_EQ(ReadUpTo(caller, 1), "");
      } else {
        ASSERT_GE(taken, 0);
        EXPECT_EQ(peer, c.peer);
        EXPECT_EQ(ReadUpTo(taken, std::string(c.after).size()), c.after);
        close(taken);
      }
      close(caller);
    }
  }
}

// A header from an address that is not trusted is not read: it reaches the
// call as the caller's own bytes, and the address stays the connection's.
TEST_F(ProxiedListener, AHeaderFromAnyoneElseIsTheCallersTyping) {
  Open("10.0.0.0/8");
  const std::string header = "PROXY TCP4 10.0.0.7 127.0.0.1 54321 2323\r\n";
  for (const Listener& listener : listeners_) {
    SCOPED_TRACE(WayName(listener.way));
    int caller = ConnectTo(listener.address.port);
    ASSERT_GE(caller, 0);
    ASSERT_EQ(send(caller, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
    std::string peer;
    int taken = AcceptCaller(listener, peer);
    ASSERT_GE(taken, 0);
    EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_EQ(ReadUpTo(taken, header.size()), header);
    close(taken);
    close(caller);
  }
}

}  // namespace

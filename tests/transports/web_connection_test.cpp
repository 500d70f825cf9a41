// One web connection served as serve serves it, in a process of its own,
// with the settings serve hands the transport: the deadline of a connection
// without a call, the origins the page is known by behind a proxy, and the
// proxies whose X-Forwarded-For is believed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bbs/transports/web_transport.h"

namespace {

using Clock = std::chrono::steady_clock;

// A connection to a process that serves the accepted end with `settings`;
// each call it starts writes the caller's address to `peers` and ends.
class ServedConnection {
 public:
  // Sets up both ends within one process, then forks the server. If the site does not load it
  // returns before opening anything, leaving the descriptors at -1, so a test must assert loaded()
  // before it sends.
  ServedConnection(const WebSettings& settings, const std::string& peer) {
    std::string error;
    loaded_ = site_.Load(settings, error);
    EXPECT_TRUE(loaded_) << error;
    if (!loaded_) return;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the kernel picks a free one; getsockname then writes it into
    // the same address, which connect uses next.
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connecting before accept does not block: the kernel completes the handshake and queues the
    // connection in the listener's backlog.
    EXPECT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&address), size), 0);
    int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    int peers[2];
    EXPECT_EQ(pipe(peers), 0);
    child_ = fork();
    if (child_ == 0) {
      // Without this the child would hold the client end open itself and would not see the test
      // hang up.
      close(client_);
      close(peers[0]);
      CallerOrigin origin;
      origin.peer = peer;
      // Stands in for a real call: it reports the address it was given as one line, then closes
      // the line so that the call is over.
      CallRunner runCall = [&peers](int lineFd, const CallerOrigin& callOrigin) {
        std::string line = callOrigin.peer + "\n";
        [[maybe_unused]] ssize_t written = write(peers[1], line.data(), line.size());
        close(lineFd);
      };
      ServeWebConnection(accepted, site_, origin, runCall);
      // The child must not return into the test, where it would run the remaining assertions a
      // second time.
      _exit(0);
    }
    // With these two copies closed, only the child holds the server's ends. Receive can then see
    // the connection close, and CallersAddress gets end of file at once if the child exits without
    // starting a call.
    close(accepted);
    close(peers[1]);
    peers_ = peers[0];
  }

  ~ServedConnection() {
    if (client_ >= 0) close(client_);
    if (peers_ >= 0) close(peers_);
    if (child_ > 0) {
      // SIGKILL because the child may still be serving when a test ends or fails early; the wait
      // after it leaves no zombie.
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }

  bool loaded() const { return loaded_; }
  std::uint16_t port() const { return port_; }

  void Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a send on a closed connection into a failed assertion instead of a
    // SIGPIPE that would kill the test program. The assertion returns from Send only, not from the
    // calling test.
    ASSERT_EQ(send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // What comes within `seconds`, and whether the connection closed.
  std::string Receive(double seconds, bool& closed) {
    std::string received;
    closed = false;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      pollfd ready{client_, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The added millisecond rounds up: with 0.4 ms left the count is 0, and poll would return at
      // once and spin until the deadline.
      if (poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char buffer[4096];
      ssize_t got = recv(client_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        closed = true;
        break;
      }
      received.append(buffer, static_cast<std::size_t>(got));
      // A 101 answer leaves the connection open, so waiting for a close would use up the whole
      // time. Other answers are read until the deadline or the close.
      if (received.find("\r\n\r\n") != std::string::npos &&
          received.rfind("HTTP/1.1 101", 0) == 0) {
        break;
      }
    }
    return received;
  }

  // The caller's address the call was given, or empty.
  std::string CallersAddress() {
    pollfd ready{peers_, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) return {};
    char buffer[256];
    ssize_t got = read(peers_, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got) - 1) : std::string();
  }

 private:
  WebSite site_;
  bool loaded_ = false;
  std::uint16_t port_ = 0;
  // In these three, -1 means never opened or started, and the destructor skips them.
  int client_ = -1;
  int peers_ = -1;
  pid_t child_ = -1;
};

std::string Upgrade(const std::string& host, const std::string& origin,
                    const std::string& forwardedFor) {
  std::string request = "GET /socket HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: rumours\r\n"
                        "Origin: " +
                        origin + "\r\n";
  // An empty argument leaves the header out altogether, rather than sending it with no value.
  if (!forwardedFor.empty()) request += "X-Forwarded-For: " + forwardedFor + "\r\n";
  return request + "\r\n";
}

TEST(WebConnection, AConnectionThatStartsNoCallEndsAfterTheLoginTime) {
  if (!XtermBuiltIn()) GTEST_SKIP() << "built without xterm.js";
  WebSettings settings;
  settings.loginSeconds = 2;
  ServedConnection connection(settings, "127.0.0.1");
  ASSERT_TRUE(connection.loaded());
  // Requests that keep coming keep the headers' deadline away, not this one.
  const auto start = Clock::now();
  bool closed = false;
  // Twenty rounds of half a second could last 10 seconds, well past the 2 second limit, so the
  // loop should end by the close and not by its count.
  for (int n = 0; n < 20 && !closed; ++n) {
    connection.Send("GET /favicon.svg HTTP/1.1\r\nHost: x\r\n\r\n");
    // A 200 answer does not end Receive early, so each round takes the full half second and this
    // also paces the requests.
    std::string answer = connection.Receive(0.5, closed);
    if (!closed) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    }
  }
  EXPECT_TRUE(closed);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The bounds are loose around 2 seconds to allow for timers and a busy machine.
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 6.0);
}

TEST(WebConnection, BehindATrustedProxyThePublicOriginCallsAndTheBrowserIsNamed) {
  if (!XtermBuiltIn()) GTEST_SKIP() << "built without xterm.js";
  WebSettings settings;
  settings.origins = {"https://BBS.example.org:443"};
  AddressPrefix proxy;
  std::string problem;
  ASSERT_TRUE(ParseAddressPrefix("127.0.0.0/8", proxy, problem)) << problem;
  settings.trustedProxies = {proxy};
  ServedConnection connection(settings, "127.0.0.1");
  ASSERT_TRUE(connection.loaded());
  connection.Send(
      Upgrade("bbs.example.org", "https://bbs.example.org", "198.51.100.1, 203.0.113.9"));
  bool closed = false;
  std::string answer = connection.Receive(10, closed);
  EXPECT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;
  EXPECT_EQ(connection.CallersAddress(), "203.0.113.9");
}

TEST(WebConnection, ThePublicOriginOverPlainHttpAndAnUntrustedForwardAreRefused) {
  if (!XtermBuiltIn()) GTEST_SKIP() << "built without xterm.js";
  WebSettings settings;
  settings.origins = {"https://bbs.example.org"};
  {
    ServedConnection connection(settings, "127.0.0.1");
    ASSERT_TRUE(connection.loaded());
    // Only the scheme differs from the origin in the settings, and that alone must be enough for a
    // refusal.
    connection.Send(Upgrade("bbs.example.org", "http://bbs.example.org", ""));
    bool closed = false;
    std::string answer = connection.Receive(10, closed);
    EXPECT_NE(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;
    EXPECT_TRUE(closed);
  }
  ServedConnection connection(settings, "127.0.0.1");
  ASSERT_TRUE(connection.loaded());
  connection.Send(Upgrade("bbs.example.org", "https://bbs.example.org", "203.0.113.9"));
  bool closed = false;
  std::string answer = connection.Receive(10, closed);
  EXPECT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;
  // No proxy is trusted in these settings, so the call goes through but the forwarded address is
  // ignored and the peer's own is reported.
  EXPECT_EQ(connection.CallersAddress(), "127.0.0.1");
}

}  // namespace

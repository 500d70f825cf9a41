// serve as a service of Type=notify: a datagram socket stands in for
// systemd and reads what serve tells it (READY=1 once the listeners take
// connections, RELOADING=1 and READY=1 around a reopen of the log on SIGHUP,
// STOPPING=1 at a stop, WATCHDOG=1 only when a watchdog is asked for).

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>

#include "bbs/serve_fixture.h"

namespace doorhost_test {
namespace {

using Clock = std::chrono::steady_clock;

// A notify socket under an abstract name of the test's own.
class FakeServiceManager {
 public:
  FakeServiceManager() {
    static int count = 0;
    name_ = "@doorhost-notify-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name_.copy(address.sun_path, name_.size());
    address.sun_path[0] = '\0';
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size())) == 0;
  }
  ~FakeServiceManager() { close(fd_); }
  bool bound() const { return bound_; }
  const std::string& name() const { return name_; }

  // The next datagram within the time, or empty.
  std::string Next(int timeoutMs = 10000) {
    pollfd in{fd_, POLLIN, 0};
    if (poll(&in, 1, timeoutMs) <= 0) return {};
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  // The next datagram that is not a watchdog ping.
  std::string NextNotPing(int timeoutMs = 10000) {
    for (;;) {
      std::string message = Next(timeoutMs);
      if (message != "WATCHDOG=1\n") return message;
    }
  }
  // How many pings come within the time, and whether anything else did.
  int PingsWithin(int ms, std::string& other) {
    int pings = 0;
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return pings;
      std::string message = Next(static_cast<int>(left.count()));
      if (message == "WATCHDOG=1\n") {
        ++pings;
      } else {
        other += message;
      }
    }
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

// Whether a connection to the port is taken at once (no retry).
bool Accepts(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool taken = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return taken;
}

long VoluntarySwitches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == "voluntary_ctxt_switches:") {
      long count = -1;
      status >> count;
      return count;
    }
  }
  return -1;
}

class ServeNotify : public ServeFixture {
 protected:
  void Start(const std::map<std::string, std::string>& env) {
    ASSERT_TRUE(manager_.bound());
    MakeFiles();
    e2e::ProcessOptions options = ServeOptions({"--log", (dir_.path() / "calls.log").string()});
    options.env = env;
    options.env["NOTIFY_SOCKET"] = manager_.name();
    server_ = std::make_unique<e2e::Process>(options);
  }
  FakeServiceManager manager_;
};

TEST_F(ServeNotify, ReadyOnceListeningReloadingAroundAReopenAndStoppingAtTheEnd) {
  Start({});
  std::string ready = manager_.Next();
  // Ready means ready: the listener takes a connection at once.
  ASSERT_TRUE(ready.starts_with("READY=1\nSTATUS=listening on 127.0.0.1:" + std::to_string(port_) +
                                " (telnet)\n"))
      << ready << server_->errors();
  EXPECT_TRUE(Accepts(port_));

  // Without a watchdog an idle serve sleeps: no pings and no wake-ups.
  ASSERT_TRUE(ServerSays("listening on"));
  poll(nullptr, 0, 200);
  long before = VoluntarySwitches(server_->pid());
  std::string other;
  EXPECT_EQ(manager_.PingsWithin(700, other), 0);
  EXPECT_EQ(other, "");
  EXPECT_EQ(VoluntarySwitches(server_->pid()), before);

  ASSERT_EQ(kill(server_->pid(), SIGHUP), 0);
  std::string reloading = manager_.Next();
  EXPECT_TRUE(reloading.starts_with("RELOADING=1\nMONOTONIC_USEC=")) << reloading;
  EXPECT_TRUE(manager_.Next().starts_with("READY=1\nSTATUS=listening on"));

  ASSERT_EQ(kill(server_->pid(), SIGTERM), 0);
  EXPECT_EQ(manager_.Next(), "STOPPING=1\n");
  EXPECT_EQ(server_->Wait(), 0) << server_->errors();
}

TEST_F(ServeNotify, TheWatchdogIsPingedAtHalfItsIntervalOnlyWhenItIsServesOwn) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool pinged;
  } cases[] = {
      {"asked", {{"WATCHDOG_USEC", "200000"}}, true},
      {"meant for another process", {{"WATCHDOG_USEC", "200000"}, {"WATCHDOG_PID", "1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.env);
    ASSERT_TRUE(manager_.NextNotPing().starts_with("READY=1")) << server_->errors();
    std::string other;
    // Every 100 ms: some ten a second, fewer on a loaded machine, none
    // when the watchdog is not serve's.
    int pings = manager_.PingsWithin(1000, other);
    if (c.pinged) {
      EXPECT_GE(pings, 4);
      EXPECT_LE(pings, 12);
    } else {
      EXPECT_EQ(pings, 0);
    }
    EXPECT_EQ(other, "");
    ASSERT_EQ(kill(server_->pid(), SIGTERM), 0);
    EXPECT_EQ(manager_.NextNotPing(), "STOPPING=1\n");
    EXPECT_EQ(server_->Wait(), 0);
  }
}

}  // namespace
}  // namespace doorhost_test

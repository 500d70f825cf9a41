// A stop of doorhost serve tells every caller before their line closes: on
// each way in (telnet, SSH through OpenSSH's client, the web's socket) and
// at each place (the host menu, inside the door), stopped as the service
// manager stops serve (SIGTERM to serve alone) and as a kill of the whole
// service does (SIGTERM to each of its processes, the doors too). Several
// rounds, since what could go wrong is an order of events.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "bbs/serve_fixture.h"
#include "bbs/transports/web_transport.h"

namespace doorhost_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kNotice = "The host is shutting down. Please call again later.";

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// One caller, whatever the way in: keys to the host, and what it shows.
class StopCaller {
 public:
  virtual ~StopCaller() = default;
  virtual void Send(std::string_view keys) = 0;
  // Waits until `text` has arrived; false when the line ended first or the
  // time ran out.
  virtual bool WaitFor(std::string_view text, int timeoutMs = 20000) = 0;
};

class TelnetCaller : public StopCaller {
 public:
  explicit TelnetCaller(std::uint16_t port) { connected_ = client_.Connect(port); }
  bool connected() const { return connected_; }
  void Send(std::string_view keys) override { client_.Send(keys); }
  bool WaitFor(std::string_view text, int timeoutMs) override {
    return client_.WaitFor(text, timeoutMs);
  }

 private:
  e2e::TelnetClient client_;
  bool connected_ = false;
};

// OpenSSH's client on a terminal of its own.
class SshCaller : public StopCaller {
 public:
  explicit SshCaller(std::uint16_t port) {
    e2e::ProcessOptions options;
    options.args = {"/usr/bin/ssh", "-tt",
                    "-p",           std::to_string(port),
                    "-o",           "StrictHostKeyChecking=no",
                    "-o",           "UserKnownHostsFile=/dev/null",
                    "-o",           "LogLevel=ERROR",
                    "-o",           "BatchMode=yes",
                    "ann@127.0.0.1"};
    options.pty = true;
    options.ptyColumns = 80;
    options.ptyRows = 25;
    client_ = std::make_unique<e2e::Process>(options);
  }
  ~SshCaller() override { client_->Wait(5000); }
  void Send(std::string_view keys) override { client_->Type(keys); }
  bool WaitFor(std::string_view text, int timeoutMs) override {
    return client_->WaitForOutput(text, timeoutMs);
  }

 private:
  std::unique_ptr<e2e::Process> client_;
};

// The page's socket as a browser opens it: keys as masked text messages,
// the call's output from binary ones.
class WebCaller : public StopCaller {
 public:
  explicit WebCaller(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string request =
        "GET /socket HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: rumours\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (raw_.find("\r\n\r\n") == std::string::npos && Read(MsLeft(deadline))) {
    }
    std::size_t end = raw_.find("\r\n\r\n");
    upgraded_ = end != std::string::npos && raw_.starts_with("HTTP/1.1 101");
    if (end != std::string::npos) raw_.erase(0, end + 4);
    Frames();
  }
  ~WebCaller() override { close(fd_); }
  bool upgraded() const { return upgraded_; }

  void Send(std::string_view keys) override {
    // A text message, masked as a client's must be (the mask is all zeros:
    // the payload goes as it is).
    std::string frame;
    frame += static_cast<char>(0x81);
    frame += static_cast<char>(0x80 | keys.size());
    frame.append(4, '\0');
    frame += keys;
    [[maybe_unused]] ssize_t sent = send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  bool WaitFor(std::string_view text, int timeoutMs) override {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (data_.find(text) == std::string::npos) {
      if (closed_ || MsLeft(deadline) == 0 || !Read(MsLeft(deadline))) {
        return data_.find(text) != std::string::npos;
      }
      Frames();
    }
    return true;
  }

 private:
  bool Read(int timeoutMs) {
    pollfd in{fd_, POLLIN, 0};
    if (poll(&in, 1, timeoutMs) <= 0) return timeoutMs > 0;
    char buffer[8192];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    raw_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // Takes the whole frames that have arrived: output and notices into
  // data_, the end at a close frame.
  void Frames() {
    for (;;) {
      if (raw_.size() < 2) return;
      const int opcode = raw_[0] & 0x0F;
      std::size_t size = static_cast<unsigned char>(raw_[1]) & 0x7F;
      std::size_t at = 2;
      if (size == 126) {
        if (raw_.size() < 4) return;
        size = (static_cast<unsigned char>(raw_[2]) << 8) | static_cast<unsigned char>(raw_[3]);
        at = 4;
      } else if (size == 127) {
        if (raw_.size() < 10) return;
        size = 0;
        for (int i = 2; i < 10; ++i) size = (size << 8) | static_cast<unsigned char>(raw_[i]);
        at = 10;
      }
      if (raw_.size() < at + size) return;
      if (opcode <= 2) data_.append(raw_, at, size);
      if (opcode == 8) closed_ = true;
      raw_.erase(0, at + size);
    }
  }

  int fd_ = -1;
  bool upgraded_ = false;
  bool closed_ = false;
  std::string raw_;   // bytes not yet taken as frames
  std::string data_;  // what the call sent
};

// serve and every process under it, serve first.
std::vector<pid_t> ProcessTree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const ProcessStat& process : AllProcesses()) {
    children[process.parent].push_back(process.pid);
  }
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

enum class Way { kTelnet, kSsh, kWeb };
enum class Place { kHostMenu, kDoor };
enum class StopBy { kServeAlone, kEveryProcess };

const char* WayText(Way way) {
  switch (way) {
    case Way::kSsh:
      return "ssh";
    case Way::kWeb:
      return "web";
    case Way::kTelnet:
      break;
  }
  return "telnet";
}

class ServeStop : public ServeFixture {
 protected:
  std::unique_ptr<StopCaller> Call(Way way) {
    switch (way) {
      case Way::kSsh:
        return std::make_unique<SshCaller>(sshPort_);
      case Way::kWeb: {
        auto caller = std::make_unique<WebCaller>(webPort_);
        EXPECT_TRUE(caller->upgraded());
        return caller;
      }
      case Way::kTelnet:
        break;
    }
    auto caller = std::make_unique<TelnetCaller>(port_);
    EXPECT_TRUE(caller->connected());
    return caller;
  }

  // The name, the terminal's answers (an ANSI screen of 80 x 25) and the
  // door's menu.
  void LogIn(StopCaller& caller) {
    ASSERT_TRUE(caller.WaitFor("What is your name? ")) << server_->errors();
    caller.Send(
        "\x15"
        "Ann\r");
    ASSERT_TRUE(caller.WaitFor("\x1b[6n"));
    caller.Send("\x1b[24;1R");
    ASSERT_TRUE(caller.WaitFor("\x1b[999;999H\x1b[6n"));
    caller.Send("\x1b[25;80R");
    ASSERT_TRUE(caller.WaitFor(kDoorMenu)) << server_->errors();
  }

  std::uint16_t sshPort_ = 0;
  std::uint16_t webPort_ = 0;
};

TEST_F(ServeStop, EveryCallerReadsTheNoticeBeforeTheLineCloses) {
  std::vector<Way> ways = {Way::kTelnet};
  if (access("/usr/bin/ssh", X_OK) == 0) ways.push_back(Way::kSsh);
  if (XtermBuiltIn()) ways.push_back(Way::kWeb);
  if (ways.size() < 3) {
    std::cerr << "left out:"
              << (access("/usr/bin/ssh", X_OK) == 0 ? "" : " ssh (no OpenSSH client)")
              << (XtermBuiltIn() ? "" : " web (built without xterm.js)") << "\n";
  }
  constexpr int kRounds = 12;
  constexpr int kCallersPerPlace = 3;
  std::mt19937 shuffle(12345);
  std::map<std::string, int> told, calls;
  for (int round = 0; round < kRounds; ++round) {
    const StopBy stopBy = round % 2 == 0 ? StopBy::kServeAlone : StopBy::kEveryProcess;
    sshPort_ = e2e::FreePort();
    webPort_ = e2e::FreePort();
    std::vector<std::string> extra = {"--ssh", std::to_string(sshPort_)};
    if (XtermBuiltIn()) extra.insert(extra.end(), {"--web", std::to_string(webPort_)});
    StartServe(extra);

    struct Placed {
      std::string cell;
      Place place;
      std::unique_ptr<StopCaller> caller;
    };
    std::vector<Placed> callers;
    for (Way way : ways) {
      for (Place place : {Place::kHostMenu, Place::kDoor}) {
        for (int i = 0; i < kCallersPerPlace; ++i) {
          std::string cell = std::string(WayText(way)) +
                             (place == Place::kDoor ? " in the door" : " at the host menu");
          callers.push_back({cell, place, Call(way)});
          LogIn(*callers.back().caller);
          if (HasFatalFailure()) return;
        }
      }
    }
    // Leaving the door takes the door a moment: all leave at once.
    for (Placed& placed : callers) {
      if (placed.place == Place::kHostMenu) placed.caller->Send("G");
    }
    for (Placed& placed : callers) {
      if (placed.place == Place::kHostMenu) {
        ASSERT_TRUE(placed.caller->WaitFor(kHostMenu)) << placed.cell;
      }
    }

    std::vector<pid_t> stopped = {server_->pid()};
    if (stopBy == StopBy::kEveryProcess) {
      // As a kill of the whole service: each process of it, in no order.
      stopped = ProcessTree(server_->pid());
      std::shuffle(stopped.begin(), stopped.end(), shuffle);
    }
    for (pid_t pid : stopped) kill(pid, SIGTERM);
    for (Placed& placed : callers) {
      ++calls[placed.cell];
      if (placed.caller->WaitFor(kNotice, 30000)) ++told[placed.cell];
    }
    EXPECT_EQ(server_->Wait(40000), 0) << server_->errors();
  }
  for (const auto& [cell, count] : calls) {
    EXPECT_EQ(told[cell], count) << cell << ": " << count - told[cell] << " of " << count
                                 << " callers were not told";
  }
}

}  // namespace
}  // namespace doorhost_test

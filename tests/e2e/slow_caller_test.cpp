// A caller who reads slowly, as over a slow link: a long rumour listing run
// without More prompts stops soon after Ctrl-C, because what waits for them
// below the door stays small. The door's own output ring still drains.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/door_process.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The caller's link: a small receive window, read at this rate.
constexpr int kReceiveBufferBytes = 1024;
constexpr std::size_t kBytesPerSecond = 1000;
// What may still arrive after the key: the door's output ring (1000 bytes,
// the door's own), the line in the middle of being written, and about a
// second's worth at the caller's rate for everything below the UART.
constexpr std::size_t kAllowedAfterKey = 1000 + 100 + kBytesPerSecond + 500;

class SlowLink {
 public:
  ~SlowLink() {
    if (fd_ >= 0) close(fd_);
  }

  bool Connect(std::uint16_t port) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int size = kReceiveBufferBytes;
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Send(std::string_view bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // Reads up to `limit` bytes that are there within `waitMs`; false once
  // the door has closed the connection.
  bool Read(std::size_t limit, int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return true;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, std::min(limit, sizeof buffer), 0);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // Reads as fast as the door sends until `text` comes after `from`.
  bool WaitFor(std::string_view text, std::size_t from = 0, int timeoutMs = 20000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received_.find(text, from) == std::string::npos) {
      if (Clock::now() > deadline || !Read(sizeof(received_), 50)) {
        return received_.find(text, from) != std::string::npos;
      }
    }
    return true;
  }

  // Reads at kBytesPerSecond for the time given.
  void ReadSlowly(std::chrono::milliseconds time) {
    const auto start = Clock::now();
    std::size_t taken = 0;
    while (Clock::now() - start < time) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      const std::size_t due = kBytesPerSecond * static_cast<std::size_t>(elapsed) / 1000;
      if (due > taken) {
        const std::size_t before = received_.size();
        if (!Read(due - taken, 0)) return;
        taken += received_.size() - before;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
};

TEST(SlowCallerTest, CtrlCStopsALongListingWithinAboutASecondOfOutput) {
  TestBbs bbs;
  bbs.MakeConfig();
  bbs.MakeDrop();
  bbs.UseDemoDoorFiles();
  bbs.WriteRumours(NumberedRumours(8000));
  const std::uint16_t port = FreePort();
  ProcessOptions options = DoorOptions(bbs, {"1", "menu"});
  options.env["DOOR_COM1"] = "listen:127.0.0.1:" + std::to_string(port);
  Process door(options);

  SlowLink caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor(kMenuText)) << caller.received();
  caller.Send("v");
  ASSERT_TRUE(caller.WaitFor("More", caller.received().size())) << caller.received();
  caller.Send("NS\r");  // the rest without More prompts
  caller.ReadSlowly(std::chrono::seconds(3));
  const std::size_t atKey = caller.received().size();
  caller.Send("\x03");
  // What was queued before the key arrives however fast it is read now.
  ASSERT_TRUE(caller.WaitFor("Space to Resume", atKey)) << caller.received().substr(atKey, 2000);

  const std::string after = caller.received().substr(atKey);
  const std::size_t listingEnd = after.rfind("rumour number ");
  ASSERT_NE(listingEnd, std::string::npos);
  EXPECT_LE(listingEnd, kAllowedAfterKey)
      << "the listing went on for " << listingEnd << " bytes after Ctrl-C";
  EXPECT_EQ(after.find("rumour number 8000\r\n"), std::string::npos);
}

}  // namespace
}  // namespace e2e

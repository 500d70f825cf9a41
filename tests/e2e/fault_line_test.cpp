// The caller's line failing the door: hang-ups at many points of prompt mode,
// a View and an Add; the door killed during its shutdown; a caller who floods
// the door with random bytes or with option requests; a caller who stops
// reading.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/door_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A caller on a plain socket: bytes go out exactly as given (telnet commands
// included), what comes back is kept as it came, and the call can end with a
// reset as a dropped line does.
class RawCaller {
 public:
  RawCaller() = default;
  RawCaller(const RawCaller&) = delete;
  RawCaller& operator=(const RawCaller&) = delete;
  ~RawCaller() { Reset(); }

  // Back to no call, for the next one.
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    closed_ = false;
    received_.clear();
  }

  // `receiveBuffer` > 0: the socket's receive buffer is made that small, for
  // a caller who stops reading.
  bool Connect(std::uint16_t port, int timeoutMs = 10000, int receiveBuffer = 0) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      if (receiveBuffer > 0) {
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
      }
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
      }
      close(fd_);
      fd_ = -1;
      poll(nullptr, 0, 20);
    }
    return false;
  }

  // Sends everything, reading what the door sends meanwhile so that neither
  // side blocks the other. False when the door closed the call first.
  bool Send(std::string_view bytes, int timeoutMs = 120000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!bytes.empty()) {
      if (Clock::now() > deadline) return false;
      pollfd p{fd_, POLLIN | POLLOUT, 0};
      poll(&p, 1, 100);
      if ((p.revents & POLLIN) != 0 && !ReadSome()) return false;
      if ((p.revents & POLLOUT) != 0) {
        ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      if ((p.revents & (POLLERR | POLLHUP)) != 0) return false;
    }
    return true;
  }

  // Sends without reading anything, as a caller who never reads does.
  // kDone when all went, kClosed when the door ended the call first,
  // kTimedOut when the door stopped taking bytes.
  enum class Sent { kDone, kClosed, kTimedOut };
  Sent SendWithoutReading(std::string_view bytes, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!bytes.empty()) {
      if (Clock::now() > deadline) return Sent::kTimedOut;
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 100);
      if ((p.revents & (POLLERR | POLLHUP)) != 0) return Sent::kClosed;
      if ((p.revents & POLLOUT) == 0) continue;
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Sent::kClosed;
      if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Sent::kDone;
  }

  // Reads until the text has arrived at or after `from`.
  bool WaitFor(std::string_view text, int timeoutMs = 20000, std::size_t from = 0) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received_.find(text, from) == std::string::npos) {
      if (closed_ || Clock::now() > deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 100);
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadSome();
    }
    return true;
  }

  // Reads until at least `count` bytes have arrived in all.
  bool WaitForBytes(std::size_t count, int timeoutMs = 20000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received_.size() < count) {
      if (closed_ || Clock::now() > deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 100);
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadSome();
    }
    return true;
  }

  // Ends the call at once: a reset, with whatever is unread thrown away.
  void Drop() {
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd_);
    fd_ = -1;
  }

  const std::string& received() const { return received_; }

 private:
  bool ReadSome() {
    char buffer[65536];
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        received_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      closed_ = true;
      return false;
    }
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

// CPU seconds a process has used so far, all its threads.
double CpuSeconds(pid_t pid) {
  double total = 0;
  std::error_code ignored;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream in(task.path() / "schedstat");
    long long nanos = 0;
    if (in >> nanos) total += static_cast<double>(nanos) / 1e9;
  }
  return total;
}

// A field of /proc/PID/status in KiB (VmHWM, VmRSS).
long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// One node with the demo's door files, the door started on a listen: line
// with capture on, and a raw caller.
class LineFault : public ::testing::Test {
 protected:
  void StartDoor(const char* mode, int callerReceiveBuffer = 0) {
    bbs_.MakeConfig();
    bbs_.MakeDrop({"--captureOn", "1"});
    bbs_.UseDemoDoorFiles();
    bbs_.WriteRumours(rumours_);
    std::error_code ignored;
    fs::remove(bbs_.captureFile(), ignored);
    dropBefore_ = ReadFile(bbs_.dropFile());
    std::uint16_t port = FreePort();
    ProcessOptions options = DoorOptions(bbs_, {"1", mode});
    options.env["DOOR_COM1"] = "listen:127.0.0.1:" + std::to_string(port);
    for (const auto& [name, value] : extraEnv_) options.env[name] = value;
    door_ = std::make_unique<Process>(options);
    ASSERT_TRUE(caller_.Connect(port, 10000, callerReceiveBuffer));
  }

  // What every end by a dropped line leaves: exit code 0, the drop file
  // rewritten whole with the carrier-lost flag and otherwise as the host BBS
  // wrote it (but the time left), and a capture file that holds at least
  // everything the caller was sent, so it was closed, not cut off.
  void ExpectCarrierLossEnd() {
    EXPECT_EQ(door_->Wait(30000), 0) << door_->errors();
    std::string drop = ReadFile(bbs_.dropFile());
    ASSERT_EQ(drop.size(), kDropFileSize);
    EXPECT_EQ(drop[kCarrierLostOffset], 1);
    EXPECT_EQ(drop.substr(0, kTimeLeftOffset), dropBefore_.substr(0, kTimeLeftOffset));
    EXPECT_EQ(drop.substr(kTimeLeftOffset + 4, kCarrierLostOffset - kTimeLeftOffset - 4),
              dropBefore_.substr(kTimeLeftOffset + 4, kCarrierLostOffset - kTimeLeftOffset - 4));
    EXPECT_EQ(drop.substr(kCarrierLostOffset + 1), dropBefore_.substr(kCarrierLostOffset + 1));
    ExpectCaptureHoldsWhatWasSent();
  }

  // Keys typed ahead of a full input ring are lost, as on a real port, so a
  // key sent right behind a flood may never arrive: it is sent again each
  // second until the door answers it, for at most two minutes.
  bool AnswersKey(std::string_view key, std::string_view answer, std::size_t from) {
    for (int second = 0; second < 120; ++second) {
      if (!caller_.Send(key)) return false;
      if (caller_.WaitFor(answer, 1000, from)) return true;
    }
    return false;
  }

  void ExpectCaptureHoldsWhatWasSent() {
    // The caller's bytes without the telnet commands the host added, and
    // with each BS space BS that the port sends for a BS taken back to the
    // BS that the capture file holds.
    std::string sent;
    const std::string& raw = caller_.received();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      auto c = static_cast<unsigned char>(raw[i]);
      if (c == 0xFF) {
        if (i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0xFF) {
          sent.push_back(raw[++i]);
        } else {
          i += 2;  // IAC verb option: the host's offers are all three bytes
        }
      } else if (c == '\b' && raw.compare(i, 3, "\b \b") == 0) {
        sent.push_back('\b');
        i += 2;
      } else {
        sent.push_back(raw[i]);
      }
    }
    // The line may have dropped inside an expanded BS.
    if (sent.size() >= 2) sent.resize(sent.size() - 2);
    std::string capture = ReadFile(bbs_.captureFile());
    ASSERT_GE(capture.size(), sent.size());
    EXPECT_EQ(capture.compare(0, sent.size(), sent), 0) << "the capture file lost output";
  }

  TestBbs bbs_;
  std::string rumours_ = NumberedRumours(25);
  std::string dropBefore_;
  std::map<std::string, std::string> extraEnv_;
  std::unique_ptr<Process> door_;
  RawCaller caller_;
};

// Points at which the caller hangs up, as a number of bytes received first;
// drawn with a fixed seed so a failure repeats.
std::vector<std::size_t> HangUpPoints(std::size_t upTo, int count, unsigned seed) {
  std::mt19937 draw(seed);
  std::uniform_int_distribution<std::size_t> pick(0, upTo);
  std::vector<std::size_t> points{0};
  for (int i = 1; i < count; ++i) points.push_back(pick(draw));
  return points;
}

TEST_F(LineFault, HangUpDuringPromptModeEndsCleanly) {
  for (std::size_t point : HangUpPoints(120, 6, 1)) {
    SCOPED_TRACE("hang-up after " + std::to_string(point) + " bytes");
    StartDoor("prompt");
    caller_.WaitForBytes(point, 5000);
    caller_.Drop();
    // Prompt mode does not wait for the caller: it ends as usual with 0 and
    // hands nothing back, or notices the drop and hands back a whole record.
    EXPECT_EQ(door_->Wait(30000), 0) << door_->errors();
    std::string drop = ReadFile(bbs_.dropFile());
    ASSERT_EQ(drop.size(), kDropFileSize);
    if (drop != dropBefore_) {
      EXPECT_EQ(drop[kCarrierLostOffset], 1);
    }
    EXPECT_EQ(ReadFile(bbs_.doorDir() / "vornhald.dat"), rumours_);
    caller_.Reset();
    door_.reset();
  }
}

TEST_F(LineFault, HangUpDuringViewWithMorePromptsEndsByCarrierLoss) {
  rumours_ = NumberedRumours(40);
  // Before the first More prompt, at it, and on the second page.
  for (int stage = 0; stage < 3; ++stage) {
    for (std::size_t extra : HangUpPoints(300, 2, 10 + stage)) {
      SCOPED_TRACE("stage " + std::to_string(stage) + ", " + std::to_string(extra) + " bytes");
      StartDoor("menu");
      ASSERT_TRUE(caller_.WaitFor(kMenuText));
      std::size_t menuEnd = caller_.received().size();
      ASSERT_TRUE(caller_.Send("v"));
      if (stage >= 1) {
        ASSERT_TRUE(caller_.WaitFor("More", 20000, menuEnd));
      }
      if (stage == 2) {
        ASSERT_TRUE(caller_.Send("y\r"));
      }
      caller_.WaitForBytes(caller_.received().size() + extra, 3000);
      caller_.Drop();
      ExpectCarrierLossEnd();
      EXPECT_EQ(ReadFile(bbs_.doorDir() / "vornhald.dat"), rumours_);
      caller_.Reset();
      door_.reset();
    }
  }
}

TEST_F(LineFault, HangUpDuringAddKeepsTheNewRumourWholeOrNotAtAll) {
  const std::string text = "@X0Ea rumour that is long enough to matter";
  // 0: while the field is drawn, 1: half typed, 2: at the question,
  // 3: right after Y, 4: after Y once the menu is back.
  for (int stage = 0; stage < 5; ++stage) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    StartDoor("menu");
    ASSERT_TRUE(caller_.WaitFor(kMenuText));
    std::size_t menuEnd = caller_.received().size();
    ASSERT_TRUE(caller_.Send("a"));
    if (stage >= 1) {
      ASSERT_TRUE(caller_.WaitFor("colors", 20000, menuEnd));
    }
    if (stage == 1) {
      ASSERT_TRUE(caller_.Send(text.substr(0, 20)));
    }
    if (stage >= 2) {
      ASSERT_TRUE(caller_.Send(text + "\r"));
      ASSERT_TRUE(caller_.WaitFor("save this", 20000, menuEnd));
    }
    std::size_t beforeYes = caller_.received().size();
    if (stage >= 3) {
      ASSERT_TRUE(caller_.Send("y"));
    }
    if (stage == 4) {
      ASSERT_TRUE(caller_.WaitFor(kMenuText, 20000, beforeYes));
    }
    caller_.Drop();
    ExpectCarrierLossEnd();
    std::string rumours = ReadFile(bbs_.doorDir() / "vornhald.dat");
    const std::string saved = rumours_ + "@X06" + text + "\r\n";
    if (stage < 3) {
      EXPECT_EQ(rumours, rumours_);
    } else if (stage == 4) {
      EXPECT_EQ(rumours, saved);
    } else {
      EXPECT_TRUE(rumours == rumours_ || rumours == saved) << rumours.substr(rumours_.size());
    }
    caller_.Reset();
    door_.reset();
  }
}

// True when the BBS directory holds a file that is not one of the node's
// records or its capture file: the shutdown's new drop file on its way in.
bool NewFileInSight(const TestBbs& bbs) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(bbs.bbsDir(), ignored)) {
    fs::path name = entry.path().filename();
    if (name != "CONFIG.1" && name != bbs.dropFile().filename() &&
        name != bbs.captureFile().filename()) {
      return true;
    }
  }
  return false;
}

TEST_F(LineFault, KilledDuringShutdownLeavesTheOldOrTheNewDropFile) {
  // The line drops, then the kill lands a varying number of looks at the
  // directory after the new drop file first shows (or after the last look
  // when it never showed): from before the shutdown began to after its end.
  std::mt19937 draw(7);
  std::uniform_int_distribution<int> after(0, 60);
  for (int run = 0; run < 16; ++run) {
    int extraLooks = run == 0 ? 0 : after(draw);
    SCOPED_TRACE("killed " + std::to_string(extraLooks) + " looks after the new file showed");
    StartDoor("menu");
    ASSERT_TRUE(caller_.WaitFor(kMenuText));
    caller_.Drop();
    int looks = 0;
    while (looks < 2000 && !NewFileInSight(bbs_)) ++looks;
    for (int look = 0; look < extraLooks; ++look) NewFileInSight(bbs_);
    kill(door_->pid(), SIGKILL);
    door_->Wait(30000);
    std::string drop = ReadFile(bbs_.dropFile());
    ASSERT_EQ(drop.size(), kDropFileSize) << "a torn drop file";
    if (drop != dropBefore_) {
      EXPECT_EQ(drop[kCarrierLostOffset], 1);
      EXPECT_EQ(drop.substr(0, kTimeLeftOffset), dropBefore_.substr(0, kTimeLeftOffset));
      EXPECT_EQ(drop.substr(kCarrierLostOffset + 1), dropBefore_.substr(kCarrierLostOffset + 1));
    }
    // What the killed shutdown left behind is not the next run's business.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(bbs_.bbsDir(), ignored)) {
      fs::path name = entry.path().filename();
      if (name != "CONFIG.1" && name != bbs_.dropFile().filename() &&
          name != bbs_.captureFile().filename()) {
        fs::remove(entry.path(), ignored);
      }
    }
    caller_.Reset();
    door_.reset();
  }
}

// Random bytes with telnet commands among them, none of the menu's keys and
// no CR, so the flood neither picks a menu entry nor ends the input field.
std::string Flood(std::size_t size, unsigned seed) {
  std::mt19937 draw(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string flood;
  flood.reserve(size);
  while (flood.size() < size) {
    char c = static_cast<char>(byte(draw));
    if (std::string_view("vVaAgG\r").find(c) != std::string_view::npos) continue;
    flood.push_back(c);
  }
  // Whatever telnet command the flood left open, this closes it.
  flood += "\xff\xf0";
  return flood;
}

TEST_F(LineFault, FloodOfRandomBytesLeavesTheDoorAnsweringWithBoundedMemory) {
  constexpr std::size_t kFloodBytes =
      5 * 1024 * 1024;  // into the menu, and as much again into the field
  // In a sanitizer build, freed memory is held back to catch late uses; that
  // is not the door's memory, so the hold-back is off here.
  extraEnv_["ASAN_OPTIONS"] = "quarantine_size_mb=0";
  StartDoor("menu");
  ASSERT_TRUE(caller_.WaitFor(kMenuText));
  long memoryBefore = StatusKib(door_->pid(), "VmRSS");

  ASSERT_TRUE(caller_.Send(Flood(kFloodBytes, 1), 300000));
  std::size_t mark = caller_.received().size();
  ASSERT_TRUE(AnswersKey("a", "colors", mark)) << "the menu no longer answers";

  ASSERT_TRUE(caller_.Send(Flood(kFloodBytes, 2), 300000));
  mark = caller_.received().size();
  ASSERT_TRUE(AnswersKey("\r", "save this", mark)) << "the field no longer answers";
  ASSERT_TRUE(caller_.Send("n"));
  ASSERT_TRUE(caller_.WaitFor(kMenuText, 30000, mark));

  // Nothing of the flood piles up in the door: the line stops reading while
  // the door is behind, and the kernel holds the rest.
  long peak = StatusKib(door_->pid(), "VmHWM");
  EXPECT_LT(peak - memoryBefore, 8 * 1024) << "KiB grown while flooded";
  EXPECT_EQ(ReadFile(bbs_.doorDir() / "vornhald.dat"), rumours_);
  caller_.Drop();
  ExpectCarrierLossEnd();
}

// A caller who toggles a telnet option without end and reads nothing asks
// for an answer every three bytes. The answers are bounded like the door's
// own output: the door's memory stays flat, and a caller who keeps the
// queue full is treated as gone.
TEST_F(LineFault, OptionToggleFloodFromACallerWhoNeverReadsEndsTheCallWithFlatMemory) {
  extraEnv_["ASAN_OPTIONS"] = "quarantine_size_mb=0";
  StartDoor("menu", 4096);
  ASSERT_TRUE(caller_.WaitFor(kMenuText));
  const long memoryBefore = StatusKib(door_->pid(), "VmRSS");

  const std::string echo("\xff\xfe\x01\xff\xfd\x01", 6);    // DONT ECHO, DO ECHO
  const std::string binary("\xff\xfc\x00\xff\xfb\x00", 6);  // WONT BINARY, WILL BINARY
  std::string toggles;
  for (int i = 0; i < 8192; ++i) toggles += i % 2 == 0 ? echo : binary;
  long peak = memoryBefore;
  for (std::size_t sent = 0; sent < (16u << 20); sent += toggles.size()) {
    if (caller_.SendWithoutReading(toggles, 20000) != RawCaller::Sent::kDone) break;
    peak = std::max(peak, StatusKib(door_->pid(), "VmHWM"));
  }
  EXPECT_LT(peak - memoryBefore, 8 * 1024) << "KiB grown while flooded";
  // For the door the caller is gone: it ends the call by itself, as for a
  // lost carrier, while the caller still holds the connection.
  ExpectCarrierLossEnd();
}

// The caller's end of a local socket pair whose buffers are small, so that a
// caller who reads nothing stalls the door after a few kilobytes; the door
// runs menu mode on the other end with a menu screen far larger than that,
// with the given options after fd:N.
class StalledCaller : public ::testing::Test {
 protected:
  void StartDoor(const std::string& lineOptions) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int small = 4096;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    fcntl(pair[0], F_SETFD, 0);  // the door's end is inherited
    callerFd_ = pair[1];

    bbs_.MakeConfig();
    bbs_.MakeDrop();
    bbs_.UseDemoDoorFiles();
    for (int i = 0; i < 1500; ++i) screen_ += std::string(70, 'x') + "\r\n";
    bbs_.WriteMenuScreen(screen_);
    ProcessOptions options = DoorOptions(bbs_, {"1", "menu"});
    options.env["DOOR_COM1"] = "fd:" + std::to_string(pair[0]) + lineOptions;
    door_ = std::make_unique<Process>(options);
    close(pair[0]);
  }
  void TearDown() override {
    if (callerFd_ >= 0) close(callerFd_);
  }

  void ExpectCarrierLossDropFile() {
    std::string drop = ReadFile(bbs_.dropFile());
    ASSERT_EQ(drop.size(), kDropFileSize);
    EXPECT_EQ(drop[kCarrierLostOffset], 1);
  }

  TestBbs bbs_;
  std::string screen_;
  int callerFd_ = -1;
  std::unique_ptr<Process> door_;
};

// The door waits on the full line byte by byte and checks its limits only
// between keys; the line, as a modem would, drops the carrier of a caller
// who has taken nothing for the stall limit, and the door ends through
// carrier loss with its drop file written.
TEST_F(StalledCaller, WhoTakesNothingForTheStallLimitHasDroppedCarrier) {
  StartDoor(",raw,stall=2");
  EXPECT_EQ(door_->Wait(60000), 0) << door_->errors();
  ExpectCarrierLossDropFile();
  // It was stalled, not done: most of the screen never went out.
  int waiting = 0;
  ioctl(callerFd_, FIONREAD, &waiting);
  EXPECT_LT(static_cast<std::size_t>(waiting), screen_.size() / 2);
}

TEST_F(StalledCaller, NeitherHangsNorSpinsTheDoorAndHangingUpEndsIt) {
  StartDoor(",raw");
  Process& door = *door_;

  // Stalled on the full line, the door waits without using a core: within
  // a minute there is a second in which it used under a tenth of one.
  bool quiet = false;
  double before = CpuSeconds(door.pid());
  for (int second = 0; second < 60 && !quiet; ++second) {
    EXPECT_FALSE(door.WaitForOutput("\x01never printed", 1000));
    double now = CpuSeconds(door.pid());
    quiet = now - before < 0.1;
    before = now;
  }
  EXPECT_TRUE(quiet) << "the stalled door kept a core busy";
  // And it was stalled, not done: most of the screen had not been sent.
  int waiting = 0;
  ioctl(callerFd_, FIONREAD, &waiting);
  EXPECT_LT(static_cast<std::size_t>(waiting), screen_.size() / 2);

  // The caller hangs up: the rest of the output goes nowhere and the door
  // ends by carrier loss.
  close(callerFd_);
  callerFd_ = -1;
  EXPECT_EQ(door.Wait(60000), 0) << door.errors();
  ExpectCarrierLossDropFile();
}

}  // namespace
}  // namespace e2e

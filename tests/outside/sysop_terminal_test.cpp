#include "outside/sysop_terminal.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/video_memory.h"

namespace {

namespace fs = std::filesystem;

// A directory of the test's own, closed to everyone else as the socket needs.
class PrivateDir {
 public:
  PrivateDir() {
    std::string pattern = (fs::temp_directory_path() / "sysop-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::chmod(path_.c_str(), 0700);
  }
  ~PrivateDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

int Connect(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Services the terminal and reads what the watcher got until it holds `text`.
bool ServeUntil(SysopTerminal& terminal, Machine& machine, int watcher, std::string& got,
                std::string_view text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    terminal.Service(machine);
    pollfd ready{watcher, POLLIN, 0};
    if (::poll(&ready, 1, 20) > 0) {
      char buffer[8192];
      ssize_t n = ::read(watcher, buffer, sizeof buffer);
      if (n <= 0) return false;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

TEST(SysopTerminalTest, WatcherSeesTheScreenAndTypesKeys) {
  PrivateDir dir;
  fs::path path = dir.path() / "node1.sock";
  std::string error;
  auto terminal = SysopTerminal::OpenSocket(path.string(), error);
  ASSERT_TRUE(terminal) << error;
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Machine machine(MachineConfig{});
  machine.video().SetCell(1, 1, 0x1E00 | 'R');
  EXPECT_FALSE(terminal->Attached());

  int watcher = Connect(path);
  ASSERT_GE(watcher, 0);
  std::string got;
  // A connection starts with the alternate screen and a whole frame.
  ASSERT_TRUE(ServeUntil(*terminal, machine, watcher, got, "\x1b[0;93;44mR"));
  EXPECT_TRUE(terminal->Attached());
  EXPECT_NE(got.find("\x1b[?1049h"), std::string::npos);

  const char keys[] = "\x1bOPx";
  ASSERT_EQ(::write(watcher, keys, sizeof keys - 1), static_cast<ssize_t>(sizeof keys - 1));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (machine.bios().KeyAvailable() == false && std::chrono::steady_clock::now() < deadline) {
    terminal->Service(machine);
  }
  ASSERT_TRUE(machine.bios().KeyAvailable());
  EXPECT_EQ(machine.bios().PopKey(), 0x3B00);  // F1
  terminal->Service(machine);
  EXPECT_EQ(machine.bios().PopKey(), 0x2D00 | 'x');

  // A change reaches the watcher as just that cell.
  got.clear();
  machine.video().SetCell(3, 2, 0x0700 | 'Z');
  ASSERT_TRUE(ServeUntil(*terminal, machine, watcher, got, "\x1b[2;3H"));
  EXPECT_EQ(got.find("R"), std::string::npos);

  // At the end the watcher gets the farewell with the last screen, and the
  // socket is gone.
  got.clear();
  terminal->GiveBack(&machine);
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(watcher, buffer, sizeof buffer)) > 0) got.append(buffer, n);
  EXPECT_NE(got.find("\x1b[?1049lR\r\n  Z\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  ::close(watcher);
}

// Keys typed by a watcher until the PC's keyboard buffer has `count`, or
// until a while has passed; the keys taken.
std::vector<std::uint16_t> KeysTyped(SysopTerminal& terminal, Machine& machine, int watcher,
                                     std::string_view keys, std::size_t count) {
  EXPECT_EQ(::write(watcher, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  std::vector<std::uint16_t> taken;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (taken.size() < count || std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(5)) break;
    terminal.Service(machine);
    while (machine.bios().KeyAvailable()) taken.push_back(machine.bios().PopKey());
    if (taken.size() >= count && count > 0) break;
  }
  return taken;
}

// Several watchers see the screen at once; one at a time has the keyboard.
TEST(SysopTerminalTest, WatchersShareTheScreenAndPassTheKeyboard) {
  PrivateDir dir;
  fs::path path = dir.path() / "w.sock";
  std::string error;
  auto terminal = SysopTerminal::OpenSocket(path.string(), error);
  ASSERT_TRUE(terminal) << error;
  Machine machine(MachineConfig{});
  machine.video().SetCell(1, 1, 0x0700 | 'A');

  // A sysop at a terminal: its size report takes the keyboard.
  int sysop = Connect(path);
  const std::string size = "\x1b[8;30;100t";
  ASSERT_EQ(::write(sysop, size.data(), size.size()), static_cast<ssize_t>(size.size()));
  std::string sysopSaw;
  ASSERT_TRUE(ServeUntil(*terminal, machine, sysop, sysopSaw, "A"));
  EXPECT_TRUE(terminal->KeyboardTaken());

  // A viewer says first that it only watches; it gets the whole screen.
  int viewer = Connect(path);
  const std::string watchOnly = "\x1b[>0k\x1b[8;25;80t";
  ASSERT_EQ(::write(viewer, watchOnly.data(), watchOnly.size()),
            static_cast<ssize_t>(watchOnly.size()));
  std::string viewerSaw;
  ASSERT_TRUE(ServeUntil(*terminal, machine, viewer, viewerSaw, "\x1b[?1049h"));
  ASSERT_TRUE(ServeUntil(*terminal, machine, viewer, viewerSaw, "A"));
  EXPECT_EQ(terminal->Watchers(), 2u);

  // Both see a change; only the keyboard's keys reach the PC.
  machine.video().SetCell(5, 1, 0x0700 | 'Q');
  ASSERT_TRUE(ServeUntil(*terminal, machine, sysop, sysopSaw, "Q"));
  ASSERT_TRUE(ServeUntil(*terminal, machine, viewer, viewerSaw, "Q"));
  EXPECT_EQ(KeysTyped(*terminal, machine, viewer, "v", 0), std::vector<std::uint16_t>{});
  EXPECT_EQ(KeysTyped(*terminal, machine, sysop, "s", 1), std::vector<std::uint16_t>{0x1F73});

  // The viewer takes the keyboard (with a key in the same write): from then
  // on its keys count and the sysop's do not, until it gives it up.
  EXPECT_EQ(KeysTyped(*terminal, machine, viewer, "\x1b[>1kv", 1),
            std::vector<std::uint16_t>{0x2F76});
  EXPECT_EQ(KeysTyped(*terminal, machine, sysop, "s", 0), std::vector<std::uint16_t>{});
  EXPECT_EQ(KeysTyped(*terminal, machine, viewer, "w\x1b[>0kv", 1),
            std::vector<std::uint16_t>{0x1177});
  EXPECT_FALSE(terminal->KeyboardTaken());

  // The keyboard's holder leaving takes nothing from the others.
  ::close(viewer);
  for (int i = 0; i < 100 && terminal->Watchers() > 1; ++i) terminal->Service(machine);
  EXPECT_EQ(terminal->Watchers(), 1u);
  machine.video().SetCell(6, 1, 0x0700 | 'Z');
  EXPECT_TRUE(ServeUntil(*terminal, machine, sysop, sysopSaw, "Z"));
  ::close(sysop);
}

TEST(SysopTerminalTest, OneWatcherTooManyIsToldAndClosed) {
  PrivateDir dir;
  fs::path path = dir.path() / "w.sock";
  std::string error;
  auto terminal = SysopTerminal::OpenSocket(path.string(), error);
  ASSERT_TRUE(terminal) << error;
  Machine machine(MachineConfig{});
  std::vector<int> watchers;
  for (std::size_t i = 0; i < SysopTerminal::kMaxWatchers; ++i) {
    watchers.push_back(Connect(path));
    for (int tries = 0; tries < 100 && terminal->Watchers() <= i; ++tries) {
      terminal->Service(machine);
    }
  }
  ASSERT_EQ(terminal->Watchers(), SysopTerminal::kMaxWatchers);
  int extra = Connect(path);
  std::string refused;
  EXPECT_TRUE(ServeUntil(*terminal, machine, extra, refused, "watchers already"));
  EXPECT_EQ(terminal->Watchers(), SysopTerminal::kMaxWatchers);
  ::close(extra);
  for (int fd : watchers) ::close(fd);
}

TEST(SysopTerminalTest, WatcherLeavingDetachesAndANewOneCanCome) {
  PrivateDir dir;
  fs::path path = dir.path() / "w.sock";
  std::string error;
  auto terminal = SysopTerminal::OpenSocket(path.string(), error);
  ASSERT_TRUE(terminal) << error;
  Machine machine(MachineConfig{});
  machine.video().SetCell(1, 1, 0x0700 | 'A');

  int first = Connect(path);
  std::string got;
  ASSERT_TRUE(ServeUntil(*terminal, machine, first, got, "A"));
  ::close(first);
  for (int i = 0; i < 100 && terminal->Attached(); ++i) terminal->Service(machine);
  EXPECT_FALSE(terminal->Attached());

  int again = Connect(path);
  got.clear();
  ASSERT_TRUE(ServeUntil(*terminal, machine, again, got, "A"));
  ::close(again);
}

// A watcher tells its window size: too small gets the notice and no frame
// (the first frame waits for the size), a large enough one the screen.
TEST(SysopTerminalTest, WatcherWindowSizeGivesTheNoticeOrTheScreen) {
  PrivateDir dir;
  fs::path path = dir.path() / "w.sock";
  std::string error;
  auto terminal = SysopTerminal::OpenSocket(path.string(), error);
  ASSERT_TRUE(terminal) << error;
  Machine machine(MachineConfig{});
  machine.video().SetCell(1, 1, 0x0700 | 'A');

  int watcher = Connect(path);
  ASSERT_GE(watcher, 0);
  const std::string small = "\x1b[8;20;70t";
  ASSERT_EQ(::write(watcher, small.data(), small.size()), static_cast<ssize_t>(small.size()));
  std::string got;
  ASSERT_TRUE(ServeUntil(*terminal, machine, watcher, got, "This one is 70 x 20"));
  EXPECT_EQ(got.find("A"), std::string::npos);
  EXPECT_FALSE(machine.bios().KeyAvailable());

  got.clear();
  const std::string large = "\x1b[8;30;100t";
  ASSERT_EQ(::write(watcher, large.data(), large.size()), static_cast<ssize_t>(large.size()));
  EXPECT_TRUE(ServeUntil(*terminal, machine, watcher, got, "A"));
  ::close(watcher);
}

TEST(SysopTerminalTest, UnsafeOrBusySocketPathsAreRefused) {
  PrivateDir dir;
  std::string error;

  fs::path open = dir.path() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  EXPECT_FALSE(SysopTerminal::OpenSocket((open / "s").string(), error));
  EXPECT_NE(error.find("closed to others"), std::string::npos) << error;

  fs::path file = dir.path() / "file";
  std::ofstream(file) << "keep me";
  EXPECT_FALSE(SysopTerminal::OpenSocket(file.string(), error));
  EXPECT_TRUE(fs::exists(file));

  fs::path link = dir.path() / "link";
  fs::create_symlink(dir.path() / "elsewhere.sock", link);
  EXPECT_FALSE(SysopTerminal::OpenSocket(link.string(), error));

  // A live door's socket is not taken over; a stale one of ours is reused.
  fs::path path = dir.path() / "node.sock";
  auto live = SysopTerminal::OpenSocket(path.string(), error);
  ASSERT_TRUE(live) << error;
  EXPECT_FALSE(SysopTerminal::OpenSocket(path.string(), error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  live.reset();

  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);  // bound, never listening: what a crashed door leaves
  EXPECT_TRUE(SysopTerminal::OpenSocket(path.string(), error)) << error;
}

}  // namespace

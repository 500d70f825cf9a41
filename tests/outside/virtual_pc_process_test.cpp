// Whole-process tests of the host side's console: the small programs of
// tests/outside/programs run on a pseudo-terminal as the sysop sees them, or
// headless with pipes.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The limit for one WaitFor or Wait call; each call starts its own deadline, so a test with
// several waits can take longer in all.
constexpr int kWaitMs = 10000;

std::string Program(const std::string& name) {
  return std::string(RUMOURS_BIN_DIR) + "/" + name;
}

// A program on the virtual PC as a child process: on a pseudo-terminal that
// is its controlling terminal (stdin, stdout and stderr), or with standard
// input from /dev/null and standard error read through a pipe.
class Child {
 public:
  // The argument and environment arrays are built before the fork, so that the child has little
  // more to do than set up its descriptors and call execve. If the terminal or the pipe can't be
  // made, the failure is recorded and pid_ stays -1, which keeps the destructor from killing
  // anything.
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
        bool onTerminal, int columns = 100, int rows = 30) {
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    envText.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> argv, envp;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Pointers are taken once envText is complete: a later push_back could move the strings and
    // leave envp dangling.
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);

    int errPipe[2] = {-1, -1};
    if (onTerminal) {
      winsize size{};
      size.ws_col = static_cast<unsigned short>(columns);
      size.ws_row = static_cast<unsigned short>(rows);
      if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return;
      }
      ::fcntl(master_, F_SETFD, FD_CLOEXEC);
      ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    } else if (::pipe2(errPipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      if (onTerminal) {
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        // The copies made by dup2 don't inherit close-on-exec, so descriptors 0 to 2 survive
        // execve while the original master and slave are closed by it.
        for (int fd = 0; fd <= 2; ++fd) ::dup2(slave_, fd);
      } else {
        // No controlling terminal either, so /dev/tty is not there.
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(errPipe[1], 2);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    // The parent must give up its write end, or the pipe would not report its end after the child
    // has gone. On a terminal the parent keeps the slave open instead, so that Settings still
    // works once the child has exited.
    if (!onTerminal) {
      ::close(errPipe[1]);
      // From here the pipe's read end stands in for the terminal master, so Read, WaitFor and the
      // destructor serve both modes. There is no slave in this mode.
      master_ = errPipe[0];
    }
  }

  ~Child() {
    // An exitCode_ of -2 means the child has not been reaped. After a successful Wait the process
    // number may belong to another process and must not be signalled; after a timed-out Wait the
    // child is still there and is killed here.
    if (pid_ > 0 && exitCode_ == -2) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  // The terminal's settings as the slave side has them now.
  termios Settings() const {
    termios settings{};
    ::tcgetattr(slave_, &settings);
    return settings;
  }
  void Resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &size);  // the kernel tells the child with SIGWINCH
  }
  void Type(std::string_view bytes) {
    [[maybe_unused]] ssize_t ignored = ::write(master_, bytes.data(), bytes.size());
  }
  void Signal(int number) { ::kill(pid_, number); }

  // Reads until the output holds `text` after `from`; false at the time-out.
  bool WaitFor(std::string_view text, std::size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // The search covers all output from `from` on after each read, so a text that arrives split
    // over two reads is still found.
    while (output_.find(text, from) == std::string::npos) {
      if (!Read(deadline)) return false;
    }
    return true;
  }
  // Waits for the end: the exit code, or 128 + a signal, -1 after the time-out.
  int Wait() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Output is read between the checks for the end, because a child that fills the terminal's or
    // the pipe's buffer would block in its write and not get to exit.
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // A program killed by a signal and one that exits with 128 + the signal itself give the
        // same number here, for example 143 for SIGTERM (15).
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // What the child wrote just before its end may still be buffered, so this drains it until
        // 50 ms pass without data or the stream ends.
        while (Read(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
        }
        return exitCode_;
      }
      Read(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    }
    return -1;
  }
  const std::string& output() const { return output_; }

 private:
  // Appends at most one buffer of output. False covers a passed deadline, no data in time, the end
  // of the stream and an error alike, so callers can't tell these apart.
  bool Read(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1, slave_ = -1;
  int exitCode_ = -2;
  std::string output_;
};

// Compares the four flag words and the control characters, field by field so that a failure shows
// which group was not restored.
void ExpectSameSettings(const termios& before, const termios& after) {
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
  EXPECT_EQ(std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc), 0);
}

constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";

const std::map<std::string, std::string> kOnTty = {{"DOOR_CONSOLE", "tty"}};

TEST(VirtualPcProcessTest, SysopKeysReachTheProgramAndTheTerminalIsGivenBack) {
  Child child({Program("sysop_keys")}, kOnTty, true);
  termios before = child.Settings();
  ASSERT_TRUE(child.WaitFor("sysop_keys: ready"));
  EXPECT_NE(child.output().find("\x1b[?1049h"), std::string::npos);

  // F1, Alt-X, Up, then a lone ESC that only the time-out makes a key.
  child.Type("\x1bOP");
  ASSERT_TRUE(child.WaitFor("key 00 3B"));
  child.Type("\x1bx");
  ASSERT_TRUE(child.WaitFor("key 00 2D"));
  child.Type("\x1b[A");
  ASSERT_TRUE(child.WaitFor("key 00 48"));
  child.Type("\x1b");
  ASSERT_TRUE(child.WaitFor("key 1B 00"));
  child.Type("q");
  EXPECT_EQ(child.Wait(), 0);

  // The alternate screen is left, and the last screen stays readable below.
  std::size_t left = child.output().rfind(kLeaveAlternateScreen);
  // Looking from the last leave sequence on separates what stays on the normal screen from what
  // was drawn on the alternate one, where the same text also appears.
  ASSERT_NE(left, std::string::npos);
  std::string after = child.output().substr(left);
  EXPECT_NE(after.find("sysop_keys: ready\r\nkey 00 3B\r\n"), std::string::npos);
  EXPECT_NE(after.find("sysop_keys: done\r\n"), std::string::npos);
  ExpectSameSettings(before, child.Settings());
}

TEST(VirtualPcProcessTest, TerminatingSignalsEndThroughTheExitChainAndGiveTheTerminalBack) {
  for (int number : {SIGTERM, SIGINT}) {
    Child child({Program("sysop_keys")}, kOnTty, true);
    termios before = child.Settings();
    ASSERT_TRUE(child.WaitFor("sysop_keys: ready"));
    child.Signal(number);
    // The status must be 128 + the signal, 143 for SIGTERM and 130 for SIGINT. As Wait gives that
    // for a plain kill too, the checks after it are what show that the terminal was restored.
    EXPECT_EQ(child.Wait(), 128 + number) << "signal " << number;
    EXPECT_NE(child.output().find(kLeaveAlternateScreen), std::string::npos);
    ExpectSameSettings(before, child.Settings());
  }
}

TEST(VirtualPcProcessTest, RunTimeErrorStopLeavesItsLineReadableOnTheTerminal) {
  Child child({Program("sysop_keys"), "stop"}, kOnTty, true);
  termios before = child.Settings();
  EXPECT_EQ(child.Wait(), 2);
  std::size_t left = child.output().rfind(kLeaveAlternateScreen);
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(child.output().find("Runtime error 2: File not found (NOFILE.DAT)", left),
            std::string::npos);
  ExpectSameSettings(before, child.Settings());
}

TEST(VirtualPcProcessTest, TooSmallTerminalShowsANoticeUntilItIsEnlarged) {
  Child child({Program("sysop_keys")}, kOnTty, true, 60, 20);
  ASSERT_TRUE(child.WaitFor("at least 80 x 25"));
  EXPECT_TRUE(child.WaitFor("60 x 20"));
  // Both later waits search from here, so they match what is drawn after the notice and not
  // something already received.
  std::size_t noticeEnd = child.output().size();
  // Keys still reach the program meanwhile.
  child.Type("a");
  child.Resize(100, 30);
  ASSERT_TRUE(child.WaitFor("sysop_keys: ready", noticeEnd));
  // The 'a' (61h) typed while the notice was up has to show once the screen is drawn.
  EXPECT_TRUE(child.WaitFor("key 61 00", noticeEnd));
  child.Type("q");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(VirtualPcProcessTest, HeadlessEndTextGoesToStandardErrorAsUtf8) {
  // With onTerminal false the child's standard output is /dev/null, so what is compared here came
  // through standard error alone.
  Child child({Program("sysop_keys"), "stop"}, {{"DOOR_CONSOLE", "none"}}, false);
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_EQ(child.output(),
            "\u25A0 stopping on purpose\r\n"
            "Runtime error 2: File not found (NOFILE.DAT)\r\n");
}

TEST(VirtualPcProcessTest, UnusableWiringIsOneLineNamingTheVariable) {
  struct Case {
    const char* name;
    const char* value;
    const char* message;
  } cases[] = {
      {"DOOR_CONSOLE", "sideways", "DOOR_CONSOLE: "},
      {"DOOR_CONSOLE", "tty", "DOOR_CONSOLE: there is no terminal to use\n"},
      {"DOOR_CONSOLE", "socket:/nonexistent/door.sock", "DOOR_CONSOLE: the directory "},
      {"DOOR_COM1", "tty:/nonexistent/ttyS9", "DOOR_COM1: "},
  };
  // The child has no controlling terminal here, which is why even the well-formed value "tty" must
  // be refused.
  for (const Case& c : cases) {
    Child child({Program("echo_line")}, {{c.name, c.value}}, false);
    EXPECT_EQ(child.Wait(), 2) << c.value;
    // rfind from position 0 can match at the start only, so this tests that the output begins with
    // the message.
    EXPECT_EQ(child.output().rfind(c.message, 0), 0u) << child.output();
    // The first line end must also be the last character, which rules out a second line and a
    // missing line end.
    EXPECT_EQ(child.output().find('\n'), child.output().size() - 1) << child.output();
  }
}

}  // namespace

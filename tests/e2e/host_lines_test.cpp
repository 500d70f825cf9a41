// The caller transports of a whole program: the host's echo program runs with
// COM1 wired to a telnet listener, a handed-over socket and standard input
// and output, and a caller of the suite's own talks to it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "e2e/door_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(10);

std::string Cmd(unsigned char verb, unsigned char option) {
  return std::string{'\xFF', static_cast<char>(verb), static_cast<char>(option)};
}

e2e::ProcessOptions EchoWiredTo(const std::string& com1) {
  e2e::ProcessOptions options;
  options.args = {e2e::BinPath("echo_line").string()};
  options.env = {{"DOOR_COM1", com1}, {"DOOR_CONSOLE", "none"}};
  return options;
}

// Reads `fd` until `count` bytes have come or it ends; false for a time-out.
bool ReadFd(int fd, std::string& into, std::size_t count) {
  const auto deadline = Clock::now() + kDeadline;
  while (into.size() < count) {
    if (Clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return true;
    into.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

TEST(HostLinesTest, ListenNegotiatesEchoesAndEndsWhenTheCallerLeaves) {
  const std::uint16_t port = e2e::FreePort();
  e2e::Process door(EchoWiredTo("listen:127.0.0.1:" + std::to_string(port)));
  e2e::TelnetClient caller;
  ASSERT_TRUE(caller.Connect(port));
  caller.Send("k\xFF");  // the client doubles FFh; the door must undouble it
  ASSERT_TRUE(caller.WaitFor("k\xFF")) << caller.received();

  const std::vector<std::string> offer = {
      Cmd(251, 1), Cmd(251, 3), Cmd(251, 0),  // WILL ECHO, SUPPRESS-GO-AHEAD, BINARY
      Cmd(253, 3), Cmd(253, 0),               // DO SUPPRESS-GO-AHEAD, BINARY
  };
  ASSERT_GE(caller.commands().size(), offer.size());
  EXPECT_EQ(
      std::vector<std::string>(caller.commands().begin(), caller.commands().begin() + offer.size()),
      offer);
  // The client agreed to everything: nothing more was asked.
  EXPECT_EQ(caller.commands().size(), offer.size());

  caller.Close();
  ASSERT_TRUE(door.WaitForOutput("carrier lost on COM1")) << door.output() << door.errors();
  EXPECT_EQ(door.Wait(), 0);
}

TEST(HostLinesTest, ListenWithUtf8GivesTheCallerUnicode) {
  const std::uint16_t port = e2e::FreePort();
  e2e::Process door(EchoWiredTo("listen:127.0.0.1:" + std::to_string(port) + ",utf8"));
  e2e::TelnetClient caller;
  ASSERT_TRUE(caller.Connect(port));
  // "é" reaches the UART as 82h and "■" as FEh; echoed, they come back as
  // the same characters.
  caller.Send("\xC3\xA9\xE2\x96\xA0!");
  EXPECT_TRUE(caller.WaitFor("\xC3\xA9\xE2\x96\xA0!")) << caller.received();
  caller.Close();
  EXPECT_EQ(door.Wait(), 0);
}

TEST(HostLinesTest, HandedOverSocketCarriesBytesBothWays) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);  // the caller's end; only pair[1] goes to the door
  e2e::Process door(EchoWiredTo("fd:" + std::to_string(pair[1])));
  close(pair[1]);
  // The host negotiated already: the door sends no offer, only the echo.
  ASSERT_EQ(write(pair[0], "hi\xFF\xFF", 4), 4);
  std::string echoed;
  ASSERT_TRUE(ReadFd(pair[0], echoed, 4));
  EXPECT_EQ(echoed, "hi\xFF\xFF");
  close(pair[0]);
  EXPECT_TRUE(door.WaitForOutput("carrier lost on COM1")) << door.errors();
  EXPECT_EQ(door.Wait(), 0);
}

// Process gives a child /dev/null as standard input, so this test starts
// the echo program on pipes of its own.
TEST(HostLinesTest, StdioCarriesRawBytesBothWaysAndEndOfInputIsCarrierLoss) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const std::string program = e2e::BinPath("echo_line").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int fd : {in[0], in[1], out[0], out[1], null}) close(fd);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* envp[] = {const_cast<char*>("DOOR_COM1=stdio"), const_cast<char*>("DOOR_CONSOLE=none"),
                    nullptr};
    execve(argv[0], argv, envp);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  ASSERT_EQ(write(in[1], "ab\xFF\r\n", 5), 5);
  std::string echoed;
  ASSERT_TRUE(ReadFd(out[0], echoed, 5));
  EXPECT_EQ(echoed, "ab\xFF\r\n");  // raw: nothing doubled, nothing else on stdout

  close(in[1]);  // end of input: the program sees the carrier drop and ends
  std::string rest;
  EXPECT_TRUE(ReadFd(out[0], rest, SIZE_MAX));
  EXPECT_EQ(rest, "");
  int status = -1;
  const auto deadline = Clock::now() + kDeadline;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the program did not end at the end of its input";
    }
    poll(nullptr, 0, 20);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(out[0]);
}

}  // namespace

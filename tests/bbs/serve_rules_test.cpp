// serve and the settings' address rules and calls-per-minute limit: a caller
// turned away gets its line and no process, and the log a line of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bbs/serve_fixture.h"
#include "bbs/transports/admission.h"
#include "bbs/transports/web_transport.h"

namespace doorhost_test {
namespace {

namespace fs = std::filesystem;
using e2e::TelnetClient;

// A connection to the loopback's `port` from the address `from`.
int ConnectFrom(std::uint16_t port, const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from, &source.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What arrives until the far end closes, and whether it did within the time.
struct Reading {
  std::string text;
  bool closed = false;
};

Reading ReadUntilClosed(int fd, int timeoutMs = 10000) {
  Reading reading;
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 50) <= 0) continue;
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      reading.closed = true;
      break;
    }
    reading.text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return reading;
}

class ServeRules : public ServeFixture {
 protected:
  fs::path etcDir() const { return dir_.path() / "etc"; }
  // The settings file (and, when given, address.rules beside it).
  std::vector<std::string> Settings(const std::string& settings, const std::string& rules = "") {
    fs::create_directories(etcDir());
    e2e::WriteFile(etcDir() / "doorhost.conf", settings);
    if (!rules.empty()) e2e::WriteFile(etcDir() / "address.rules", rules);
    return {"--settings", (etcDir() / "doorhost.conf").string()};
  }
};

TEST_F(ServeRules, ADeniedAddressGetsOneLineAndNoProcessOthersLogIn) {
  fs::create_directories(etcDir() / "lists");
  e2e::WriteFile(etcDir() / "lists" / "board.rules",
                 "# nobody from .2\ndeny 127.0.0.2   # a test caller\nallow all\n");
  StartServe(Settings("addressRules = lists/board.rules\n"));
  EXPECT_TRUE(ServerSays("2 address rules from " + (etcDir() / "lists" / "board.rules").string()));

  Reading denied = ReadUntilClosed(ConnectFrom(port_, "127.0.0.2"));
  EXPECT_TRUE(denied.closed);
  EXPECT_EQ(denied.text, kDeniedAddressLine);
  EXPECT_EQ(CallProcesses(), 0);
  ASSERT_TRUE(
      ServerSays(" node=- name=\"\" from=127.0.0.2 runs=0 door=none end=denied used=0s "
                 "via=telnet started="))
      << server_->output();

  TelnetClient ann;
  LogIn(ann, "Ann");
  EXPECT_EQ(Drop(1).UserName(), "Ann");

  // The filter the manual gives for fail2ban finds the address in the line,
  // which fail2ban matches with its leading time cut out.
  std::string output = server_->output();
  std::size_t start = output.rfind('\n', output.find("end=denied"));
  std::string line = output.substr(start == std::string::npos ? 0 : start + 1);
  line = line.substr(line.find(' '));
  line = line.substr(0, line.find('\n'));
  std::smatch found;
  ASSERT_TRUE(std::regex_search(
      line, found,
      std::regex(
          R"(^\s*node=- name="" from=(\S+) runs=0 door=none end=(?:denied|too-many-calls) used=)")))
      << line;
  EXPECT_EQ(found[1], "127.0.0.2");
}

// The limit counts each address's calls; the one over it is told, closed
// and logged, and another address is still taken.
TEST_F(ServeRules, TheCallOverTheLimitInAMinuteIsTurnedAway) {
  StartServe(Settings("callsPerAddressPerMinute = 2\n"));
  for (int call = 0; call < 2; ++call) {
    int fd = ConnectFrom(port_, "127.0.0.3");
    ASSERT_GE(fd, 0);
    pollfd in{fd, POLLIN, 0};
    ASSERT_EQ(poll(&in, 1, 10000), 1) << "call " << call;  // the greeting
    close(fd);
  }
  Reading third = ReadUntilClosed(ConnectFrom(port_, "127.0.0.3"));
  EXPECT_TRUE(third.closed);
  EXPECT_EQ(third.text, kTooManyCallsLine);
  EXPECT_TRUE(ServerSays(" node=- name=\"\" from=127.0.0.3 runs=0 door=none end=too-many-calls"))
      << server_->output();

  TelnetClient bob;
  LogIn(bob, "Bob");
  EXPECT_EQ(Drop(1).UserName(), "Bob");
}

// A rules file with a mistake stops serve before it listens, naming the
// file and the line; address.rules beside the settings is read unasked.
TEST_F(ServeRules, ABadRulesFileStopsServeWithTheLineNamed) {
  MakeFiles();
  std::vector<std::string> extra = Settings("pageLength = 30\n", "allow ::1\ndeny 10.0.0.0/33\n");
  e2e::Process serve(ServeOptions(extra));
  EXPECT_EQ(serve.Wait(), 2);
  EXPECT_NE(serve.errors().find((etcDir() / "address.rules").string() + " line 2: "),
            std::string::npos)
      << serve.errors();
  EXPECT_EQ(serve.output().find("listening on"), std::string::npos);
}

// A browser from a denied address gets an HTTP answer that says so.
TEST_F(ServeRules, ABrowserFromADeniedAddressGetsForbidden) {
  if (!XtermBuiltIn()) GTEST_SKIP() << "serve --web needs xterm.js built in";
  std::uint16_t web = e2e::FreePort();
  std::vector<std::string> extra = Settings("", "deny 127.0.0.2\n");
  extra.insert(extra.end(), {"--web", std::to_string(web)});
  StartServe(extra);

  int page = ConnectFrom(web, "127.0.0.2");
  ASSERT_GE(page, 0);
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(page, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  Reading answer = ReadUntilClosed(page);
  EXPECT_TRUE(answer.closed);
  EXPECT_TRUE(answer.text.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer.text;
  EXPECT_TRUE(answer.text.ends_with(std::string("\r\n\r\n") + kDeniedAddressLine)) << answer.text;
  EXPECT_EQ(CallProcesses(), 0);
  EXPECT_TRUE(ServerSays("from=127.0.0.2 runs=0 door=none end=denied used=0s via=web"))
      << server_->output();
}

}  // namespace
}  // namespace doorhost_test

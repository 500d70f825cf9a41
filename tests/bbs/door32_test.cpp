// doorhost door32 and doorhost stdio as whole programs: a door run for a
// caller that another BBS package has on its line.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "bbs/serve_fixture.h"

namespace doorhost_test {
namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::WriteFile;

// Gives each test a directory of its own, with one part for the host's node records and one for
// the door's files, so that node numbers used in one test never meet those of another.
class Door32 : public ::testing::Test {
 protected:
  // The door gets copies of the demo files, so whatever it writes stays out of the source tree.
  void SetUp() override {
    fs::create_directory(bbsDir());
    fs::create_directory(doorDir());
    for (const char* name : {"vornhald.dat", "vornhald.cnf", "vornhald.pcb"}) {
      fs::copy_file(e2e::SourcePath(std::string("demo/door/") + name), doorDir() / name);
    }
  }
  fs::path bbsDir() const { return dir_.path() / "bbs"; }
  fs::path doorDir() const { return dir_.path() / "door"; }
  fs::path door32File() const { return dir_.path() / "DOOR32.SYS"; }

  e2e::ProcessOptions Options(const std::vector<std::string>& command) const {
    e2e::ProcessOptions options;
    options.args = {e2e::BinPath("doorhost").string()};
    options.args.insert(options.args.end(), command.begin(), command.end());
    options.args.insert(options.args.end(),
                        {"--bbs", bbsDir().string(), "--work", doorDir().string(), "--door",
                         e2e::BinPath("rumours").string()});
    return options;
  }

  // Reads the record that doorhost wrote for a node. The copy stops at the shorter of the file and
  // the record, so a file of another length cannot run past either.
  DropFileRecord Drop(int node) const {
    DropFileRecord drop;
    std::string bytes = ReadFile(bbsDir() / ("KVDOOR." + std::to_string(node)));
    std::copy_n(bytes.begin(), std::min(bytes.size(), sizeof drop.bytes), drop.bytes);
    return drop;
  }

  e2e::TempDir dir_;
};

// Reads from a socket until the text has come or the time-out passes.
bool ReadUntil(int fd, std::string& received, const std::string& text, int timeoutMs = 15000) {
  // The deadline is fixed once, so bytes that trickle in do not extend the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The search goes over all that has been received, because the text may be split between two
  // reads. If it is there already, nothing is read.
  while (received.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the top, where the time left decides whether
    // to go on.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    // At 0 the other end has closed and nothing more can come, so there is no point in waiting out
    // the deadline.
    if (n <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

TEST_F(Door32, TelnetHandleRunsTheDoorOnIt) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);  // inherited by doorhost
  WriteFile(door32File(), "2\r\n" + std::to_string(pair[1]) +
                              "\r\n38400\r\nOther BBS 2.1\r\n7\r\nAnn Caller\r\nannie\r\n50\r\n"
                              "45\r\n1\r\n4\r\n");
  e2e::Process host(Options({"door32", door32File().string()}));
  // With this copy left open, the read on the other end would see no end of file if doorhost died,
  // and would wait for the full time-out.
  close(pair[1]);
  std::string received;
  ASSERT_TRUE(ReadUntil(pair[0], received, kDoorMenu)) << received << host.errors();
  DropFileRecord drop = Drop(4);
  EXPECT_EQ(drop.UserName(), "Ann Caller");
  EXPECT_EQ(drop.TimeLeftSeconds(), 45 * 60);
  EXPECT_EQ(drop.SecurityLevel(), 50);
  EXPECT_EQ(drop.Graphics(), "ANS");
  EXPECT_EQ(drop.LocalMode(), 0);
  EXPECT_TRUE(fs::exists(bbsDir() / "CONFIG.4"));

  // This key makes the door leave. The socket stays open until the host has ended, so the end is
  // not that of a lost caller.
  ASSERT_EQ(write(pair[0], "G", 1), 1);
  EXPECT_EQ(host.Wait(), 0) << host.errors();
  close(pair[0]);
}

TEST_F(Door32, CommTypeZeroIsALocalSessionOnTheSysopsTerminal) {
  WriteFile(door32File(), "0\n0\n0\nOther BBS\n1\nSysop Sam\n\n255\n30\n1\n2\n");
  e2e::ProcessOptions options = Options({"door32", door32File().string()});
  // The session needs a terminal to run on, and the test reads and types through it.
  options.pty = true;
  e2e::Process host(options);
  ASSERT_TRUE(host.WaitForOutput(kDoorMenu)) << host.output();
  EXPECT_NE(Drop(2).LocalMode(), 0);
  host.Type("G");
  EXPECT_EQ(host.Wait(), 0) << host.output();
}

TEST_F(Door32, AMalformedFileIsOneLineNamingTheLineAndExitCode2) {
  WriteFile(door32File(), "2\n5\n38400\nOther BBS\n1\nAnn\nann\n10\nlots\n1\n3\n");
  e2e::Process host(Options({"door32", door32File().string()}));
  EXPECT_EQ(host.Wait(), 2);
  EXPECT_EQ(host.errors(), "doorhost door32: " + door32File().string() +
                               " line 9 (minutes left): \"lots\" is not a number\n");
  EXPECT_FALSE(fs::exists(bbsDir() / "KVDOOR.3"));

  // A handle that this process does not have is named as line 2.
  WriteFile(door32File(), "2\n900\n38400\nOther BBS\n1\nAnn\nann\n10\n5\n1\n3\n");
  e2e::Process again(Options({"door32", door32File().string()}));
  EXPECT_EQ(again.Wait(), 2);
  EXPECT_NE(again.errors().find("line 2 (comm handle): descriptor 900 is not open"),
            std::string::npos)
      << again.errors();
}

TEST_F(Door32, StdioRunsTheDoorOnStandardInputAndOutput) {
  // Standard input is /dev/null: the caller is gone at once, and the door
  // ends its session with the carrier lost.
  e2e::Process host(Options({"stdio", "--node", "6", "--name", "Pipe Caller", "--minutes", "9"}));
  // A lost caller is an ordinary end for the host, so the exit code is 0 and only the flag in the
  // record tells of it.
  EXPECT_EQ(host.Wait(), 0) << host.errors();
  DropFileRecord drop = Drop(6);
  EXPECT_EQ(drop.UserName(), "Pipe Caller");
  EXPECT_NE(drop.CarrierLostFlag(), 0);
  // At most, not exactly, nine minutes: the record is read after the door has ended.
  EXPECT_LE(drop.TimeLeftSeconds(), 9 * 60);

  e2e::Process missing(Options({"stdio", "--node", "6"}));
  EXPECT_EQ(missing.Wait(), 2);
  EXPECT_NE(missing.errors().find("--name"), std::string::npos);
}

}  // namespace
}  // namespace doorhost_test

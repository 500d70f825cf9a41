#pragma once

// A doorhost serve of the test's own: a BBS directory, the door's files,
// a runtime directory, and callers who log in over telnet.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/door_process.h"
#include "formats/node_records.h"

namespace doorhost_test {

// One process as /proc/PID/stat gives it: its pid, its parent, its state
// letter ("Z" for one that has ended and waits to be reaped).
struct ProcessStat {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string state;
  std::string name;  // the command's name (comm)
};
// Every process of this machine's that could be read.
std::vector<ProcessStat> AllProcesses();

inline constexpr const char* kDoorMenu = "Add a rumour of your own";
inline constexpr const char* kHostMenu = "Your choice: ";

class ServeFixture : public ::testing::Test {
 protected:
  std::filesystem::path bbsDir() const { return dir_.path() / "bbs"; }
  std::filesystem::path doorDir() const { return dir_.path() / "door"; }
  std::filesystem::path runtimeDir() const { return dir_.path() / "run"; }

  // The directories, and the door's files: the demo's, with `rumours` as
  // the rumour file.
  void MakeFiles(const std::string& rumours = "@X0BThe well is dry.\r\n");
  // serve on a free port with the test's directories and the extra options;
  // without the runtime directory when `ownRuntime` is false.
  e2e::ProcessOptions ServeOptions(const std::vector<std::string>& extra, bool ownRuntime = true);
  // Makes the files and starts serve, waiting until it listens.
  void StartServe(const std::vector<std::string>& extra = {},
                  const std::string& rumours = "@X0BThe well is dry.\r\n");
  // Connects, gives the name and answers the cursor request (an ANSI
  // terminal), then waits for the door's menu.
  void LogIn(e2e::TelnetClient& caller, const std::string& name);
  // Connects and gives the name only.
  void Connect(e2e::TelnetClient& caller, const std::string& name);
  // Answers the terminal probes after the name as an ANSI terminal with a
  // screen of `columns` by `rows` does (one column for U+25A0 when asked).
  void AnswerProbes(e2e::TelnetClient& caller, int columns = 80, int rows = 25);

  // The call processes that serve has running; with `ended`, those that
  // ended and have not been reaped yet.
  std::vector<pid_t> CallPids(bool ended = false) const;
  int CallProcesses() const { return static_cast<int>(CallPids().size()); }
  // Waits until serve has no more than `count` call processes.
  bool WaitForCallProcesses(int count, int timeoutMs = 20000) const;

  DropFileRecord Drop(int node) const;
  std::string Rumours() const;
  // Waits for a text in the server's standard output or error.
  bool ServerSays(const std::string& text, int timeoutMs = 20000) {
    return server_->WaitForOutput(text, timeoutMs);
  }

  e2e::TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<e2e::Process> server_;
};

}  // namespace doorhost_test

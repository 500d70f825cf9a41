#pragma once

// Whole-program test support: temporary BBS directories, the real door and
// doorhost binaries started as child processes (headless with pipes, or on a
// pseudo-terminal as the sysop sees them), and a small telnet client of the
// suite's own for the caller's side.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The drop file's length and the offsets of the fields the tests read back.
inline constexpr std::size_t kDropFileSize = 1453;
inline constexpr std::size_t kTimeLeftOffset = 368;
inline constexpr std::size_t kCarrierLostOffset = 740;
// A line of the demo's menu screen: the menu is shown once it has arrived.
inline constexpr const char* kMenuText = "Add a rumour of your own";

// "rumour number 1" to "rumour number N", each ended by CR LF.
std::string NumberedRumours(int count);

// A directory removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, std::string_view bytes);
std::filesystem::path BinPath(const std::string& program);  // build/bin/<program>
std::filesystem::path SourcePath(const std::string& relative);

// Runs `doorhost` with the arguments; returns its exit code. Fails the test
// (ADD_FAILURE) when it does not exit 0 and expectSuccess is set.
int RunDoorhost(const std::vector<std::string>& args, bool expectSuccess = true);

// A host BBS of one node: bbs/ holds CONFIG.n, KVDOOR.n and the capture file;
// door/ is the door's current directory with its three files. Drive C: maps to
// the root, so TORVIK is C:\BBS and the records name C:\BBS.
class TestBbs {
 public:
  explicit TestBbs(int node = 1);
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path bbsDir() const { return dir_.path() / "bbs"; }
  std::filesystem::path doorDir() const { return dir_.path() / "door"; }
  std::filesystem::path dropFile() const;
  std::filesystem::path captureFile() const;
  int node() const { return node_; }

  // Writes CONFIG.n with the fields (doorhost names) on top of the defaults.
  void MakeConfig(const std::vector<std::string>& fields = {});
  // Writes KVDOOR.n; the defaults: a remote ANSI caller "Test Caller" with an
  // hour left, page length 10, no status line, capture off, baud 0.
  void MakeDrop(const std::vector<std::string>& fields = {});
  // The door's files; the demo's layout and menu screen unless given.
  void WriteRumours(std::string_view bytes);
  void WriteLayout(std::string_view bytes);
  void WriteMenuScreen(std::string_view bytes);
  void UseDemoDoorFiles();

  // The environment a host BBS gives the door (TORVIK and drive C:).
  std::map<std::string, std::string> Environment() const;

 private:
  TempDir dir_;
  int node_;
};

// A child process of the suite.
struct ProcessOptions {
  std::vector<std::string> args;           // args[0] is the program path
  std::map<std::string, std::string> env;  // the whole environment (PATH added)
  std::filesystem::path workDir;
  bool pty = false;                    // on a pseudo-terminal, else stdin /dev/null and pipes
  int ptyColumns = 100, ptyRows = 30;  // the pseudo-terminal's size at the start
};

// The door, `rumours` followed by `words`, on the test BBS: its environment,
// the given sysop console and the door directory as the working directory.
ProcessOptions DoorOptions(const TestBbs& bbs, const std::vector<std::string>& words,
                           const std::string& console = "none");

class Process {
 public:
  explicit Process(const ProcessOptions& options);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Writes to the pseudo-terminal (keys as the terminal sends them).
  void Type(std::string_view bytes);
  // Waits until the output (pty, or stdout and stderr) contains the text,
  // at or after offset `from` of output() (or of errors()).
  bool WaitForOutput(std::string_view text, int timeoutMs = 10000, std::size_t from = 0);
  // Gives the pseudo-terminal a new size, as a resized terminal window does
  // (the child gets SIGWINCH).
  void Resize(int columns, int rows);
  // Waits for the exit; the exit code, 128 + signal, or -1 after the time-out
  // (the child is then killed).
  int Wait(int timeoutMs = 20000);
  // Everything read so far: pty output, or stdout followed by stderr.
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

 private:
  void Pump(int timeoutMs);
  pid_t pid_ = -1;
  int ptyFd_ = -1, outFd_ = -1, errFd_ = -1;
  int exitCode_ = -2;
  std::string output_, errors_;
};

// A free TCP port on the loopback (bound and released; the door binds it next).
std::uint16_t FreePort();

// The caller's side: connects to the door's listen: line, answers option
// requests (accepts what the door offers, refuses anything else), removes
// telnet commands from what it keeps.
class TelnetClient {
 public:
  ~TelnetClient();
  // Connects, retrying until the door listens or the time-out passes.
  bool Connect(std::uint16_t port, int timeoutMs = 10000);
  void Send(std::string_view bytes);  // 0FFh doubled
  // Waits until `text` has arrived at or after offset `from` of received().
  bool WaitFor(std::string_view text, int timeoutMs = 10000, std::size_t from = 0);
  // Waits until the door closes the connection.
  bool WaitForClose(int timeoutMs = 10000);
  void Close();
  // Data received so far, telnet commands removed.
  const std::string& received() const { return received_; }
  std::string Take();  // received() and forget it
  // The option commands the door sent (IAC, verb, option), in order.
  const std::vector<std::string>& commands() const { return commands_; }

 private:
  bool Pump(int timeoutMs);  // false once the connection is closed
  void Decode(std::string_view bytes);
  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
  std::vector<std::string> commands_;
  enum class State { kData, kIac, kOption, kSub, kSubIac } state_ = State::kData;
  unsigned char verb_ = 0;
};

}  // namespace e2e

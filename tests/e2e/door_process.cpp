/*
 * Runs programs and telnet callers for the end-to-end tests. Process starts a child on pipes or on
 * a pseudo-terminal, and TelnetClient holds a socket. Each collects input through its own Pump,
 * which runs inside the waiting and sending calls, so nothing is read between those calls. The
 * waits search everything collected so far, not just what is new. TestBbs prepares directories,
 * records and door files, running doorhost to make the records, and DoorOptions turns the result
 * into the options for a Process.
 */
#include "e2e/door_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// WILL, WONT, DO and DONT are the consecutive values 251 to 254; Decode relies on this when it
// tests for a range.
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                        kSe = 240;
constexpr unsigned char kOptBinary = 0, kOptEcho = 1, kOptSga = 3;

// Stops at 0 because poll takes a negative timeout as "wait forever". Less than a whole
// millisecond also counts as 0, which the waiting loops treat as the end.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The pointers lead into the given strings, so the vector must stay alive and unchanged until
// execve has used them. The null at the end is how execve finds the end of the list.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Reads what is there without blocking; false at the end of the stream.
bool Drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    // The descriptor must be non-blocking. The loop reads until nothing is left, and on a blocking
    // one the last read would hang while the child is quiet.
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // end of file, or EIO on a pty whose child is gone
  }
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  for (;;) {
    // create_directory returns false for a name that already exists, so a clash leads to another
    // random number and two runs do not share a directory.
    path_ = fs::temp_directory_path() / ("rumours-e2e-" + std::to_string(random()));
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code does not throw when a file cannot be removed, which matters in
  // a destructor.
  fs::remove_all(path_, ignored);
}

// The bytes come back unchanged, line ends included. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path BinPath(const std::string& program) {
  return fs::path(RUMOURS_BIN_DIR) / program;
}

fs::path SourcePath(const std::string& relative) {
  return fs::path(RUMOURS_SOURCE_DIR) / relative;
}

int RunDoorhost(const std::vector<std::string>& args, bool expectSuccess) {
  ProcessOptions options;
  options.args = {BinPath("doorhost").string()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  Process process(options);
  // Wait gives -1 after a timeout and 128 or more after a signal, so these count as failures too.
  int code = process.Wait();
  if (expectSuccess && code != 0) {
    // ADD_FAILURE marks the test as failed but does not leave it, so callers such as MakeConfig
    // carry on.
    ADD_FAILURE() << "doorhost failed with " << code << ": " << process.output();
  }
  return code;
}

TestBbs::TestBbs(int node) : node_(node) {
  fs::create_directory(bbsDir());
  fs::create_directory(doorDir());
}

fs::path TestBbs::dropFile() const {
  return bbsDir() / ("KVDOOR." + std::to_string(node_));
}

fs::path TestBbs::captureFile() const {
  return bbsDir() / ("KVCAP" + std::to_string(node_) + ".CAP");
}

void TestBbs::MakeConfig(const std::vector<std::string>& fields) {
  std::vector<std::string> args = {
      "records",         "make",
      "config",          (bbsDir() / ("CONFIG." + std::to_string(node_))).string(),
      "--dropFileDir",   "C:\\BBS",
      "--captureDir",    "C:\\BBS",
      "--comPortNumber", "1",
      "--statusFg",      "15",
      "--statusBg",      "1",
      "--statusPagedFg", "14"};
  // The test's fields follow the defaults. A field named again therefore reaches doorhost twice,
  // with the test's value last.
  args.insert(args.end(), fields.begin(), fields.end());
  RunDoorhost(args);
}

void TestBbs::MakeDrop(const std::vector<std::string>& fields) {
  std::vector<std::string> args = {"records",
                                   "make",
                                   "drop",
                                   dropFile().string(),
                                   "--userName",
                                   "Test Caller",
                                   "--pageLength",
                                   "10",
                                   "--securityLevel",
                                   "10",
                                   "--timeLeftSeconds",
                                   "3600",
                                   "--graphics",
                                   "ANS"};
  args.insert(args.end(), fields.begin(), fields.end());
  RunDoorhost(args);
}

void TestBbs::WriteRumours(std::string_view bytes) {
  WriteFile(doorDir() / "vornhald.dat", bytes);
}
void TestBbs::WriteLayout(std::string_view bytes) {
  WriteFile(doorDir() / "vornhald.cnf", bytes);
}
void TestBbs::WriteMenuScreen(std::string_view bytes) {
  WriteFile(doorDir() / "vornhald.pcb", bytes);
}

// Existing files are overwritten, so a test that wants one file of its own calls this first and
// WriteRumours, WriteLayout or WriteMenuScreen afterwards.
void TestBbs::UseDemoDoorFiles() {
  for (const char* name : {"vornhald.dat", "vornhald.cnf", "vornhald.pcb"}) {
    fs::copy_file(SourcePath(std::string("demo/door/") + name), doorDir() / name,
                  fs::copy_options::overwrite_existing);
  }
}

std::map<std::string, std::string> TestBbs::Environment() const {
  // The C:\BBS given here must agree with the directories that MakeConfig writes into the record.
  return {{"TORVIK", "C:\\BBS"}, {"DOOR_DRIVE_C", root().string()}};
}

Process::Process(const ProcessOptions& options) {
  std::vector<std::string> args = options.args;
  std::vector<std::string> env;
  // The child's environment is built from nothing, so settings of the shell that runs the tests do
  // not reach it unless options.env names them. The PATH serves programs the child starts: execve
  // does not search it, so the first argument must be a path.
  env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  if (options.pty) env.push_back("TERM=xterm-256color");
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(env);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  // On a terminal the child's output and error text arrive together through ptyFd_, so both end up
  // in output_ and errors_ stays empty.
  if (options.pty) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.ptyRows);
    size.ws_col = static_cast<unsigned short>(options.ptyColumns);
    pid_ = forkpty(&ptyFd_, nullptr, nullptr, &size);
  } else {
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return;
    pid_ = fork();
  }
  if (pid_ == 0) {
    if (!options.pty) {
      // Reading standard input gives the child an immediate end of file, so it cannot take keys
      // from the terminal running the tests.
      int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, 0);
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
      close(outPipe[0]);
      close(errPipe[0]);
    }
    // The directory changes before execve, so a relative program path is looked up from workDir.
    // Codes 126 and 127 tell a failed change of directory from a failed start, and _exit leaves
    // without running the exit handlers copied from the test program.
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (!options.pty) {
    // As long as the parent held the write ends, the pipes would not reach end of file after the
    // child's exit.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    fcntl(outFd_, F_SETFL, O_NONBLOCK);
    fcntl(errFd_, F_SETFL, O_NONBLOCK);
  } else {
    fcntl(ptyFd_, F_SETFL, O_NONBLOCK);
  }
}

Process::~Process() {
  // An exit code of -2 marks a child whose end has not been collected. Once it has been, the
  // system may give the number to another process, so it must not be signalled again.
  if (pid_ > 0 && exitCode_ == -2) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {ptyFd_, outFd_, errFd_}) {
    if (fd >= 0) close(fd);
  }
}

void Process::Type(std::string_view bytes) {
  if (ptyFd_ < 0) return;
  while (!bytes.empty()) {
    ssize_t n = write(ptyFd_, bytes.data(), bytes.size());
    if (n <= 0) {
      if (errno == EAGAIN || errno == EINTR) {
        // A full terminal buffer can mean that the child is itself stuck writing. Reading its
        // output lets it move on and take the keys.
        Pump(10);
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Process::Pump(int timeoutMs) {
  pollfd fds[2];
  int count = 0;
  if (ptyFd_ >= 0) fds[count++] = {ptyFd_, POLLIN, 0};
  if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
  if (count == 0) return;
  // The result of poll is not needed: each Drain finds out for itself whether there is data. A
  // descriptor set to -1 below tells the other methods that the stream has ended.
  poll(fds, static_cast<nfds_t>(count), timeoutMs);
  if (ptyFd_ >= 0 && !Drain(ptyFd_, output_)) {
    close(ptyFd_);
    ptyFd_ = -1;
  }
  if (outFd_ >= 0 && !Drain(outFd_, output_)) {
    close(outFd_);
    outFd_ = -1;
  }
  if (errFd_ >= 0 && !Drain(errFd_, errors_)) {
    close(errFd_);
    errFd_ = -1;
  }
}

// The search comes before the time check, so text already collected is found even with a timeout
// of 0. Earlier output matches too; from skips it, as the same offset into both output_ and
// errors_. The wait ends early once no stream is open.
bool Process::WaitForOutput(std::string_view text, int timeoutMs, std::size_t from) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (output_.find(text, from) != std::string::npos ||
        errors_.find(text, from) != std::string::npos) {
      return true;
    }
    if (MsLeft(deadline) == 0 || (ptyFd_ < 0 && outFd_ < 0 && errFd_ < 0)) return false;
    Pump(std::min(MsLeft(deadline), 50));
  }
}

void Process::Resize(int columns, int rows) {
  if (ptyFd_ < 0) return;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel tells the terminal's foreground programs about a changed size with SIGWINCH.
  ioctl(ptyFd_, TIOCSWINSZ, &size);
}

// Returns the child's exit code, 128 plus the signal number if a signal ended it (137 for
// SIGKILL), or -1 if it had to be killed at the timeout. The result is kept, so later calls return
// it at once.
int Process::Wait(int timeoutMs) {
  if (exitCode_ != -2) return exitCode_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    // A process started by the child may still hold a pipe open, and then no end of file comes.
    // The reading below therefore stops after 100 rounds of at most 10 ms waiting, about a second.
    if (done == pid_) {
      Pump(0);
      // The output may still sit in the pipes: read to their end.
      for (int i = 0; i < 100 && (outFd_ >= 0 || errFd_ >= 0 || ptyFd_ >= 0); ++i) Pump(10);
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitCode_;
    }
    if (MsLeft(deadline) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exitCode_ = -1;
      return exitCode_;
    }
    // Reading while waiting keeps a talkative child from blocking on a full pipe and so not
    // exiting.
    Pump(std::min(MsLeft(deadline), 20));
  }
}

// Binding to port 0 lets the system choose, and getsockname tells which port it was. The socket is
// closed again so that the server can bind the port, which means nothing reserves the number in
// between.
std::uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TelnetClient::~TelnetClient() {
  Close();
}

// Tries again every 20 ms, since the server may not be listening yet, with a fresh socket for each
// attempt. The socket becomes non-blocking only once connected, so that connect itself waits for
// the outcome.
bool TelnetClient::Connect(std::uint16_t port, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      fcntl(fd_, F_SETFL, O_NONBLOCK);
      return true;
    }
    close(fd_);
    fd_ = -1;
    if (MsLeft(deadline) == 0) return false;
    usleep(20000);
  }
}

void TelnetClient::Send(std::string_view bytes) {
  std::string encoded;
  for (char c : bytes) {
    encoded += c;
    // A data byte of 255 must be doubled, or the other side would take it for the start of a
    // telnet command.
    if (static_cast<unsigned char>(c) == kIac) encoded += c;
  }
  std::string_view rest = encoded;
  while (!rest.empty() && fd_ >= 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; the signal sent
    // otherwise would end the whole test program.
    ssize_t n = send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        Pump(10);
        continue;
      }
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool TelnetClient::WaitFor(std::string_view text, int timeoutMs, std::size_t from) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Looking before the closed_ check means that text sent just before the server hung up is
    // still found.
    if (received_.find(text, from) != std::string::npos) return true;
    if (MsLeft(deadline) == 0 || closed_) return false;
    Pump(std::min(MsLeft(deadline), 50));
  }
}

bool TelnetClient::WaitForClose(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!closed_) {
    if (MsLeft(deadline) == 0) return false;
    Pump(std::min(MsLeft(deadline), 50));
  }
  return true;
}

// Safe to repeat, as the destructor does after an explicit call. Connect does not reset closed_,
// so a new connection needs a new client.
void TelnetClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  closed_ = true;
}

// Hands over the text and leaves the buffer empty, so later waits see only what arrives
// afterwards. Offsets noted earlier for from no longer apply.
std::string TelnetClient::Take() {
  std::string result;
  result.swap(received_);
  return result;
}

bool TelnetClient::Pump(int timeoutMs) {
  if (fd_ < 0 || closed_) return false;
  pollfd pfd{fd_, POLLIN, 0};
  poll(&pfd, 1, timeoutMs);
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      Decode(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // Zero bytes mean that the server closed the connection, and errors are treated the same way.
    // The descriptor itself stays open until Close.
    closed_ = true;
    return false;
  }
}

// Separates telnet commands from text. The state is kept between calls because a command can be
// split over two reads: 255 may end one and 251 1 begin the next.
void TelnetClient::Decode(std::string_view bytes) {
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kData:
        if (c == kIac) {
          state_ = State::kIac;
        } else {
          received_ += ch;
        }
        break;
      case State::kIac:
        if (c == kIac) {
          received_ += ch;
          state_ = State::kData;
        } else if (c == kSb) {
          state_ = State::kSub;
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          state_ = State::kOption;
        } else {
          // Other commands are two bytes long and end here; they leave no trace in the text.
          state_ = State::kData;
        }
        break;
      case State::kOption: {
        commands_.push_back(std::string{static_cast<char>(kIac), static_cast<char>(verb_), ch});
        bool offered = c == kOptBinary || c == kOptEcho || c == kOptSga;
        unsigned char reply = 0;
        // WILL 1 is answered with DO 1, but DO 1 with WONT 1: the server may echo, this client
        // does not. WONT and DONT leave the reply at 0 and get no answer, which keeps the two
        // sides from confirming each other endlessly.
        if (verb_ == kWill) reply = offered ? kDo : kDont;
        if (verb_ == kDo) reply = (c == kOptBinary || c == kOptSga) ? kWill : kWont;
        if (reply != 0) {
          const char answer[3] = {static_cast<char>(kIac), static_cast<char>(reply), ch};
          send(fd_, answer, 3, MSG_NOSIGNAL);
        }
        state_ = State::kData;
        break;
      }
      case State::kSub:
        if (c == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        // The contents of a subnegotiation are dropped until 255 240. Any other byte after 255,
        // such as a doubled 255, belongs to the contents.
        state_ = c == kSe ? State::kData : State::kSub;
        break;
    }
  }
}

// A count of 2 gives "rumour number 1" and "rumour number 2", each ended by CR LF; a count of 0
// gives an empty string.
std::string NumberedRumours(int count) {
  std::string rumours;
  for (int i = 1; i <= count; ++i) rumours += "rumour number " + std::to_string(i) + "\r\n";
  return rumours;
}

ProcessOptions DoorOptions(const TestBbs& bbs, const std::vector<std::string>& words,
                           const std::string& console) {
  ProcessOptions options;
  options.args = {BinPath("rumours").string()};
  options.args.insert(options.args.end(), words.begin(), words.end());
  options.env = bbs.Environment();
  // The console setting is added after the BBS environment because the assignment above replaces
  // the whole map.
  options.env["DOOR_CONSOLE"] = console;
  options.workDir = bbs.doorDir();
  return options;
}

}  // namespace e2e

/*
 * Builds the directories and command line of a doorhost serve, starts it, and plays the telnet
 * caller's side of a login against it. ServeOptions picks the port and keeps it in port_, which
 * Connect reads, so the options must be built before a caller connects. StartServe does both steps
 * and leaves the running process in server_, whose pid CallPids uses to find serve's children in
 * /proc. Drop and Rumours read back files from the BBS and door directories.
 */
#include "bbs/serve_fixture.h"

#include "bbs/store/share_watch.h"

#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace doorhost_test {

namespace fs = std::filesystem;

// May run again in one test: create_directory accepts a directory that exists, and the copies
// overwrite.
void ServeFixture::MakeFiles(const std::string& rumours) {
  fs::create_directory(bbsDir());
  fs::create_directory(doorDir());
  for (const char* name : {"vornhald.cnf", "vornhald.pcb"}) {
    fs::copy_file(e2e::SourcePath(std::string("demo/door/") + name), doorDir() / name,
                  fs::copy_options::overwrite_existing);
  }
  e2e::WriteFile(doorDir() / "vornhald.dat", rumours);
}

e2e::ProcessOptions ServeFixture::ServeOptions(const std::vector<std::string>& extra,
                                               bool ownRuntime) {
  port_ = e2e::FreePort();
  e2e::ProcessOptions options;
  options.args = {e2e::BinPath("doorhost").string(),
                  "serve",
                  "--listen",
                  "127.0.0.1:" + std::to_string(port_),
                  "--bbs",
                  bbsDir().string(),
                  "--work",
                  doorDir().string(),
                  "--door",
                  e2e::BinPath("rumours").string() + " {node} {mode}"};
  if (ownRuntime) options.args.insert(options.args.end(), {"--runtime", runtimeDir().string()});
  // As root (a container, CI) serve takes callers only when told to.
  if (geteuid() == 0) options.args.push_back("--allow-root");
  // The default "--utf8 off" is added only when no extra word is exactly "--utf8", so a test that
  // names the option does not give it twice.
  bool namesUtf8 = false;
  for (const std::string& word : extra) namesUtf8 = namesUtf8 || word == "--utf8";
  if (!namesUtf8) options.args.insert(options.args.end(), {"--utf8", "off"});
  options.args.insert(options.args.end(), extra.begin(), extra.end());
  return options;
}

void ServeFixture::StartServe(const std::vector<std::string>& extra, const std::string& rumours) {
  MakeFiles(rumours);
  server_ = std::make_unique<e2e::Process>(ServeOptions(extra));
  ASSERT_TRUE(server_->WaitForOutput("listening on")) << server_->errors();
}

std::vector<ProcessStat> AllProcesses() {
  std::vector<ProcessStat> all;
  // Entries without a readable stat line are skipped, among them a process that ends between the
  // listing and the read.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid ...: the name may hold blanks, so read after ")".
    std::size_t open = stat.find('(');
    // The last ")" is taken because the name may hold one too: "12 (a) b) S 1" gives the name "a)
    // b", state S and parent 1.
    std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessStat process;
    process.pid = std::stoi(stat);
    process.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    rest >> process.state >> process.parent;
    all.push_back(process);
  }
  return all;
}

std::vector<pid_t> ServeFixture::CallPids(bool ended) const {
  std::vector<pid_t> pids;
  for (const ProcessStat& process : AllProcesses()) {
    // serve's watch over the BBS directory is a child of its own, no call.
    if (process.parent == server_->pid() && (process.state == "Z") == ended &&
        process.name != ShareWatch::kProcessName) {
      pids.push_back(process.pid);
    }
  }
  return pids;
}

// Looks every 20 ms, and once more after the last sleep. Ended calls not yet reaped do not count,
// and the time the looks take is not part of timeoutMs.
bool ServeFixture::WaitForCallProcesses(int count, int timeoutMs) const {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (CallProcesses() <= count) return true;
    poll(nullptr, 0, 20);
  }
  return CallProcesses() <= count;
}

void ServeFixture::Connect(e2e::TelnetClient& caller, const std::string& name) {
  ASSERT_TRUE(caller.Connect(port_));
  ASSERT_TRUE(caller.WaitFor("What is your name? ")) << caller.received();
  caller.Send(name + "\r");
}

// Replies go out in the order of the requests. The search resumes 4 characters on, past the first
// request, so that one is not matched again. Once the size request has arrived, an earlier U+25A0
// probe must be in the received text too; column 2 in its answer, after column 1, means one column
// wide. The size reply puts rows first: 80 by 25 is sent as 25;80.
void ServeFixture::AnswerProbes(e2e::TelnetClient& caller, int columns, int rows) {
  ASSERT_TRUE(caller.WaitFor("\x1b[6n")) << caller.received();
  const std::size_t from = caller.received().find("\x1b[6n") + 4;
  caller.Send("\x1b[24;1R");
  ASSERT_TRUE(caller.WaitFor("\x1b[999;999H\x1b[6n", 10000, from)) << caller.received();
  if (caller.received().find("\xE2\x96\xA0\x1b[6n", from) != std::string::npos) {
    caller.Send("\x1b[24;2R");
  }
  caller.Send("\x1b[" + std::to_string(rows) + ";" + std::to_string(columns) + "R");
}

void ServeFixture::LogIn(e2e::TelnetClient& caller, const std::string& name) {
  Connect(caller, name);
  AnswerProbes(caller);
  ASSERT_TRUE(caller.WaitFor(kDoorMenu)) << caller.received() << server_->errors();
  caller.Take();
}

DropFileRecord ServeFixture::Drop(int node) const {
  DropFileRecord drop;
  std::ifstream in(bbsDir() / ("KVDOOR." + std::to_string(node)), std::ios::binary);
  in.read(reinterpret_cast<char*>(drop.bytes), sizeof drop.bytes);
  return drop;
}

std::string ServeFixture::Rumours() const {
  return e2e::ReadFile(doorDir() / "vornhald.dat");
}

}  // namespace doorhost_test

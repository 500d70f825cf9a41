/*
 * Starts a doorhost server for a test and brings telnet callers into it. StartServe comes first:
 * it fills the door directory, picks the port the callers use and waits until the server listens.
 * Connect answers the name prompt, and LogIn goes on to the door's menu. Drop and Rumours read the
 * results from disk.
 */
#include "doorhost/serve_fixture.h"

#include <fstream>

namespace doorhost_test {

namespace fs = std::filesystem;

void ServeFixture::StartServe(const std::vector<std::string>& extra, const std::string& rumours) {
  fs::create_directory(bbsDir());
  fs::create_directory(doorDir());
  for (const char* name : {"vornhald.cnf", "vornhald.pcb"}) {
    fs::copy_file(e2e::SourcePath(std::string("demo/door/") + name), doorDir() / name);
  }
  e2e::WriteFile(doorDir() / "vornhald.dat", rumours);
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
                  "--runtime",
                  runtimeDir().string(),
                  "--door",
                  e2e::BinPath("rumours").string() + " {node} {mode}"};
  bool namesUtf8 = false;
  // UTF-8 is switched off unless the test names the option itself. The match is on the whole word,
  // so the option and its value must be separate entries, as in {"--utf8", "auto"}.
  for (const std::string& word : extra) namesUtf8 = namesUtf8 || word == "--utf8";
  if (!namesUtf8) options.args.insert(options.args.end(), {"--utf8", "off"});
  options.args.insert(options.args.end(), extra.begin(), extra.end());
  server_ = std::make_unique<e2e::Process>(options);
  ASSERT_TRUE(server_->WaitForOutput("listening on")) << server_->errors();
}

void ServeFixture::Connect(e2e::TelnetClient& caller, const std::string& name) {
  ASSERT_TRUE(caller.Connect(port_));
  ASSERT_TRUE(caller.WaitFor("What is your name? ")) << caller.received();
  caller.Send(name + "\r");
}

void ServeFixture::LogIn(e2e::TelnetClient& caller, const std::string& name) {
  Connect(caller, name);
  ASSERT_TRUE(caller.WaitFor("\x1b[6n")) << caller.received();
  // The server asked for the cursor position with ESC[6n; this reply says row 24, column 1.
  caller.Send("\x1b[24;1R");
  ASSERT_TRUE(caller.WaitFor(kDoorMenu)) << caller.received() << server_->errors();
  // Dropping the text so far keeps a later wait for kDoorMenu from matching this first menu.
  caller.Take();
}

DropFileRecord ServeFixture::Drop(int node) const {
  DropFileRecord drop;
  std::ifstream in(bbsDir() / ("KVDOOR." + std::to_string(node)), std::ios::binary);
  // A missing or short file raises no error here: the bytes not read keep the values they had
  // after construction.
  in.read(reinterpret_cast<char*>(drop.bytes), sizeof drop.bytes);
  return drop;
}

std::string ServeFixture::Rumours() const {
  return e2e::ReadFile(doorDir() / "vornhald.dat");
}

}  // namespace doorhost_test

// The README's first command as a new user meets it: a fresh clone, a
// terminal, the menu, and G to leave. The build itself is the suite's own
// (building again inside a test would take minutes); everything else is the
// clone's: its demo script, its demo BBS, its working copy.

#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/door_process.h"

namespace e2e {
namespace {

// A fresh clone of the checkout, and the demo script's command line in it.
ProcessOptions DemoInClone(const TempDir& clone) {
  std::string command = "git clone --quiet '" + SourcePath("").string() + "' '" +
                        (clone.path() / "rumours").string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  ProcessOptions options;
  options.args = {"/bin/bash", (clone.path() / "rumours/demo/run.sh").string(),
                  BinPath("").string()};
  options.workDir = clone.path() / "rumours";
  options.pty = true;
  return options;
}

TEST(DemoCommand, FreshCloneShowsTheMenuAndLeavesOnG) {
  if (!std::filesystem::exists(SourcePath(".git"))) GTEST_SKIP() << "not a git checkout";
  TempDir clone;
  Process demo(DemoInClone(clone));
  ASSERT_TRUE(demo.WaitForOutput("Add a rumour of your own", 20000)) << demo.output();
  EXPECT_TRUE(demo.WaitForOutput("Demo Caller")) << "the status line names the caller";
  demo.Type("g");
  EXPECT_EQ(demo.Wait(), 0) << demo.output();
  EXPECT_TRUE(std::filesystem::exists(clone.path() / "rumours/demo-run/bbs/KVCAP1.CAP"));
}

// The README's telnet recipe for a UTF-8 terminal: the hint names the
// address as telnet takes it, and the caller gets the box drawings as UTF-8.
TEST(DemoCommand, TelnetRecipeForAUtf8TerminalHintsTheAddressAndSendsUtf8) {
  if (!std::filesystem::exists(SourcePath(".git"))) GTEST_SKIP() << "not a git checkout";
  TempDir clone;
  ProcessOptions options = DemoInClone(clone);
  std::uint16_t port = FreePort();
  options.env["DEMO_TELNET"] = "127.0.0.1:" + std::to_string(port) + ",utf8";
  Process demo(options);
  ASSERT_TRUE(
      demo.WaitForOutput("Waiting for a caller: telnet 127.0.0.1 " + std::to_string(port) + "\r\n"))
      << demo.output();
  EXPECT_TRUE(demo.WaitForOutput("as UTF-8, for a UTF-8 terminal")) << demo.output();

  TelnetClient caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor(kMenuText)) << caller.received();
  EXPECT_NE(caller.received().find("\xE2\x95\x90"), std::string::npos)  // U+2550, CDh
      << caller.received();
  EXPECT_EQ(caller.received().find('\xCD'), std::string::npos) << "no code page 437 byte";
  caller.Send("g");
  EXPECT_EQ(demo.Wait(), 0) << demo.output();
}

}  // namespace
}  // namespace e2e

// The README's first command as a new user meets it: a fresh clone, a
// terminal, the menu, and G to leave. The build itself is the suite's own
// (building again inside a test would take minutes); everything else is the
// clone's: its demo script, its demo BBS, its working copy.

#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/door_process.h"

namespace e2e {
namespace {

TEST(DemoCommand, FreshCloneShowsTheMenuAndLeavesOnG) {
  if (!std::filesystem::exists(SourcePath(".git"))) GTEST_SKIP() << "not a git checkout";
  TempDir clone;
  std::string command = "git clone --quiet '" + SourcePath("").string() + "' '" +
                        (clone.path() / "rumours").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  ProcessOptions options;
  options.args = {"/bin/bash", (clone.path() / "rumours/demo/run.sh").string(),
                  BinPath("").string()};
  options.workDir = clone.path() / "rumours";
  options.pty = true;
  Process demo(options);
  ASSERT_TRUE(demo.WaitForOutput("Add a rumour of your own", 20000)) << demo.output();
  EXPECT_TRUE(demo.WaitForOutput("Demo Caller")) << "the status line names the caller";
  demo.Type("g");
  EXPECT_EQ(demo.Wait(), 0) << demo.output();
  EXPECT_TRUE(std::filesystem::exists(clone.path() / "rumours/demo-run/bbs/KVCAP1.CAP"));
}

}  // namespace
}  // namespace e2e

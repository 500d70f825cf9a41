// doorhost watch as a whole program: the sysop's terminal attached to a
// door that serve runs for a telnet caller.

#include "doorhost/serve_fixture.h"

namespace doorhost_test {
namespace {

using e2e::TelnetClient;

class Watch : public ServeFixture {
 protected:
  std::unique_ptr<e2e::Process> Attach(int node) {
    e2e::ProcessOptions options;
    options.args = {e2e::BinPath("doorhost").string(), "watch", std::to_string(node), "--runtime",
                    runtimeDir().string()};
    options.pty = true;
    return std::make_unique<e2e::Process>(options);
  }
};

TEST_F(Watch, TheWatchersAltHEndsTheSessionAndTheDropFileIsWritten) {
  StartServe({}, "@X0BThe well is dry.\r\n");
  TelnetClient ann;
  LogIn(ann, "Ann");
  std::unique_ptr<e2e::Process> watcher = Attach(1);
  // The node's local screen: the menu and the status line with the caller's name.
  ASSERT_TRUE(watcher->WaitForOutput(kDoorMenu)) << watcher->output();
  ASSERT_TRUE(watcher->WaitForOutput("Ann")) << watcher->output();
  watcher->Type("\x1bh");  // Alt-H
  EXPECT_TRUE(ann.WaitForClose(20000));
  EXPECT_EQ(watcher->Wait(), 0);
  EXPECT_NE(watcher->output().find("has ended"), std::string::npos);
  ASSERT_TRUE(ServerSays("door=ended-by-door end=ended-by-door")) << server_->output();
  DropFileRecord drop = Drop(1);
  EXPECT_EQ(drop.CarrierLostFlag(), 0);
  EXPECT_GT(drop.TimeLeftSeconds(), 3000);
}

TEST_F(Watch, DetachingLeavesTheCallerInTheDoor) {
  StartServe({}, "@X0BThe well is dry.\r\n");
  TelnetClient ann;
  LogIn(ann, "Ann");
  std::unique_ptr<e2e::Process> watcher = Attach(1);
  ASSERT_TRUE(watcher->WaitForOutput(kDoorMenu)) << watcher->output();
  watcher->Type("\x1d");  // Ctrl-]
  EXPECT_EQ(watcher->Wait(), 0);
  EXPECT_TRUE(watcher->WaitForOutput("Detached from node 1"));

  ann.Send("V");
  EXPECT_TRUE(ann.WaitFor("The well is dry.")) << ann.received();
  // A second watcher attaches to the same door later.
  std::unique_ptr<e2e::Process> again = Attach(1);
  EXPECT_TRUE(again->WaitForOutput("The well is dry.")) << again->output();
}

TEST_F(Watch, ANodeWithoutADoorIsSaidSo) {
  StartServe();
  std::unique_ptr<e2e::Process> watcher = Attach(3);
  EXPECT_EQ(watcher->Wait(), 1);
  EXPECT_NE(watcher->output().find("no door is running on node 3"), std::string::npos)
      << watcher->output();
}

}  // namespace
}  // namespace doorhost_test

// doorhost watch as a whole program: the sysop's terminal attached to a
// door that serve runs for a telnet caller.

#include "bbs/serve_fixture.h"
#include "bbs/settings/option_parsers.h"

namespace doorhost_test {
namespace {

using e2e::TelnetClient;

constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
constexpr const char* kTooSmall = "needs a terminal of at least 80 x 25";

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

class Watch : public ServeFixture {
 protected:
  // The watcher on a terminal of the given size.
  std::unique_ptr<e2e::Process> Attach(int node, int columns = 100, int rows = 30) {
    e2e::ProcessOptions options;
    options.args = {e2e::BinPath("doorhost").string(), "watch", std::to_string(node), "--runtime",
                    runtimeDir().string()};
    options.pty = true;
    options.ptyColumns = columns;
    options.ptyRows = rows;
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
  // The terminal is given back once, by the door's farewell; the closing
  // line comes after it, on the normal screen.
  const std::string& seen = watcher->output();
  EXPECT_EQ(Count(seen, kLeaveAlternateScreen), 1u);
  EXPECT_GT(seen.find("has ended"), seen.rfind(kLeaveAlternateScreen));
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
  // The watcher gives the terminal back itself, with its line wrap on again.
  EXPECT_EQ(Count(watcher->output(), kLeaveAlternateScreen), 1u);
  EXPECT_NE(watcher->output().find("\x1b[?7h"), std::string::npos);

  ann.Send("V");
  EXPECT_TRUE(ann.WaitFor("The well is dry.")) << ann.received();
  // A second watcher attaches to the same door later.
  std::unique_ptr<e2e::Process> again = Attach(1);
  EXPECT_TRUE(again->WaitForOutput("The well is dry.")) << again->output();
}

// The door draws for the watcher's window as for a terminal of its own: the
// notice while it is under 80 x 25 (also from the start), the whole screen
// again after every resize.
TEST_F(Watch, ResizingShowsTheNoticeOrRedrawsTheScreen) {
  StartServe();
  TelnetClient ann;
  LogIn(ann, "Ann");
  std::unique_ptr<e2e::Process> watcher = Attach(1, 70, 20);
  ASSERT_TRUE(watcher->WaitForOutput("This one is 70 x 20")) << watcher->output();
  EXPECT_EQ(watcher->output().find(kDoorMenu), std::string::npos);

  std::size_t mark = watcher->output().size();
  watcher->Resize(100, 30);
  ASSERT_TRUE(watcher->WaitForOutput(kDoorMenu, 10000, mark)) << watcher->output().substr(mark);

  mark = watcher->output().size();
  watcher->Resize(79, 40);
  ASSERT_TRUE(watcher->WaitForOutput("This one is 79 x 40", 10000, mark));
  mark = watcher->output().size();
  watcher->Resize(120, 40);
  ASSERT_TRUE(watcher->WaitForOutput(kDoorMenu, 10000, mark));
  // A resize to another large size draws the screen afresh too.
  mark = watcher->output().size();
  watcher->Resize(110, 35);
  EXPECT_TRUE(watcher->WaitForOutput(kDoorMenu, 10000, mark));
  EXPECT_EQ(watcher->output().find(kTooSmall, mark), std::string::npos);
  watcher->Type("\x1d");
  EXPECT_EQ(watcher->Wait(), 0);
}

TEST_F(Watch, HelpPrintsTheUsageToStandardOutput) {
  e2e::ProcessOptions options;
  options.args = {e2e::BinPath("doorhost").string(), "watch", "--help"};
  e2e::Process help(options);
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_EQ(help.output().rfind("usage: doorhost watch NODE", 0), 0u) << help.output();
  EXPECT_EQ(help.errors(), "");
}

TEST_F(Watch, ANodeWithoutADoorIsSaidSo) {
  StartServe();
  std::unique_ptr<e2e::Process> watcher = Attach(3);
  EXPECT_EQ(watcher->Wait(), 1);
  EXPECT_NE(watcher->output().find("no door is running on node 3"), std::string::npos)
      << watcher->output();
}

// Without XDG_RUNTIME_DIR, serve keeps its sockets in the BBS directory, in a
// folder named after the host; --bbs finds them there as serve does.
TEST_F(Watch, TheBbsDirectoryLeadsToServesDefaultRuntimeDirectory) {
  e2e::ProcessOptions options;
  options.args = {e2e::BinPath("doorhost").string(), "watch", "3", "--bbs", "/srv/bbs"};
  e2e::Process watcher(options);
  EXPECT_EQ(watcher.Wait(), 1);
  EXPECT_NE(watcher.errors().find("/srv/bbs/doorhost-run/" + ThisHostName() + "/node3.sock"),
            std::string::npos)
      << watcher.errors();
}

}  // namespace
}  // namespace doorhost_test

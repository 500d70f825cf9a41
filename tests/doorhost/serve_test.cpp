// doorhost serve as a whole program: telnet callers on nodes of their own,
// the host menu between door runs, callers who drop, and a stop by SIGTERM.

#include <signal.h>

#include "doorhost/serve_fixture.h"

namespace doorhost_test {
namespace {

namespace fs = std::filesystem;
using e2e::TelnetClient;

// The empty subclass gives these tests a suite name of their own on the shared fixture.
class Serve : public ServeFixture {};

TEST_F(Serve, TwoCallersGetNodesOneAndTwoAndShareTheRumours) {
  StartServe();
  TelnetClient ann, bob;
  // Ann is at the door's menu before Bob dials, which is what makes the node numbers predictable:
  // she holds node 1 and he gets node 2.
  LogIn(ann, "Ann Caller");
  LogIn(bob, "Bob");
  EXPECT_EQ(Drop(1).UserName(), "Ann Caller");
  EXPECT_EQ(Drop(2).UserName(), "Bob");
  EXPECT_EQ(Drop(1).Graphics(), "ANS");
  EXPECT_EQ(Drop(2).TimeLeftSeconds(), 3600);

  ann.Send("A");
  ASSERT_TRUE(ann.WaitFor("for the colors")) << ann.received();
  ann.Send("@X0EThe mill is haunted\r");
  ASSERT_TRUE(ann.WaitFor("save this crap? [y,n]"));
  // The buffer is emptied before the answer, so the next wait for the menu can match only the one
  // drawn after it. Bob asks for the list once that menu is back, when Ann's door has finished
  // with her rumour.
  ann.Take();
  ann.Send("Y");
  ASSERT_TRUE(ann.WaitFor(kDoorMenu));
  bob.Send("V");
  // Bob's door was already running when Ann added the rumour, so it has to pick up the change
  // without a restart.
  ASSERT_TRUE(bob.WaitFor("The mill is haunted")) << bob.received();
  ASSERT_TRUE(bob.WaitFor("Space to Resume"));
  bob.Take();
  bob.Send(" ");
  ASSERT_TRUE(bob.WaitFor(kDoorMenu));

  for (TelnetClient* caller : {&ann, &bob}) {
    // Both callers have seen menus before. Emptying the buffer leaves just the reply to G and the
    // goodbye to search.
    caller->Take();
    caller->Send("G");
    ASSERT_TRUE(caller->WaitFor(kHostMenu)) << caller->received();
    caller->Send("h");
    EXPECT_TRUE(caller->WaitForClose());
    EXPECT_NE(caller->received().find("Goodbye"), std::string::npos);
  }
  EXPECT_TRUE(ServerSays("node=1 name=\"Ann Caller\" from=127.0.0.1 runs=1 door=left end=hangup"));
  EXPECT_TRUE(ServerSays("node=2 name=\"Bob\" from=127.0.0.1 runs=1 door=left end=hangup"));
}

TEST_F(Serve, ACallerWhoDropsMidDoorFreesTheNodeWithCarrierLost) {
  StartServe();
  TelnetClient ann, bob;
  LogIn(ann, "Ann");
  ann.Close();
  // The server's line about Ann is awaited before the record is read and before Bob dials. Without
  // that wait, node 1 could still be hers and Bob could be given node 2.
  ASSERT_TRUE(ServerSays("node=1 name=\"Ann\""));
  EXPECT_TRUE(ServerSays("door=carrier-lost end=caller-gone")) << server_->output();
  EXPECT_NE(Drop(1).CarrierLostFlag(), 0);

  LogIn(bob, "Bob");
  EXPECT_EQ(Drop(1).UserName(), "Bob");  // node 1 again, not node 2
  // Bob's run starts from a new record: the flag that Ann's lost connection set must not carry
  // over.
  EXPECT_EQ(Drop(1).CarrierLostFlag(), 0);
}

TEST_F(Serve, TheHostMenuRunsPromptModeAndMenuModeAgain) {
  StartServe({}, "@X0AOnly one rumour here\r\n");
  TelnetClient ann;
  LogIn(ann, "Ann");
  ann.Send("G");
  ASSERT_TRUE(ann.WaitFor(kHostMenu)) << ann.received();
  EXPECT_NE(ann.received().find("Ann, you have 60 minutes left."), std::string::npos)
      << ann.received();
  ann.Take();
  ann.Send("p");
  ASSERT_TRUE(ann.WaitFor("Only one rumour here")) << ann.received();
  ASSERT_TRUE(ann.WaitFor(kHostMenu));
  ann.Take();
  ann.Send("x");  // not a choice
  // M follows x without a wait, so the unknown key must neither close the host menu nor swallow
  // the key after it.
  ann.Send("M");
  ASSERT_TRUE(ann.WaitFor(kDoorMenu)) << ann.received();
  ann.Send("G");
  ASSERT_TRUE(ann.WaitFor(kHostMenu));
  ann.Send("H");
  EXPECT_TRUE(ann.WaitForClose());
  // The three runs are the menu at login, the one started by p and the one started by M. The x
  // started none, or the count would be 4.
  EXPECT_TRUE(ServerSays("node=1 name=\"Ann\" from=127.0.0.1 runs=3 door=left end=hangup"));
}

TEST_F(Serve, WithoutAnAnswerToTheCursorRequestTheCallerIsAsked) {
  // Naming --utf8 here also stops the fixture from adding its own "off", which the question about
  // the small square depends on.
  StartServe({"--ansi-wait", "100", "--utf8", "auto"});
  TelnetClient ann;
  // Connect is used rather than LogIn because LogIn would answer the cursor request, and this test
  // needs it to go unanswered.
  Connect(ann, "Ann");
  ASSERT_TRUE(ann.WaitFor("Does your terminal show ANSI colour? (Y/N) ")) << ann.received();
  ann.Send("n");
  ASSERT_TRUE(ann.WaitFor("small square")) << ann.received();
  ann.Send("n");
  ASSERT_TRUE(ann.WaitFor(kDoorMenu)) << ann.received();
  // The record holds no graphics word after the answer n, where a caller who answered the cursor
  // request gets "ANS".
  EXPECT_EQ(Drop(1).Graphics(), "");
  // Plain text: no colour sequences in the door's menu.
  std::string menu = ann.received().substr(ann.received().find("small square"));
  EXPECT_EQ(menu.find("\x1b[1;36m"), std::string::npos);
}

TEST_F(Serve, SigtermTellsTheCallersAndEndsTheirDoorsThroughCarrierLoss) {
  StartServe();
  TelnetClient ann, bob;
  LogIn(ann, "Ann");
  LogIn(bob, "Bob");
  // A result of 0 says just that the signal was sent; the waits below show what the server did
  // with it.
  ASSERT_EQ(kill(server_->pid(), SIGTERM), 0);
  for (TelnetClient* caller : {&ann, &bob}) {
    EXPECT_TRUE(caller->WaitForClose(30000));
    EXPECT_NE(caller->received().find("The host is shutting down"), std::string::npos);
  }
  EXPECT_EQ(server_->Wait(40000), 0) << server_->errors();
  for (int node : {1, 2}) {
    DropFileRecord drop = Drop(node);
    EXPECT_NE(drop.CarrierLostFlag(), 0) << node;
    // The session began with 3600 seconds, so this allows almost ten minutes for a slow machine
    // and still shows that the remaining time was kept.
    EXPECT_GT(drop.TimeLeftSeconds(), 3000) << node;
  }
  // Wait has already read the server's output to its end, so the text can be searched directly
  // without waiting for more.
  EXPECT_NE(server_->output().find("door=shutdown end=shutdown"), std::string::npos)
      << server_->output();
  // Nothing half-written is left: only the records, the locks and no temporaries.
  for (const auto& entry : fs::directory_iterator(bbsDir())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.starts_with("CONFIG.") || name.starts_with("KVDOOR.") ||
                name.ends_with(".lock"))
        << name;
  }
}

TEST_F(Serve, Utf8CallersSeeTheGlyphsAndTypeIntoCodePage437) {
  // StartServe copies the demo's menu screen, so the test's own screen has to be written after it
  // and before Ann's door starts.
  StartServe({"--utf8", "auto"});
  // The menu screen starts with the small square, FEh.
  e2e::WriteFile(doorDir() / "vornhald.pcb", "\xFE Add a rumour of your own\r\n");
  TelnetClient ann;
  Connect(ann, "Ann");
  ASSERT_TRUE(ann.WaitFor("\x1b[6n"));
  ann.Send("\x1b[24;1R");
  // The second request follows U+25A0 sent as UTF-8: one column on this terminal.
  ASSERT_TRUE(ann.WaitFor("\xE2\x96\xA0\x1b[6n")) << ann.received();
  // Column 2 means the square took one column. Shown as three separate characters, its three bytes
  // would have left the cursor in column 4.
  ann.Send("\x1b[24;2R");
  ASSERT_TRUE(ann.WaitFor("\xE2\x96\xA0 Add a rumour of your own")) << ann.received();
  ann.Send("A");
  ASSERT_TRUE(ann.WaitFor("for the colors"));
  ann.Send("caf\xC3\xA9\r");
  ASSERT_TRUE(ann.WaitFor("save this crap? [y,n]"));
  ann.Take();
  ann.Send("y");
  ASSERT_TRUE(ann.WaitFor(kDoorMenu));
  // The two bytes C3 A9 typed by the caller are stored as the single byte 82h, the same letter in
  // code page 437.
  EXPECT_NE(Rumours().find("caf\x82\r\n"), std::string::npos) << Rumours();
}

TEST_F(Serve, AllNodesBusyTurnsTheNextCallerAway) {
  // The range 7-7 leaves a single node, so one caller is enough to fill the host.
  StartServe({"--nodes", "7-7"});
  TelnetClient ann, bob;
  LogIn(ann, "Ann");
  EXPECT_EQ(Drop(7).UserName(), "Ann");
  // Bob answers the cursor request by hand because LogIn would go on to wait for a door menu that
  // he does not get.
  Connect(bob, "Bob");
  ASSERT_TRUE(bob.WaitFor("\x1b[6n"));
  bob.Send("\x1b[24;1R");
  EXPECT_TRUE(bob.WaitForClose());
  EXPECT_NE(bob.received().find("All nodes are busy"), std::string::npos);
  // The dash stands where the node number would be, since Bob was turned away before he had one.
  EXPECT_TRUE(ServerSays("node=- name=\"Bob\""));
  EXPECT_TRUE(ServerSays("end=no-node"));
}

}  // namespace
}  // namespace doorhost_test

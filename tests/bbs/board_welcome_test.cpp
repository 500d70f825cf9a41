// How serve meets a caller before the door: the greeting names the board
// from the settings file in the caller's character set, an ANSI terminal
// gets the name as its title and a plain one nothing it would show, and a
// caller who cannot get a node hears so before being asked a name. A board
// with words of its own learns the terminal first and shows them in its
// colours and character set.

#include <string>

#include "bbs/serve_fixture.h"

namespace doorhost_test {
namespace {

class BoardWelcome : public ServeFixture {
 protected:
  // serve with a settings file that names the board (written in UTF-8).
  void StartNamed(std::vector<std::string> extra) {
    MakeFiles();
    e2e::WriteFile(dir_.path() / "doorhost.conf", "bbsName = \"Caf\xC3\xA9 Anchor\"\n");
    extra.insert(extra.end(), {"--settings", (dir_.path() / "doorhost.conf").string()});
    server_ = std::make_unique<e2e::Process>(ServeOptions(extra));
    ASSERT_TRUE(server_->WaitForOutput("listening on")) << server_->errors();
  }
};

TEST_F(BoardWelcome, TheGreetingAndAnAnsiTerminalsTitleNameTheBoard) {
  struct Case {
    const char* utf8;
    const char* name;  // as the caller's terminal gets it
  } cases[] = {
      {"off", "Caf\x82 Anchor"},
      {"on", "Caf\xC3\xA9 Anchor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    StartNamed({"--utf8", c.utf8});
    if (HasFatalFailure()) return;
    e2e::TelnetClient ann;
    ASSERT_TRUE(ann.Connect(port_));
    ASSERT_TRUE(
        ann.WaitFor(std::string("\r\nWelcome to ") + c.name + ".\r\n\r\nWhat is your name? "))
        << ann.received();
    ann.Send("Ann\r");
    AnswerProbes(ann);
    ASSERT_TRUE(ann.WaitFor(kDoorMenu)) << ann.received();
    EXPECT_NE(ann.received().find(std::string("\x1b]0;") + c.name + "\x07"), std::string::npos)
        << ann.received();
    server_.reset();
  }
}

TEST_F(BoardWelcome, APlainTerminalGetsNoTitle) {
  StartNamed({"--ansi-wait", "200"});
  if (HasFatalFailure()) return;
  e2e::TelnetClient ann;
  Connect(ann, "Ann");
  // No answer to the cursor request; the caller says the terminal has colours.
  ASSERT_TRUE(ann.WaitFor("Does your terminal show ANSI colour? (Y/N) ")) << ann.received();
  ann.Send("y");
  ASSERT_TRUE(ann.WaitFor(kDoorMenu)) << ann.received();
  EXPECT_EQ(ann.received().find("\x1b]"), std::string::npos) << ann.received();
}

TEST_F(BoardWelcome, AllNodesBusyIsSaidBeforeTheNamePrompt) {
  StartServe({"--nodes", "7-7"});
  e2e::TelnetClient ann, bob;
  LogIn(ann, "Ann");
  ASSERT_TRUE(bob.Connect(port_));
  EXPECT_TRUE(bob.WaitForClose());
  // Without a name in the settings, the greeting is the rumour door's.
  EXPECT_EQ(bob.received(),
            "\r\nWelcome to the rumour door.\r\n\r\n"
            "All nodes are busy. Please call again later.\r\n");
  EXPECT_TRUE(ServerSays("node=- name=\"\""));
  EXPECT_TRUE(ServerSays("end=no-node"));
}

// The sysop's greeting and nodes-full texts, read at each call: the colours
// for an ANSI terminal, none for a plain one, the file's code page 437 as
// UTF-8 where the terminal takes it; a file spoilt after the start gives the
// built-in text and a warning.
TEST_F(BoardWelcome, TheSysopsOwnWords) {
  MakeFiles();
  e2e::WriteFile(dir_.path() / "doorhost.conf", "nodesFull = full.txt\n");
  e2e::WriteFile(dir_.path() / "greeting.txt", "@X0EThe Caf\x82 Anchor\n\n");
  e2e::WriteFile(dir_.path() / "full.txt", "@X0CFull up.\n");
  server_ =
      std::make_unique<e2e::Process>(ServeOptions({"--nodes", "7-7", "--utf8", "auto", "--settings",
                                                   (dir_.path() / "doorhost.conf").string()}));
  ASSERT_TRUE(server_->WaitForOutput("listening on")) << server_->errors();

  e2e::TelnetClient ann, bob, cy;
  ASSERT_TRUE(ann.Connect(port_));
  AnswerProbes(ann);  // one column for the square: UTF-8
  ASSERT_TRUE(
      ann.WaitFor("\x1b[0m\x1b[1;33mThe Caf\xC3\xA9 Anchor\r\n\x1b[0m\r\nWhat is your name? "))
      << ann.received();
  ann.Send("Ann\r");
  ASSERT_TRUE(ann.WaitFor(kDoorMenu)) << ann.received();

  // A plain terminal that does not take UTF-8 while the one node is taken.
  ASSERT_TRUE(bob.Connect(port_));
  ASSERT_TRUE(bob.WaitFor("(Y/N) ")) << bob.received();
  bob.Send("n");
  ASSERT_TRUE(bob.WaitFor("square here: \xE2\x96\xA0 ? (Y/N) ")) << bob.received();
  bob.Send("n");
  EXPECT_TRUE(bob.WaitForClose());
  EXPECT_TRUE(bob.received().ends_with("No\r\nThe Caf\x82 Anchor\r\n\r\nFull up.\r\n"))
      << bob.received();

  e2e::WriteFile(dir_.path() / "full.txt", "@X0\n");
  ASSERT_TRUE(cy.Connect(port_));
  AnswerProbes(cy);
  EXPECT_TRUE(cy.WaitForClose());
  EXPECT_TRUE(cy.received().ends_with("All nodes are busy. Please call again later.\r\n"))
      << cy.received();
  EXPECT_TRUE(ServerSays("full.txt line 1: \"@X0\" is cut short"));
}

}  // namespace
}  // namespace doorhost_test

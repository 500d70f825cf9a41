// Menu mode through the real binary: a telnet caller views, adds, cancels and
// leaves; a caller who hangs up mid-menu; the sysop's own local session.

#include <gtest/gtest.h>

#include "e2e/door_process.h"

namespace e2e {
namespace {

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

class MenuOverTelnet : public ::testing::Test {
 protected:
  void StartDoor(const std::vector<std::string>& dropFields = {}) {
    bbs_.MakeConfig();
    bbs_.MakeDrop(dropFields);
    bbs_.UseDemoDoorFiles();
    bbs_.WriteRumours(NumberedRumours(15));
    dropBefore_ = ReadFile(bbs_.dropFile());
    std::uint16_t port = FreePort();
    ProcessOptions options = DoorOptions(bbs_, {"1", "menu"});
    options.env["DOOR_COM1"] = "listen:127.0.0.1:" + std::to_string(port);
    door_ = std::make_unique<Process>(options);
    ASSERT_TRUE(caller_.Connect(port));
    ASSERT_TRUE(caller_.WaitFor(kMenuText)) << caller_.received();
    caller_.Take();
  }

  TestBbs bbs_;
  std::string dropBefore_;
  std::unique_ptr<Process> door_;
  TelnetClient caller_;
};

TEST_F(MenuOverTelnet, ViewPagesTheRumoursThenPauses) {
  StartDoor();
  caller_.Send("v");
  ASSERT_TRUE(caller_.WaitFor("More")) << caller_.received();
  std::string firstPage = caller_.Take();
  EXPECT_NE(firstPage.find("rumour number 10\r\n"), std::string::npos);
  EXPECT_EQ(firstPage.find("rumour number 11"), std::string::npos);
  caller_.Send("\r");
  ASSERT_TRUE(caller_.WaitFor("Space to Resume")) << caller_.received();
  EXPECT_NE(caller_.received().find("rumour number 15\r\n"), std::string::npos);
  caller_.Take();
  caller_.Send("x");  // ignored by the pause
  caller_.Send(" ");
  EXPECT_TRUE(caller_.WaitFor(kMenuText));
}

TEST_F(MenuOverTelnet, AddWithYesAppendsTheColouredRumour) {
  StartDoor();
  caller_.Send("A");
  // The markup upper-cases a token from its @ to the next blank.
  ASSERT_TRUE(caller_.WaitFor("you must use @-CODES for the colors"));
  caller_.Send("@X0Ehello\r");
  ASSERT_TRUE(caller_.WaitFor("save this crap? [y,n]"));
  caller_.Send("Y");
  ASSERT_TRUE(caller_.WaitFor(kMenuText));
  std::string rumours = ReadFile(bbs_.doorDir() / "vornhald.dat");
  EXPECT_EQ(rumours, NumberedRumours(15) + "@X06@X0Ehello\r\n");
}

TEST_F(MenuOverTelnet, AddCancelledByNoOrAnEmptyLineShowsTheMessageThreeTimes) {
  StartDoor();
  for (const char* answer : {"text\rn", "\r"}) {
    SCOPED_TRACE(answer);
    caller_.Send("a");
    ASSERT_TRUE(caller_.WaitFor("you must use @-CODES for the colors"));
    caller_.Send(answer);
    // The cancel redraws the menu screen without clearing it; the menu that
    // follows starts with a clear screen.
    ASSERT_TRUE(caller_.WaitFor("\x1b[2J", 15000)) << caller_.received();
    std::size_t menuStart = caller_.received().rfind("\x1b[2J");
    ASSERT_TRUE(caller_.WaitFor(kMenuText, 10000, menuStart));
    std::string shown = caller_.Take().substr(0, menuStart);
    // The demo's layout puts the input field on row 15; the message is at column 31.
    EXPECT_EQ(Count(shown, "\x1b[15;31H"), 3u) << shown;
    EXPECT_EQ(Count(shown, "rumour canceled"), 3u);
  }
  EXPECT_EQ(ReadFile(bbs_.doorDir() / "vornhald.dat"), NumberedRumours(15));
}

TEST_F(MenuOverTelnet, GoodbyeEndsWithZeroAndLeavesTheDropFileAlone) {
  StartDoor();
  caller_.Send("G");
  EXPECT_TRUE(caller_.WaitForClose(15000));
  EXPECT_EQ(door_->Wait(), 0);
  EXPECT_NE(caller_.received().find("Rumours by Vornhald Systems"), std::string::npos);
  EXPECT_EQ(ReadFile(bbs_.dropFile()), dropBefore_);
}

TEST_F(MenuOverTelnet, HangingUpEndsTheSessionWithTheCarrierLostFlag) {
  StartDoor({"--captureOn", "1"});
  caller_.Close();
  EXPECT_EQ(door_->Wait(), 0) << door_->errors();
  std::string drop = ReadFile(bbs_.dropFile());
  ASSERT_EQ(drop.size(), kDropFileSize);
  EXPECT_EQ(drop[kCarrierLostOffset], 1);
  // Everything but the flag and the time left is as the host BBS wrote it.
  std::string expected = dropBefore_;
  expected[kCarrierLostOffset] = 1;
  EXPECT_EQ(drop.substr(0, 368), expected.substr(0, 368));
  EXPECT_EQ(drop.substr(372), expected.substr(372));
  // The capture file holds the menu the caller was sent.
  EXPECT_NE(ReadFile(bbs_.captureFile()).find(kMenuText), std::string::npos);
}

TEST(MenuOnTerminal, LocalSessionShowsStatusLineAndMenuAndAltHEndsIt) {
  TestBbs bbs;
  bbs.MakeConfig();
  bbs.MakeDrop({"--localMode", "1", "--statusLineOn", "1"});
  bbs.UseDemoDoorFiles();
  // A drop file longer than its record: the shutdown writes back exactly 1453 bytes.
  WriteFile(bbs.dropFile(), ReadFile(bbs.dropFile()) + "host's extra bytes");

  ProcessOptions options = DoorOptions(bbs, {"1", "menu"}, "tty");
  options.pty = true;
  Process door(options);
  ASSERT_TRUE(door.WaitForOutput("Test Caller")) << door.output();
  ASSERT_TRUE(door.WaitForOutput(kMenuText)) << door.output();
  door.Type("\x1bh");  // Alt-H as the terminal sends it
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(ReadFile(bbs.dropFile()).size(), kDropFileSize);
}

}  // namespace
}  // namespace e2e

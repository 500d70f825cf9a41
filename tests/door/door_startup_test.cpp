// Opening the session: the command line, TORVIK, the host records, the port,
// the terminal mode and the local window, with every start-up failure.

#include "door/lifecycle/door_startup.h"

#include <gtest/gtest.h>

#include <cctype>

#include "comm/serial.h"
#include "door/door_fixture.h"
#include "door/state/door_session.h"
#include "platform/console.h"

namespace {

// Parentheses matter: with braces this would be a string of two characters, the one with code 75
// and the dash.
const std::string kRule(75, '-');

// Looks through the registry from slot 1, its first index, and stops at the first slot in use.
bool NoPortOpen() {
  for (int slot = 1; slot <= kRegistrySlots; ++slot) {
    if (PortRegistry[slot] != nullptr) return false;
  }
  return true;
}

class DoorStartupTest : public DoorFixture {
 protected:
  // The failure screen: banner, rule, then the message's lines.
  void ExpectFailureScreen(const std::vector<std::string>& messageLines) {
    // A failed ASSERT returns from this helper only. It guards the dereferences below when
    // start-up didn't end the program.
    ASSERT_TRUE(startupExit.has_value());
    EXPECT_EQ(startupExit->code, 0);
    // These failures are ordinary halts with code 0, not run-time errors, so the screen is what
    // tells them from a success.
    EXPECT_FALSE(startupExit->runError);
    EXPECT_EQ(tm().RowText(1), kDoorKitBanner);
    EXPECT_EQ(tm().RowText(2), kRule);
    for (std::size_t i = 0; i < messageLines.size(); ++i) {
      // The message begins on row 3, below the banner and the rule, so messageLines[0] is compared
      // with row 3 and a second line with row 4.
      EXPECT_EQ(tm().RowText(static_cast<int>(3 + i)), messageLines[i]);
    }
    EXPECT_TRUE(NoPortOpen());
    EXPECT_EQ(line().Output(), "");
  }
};

// One start-up that must fail, with the fixture settings that bring it about and the message rows
// it must leave. In those rows {NODE} stands for the upper-cased node directory, as {BBS} does for
// the other.
struct FailureCase {
  const char* name;
  std::vector<std::string> commandLine;
  std::string torvik;  // "unset", or empty for the fixture's directory
  bool writeConfig;
  bool writeDrop;
  std::vector<std::string> screen;  // {BBS} stands for the upper-cased BBS directory
};

class StartupFailureTest : public DoorStartupTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailureTest, ShowsItsMessageWritesNothingAndExitsWithZero) {
  const FailureCase& c = GetParam();
  rig.commandLine = c.commandLine;
  // An unset variable and an empty field differ: "unset" leaves TORVIK out of the environment,
  // while an empty field keeps the fixture's own directory.
  setTorvik = c.torvik != "unset";
  if (c.torvik != "unset" && !c.torvik.empty()) torvik = c.torvik;
  writeConfig = c.writeConfig;
  writeDrop = c.writeDrop;

  EXPECT_FALSE(Start());

  std::string upperBbs;
  // The messages show paths in upper case, so the expected text is built the same way. The cast
  // keeps toupper defined for bytes above 127.
  for (char ch : torvik)
    upperBbs += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string upperNode;
  for (char ch : (bbsDir / "node").string()) {
    upperNode += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  std::vector<std::string> screen;
  // Takes a copy of each line, since the parameter is const. The counts 5 and 6 below are the
  // lengths of the two placeholders.
  for (std::string text : c.screen) {
    if (auto at = text.find("{BBS}"); at != std::string::npos) text.replace(at, 5, upperBbs);
    if (auto at = text.find("{NODE}"); at != std::string::npos) text.replace(at, 6, upperNode);
    screen.push_back(text);
  }
  ExpectFailureScreen(screen);
  // The drop file, when there is one, is as the host BBS wrote it.
  if (c.writeDrop) {
    // The fixture's drop still holds the bytes written before the start, so this proves that the
    // failed start-up stored nothing.
    EXPECT_EQ(ReadBytes(DropPath()), std::string(drop.bytes, drop.bytes + DropFileRecord::kSize));
  }
}

// The node words probe the edges of one byte: 256 and -1 would wrap to 0 and 255 if they were
// simply cut down, and "7x" must not pass as 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailureTest,
    ::testing::Values(
        FailureCase{"NoWords", {}, "", true, true, {"Usage  : DOORNAME <Node Number>"}},
        FailureCase{"NodeZero", {"0", "prompt"}, "", true, true, {"\xFE Invalid Node Number!"}},
        FailureCase{"Node256", {"256"}, "", true, true, {"\xFE Invalid Node Number!"}},
        FailureCase{"NodeMinusOne", {"-1"}, "", true, true, {"\xFE Invalid Node Number!"}},
        FailureCase{
            "NodeNotANumber", {"7x", "menu"}, "", true, true, {"\xFE Invalid Node Number!"}},
        FailureCase{"TorvikUnset",
                    {"1", "prompt"},
                    "unset",
                    true,
                    true,
                    {"\xFE You Must have environment TORVIK set to point to your bbs path!",
                     "\xFE Example: SET TORVIK=C:\\BBS\\"}},
        FailureCase{"ConfigMissing",
                    {"1", "prompt"},
                    "",
                    false,
                    true,
                    {"\xFE File Not Found: {BBS}\\\\CONFIG.1"}},
        FailureCase{"DropFileMissing",
                    {"1", "prompt"},
                    "",
                    true,
                    false,
                    {"\xFE File Not Found: {NODE}\\KVDOOR.1"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(DoorStartupTest, LowerCaseTorvikIsShownUpperCasedButLookedUpAsItIs) {
  // A lower-case directory that exists only in lower case on the host.
  std::filesystem::path lower = bbsDir / "lowbbs";
  std::filesystem::create_directories(lower);
  torvik = lower.string();
  // Without a configuration the start fails with a message that names the path, which is what the
  // test reads.
  writeConfig = false;

  EXPECT_FALSE(Start());

  std::string expected = "\xFE File Not Found: ";
  for (char ch : lower.string())
    expected += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The literal holds two backslashes: the message shows both between directory and file name,
  // though TORVIK ends in none here.
  expected += "\\\\CONFIG.1";
  EXPECT_EQ(tm().RowText(3), expected);
}

TEST_F(DoorStartupTest, TorvikWithAndWithoutBackslashNamesTheSameConfig) {
  for (std::string ending : {"", "\\"}) {
    SCOPED_TRACE("TORVIK ending in '" + ending + "'");
    torvik = bbsDir.string() + ending;
    // The rounds share one fixture, so the environment is emptied before each start and the
    // machine is dropped after it.
    rig.environment.clear();
    ASSERT_TRUE(Start());
    // Either spelling must end in exactly one backslash: one is added when missing and not doubled
    // when present.
    EXPECT_EQ(doorSession.bbsPath, bbsDir.string() + "\\");
    testMachine.reset();
  }
}

// A command-line word, the node number it must give and the decimal text expected in file names:
// "007" gives 7, and "$0F" is hexadecimal for 15.
struct NodeCase {
  const char* word;
  std::uint8_t node;
  const char* fileName;
};

class NodeNumberTest : public DoorStartupTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(NodeNumberTest, AcceptsTheNumberAndNamesFilesInDecimal) {
  rig.commandLine = {GetParam().word, "prompt"};
  // The host's files get the decimal name, so start-up finds them only if it builds names from the
  // number and not from the word as typed.
  nodeName = GetParam().fileName;

  ASSERT_TRUE(Start());

  EXPECT_EQ(doorSession.nodeNumber, GetParam().node);
  EXPECT_EQ(doorSession.dropRecord.UserName(), "ALICE CALLER");
}

INSTANTIATE_TEST_SUITE_P(Words, NodeNumberTest,
                         ::testing::Values(NodeCase{"255", 255, "255"}, NodeCase{"007", 7, "7"},
                                           NodeCase{"$0F", 15, "15"}),
                         [](const auto& info) {
                           // "$0F" is no test name: the word's letters and digits.
                           std::string name = "Word";
                           // Test names may hold letters, digits and underscores, so the dollar
                           // sign is left out: "$0F" becomes Word0F.
                           for (char ch : std::string(info.param.word)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

TEST_F(DoorStartupTest, OpensThePortTwiceEndingWithSessionRingsAndTheCallersRate) {
  drop.SetBaudRate(9600);

  ASSERT_TRUE(Start());

  ASSERT_NE(doorSession.port, nullptr);
  EXPECT_EQ(doorSession.portOpenResult, 0);
  EXPECT_EQ(doorSession.port->inSize, 1000);
  EXPECT_EQ(doorSession.port->outSize, 1000);
  // The divisor is the UART's top rate over the caller's rate, here 12.
  EXPECT_EQ(line().divisor(), 115200 / 9600);
  // The mask leaves out the two top bits of the line control register, break and divisor latch
  // access, which say nothing about the character format.
  EXPECT_EQ(line().lineControl() & 0x3F, 0x03);  // 8 data bits, no parity, 1 stop bit
  EXPECT_TRUE(line().dtr());
  EXPECT_TRUE(line().rts());
  // Between the two opens the port is closed once. DTR must stay up through that, or the caller's
  // modem would hang up.
  EXPECT_EQ(line().hangUps(), 0);
  // Closing keeps the lines up for the host BBS.
  EXPECT_EQ(doorSession.port->options & (kRestoreOnClose | kDropLinesOnClose), 0);
}

TEST_F(DoorStartupTest, BaudRateZeroKeepsTheRateTheHostLeft) {
  // Zero is no rate to program: the divisor the UART already has must come through the start
  // unchanged.
  drop.SetBaudRate(0);
  rig.uarts[0].divisor = 6;  // 19200 bit/s

  ASSERT_TRUE(Start());

  EXPECT_EQ(line().divisor(), 6);
}

TEST_F(DoorStartupTest, LocalSessionOpensNoPortButStillOpensCapture) {
  drop.LocalMode() = 1;
  drop.CaptureOn() = 1;

  ASSERT_TRUE(Start());

  EXPECT_EQ(doorSession.port, nullptr);
  EXPECT_TRUE(NoPortOpen());
  EXPECT_FALSE(line().out2());
  // A divisor of 3 is 38400 bit/s, what the UART shows when the start leaves it alone.
  EXPECT_EQ(line().divisor(), 3);
  EXPECT_TRUE(std::filesystem::exists(CapturePath()));
}

TEST_F(DoorStartupTest, PortThatDoesNotAnswerEndsWithItsStatusCode) {
  config.ComPortNumber() = 2;  // nothing wired at COM2

  EXPECT_FALSE(Start());

  ASSERT_TRUE(startupExit.has_value());
  EXPECT_EQ(startupExit->code, 0);
  // This message stands on row 1, without banner and rule, so ExpectFailureScreen doesn't fit. The
  // code 8906 appears in the text only, while the program still exits with 0.
  EXPECT_EQ(tm().RowText(1), "\xFE Failed to open port: 8906");
  EXPECT_TRUE(NoPortOpen());
}

TEST_F(DoorStartupTest, ComPortNumberOutsideOneToEightIsRejected) {
  // The values just below and just above the range, and the largest a byte can hold.
  for (std::uint8_t number : {0, 9, 255}) {
    SCOPED_TRACE(number);
    config.ComPortNumber() = number;
    // With capture asked for, the missing capture file below shows that the number is rejected
    // before the capture is opened.
    drop.CaptureOn() = 1;
    rig.environment.clear();

    EXPECT_FALSE(Start());

    ExpectFailureScreen(
        {"\xFE Invalid COM Port Number: " + std::to_string(number) + " (must be 1 to 8)"});
    EXPECT_FALSE(std::filesystem::exists(CapturePath()));
    testMachine.reset();
  }
}

TEST_F(DoorStartupTest, GraphicsIsAnsiOnlyForExactlyAns) {
  // The comparison is exact and minds case, so "ans" and an empty field both fall back to "ASC".
  struct {
    const char* graphics;
    const char* mode;
  } cases[] = {{"ANS", "ANS"}, {"ans", "ASC"}, {"ASC", "ASC"}, {"", "ASC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graphics);
    drop.SetGraphics(c.graphics);
    rig.environment.clear();
    ASSERT_TRUE(Start());
    EXPECT_EQ(doorSession.graphicsMode, c.mode);
    testMachine.reset();
  }
}

TEST_F(DoorStartupTest, StatusLineTakesTheTopTwoRowsBeforeAnyOutput) {
  drop.StatusLineOn() = 1;
  config.StatusFg() = 15;
  config.StatusBg() = 1;

  ASSERT_TRUE(Start());

  // Rows 3 to 25 remain for the door's text, while screenRows still counts the full 25.
  EXPECT_EQ(ConsoleWindowTop(), 3);
  EXPECT_EQ(ConsoleWindowBottom(), 25);
  EXPECT_EQ(doorSession.screenRows, 25);
  // The status line is drawn in its colours.
  EXPECT_EQ(tm().AttrAt(1, 1), 0x1F);
  // The background is in the high four bits and the foreground in the low four: 1 and 15 give
  // 0x1F. The two cells checked are opposite corners of the status area.
  EXPECT_EQ(tm().AttrAt(80, 2), 0x1F);
  EXPECT_NE(tm().RowText(1) + tm().RowText(2), "");
  // The tracked cursor stays off the status rows, on the console's cursor.
  EXPECT_EQ(doorSession.cursorY, 3);
  // The console counts rows inside its window and the session counts them on the screen, so window
  // row 1 and cursorY 3 are the same place.
  EXPECT_EQ(ConsoleWhereY(), 1);
}

TEST_F(DoorStartupTest, WithoutStatusLineTheWindowIsTheWholeScreen) {
  ASSERT_TRUE(Start());

  EXPECT_EQ(ConsoleWindowTop(), 1);
  EXPECT_EQ(doorSession.cursorX, 1);
  EXPECT_EQ(doorSession.cursorY, 1);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
}

TEST_F(DoorStartupTest, TakesTheTickCounts) {
  // The machine is built and started in two steps here, because the clock must be set before
  // start-up reads it.
  BuildMachine();
  tm().clock().SetTicks(5000);

  ASSERT_TRUE(RunStartup());

  EXPECT_EQ(doorSession.doorStartTicks, 5000u);
  EXPECT_EQ(doorSession.lastActivityTicks, 5000u);
  EXPECT_EQ(doorSession.statusRefreshTicks, 5000u);
  EXPECT_EQ(doorSession.twoMinuteWarned, 0);
}

}  // namespace

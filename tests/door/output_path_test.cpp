// The output path: the caller's bytes with the BS expansion, the local echo
// with its wrap and scroll rules, raw output through the emulator, erasing,
// and the capture copy.

#include "door/output/output_path.h"

#include <gtest/gtest.h>

#include "door/door_fixture.h"
#include "door/interaction/at_codes.h"
#include "door/state/door_session.h"
#include "platform/console.h"
#include "platform/rtl.h"
#include "screen/video.h"

namespace {

// Starts the door for each test and throws away what the start-up sent, so that a later
// CallerBytes() holds only the bytes the test itself caused.
class OutputPathTest : public DoorFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Start());
    CallerBytes();
  }

  // A marker on a row shows how far the window scrolled.
  void MarkRow(std::uint8_t row) { ScreenWrite("marker", row, 1, 0x07); }
};

TEST_F(OutputPathTest, BackspaceExpandsForTheCallerAndBlanksLocally) {
  DoorWrite("ab\b");

  EXPECT_EQ(CallerBytes(), "ab\b \b");
  EXPECT_EQ(tm().Row(1).substr(0, 2), "a ");
  EXPECT_EQ(doorSession.cursorX, 2);
}

// There is no column to step back to, so the local cursor stays at 1 and the cell under it is
// blanked, while the caller still gets all three bytes.
TEST_F(OutputPathTest, BackspaceInColumnOneBlanksItAndStays) {
  ScreenWrite("Z", 1, 1, 0x07);

  DoorWrite("\b");

  EXPECT_EQ(CallerBytes(), "\b \b");
  EXPECT_EQ(tm().CharAt(1, 1), ' ');
  EXPECT_EQ(doorSession.cursorX, 1);
}

// Locally the CR alone starts the new row: "c" lands on row 2, and the LF between "d" and "e"
// neither moves the cursor nor leaves a gap, so row 2 reads "cde".
TEST_F(OutputPathTest, CrMovesToTheNextRowAndLfAlone) {
  DoorWrite("ab\rc");
  DoorWrite("d\ne");

  EXPECT_EQ(CallerBytes(), "ab\rcd\ne");
  EXPECT_EQ(tm().RowText(1), "ab");
  EXPECT_EQ(tm().RowText(2), "cde");
}

struct WrapCase {
  const char* name;
  std::uint8_t x, y;  // tracked cursor before
  const char* text;
  int scrolls;  // console new lines that scrolled the full window
  std::uint8_t afterX, afterY;
};

class EchoWrapTest : public OutputPathTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(EchoWrapTest, WritesConsoleNewLinesAtTheEdges) {
  const WrapCase& c = GetParam();
  // The console's cursor on its last row: every console new line scrolls.
  ConsoleGotoXY(1, 25);
  MarkRow(10);
  // The tracked cursor is set apart from the console's: the first case scrolls the console once
  // although its tracked row only goes from 5 to 6. On tracked row 25 the same "X" needs two new
  // lines, and the row stays 25.
  doorSession.cursorX = c.x;
  doorSession.cursorY = c.y;

  DoorEchoText(c.text);

  EXPECT_EQ(tm().RowText(10 - c.scrolls), "marker");
  EXPECT_EQ(doorSession.cursorX, c.afterX);
  EXPECT_EQ(doorSession.cursorY, c.afterY);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoWrapTest,
    ::testing::Values(WrapCase{"EightiethCharacter", 80, 5, "X", 1, 1, 6},
                      WrapCase{"EightiethOnTheBottomRow", 80, 25, "X", 2, 1, 25},
                      WrapCase{"CrOnTheBottomRow", 10, 25, "\r", 1, 1, 25},
                      WrapCase{"InsideTheRow", 79, 25, "X", 0, 80, 25}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST_F(OutputPathTest, EightiethCharacterOnTheBottomRowScrollsItUp) {
  ConsoleGotoXY(1, 25);
  doorSession.cursorX = 80;
  doorSession.cursorY = 25;

  DoorEchoText("X");

  // The character is drawn at column 80 of row 25 before the two new lines, which carry it up to
  // row 23.
  EXPECT_EQ(tm().CharAt(80, 23), 'X');
}

// A caller whose line is full until the door first waits for it.
class LineFreedAtTheFirstWait : public OutsideHooks {
 public:
  void BeforeWait() override {
    if (line != nullptr) line->SetAcceptLimit(-1);
    // Makes the release a one-time act: later waits find null and leave the line alone.
    line = nullptr;
  }
  ScriptedLine* line = nullptr;
};

TEST_F(DoorFixture, BackspaceIntoANearlyFullRingWaitsForRoomForAllThreeBytes) {
  // Outlives the machine, which holds on to it until the fixture ends.
  static LineFreedAtTheFirstWait caller;
  rig.hooks = &caller;
  ASSERT_TRUE(Start());
  CallerBytes();
  line().SetAcceptLimit(0);
  while (OutputFree(doorSession.port) > 1) PutChar(doorSession.port, 'x');
  // Set only once the ring is down to its last free byte, because a wait before this point would
  // release the line too early.
  caller.line = &line();

  DoorTransmit("\b");

  std::string sent = CallerBytes();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.substr(sent.size() - 3), "\b \b");
}

TEST_F(OutputPathTest, EraseBackZeroOnlyCopiesTheConsoleColumn) {
  ConsoleGotoXY(7, 1);
  doorSession.cursorX = 20;

  DoorEraseBack(0);

  EXPECT_EQ(CallerBytes(), "");
  EXPECT_EQ(doorSession.cursorX, 7);
}

// Each erased character is sent as "\b \b \b \b", so two make 14 bytes. The console goes back from
// column 4 to 2 and that column is copied to the session; the tracked row 9 is left alone.
TEST_F(OutputPathTest, EraseBackCostsTheCallerSevenBytesEach) {
  ConsoleWrite("abc");
  doorSession.cursorY = 9;

  DoorEraseBack(2);

  EXPECT_EQ(CallerBytes(), "\b \b \b \b\b \b \b \b");
  EXPECT_EQ(tm().RowText(1), "a");
  EXPECT_EQ(doorSession.cursorX, 2);
  EXPECT_EQ(doorSession.cursorY, 9);
}

TEST_F(OutputPathTest, EraseBackStopsAtTheWindowsFirstColumnLocally) {
  ConsoleWrite("a");

  DoorEraseBack(3);

  EXPECT_EQ(doorSession.cursorX, 1);
  // The caller gets the full 3 * 7 bytes even though the local erase ran out of columns after one.
  EXPECT_EQ(CallerBytes().size(), 21u);
}

TEST_F(OutputPathTest, SendRawLineOfNothingIsALineEnd) {
  ConsoleGotoXY(5, 25);
  MarkRow(10);

  DoorSendRawLine("");

  EXPECT_EQ(CallerBytes(), "\r\n");
  EXPECT_EQ(tm().RowText(9), "marker");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(doorSession.cursorY, 25);
}

class SendRawPositionTest : public DoorFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(SendRawPositionTest, CursorPositionMovesBothCursors) {
  drop.StatusLineOn() = GetParam() ? 1 : 0;
  ASSERT_TRUE(Start());
  CallerBytes();

  DoorSendRaw("\x1b[5;10H");

  EXPECT_EQ(CallerBytes(), "\x1b[5;10H");
  EXPECT_EQ(ConsoleWhereX(), 10);
  EXPECT_EQ(ConsoleWhereY(), 5);
  EXPECT_EQ(doorSession.cursorX, 10);
  // The session tracks screen rows and the console counts window rows: below the two status rows,
  // window row 5 is screen row 7.
  EXPECT_EQ(doorSession.cursorY, GetParam() ? 7 : 5);
}

INSTANTIATE_TEST_SUITE_P(StatusLine, SendRawPositionTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "StatusLineOn" : "StatusLineOff");
});

TEST_F(OutputPathTest, FormFeedReachesTheCallerAndClearsLocally) {
  ConsoleWrite("text");

  DoorSendRaw("\x0c");

  EXPECT_EQ(CallerBytes(), "\x0c");
  EXPECT_EQ(tm().RowText(1), "");
}

class LocalSessionOutputTest : public DoorFixture {};

TEST_F(LocalSessionOutputTest, NothingReachesThePortButCaptureGetsEveryText) {
  drop.LocalMode() = 1;
  drop.CaptureOn() = 1;
  ASSERT_TRUE(Start());

  DoorWrite("@X1Ehi\b");
  DoorSendRaw("\x1b[2;2H");
  DoorEraseBack(1);
  Close(doorSession.captureFile);

  EXPECT_EQ(line().Output(), "");
  // The backspace given to DoorWrite is captured as the single byte it was, while the one from
  // DoorEraseBack is captured as three bytes.
  EXPECT_EQ(ReadBytes(CapturePath()), "\x1b[0;34;44m\x1b[1;33mhi\b\x1b[2;2H\b \b");
  EXPECT_EQ(tm().RowText(1), "h");
}

}  // namespace

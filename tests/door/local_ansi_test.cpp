// The local ANSI emulator on the console: plain bytes, the recognised
// sequences with their bounds, colours, and sequences split across texts.

#include "door/output/local_ansi.h"

#include <gtest/gtest.h>

#include "door/state/door_session.h"
#include "platform/console.h"
#include "rig/program_machine.h"

namespace {

// Runs the emulator on a bare machine, without the door fixture or a start-up, so the tests set
// the session fields and the window themselves.
class LocalAnsiTest : public ::testing::Test {
 protected:
  // The window as the start-up fits it around the status line.
  void UseStatusLine(bool on) {
    // Flag and window are changed together, because the rows the emulator tracks depend on the
    // status line being where the window leaves room for it.
    doorSession.dropRecord.StatusLineOn() = on ? 1 : 0;
    ConsoleWindow(1, on ? 3 : 1, 80, 25);
  }

  void Feed(std::string_view bytes) {
    // The emulator takes one byte at a time and keeps its state between calls, so feeding a
    // sequence in pieces equals feeding it whole.
    for (char b : bytes) FeedByte(b);
  }

  ProgramMachine tm;  // a fresh session and emulator
};

// A starting position, the bytes to feed and the position expected after them. Both positions
// count from the window's corner, not the screen's.
struct CursorCase {
  const char* name;
  bool statusLine;
  int x, y;  // console cursor before, window-relative
  const char* bytes;
  int afterX, afterY;
};

class AnsiCursorTest : public LocalAnsiTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(AnsiCursorTest, MovesTheConsoleCursor) {
  const CursorCase& c = GetParam();
  UseStatusLine(c.statusLine);
  ConsoleGotoXY(static_cast<std::uint8_t>(c.x), static_cast<std::uint8_t>(c.y));

  Feed(c.bytes);

  EXPECT_EQ(ConsoleWhereX(), c.afterX);
  EXPECT_EQ(ConsoleWhereY(), c.afterY);
}

// Limits apply in order: 261 and 266 become 5 and 10 modulo 256, and row or column is then cut to
// 25 or 80. With a status line the window has 23 rows, so a target on row 25 is ignored, column
// included. The long parameter text is cut to its first ten characters, "5;10000000"; that column
// is 128 modulo 256 and so becomes 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiCursorTest,
    ::testing::Values(CursorCase{"Position", false, 1, 1, "\x1b[5;10H", 10, 5},
                      CursorCase{"PositionWithF", false, 1, 1, "\x1b[7;3f", 3, 7},
                      CursorCase{"HomeWithoutParameters", false, 40, 12, "\x1b[H", 1, 1},
                      CursorCase{"ZeroIsOne", false, 40, 12, "\x1b[0;0H", 1, 1},
                      CursorCase{"RowAndColumnCutAt25And80", false, 1, 1, "\x1b[99;99H", 80, 25},
                      CursorCase{"BelowTheWindowIsIgnored", true, 4, 2, "\x1b[25;1H", 4, 2},
                      CursorCase{"ForwardStopsAt80", false, 10, 5, "\x1b[99C", 80, 5},
                      CursorCase{"BackStopsAt1", false, 10, 5, "\x1b[99D", 1, 5},
                      CursorCase{"UpZeroIsOne", false, 10, 5, "\x1b[0A", 10, 4},
                      CursorCase{"UpStopsAtRow1", false, 10, 5, "\x1b[9A", 10, 1},
                      CursorCase{"DownStopsAt25", false, 10, 5, "\x1b[40B", 10, 25},
                      CursorCase{"DownPastTheWindowIsIgnored", true, 10, 5, "\x1b[30B", 10, 5},
                      CursorCase{"SaveAndRestore", false, 12, 7, "\x1b[s\x1b[1;1H\x1b[u", 12, 7},
                      CursorCase{"RestoreBeforeSaveStays", false, 12, 7, "\x1b[u", 12, 7},
                      CursorCase{"NumbersCountModulo256", false, 1, 1, "\x1b[261;266H", 10, 5},
                      CursorCase{"LongParametersKeepTheFirstTen", false, 1, 1,
                                 "\x1b[5;10000000009H", 80, 5},
                      CursorCase{"UnknownFinalDoesNothing", false, 3, 3, "\x1b[5;5Z", 3, 3},
                      CursorCase{"PlainTextMovesRight", false, 1, 1, "abc", 4, 1},
                      CursorCase{"EscWithoutBracketVanishes", false, 1, 1, "\x1bXab", 3, 1},
                      CursorCase{"QuestionMarkEndsTheSequence", false, 1, 1, "\x1b[?7h", 3, 1}),
    [](const ::testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.name); });

TEST_F(LocalAnsiTest, DroppedBytesAndUnrecognisedSequencesShowOnlyWhatFollows) {
  // The X disappears together with its ESC, and the question mark breaks off the second sequence,
  // so its remaining 7h prints as plain text.
  Feed("\x1bXa\x1b[?7h");

  EXPECT_EQ(tm.RowText(1), "a7h");
}

// The attribute has the foreground in bits 0 to 3, with brightness as bit 3, the background in
// bits 4 to 6 and blink in bit 7.
struct AttributeCase {
  const char* name;
  std::uint8_t before;
  const char* bytes;
  std::uint8_t after;
};

class AnsiColourTest : public LocalAnsiTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AnsiColourTest, AppliesTheRenditionToTheAttribute) {
  ConsoleSetTextAttr(GetParam().before);

  Feed(GetParam().bytes);

  EXPECT_EQ(ConsoleTextAttr(), GetParam().after);
}

// ANSI and the console number colours differently: ANSI red is 1 and the console's is 4, so bold
// and 31 turn 0x07 into 0x0C. Reverse swaps the colours but drops brightness and keeps blink, so
// 0x9C becomes 0xC1. An empty parameter list changes nothing, while a lone semicolon counts as a
// zero and resets.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiColourTest,
    ::testing::Values(AttributeCase{"BoldRed", 0x07, "\x1b[1;31m", 0x0C},
                      AttributeCase{"BlueBackground", 0x0C, "\x1b[44m", 0x1C},
                      AttributeCase{"Reverse", 0x1C, "\x1b[7m", 0x41},
                      AttributeCase{"ReverseKeepsBlink", 0x9C, "\x1b[7m", 0xC1},
                      AttributeCase{"ResetFromBlinkAndBold", 0xFF, "\x1b[0m", 0x07},
                      AttributeCase{"NoParametersChangesNothing", 0x1E, "\x1b[m", 0x1E},
                      AttributeCase{"LoneSemicolonResets", 0x1E, "\x1b[;m", 0x07},
                      AttributeCase{"Blink", 0x07, "\x1b[5m", 0x87},
                      AttributeCase{"ForegroundKeepsTheRest", 0x9F, "\x1b[32m", 0x9A},
                      AttributeCase{"UnknownParameterIgnored", 0x1E, "\x1b[38;22m", 0x1E}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(LocalAnsiTest, SequenceSplitBetweenTwoTextsActsOnItsFinalByte) {
  Feed("\x1b[1");
  // The parameter 1 has been read but not applied: the attribute changes when the final m arrives.
  EXPECT_EQ(ConsoleTextAttr(), 0x07);
  Feed(";36m");
  // Bold makes 0x07 into 0x0F, and ANSI 36, cyan, is console colour 3, which gives 0x0B.
  EXPECT_EQ(ConsoleTextAttr(), 0x0B);
}

TEST_F(LocalAnsiTest, LocalNoColourIgnoresColoursButNotMoves) {
  doorSession.hostConfig.LocalNoColour() = 1;
  ConsoleSetTextAttr(0x07);

  Feed("\x1b[1;44m\x1b[3;4H");

  EXPECT_EQ(ConsoleTextAttr(), 0x07);
  EXPECT_EQ(ConsoleWhereX(), 4);
  EXPECT_EQ(ConsoleWhereY(), 3);
}

TEST_F(LocalAnsiTest, EraseDisplayTwoClearsTheWindowAndResetsTheTrackedCursor) {
  for (bool statusLine : {false, true}) {
    SCOPED_TRACE(statusLine ? "status line on" : "status line off");
    // The full window is needed to write on row 1, which lies outside the window once the status
    // line is on.
    UseStatusLine(false);
    ConsoleGotoXY(1, 1);
    ConsoleWrite("status row");
    UseStatusLine(statusLine);
    ConsoleGotoXY(1, 5);
    ConsoleWrite("text");
    // Values that no step here would produce, so the checks below can tell a reset from fields
    // left alone.
    doorSession.cursorX = 9;
    doorSession.cursorY = 9;
    doorSession.linesSincePause = 9;

    // Only parameter 2 clears the display. The text stands on window row 5, which is screen row 7
    // below a status line.
    Feed("\x1b[J\x1b[0J");
    EXPECT_EQ(tm.RowText(statusLine ? 7 : 5), "text");

    Feed("\x1b[2J");
    EXPECT_EQ(tm.RowText(statusLine ? 7 : 5), "");
    EXPECT_EQ(tm.RowText(1), statusLine ? "status row" : "");
    EXPECT_EQ(doorSession.cursorX, 1);
    // The tracked row counts from the top of the screen, so the window's first row is 3 with a
    // status line, while the console reports 1.
    EXPECT_EQ(doorSession.cursorY, statusLine ? 3 : 1);
    EXPECT_EQ(doorSession.linesSincePause, 0);
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 1);
  }
}

TEST_F(LocalAnsiTest, FormFeedClearsTheWindow) {
  ConsoleWrite("text");
  doorSession.cursorY = 9;

  // A form feed outside a sequence clears like erase display 2, tracked cursor included.
  Feed("\x0c");

  EXPECT_EQ(tm.RowText(1), "");
  EXPECT_EQ(doorSession.cursorY, 1);
}

TEST_F(LocalAnsiTest, EraseLineClearsFromTheCursorWhateverTheParameters) {
  ConsoleWrite("abcdef");
  ConsoleGotoXY(3, 1);

  // By the ANSI standard parameter 1 would erase up to the cursor. Here the parameter is ignored,
  // so c to f go and "ab" stays.
  Feed("\x1b[1K");

  EXPECT_EQ(tm.RowText(1), "ab");
}

TEST_F(LocalAnsiTest, ControlBytesActAsOnTheConsole) {
  // Backspace moves onto the c without erasing it, and X overwrites it. The carriage return puts Y
  // over the a, and the line feed moves down but keeps column 2, so Z has a blank before it.
  Feed("abc\bX\rY\nZ");

  EXPECT_EQ(tm.RowText(1), "YbX");
  EXPECT_EQ(tm.RowText(2), " Z");
}

}  // namespace

/*
 * Checks the byte strings that ScreenRenderer makes from a frame of text cells, comparing whole
 * strings where the order of escape sequences matters. The renderer remembers what it last drew,
 * so a test of changes first renders a blank frame as the base and then looks at what the next
 * Render sends. AttributeSequence and PlainText are called without a renderer.
 */
#include "outside/terminal_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ScreenFrame BlankFrame() {
  ScreenFrame frame;
  // A cell holds the attribute in its high byte and the character in its low byte: 0x0720 is a
  // space (20h) in light grey on black (07h).
  frame.cells.fill(0x0720);
  return frame;
}

TEST(ScreenRendererTest, AttributesBecomeTerminalColours) {
  struct Case {
    std::uint8_t attribute;
    const char* sequence;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},    // light grey on black
      {0x1E, "\x1b[0;93;44m"},    // yellow on blue: PC blue 1 is the terminal's 4
      {0x4F, "\x1b[0;97;41m"},    // white on red
      {0x70, "\x1b[0;30;47m"},    // black on light grey
      {0x8C, "\x1b[0;91;40;5m"},  // blinking light red
      {0xF3, "\x1b[0;36;47;5m"},  // cyan on light grey, blinking
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenRenderer::AttributeSequence(c.attribute), c.sequence)
        << "attribute " << int(c.attribute);
  }
}

TEST(ScreenRendererTest, FirstFrameDrawsEveryCellThenNothingUntilAChange) {
  ScreenRenderer renderer;
  ScreenFrame frame = BlankFrame();
  frame.at(0, 0) = 0x1F01;  // a smiling face in white on blue
  std::string first = renderer.Render(frame);
  EXPECT_NE(first.find("\x1b[1;1H"), std::string::npos);
  EXPECT_NE(first.find("\x1b[0;97;44m\u263A"), std::string::npos);
  EXPECT_EQ(renderer.Render(frame), "");

  renderer.Invalidate();
  EXPECT_EQ(renderer.Render(frame), first);
}

TEST(ScreenRendererTest, SmallChangeSendsOnlyTheChangedCells) {
  ScreenRenderer renderer;
  ScreenFrame frame = BlankFrame();
  renderer.Render(frame);

  // Cells count from 0 as column, row, but the terminal counts from 1 as row, column: at(10, 5) is
  // drawn at 6;11H.
  frame.at(10, 5) = 0x1E00 | 'X';
  frame.cursorColumn = 11;
  frame.cursorRow = 5;
  EXPECT_EQ(renderer.Render(frame),
            "\x1b[?25l"
            "\x1b[6;11H\x1b[0;93;44mX"
            "\x1b[0m\x1b[6;12H\x1b[?25h");
}

TEST(ScreenRendererTest, NearbyChangesShareARunAndDistantOnesMoveTheCursor) {
  ScreenRenderer renderer;
  ScreenFrame frame = BlankFrame();
  renderer.Render(frame);

  // The two unchanged blanks are sent again, as that is shorter than a cursor move. Attribute 07h
  // stays in force, so the far cells need no new colour sequence.
  frame.at(0, 2) = 0x07DB;    // a full block
  frame.at(3, 2) = 0x07B0;    // light shade, two unchanged cells between
  frame.at(40, 2) = 0x0741;   // far to the right
  frame.at(79, 24) = 0x0742;  // the bottom right corner
  frame.cursorVisible = false;
  EXPECT_EQ(renderer.Render(frame),
            "\x1b[?25l"
            "\x1b[3;1H\x1b[0;37;40m\u2588  \u2591"
            "\x1b[3;41HA"
            "\x1b[25;80HB"
            "\x1b[0m\x1b[1;1H");
}

TEST(ScreenRendererTest, CursorMoveAloneIsAFrame) {
  ScreenRenderer renderer;
  ScreenFrame frame = BlankFrame();
  renderer.Render(frame);
  frame.cursorColumn = 79;
  frame.cursorRow = 24;
  EXPECT_EQ(renderer.Render(frame), "\x1b[?25l\x1b[0m\x1b[25;80H\x1b[?25h");
}

TEST(ScreenRendererTest, PlainTextCutsTrailingBlanksAndEmptyRowsBelow) {
  ScreenFrame frame = BlankFrame();
  const std::string top = "\xFE Failed to open port: 8906";
  for (std::size_t i = 0; i < top.size(); ++i) {
    frame.at(static_cast<int>(i), 0) = 0x0700 | static_cast<std::uint8_t>(top[i]);
  }
  // Row 1 is blank but has text below it, so it must come out as a bare line end.
  frame.at(2, 2) = 0x0700 | 'x';
  EXPECT_EQ(ScreenRenderer::PlainText(frame), "\u25A0 Failed to open port: 8906\r\n\r\n  x\r\n");
  EXPECT_EQ(ScreenRenderer::PlainText(BlankFrame()), "");
}

}  // namespace

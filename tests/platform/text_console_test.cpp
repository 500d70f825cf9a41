// The text console: window, cursor kept in the BIOS, output with its control
// characters, wrap and scroll, keys and delay.

#include <gtest/gtest.h>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/scan_codes.h"
#include "rig/rig.h"

namespace {

class TextConsoleTest : public ::testing::Test {
 protected:
  TextConsoleTest() : rig(NoUarts()) {}
  static RigOptions NoUarts() {
    RigOptions options;
    options.uarts.clear();
    return options;
  }
  // Fills the whole screen with row letters so moved and untouched rows show.
  void FillScreen() {
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        WriteMemory(0xB800, static_cast<std::uint16_t>((row - 1) * 160 + (column - 1) * 2),
                    static_cast<std::uint8_t>('a' + row - 1));
      }
    }
  }
  TestMachine rig;
};

TEST_F(TextConsoleTest, WritesInTheAttributeAndWrapsAtTheWindowsRightEdge) {
  ConsoleWindow(11, 3, 20, 10);
  ConsoleSetTextAttr(0x1E);
  ConsoleWrite("0123456789AB");
  EXPECT_EQ(rig.RowText(3), std::string(10, ' ') + "0123456789");
  EXPECT_EQ(rig.RowText(4), std::string(10, ' ') + "AB");
  EXPECT_EQ(rig.AttrAt(11, 3), 0x1E);
  EXPECT_EQ(ConsoleWhereX(), 3);
  EXPECT_EQ(ConsoleWhereY(), 2);
  // The tenth character of a row already moves the cursor on.
  ConsoleGotoXY(1, 5);
  ConsoleWrite("0123456789");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 6);
}

TEST_F(TextConsoleTest, ScrollsInsideTheWindowOnly) {
  FillScreen();
  ConsoleWindow(1, 3, 80, 25);
  ConsoleSetTextAttr(0x4F);
  ConsoleGotoXY(5, 23);  // the window's last row
  ConsoleWrite("\r\nnew");
  EXPECT_EQ(rig.Row(1), std::string(80, 'a'));
  EXPECT_EQ(rig.Row(2), std::string(80, 'b'));
  EXPECT_EQ(rig.Row(3), std::string(80, 'd'));  // row 3's text scrolled away
  EXPECT_EQ(rig.Row(24), std::string(80, 'y'));
  EXPECT_EQ(rig.RowText(25), "new");
  EXPECT_EQ(rig.AttrAt(80, 25), 0x4F);  // the new line is blank in the attribute
  EXPECT_EQ(ConsoleWhereY(), 23);

  // A narrow window scrolls only its own columns.
  ConsoleWindow(10, 1, 12, 2);
  ConsoleGotoXY(1, 2);
  ConsoleWrite("\n");
  EXPECT_EQ(rig.Row(1).substr(8, 6), "abbbaa");
  EXPECT_EQ(rig.Row(2).substr(8, 6), "b   bb");
}

TEST_F(TextConsoleTest, ControlCharacters) {
  ConsoleWindow(5, 1, 80, 25);
  ConsoleWrite("ab\b");
  EXPECT_EQ(ConsoleWhereX(), 2);
  EXPECT_EQ(rig.RowText(1), "    ab");  // BS erases nothing
  ConsoleWrite("\b\b\b");
  EXPECT_EQ(ConsoleWhereX(), 1);  // not past the window's first column
  ConsoleWrite("xy\nz");
  EXPECT_EQ(ConsoleWhereX(), 4);  // LF keeps the column
  EXPECT_EQ(ConsoleWhereY(), 2);
  ConsoleWrite("\r");
  EXPECT_EQ(ConsoleWhereX(), 1);
  std::uint32_t bells = rig.machine().bios().BellCount();
  ConsoleWrite("\a");
  EXPECT_EQ(rig.machine().bios().BellCount(), bells + 1);
  EXPECT_EQ(ConsoleWhereX(), 1);
  ConsoleWrite("\x01");  // other control characters are drawn
  EXPECT_EQ(rig.CharAt(5, 2), '\x01');
}

TEST_F(TextConsoleTest, CursorMovesOutsideTheWindowAreIgnored) {
  ConsoleWindow(1, 3, 80, 25);
  ConsoleGotoXY(10, 5);
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {81, 1}, {1, 24}, {255, 255}}) {
    ConsoleGotoXY(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y));
    EXPECT_EQ(ConsoleWhereX(), 10);
    EXPECT_EQ(ConsoleWhereY(), 5);
  }
  ConsoleGotoXY(80, 23);
  EXPECT_EQ(rig.machine().bios().Cursor().column, 79);
  EXPECT_EQ(rig.machine().bios().Cursor().row, 24);
}

TEST_F(TextConsoleTest, CursorMovedThroughTheBiosIsWhereOutputGoes) {
  ConsoleWindow(1, 3, 80, 25);
  Registers regs;
  regs.ax = 0x0200;
  regs.dx = 0x0609;  // screen row 7, column 10
  Intr(0x10, regs);
  EXPECT_EQ(ConsoleWhereX(), 10);
  EXPECT_EQ(ConsoleWhereY(), 5);
  ConsoleWrite('!');
  EXPECT_EQ(rig.CharAt(10, 7), '!');
}

TEST_F(TextConsoleTest, ClearWindowAndClearToEndOfLine) {
  FillScreen();
  ConsoleWindow(3, 2, 6, 3);
  ConsoleSetTextAttr(0x20);
  ConsoleGotoXY(3, 2);
  ConsoleClearEol();
  EXPECT_EQ(rig.Row(3).substr(0, 8), "cccc  cc");
  EXPECT_EQ(ConsoleWhereX(), 3);  // the cursor stays
  ConsoleClearScreen();
  EXPECT_EQ(rig.Row(2).substr(0, 8), "bb    bb");
  EXPECT_EQ(rig.Row(3).substr(0, 8), "cc    cc");
  EXPECT_EQ(rig.AttrAt(3, 2), 0x20);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
}

TEST_F(TextConsoleTest, InvalidWindowsAreIgnored) {
  ConsoleWindow(1, 3, 80, 25);
  for (auto [l, t, r, b] :
       {std::tuple{0, 1, 80, 25}, {10, 1, 9, 25}, {1, 5, 80, 4}, {1, 1, 81, 25}, {1, 1, 80, 26}}) {
    ConsoleWindow(static_cast<std::uint8_t>(l), static_cast<std::uint8_t>(t),
                  static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(b));
    EXPECT_EQ(ConsoleWindowTop(), 3);
    EXPECT_EQ(ConsoleWindowBottom(), 25);
  }
  EXPECT_EQ(ConsoleScreenRows(), 25);
}

TEST_F(TextConsoleTest, ReadKeyGivesZeroThenTheScanCodeForExtendedKeys) {
  EXPECT_FALSE(ConsoleKeyPressed());
  rig.PushKey('q');
  rig.PushExtendedKey(scan::kAltX);
  EXPECT_TRUE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 'q');
  EXPECT_EQ(ConsoleReadKey(), 0);
  EXPECT_TRUE(ConsoleKeyPressed());  // the second half still waits
  EXPECT_EQ(ConsoleReadKey(), static_cast<char>(scan::kAltX));
  EXPECT_FALSE(ConsoleKeyPressed());
}

class KeyAfterWaits : public OutsideHooks {
 public:
  void BeforeWait() override {
    if (++waits == 5) CurrentMachine().bios().PushKey('\r', 0x1C);
  }
  int waits = 0;
};

TEST(TextConsoleWaitTest, ReadKeyAndDelayWaitThroughTheHost) {
  KeyAfterWaits hooks;
  RigOptions options;
  options.hooks = &hooks;
  TestMachine rig(options);
  VirtualClock* clock = &rig.clock();

  EXPECT_EQ(ConsoleReadKey(), '\r');
  EXPECT_EQ(hooks.waits, 5);
  EXPECT_EQ(clock->IdleCalls(), 5u);

  TimeOfDay before = clock->Now();
  ConsoleDelay(300);
  EXPECT_EQ(hooks.waits, 6);
  TimeOfDay after = clock->Now();
  int elapsedCs =
      (after.second * 100 + after.hundredths) - (before.second * 100 + before.hundredths);
  EXPECT_EQ(elapsedCs, 30);
}

}  // namespace

/*
 * Checks the two-row status line: the fields taken from the drop file and the configuration, their
 * widths and colours, and how the text window moves when the line goes on or off. SetUp fills in
 * the values before the door starts; a later change goes to doorSession.dropRecord, which the
 * running door uses. Sysop keys are pushed first and then handled by DoorPollKey, after which the
 * tests read the screen cells.
 */
#include "door/interaction/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_fixture.h"
#include "door/interaction/key_poll.h"
#include "door/state/door_session.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/rtl.h"
#include "platform/scan_codes.h"

namespace {

constexpr std::uint8_t kFg = 0x0F, kBg = 0x01, kPagedFg = 0x0E;
// The background sits in the high four bits and the foreground in the low four: 1 * 16 + 15 =
// 0x1F.
constexpr std::uint8_t kStatusAttr = kBg * 16 + kFg;

class StatusLineTest : public DoorFixture {
 protected:
  void SetUp() override {
    config.StatusFg() = kFg;
    config.StatusBg() = kBg;
    config.StatusPagedFg() = kPagedFg;
    drop.StatusLineOn() = 1;
    drop.SetUserName("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234");  // 30 characters
    drop.SetSecondName("Home Town");
    drop.SecurityLevel() = 7;
    drop.SetConferenceAccess("abz9");
    // Shown as "Left: 1", since only whole minutes count.
    drop.SetTimeLeftSeconds(119);
    drop.SetUploadAmount(12345678901.4);  // "UL:12345678901(5)" is 17 characters
    drop.SetUploadCount(5);
    // Shown as "DL:3(-3)": the half is rounded up and the negative count is kept.
    drop.SetDownloadAmount(2.5);
    drop.SetDownloadCount(-3);
    drop.CaptureOn() = 1;
  }
  // Text of the screen from a 1-based column, count characters.
  std::string At(int column, int row, int count) {
    return tm().Row(row).substr(static_cast<std::size_t>(column - 1),
                                static_cast<std::size_t>(count));
  }
};

TEST_F(StatusLineTest, LayoutCellByCell) {
  ASSERT_TRUE(Start());
  // Read after the start, because the field shows the heap left while the door runs. The text is
  // right-aligned in five cells, so 87 becomes " 87kb".
  std::string memory = std::to_string(HeapMemAvail() / 1000) + "kb";
  memory = std::string(5 - memory.size(), ' ') + memory;
  const struct {
    int column, row;
    std::string text;
  } fields[] = {
      {1, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ12 "},
      {1, 2, "Home Town                    "},
      {30, 1, "SecLvl:[7  ]"},
      {30, 2, "CnfAxs:[ABZ]"},
      {43, 1, "Left: 1          "},
      {43, 2, "UL:12345678901(5"},
      {61, 1, "Flags:[AscQf-]"},
      {62, 2, "DL:3(-3)        "},
      {76, 1, memory},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(At(f.column, f.row, static_cast<int>(f.text.size())), f.text);
  }
  for (int row = 1; row <= 2; ++row) {
    // Covers the gaps between the fields too: all 160 cells must carry the status colours.
    for (int column = 1; column <= 80; ++column) {
      EXPECT_EQ(tm().AttrAt(column, row), kStatusAttr) << column << "," << row;
    }
  }
  EXPECT_EQ(ConsoleWindowTop(), 3);
}

TEST_F(StatusLineTest, ShortNameIsPaddedInTheStatusColours) {
  drop.SetUserName("BO");
  ASSERT_TRUE(Start());
  EXPECT_EQ(At(1, 1, 29), "BO" + std::string(27, ' '));
  EXPECT_EQ(tm().AttrAt(28, 1), kStatusAttr);
}

TEST_F(StatusLineTest, PendingPageBlinksTheNameUntilChatStarts) {
  drop.PagedFlag() = 1;
  drop.SetGraphics("ASC");
  ASSERT_TRUE(Start());
  // Blink bit 0x80, background 0x10 and the paged foreground 0x0E give 0x9E; the second row keeps
  // 0x1F.
  EXPECT_EQ(tm().AttrAt(1, 1), 0x80 | kBg * 16 | kPagedFg);
  EXPECT_EQ(tm().AttrAt(28, 1), 0x80 | kBg * 16 | kPagedFg);
  EXPECT_EQ(tm().AttrAt(1, 2), kStatusAttr);

  // The first F1 opens the chat inside the poll and the second ends it there, so both must be
  // queued before DoorPollKey is called.
  tm().PushExtendedKey(scan::kF1);
  tm().PushExtendedKey(scan::kF1);
  DoorPollKey();
  EXPECT_EQ(doorSession.dropRecord.PagedFlag(), 0);
  EXPECT_EQ(tm().AttrAt(1, 1), kStatusAttr);
}

TEST_F(StatusLineTest, TimePartWithoutANameUpdatesOnlyTheMemory) {
  drop.SetUserName("");
  ASSERT_TRUE(Start());
  // The filler shows what a redraw touches: without a user name the time field keeps its X's,
  // while the memory field is overwritten.
  StatusWrite(43, 1, "XXXXXXXXXXXXXXXXX", kFg, kBg);
  StatusWrite(76, 1, "?????", kFg, kBg);
  DrawStatusLine(kStatusTime);
  EXPECT_EQ(At(43, 1, 17), "XXXXXXXXXXXXXXXXX");
  EXPECT_EQ(At(79, 1, 2), "kb");

  doorSession.dropRecord.SetUserName("NAMED");
  DrawStatusLine(kStatusTime);
  EXPECT_EQ(At(43, 1, 17), "Left: 1          ");
}

TEST_F(StatusLineTest, FlagsFollowTheSysopKeys) {
  ASSERT_TRUE(Start());
  for (std::uint8_t code : {scan::kAltA, scan::kAltS, scan::kAltC, scan::kAltF, scan::kAltQ}) {
    tm().PushExtendedKey(code);
    DoorPollKey();
  }
  // Each of the five keys has flipped the case of one letter in the "AscQf-" drawn at the start.
  EXPECT_EQ(At(61, 1, 14), "Flags:[aSCqF-]");
}

TEST_F(StatusLineTest, StatusWriteGoesToTheColourBufferAndLeavesTheCursor) {
  ASSERT_TRUE(Start());
  std::uint8_t x = ConsoleWhereX(), y = ConsoleWhereY();
  StatusWrite(79, 1, "ab", 4, 2);
  StatusWrite(10, 1, "", 4, 2);
  EXPECT_EQ(At(79, 1, 2), "ab");
  EXPECT_EQ(tm().AttrAt(80, 1), 0x24);
  // A cell takes two bytes, character then attribute, so column 79 starts at offset 78 * 2 = 156.
  EXPECT_EQ(ReadMemory(0xB800, 78 * 2), 'a');
  EXPECT_EQ(ConsoleWhereX(), x);
  EXPECT_EQ(ConsoleWhereY(), y);
}

TEST_F(StatusLineTest, F10TwiceKeepsTheCursorsScreenPlace) {
  // Enough time that the polls print no two-minute warning, which would move
  // the cursor.
  drop.SetTimeLeftSeconds(3600);
  ASSERT_TRUE(Start());
  ConsoleGotoXY(12, 5);  // screen row 7
  tm().PushExtendedKey(scan::kF10);
  DoorPollKey();
  EXPECT_EQ(doorSession.dropRecord.StatusLineOn(), 0);
  EXPECT_EQ(ConsoleWindowTop(), 1);
  // With the window starting at row 1, window and screen rows are the same, so the unmoved cursor
  // now reads 7 instead of 5.
  EXPECT_EQ(ConsoleWhereY(), 7);
  EXPECT_EQ(tm().RowText(1), "");
  EXPECT_EQ(tm().AttrAt(40, 2), 0x00);

  tm().PushExtendedKey(scan::kF10);
  DoorPollKey();
  EXPECT_EQ(doorSession.dropRecord.StatusLineOn(), 1);
  EXPECT_EQ(ConsoleWindowTop(), 3);
  EXPECT_EQ(ConsoleWhereX(), 12);
  EXPECT_EQ(ConsoleWhereY(), 5);
  EXPECT_EQ(At(30, 1, 8), "SecLvl:[");
}

TEST_F(StatusLineTest, ComingOnWithTheCursorInTheTopRowsMovesItDown) {
  drop.StatusLineOn() = 0;
  ASSERT_TRUE(Start());
  // The status line will cover screen row 2, so this cursor has to move down two rows, whereas one
  // already below the line keeps its screen place.
  ConsoleGotoXY(4, 2);
  ToggleStatusLine();
  EXPECT_EQ(ConsoleWhereX(), 4);
  EXPECT_EQ(ConsoleWhereY(), 2);  // window row 2 is screen row 4
  EXPECT_EQ(At(1, 1, 3), "ABC");
}

}  // namespace

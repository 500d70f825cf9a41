// Display detection and direct writes into text screen memory.

#include "screen/video.h"

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "rig/program_machine.h"

namespace {

// One row of the adapter table: the machine to build and what detection must find on it. The name
// also becomes the test's suffix.
struct AdapterCase {
  const char* name;
  AdapterKind adapter;
  std::uint8_t kind;
  std::uint16_t segment;
  bool snowCheck;
};

class VideoInitTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(VideoInitTest, FindsAdapterSegmentAndSnowCheck) {
  const AdapterCase& c = GetParam();
  RigOptions options;
  options.adapter = c.adapter;
  ProgramMachine tm(options);

  VideoInit();

  EXPECT_EQ(DetectAdapter(), c.kind);
  EXPECT_EQ(videoState.adapterKind, c.kind);
  EXPECT_EQ(videoState.videoSegment, c.segment);
  EXPECT_EQ(videoState.snowCheck, c.snowCheck);

  // Text lands in the adapter's own buffer.
  ScreenWrite("Hi", 1, 1, 0x1E);
  EXPECT_EQ(tm.CharAt(1, 1), 'H');
  EXPECT_EQ(tm.CharAt(2, 1), 'i');
  EXPECT_EQ(tm.AttrAt(2, 1), 0x1E);
}

// EGA on a mono screen reports the EGA kind but the mono segment, so the segment can't be derived
// from the kind alone. Only the CGA row expects the snow check.
INSTANTIATE_TEST_SUITE_P(
    Adapters, VideoInitTest,
    ::testing::Values(
        AdapterCase{"Mda", AdapterKind::kMda, kAdapterMono, kMonoSegment, false},
        AdapterCase{"Cga", AdapterKind::kCga, kAdapterCga, kColourSegment, true},
        AdapterCase{"EgaColour", AdapterKind::kEgaColour, kAdapterEga, kColourSegment, false},
        AdapterCase{"EgaMono", AdapterKind::kEgaMono, kAdapterEga, kMonoSegment, false},
        AdapterCase{"Mcga", AdapterKind::kMcga, kAdapterMcga, kColourSegment, false},
        AdapterCase{"Vga", AdapterKind::kVga, kAdapterVga, kColourSegment, false}),
    [](const ::testing::TestParamInfo<AdapterCase>& info) { return std::string(info.param.name); });

TEST(ScreenWriteTest, RunsOnIntoTheNextRowWithoutBoundsCheck) {
  ProgramMachine tm;
  VideoInit();

  // ScreenWrite takes the row before the column, while CharAt takes the column first. Column 80 of
  // row 1 is at offset 158, so 'B' goes to 160, the first cell of row 2.
  ScreenWrite("AB", 1, 80, 0x07);

  EXPECT_EQ(tm.CharAt(80, 1), 'A');
  EXPECT_EQ(tm.CharAt(1, 2), 'B');
}

TEST(ScreenWriteTest, EmptyTextWritesNoCell) {
  ProgramMachine tm;
  VideoInit();
  std::uint16_t before = ReadMemoryWord(kColourSegment, 0);

  // Attribute 0x4F differs from the blank screen's 0x07, so a stray store would change the word.
  ScreenWrite("", 1, 1, 0x4F);

  EXPECT_EQ(ReadMemoryWord(kColourSegment, 0), before);
}

TEST(ScreenWriteTest, CgaStoresStillLandWhileWaitingForRetrace) {
  RigOptions options;
  options.adapter = AdapterKind::kCga;
  ProgramMachine tm(options);
  VideoInit();

  // Four characters from column 77 end exactly in column 80, the last cell of the screen; in the
  // zero-based row text they start at 76.
  ScreenWrite("snow", 25, 77, 0x70);

  EXPECT_EQ(tm.Row(25).substr(76), "snow");
  EXPECT_EQ(tm.AttrAt(80, 25), 0x70);
}

}  // namespace

// Text video memory per adapter and the CRT status port.

#include "platform/video_memory.h"

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "rig/rig.h"

namespace {

RigOptions Options(AdapterKind adapter) {
  RigOptions options;
  options.adapter = adapter;
  options.uarts.clear();
  return options;
}

TEST(VideoMemoryTest, WritesReachOnlyTheSegmentTheAdapterHas) {
  struct Case {
    const char* name;
    AdapterKind adapter;
    bool colour;
  };
  const Case kCases[] = {
      {"MDA", AdapterKind::kMda, false},
      {"CGA", AdapterKind::kCga, true},
      {"EGA colour", AdapterKind::kEgaColour, true},
      {"EGA mono", AdapterKind::kEgaMono, false},
      {"MCGA", AdapterKind::kMcga, true},
      {"VGA", AdapterKind::kVga, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestMachine rig(Options(c.adapter));
    WriteMemoryWord(0xB800, 0, 0x1E41);
    WriteMemoryWord(0xB000, 2, 0x7042);
    EXPECT_EQ(ReadMemoryWord(0xB800, 0), c.colour ? 0x1E41 : 0xFFFF);
    EXPECT_EQ(ReadMemoryWord(0xB000, 2), c.colour ? 0xFFFF : 0x7042);
    // The shown screen is the adapter's own buffer.
    EXPECT_EQ(rig.CharAt(1, 1), c.colour ? 'A' : ' ');
    EXPECT_EQ(rig.CharAt(2, 1), c.colour ? ' ' : 'B');
    EXPECT_EQ(rig.machine().video().ActiveSegment(), c.colour ? 0xB800 : 0xB000);
  }
}

TEST(VideoMemoryTest, StartsBlankInLightGrey) {
  TestMachine rig(Options(AdapterKind::kVga));
  for (int row : {1, 13, 25}) {
    EXPECT_EQ(rig.RowText(row), "");
    EXPECT_EQ(rig.AttrAt(1, row), 0x07);
    EXPECT_EQ(rig.AttrAt(80, row), 0x07);
  }
}

TEST(VideoMemoryTest, AddressesAliasAsOnTheBoards) {
  // Segment:offset pairs meet at one physical address.
  TestMachine vga(Options(AdapterKind::kVga));
  WriteMemory(0xB000, 0x8000, 'x');
  EXPECT_EQ(vga.CharAt(1, 1), 'x');
  // Past the last shown cell the text simply goes on in memory.
  WriteMemoryWord(0xB800, 25 * 160, 0x0721);
  EXPECT_EQ(ReadMemory(0xB800, 25 * 160), '!');
  EXPECT_EQ(vga.Row(25), std::string(80, ' '));
}

TEST(VideoMemoryTest, CgaMemoryRepeatsEvery16Kilobytes) {
  TestMachine cga(Options(AdapterKind::kCga));
  WriteMemory(0xB800, 0x4000, 'm');
  EXPECT_EQ(cga.CharAt(1, 1), 'm');
}

TEST(VideoMemoryTest, GenerationCountsChangesOnly) {
  TestMachine rig(Options(AdapterKind::kVga));
  VideoMemory& video = rig.machine().video();
  std::uint64_t start = video.Generation();
  WriteMemoryWord(0xB800, 0, 0x0720);  // what is already there
  EXPECT_EQ(video.Generation(), start);
  WriteMemory(0xB800, 0, 'Q');
  EXPECT_GT(video.Generation(), start);
  std::uint64_t after = video.Generation();
  WriteMemory(0xB000, 0, 'Q');  // lost
  EXPECT_EQ(video.Generation(), after);
}

TEST(VideoMemoryTest, RetraceWaitLoopsEnd) {
  // The snow-free store: wait while in retrace, then for the next one; and
  // separately wait for a vertical retrace. Both must end within a frame.
  for (AdapterKind adapter : {AdapterKind::kCga, AdapterKind::kMda}) {
    TestMachine rig(Options(adapter));
    std::uint16_t port = adapter == AdapterKind::kCga ? 0x3DA : 0x3BA;
    int reads = 0;
    while ((PortIn(port) & 0x01) && reads < 100) ++reads;
    while (!(PortIn(port) & 0x01) && reads < 100) ++reads;
    while (!(PortIn(port) & 0x08) && reads < 100) ++reads;
    EXPECT_LT(reads, 40);
    // The other adapter family's port is not there.
    EXPECT_EQ(PortIn(adapter == AdapterKind::kCga ? 0x3BA : 0x3DA), 0xFF);
  }
}

}  // namespace

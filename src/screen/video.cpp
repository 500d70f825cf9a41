#include "screen/video.h"

#include "platform/cpu.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr std::uint8_t kVideoInt = 0x10;
constexpr std::uint8_t kMonoTextMode = 7;
constexpr std::uint8_t kCgaHorizontalRetrace = 0x01;
constexpr std::uint8_t kCgaVerticalRetrace = 0x08;

std::uint8_t ReadVideoMode() {
  Registers regs;
  regs.SetAh(0x0F);
  Intr(kVideoInt, regs);
  return regs.Al();
}

// A store during the display's active drawing shows as snow on a CGA: store
// at once inside a vertical retrace, else wait for the next horizontal one.
void WaitForRetrace() {
  if ((PortIn(kCgaStatusPort) & kCgaVerticalRetrace) != 0) return;
  while ((PortIn(kCgaStatusPort) & kCgaHorizontalRetrace) != 0) {
  }
  while ((PortIn(kCgaStatusPort) & kCgaHorizontalRetrace) == 0) {
  }
}

// The cells one by one, each after the retrace wait; apart from the string
// move of ScreenWriteChars, which need not keep its registers.
[[gnu::noinline]] void WriteCellsInRetrace(std::string_view chars, std::uint16_t offset,
                                           std::uint16_t high) {
  for (char c : chars) {
    WaitForRetrace();
    WriteMemoryWord(videoState.videoSegment, offset,
                    static_cast<std::uint16_t>(high | static_cast<std::uint8_t>(c)));
    offset = static_cast<std::uint16_t>(offset + 2);
  }
}

}  // namespace

void VideoInit() {
  std::uint8_t mode = ReadVideoMode();
  videoState.videoSegment = mode == kMonoTextMode ? kMonoSegment : kColourSegment;
  videoState.adapterKind = DetectAdapter();
  videoState.snowCheck = videoState.adapterKind == kAdapterCga;
}

std::uint8_t DetectAdapter() {
  std::uint8_t mode = ReadVideoMode();

  Registers regs;
  regs.ax = 0x1C00;  // size of the video state buffer: VGA only
  regs.cx = 0xFFFF;
  Intr(kVideoInt, regs);
  if (regs.Al() == 0x1C) return kAdapterVga;

  regs = Registers{};
  regs.ax = 0x1200;  // video addressing: MCGA and VGA
  regs.SetBl(0x32);
  Intr(kVideoInt, regs);
  if (regs.Al() == 0x12) return kAdapterMcga;

  regs = Registers{};
  regs.ax = 0x1200;  // EGA information: CX changes only on an EGA
  regs.SetBl(0x10);
  regs.SetBh(0xFF);
  regs.cx = 0xFFFF;
  Intr(kVideoInt, regs);
  if (regs.cx != 0xFFFF && regs.Bh() <= 1) {
    bool monoEga = regs.Bh() == 1;
    if (monoEga == (mode == kMonoTextMode)) return kAdapterEga;
  }

  return mode == kMonoTextMode ? kAdapterMono : kAdapterCga;
}

void ScreenWrite(const Text& text, std::uint8_t row, std::uint8_t column, std::uint8_t attribute) {
  ScreenWriteChars(text.View(), row, column, attribute);
}

void ScreenWriteChars(std::string_view chars, std::uint8_t row, std::uint8_t column,
                      std::uint8_t attribute) {
  std::uint16_t offset = static_cast<std::uint16_t>((row - 1) * 160 + (column - 1) * 2);
  std::uint16_t high = static_cast<std::uint16_t>(attribute << 8);
  if (videoState.snowCheck) {
    WriteCellsInRetrace(chars, offset, high);
    return;
  }
  // With no snow to avoid the cells are built and stored as one string move.
  std::uint16_t cells[255];
  const std::size_t count = std::min<std::size_t>(chars.size(), std::size(cells));
  for (std::size_t i = 0; i < count; ++i) {
    cells[i] = static_cast<std::uint16_t>(high | static_cast<std::uint8_t>(chars[i]));
  }
  WriteMemoryWords(videoState.videoSegment, offset, cells, count);
}

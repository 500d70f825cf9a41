/*
 * Keeps the text screen of one display adapter as a byte array and serves memory accesses, screen
 * cell calls and polls of the status port from it. Cell positions become physical addresses from
 * windowBase_, and OffsetOf turns an address into a place in the array or -1. Writes compare
 * before they store, except the whole-row move of ScrollUp, and raise generation_ on a change, so
 * an unchanged counter means an unchanged screen. Status reads move a counter of their own.
 */
#include "platform/video_memory.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kWindowSize = 0x8000;
constexpr std::uint8_t kStatusDisplayOff = 0x01;  // horizontal (or vertical) retrace
constexpr std::uint8_t kStatusVerticalRetrace = 0x08;
constexpr std::uint32_t kStatusCycle = 16;
constexpr std::uint32_t kVerticalRetraceReads = 4;  // at the end of each cycle

// The size is also the distance at which OffsetOf repeats the memory, so it must never be zero.
std::size_t MemorySize(AdapterKind adapter) {
  switch (adapter) {
    case AdapterKind::kMda:
      return 4 * 1024;
    case AdapterKind::kCga:
      return 16 * 1024;
    default:
      return 32 * 1024;
  }
}

// Fills `size` bytes (a whole number of cells) with one cell, character
// first: the cell, then the filled part doubled until all is filled.
void FillCells(std::uint8_t* bytes, std::size_t size, std::uint16_t cell) {
  if (size < 2) return;
  bytes[0] = static_cast<std::uint8_t>(cell & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(cell >> 8);
  // Source and target never overlap, as at most `filled` bytes are copied. For a row of 160 bytes
  // the filled part grows 2, 4, 8 up to 128, and the last copy is cut to 32.
  for (std::size_t filled = 2; filled < size; filled *= 2) {
    std::memcpy(bytes + filled, bytes, std::min(filled, size - filled));
  }
}

}  // namespace

// windowBase_ is chosen from mono_, so mono_ must stay declared before it in the class. The blank
// fill leaves generation_ at 0.
VideoMemory::VideoMemory(AdapterKind adapter)
    : mono_(adapter == AdapterKind::kMda || adapter == AdapterKind::kEgaMono),
      windowBase_(mono_ ? 0xB0000 : 0xB8000),
      memory_(MemorySize(adapter)) {
  FillCells(memory_.data(), memory_.size(), 0x0720);
}

inline long VideoMemory::OffsetOf(std::uint32_t address) const {
  if (address < windowBase_ || address >= windowBase_ + kWindowSize) return -1;
  // On an MDA, B1000h is 1000h into the window and lands on offset 0 again.
  return static_cast<long>((address - windowBase_) % memory_.size());
}

std::uint8_t VideoMemory::Read(std::uint32_t address) const {
  long offset = OffsetOf(address);
  return offset < 0 ? 0xFF : memory_[static_cast<std::size_t>(offset)];
}

void VideoMemory::Write(std::uint32_t address, std::uint8_t value) {
  long offset = OffsetOf(address);
  if (offset < 0) return;
  std::uint8_t& byte = memory_[static_cast<std::size_t>(offset)];
  // Storing the value already there does not count as a change, so redrawing the same text leaves
  // generation_ alone.
  if (byte != value) {
    byte = value;
    ++generation_;
  }
}

void VideoMemory::WriteBlock(std::uint32_t address, const std::uint8_t* bytes, std::size_t size) {
  long offset = OffsetOf(address);
  if (offset < 0 || address + size > windowBase_ + kWindowSize ||
      static_cast<std::size_t>(offset) + size > memory_.size()) {
    // Leaving the window or wrapping round the adapter's memory: by bytes.
    for (std::size_t i = 0; i < size; ++i) {
      Write(address + static_cast<std::uint32_t>(i), bytes[i]);
    }
    return;
  }
  std::uint8_t* to = &memory_[static_cast<std::size_t>(offset)];
  // A block that changes anything raises generation_ once, however many bytes differ; the path by
  // bytes above raises it for each changed byte.
  if (std::memcmp(to, bytes, size) == 0) return;
  std::memcpy(to, bytes, size);
  ++generation_;
}

void VideoMemory::WriteWordsByBytes(std::uint32_t address, const std::uint16_t* words,
                                    std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = address + static_cast<std::uint32_t>(2 * i);
    Write(at, static_cast<std::uint8_t>(words[i] & 0xFF));
    Write(at + 1, static_cast<std::uint8_t>(words[i] >> 8));
  }
}

void VideoMemory::ScrollUp(int top, int bottom, int left, int right, std::uint16_t cell) {
  if (left < 1 || right > kColumns || left > right || top < 1 || bottom > kRows || top > bottom) {
    return;
  }
  // Whole rows lie end to end, so one move does them all: for rows 1 to 25, 3840 bytes go from
  // offset 160 to 0. It counts as a change without a compare.
  if (left == 1 && right == kColumns && top < bottom) {
    long from = OffsetOf(windowBase_ + static_cast<std::uint32_t>(top * kColumns * 2));
    long to = OffsetOf(windowBase_ + static_cast<std::uint32_t>((top - 1) * kColumns * 2));
    std::size_t bytes = static_cast<std::size_t>(bottom - top) * kColumns * 2;
    if (from >= 0 && to >= 0 && static_cast<std::size_t>(from) + bytes <= memory_.size()) {
      std::memmove(&memory_[to], &memory_[from], bytes);
      ++generation_;
      top = bottom;  // only the bottom row is left to fill
    }
  }
  // Going from the top down, each row is copied up before the next step overwrites it.
  for (int row = top; row < bottom; ++row) CopyRowSpan(row + 1, row, left, right);
  std::uint8_t blank[2 * kColumns];
  FillCells(blank, static_cast<std::size_t>(right - left + 1) * 2, cell);
  WriteBlock(windowBase_ + static_cast<std::uint32_t>(((bottom - 1) * kColumns + (left - 1)) * 2),
             blank, static_cast<std::size_t>(right - left + 1) * 2);
}

std::uint16_t VideoMemory::Cell(int column, int row) const {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return 0;
  // Two bytes a cell: column 80 of row 25 is at offset 3998, still inside the 4 KB of an MDA.
  std::uint32_t address = windowBase_ + ((row - 1) * kColumns + (column - 1)) * 2;
  return static_cast<std::uint16_t>(Read(address) | Read(address + 1) << 8);
}

void VideoMemory::SetCell(int column, int row, std::uint16_t cell) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  std::uint32_t address = windowBase_ + ((row - 1) * kColumns + (column - 1)) * 2;
  Write(address, static_cast<std::uint8_t>(cell & 0xFF));
  Write(address + 1, static_cast<std::uint8_t>(cell >> 8));
}

void VideoMemory::CopyRowSpan(int fromRow, int toRow, int left, int right) {
  if (left < 1 || right > kColumns || left > right) return;
  if (fromRow < 1 || fromRow > kRows || toRow < 1 || toRow > kRows) return;
  long from = OffsetOf(windowBase_ + ((fromRow - 1) * kColumns + (left - 1)) * 2);
  long to = OffsetOf(windowBase_ + ((toRow - 1) * kColumns + (left - 1)) * 2);
  std::size_t bytes = static_cast<std::size_t>(right - left + 1) * 2;
  if (from < 0 || to < 0 || from + bytes > memory_.size() || to + bytes > memory_.size()) {
    // A span that wraps round the adapter's memory: cell by cell.
    for (int column = left; column <= right; ++column) {
      SetCell(column, toRow, Cell(column, fromRow));
    }
    return;
  }
  if (std::memcmp(&memory_[to], &memory_[from], bytes) == 0) return;
  std::memmove(&memory_[to], &memory_[from], bytes);
  ++generation_;
}

std::uint8_t VideoMemory::In(std::uint16_t port) {
  if (port != StatusPort()) return 0xFF;
  // Phases 0 to 11 alternate 0 and 1, and 12 to 15 give 9. The counter's wrap at 2^32 does not
  // disturb the cycle, since 16 divides it.
  std::uint32_t phase = statusReads_++ % kStatusCycle;
  if (phase >= kStatusCycle - kVerticalRetraceReads) {
    return kStatusVerticalRetrace | kStatusDisplayOff;
  }
  return (phase & 1) ? kStatusDisplayOff : 0;
}

void VideoMemory::Out(std::uint16_t port, std::uint8_t value) {
  // The status register is read-only.
  (void)port;
  (void)value;
}

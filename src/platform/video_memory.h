#pragma once

// Text video memory and the CRT status port of the configured display
// adapter. A monochrome adapter (MDA, or an EGA on a monochrome monitor)
// decodes B0000h-B7FFFh and answers its status port at 3BAh; every other
// adapter decodes B8000h-BFFFFh and answers at 3DAh. The adapter's memory
// repeats through its window as the real boards' partial decoding makes it
// (4 KB on an MDA, 16 KB on a CGA, 32 KB on the others). A write to the window
// that the adapter lacks is lost and a read there gives FFh.
//
// The status port's retrace bits follow a fixed cycle of reads rather than
// time: bit 0 (display disabled, horizontal retrace) toggles on every read and
// the last 4 of every 16 reads show vertical retrace (bits 3 and 0), so a
// program's retrace wait ends after a few reads and a run is repeatable.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/io_device.h"
#include "platform/machine.h"

class VideoMemory : public IoDevice {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr std::uint16_t kColourSegment = 0xB800;
  static constexpr std::uint16_t kMonoSegment = 0xB000;
  static constexpr std::uint16_t kColourStatusPort = 0x3DA;
  static constexpr std::uint16_t kMonoStatusPort = 0x3BA;

  // Starts blank: every cell a space in attribute 07h.
  explicit VideoMemory(AdapterKind adapter);

  // The segment of the buffer the adapter shows (B000h in mode 7, else B800h)
  // and the port of its status register.
  std::uint16_t ActiveSegment() const { return windowBase_ >> 4; }
  std::uint16_t StatusPort() const { return mono_ ? kMonoStatusPort : kColourStatusPort; }

  // Whether a 20-bit physical address lies in text video memory (B0000h to
  // BFFFFh, present or not), and byte access there.
  static bool Claims(std::uint32_t address) { return address >= 0xB0000 && address <= 0xBFFFF; }
  std::uint8_t Read(std::uint32_t address) const;
  void Write(std::uint32_t address, std::uint8_t value);
  // `size` bytes from `address` on, as that many Writes (an address outside
  // the adapter's window drops its byte).
  void WriteBlock(std::uint32_t address, const std::uint8_t* bytes, std::size_t size);
  // `count` words from `address` on, each low byte first, as a string store
  // of words writes them.
  void WriteWords(std::uint32_t address, const std::uint16_t* words, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
      // The outside keeps words low byte first already: they are the bytes.
      WriteBlock(address, reinterpret_cast<const std::uint8_t*>(words), count * 2);
    } else {
      WriteWordsByBytes(address, words, count);
    }
  }

  // A cell of the shown 80 x 25 screen, 1-based: character in the low byte,
  // attribute in the high byte. Positions off the screen read 0.
  std::uint16_t Cell(int column, int row) const;
  void SetCell(int column, int row, std::uint16_t cell);
  // Copies the cells from column left to column right of one row onto
  // another row, as a scroll does; positions off the screen copy nothing.
  void CopyRowSpan(int fromRow, int toRow, int left, int right);
  // Scrolls the rectangle of rows top to bottom, columns left to right, up
  // by one row and fills its bottom row with `cell`: one move when the
  // rectangle spans whole rows.
  void ScrollUp(int top, int bottom, int left, int right, std::uint16_t cell);
  // Bumped by every write that changes a byte, so a renderer can skip
  // frames in which nothing changed.
  std::uint64_t Generation() const { return generation_; }

  // The status port.
  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;

 private:
  // The offset into memory_ of a physical address, or -1 outside the window.
  long OffsetOf(std::uint32_t address) const;
  // WriteWords where words are kept high byte first.
  void WriteWordsByBytes(std::uint32_t address, const std::uint16_t* words, std::size_t count);

  bool mono_ = false;
  std::uint32_t windowBase_ = 0xB8000;
  std::vector<std::uint8_t> memory_;
  std::uint64_t generation_ = 0;
  std::uint32_t statusReads_ = 0;  // drives the retrace cycle
};

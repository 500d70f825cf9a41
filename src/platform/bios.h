#pragma once

// The PC BIOS of the virtual PC: the tick count, the video services of INT
// 10h as the configured display adapter answers them, the model byte and the
// system-configuration table of INT 15h C0h for the machine class, the
// keyboard buffer of INT 16h, the bell, and the part of the BIOS data area
// that describes these.
//
// No timer interrupt reaches the program: nothing is delivered on INT 08h,
// and the tick count simply follows the machine's clock, so a read always
// gives the clock's current tick.

#include <cstdint>
#include <deque>

#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/machine.h"

class Bios {
 public:
  // The cursor of display page 0 as the sysop's screen shows it: 0-based
  // column and row, hidden while bit 5 of the cursor shape's start line is set.
  struct CursorState {
    std::uint8_t column = 0, row = 0;
    bool visible = true;
  };

  static constexpr std::uint16_t kRomSegment = 0xF000;
  static constexpr std::uint16_t kModelByteOffset = 0xFFFE;
  static constexpr std::uint16_t kConfigTableOffset = 0xE6F5;
  static constexpr std::uint16_t kDataSegment = 0x0040;
  static constexpr std::uint16_t kTickCountOffset = 0x006C;

  // Starts as a host BBS leaves the PC: text mode 3 (7 on a monochrome
  // adapter), the cursor at the top left in the adapter's normal shape, an
  // empty keyboard buffer.
  Bios(const MachineConfig& config, Clock& clock);

  std::uint32_t Ticks() { return clock_.Ticks(); }
  AdapterKind adapter() const { return adapter_; }
  std::uint8_t VideoMode() const { return videoMode_; }
  std::uint8_t ScreenColumns() const { return 80; }
  std::uint8_t ScreenRows() const { return 25; }

  // Software interrupt services. INT 16h AH = 00h or 10h with an empty buffer
  // gives AX = 0; the caller waits for a key first (cpu.cpp does).
  void Video(Registers& regs);     // INT 10h
  void System(Registers& regs);    // INT 15h
  void Keyboard(Registers& regs);  // INT 16h

  // Reads of the BIOS data area (0040:offset) and of the ROM (F000:offset).
  std::uint8_t ReadDataArea(std::uint16_t offset);
  std::uint8_t ReadRom(std::uint16_t offset) const;

  // The keyboard buffer of (character, scan code) words. Unlike the PC's
  // 15-key ring it has no limit, so a paste at the sysop's terminal or a
  // test's typing is not cut short.
  void PushKey(std::uint8_t character, std::uint8_t scanCode);
  bool KeyAvailable() const { return !keys_.empty(); }
  std::uint16_t PeekKey() const { return keys_.empty() ? 0 : keys_.front(); }
  std::uint16_t PopKey();

  // The cursor of a display page (0-7), 0-based, as services 02h and 03h
  // keep it; the text console keeps its cursor here.
  std::uint8_t CursorColumn(std::uint8_t page = 0) const { return cursors_[page & 7].column; }
  std::uint8_t CursorRow(std::uint8_t page = 0) const { return cursors_[page & 7].row; }
  void SetCursorPosition(std::uint8_t column, std::uint8_t row, std::uint8_t page = 0);
  CursorState Cursor() const;
  std::uint8_t CursorStart() const { return cursorStart_; }
  std::uint8_t CursorEnd() const { return cursorEnd_; }

  // The bell: counted, so the outside can ring the sysop's terminal and tests
  // can see it.
  void Bell() { ++bellCount_; }
  std::uint32_t BellCount() const { return bellCount_; }

 private:
  struct Position {
    std::uint8_t column = 0, row = 0;
  };

  bool IsMono() const;

  AdapterKind adapter_;
  MachineClass machineClass_;
  Clock& clock_;
  std::uint16_t comBases_[4] = {};  // COM1-COM4 as the BIOS found them at start
  int serialPorts_ = 0;
  std::uint8_t videoMode_ = 3;
  Position cursors_[8];
  std::uint8_t cursorStart_ = 6;  // shape: CH of service 01h (bit 5 hides the cursor)
  std::uint8_t cursorEnd_ = 7;    // shape: CL of service 01h
  std::deque<std::uint16_t> keys_;
  std::uint32_t bellCount_ = 0;
};

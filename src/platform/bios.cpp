#include "platform/bios.h"

namespace {

// The machine classes' identification: the model byte at F000:FFFE, and for
// the machines whose BIOS has INT 15h C0h, the submodel, BIOS revision and
// first feature byte of its configuration table. The feature byte's bits:
// 6 a second 8259, 5 a real-time clock, 4 the INT 15h keyboard intercept,
// 2 an extended BIOS data area, 1 Micro Channel.
struct MachineIdentity {
  std::uint8_t model;
  std::uint8_t submodel;
  std::uint8_t revision;
  std::uint8_t feature1;
  bool hasConfigTable;
};

MachineIdentity IdentityOf(MachineClass machineClass) {
  switch (machineClass) {
    case MachineClass::kPcXt:
      return {0xFE, 0x00, 0x00, 0x00, false};
    case MachineClass::kPs2:
      return {0xFC, 0x04, 0x00, 0x76, true};  // a Micro Channel model 50
    case MachineClass::kAt:
    default:
      return {0xFC, 0x01, 0x00, 0x70, true};
  }
}

constexpr std::uint16_t kConfigTableLength = 8;  // the bytes after the length word

// BIOS data area offsets.
constexpr std::uint16_t kBdaComBases = 0x00;
constexpr std::uint16_t kBdaEquipment = 0x10;
constexpr std::uint16_t kBdaVideoMode = 0x49;
constexpr std::uint16_t kBdaColumns = 0x4A;
constexpr std::uint16_t kBdaPageSize = 0x4C;
constexpr std::uint16_t kBdaCursorPositions = 0x50;
constexpr std::uint16_t kBdaCursorEnd = 0x60;
constexpr std::uint16_t kBdaCursorStart = 0x61;
constexpr std::uint16_t kBdaCrtPort = 0x63;
constexpr std::uint16_t kBdaRowsMinusOne = 0x84;

constexpr std::uint8_t kCursorHidden = 0x20;  // bit 5 of the start line

std::uint8_t LowByte(std::uint32_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

Bios::Bios(const MachineConfig& config, Clock& clock)
    : adapter_(config.adapter), machineClass_(config.machineClass), clock_(clock) {
  for (const UartWiring& uart : config.uarts) {
    if (uart.comNumber >= 1 && uart.comNumber <= 4) comBases_[uart.comNumber - 1] = uart.base;
  }
  for (std::uint16_t base : comBases_) serialPorts_ += base != 0;
  videoMode_ = IsMono() ? 7 : 3;
  // The BIOS's normal underline: lines 6-7 of a colour cell, 11-12 of a mono one.
  cursorStart_ = IsMono() ? 0x0B : 0x06;
  cursorEnd_ = IsMono() ? 0x0C : 0x07;
}

bool Bios::IsMono() const {
  return adapter_ == AdapterKind::kMda || adapter_ == AdapterKind::kEgaMono;
}

void Bios::Video(Registers& regs) {
  const bool ega = adapter_ == AdapterKind::kEgaColour || adapter_ == AdapterKind::kEgaMono;
  const bool vga = adapter_ == AdapterKind::kVga;
  const bool mcga = adapter_ == AdapterKind::kMcga;
  switch (regs.Ah()) {
    case 0x01:  // set cursor shape
      cursorStart_ = regs.Ch();
      cursorEnd_ = regs.Cl();
      break;
    case 0x02:  // set cursor position
      SetCursorPosition(regs.Dl(), regs.Dh(), regs.Bh());
      break;
    case 0x03:  // read cursor position and shape
      regs.SetDh(CursorRow(regs.Bh()));
      regs.SetDl(CursorColumn(regs.Bh()));
      regs.SetCh(cursorStart_);
      regs.SetCl(cursorEnd_);
      break;
    case 0x0F:  // current video mode
      regs.SetAl(videoMode_);
      regs.SetAh(ScreenColumns());
      regs.SetBh(0);
      break;
    case 0x12:  // alternate select: only EGA and later boards have any of it
      if (regs.Bl() == 0x10 && (ega || vga)) {
        // EGA information: monitor kind, 256 KB, no feature bits, switches.
        regs.SetBh(IsMono() ? 1 : 0);
        regs.SetBl(0x03);
        regs.SetCh(0x00);
        regs.SetCl(IsMono() ? 0x0B : 0x09);
      } else if (regs.Bl() == 0x32 && (vga || mcga)) {
        regs.SetAl(0x12);  // video addressing enabled or disabled: supported
      }
      break;
    case 0x1A:  // display combination code: VGA and MCGA only
      if ((vga || mcga) && regs.Al() <= 0x01) {
        if (regs.Al() == 0x00) {
          regs.SetBl(vga ? 0x08 : 0x0C);  // colour analogue display on the board
          regs.SetBh(0x00);
        }
        regs.SetAl(0x1A);
      }
      break;
    case 0x1C:  // save or restore video state: VGA only
      if (vga && regs.Al() <= 0x02) {
        if (regs.Al() == 0x00) {
          // Buffer size in 64-byte blocks for the requested states: a header,
          // then the hardware registers, the BIOS data and the colour table.
          std::uint32_t bytes = 0x20;
          if (regs.cx & 0x01) bytes += 0x46;
          if (regs.cx & 0x02) bytes += 0x3A;
          if (regs.cx & 0x04) bytes += 0x303;
          regs.bx = static_cast<std::uint16_t>((bytes + 63) / 64);
        }
        regs.SetAl(0x1C);
      }
      break;
    default:
      regs.carry = true;
      break;
  }
}

void Bios::System(Registers& regs) {
  MachineIdentity identity = IdentityOf(machineClass_);
  if (regs.Ah() == 0xC0 && identity.hasConfigTable) {
    regs.es = kRomSegment;
    regs.bx = kConfigTableOffset;
    regs.SetAh(0x00);
    regs.carry = false;
    return;
  }
  regs.SetAh(0x86);  // function not supported
  regs.carry = true;
}

void Bios::Keyboard(Registers& regs) {
  switch (regs.Ah()) {
    case 0x00:
    case 0x10:
      regs.ax = PopKey();
      break;
    case 0x01:
    case 0x11:
      regs.zero = keys_.empty();
      if (!keys_.empty()) regs.ax = keys_.front();
      break;
    case 0x02:
      regs.SetAl(0x00);
      break;
    case 0x12:
      regs.ax = 0x0000;
      break;
    case 0x05:  // store a key: CH scan code, CL character
      PushKey(regs.Cl(), regs.Ch());
      regs.SetAl(0x00);
      break;
    default:
      regs.carry = true;
      break;
  }
}

std::uint8_t Bios::ReadDataArea(std::uint16_t offset) {
  if (offset < kBdaComBases + 8) {
    std::uint16_t base = comBases_[offset / 2];
    return offset % 2 ? static_cast<std::uint8_t>(base >> 8) : LowByte(base);
  }
  if (offset >= kBdaCursorPositions && offset < kBdaCursorPositions + 16) {
    const Position& position = cursors_[(offset - kBdaCursorPositions) / 2];
    return offset % 2 ? position.row : position.column;
  }
  if (offset >= kTickCountOffset && offset < kTickCountOffset + 4) {
    return LowByte(Ticks() >> (8 * (offset - kTickCountOffset)));
  }
  // Bits 4-5 the initial video mode (11 monochrome, 10 colour 80 x 25),
  // bits 9-11 the number of serial ports.
  std::uint16_t equipment =
      static_cast<std::uint16_t>((IsMono() ? 0x30 : 0x20) | serialPorts_ << 9);
  std::uint16_t crtPort = IsMono() ? 0x3B4 : 0x3D4;
  switch (offset) {
    case kBdaEquipment:
      return LowByte(equipment);
    case kBdaEquipment + 1:
      return static_cast<std::uint8_t>(equipment >> 8);
    case kBdaVideoMode:
      return videoMode_;
    case kBdaColumns:
      return ScreenColumns();
    case kBdaPageSize + 1:
      return 0x10;  // 4096 bytes a page
    case kBdaCursorEnd:
      return cursorEnd_;
    case kBdaCursorStart:
      return cursorStart_;
    case kBdaCrtPort:
      return LowByte(crtPort);
    case kBdaCrtPort + 1:
      return static_cast<std::uint8_t>(crtPort >> 8);
    case kBdaRowsMinusOne:
      // Kept only by the EGA and later BIOSes.
      return adapter_ == AdapterKind::kMda || adapter_ == AdapterKind::kCga
                 ? 0
                 : static_cast<std::uint8_t>(ScreenRows() - 1);
    default:
      return 0;
  }
}

std::uint8_t Bios::ReadRom(std::uint16_t offset) const {
  MachineIdentity identity = IdentityOf(machineClass_);
  if (offset == kModelByteOffset) return identity.model;
  if (identity.hasConfigTable && offset >= kConfigTableOffset &&
      offset < kConfigTableOffset + 2 + kConfigTableLength) {
    switch (offset - kConfigTableOffset) {
      case 0:
        return LowByte(kConfigTableLength);
      case 2:
        return identity.model;
      case 3:
        return identity.submodel;
      case 4:
        return identity.revision;
      case 5:
        return identity.feature1;
      default:
        return 0;
    }
  }
  return 0;
}

void Bios::PushKey(std::uint8_t character, std::uint8_t scanCode) {
  keys_.push_back(static_cast<std::uint16_t>(scanCode << 8 | character));
}

std::uint16_t Bios::PopKey() {
  if (keys_.empty()) return 0;
  std::uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void Bios::SetCursorPosition(std::uint8_t column, std::uint8_t row, std::uint8_t page) {
  cursors_[page & 7] = Position{column, row};
}

Bios::CursorState Bios::Cursor() const {
  return CursorState{cursors_[0].column, cursors_[0].row, (cursorStart_ & kCursorHidden) == 0};
}

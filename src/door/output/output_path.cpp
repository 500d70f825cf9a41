#include "door/output/output_path.h"

#include "comm/serial.h"
#include "door/output/local_ansi.h"
#include "door/session/door_session.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/rtl.h"
#include "screen/video.h"

namespace {

constexpr std::uint8_t kVideoInt = 0x10;
constexpr std::string_view kEraseOne = "\b \b";

bool StatusLineOn() {
  return doorSession.dropRecord.StatusLineOn() != 0;
}

// CR LF through the console at its own cursor: the window scrolls when the
// cursor is on its last row, and the status line rows stay.
void ConsoleNewLine() {
  ConsoleWrite(kCrLf);
}

void EchoCell(char c) {
  Text cell;
  cell.Append(c);
  ScreenWrite(cell, doorSession.cursorY, doorSession.cursorX, ConsoleTextAttr());
}

}  // namespace

void DoorTransmit(Text text) {
  if (doorSession.dropRecord.LocalMode() == 0) {
    ComPort* port = doorSession.port;
    for (std::size_t i = 0; i < text.Length(); ++i) {
      std::uint8_t b = static_cast<std::uint8_t>(text[i]);
      // A BS needs room for all three of its bytes: one that found a single
      // place would reach the caller without the space that erases.
      bool isBs = b == static_cast<std::uint8_t>(kBs);
      if (OutputFree(port) < (isBs ? kEraseOne.size() : 1)) DrainOutput(port, kTransmitDrainTicks);
      // The caller's terminal erases with BS only when a space follows it.
      if (isBs) {
        PutChar(port, b);
        PutChar(port, ' ');
        PutChar(port, b);
      } else {
        PutChar(port, b);
      }
    }
  }
  if (doorSession.dropRecord.CaptureOn() != 0) WriteText(doorSession.captureFile, text.View());
}

void DoorEchoText(Text text) {
  DoorTransmit(text);

  DoorSession& s = doorSession;
  for (std::size_t i = 0; i < text.Length(); ++i) {
    char c = text[i];
    if (c == kLf) {
      // The row moves with CR alone.
    } else if (c == kCr) {
      ++s.cursorY;
      s.cursorX = 1;
    } else if (c == kBs) {
      if (s.cursorX > 1) --s.cursorX;
      EchoCell(' ');
    } else {
      EchoCell(c);
      ++s.cursorX;
    }

    if (s.cursorX >= 81) {
      s.cursorX = 1;
      ++s.cursorY;
      ConsoleNewLine();
    }
    if (s.cursorY >= s.screenRows + 1) {
      --s.cursorY;
      s.cursorX = 1;
      ConsoleNewLine();
    }
  }
}

void DoorSendRaw(Text text) {
  DoorTransmit(text);
  for (std::size_t i = 0; i < text.Length(); ++i) FeedByte(text[i]);
  doorSession.cursorX = ConsoleWhereX();
  doorSession.cursorY = static_cast<std::uint8_t>(ConsoleWhereY() + (StatusLineOn() ? 2 : 0));
}

void DoorSendRawLine(Text text) {
  DoorSendRaw(text + kCrLf);
}

void DoorEraseBack(std::uint8_t count) {
  for (std::uint8_t k = 0; k < count; ++k) {
    ConsoleWrite(kEraseOne);
    DoorTransmit(Text(kEraseOne));
  }
  doorSession.cursorX = ConsoleWhereX();
}

void HideCursor() {
  Registers& regs = doorSession.videoRegs;
  regs.SetAh(0x01);
  regs.SetCh(0x20);  // bit 5: no cursor
  regs.SetCl(0x00);
  Intr(kVideoInt, regs);
}

void ShowCursor() {
  Registers& regs = doorSession.videoRegs;
  regs.SetAh(0x01);
  regs.SetCh(0x06);  // an underline on scan lines 6 to 7
  regs.SetCl(0x07);
  Intr(kVideoInt, regs);
}

void PlaceCursor(std::uint8_t column, std::uint8_t row) {
  Registers regs;
  regs.SetAh(0x02);
  regs.SetBh(0);  // display page 0
  regs.SetDh(static_cast<std::uint8_t>(row - 1));
  regs.SetDl(static_cast<std::uint8_t>(column - 1));
  Intr(kVideoInt, regs);
}

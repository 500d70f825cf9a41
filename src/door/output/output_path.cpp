#include "door/output/output_path.h"

#include <algorithm>
#include <cstring>

#include "comm/serial.h"
#include "door/output/local_ansi.h"
#include "door/state/door_session.h"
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
  ScreenWriteChars(std::string_view(&c, 1), doorSession.cursorY, doorSession.cursorX,
                   ConsoleTextAttr());
}

// The characters from position i of the text up to the next BS, CR or LF
// and no further than the end of the tracked cursor's row.
std::size_t EchoRunLength(std::string_view chars, std::size_t i) {
  if (doorSession.cursorX > 80 || doorSession.cursorY > doorSession.screenRows) return 0;
  std::size_t end = i;
  const std::size_t limit = std::min<std::size_t>(i + (81 - doorSession.cursorX), chars.size());
  while (end < limit) {
    // BS, LF and CR are all below 0Eh, so most characters pass one test.
    char c = chars[end];
    if (static_cast<unsigned char>(c) < 0x0E && (c == kBs || c == kCr || c == kLf)) break;
    ++end;
  }
  return end - i;
}

// The bytes from `at` up to the next BS (or `end`), as one run for the
// output ring.
std::size_t TransmitRunLength(const char* at, const char* end) {
  const void* bs = std::memchr(at, kBs, static_cast<std::size_t>(end - at));
  return static_cast<std::size_t>((bs ? static_cast<const char*>(bs) : end) - at);
}

}  // namespace

void DoorTransmitChars(std::string_view chars) {
  if (doorSession.dropRecord.LocalMode() == 0) {
    ComPort* port = doorSession.port;
    const char* at = chars.data();
    const char* const end = at + chars.size();
    while (at < end) {
      if (*at == kBs) {
        // A BS needs room for all three of its bytes: one that found a single
        // place would reach the caller without the space that erases.
        if (OutputFree(port) < kEraseOne.size()) DrainOutput(port, kTransmitDrainTicks);
        // The caller's terminal erases with BS only when a space follows it.
        PutChar(port, kBs);
        PutChar(port, ' ');
        PutChar(port, kBs);
        ++at;
        continue;
      }
      // Ordinary bytes go into the ring as a block, as many at a time as it
      // has room for; a full ring is drained first, as for a single byte.
      std::uint16_t free = OutputFree(port);
      if (free == 0) {
        DrainOutput(port, kTransmitDrainTicks);
        free = OutputFree(port);
      }
      if (free == 0) {
        // Still full: the byte is offered all the same and dropped with 12921.
        PutChar(port, static_cast<std::uint8_t>(*at));
        ++at;
        continue;
      }
      const std::size_t run = std::min<std::size_t>(TransmitRunLength(at, end), free);
      PutBlock(port, reinterpret_cast<const std::uint8_t*>(at), static_cast<std::uint16_t>(run));
      at += run;
    }
  }
  if (doorSession.dropRecord.CaptureOn() != 0) WriteText(doorSession.captureFile, chars);
}

void DoorTransmit(const Text& text) {
  DoorTransmitChars(text.View());
}

void DoorEchoChars(std::string_view chars) {
  DoorTransmitChars(chars);

  DoorSession& s = doorSession;
  std::size_t i = 0;
  while (i < chars.size()) {
    // Ordinary characters up to the end of the row go into screen memory
    // with one ScreenWrite: the same cells as one write per character.
    if (std::size_t run = EchoRunLength(chars, i); run > 1) {
      ScreenWriteChars(chars.substr(i, run), s.cursorY, s.cursorX, ConsoleTextAttr());
      s.cursorX = static_cast<std::uint8_t>(s.cursorX + run);
      i += run;
    } else {
      char c = chars[i++];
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

void DoorEchoText(const Text& text) {
  DoorEchoChars(text.View());
}

void DoorSendRaw(const Text& text) {
  DoorTransmit(text);
  for (std::size_t i = 0; i < text.Length(); ++i) FeedByte(text[i]);
  doorSession.cursorX = ConsoleWhereX();
  doorSession.cursorY = static_cast<std::uint8_t>(ConsoleWhereY() + (StatusLineOn() ? 2 : 0));
}

void DoorSendRawLine(const Text& text) {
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

/*
 * Plays a byte stream on the local console through a three-state machine. FeedByte prints text
 * until ESC, then expects "[", then gathers digits and semicolons until another byte ends the
 * sequence. RunCommand acts on that final byte, taking its parameters from the front of the shared
 * buffer, so the order of the reads matters. State, parameters and saved position live in
 * localAnsi between calls, while a clear also resets the tracked cursor and page counter in
 * doorSession.
 */
#include "door/output/local_ansi.h"

#include "door/state/door_session.h"
#include "platform/console.h"

namespace {

constexpr char kFormFeed = '\x0c';
constexpr std::uint8_t kMaxRow = 25;
constexpr std::uint8_t kMaxColumn = 80;

// ANSI colour index to PC colour: the two orders of red and blue differ.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void ResetParams() {
  localAnsi.ansiParams.SetLength(0);
}

// Removes the number at the front of the parameters, with its ";". An empty
// number gives 0; larger numbers count modulo 256, like a byte would.
std::uint8_t NextParam() {
  CountedString<10>& params = localAnsi.ansiParams;
  std::uint8_t value = 0;
  std::size_t used = 0;
  while (used < params.Length() && params[used] != ';') {
    value = static_cast<std::uint8_t>(value * 10 + (params[used] - '0'));
    ++used;
  }
  if (used < params.Length()) ++used;  // the ";"
  // Copy counts from 1: for "12;40" used is 3, so copying from 4 leaves "40" for the next call.
  params = params.Copy(used + 1, params.Length());
  return value;
}

// A cursor move's count: none or 0 moves by one.
int NextCount() {
  std::uint8_t n = NextParam();
  return n == 0 ? 1 : n;
}

// The form feed and ESC "[2J": the window cleared, the tracked cursor to its
// top left, the page counter back to 0.
void ClearWindow() {
  ConsoleClearScreen();
  doorSession.cursorX = 1;
  // The tracked row counts from the top of the whole screen, so a window below the two status rows
  // starts at 3.
  doorSession.cursorY = doorSession.dropRecord.StatusLineOn() != 0 ? 3 : 1;
  doorSession.linesSincePause = 0;
}

// Bits 0 to 2 hold the foreground, bit 3 bright, bits 4 to 6 the background and bit 7 blink.
// Unknown parameters leave the attribute unchanged.
std::uint8_t ApplyRendition(std::uint8_t attribute, std::uint8_t param) {
  if (param == 0) return 0x07;
  if (param == 1) return attribute | 0x08;
  if (param == 5) return attribute | 0x80;
  if (param == 7) {
    // Reverse drops bright, keeps blink and swaps the two colours: 1Fh becomes 71h.
    std::uint8_t a = attribute & ~0x08;
    return static_cast<std::uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a & 0x70) >> 4));
  }
  if (param >= 30 && param <= 37) {
    return static_cast<std::uint8_t>((attribute & ~0x07) | kAnsiToPc[param - 30]);
  }
  if (param >= 40 && param <= 47) {
    return static_cast<std::uint8_t>((attribute & ~0x70) | (kAnsiToPc[param - 40] << 4));
  }
  return attribute;
}

// Moves go through the console, which ignores a target outside its window.
void RunCommand(char final) {
  int x = ConsoleWhereX();
  int y = ConsoleWhereY();
  switch (final) {
    case 'H':
    case 'f': {
      // Separate statements fix the order: each NextParam removes what it reads, and the row comes
      // first.
      int row = NextParam();
      int col = NextParam();
      if (row == 0) row = 1;
      if (col == 0) col = 1;
      if (row > kMaxRow) row = kMaxRow;
      if (col > kMaxColumn) col = kMaxColumn;
      ConsoleGotoXY(static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(row));
      break;
    }
    case 'A': {
      int row = y - NextCount();
      ConsoleGotoXY(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(row < 1 ? 1 : row));
      break;
    }
    case 'B': {
      int row = y + NextCount();
      ConsoleGotoXY(static_cast<std::uint8_t>(x),
                    static_cast<std::uint8_t>(row > kMaxRow ? kMaxRow : row));
      break;
    }
    case 'C': {
      int col = x + NextCount();
      ConsoleGotoXY(static_cast<std::uint8_t>(col > kMaxColumn ? kMaxColumn : col),
                    static_cast<std::uint8_t>(y));
      break;
    }
    case 'D': {
      int col = x - NextCount();
      ConsoleGotoXY(static_cast<std::uint8_t>(col < 1 ? 1 : col), static_cast<std::uint8_t>(y));
      break;
    }
    case 'J':
      // NextParam removes at least one character from a non-empty buffer, so this loop ends.
      while (!localAnsi.ansiParams.Empty()) {
        if (NextParam() == 2) ClearWindow();
      }
      break;
    case 'K':
      ConsoleClearEol();
      break;
    case 'm':
      if (doorSession.hostConfig.LocalNoColour() != 0) break;
      // Parameters build on each other from left to right: "1;31" turns 07h into 0Fh, then 0Ch.
      while (!localAnsi.ansiParams.Empty()) {
        ConsoleSetTextAttr(ApplyRendition(ConsoleTextAttr(), NextParam()));
      }
      break;
    case 's':
      localAnsi.savedX = static_cast<std::uint8_t>(x);
      localAnsi.savedY = static_cast<std::uint8_t>(y);
      break;
    case 'u':
      ConsoleGotoXY(localAnsi.savedX, localAnsi.savedY);
      break;
    default:
      break;
  }
}

}  // namespace

void FeedByte(char b) {
  switch (localAnsi.ansiState) {
    case kAnsiText:
      if (b == kEsc) {
        localAnsi.ansiState = kAnsiEscape;
      } else if (b == kFormFeed) {
        ClearWindow();
      } else {
        ConsoleWrite(b);
      }
      break;
    case kAnsiEscape:
      if (b == '[') {
        localAnsi.ansiState = kAnsiSequence;
        ResetParams();
      } else {
        // The byte after ESC is swallowed here, even when it is another ESC.
        localAnsi.ansiState = kAnsiText;
      }
      break;
    case kAnsiSequence:
      if ((b >= '0' && b <= '9') || b == ';') {
        localAnsi.ansiParams.Append(b);
      } else {
        // The command must run before the reset, which empties the parameters it reads.
        RunCommand(b);
        localAnsi.ansiState = kAnsiText;
        ResetParams();
      }
      break;
    default:
      localAnsi.ansiState = kAnsiText;
      ResetParams();
      break;
  }
}

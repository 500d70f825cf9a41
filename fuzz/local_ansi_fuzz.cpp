// The local ANSI emulator fed any bytes: the console cursor never leaves the
// window and the parameter text never overflows, whatever the sequences,
// their lengths and numbers, and wherever the cursor starts.
//
// Input: one byte of switches (bit 0 the status line's window), the cursor's
// starting column and row, then the bytes.

#include <cstdint>
#include <cstdlib>

#include "door/output/local_ansi.h"
#include "door/state/door_session.h"
#include "image/program_image.h"
#include "platform/console.h"
#include "rig/rig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TestMachine* machine = new TestMachine();
  (void)machine;
  if (size < 3) return 0;
  bool statusLine = (data[0] & 1) != 0;

  // A fresh program for every input: the session and the emulator start as
  // at the start of a run.
  ResetProgramImage();
  doorSession.dropRecord.StatusLineOn() = statusLine ? 1 : 0;
  ConsoleWindow(1, statusLine ? 3 : 1, 80, 25);
  ConsoleSetTextAttr(0x07);
  ConsoleGotoXY(data[1], data[2]);
  std::uint8_t rows = static_cast<std::uint8_t>(ConsoleWindowBottom() - ConsoleWindowTop() + 1);

  for (std::size_t i = 3; i < size; ++i) {
    FeedByte(static_cast<char>(data[i]));
    if (ConsoleWhereX() < 1 || ConsoleWhereX() > 80 || ConsoleWhereY() < 1 ||
        ConsoleWhereY() > rows) {
      std::abort();
    }
    if (localAnsi.ansiParams.Length() > 10 || localAnsi.ansiState > kAnsiSequence) std::abort();
  }
  return 0;
}

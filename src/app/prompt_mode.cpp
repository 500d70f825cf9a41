#include "app/prompt_mode.h"

#include "app/app_state.h"
#include "door/interaction/at_codes.h"
#include "door/output/cursor_position.h"
#include "formats/rumour_file.h"
#include "platform/console.h"

namespace {

// Lines beyond this many take no part in the draw.
constexpr auto kMaxRumourLines = static_cast<std::int16_t>(kPromptLinesMax);

// The rumour file is read twice from its start: a larger buffer than the
// text file's own 128 bytes takes it in a few reads instead of hundreds.
std::uint8_t (&rumourBuffer)[kRumourBufferSize] = programImage.app.rumourBuffer;

}  // namespace

void PromptMode() {
  Assign(app.rumourFile, kRumourFileName);
  SetTextBuf(app.rumourFile, rumourBuffer, sizeof rumourBuffer);
  Reset(app.rumourFile);

  // The rumours are the lines before the first empty one; the end of the
  // file reads as an empty line.
  for (app.lineIndex = 1; app.lineIndex <= kMaxRumourLines; ++app.lineIndex) {
    ReadLine(app.rumourFile, app.line);
    if (app.line.Empty()) break;
    ++app.rumourCount;
  }

  // Read again from the start rather than keeping the rumours in memory.
  Close(app.rumourFile);
  Reset(app.rumourFile);

  Randomize();
  app.pickedLine =
      app.rumourCount == 0 ? 1 : static_cast<std::int16_t>(Random(app.rumourCount) + 1);

  app.line = Text();
  for (app.lineIndex = 1; app.lineIndex <= app.pickedLine; ++app.lineIndex) {
    ReadLine(app.rumourFile, app.line);
  }

  // Unsigned 16-bit on purpose: a line longer than 80 characters wraps to a
  // very large column, which the caller's terminal clamps to its right margin.
  app.centreColumn =
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(80 - app.line.Length()) >> 1);

  GotoRowCol(ConsoleWhereY(), static_cast<std::int16_t>(app.centreColumn));
  DoorWriteLine(Text("@X03[@X06") + app.line + "@X03]");

  Close(app.rumourFile);
}

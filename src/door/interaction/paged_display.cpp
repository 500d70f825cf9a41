#include "door/interaction/paged_display.h"

#include <algorithm>
#include <cstring>

#include "comm/serial.h"
#include "door/interaction/at_codes.h"
#include "door/interaction/key_poll.h"
#include "door/interaction/line_input.h"
#include "door/output/output_path.h"
#include "door/output/shared_text_device.h"
#include "door/state/door_session.h"
#include "door/state/text_helpers.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/rtl.h"

namespace {

constexpr char kCtrlC = '\x03';
// From this line of a page on, a waiting key is looked at after every line.
constexpr std::uint8_t kCtrlCCheckFrom = 10;
constexpr std::uint8_t kShowFileAccessMode = kOpenReadWrite | kShareDenyNone;
constexpr std::uint8_t kDefaultAccessMode = kOpenReadWrite;
constexpr std::uint8_t kMoreAnswerLength = 2;

void CountLine() {
  // Held at 255 rather than wrapped, so a long display without paging keeps
  // its Ctrl-C check and its page length test.
  if (doorSession.linesSincePause < 255) ++doorSession.linesSincePause;
}

// One waiting byte from the caller and one waiting local key are taken; the
// local key wins, and only a Ctrl-C that remains stops the display.
void CheckForCtrlC() {
  DoorSession& s = doorSession;
  char key = ' ';
  if (s.dropRecord.LocalMode() == 0 && CharReady(s.port)) {
    std::uint8_t byte = 0;
    GetChar(s.port, byte);
    key = static_cast<char>(byte);
  }
  if (ConsoleKeyPressed()) {
    key = ConsoleReadKey();
    // An extended key's scan code is taken with it, so it is not read as a
    // key of its own after the next line.
    if (key == 0 && ConsoleKeyPressed()) ConsoleReadKey();
  }
  if (key == kCtrlC) s.moreStop = 1;
}

}  // namespace

void DoorShowFile(Text name, bool noPaging) {
  DoorSession& s = doorSession;
  if (!FileExists(name)) return;

  HideCursor();
  if (s.cursorY < 3 && s.dropRecord.StatusLineOn() != 0) s.cursorY = 3;

  TextFile file;
  AssignShared(file, name);
  std::memset(displayBuffer, 0, sizeof displayBuffer);
  SetTextBuf(file, displayBuffer, kDisplayBufferSize);
  SetFileAccessMode(kShowFileAccessMode);
  Reset(file);
  SetFileAccessMode(kDefaultAccessMode);

  s.moreStop = 0;
  s.moreNonStop = 0;
  s.linesSincePause = 0;
  Text line;
  do {
    ReadLine(file, line);
    DoorWrite(line + kCrLf);
    CountLine();
    if (s.linesSincePause >= kCtrlCCheckFrom) CheckForCtrlC();
    // After NS the rest of this display runs without More prompts.
    if (s.linesSincePause >= s.dropRecord.PageLength() && !noPaging && s.moreNonStop == 0) {
      DoorMorePrompt();
    }
  } while (!Eof(file) && s.moreStop == 0);

  Close(file);
  PlaceCursor(s.cursorX, s.cursorY);
  ShowCursor();
}

void DoorPause() {
  DoorSession& s = doorSession;
  s.sysopKeyHandled = 0;
  DoorWrite(Text("@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 "));
  for (;;) {
    char key = DoorPollKey();
    if (key == kCr || key == ' ' || s.sysopKeyHandled != 0) break;
  }
  // What the last DoorWrite showed: the prompt, or a macro that ended it.
  DoorEraseBack(s.visibleCount);
  s.linesSincePause = 0;
}

void DoorMorePrompt() {
  DoorSession& s = doorSession;
  s.sysopKeyHandled = 0;
  s.moreNonStop = 0;
  s.moreStop = 0;
  DoorWrite(Text("@X02(@X06Pause@X02)@X01...@X03More@X02(@X06Y@X02/@X06n@X02/@X06ns@X02)@X07? "));
  Text answer = DoorInputField(kMoreAnswerLength);
  SplitWords(answer, true);
  if (firstWord == "NS") s.moreNonStop = 1;
  if (firstWord == "N") s.moreStop = 1;
  DoorEraseBack(static_cast<std::uint8_t>(std::min(s.visibleCount + answer.Length(), 255)));
  s.linesSincePause = 0;
}

void SplitWords(Text text, bool upperCase) {
  std::size_t i = 0;
  std::size_t length = text.Length();
  while (i < length && text[i] == ' ') ++i;
  firstWord = CountedString<100>();
  while (i < length && text[i] != ' ' && firstWord.Length() < firstWord.kCapacity) {
    char c = text[i++];
    if (upperCase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    firstWord.Append(c);
  }
}

#include "door/interaction/at_codes.h"

#include <cstring>

#include "door/interaction/paged_display.h"
#include "door/output/output_path.h"
#include "door/state/door_session.h"
#include "door/state/text_helpers.h"
#include "platform/console.h"

CountedString<1> lastBackground;

namespace {

constexpr std::string_view kClearScreenToken = "@CLS@";
constexpr std::string_view kClearScreenSequence = "\x1b[2J";

bool AnsiMode() {
  return doorSession.graphicsMode == "ANS";
}

// The background digit 0 to 7 is sent only when it differs from the one last
// sent; anything else leaves the background alone.
void ApplyBackground(char b) {
  if (b == lastBackground[0] || b < '0' || b > '7') return;
  lastBackground = std::string_view(&b, 1);
  std::uint8_t value = static_cast<std::uint8_t>(b - '0');
  DoorTransmit(Text(kBackgroundCodes[value]));
  ConsoleSetTextAttr(static_cast<std::uint8_t>((ConsoleTextAttr() & 0x8F) | (value << 4)));
}

// A foreground digit 0 to 9 or A to F (upper case only) is always sent; a
// bright one forgets the background, because the caller's bold needs the
// background string again after it.
void ApplyForeground(char f) {
  int value;
  if (f >= '0' && f <= '9') {
    value = f - '0';
  } else if (f >= 'A' && f <= 'F') {
    value = f - 'A' + 10;
  } else {
    return;
  }
  if (value >= 8) lastBackground = std::string_view(" ");
  ConsoleSetTextAttr(static_cast<std::uint8_t>((ConsoleTextAttr() & 0x70) | value));
  DoorTransmit(Text(kForegroundCodes[value]));
}

// The token upper-cased; a ":A" or ":B" in it cuts it at its first ":" and
// closes it with one "@" for each ":" it held.
Text RewriteToken(Text token) {
  int colons = 0;
  std::size_t firstColon = 0;
  bool hasOption = false;
  token = UpperCase(token);
  for (std::size_t i = 1; i <= token.Length(); ++i) {
    if (token.At(i) != ':') continue;
    if (colons++ == 0) firstColon = i;
    if (i < token.Length() && (token.At(i + 1) == 'A' || token.At(i + 1) == 'B')) {
      hasOption = true;
    }
  }
  if (!hasOption) return token;
  token.SetLength(firstColon - 1);
  for (int k = 0; k < colons; ++k) token.Append('@');
  return token;
}

void ClearBothScreens() {
  ConsoleClearScreen();
  DoorTransmit(Text(kClearScreenSequence));
  doorSession.cursorX = 1;
  doorSession.cursorY = doorSession.dropRecord.StatusLineOn() != 0 ? 3 : 1;
  doorSession.linesSincePause = 0;
}

}  // namespace

void ResetAtCodes() {
  lastBackground = CountedString<1>{};
}

void DoorWrite(Text text) {
  HideCursor();
  doorSession.visibleCount = 0;

  const std::size_t n = text.Length();
  std::size_t i = 1;
  while (i <= n) {
    char c = text.At(i);
    if (c == '@' && i < n && (text.At(i + 1) == 'X' || text.At(i + 1) == 'x')) {
      // A code cut short by the end of the text uses what is there and reads
      // nothing beyond it.
      if (AnsiMode()) {
        if (i + 2 <= n) ApplyBackground(text.At(i + 2));
        if (i + 3 <= n) ApplyForeground(text.At(i + 3));
      }
      i += 4;
    } else if (c == '@' && i < n) {
      std::size_t end = i + 1;
      while (end < n && text.At(end) != '@' && text.At(end) != ' ') ++end;
      Text token = RewriteToken(text.Copy(i, end - i + 1));
      if (token == kClearScreenToken) {
        ClearBothScreens();
      } else {
        DoorEchoText(token);
        doorSession.visibleCount =
            static_cast<std::uint8_t>(doorSession.visibleCount + token.Length());
      }
      i = end + 1;
    } else if (c == kPauseMark) {
      ShowCursor();
      DoorPause();
      HideCursor();
      ++i;
    } else {
      // A run of ordinary characters goes out in one piece: the same bytes,
      // fewer calls.
      // It ends before the next pause mark or "@", a final "@" being ordinary.
      const char* data = text.Data();
      const char* at = static_cast<const char*>(std::memchr(data + i, '@', n - i));
      if (at == data + n - 1) at = nullptr;
      const char* mark = static_cast<const char*>(std::memchr(data + i, kPauseMark, n - i));
      const char* stop = at && (!mark || at < mark) ? at : mark;
      std::size_t end = stop ? static_cast<std::size_t>(stop - data) : n;
      DoorEchoText(text.Copy(i, end - i + 1));
      doorSession.visibleCount =
          static_cast<std::uint8_t>(doorSession.visibleCount + (end - i + 1));
      i = end + 1;
    }
  }

  PlaceCursor(doorSession.cursorX, doorSession.cursorY);
  ShowCursor();
}

void DoorWriteLine(Text text) {
  DoorWrite(text + kCrLf);
}

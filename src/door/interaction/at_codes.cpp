#include "door/interaction/at_codes.h"

#include <array>
#include <iterator>

#include "door/interaction/paged_display.h"
#include "door/output/output_path.h"
#include "door/state/door_session.h"
#include "door/state/text_helpers.h"
#include "platform/console.h"

namespace {

constexpr std::string_view kClearScreenSequence = "\x1b[2J";

bool AnsiMode() {
  return doorSession.graphicsMode == "ANS";
}

// The colour strings as texts, made once: every colour code sends one.
template <std::size_t N>
std::array<Text, N> Texts(const std::string_view (&codes)[N]) {
  std::array<Text, N> texts;
  for (std::size_t i = 0; i < N; ++i) texts[i] = codes[i];
  return texts;
}

const Text& BackgroundText(int value) {
  static const std::array<Text, std::size(kBackgroundCodes)> texts = Texts(kBackgroundCodes);
  return texts[value];
}

const Text& ForegroundText(int value) {
  static const std::array<Text, std::size(kForegroundCodes)> texts = Texts(kForegroundCodes);
  return texts[value];
}

// A background 0 to 7 is sent only when it differs from the one last sent;
// no background digit leaves the background alone.
void ApplyBackground(int value) {
  if (value < 0) return;
  char b = static_cast<char>('0' + value);
  if (b == lastBackground[0]) return;
  lastBackground = std::string_view(&b, 1);
  DoorTransmit(BackgroundText(value));
  ConsoleSetTextAttr(static_cast<std::uint8_t>((ConsoleTextAttr() & 0x8F) | (value << 4)));
}

// A foreground 0 to 15 is always sent; a bright one forgets the background,
// because the caller's bold needs the background string again after it.
void ApplyForeground(int value) {
  if (value < 0) return;
  if (value >= kFirstBrightForeground) lastBackground = std::string_view(" ");
  ConsoleSetTextAttr(static_cast<std::uint8_t>((ConsoleTextAttr() & 0x70) | value));
  DoorTransmit(ForegroundText(value));
}

void ClearBothScreens() {
  ConsoleClearScreen();
  DoorTransmit(Text(kClearScreenSequence));
  doorSession.cursorX = 1;
  doorSession.cursorY = doorSession.dropRecord.StatusLineOn() != 0 ? 3 : 1;
  doorSession.linesSincePause = 0;
}

}  // namespace

void DoorWrite(const Text& text) {
  HideCursor();
  doorSession.visibleCount = 0;

  const std::string_view markup = text.View();
  for (std::size_t at = 0; at < markup.size();) {
    AtToken token = NextAtToken(markup, at);
    at += token.length;
    switch (token.kind) {
      case AtTokenKind::kColour:
        // A code cut short by the end of the text uses what is there.
        if (AnsiMode()) {
          ApplyBackground(token.background);
          ApplyForeground(token.foreground);
        }
        break;
      case AtTokenKind::kClearScreen:
        ClearBothScreens();
        break;
      case AtTokenKind::kToken: {
        Text shown = ShownAtToken(markup.substr(token.start, token.length));
        DoorEchoText(shown);
        doorSession.visibleCount =
            static_cast<std::uint8_t>(doorSession.visibleCount + shown.Length());
        break;
      }
      case AtTokenKind::kPause:
        ShowCursor();
        DoorPause();
        HideCursor();
        break;
      case AtTokenKind::kText:
        // A run of ordinary characters goes out in one piece: the same bytes,
        // fewer calls.
        DoorEchoChars(markup.substr(token.start, token.length));
        doorSession.visibleCount =
            static_cast<std::uint8_t>(doorSession.visibleCount + token.length);
        break;
    }
  }

  PlaceCursor(doorSession.cursorX, doorSession.cursorY);
  ShowCursor();
}

void DoorWriteLine(const Text& text) {
  DoorWrite(text + kCrLf);
}

// DoorWrite on an open session: any markup, in either terminal mode, with
// the status line on or off, is drawn locally and sent to the caller without
// reading or writing outside a text, a screen row or the port's rings, and
// the tracked cursor stays on the screen. The lexer under it splits the same
// markup into tokens that cover it exactly, with digits in range.
//
// Input: one byte of switches (bit 0 plain text instead of ANSI, bit 1 the
// line form, bit 2 the status line off), then counted texts.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "door/interaction/at_codes.h"
#include "door/output/local_ansi.h"
#include "door/state/door_session.h"
#include "formats/at_code_lexer.h"
#include "fuzz_bbs.h"
#include "platform/console.h"

namespace {

FuzzBbs& Bbs() {
  static FuzzBbs* bbs = new FuzzBbs();
  return *bbs;
}

bool sessionOpen = false;

void OpenSession() {
  FuzzBbs& bbs = Bbs();
  HostNodeConfig config = FuzzBbs::DefaultConfig();
  DropFileRecord drop = FuzzBbs::DefaultDrop();
  // A local session: the translation is the same, and the input reaches the
  // fuzzer without every byte of it passing the serial port's model.
  drop.LocalMode() = 1;
  bbs.WriteConfig(
      std::string_view(reinterpret_cast<const char*>(config.bytes), sizeof config.bytes));
  bbs.WriteDrop(std::string_view(reinterpret_cast<const char*>(drop.bytes), sizeof drop.bytes));
  if (bbs.Start().has_value()) std::abort();  // the default records must open a session
  sessionOpen = true;
}

// The same window, cursor and colours for every input, so that a crash
// reproduces from its input alone (the screen's old characters change
// nothing that the translation does).
void FreshScreen(bool statusLine) {
  DoorSession& s = doorSession;
  lastBackground = CountedString<1>{};
  localAnsi = LocalAnsiEmulator{};
  s.dropRecord.StatusLineOn() = statusLine ? 1 : 0;
  ConsoleWindow(1, statusLine ? 3 : 1, 80, s.screenRows);
  ConsoleSetTextAttr(0x07);
  s.cursorX = 1;
  s.cursorY = statusLine ? 3 : 1;
  s.linesSincePause = 0;
  s.moreStop = s.moreNonStop = 0;
}

// The tokens follow each other without a gap or an overlap to the text's end.
void CheckTokens(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    AtToken token = NextAtToken(text, at);
    if (token.start != at || token.length == 0 || token.length > text.size() - at) std::abort();
    if (token.background < -1 || token.background > 7) std::abort();
    if (token.foreground < -1 || token.foreground > 15) std::abort();
    if (token.kind != AtTokenKind::kColour && (token.background != -1 || token.foreground != -1)) {
      std::abort();
    }
    at += token.length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (!sessionOpen) OpenSession();
  FuzzBbs& bbs = Bbs();
  std::uint8_t switches = data[0];
  bool lineForm = (switches & 2) != 0;
  FreshScreen((switches & 4) == 0);
  doorSession.graphicsMode = std::string_view((switches & 1) != 0 ? "ASC" : "ANS");

  std::optional<ProgramExit> end = RunCatching([&] {
    ForEachText(data + 1, size - 1, [&](std::string_view text) {
      CheckTokens(text);
      // A pause mark waits for a key: the sysop gives one for each.
      for (char c : text) {
        if (c == '\x01') bbs.tm().PushKey('\r');
      }
      if (lineForm) {
        DoorWriteLine(Text(text));
      } else {
        DoorWrite(Text(text));
      }
      DoorSession& s = doorSession;
      if (s.cursorX < 1 || s.cursorX > 80 || s.cursorY < 1 || s.cursorY > s.screenRows) {
        std::abort();
      }
    });
  });
  // A session that ended (an idle pause, say) is opened again for the next
  // input.
  if (end.has_value()) sessionOpen = false;
  return 0;
}

#include "bbs/call/terminal_detection.h"

#include <optional>

namespace {

bool HasCursorReport(std::string_view bytes) {
  return FindCursorReport(bytes).has_value();
}

// A Y or N from the caller, echoed as Yes or No.
Leave AskYesNo(CallerLink& link, const KeyWait& wait, bool& yes) {
  bool inSequence = false;
  for (;;) {
    std::uint8_t key = 0;
    Leave leave = ReadKeyOrLeave(link, wait, key);
    if (leave != Leave::kStay) return leave;
    // A late answer to the cursor request is an ESC sequence; skip it.
    if (key == 0x1B) {
      inSequence = true;
      continue;
    }
    if (inSequence) {
      if (key >= 0x40 && key <= 0x7E && key != '[') inSequence = false;
      continue;
    }
    if (key == 'y' || key == 'Y' || key == 'n' || key == 'N') {
      yes = key == 'y' || key == 'Y';
      link.Send(yes ? "Yes\r\n" : "No\r\n");
      return Leave::kStay;
    }
  }
}

}  // namespace

Leave DetectTerminal(CallerLink& link, const KeyWait& wait, const ServeOptions& options,
                     TerminalAbilities& terminal) {
  link.DiscardInput();
  int waitMs = static_cast<int>(options.ansiWaitMs);
  std::string answer;
  link.SendRaw("\x1b[6n");
  Leave leave = ReadRawOrLeave(link, wait, waitMs, HasCursorReport, answer);
  if (leave != Leave::kStay) return leave;
  terminal.ansi = HasCursorReport(answer);
  // A terminal without ANSI shows the request as text; blank it out.
  link.SendRaw(terminal.ansi ? "\r\x1b[K" : "\r      \r");

  terminal.utf8 = options.utf8 == Utf8Choice::kOn;
  if (terminal.ansi && options.utf8 == Utf8Choice::kAuto) {
    // A UTF-8 terminal draws the three bytes of U+25A0 as one character,
    // others as three: the cursor's column tells which.
    answer.clear();
    link.SendRaw("\r\xE2\x96\xA0\x1b[6n");
    leave = ReadRawOrLeave(link, wait, waitMs, HasCursorReport, answer);
    if (leave != Leave::kStay) return leave;
    std::optional<CursorReport> report = FindCursorReport(answer);
    terminal.utf8 = report && report->column == 2;
    link.SendRaw("\r\x1b[K");
  } else if (!terminal.ansi) {
    link.Send("Does your terminal show ANSI colour? (Y/N) ");
    leave = AskYesNo(link, wait, terminal.ansi);
    if (leave != Leave::kStay) return leave;
    if (options.utf8 == Utf8Choice::kAuto) {
      link.SendRaw("Do you see a small square here: \xE2\x96\xA0 ? (Y/N) ");
      leave = AskYesNo(link, wait, terminal.utf8);
      if (leave != Leave::kStay) return leave;
    }
  }
  link.SetUtf8(terminal.utf8);
  return Leave::kStay;
}

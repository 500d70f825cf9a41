#include "bbs/call/terminal_detection.h"

#include <optional>
#include <string>
#include <vector>

namespace {

bool HasCursorReport(std::string_view bytes) {
  return FindCursorReport(bytes).has_value();
}

bool HasTwoCursorReports(std::string_view bytes) {
  return FindCursorReports(bytes).size() >= 2;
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
  std::optional<CursorReport> start = FindCursorReport(answer);
  terminal.answers = start.has_value();
  terminal.ansi = terminal.answers;
  // A terminal without ANSI shows the request as text; blank it out.
  link.SendRaw(terminal.ansi ? "\r\x1b[K" : "\r      \r");

  terminal.utf8 = options.utf8 == Utf8Choice::kOn;
  if (terminal.answers) {
    // A UTF-8 terminal draws the three bytes of U+25A0 as one character,
    // others as three: the cursor's column tells which. A cursor sent
    // further than the screen goes stops in its bottom right corner, which
    // gives the size. Both are asked in one round trip.
    const bool askUtf8 = options.utf8 == Utf8Choice::kAuto;
    std::string probe = askUtf8 ? "\r\xE2\x96\xA0\x1b[6n" : "";
    probe += "\x1b[999;999H\x1b[6n";
    answer.clear();
    link.SendRaw(probe);
    leave =
        ReadRawOrLeave(link, wait, waitMs, askUtf8 ? HasTwoCursorReports : HasCursorReport, answer);
    if (leave != Leave::kStay) return leave;
    std::vector<CursorReport> reports = FindCursorReports(answer);
    std::size_t sizeReport = 0;
    CursorReport before = *start;
    if (askUtf8) {
      terminal.utf8 = !reports.empty() && reports[0].column == 2;
      if (!reports.empty()) before = reports[0];
      sizeReport = 1;
    }
    // A terminal that does not take the move reports where the cursor was:
    // its size stays unknown.
    if (reports.size() > sizeReport) {
      const CursorReport& corner = reports[sizeReport];
      if (corner.row != before.row || corner.column != before.column) {
        terminal.rows = corner.row;
        terminal.columns = corner.column;
      }
    }
    // Back to the line the probes started on, and blank it.
    link.SendRaw("\x1b[" + std::to_string(start->row) + ";1H\x1b[K");
  } else {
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

std::string SmallTerminalNotice(const TerminalAbilities& terminal) {
  if (terminal.columns <= 0 || terminal.rows <= 0) return "";
  if (terminal.columns >= kDoorColumns && terminal.rows >= kDoorRows) return "";
  return "The door needs " + std::to_string(kDoorColumns) + " columns and " +
         std::to_string(kDoorRows) + " rows; this terminal reports " +
         std::to_string(terminal.columns) + " x " + std::to_string(terminal.rows) + ".\r\n";
}
